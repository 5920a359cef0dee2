// Output, screen state and log file (first cut: screen only).
#include "qx.h"
#include <cstdarg>
#include <cstdio>

char ansi[QX_ANSI_ENTRIES][16];
u8 qxc_ansi = 0x1B;
u8 screen_act = 0;

void QxPrint(const char *fmt, ...)
{
  char buf[QX_OUTBUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (screen_act == 0) {
    fputs(buf, stdout);
    fflush(stdout);
  }
}

QXRC QxLibraryInit(void) { return 0; }
void QxLibraryExit(void) {}

u8 QxScreenState(u8 action)
{
  if (action == 0 || action == 1) screen_act = action;
  return screen_act;
}
