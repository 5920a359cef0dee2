// The sector list held by the anchor (element 0 of zrva->snlist is the
// count): every layer that collects sector numbers fills it through these.
#pragma once
#include "support/qxtypes.h"
#include <string>

// Adding and re-initialising fail with 252 when the list is full or not
// enabled (snlEnabled other than 1).
[[nodiscard]] QXRC zrvAdd2List(u32 sn, u32, u32);
[[nodiscard]] QXRC zrvInitList(u32 count, const char *compact, const char *verbose);  // clips, never grows
// Find fills the list with its packed directory-entry form (below).
// Re-initialising clears the flag.
void zrvSetListPacked(bool packed);
bool zrvListPacked(void);
u32  zrvListSector(u32 value);

// A packed directory-entry reference: bit 27 marks it, bits 0-26 name the
// 512-byte unit of the volume that holds the entry and bits 28-31 the
// entry within that unit. Counted in 512-byte units, every entry of a
// wider sector (128 in one of 4 KiB) has a reference of its own; on
// 512-byte sectors the unit is the sector. bps: the store's sector size.
#define ZRV_REF_MARK 0x08000000u
#define ZRV_REF_MASK 0x07FFFFFFu
u32 zrvRefPack(u32 lsn, u32 index, u32 bps);
// The sector and the entry within it (a value without the mark is a plain
// sector, entry 0).
u32 zrvRefSector(u32 ref, u32 bps);
u32 zrvRefIndex(u32 ref, u32 bps);
// The last sector whose entries a reference can name.
u32 zrvRefLastSector(u32 bps);

// A file selection of the list commands: a wildcard on path and name, then
// optionally '%' and an allocation-OK threshold ("nn" or "+nn" at least,
// "-nn" below). The commands read it once, before any file is touched; the
// modes' file-info slots read the same text per file.
struct ZRV_FILESEL {
  std::string wildcard;
  bool        below = false;
  u32         percent = 0;          // 0 when no threshold was given
};
// A threshold that is no number, or past 100, is refused (231) by the
// number reader, with its message.
[[nodiscard]] QXRC zrvFileSelRead(const char *text, ZRV_FILESEL *sel);
// True when a file of this path, its allocation `percent` OK, is selected:
// the wildcard (when given) matches the path and the threshold holds.
bool zrvFileSelMatches(const ZRV_FILESEL *sel, const char *path, u32 percent);
// The share of a file's sectors that are OK, in whole percent; 100 for no
// sectors.
u32 zrvFileSelPercentOk(u32 sectors, u32 failing);
