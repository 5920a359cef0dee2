// Stand-ins for functions that the image commands call and whose own files
// are still being written elsewhere. They are weak, so the real body wins
// wherever it is linked; each entry goes when its real body lands.
#include "zrv.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

#define ZRV_PENDING_BODY __attribute__((weak))

// Dialogs: the question, then one line of standard input; end of input is No.
ZRV_PENDING_BODY bool QxConfirm(u32, const char *fmt, ...)
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  QxPrint("\n%s", text);
  char line[16];
  bool yes = fgets(line, sizeof line, stdin) != nullptr && strchr("YyJj", line[0]) && line[0];
  QxPrint("%c\n", yes ? 'Y' : 'N');
  return yes;
}

// Number and size formatting
ZRV_PENDING_BODY char *zrvtrS4XiB(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail)
{
  double v = (double)sectors * (bps ? bps : 512) / 1024.0;
  const char *unit = "KiB";
  if (v > 4999) { v /= 1024; unit = "MiB"; }
  if (v > 9999) { v /= 1024; unit = "GiB"; }
  sprintf(buf + strlen(buf), "%s%4.1f %s%s", lead, v, unit, trail);
  return buf;
}

ZRV_PENDING_BODY char *zrvtrLLXiB(char *buf, const char *lead, u64 bytes, const char *trail)
{
  return zrvtrS4XiB(buf, lead, (u32)(bytes / 512), 512, trail);
}
