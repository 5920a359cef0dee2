// Log file opening, Linux body.
#include "support/qx.h"
#include "support/qxfile.h"
#include <fcntl.h>
#include <unistd.h>

// Opens a log for appending, creating it if absent, refusing symbolic links and never waiting on
// pipes.
FILE *qxOpenLogAppend(const char *name)
{
  int fd = QxOpenNoWait(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "a");
  if (f == nullptr) close(fd);
  return f;
}
