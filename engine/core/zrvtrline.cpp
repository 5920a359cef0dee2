// Detail trace lines of the engine core.
#include "zrvtrline.h"
#include "qx.h"
#include <cstdarg>
#include <cstdio>

// Formats the text into a fixed buffer, cutting what does not fit, and puts the screen state back
// after printing.
void zrvTraceLine(const char *fmt, ...)
{
  char text[QX_OUTBUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  u8 screen = QxScreenState(2);
  if (QxTrLogOnly) QxScreenState(1);
  QxTraceLeader();
  QxPrint("%s", text);
  QxScreenState(screen);
}
