// Terminal screen and keyboard (a body per platform: qxterm_linux.cpp,
// platform/windows/support/qxterm_win.cpp).
#pragma once
#include "support/qxtypes.h"

#define QX_KEY_ESCAPE 0x1B

[[nodiscard]] QXRC QxScreenInitialize(void);
void QxScreenTerminate(void);
u16  QxScreenCols(void);
u16  QxScreenRows(void);
void QxSetBrightBgMode(bool on);
u32  qxwGetKeyEvent(void);           // one key code per key press; 0 at end of input
bool QxKeyWaiting(void);             // a key can be read now without blocking
bool QxStdinIsTerminal(void);
bool QxStdoutIsTerminal(void);
// Text for the screen as QxPrint formatted it, colour sequences included.
void QxScreenWrite(const char *text);
// The rc of the first text standard output did not take (a full disk, a
// file size limit; not a reader that went away), 0 when it took all; *why
// the system's reason.
QXRC QxScreenLost(const char **why);
// While a command that has begun to change a disk runs, a signal that ends
// the run (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT) is held: it stops the command
// as Escape does, and the run ends by it once the command has ended (or put
// back what it changed). Releasing with a signal held ends the run then.
void QxHoldEndingSignals(bool hold);
// Ctrl-C as the system delivers it to the engine (the fault plan's signal
// rule): SIGINT on Linux, the console's Ctrl-C event on Windows.
void QxRaiseCtrlC(void);

// What only the Linux body has.
// Terminal flavours
#define QXL_CONSOLE 0
#define QXL_XTERM   1
#define QXL_VT220   2
extern u8  qxlTerminal;
extern const u8 *qxlTransTable;
extern bool qxl16ColorsBg;
extern const char *qxlTermCap_eA;    // enable the alternate character set
extern const char *qxlTermCap_ae;    // end it
extern const char *qxlTermCap_as;    // start it

// Key tables: the bytes after Escape -> (index, variant); index -> codes.
struct QXL_KEYSEQ {
  char bytes[6];    // zero-padded
  u8   index;
  u8   variant;     // 0, 1, 2, 4, or 8 = the shift state
};
#define QXL_KEYSEQS 109
#define QXL_KEYROWS 32
#define QXL_NOINDEX 0xFF
extern const QXL_KEYSEQ qxw_linuxkey[QXL_KEYSEQS];
extern const u16 qxw_linkey[QXL_KEYROWS][4];

bool QxLinuxKbhit(u32 microseconds);
u32  QxLinuxShiftState(void);
u32  QxLinuxKstring2Index(const u8 *bytes, u32 count, u32 *modifier);
u32  QxLinuxIndex2key(u32 index, u32 modifier);
u32  QxLinuxDecodeKey(const u8 *bytes, u32 count, u32 shift);   // bytes as read, Escape first
