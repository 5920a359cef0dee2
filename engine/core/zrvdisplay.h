// Sector display: one sector with its heading line and a body chosen by its
// sector type, runs of sectors as text or hex, the translation lines of a
// sector number, and the OS/2 extended-attribute lists.
//
// The display type byte is a sector type (zrvstype.h): 0 identifies the
// sector and shows it as what it is, '~' (0x7E or 0xFE) shows the heading
// line only, any other value forces that display.
#pragma once
#include "support/qxtypes.h"

[[nodiscard]] QXRC zrvReadAnDisplay(u32 lsn, u8 *type);
[[nodiscard]] QXRC zrvReadDisplayPhysical(u32 psn, u8 *type);      // *type: the type used
[[nodiscard]] QXRC zrvDisplaySector(u32 sn, u8 type, u8 *sector);  // the body alone
u32  zrvDisplayDiskPsn(void);  // PSN of a disk sector outside the store on display, else L32_NONE
[[nodiscard]] QXRC zrvSectorAsAscii(u32 lsn, u32 bytes);
[[nodiscard]] QXRC zrvSectorAsHex(u32 lsn, u32 bytes);

// The heading line: checksum lead, sector number, type name, CHS, PSN.
void zrvDisplaySnType(const char *lead, u32 sn, u8 type);
void zrvGeoDispSnType(const char *lead, u32 heads, u32 sectors, u32 sn, u8 type);
void zrvDisplayLsnTypeChsPsn(const char *lead, u32 lsn);
void zrvGeoDispLsnTypeChsPsn(const char *lead, u32 heads, u32 sectors, u32 lsn);

// The translation line: LSN, CHS bytes, cylinder/head/sector, PSN.
void zrvDisplayTransLsn(const char *lead, u32 lsn);
void zrvGeoDispTransLsn(const char *lead, u32 heads, u32 sectors, u32 lsn);
void zrvGeoDispTransPsn(const char *lead, u32 heads, u32 sectors, u32 psn);

// OS/2 extended attributes (FEA list layout).
void zrvEaBlockDisplay(const char *lead, const u8 *list, u32 size);
