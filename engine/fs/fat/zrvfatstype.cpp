// FAT sector types: identification of FAT, directory and EA sectors, their
// names, the type list and the mode's sector displays.
#include "engine/fs/fat/zrvfat.h"
#include <cstring>

namespace {

// Classifies a FAT sector first by position and then by content, turns the resulting type code
// into a name, and picks the display that fits it. The table below drives both the name lookup and
// the printed type list, so a new type needs a row here to appear in either. Identification reads
// the shared FAT state and gives ZRV_PENDING when that state or an argument is missing, or when no
// test matches; the display does the same for types it does not handle.
struct FatType {
  u8          code;
  const char *name;     // 17 characters
};

// In the order the type list shows them.
const FatType fatTypes[] = {
  {FST_FAT1,     "First  FAT area  "},
  {FST_FAT2,     "Second FAT area  "},
  {FST_FAT12,    "Start 12-Bits FAT"},
  {FST_FAT16,    "Start 16-Bits FAT"},
  {FST_FAT32,    "Start 32-Bits FAT"},
  {FST_ROOT,     "Root directory   "},
  {FST_SUBROOT,  "Subdir from ROOT "},
  {FST_SUBDIR,   "Subdir, non-ROOT "},
  {FST_DIRDATA,  "Directory data   "},
  {FST_EADATA,   "EA data, attached"},
  {FST_EAINDEX,  "EA data. sf index"},
  {FST_FILEDATA, "File data        "},
  {FST_BADSECT,  "Bad sector-area  "},
};

}  // namespace

QXRC zrvFatIdent(u32 lsn, u8 *type, const u8 *sector)
{
  if (fat == nullptr || type == nullptr || sector == nullptr) return ZRV_PENDING;
  const S_BOOTR *boot = zrvOnDisk<S_BOOTR>(zrva->boot ? zrva->boot : brec, SECTORSIZE);
  // The media byte alone could match ordinary data, so the sector must also be the first one of
  // either FAT copy.
  if (sector[0] == boot->MediaType && (lsn == fat->Fat1 || lsn == fat->Fat2)) {
    *type = fat->FatBits == 12 ? FST_FAT12 : fat->FatBits == 16 ? FST_FAT16 : FST_FAT32;
    return 0;
  }
  // The sum is taken in 64 bits so that a root area near the top of the sector range cannot wrap.
  if (lsn != 0 && lsn >= fat->Root && (u64)lsn < (u64)fat->Root + fat->Roots) {
    *type = FST_DIRDATA;
    return 0;
  }
  u8 dir = zrvFatDirClusterType(lsn);
  if (dir != ZST_UNKNOWN) {
    *type = dir;
    return 0;
  }
  // Signature tests come last: they look only at content, so a sector already placed by its
  // position or directory cluster never reaches them.
  const S_EADATA *data = zrvOnDisk<S_EADATA>(sector, SECTORSIZE);
  if (data->Signature[0] == 'E' && data->Signature[1] == 'A' && data->Zero.get() == 0) {
    *type = FST_EADATA;
    return 0;
  }
  const S_EAINDEX *hdr = zrvOnDisk<S_EAINDEX>(sector, SECTORSIZE);
  if (sector[0] == 'E' && sector[1] == 'D' && hdr->MaxUsed.get() == hdr->MaxUsed2.get()) {
    *type = FST_EAINDEX;
    return 0;
  }
  return ZRV_PENDING;
}

QXRC zrvFatStype(const u8 *type, char *name)
{
  if (type == nullptr || name == nullptr) return ZRV_PENDING;
  u8 t = *type;
  for (const FatType &ft : fatTypes) {
    bool code = ft.code & ZST_NOSEARCH;
    // A table code carrying the ZST_NOSEARCH bit matches the type with or without that bit; other
    // codes must match exactly.
    if (code ? (t | ZST_NOSEARCH) == ft.code : t == ft.code) {
      // Names are stored at a fixed 17 characters, so the caller's buffer needs 18 bytes.
      memcpy(name, ft.name, 17);
      name[17] = 0;
      return 0;
    }
  }
  return ZRV_PENDING;
}

void zrvFatTypes(void)
{
  QxPrint("\nFAT specific sector types");
  u32 i = 0;
  for (const FatType &ft : fatTypes) zrvSectorTypeInColor((i++ % 2) ? "  " : "\n", ft.code);
  QxPrint("\n");
}

QXRC zrvFatDispl(u32 psn, const u8 *type, const u8 *sector)
{
  if (fat == nullptr || type == nullptr || sector == nullptr) return ZRV_PENDING;
  u8 t = *type;
  switch (t) {
  case FST_EAINDEX:
    return zrvFatDispEAindex(sector);
  case FST_DIRDATA:
  case FST_SUBDIR:
  case FST_SUBROOT:
  case FST_ROOT:
  // The root type is accepted with its high bit cleared too, and the directory display receives
  // the type as it came.
  case FST_ROOT & 0x7F:
    return zrvFatDirDisplay(psn, t);
  case FST_EADATA:
    return zrvFatEAdataDisplay(zrvtPsn2LSN(zrvFatStore(), psn));
  default:
    return ZRV_PENDING;
  }
}
