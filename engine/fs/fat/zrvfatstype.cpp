// FAT sector types: identification of FAT, directory and EA sectors, their
// names, the type list and the mode's sector displays.
#include "engine/fs/fat/zrvfat.h"
#include <cstring>

namespace {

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

u32 zrvFatIdent(uintptr_t value, uintptr_t typeOut, uintptr_t sectorIn)
{
  if (fat == nullptr || typeOut == 0 || sectorIn == 0) return ZRV_PENDING;
  u32 lsn = (u32)value;
  u8 *type = (u8 *)typeOut;
  const u8 *sector = (const u8 *)sectorIn;
  const S_BOOTR *boot = zrvOnDisk<S_BOOTR>(zrva->boot ? zrva->boot : brec, SECTORSIZE);
  if (sector[0] == boot->MediaType && (lsn == fat->Fat1 || lsn == fat->Fat2)) {
    *type = fat->FatBits == 12 ? FST_FAT12 : fat->FatBits == 16 ? FST_FAT16 : FST_FAT32;
    return 0;
  }
  if (lsn != 0 && lsn >= fat->Root && (u64)lsn < (u64)fat->Root + fat->Roots) {
    *type = FST_DIRDATA;
    return 0;
  }
  u8 dir = zrvFatDirClusterType(lsn);
  if (dir != ZST_UNKNOWN) {
    *type = dir;
    return 0;
  }
  u32 zero;
  memcpy(&zero, sector + 4, 4);
  if (sector[0] == 'E' && sector[1] == 'A' && zero == 0) {
    *type = FST_EADATA;
    return 0;
  }
  const S_EAINDEX *hdr = (const S_EAINDEX *)sector;
  if (sector[0] == 'E' && sector[1] == 'D' && hdr->MaxUsed.get() == hdr->MaxUsed2.get()) {
    *type = FST_EAINDEX;
    return 0;
  }
  return ZRV_PENDING;
}

u32 zrvFatStype(uintptr_t, uintptr_t typeIn, uintptr_t nameOut)
{
  if (typeIn == 0 || nameOut == 0) return ZRV_PENDING;
  u8 t = *(const u8 *)typeIn;
  for (const FatType &ft : fatTypes) {
    bool code = ft.code & ZST_NOSEARCH;
    if (code ? (t | ZST_NOSEARCH) == ft.code : t == ft.code) {
      memcpy((char *)nameOut, ft.name, 17);
      ((char *)nameOut)[17] = 0;
      return 0;
    }
  }
  return ZRV_PENDING;
}

u32 zrvFatTypes(uintptr_t, uintptr_t, uintptr_t)
{
  QxPrint("\nFAT specific sector types");
  u32 i = 0;
  for (const FatType &ft : fatTypes) zrvSectorTypeInColor((i++ % 2) ? "  " : "\n", ft.code);
  QxPrint("\n");
  return ZRV_PENDING;
}

u32 zrvFatDispl(uintptr_t psn, uintptr_t typeIn, uintptr_t sectorIn)
{
  if (fat == nullptr || typeIn == 0 || sectorIn == 0) return ZRV_PENDING;
  u8 t = *(const u8 *)typeIn;
  switch (t) {
  case FST_EAINDEX:
    return zrvFatDispEAindex((const u8 *)sectorIn);
  case FST_DIRDATA:
  case FST_SUBDIR:
  case FST_SUBROOT:
  case FST_ROOT:
  case FST_ROOT & 0x7F:
    return zrvFatDirDisplay((u32)psn, t);
  case FST_EADATA:
    return zrvFatEAdataDisplay(zrvtPsn2LSN(zrvFatStore(), (u32)psn));
  default:
    return ZRV_PENDING;
  }
}
