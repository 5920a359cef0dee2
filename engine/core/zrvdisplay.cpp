// Sector display (see zrvdisplay.h). The mode is asked first through its
// FsLsnInfo and FsDispl slots; the bodies here serve when it answers 217.
#include "engine/core/zrv.h"
#include "support/ondisk/ea.h"
#include "support/ondisk/fat.h"
#include "engine/core/zrvdisplay.h"
#include <cstdio>
#include <cstring>
#include <string>


static bool noContents(u8 type) { return (type | ZST_NOSEARCH) == ZST_NONE; }

// A sector number its reader refused names no sector: nothing is shown in
// its place (sector 0, as the refused text reads) and the position stays.
static bool refusedNumber(void) { return QxaNumberRefused(); }

// The sector Enter shows next. FFFFFFFF is no sector but the mark of the
// next page of the sector lookup table: after the last sector number Enter
// stays on it, it does not build the table.
static u32 downAfter(u32 lsn, u32 count)
{
  u64 next = (u64)lsn + count;
  return next >= L32_NONE ? L32_NONE - 1 : (u32)next;
}

QXRC zrvReadAnDisplay(u32 lsn, u8 *type)
{
  if (refusedNumber()) return ZRV_BAD_VALUE;
  QXRC rc = zrvFsLsnInfo(lsn);
  if (rc == ZRV_PENDING) {
    u32 store = zrvtGetDefaultStore();
    rc = zrvtNamePastEnd(store, lsn, zrvReadDisplayPhysical(zrvtLSN2Psn(store, lsn), type));
  }
  nav.thisLsn = lsn;
  return rc;
}

// A sector before or after the store's logical area (the MBR while a
// partition is open) belongs to the disk, not to the mode: it is identified
// and shown as the disk's own sector, numbered by its PSN.
static bool outsideStore(u32 store, u32 psn)
{
  return psn < zrvtLSN2Psn(store, 0) || zrvtPsn2LSN(store, psn) >= zrvtGetLogicalSize(store);
}

static void snTypeLine(const char *lead, u32 heads, u32 sectors, u32 sn, u32 psn, bool packed, u8 type);

// The PSN an address line shows for an LSN: base plus LSN, past the store's
// end too. The store layer's conversion names no sector there, and the line
// showed the MBR's address, CHS 0/0/1, for it.
static u32 addressOf(u32 store, u32 lsn)
{
  u64 psn = lsn == L32_NONE ? L32_NONE : (u64)(store < ZRV_STORES ? sti[store].basePsn : 0) + lsn;
  return psn >= L32_NONE ? L32_NONE : (u32)psn;
}

[[nodiscard]] static QXRC genericBody(u8 type, u8 *sector);

// Set while such a disk sector is shown: it has no LSN in the store.
static u32 diskPsn = L32_NONE;

u32 zrvDisplayDiskPsn(void)
{
  return diskPsn;
}

QXRC zrvReadDisplayPhysical(u32 psn, u8 *type)
{
  if (refusedNumber()) return ZRV_BAD_VALUE;
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvtReadPsn(store, psn, 1, rbuf);
  if (rc) return rc;
  u32 lsn = zrvtPsn2LSN(store, psn);
  nav.thisLsn = lsn;
  nav.down = downAfter(lsn, 1);
  bool disk = outsideStore(store, psn);
  u8 found = disk ? zrvIdentifyDiskSector(psn, rbuf) : zrvIdentifySector(lsn, rbuf);
  u8 want = type ? *type : 0;
  u8 used = found;
  if (want != 0 && !noContents(want)) {
    QxPrint("Auto-detected as  : %s%c%s          = %s", CBC, found & 0x7F, CNN, CNC);
    zrvShowSectorType(found);
    QxPrint("%s\n", CNN);
    used = want;
  }
  char lead[40];
  snprintf(lead, sizeof lead, "CRC=%8.8x; LSN : ", zrvCheckSum(rbuf));
  if (disk) {
    snTypeLine(lead, zrvtGeoHeads(store), zrvtGeoSectors(store), psn, psn, false, used & 0x7F);
    diskPsn = psn;
    if (!noContents(want)) rc = genericBody(used, rbuf);
    diskPsn = L32_NONE;
  } else {
    zrvDisplaySnType(lead, lsn, used & 0x7F);
    if (!noContents(want)) rc = zrvDisplaySector(psn, used, rbuf);
  }
  if (type) *type = used;
  return rc;
}

// Hex dump of at most one sector of the default store.
static void sectorHex(const u8 *sector, u32 bytes)
{
  u32 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  if (bps < SECTORSIZE) bps = SECTORSIZE;
  QxDisplHexDump(sector, bytes < bps ? bytes : bps);
}

QXRC zrvDisplaySector(u32 sn, u8 type, u8 *sector)
{
  QX_TRACE(30, "psn:%8.8x  type:%2.2hx\n", sn, (unsigned short)type);
  QXRC rc = zrvFsDispl(sn, &type, sector);
  if (rc != ZRV_PENDING) return rc;
  return genericBody(type, sector);
}

// The body of a sector by its generic type.
[[nodiscard]] static QXRC genericBody(u8 type, u8 *sector)
{
  switch (type) {
  case ZST_MBR:
  case ZST_EBR:        return zrvHookPartitionRecord(sector, type);
  case ZST_BOOT:       return zrvHookBootSector(sector);
  case ZST_LVINF:
  case ZST_LVSIG: {
    QXRC rc = type == ZST_LVINF ? zrvHookLvmInfo(sector) : zrvHookLvmSign(sector);
    if (rc != ZRV_PENDING) return rc;
    break;                         // no view of its own yet: the hex dump
  }
  case ZST_CLEARED_F6:
  case ZST_COMPRESSED: sectorHex(sector, 64); return 0;
  default: break;
  }
  char name[ZST_NAME_SIZE];
  switch (type | ZST_NOSEARCH) {
  case ZST_FAT32_2: {
    u32 store = zrvtGetDefaultStore();
    u32 freeClusters = zrvOnDisk<ZRV_FAT_FSINFO>(sector, SECTORSIZE)->FreeClusters.get();
    QxPrint("\nFAT32 free clust. : %8.8X  ", freeClusters);
    u64 sectors = (u64)freeClusters * zrvtGetClusterSize(store);
    zrvSizeBps("Freespace sectors : ", sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)sectors,
               zrvtGetSectorSize(store), "\n\n");
  }
    [[fallthrough]];
  case ZST_FAT32_3:
    QxDisplHexDump(sector, 32);
    QxPrint("..\n");
    QxDisplayHex("", sector + 480, 32, 480);
    break;
  case ZST_HEX:  sectorHex(sector, 256); break;
  case ZST_TEXT:
    QxDisplAscDump("\n", sector, SECTORSIZE);
    QxPrint("\n");
    break;
  case ZST_NONE: break;
  case ZST_BOOT_NONSTD:
    sectorHex(sector, SECTORSIZE);
    QxPrint("\nStandard BootRecord interpretation\n");
    (void)zrvHookBootSector(sector);   // a display: it shows its own errors
    QxPrint("\nInterpretation as : %s%s%s\n", CNC, zrvSectorTypeAsAscii(ZST_EBR, name), CNN);
    (void)zrvHookPartitionRecord(sector, ZST_EBR);   // a display: it shows its own errors
    QxPrint("\nInterpretation as : %s%s%s\n", CNC, zrvSectorTypeAsAscii(ZST_BOOT, name), CNN);
    (void)zrvHookBootSector(sector);   // a display: it shows its own errors
    break;
  default:
    sectorHex(sector, zrva->dispBytes);
    break;
  }
  return 0;
}

// ------------------------------------------------------------- heading line

void zrvDisplaySnType(const char *lead, u32 sn, u8 type)
{
  u32 store = zrvtGetDefaultStore();
  zrvGeoDispSnType(lead, zrvtGeoHeads(store), zrvtGeoSectors(store), sn, type);
}

void zrvGeoDispSnType(const char *lead, u32 heads, u32 sectors, u32 sn, u8 type)
{
  bool packed = (sn & ZRV_REF_MARK) && zrva->FsLsnInfo;
  u32 store = zrvtGetDefaultStore();
  u32 psn = addressOf(store, packed ? zrvRefSector(sn, zrvtGetSectorSize(store)) : sn);
  snTypeLine(lead, heads, sectors, sn, psn, packed, type);
}

static void snTypeLine(const char *lead, u32 heads, u32 sectors, u32 sn, u32 psn, bool packed, u8 type)
{
  char line[320];
  int n = snprintf(line, sizeof line, "%s0x%s%08X%s = %s", lead, CBM, sn, CNN, CBM);
  auto add = [&](const char *fmt, auto... args) {
    if (n >= 0 && (size_t)n < sizeof line) n += snprintf(line + n, sizeof line - n, fmt, args...);
  };
  if (packed) {
    add("LsnInfo%s value: %2u", CNN, zrvRefIndex(sn, zrvtGetSectorSize(zrvtGetDefaultStore())));
  } else {
    char name[ZST_NAME_SIZE];
    add("%s%s", zrvSectorTypeAsAscii(type & 0x7F, name), CNN);
  }
  if (zrva->SINF && zrva->SINF->disknr) {
    u32 c = 0, h = 0, s = 0;
    (void)zrvGeoPsn2Chs(psn, heads, sectors, &c, &h, &s);   // only L32_NONE fails, and shows as 0/0/1
    add("%s Cyl%5u H:%3u S:%2u%s", CNY, c, h, s, CNN);
  } else {
    add("%s", "     absolute sector");
  }
  if (n >= 0 && n < 256) zrvtrLsn(line, " ", psn, CNG, "\n");
  QxPrint("%s", line);
}

void zrvDisplayLsnTypeChsPsn(const char *lead, u32 lsn)
{
  u32 store = zrvtGetDefaultStore();
  zrvGeoDispLsnTypeChsPsn(lead, zrvtGeoHeads(store), zrvtGeoSectors(store), lsn);
}

void zrvGeoDispLsnTypeChsPsn(const char *lead, u32 heads, u32 sectors, u32 lsn)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  std::string sector(bps < SECTORSIZE ? SECTORSIZE : bps, '\0');
  u8 *buf = (u8 *)sector.data();
  u8 type = ZST_UNKNOWN;
  if (zrvtRead(store, lsn, 1, buf) == 0) type = zrvIdentifySector(lsn, buf);
  zrvGeoDispSnType(lead, heads, sectors, lsn, type);
}

// --------------------------------------------------------- translation line

void zrvDisplayTransLsn(const char *lead, u32 lsn)
{
  u32 store = zrvtGetDefaultStore();
  zrvGeoDispTransLsn(lead, zrvtGeoHeads(store), zrvtGeoSectors(store), lsn);
}

void zrvGeoDispTransLsn(const char *lead, u32 heads, u32 sectors, u32 lsn)
{
  zrvGeoDispTransPsn(lead, heads, sectors, addressOf(zrvtGetDefaultStore(), lsn));
}

void zrvGeoDispTransPsn(const char *lead, u32 heads, u32 sectors, u32 psn)
{
  u32 store = zrvtGetDefaultStore();
  u32 lsn = zrvtPsn2LSN(store, psn);
  // The translation has no LSN for a sector before the object's start: its
  // distance from the start is shown instead. Only that sector: an LSN past
  // 0x80000000 of a store that large is no distance backwards.
  u32 base = store < ZRV_STORES ? sti[store].basePsn : 0;
  char lsnText[24];
  if (lsn == L32_NONE && psn != L32_NONE && psn < base) snprintf(lsnText, sizeof lsnText, "- 0x%6.6x", base - psn);
  else snprintf(lsnText, sizeof lsnText, "0x%8.8x", lsn);
  u32 c = 0, h = 0, s = 0;
  (void)zrvGeoPsn2Chs(psn, heads, sectors, &c, &h, &s);   // only L32_NONE fails, and shows as 0/0/1
  QxPrint("%s%s = %sCHS: %2.2x %2.2x %2.2x %s = ", lead, lsnText, CNC, h & 0xFF,
          (s & 0x3F) | ((c >> 2) & 0xC0), c & 0xFF, CNN);
  QxPrint("%sCyl:%5u H:%3u S:%2u%s %s%8.8x%s\n", CNY, c, h, s, CNN, CNG, psn, CNN);
}

// ----------------------------------------------------------- runs of sectors

[[nodiscard]] static QXRC sectorRun(u32 lsn, u32 bytes, bool hex)
{
  if (refusedNumber()) return ZRV_BAD_VALUE;
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  if (bps == 0) bps = SECTORSIZE;
  QXRC rc = 0;
  u32 done = 0, rel = 0;
  zrvLsx("Start sector  LSN : ", lsn, CNG, "    ");
  QxPrint("  Size to display : %u bytes\n\n", bytes);
  while (done < bytes && rc == 0 && !QxAbort()) {
    rc = zrvtRead(store, lsn + rel, 1, rbuf);
    if (rc == 0) {
      u32 n = bytes - done < bps ? bytes - done : bps;
      if (hex) {
        if (rel != 0 && rel % 2 == 0) zrvSizeBps("\fSector nr: ", rel, (u16)bps, "\n");
        QxDisplayHex("", rbuf, n, done);
      } else {
        QxDisplAscDump("", rbuf, n);
      }
      done += n;
      rel++;
    }
  }
  nav.down = downAfter(lsn, rel);
  return rc;
}

QXRC zrvSectorAsAscii(u32 lsn, u32 bytes) { return sectorRun(lsn, bytes, false); }
QXRC zrvSectorAsHex(u32 lsn, u32 bytes)   { return sectorRun(lsn, bytes, true); }

// ------------------------------------------------------ extended attributes

#define EA_BINARY   0xFFFE
#define EA_ASCII    0xFFFD
#define EA_BITMAP   0xFFFB
#define EA_METAFILE 0xFFFA
#define EA_ICON     0xFFF9
#define EA_EANAME   0xFFEE
#define EA_MVMT     0xFFDF
#define EA_MVST     0xFFDE
#define EA_ASN1     0xFFDD

// Text from an EA value with control characters made visible.
static std::string visibleText(const u8 *data, u32 length)
{
  std::string s((const char *)data, length);
  for (char &c : s) {
    u8 b = (u8)c;
    if (b < 0x20 || b == 0x7F) c = '.';
  }
  return s;
}

// One atom whose length word and data must lie within `room` bytes.
static u32 eaAtom(u16 eaType, const u8 *value, u32 room)
{
  const S_EAATOM *atom = zrvOnDisk<S_EAATOM>(value, room);
  if (atom == nullptr) return room;
  u16 len = atom->Length.get();
  if ((u32)len + sizeof *atom > room) len = (u16)(room - sizeof *atom);
  const u8 *data = value + sizeof *atom;
  const char *name = nullptr;
  switch (eaType) {
  case EA_EANAME: name = "EaName"; break;
  case EA_ASCII:  name = "Ascii "; break;
  default: break;
  }
  if (name) {
    std::string text = visibleText(data, len);
    QxPrint("%s: %-5u %s%s%s\n", name, len, CBG, text.c_str(), CNN);
  } else {
    switch (eaType) {
    case EA_BINARY:   name = "Binary"; break;
    case EA_BITMAP:   name = "Bitmap"; break;
    case EA_METAFILE: name = "Meta-f"; break;
    case EA_ICON:     name = "Icon  "; break;
    default:          name = "Other "; break;
    }
    QxPrint("%s: %-5u\n", name, len);
    QxDisplHexDump(data, len);
  }
  return (u32)len + sizeof *atom;
}

// One entry, all reading kept within `room` bytes.
static u32 eaSingle(const char *lead, const u8 *entry, u32 room)
{
  const S_EAENT *e = zrvOnDisk<S_EAENT>(entry, room);
  if (e == nullptr || room < EA_FIXED) return room;
  u8  flags = e->Flags;
  u8  nameLen = e->NameLength;
  u16 valueLen = e->ValueLength.get();
  u32 length = (u32)nameLen + valueLen + EA_FIXED;
  if (length > room) return room;
  char raw[256];
  memcpy(raw, zrvEaName(e), nameLen);
  raw[nameLen] = 0;
  char name[256];
  zrvVisibleName(name, sizeof name, raw);
  QxPrint("%s%s%-20.20s%s %2.2X ", lead, CNG, name, CNN, flags);
  const u8 *value = zrvEaName(e) + nameLen + 1;   // behind the name's 0
  if ((flags & EA_INDIRECT) == 0) {
    zrvDec4("Size: ", valueLen, " ");
    const S_EATYPE *head = zrvOnDisk<S_EATYPE>(value, valueLen);
    if (head == nullptr) {
      QxPrint("\n");
      return length;
    }
    u16 eaType = head->Type.get();
    const u8 *p = value + sizeof *head;
    u32 left = valueLen - (u32)sizeof *head;
    switch (eaType) {
    case EA_ICON: case EA_METAFILE: case EA_BITMAP:
    case EA_ASCII: case EA_BINARY: case EA_EANAME:
      eaAtom(eaType, p, left);
      break;
    case EA_MVMT:
    case EA_MVST: {
      bool single = eaType == EA_MVST;
      const S_EAMULTI *multi = zrvOnDisk<S_EAMULTI>(p, left);
      u16 count = multi ? multi->Count.get() : 0;
      QxPrint(single ? "MultiVal-SingleType, nr:%-5u\n" : "MultiVal-MultiType,  nr:%-5u\n", count);
      u32 at = sizeof(S_EAMULTI);
      u16 common = 0;
      if (single) {
        const S_EATYPE *type = zrvOnDisk<S_EATYPE>(p, left, at);
        common = type ? type->Type.get() : 0;
        at += sizeof(S_EATYPE);
      }
      for (u16 i = 0; i < count && at < left; i++) {
        u16 t = common;
        if (!single) {
          const S_EATYPE *type = zrvOnDisk<S_EATYPE>(p, left, at);
          if (type == nullptr) break;
          t = type->Type.get();
          at += sizeof *type;
        }
        QxPrint("Ea-value as ");
        at += eaAtom(t, p + at, left - at);
      }
      break;
    }
    case EA_ASN1:
      QxPrint("ISO ASN.1 format\n");
      QxDisplHexDump(value, valueLen);
      break;
    default:
      QxPrint("User defined\n");
      QxDisplHexDump(value, valueLen);
      break;
    }
  } else {
    const S_EAIND *ind = zrvOnDisk<S_EAIND>(value, valueLen);
    u32 size = ind ? ind->Size.get() : 0;
    u32 lsn  = ind ? ind->Lsn.get() : 0;
    zrvDec4("Size: ", size, "");
    QxPrint((flags & EA_INDIRECT) == 1 ? " EA-Data-LSN : %08X\n" : " EaAlloc-LSN : %08X\n", lsn);
    nav.xtra = lsn;
  }
  return length;
}

void zrvEaBlockDisplay(const char *lead, const u8 *list, u32 size)
{
  QxPrint("%s", lead);
  zrvDec4("      Ea Size: ", size, "\n");
  // stops at the first entry that is not valid or would run past the block
  for (u32 done = 0, length; (length = zrvEaEntryLength(list, size, done)) != 0; done += length) {
    eaSingle("Name ", list + done, length);
    QX_TRACE(70, "Next EA entry size: %u, done: %u, limit %u\n", length, done, size);
  }
}
