// Linux bodies of the operating-system helpers.
#include "support/qx.h"
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>

// Asks Linux for the system version, sleep and local time; the version is 0 when uname fails.
u32 QxOsVersion(char *text)
{
  struct utsname id;
  if (uname(&id) != 0) {
    if (text) strcpy(text, "Linux, old kernel!  ");
    return 0;
  }
  return qxKernelVersion(id.sysname, id.release, id.nodename, text);
}

void QxSleepMsec(u32 msec)
{
  struct timespec left;
  left.tv_sec = msec / 1000;
  left.tv_nsec = (long)(msec % 1000) * 1000000L;
  // An interrupted nanosleep stores the unslept time in left, so only the rest is waited.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

void QxLocalTime(time_t when, struct tm *out)
{
  localtime_r(&when, out);
}
