#include "wizard/src/PipedExec.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

extern char **environ;

static long long steadyMs(void)
{
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

PipedExec::PipedExec()
    : pid(-1), phandle(0), breaked(false), status(0), termSignal(0), reaped(false), waited(false), killed(false),
      breakAt(0)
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
  killed = false;
  status = 0;
  termSignal = 0;

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child alone gets the redirections; the wizard's own descriptors stay.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  // The cancel signal must reach the child: it starts with its default
  // action and unblocked, whatever the wizard inherited.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, term;
  sigemptyset(&none);
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  posix_spawnattr_setsigdefault(&at, &term);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  int rc = posix_spawn(&child, path, &fa, &at, const_cast<char *const *>(args), environ);
  posix_spawnattr_destroy(&at);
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

// Until the child has ended (it is not reaped here). A child that is still
// there KILL_GRACE ms after the cancel (it ignores or never gets the
// signal) is killed, so that a cancel always ends the run.
void PipedExec::waitEnd()
{
  enum { POLL_MS = 50, KILL_GRACE = 5000 };
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT | WNOHANG) != 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (info.si_pid == (pid_t)pid) return;
    pthread_mutex_lock(&lock);
    if (breaked && !killed && steadyMs() - breakAt >= KILL_GRACE) {
      kill((pid_t)pid, SIGKILL);
      killed = true;
    }
    pthread_mutex_unlock(&lock);
    struct timespec t = {0, POLL_MS * 1000000L};
    nanosleep(&t, nullptr);
  }
}

int PipedExec::cwait()
{
  if (pid <= 0) return -1;
  if (!waited) {
    // Wait without reaping first, so that brk never signals a pid that the
    // system may already have given to another process.
    waitEnd();
    pthread_mutex_lock(&lock);
    int st = 0;
    pid_t r;
    while ((r = waitpid((pid_t)pid, &st, 0)) < 0 && errno == EINTR) {}
    status = r == (pid_t)pid ? st : (255 << 8);
    // Not a cancel: the page must not say "Cancelled" for a crash.
    if (!breaked && WIFSIGNALED(status)) {
      termSignal = WTERMSIG(status);
      status = (128 + termSignal) << 8;
    }
    reaped = true;
    waited = true;
    pthread_mutex_unlock(&lock);
  }
  // breaked is final now: brk after the reap changes nothing.
  return breaked ? (status | 1) : status;
}

bool PipedExec::ended()
{
  pthread_mutex_lock(&lock);
  bool gone = reaped;
  if (!gone) {
    // Not reaped yet, so the pid is still the child's.
    siginfo_t info;
    info.si_pid = 0;
    gone = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == (pid_t)pid;
  }
  pthread_mutex_unlock(&lock);
  return gone;
}

// The output ends when the child has ended and the pipe holds nothing more
// of it: a process that inherited the output (one the engine started) may
// keep the pipe open for good, and the run would never end.
int PipedExec::read(char *buf)
{
  enum { IDLE_MS = 200 };
  if (phandle <= 0) return -1;
  for (;;) {
    // Looked at before the pipe: what an ended child wrote is in it by then.
    bool gone = pid > 0 && ended();
    struct pollfd p = {(int)phandle, POLLIN, 0};
    int r = poll(&p, 1, gone ? 0 : IDLE_MS);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      if (gone) return 0;
      continue;
    }
    ssize_t n;
    while ((n = ::read((int)phandle, buf, 256)) < 0 && errno == EINTR) {}
    return (int)n;
  }
}

int PipedExec::brk()
{
  pthread_mutex_lock(&lock);
  int rc = -1;
  // A child that has already been reaped ended by itself: nothing to cancel.
  if (pid > 0 && !reaped) {
    if (!breaked) breakAt = steadyMs();
    breaked = true;
    rc = kill((pid_t)pid, SIGTERM);
  }
  pthread_mutex_unlock(&lock);
  return rc;
}
