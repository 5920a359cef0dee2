// String, number and time utilities.
#pragma once
#include "support/qxtypes.h"
#include <ctime>

#define QX_OSVERSION_SIZE 256   // room a QxOsVersion text buffer must have

u32   QxOsVersion(char *text);
void  QxSleepMsec(u32 msec);
void  QxLocalTime(time_t when, struct tm *out);   // a body per platform
[[nodiscard]] QXRC  QxRcFromErrno(void);
char *QxStripAnsiCodes(char *s);
u32   QxRepl(char *s, char oldc, char newc);
u32   QxStrip(char *dest, const char *src, char lead, char trail);
bool  QxAreaEmpty(const void *p, u32 len, u8 byte);
char *QxAscii827(char *s, u8 replacement);
char *QxCopy(char *dest, const char *src, int size);
const char *QxMemStr(const void *buf, const char *str, u32 len);
char **qxString2Text(const char *text, u32 *width, u32 *lines);
void  qxFreeText(char **lines);
u16   qxSwapUS(u16 v);
u32   qxSwapUL(u32 v);
bool  qxIsValidHex(const char *text);
bool  qxIsValidDec(const char *text);
bool  qxHasMcsPrefix(const char *text);
const char *qxVersionString(void);
u32   qxWinFileTime2t(const u64 *fileTime, s32 tzMinutes);
char *qxStrSize64(char *dest, const char *lead, s64 bytes, const char *trail);

// The Linux version number and text from the kernel's identification
// fields (what QxOsVersion reads from uname); text may be NULL.
u32   qxKernelVersion(const char *sysname, const char *release,
                      const char *node, char *text);
