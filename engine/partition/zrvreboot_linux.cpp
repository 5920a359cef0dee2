// Reboot helper program, Linux body.
#include "engine/partition/zrvpart.h"
#include <cerrno>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

// Checks that a path is a regular file owned by root and not writable by group or others, and
// starts a program with the argument "reboot", waiting until it ends.
extern char **environ;

const char zrvRebootHelperName[] = "zrvos2x.exe";

bool zrvRebootHelperTrusted(const char *path)
{
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool zrvRebootHelperStart(const char *path)
{
  char *const argv[] = {(char *)path, (char *)"reboot", nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait, so EINTR repeats it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}
