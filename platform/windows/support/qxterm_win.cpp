// Win32 console screen and key reader. Output to a console goes through the
// ANSI parser and becomes console calls; output to anything else is written
// as it stands without its sequences. Keys come only from the console.
#include "support/qx.h"
#include "support/qxansi.h"
#include "support/qxkeyevent.h"
#include "platform/windows/support/qxwincon.h"
#include <windows.h>
#include <csignal>
#include <cstdio>
#include <io.h>
#include <cstring>
#include <string>

static HANDLE conOut = nullptr;          // taken once
static HANDLE conIn = nullptr;           // "conin$", opened once
static bool   conInTried = false;
static COORD  savedCursor = {0, 0};

// ---------------------------------------------------------------- helpers

HANDLE QxWinOutputHandle(void)
{
  if (conOut == nullptr) {
    conOut = GetStdHandle(STD_OUTPUT_HANDLE);
    if (conOut == INVALID_HANDLE_VALUE) fprintf(stderr, "WIN32 CONSOLE ERROR: invalid handle for STDOUT\n");
  }
  return conOut;
}

static bool validOut(void)
{
  HANDLE h = QxWinOutputHandle();
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

static bool outIsConsole(void)
{
  DWORD mode;
  return validOut() && GetConsoleMode(conOut, &mode) != 0;
}

bool QxWinScreenInfo(CONSOLE_SCREEN_BUFFER_INFO *info)
{
  return validOut() && GetConsoleScreenBufferInfo(conOut, info) != 0;
}

void QxWinSetAttribute(u16 attribute)
{
  if (validOut()) SetConsoleTextAttribute(conOut, attribute);
}

SHORT QxWinCursorCol(void)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  return QxWinScreenInfo(&i) ? i.dwCursorPosition.X : 0;
}

SHORT QxWinCursorRow(void)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  return QxWinScreenInfo(&i) ? i.dwCursorPosition.Y : 0;
}

void QxWinGotoXY(s32 column, s32 row)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  if (!QxWinScreenInfo(&i)) return;
  if (column < 0) column = 0;
  if (row < 0) row = 0;
  if (column >= i.dwSize.X) column = i.dwSize.X - 1;
  if (row >= i.dwSize.Y) row = i.dwSize.Y - 1;
  COORD c = {(SHORT)column, (SHORT)row};
  SetConsoleCursorPosition(conOut, c);
}

void QxWinClearScreen(void)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  if (!QxWinScreenInfo(&i)) return;
  DWORD cells = (DWORD)i.dwSize.X * (DWORD)i.dwSize.Y, n;
  COORD home = {0, 0};
  FillConsoleOutputCharacterA(conOut, ' ', cells, home, &n);
  FillConsoleOutputAttribute(conOut, i.wAttributes, cells, home, &n);
  SetConsoleCursorPosition(conOut, home);
}

void QxWinClearEol(void)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  if (!QxWinScreenInfo(&i)) return;
  DWORD n;
  FillConsoleOutputCharacterA(conOut, ' ', (DWORD)(i.dwSize.X - i.dwCursorPosition.X),
                              i.dwCursorPosition, &n);
}

u32 QxWinWrite(const char *buffer, size_t length)
{
  if (!validOut() || length == 0) return 0;
  DWORD done = 0;
  if (!WriteConsoleA(conOut, buffer, (DWORD)length, &done, nullptr)) return 0;
  return done;
}

static void ansiOp(void *, const QXANSI_OP *op)
{
  switch (op->kind) {
  case QXAN_TEXT:    QxWinWrite(op->text, op->len); break;
  case QXAN_MOVE:    QxWinGotoXY(QxWinCursorCol() + op->b, QxWinCursorRow() + op->a); break;
  case QXAN_GOTO:    QxWinGotoXY(op->b, op->a); break;
  case QXAN_CLEAR:   QxWinClearScreen(); break;
  case QXAN_CLREOL:  QxWinClearEol(); break;
  case QXAN_SAVE:
    savedCursor.X = QxWinCursorCol();
    savedCursor.Y = QxWinCursorRow();
    break;
  case QXAN_RESTORE: QxWinGotoXY(savedCursor.X, savedCursor.Y); break;
  case QXAN_ATTR:    QxWinSetAttribute((u16)op->a); break;
  }
}

void QxWinAnsiWrite(const char *text)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  if (!QxWinScreenInfo(&i)) return;
  u16 attribute = i.wAttributes;
  QxAnsiParse(text, strlen(text), &attribute, ansiOp, nullptr);
}

static DWORD lostError = 0;              // of the first write standard output refused

QXRC QxScreenLost(const char **why)
{
  if (lostError == 0) return 0;
  const bool full = lostError == ERROR_DISK_FULL || lostError == ERROR_HANDLE_DISK_FULL;
  *why = full ? "No space left on device" : "Write fault";
  return full ? 112 : 29;
}

// A pipe, a file or the wizard: the text without its sequences, with the
// line ends the C runtime would have written.
static void plainWrite(const char *text)
{
  std::string s(text);
  QxStripAnsiCodes(s.data());
  s.resize(strlen(s.c_str()));
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  const char *p = out.data();
  size_t left = out.size();
  while (left > 0) {
    DWORD done = 0;
    if (!WriteFile(conOut, p, (DWORD)left, &done, nullptr) || done == 0) {
      const DWORD e = done == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
      if (lostError == 0 && e != ERROR_BROKEN_PIPE && e != ERROR_NO_DATA) lostError = e;
      return;
    }
    p += done;
    left -= done;
  }
}

// Ctrl-C and Ctrl-Break come from the console on a thread of their own.
// While a command is changing a disk they stop it as Escape does, and the
// run ends once it has ended; at any other time the system's own action
// ends the process at once. The lock keeps an event from slipping in
// between the end of the hold and the look at what it held.
static SRWLOCK endingLock = SRWLOCK_INIT;
static bool endingHolding = false;
static int  endingHeld = 0;            // the runtime's number of the event held
static bool endingHandlerSet = false;

static BOOL WINAPI onConsoleEvent(DWORD type)
{
  int sig = type == CTRL_C_EVENT ? SIGINT : type == CTRL_BREAK_EVENT ? SIGBREAK : 0;
  if (sig == 0) return FALSE;
  AcquireSRWLockExclusive(&endingLock);
  bool held = endingHolding;
  if (held) endingHeld = sig;
  ReleaseSRWLockExclusive(&endingLock);
  if (held) QxSetPendingAbort();
  return held ? TRUE : FALSE;
}

void QxHoldEndingSignals(bool hold)
{
  if (hold && !endingHandlerSet) endingHandlerSet = SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
  AcquireSRWLockExclusive(&endingLock);
  endingHolding = hold;
  int sig = hold ? 0 : endingHeld;
  if (!hold) endingHeld = 0;
  ReleaseSRWLockExclusive(&endingLock);
  if (sig == 0) return;
  QxPrint("\nThe run ends now (signal %d), after the command that was changing the disk\n", sig);
  fflush(stdout);
  ExitProcess(STATUS_CONTROL_C_EXIT);       // as the console's Ctrl-C ends a process
}

void QxRaiseCtrlC(void)
{
  if (!endingHandlerSet || !onConsoleEvent(CTRL_C_EVENT)) ExitProcess(STATUS_CONTROL_C_EXIT);
}

void QxScreenWrite(const char *text)
{
  if (!validOut()) return;
  fflush(stdout);                         // whatever stdio holds goes first
  if (outIsConsole()) QxWinAnsiWrite(text);
  else                plainWrite(text);
}

// ---------------------------------------------------------------- screen

QXRC QxScreenInitialize(void) { return 0; }

void QxScreenTerminate(void)
{
  if (outIsConsole()) QxWinSetAttribute(FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
}

u16 QxScreenCols(void)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  return QxWinScreenInfo(&i) && i.dwSize.X > 0 ? (u16)i.dwSize.X : 80;
}

u16 QxScreenRows(void)
{
  CONSOLE_SCREEN_BUFFER_INFO i;
  return QxWinScreenInfo(&i) && i.dwSize.Y > 0 ? (u16)i.dwSize.Y : 25;
}

void QxSetBrightBgMode(bool) {}

// --------------------------------------------------------------- keyboard

static HANDLE keyboard(void)
{
  if (!conInTried) {
    conInTried = true;
    conIn = CreateFileA("conin$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr);
    if (conIn == INVALID_HANDLE_VALUE) conIn = nullptr;
  }
  return conIn;
}

static QXKEYEVENT keyEvent(const INPUT_RECORD &r)
{
  QXKEYEVENT ev = {};
  if (r.EventType != KEY_EVENT) return ev;
  const KEY_EVENT_RECORD &k = r.Event.KeyEvent;
  ev.down = k.bKeyDown != 0;
  ev.vkey = k.wVirtualKeyCode;
  ev.scan = k.wVirtualScanCode;
  ev.ch = (u8)k.uChar.AsciiChar;
  ev.enhanced = (k.dwControlKeyState & ENHANCED_KEY) != 0;
  ev.shift = (k.dwControlKeyState & SHIFT_PRESSED) != 0;
  ev.ctrl = (k.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  ev.alt = (k.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  return ev;
}

// A key is waiting when the next input event gives a code; events that
// give none are taken away.
bool QxKeyWaiting(void)
{
  HANDLE in = keyboard();
  if (in == nullptr) return false;
  for (;;) {
    INPUT_RECORD r;
    DWORD n = 0;
    if (!PeekConsoleInputA(in, &r, 1, &n) || n == 0) return false;
    QXKEYEVENT ev = keyEvent(r);
    if (QxKeyEventCode(&ev) != 0) return true;
    if (!ReadConsoleInputA(in, &r, 1, &n)) return false;
  }
}

u32 qxwGetKeyEvent(void)
{
  HANDLE in = keyboard();
  if (in == nullptr) return 0;             // no console: end of input
  DWORD mode = 0;
  bool restore = GetConsoleMode(in, &mode) != 0;
  SetConsoleMode(in, 0);
  u32 code = 0;
  while (code == 0) {
    INPUT_RECORD r;
    DWORD n = 0;
    if (!ReadConsoleInputA(in, &r, 1, &n) || n == 0) break;
    QXKEYEVENT ev = keyEvent(r);
    code = QxKeyEventCode(&ev);
  }
  if (restore) SetConsoleMode(in, mode);
  QX_TRACE(70, "Key event code: 0x%3.3x\n", code);
  if (code == QX_KEY_ESCAPE) QxSetPendingAbort();
  return code;
}

// A console, not any character device: the null device is one too, and
// standard input from it (a script run "< NUL", the wizard's engine in its
// hidden console) has no keyboard behind it, only the end of its input.
bool QxStdinIsTerminal(void)
{
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool QxStdoutIsTerminal(void)
{
  return _isatty(_fileno(stdout)) != 0;
}
