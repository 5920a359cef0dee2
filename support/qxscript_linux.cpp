// Script trust and external commands, Linux bodies.
#include "support/qx.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// The user who started the engine through sudo, when it was started so.
static bool sudoUser(uid_t *uid)
{
  const char *s = getenv("SUDO_UID");
  if (s == nullptr || *s == 0 || strlen(s) > 10) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(s, &end, 10);
  if (errno != 0 || *end != 0 || v > 0xFFFFFFFEul) return false;
  *uid = (uid_t)v;
  return true;
}

bool qxsTrustedScript(FILE *f)
{
  struct stat st;
  if (f == nullptr || fstat(fileno(f), &st) != 0) return false;
  if (st.st_mode & S_IWOTH) return false;
  uid_t sudo;
  return st.st_uid == 0 || st.st_uid == geteuid() || st.st_uid == getuid() ||
         (sudoUser(&sudo) && st.st_uid == sudo);
}

[[nodiscard]] static QXRC decodeStatus(int status)
{
  if (WIFEXITED(status)) return (QXRC)WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    QxPrint("External command ended by signal %d\n", WTERMSIG(status));
    return ZRV_FAILED;
  }
  return ZRV_FAILED;
}

// The engine ignores SIGPIPE and SIGXFSZ for itself; a command it starts
// gets the usual actions back (a 'yes | head' there ends as it should).
// stdoutFd < 0 leaves the standard output as it is.
[[nodiscard]] static QXRC spawnShell(const char *cmd, int stdoutFd, int *status)
{
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, STDOUT_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t dflt;
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  sigaddset(&dflt, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const char *argv[] = {"sh", "-c", cmd, nullptr};
  fflush(stdout);
  pid_t pid;
  int err = posix_spawn(&pid, "/bin/sh", &fa, &attr, (char *const *)argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    errno = err;
    QXRC rc = QxRcFromErrno();
    QxPrint("Cannot start the command processor: %s\n", strerror(err));
    return rc ? rc : 31;
  }
  while (waitpid(pid, status, 0) < 0) {
    if (errno != EINTR) return 31;
  }
  return 0;
}

QXRC qxcSystem(const char *cmd)
{
  int status = 0;
  QXRC rc = spawnShell(cmd, -1, &status);
  if (rc != 0) return rc;
  return decodeStatus(status);
}

// Runs the command through the shell with its standard output in a private
// temporary file, then prints that file so that it reaches the log too.
QXRC qxcExecStdOutFile(const char *cmd)
{
  std::string tmpl;
  const char *dir = getenv("TMPDIR");
  if (dir == nullptr || *dir != '/' || strlen(dir) > 200) dir = "/tmp";
  tmpl = std::string(dir) + "/zrvXXXXXX";
  std::string name = tmpl;
  int fd = mkstemp(&name[0]);
  if (fd < 0) {
    QXRC rc = QxRcFromErrno();
    QxPrint("Cannot create a temporary file for the command output in '%s'\n", dir);
    return rc ? rc : 31;
  }
  unlink(name.c_str());            // nameless from now on: nothing is left behind
  fcntl(fd, F_SETFD, FD_CLOEXEC);

  int status = 0;
  QXRC rc = spawnShell(cmd, fd, &status);
  if (rc != 0) {
    close(fd);
    return rc;
  }

  if (lseek(fd, 0, SEEK_SET) == 0) {
    FILE *f = fdopen(fd, "r");
    if (f != nullptr) {
      char line[1024];
      while (!QxAbort() && fgets(line, sizeof line, f) != nullptr) QxPrint("%s", line);
      fclose(f);
      fd = -1;
    }
  }
  if (fd >= 0) close(fd);
  return decodeStatus(status);
}
