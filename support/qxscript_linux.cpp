// Script trust and external commands, Linux bodies.
#include "support/qx.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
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

QXRC qxcSystem(const char *cmd)
{
  fflush(stdout);
  int status = system(cmd);
  if (status == -1) return QxRcFromErrno();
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

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, STDOUT_FILENO);
  const char *argv[] = {"sh", "-c", cmd, nullptr};
  fflush(stdout);
  pid_t pid;
  int err = posix_spawn(&pid, "/bin/sh", &fa, nullptr, (char *const *)argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    close(fd);
    errno = err;
    QXRC rc = QxRcFromErrno();
    QxPrint("Cannot start the command processor: %s\n", strerror(err));
    return rc ? rc : 31;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      close(fd);
      return 31;
    }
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
