// Win32 console screen and key reader (simple bodies until the console
// emulator comes).
#include "support/qx.h"
#include <conio.h>
#include <io.h>
#include <cstdio>

QXRC QxScreenInitialize(void) { return 0; }
void QxScreenTerminate(void) {}
u16  QxScreenCols(void) { return ZRV_FILE_EXISTS; }
u16  QxScreenRows(void) { return 25; }
void QxSetBrightBgMode(bool) {}

static bool stdinIsConsole(void) { return _isatty(_fileno(stdin)) != 0; }

bool QxKeyWaiting(void)
{
  return stdinIsConsole() && _kbhit() != 0;
}

u32 qxwGetKeyEvent(void)
{
  int c;
  if (stdinIsConsole()) {
    c = _getch();
    if (c == 0 || c == 0xE0) c = 0x100 + _getch();   // extended key: its scan code
  } else {
    c = fgetc(stdin);
    if (c == EOF) return 0;
  }
  if (c == QX_KEY_ESCAPE) QxSetPendingAbort();
  return (u32)c;
}

bool QxStdinIsTerminal(void)
{
  return _isatty(_fileno(stdin)) != 0;
}

bool QxStdoutIsTerminal(void)
{
  return _isatty(_fileno(stdout)) != 0;
}
