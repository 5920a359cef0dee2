// Log file opening, Linux body.
#include "support/qx.h"
#include <fcntl.h>
#include <unistd.h>

FILE *qxOpenLogAppend(const char *name)
{
  int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}
