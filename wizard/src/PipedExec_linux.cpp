#include "wizard/src/PipedExec.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

PipedExec::PipedExec() : pid(-1), phandle(0), breaked(false), status(0), reaped(false), waited(false)
{
  pthread_mutex_init(&lock, nullptr);
}

PipedExec::~PipedExec()
{
  // A child that nobody waited for is ended and reaped, so it leaves no zombie.
  if (pid > 0 && !waited) {
    brk();
    cwait();
  }
  if (phandle > 0) close((int)phandle);
  pthread_mutex_destroy(&lock);
}

int PipedExec::exec(const char *path, const char *const args[])
{
  if (pid > 0 || access(path, F_OK) != 0) return -1;
  breaked = false;
  reaped = false;
  waited = false;
  status = 0;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child alone gets the redirections; the wizard's own descriptors stay.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  pid_t child = -1;
  int rc = posix_spawn(&child, path, &fa, nullptr, const_cast<char *const *>(args), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The wizard keeps no write end: the reader sees the end of the output as
  // soon as the child (and whatever inherited its output) has ended.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    pid = -1;
    return -1;
  }
  pid = child;
  phandle = fds[0];
  return (int)pid;
}

int PipedExec::cwait()
{
  if (pid <= 0) return -1;
  if (!waited) {
    // Wait without reaping first, so that brk never signals a pid that the
    // system may already have given to another process.
    siginfo_t info;
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {}
    pthread_mutex_lock(&lock);
    int st = 0;
    pid_t r;
    while ((r = waitpid((pid_t)pid, &st, 0)) < 0 && errno == EINTR) {}
    status = r == (pid_t)pid ? st : (255 << 8);
    reaped = true;
    waited = true;
    pthread_mutex_unlock(&lock);
  }
  // breaked is final now: brk after the reap changes nothing.
  return breaked ? (status | 1) : status;
}

int PipedExec::read(char *buf)
{
  if (phandle <= 0) return -1;
  ssize_t n;
  while ((n = ::read((int)phandle, buf, 256)) < 0 && errno == EINTR) {}
  return (int)n;
}

int PipedExec::brk()
{
  pthread_mutex_lock(&lock);
  int rc = -1;
  // A child that has already been reaped ended by itself: nothing to cancel.
  if (pid > 0 && !reaped) {
    breaked = true;
    rc = kill((pid_t)pid, SIGTERM);
  }
  pthread_mutex_unlock(&lock);
  return rc;
}
