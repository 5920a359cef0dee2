// The Linux body of the engine driver: the listing child is started with
// posix_spawn and waited for here.
#include "wizard/src/engine.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

const char *zarvo_exe = "zarvolin";
const ImageNameRules imageNameRules = {false, 4096};

void (*listingIdle)(void) = nullptr;
static pid_t listingChild = -1;
static bool listingStopped = false;

bool stopListing(void)
{
  if (listingChild <= 0 || listingStopped) return false;
  // A listing writes nothing but its log: it may be ended at once.
  listingStopped = true;
  kill(listingChild, SIGKILL);
  return true;
}

// Until the listing child has ended; the window is kept alive meanwhile,
// so an engine that never answers cannot freeze it.
static void waitListing(pid_t child)
{
  listingChild = child;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(child, &st, listingIdle != nullptr ? WNOHANG : 0);
    if (r == child || (r < 0 && errno != EINTR)) break;
    if (r == 0) listingIdle();
  }
  listingChild = -1;
}

int ZarvoEngine::executeWait(const char *args[], LineArray &lines)
{
  if (access(zarvo, F_OK) != 0) return -1;
  unlink(zarvoout);
  listingSwitches(args, zarvo);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t child = -1;
  int started = posix_spawn(&child, zarvo, &fa, nullptr, const_cast<char *const *>(args), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (started != 0) return -1;
  waitListing(child);
  if (listingStopped) {
    listingStopped = false;
    unlink(zarvoout);
    return -1;
  }

  if (access(zarvoout, F_OK) != 0) return -1;
  FILE *f = fopen(zarvoout, "r");
  if (f != nullptr) {
    char line[4096];
    while (fgets(line, sizeof line, f) != nullptr) lines.add(Line(line));
    fclose(f);
  }
  unlink(zarvoout);
  return (int)child;
}

bool imageFileExists(const std::string &name)
{
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

bool moveAside(const std::string &name, std::string &aside)
{
  std::string tmpl = name + ".old-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  close(fd);
  // The rename takes the free name that mkstemp reserved.
  if (rename(name.c_str(), tmpl.c_str()) != 0) {
    unlink(tmpl.c_str());
    return false;
  }
  aside = tmpl;
  return true;
}

bool replaceFile(const std::string &from, const std::string &to)
{
  return rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string &name)
{
  return unlink(name.c_str()) == 0;
}
