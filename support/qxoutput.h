// Output through one printf-style function, screen state, colours, log file.
#pragma once
#include "support/qxtypes.h"
#include <cstdio>

#define QX_OUTBUF_SIZE 4096

// Colour table: 0..255 by PC text attribute, then the control sequences.
#define QX_ANSI_ENTRIES 280
extern char ansi[QX_ANSI_ENTRIES][16];
extern u8 qxc_ansi;      // 0x1B or 0
extern u8 screen_act;    // 0 = to the terminal, 1 = off

enum {
  QX_RESET = 256,
  QX_UP1, QX_UP2, QX_UP4, QX_UP8,
  QX_DOWN1, QX_DOWN2, QX_DOWN4, QX_DOWN8,
  QX_RIGHT1, QX_RIGHT2, QX_RIGHT4, QX_RIGHT8,
  QX_LEFT1, QX_LEFT2, QX_LEFT4, QX_LEFT8,
  QX_SAVE_CURSOR, QX_RESTORE_CURSOR, QX_CLEAR_EOL,
  QX_POS_1_70, QX_POS_1_75, QX_POS_1_1, QX_POS_2_1
};

// Colour names used in format strings ("%s" arguments); each coloured
// stretch ends with CNN. Attribute colours: 0 black, 1 blue, 2 green, 3 cyan,
// 4 red, 5 magenta, 6 brown/yellow, 7 white; +8 bright.
#define CNN ansi[QX_RESET]
#define CNB ansi[0x01]
#define CNG ansi[0x02]
#define CNC ansi[0x03]
#define CNR ansi[0x04]
#define CNM ansi[0x05]
#define CNY ansi[0x06]
#define CNW ansi[0x07]
#define CNZ ansi[0x08]   // dark grey
#define CBB ansi[0x09]
#define CBG ansi[0x0A]
#define CBC ansi[0x0B]
#define CBR ansi[0x0C]
#define CBM ansi[0x0D]
#define CBY ansi[0x0E]
#define CBW ansi[0x0F]

struct QXHOOK {
  char *buffer;
  u32   size;
  void (*callback)(char *text, void *user);
  void *user;
  u32   active;
  u32   followScreen;
  QXHOOK *next;
  QXHOOK *prev;
};

[[nodiscard]] QXRC  QxLibraryInit(void);
// Colours off unless standard output is a terminal and no -a or -q switch is
// among the leading program arguments; called before the first output.
void  QxDecideColours(int argc, char **argv);
void  QxLibraryExit(void);
// The run's rc once standard output is done with: a run whose own rc is 0
// but whose output did not all reach standard output ends with that
// failure's rc, said on standard error, so that a listing cut short by a
// full disk is never taken for whole.
QXRC  QxOutputVerdict(QXRC rc);
void  QxPrintInit(bool noAnsi, bool ascii7);
void  QxSetAscii7Mode(u32 on);
u32   QxGetAscii7Mode(void);
void  QxSetAnsiMode(u8 mode);
u8    QxGetAnsiMode(void);
u8    QxScreenState(u8 action);   // 0 on, 1 off, 2 query; returns the state
bool  QxPrintHook(u32 chain, u32 action, QXHOOK *hook);
void  QxPrint(const char *fmt, ...) QX_PRINTF(1, 2);
void  QxShowTxt(const char **lines);
// Ends a line that the last text left open, on the screen (when on) and in
// the log, so that what follows starts a line of its own.
void  QxEndOpenLine(void);
void  QxDisplAscDump(const char *lead, const u8 *data, u32 size);
void  QxDisplHexDump(const u8 *data, u32 size);
void  QxDisplayHex(const char *lead, const u8 *data, u32 size, u32 offset);
// Bytes beyond size are dropped; out needs at most 2 x strlen(mixed) bytes.
// A NUL follows the bytes when there is room (it is not counted).
// *bad (when given) tells of a character or a single hex digit it skipped.
u32   QxFormatMixedStr(const char *mixed, char *out, u32 size = 0xFFFFFFFFu, bool *bad = nullptr);
char  QxPrintable(char c);
u8    QxPrintSafe(u8 c);

bool  QxAppendToLogFile(const char *name);
void  QxSetLogReOpen(u32 flag);
void  QxCloseReopenLogFile(void);
FILE *QxQueryLogFile(u32 *ascii7, u32 *reopen);
const char *QxQueryLogName(void);

// Opens a log for appending, creating it when missing; a symbolic link is
// not followed (platform body).
FILE *qxOpenLogAppend(const char *name);
