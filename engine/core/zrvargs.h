// Command arguments: symbolic sector numbers and sizes, units, disks,
// objects (disk, partition, volume, image), search strings, buffer sizes.
#pragma once
#include "support/qxtypes.h"
#include "support/qxparse.h"

#define ZRV_OT_NONE    0
#define ZRV_OT_DISK    1
#define ZRV_OT_PART    2
#define ZRV_OT_VOLUME  3
#define ZRV_OT_IMAGE   4

#define ZRV_MIXED_SIZE 1024   // room for the bytes of a search string

u32   zrvGetSymbolicSN(const char *text, u32 def);
u32   zrvGetSymbolicSize(const char *text, u32 def, u32 store, u32 base);
u32   zrvApplyNumberUnit(u32 value, u8 unit, u32 store);
u16   zrvGetDiskNumber(char option, const char *defSel, const char *sel, bool force);
bool  zrvSelectPartVol(const char *sel, bool quiet);
u8    zrvGetObjectType(u32 store, const char *letters);
bool  zrvGetObjectValue(u32 store, const char *letters, u32 *value);
[[nodiscard]] QXRC  zrvGetObjectOpenCmd(const char *letters, char *cmd);   // cmd: 260 bytes
[[nodiscard]] QXRC  zrvSetObjectCurrent(const char *letters, bool verbose);
// out: ZRV_MIXED_SIZE bytes; returns the number of bytes produced. A text
// with a character the formatter skips, or options that exclude each
// other, refuse the current command (231, it writes nothing).
u32   zrvGetMixedString(const char *value, const char *descr, bool upper,
                        bool mixedAllowed, char *out);
u32   zrvGetBufferSize(u32 store, char option, u32 maximum);
u32   zrvGetChsStyle(char option, QXA_HANDLE h);
// The value switches named in `which` on handle h hold a value they take;
// else the first one refused is named and false is returned.
bool  zrvSwitchValuesFine(QXA_HANDLE h, const char *which);
char *zrvRstr(char *buf, const char *lead, const char *first, const char *repeat,
              u32 count, const char *close1, const char *close2);

// Numbers typed with a prefix, a format and a unit (mcs-numbers), and disk
// numbers (zrvmcs.cpp).
// Value record of an mcs-number: prefix, digits, ",format" and ",unit".
struct S_MCSNUMBER {
  u32  value;
  char prefix[16];
  char format[16];
  char unit[16];
};
// mcs-number record preset for sizes ("", "dx", "mkgtchs") and positions.
void  zrvMcsPreset(S_MCSNUMBER *rec, const char *prefixes);
[[nodiscard]] QXRC  zrvParseNumValue(const char *text, S_MCSNUMBER *rec);
// A size in whole cylinders of heads x sectors.
[[nodiscard]] QXRC  zrvParseCylinderSize(const char *text, u32 heads, u32 sectors, u16 bps, S_MCSNUMBER *rec);
// "*" or "0" all disks, "." the current one; a typed number that does not
// fit gives ZRV_BAD_DISKNR, beyond any disk count, so range checks refuse
// it; zrvParseDiskSpecRc also answers 231.
u16   zrvParseDiskSpec(const char *text);
[[nodiscard]] QXRC  zrvParseDiskSpecRc(const char *text, u16 *disk);
// Leading decimal digits of a text; false when they do not fit in 32 bits.
bool  zrvLeadingDecimal(const char *text, u64 *value);
// The first len characters of text as a whole number (decimal, or as its
// radix prefix says) of at most max. A text with no digits, another
// character or a larger value is refused (231): with show, the command's
// first refusal is shown and latched, so the command writes nothing.
[[nodiscard]] QXRC  zrvWholeNumber(const char *text, size_t len, u64 max, bool show, u64 *value);
// The disk of the current store, 0 when it is none.
u16   zrvCurrentDisk(void);
// "Value 'text' is too large".
void  zrvValueTooLarge(const char *text);

// Called here, provided by the shell.
bool  zrvQuoteItem(const char *item, char *out, size_t size);
