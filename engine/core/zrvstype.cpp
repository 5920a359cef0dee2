// Sector identification and sector types.
#include "engine/core/zrv.h"
#include "support/ondisk/fat.h"
#include "support/ondisk/mbr.h"
#include <cstring>
#include <algorithm>
#include <vector>

// Gives a sector a one-byte type and turns that byte into a name for display. Identification asks
// the filesystem side first through zrvFsIdent and falls back to identifyGeneric when the answer
// is ZRV_PENDING; naming goes the same way through zrvFsStype and genericName. The locate
// functions at the end work apart from the types: they read sectors of the default store and
// compare bytes, and give 0 when nothing matches or a sector cannot be read.
struct ZST_NAME {
  u8          type;
  const char *name;     // 17 characters
};

// Matched on the exact byte.
static const ZST_NAME exactTypes[] = {
  {ZST_ANY,         "any sector       "},
  {ZST_KNOWN,       "any known type   "},
  {ZST_FREE,        "Free space       "},
  {ZST_LVSIG,       "LVM BBR signature"},
  {ZST_BOOT,        "Fsys boot sector "},
  {ZST_EBR,         "Extended Boot Rec"},
  {ZST_LVINF,       "LVM DLAT info sec"},
  {ZST_MBR,         "Master   Boot Rec"},
};

// Matched with bit 7 forced on: the letter and the byte give the same name.
static const ZST_NAME markedTypes[] = {
  {ZST_END,         "End of Part/Disk!"},
  {ZST_FAT32_2,     "FAT32 2nd BootSec"},
  {ZST_FAT32_3,     "FAT32 3rd BootSec"},
  {ZST_CLEARED_F6,  "FDISK xF6 cleared"},
  {ZST_RESERVED,    "Fsys reserved sec"},
  {ZST_COMPRESSED,  "QxZip  compressed"},
  {ZST_HEX,         "Hex  format  data"},
  {ZST_BOOT_NONSTD, "Non-std  Boot Rec"},
  {ZST_TEXT,        "Text format  data"},
  {ZST_NONE,        "No contents shown"},
};

static const char unknownName[] = "Unidentified data";

// The exact table goes first and bit 7 is forced on only after it, so 0x74 and 0xF4 both give the
// text name, while 0xF2 does not match the MBR's 0x72 and ends as unidentified.
static const char *genericName(u8 type)
{
  for (const ZST_NAME &e : exactTypes) {
    if (e.type == type) return e.name;
  }
  for (const ZST_NAME &e : markedTypes) {
    if (e.type == (u8)(type | ZST_NOSEARCH)) return e.name;
  }
  return unknownName;
}

char *zrvSectorTypeAsAscii(u8 type, char *text)
{
  if (zrvFsStype(&type, text) != ZRV_PENDING) return text;
  // Copies a fixed ZST_NAME_SIZE bytes, NUL included, so a name in the tables must have exactly 17
  // characters; a shorter one would be read past its end.
  memcpy(text, genericName(type), ZST_NAME_SIZE);
  return text;
}

void zrvShowSectorType(u8 type)
{
  char name[ZST_NAME_SIZE];
  QxPrint("%s%s", zrvSectorTypeAsAscii(type & 0x7F, name), CNN);
}

void zrvSectorTypeInColor(const char *lead, u8 type)
{
  char name[ZST_NAME_SIZE];
  QxPrint("%s  '%c' = %s%s%s", lead ? lead : "", (char)(type & 0x7F),
          (type & ZST_NOSEARCH) ? CNG : CBM, zrvSectorTypeAsAscii(type, name), CNN);
}

void zrvDisplaySectorTypes(void)
{
  static const u8 order[] = {
    ZST_ANY, ZST_NONE, ZST_MBR, ZST_EBR, ZST_BOOT, ZST_BOOT_NONSTD, ZST_FAT32_2,
    ZST_FAT32_3, ZST_LVINF, ZST_LVSIG, ZST_RESERVED, ZST_KNOWN, ZST_TEXT, ZST_HEX,
    ZST_UNKNOWN, ZST_FREE, ZST_COMPRESSED, ZST_CLEARED_F6, ZST_END
  };
  QxPrint("\nZRV generic sector types, %ssome are searchable%s, others %snot-searchable%s",
          CBM, CNN, CNG, CNN);
  for (size_t i = 0; i < sizeof order; i++) {
    // Even positions start a new line and odd ones continue it, which gives two columns.
    zrvSectorTypeInColor((i % 2) ? "  " : "\n", order[i]);
  }
  zrvFsTypes();
}

u32 zrvCheckSum(const u8 *sector)
{
  static const u8 spareSig[8] = {0x49, 0x18, 0x91, 0xF9, 0xC5, 0x29, 0x52, 0xFA};
  u8 copy[SECTORSIZE];
  // Works on a copy so that the caller's sector keeps the fields blanked below.
  memcpy(copy, sector, sizeof copy);
  if (memcmp(copy, spareSig, sizeof spareSig) == 0) {
    memset(copy + 44, 0, 4);       // the spare block's own checksum field
    copy[8] &= 0xFE;               // and its dirty bit
  }
  return QxHpfsCheckSum(copy);
}

static bool allZero(const u8 *p, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    if (p[i]) return false;
  }
  return true;
}

static u8 identifyGeneric(u32 lsn, const u8 *s)
{
  static const u8 dlatSig[8] = {0x02, 0x52, 0x4D, 0x42, 0x50, 0x4D, 0x46, 0x44};
  static const u8 fat32Code[4] = {0x66, 0x0F, 0xB6, 0x46};
  const ZRV_MBR *table = zrvOnDisk<ZRV_MBR>(s, SECTORSIZE);
  // Every path in this block returns, so a sector with the boot signature does not reach the
  // signature tests further down.
  if (table->signature.get() == ZRV_BOOT_SIGNATURE) {
    const ZRV_FAT_FSINFO *info = zrvOnDisk<ZRV_FAT_FSINFO>(s, SECTORSIZE);
    if (info->LeadSig.get() == ZRV_FSINFO_LEAD && info->StructSig.get() == ZRV_FSINFO_STRUCT) return ZST_FAT32_2;
    if (memcmp(s + 1, fat32Code, 4) == 0) return ZST_FAT32_3;   // the code of a FAT32 third boot sector
    const ZRV_PT_ENTRY *e = table->entry;
    // A table counts when it is not all zero and no status byte has a bit of 0x7A set: 0x00 and
    // 0x80 pass, but 0x41 leaves 0x40 and sends the sector on to the jump byte tests.
    if (!allZero((const u8 *)e, sizeof table->entry) &&
        ((e[0].status | e[1].status | e[2].status | e[3].status) & 0x7A) == 0) {
      return lsn == 0 ? ZST_MBR : ZST_EBR;
    }
    const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(s, SECTORSIZE);
    if (b->Jump[0] == 0xFA || b->Jump[0] == 0x33) return ZST_MBR;
    if (b->Jump[0] == 0xE9 || b->Jump[0] == 0xEB || b->Jump[0] == 0xB8 || memcmp(b->f16.Type, "JFS     ", 8) == 0 ||
        memcmp(b->f16.Type, "FAT     ", 8) == 0 || memcmp(b->f16.Type, "HPFS    ", 8) == 0) {
      return ZST_BOOT;
    }
    return ZST_BOOT_NONSTD;
  }
  if (memcmp(s, dlatSig, 8) == 0)    return ZST_LVINF;
  if (memcmp(s, "2SCJKDRB", 8) == 0) return ZST_LVSIG;
  if (memcmp(s, "Qpack#", 6) == 0)   return ZST_COMPRESSED;
  // The first byte is a cheap filter before the whole sector is summed.
  if (s[0] == 0xF6 && zrvCheckSum(s) == 0xFFFFFFF0) return ZST_CLEARED_F6;
  return ZST_UNKNOWN;
}

u8 zrvIdentifySector(u32 lsn, u8 *sector)
{
  u8 type = ZST_UNKNOWN;
  // Any result other than ZRV_PENDING keeps the type the filesystem side left, which is still
  // ZST_UNKNOWN if it set none.
  if (zrvFsIdent(lsn, &type, sector) == ZRV_PENDING) type = identifyGeneric(lsn, sector);
  if (QxTrLevel >= 70) {
    u8 screen = QxScreenState(2);
    if (QxTrLogOnly) QxScreenState(1);
    QxTraceLeader();
    zrvSectorTypeInColor("Sector identification:", type);
    QxPrint("\n");
    QxScreenState(screen);
  }
  return type;
}

u8 zrvIdentifyDiskSector(u32 psn, u8 *sector)
{
  return identifyGeneric(psn, sector);
}

u8 zrvReadIdentifySector(u32 lsn)
{
  u32 store = zrvtGetDefaultStore();
  // Identification looks at SECTORSIZE bytes, so the buffer is at least that large even when the
  // store's sectors are smaller.
  std::vector<u8> sector(zrvtGetSectorSize(store) < SECTORSIZE ? SECTORSIZE : zrvtGetSectorSize(store));
  if (zrvtRead(store, lsn, 1, sector.data()) != 0) return ZST_UNKNOWN;
  return zrvIdentifySector(lsn, sector.data());
}

u32 zrvLocateSignatureSector(u32 start, u32 count, const void *signature, u32 length, u32 offset)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  // Summed in 64 bits: in 32 bits a large offset could wrap, pass this test and let memcmp read
  // outside the buffer.
  if ((u64)offset + length > bps) return 0;
  std::vector<u8> sector(bps);
  for (u64 lsn = start; lsn <= (u64)start + count && lsn < L32_NONE; lsn++) {
    if (zrvtRead(store, (u32)lsn, 1, sector.data()) != 0) return 0;
    if (memcmp(sector.data() + offset, signature, length) == 0) return (u32)lsn;
  }
  return 0;
}

u32 zrvLocateDuplicateSector(u32 lsn, u32 count, u32 length)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  const u32 chunk = 64;                       // sectors per read
  std::vector<u8> first(bps), other((size_t)chunk * bps);
  if (zrvtRead(store, lsn, 1, first.data()) != 0) return 0;
  if (length > bps) length = bps;
  // The chunk scan compares the first byte on its own before memcmp, which is right only for a
  // length of at least 1.
  if (length == 0) length = 1;
  u64 last = std::min<u64>((u64)lsn + count, (u64)L32_NONE - 1);
  for (u64 n = (u64)lsn + 1; n <= last;) {
    // With lsn 100 and count 100, last is 200: the first read takes sectors 101 to 164, the second
    // the remaining 36 from 165.
    u32 want = (u32)std::min<u64>(chunk, last - n + 1);
    if (zrvtRead(store, (u32)n, want, other.data()) != 0) {
      // the sectors before the unreadable one still count
      for (u32 i = 0; i < want; i++, n++) {
        if (zrvtRead(store, (u32)n, 1, other.data()) != 0) return 0;
        if (memcmp(first.data(), other.data(), length) == 0) return (u32)n;
      }
      // The loop above has already moved n past the whole chunk; adding want as well would skip
      // sectors.
      continue;
    }
    for (u32 i = 0; i < want; i++) {
      const u8 *s = other.data() + (size_t)i * bps;
      if (s[0] == first[0] && memcmp(first.data(), s, length) == 0) return (u32)(n + i);
    }
    n += want;
  }
  return 0;
}
