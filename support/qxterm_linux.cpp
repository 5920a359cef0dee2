// Terminal screen and keyboard, Linux body (first cut).
#include "qx.h"

QXRC QxScreenInitialize(void) { return 0; }
void QxScreenTerminate(void) {}
u16  QxScreenCols(void) { return 80; }
u16  QxScreenRows(void) { return 25; }
void QxSetBrightBgMode(bool) {}

// Minimal key reader until the terminal layer lands: one byte, no echo.
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

static bool qxlRawMode(struct termios *saved)
{
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, saved) != 0) return false;
  struct termios raw = *saved;
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
}

u32 qxwGetKeyEvent(void)
{
  struct termios saved;
  bool raw = qxlRawMode(&saved);
  unsigned char c = 0;
  ssize_t n = read(STDIN_FILENO, &c, 1);
  if (raw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (n != 1) return 0;
  if (c == QX_KEY_ESCAPE) QxSetPendingAbort();
  return c;
}

bool QxKeyWaiting(void)
{
  struct termios saved;
  if (!qxlRawMode(&saved)) return false;
  fd_set fds;
  FD_ZERO(&fds);
  FD_SET(STDIN_FILENO, &fds);
  struct timeval tv = {0, 0};
  bool ready = select(STDIN_FILENO + 1, &fds, nullptr, nullptr, &tv) > 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return ready;
}
