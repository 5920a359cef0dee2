// Win32 console screen and key reader (first cut).
#include "qx.h"

QXRC QxScreenInitialize(void) { return 0; }
void QxScreenTerminate(void) {}
u16  QxScreenCols(void) { return 80; }
u16  QxScreenRows(void) { return 25; }
void QxSetBrightBgMode(bool) {}

// Minimal key reader until the console layer lands.
#include <conio.h>

u32 qxwGetKeyEvent(void)
{
  int c = _getch();
  if (c == QX_KEY_ESCAPE) QxSetPendingAbort();
  return (u32)c;
}

bool QxKeyWaiting(void) { return _kbhit() != 0; }
