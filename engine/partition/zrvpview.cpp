// Boot sector and partition table views of the sector display, and the
// navigation they leave: up to the table that holds a partition, down to
// the next EBR of a chain or to the mode's entry sector.
#include "engine/partition/zrvpart.h"
#include "support/ondisk/fat.h"
#include "support/ondisk/mbr.h"
#include "support/qxle.h"
#include <cstdio>
#include <cstring>
#include <strings.h>

// Shows a sector as text and leaves nav.up and nav.down as the sectors a following step can go to.
// For a boot sector, the views of the modes are asked first, then two formats without a BPB are
// tested, and what remains is decoded as a BPB in its FAT32 or its older layout. For a partition
// table, the entries that are not all zero are printed and the first usable extended link becomes
// nav.down. Both paths rely on the current default store and on nav.thisLsn being that of the
// sector shown, so these must be set before the call.
enum BootKind { KIND_BPB, KIND_FAT32 };

// A fixed-width text field of the sector, cut at its first 0 and made fit
// for printing.
static void fieldText(char *out, size_t size, const u8 *field, size_t width)
{
  // A field that fills its whole width has no closing 0, so it is copied to a buffer with room for
  // one. The widest field passed here has 11 bytes; a width of 40 or more would be cut to 39.
  char raw[40];
  if (width >= sizeof raw) width = sizeof raw - 1;
  memcpy(raw, field, width);
  raw[width] = 0;
  zrvVisibleName(out, size, raw);
}

// The size lines of a sector count: "<lead> nr of sectors : ..." and the
// cylinders it spans; no geometry gives 0 cylinders.
static void countLine(const char *kind, u32 count, u16 bps, u32 heads, u32 spt)
{
  char lead[32], size[96] = "";
  snprintf(lead, sizeof lead, "%s nr of sectors : ", kind);
  zrvtrSizeBps(size, lead, count, bps, "");
  // With 255 heads and 63 sectors a cylinder is 16065 sectors, so a count of 1606500 prints as
  // 100.000 cylinders.
  u64 cyl = (u64)heads * spt;
  QxPrint("%s %10.3f cylinders\n", size, cyl ? (double)count / (double)cyl : 0.0);
}

// The first mode whose boot view recognises the sector shows it.
static bool modeBootView(const u8 *sector)
{
  u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  // The views get at least SECTORSIZE as length, even when the store reports 0. A larger sector
  // size is passed on in full, so the caller's buffer must hold a whole sector of the store.
  size_t len = bps < SECTORSIZE ? SECTORSIZE : bps;
  // The list ends at a null name, and its order decides when two modes would accept the same
  // sector. Modes without a boot view are passed over.
  for (const ZRV_MODE_NAME *m = zrvHookModeNames(); m != nullptr && m->name != nullptr; m++) {
    if (m->ops != nullptr && m->ops->bootView != nullptr && m->ops->bootView(sector, len)) return true;
  }
  return false;
}

QXRC zrvBootSector(const u8 *sector)
{
  QxDisplHexDump(sector, 64);
  QxPrint("\n");
  if (modeBootView(sector)) {
    nav.up = nav.thisLsn - zrvOnDisk<ZRV_BPB>(sector, SECTORSIZE)->HiddenSectors.get();   // any BPB's
    nav.down = zrva->FsEntryLsn;
    return 0;
  }
  const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  // A match here returns early, because the fields below would be read out of boot code. Without a
  // hidden sector count nav.up keeps its former value.
  const char *other = nullptr;
  if (memcmp(b->Jump + 2, "LILO", 4) == 0) {
    other = "Bootsector format : %sLILO%s, the Linux Loader\n";
  } else if (b->Jump[0] == 0xB8) {
    other = "Bootsector format : %sBeFS%s, the BeOS filesystem\n";
  }
  if (other != nullptr) {
    QxPrint(other, CBC, CNN);
    QxPrint("PC style BPB info : not present\n");
    nav.down = zrva->FsEntryLsn;
    return 0;
  }

  u16 bps      = b->BytesPerSector.get();
  u8  spc      = b->SectPerCluster;
  u16 reserved = b->ReservedSectors.get();
  u8  fats     = b->NrOfFats;
  u16 rootEnt  = b->RootEntries.get();
  u16 small    = b->Sectors16.get();
  u8  media    = b->MediaType;
  u16 spf16    = b->FatSectors16.get();
  u16 spt      = b->SectPerTrack.get();
  u16 heads    = b->Heads.get();
  u32 hidden   = b->HiddenSectors.get();
  u32 big      = b->Sectors32.get();

  char creator[16], format[16], label[16];
  fieldText(creator, sizeof creator, b->OemName, 8);
  BootKind kind;
  // The type text alone selects the layout. Label, serial, drive number and dirty byte lie at
  // different offsets in the two, so each later read of them has to follow kind.
  if (memcmp(b->f32.Type, "FAT32", 5) == 0) {
    kind = KIND_FAT32;
    snprintf(format, sizeof format, "FAT32");
    fieldText(label, sizeof label, b->f32.Label, 11);
  } else {
    kind = KIND_BPB;
    fieldText(format, sizeof format, b->f16.Type, 8);
    fieldText(label, sizeof label, b->f16.Label, 11);
  }

  QxPrint("Bootsector format : %s%s%s", CBM, format, CNN);
  if (memcmp(b->OemName, "APJ&WN", 6) == 0) {
    QxPrint(reserved == 30 && rootEnt == 0 ? " (IBM BMGR protected against W2K chkdsk by W2KBM)"
                                           : " (BM NOT protected against W2K chkdsk, use W2KBM)");
  }
  QxPrint("\nPart. creator     : %s\n", creator);
  QxPrint("Partition label   : %s%s%s\n", CNC, label, CNN);
  QxPrint("Bytes per sector  :     0x%4.4X = %4u        %3u sectors per cluster\n", bps, bps, spc);

  char text[128];
  if (kind == KIND_FAT32) {
    u32 spf32 = b->f32.FatSectors32.get();
    if (reserved && fats && spf32) {
      text[0] = 0;
      QxPrint("  Offset 1st  FAT :       %s0x%4.4X%s%s", CNG, reserved, CNN, zrvtrS4XiB(text, " = ", reserved, bps, ""));
      QxPrint("  Number of FAT's : %10u\n", fats);
      zrvSizeBps("  Sectors per FAT : ", spf32, bps, "");
      QxPrint("  Entries in ROOT : %s%s%s\n", CBY, "unlimited", CNN);
      QxPrint("  RootDir Cluster : 0x%8.8X\n", b->f32.RootCluster.get());
    }
  } else if (kind == KIND_BPB) {
    // A filesystem without FATs can have a BPB too: NTFS, for one, has a FAT count of 0 and fails
    // this test. JFS is ruled out by its name.
    if (reserved && fats && rootEnt && spf16 && strncmp(format, "JFS", 3) != 0) {
      text[0] = 0;
      QxPrint("  Offset 1st  FAT :     %s0x%4.4X%s%s", CNG, reserved, CNN, zrvtrS4XiB(text, " = ", reserved, bps, ""));
      QxPrint("  Number of FAT's : %10u\n", fats);
      zrvSizeBps("  Sectors per FAT : ", spf16, bps, "");
      QxPrint("  Entries in ROOT : %s%10u%s\n", CBY, rootEnt, CNN);
    }
  }
  QxPrint("Media type        :       0x%2.2X = %s\n", media, media == 0xF8 ? "harddisk" : "diskette");
  QxPrint("Logical geometry  : 0x%2.2X, 0x%2.2X = %4u Heads, %3u Sectors\n", heads, spt, heads, spt);
  // The 32-bit count wins when both are set; the 16-bit one cannot express more than 65535
  // sectors. With both 0 no size line appears.
  if (big != 0) {
    countLine("Big", big, bps, heads, spt);
  } else if (small != 0) {
    countLine("Std", small, bps, heads, spt);
  }

  u8 flags;
  if (kind == KIND_FAT32) {
    QxPrint("Physical disk nr  :       0x%2.2X = %7u    (Usually 0x80)\n", b->f32.DriveNr, b->f32.DriveNr);
    QxPrint("F32 BPB signature :       0x%2.2X = %7u    (Usually 0x28, 0x29 or 0x80)\n", b->f32.ExtSignature,
            b->f32.ExtSignature);
    flags = b->f32.Dirty;
  } else {
    QxPrint("Physical disk nr  :       0x%2.2X = %7u      (Usually 0x80)\n", b->f16.DriveNr, b->f16.DriveNr);
    QxPrint("Ext-BPB signature :       0x%2.2X = %7u      (Usually 0x28, 0x29 or 0x80)\n", b->f16.ExtSignature,
            b->f16.ExtSignature);
    flags = b->f16.Dirty;
  }
  // The prefix covers FAT12, FAT16 and FAT32. For another format the byte is not interpreted.
  if (strncmp(format, "FAT", 3) == 0) {
    QxPrint("FAT DIRTY status  :       0x%2.2hx = %s\n", (unsigned short)flags,
            flags == 0 ? "CLEAN" : flags <= 3 ? "DIRTY, surface-SCAN/CHKDSK required (MS)"
                                              : "DIRTY ? non-standard value!");
  }

  QxPrint("Volume-serial nr  : 0x%8.8X\n", kind == KIND_FAT32 ? b->f32.Serial.get() : b->f16.Serial.get());

  // Both factors are 16-bit, so the largest product, 65535 * 65535, still fits in 32 unsigned
  // bits; the cast keeps it from being computed as a signed int.
  u32 cylSize = (u32)heads * spt;
  u16 storeBps = zrvtGetSectorSize(zrvtGetDefaultStore());
  double mib = 0;
  if (cylSize != 0) {
    // The size uses the store's sector size, not the one in the BPB. For 16065 sectors of 512
    // bytes this gives 7.84, shown as 7.79 after the subtraction below.
    mib = (double)cylSize * (storeBps ? storeBps : SECTORSIZE) / 1048576.0;
    if (cylSize > 100) mib -= 0.05;
  }
  text[0] = 0;
  zrvtrSizeBps(text, "Hidden sectors    : ", hidden, bps, "  ");
  QxPrint("%sCylinder size : 0x%4.4X = %4.2f MiB\n", text, cylSize, mib);

  // Hidden sectors count from the partition's table to this sector: at 2048 with 2048 hidden, the
  // step up leads to 0, the MBR.
  nav.up = nav.thisLsn - hidden;
  nav.down = zrva->FsEntryLsn;
  return 0;
}

// The PSN where an extended entry of the table at `tablePsn` points: an
// extended entry in an EBR counts from the first EBR, in the MBR from 0.
static u32 linkTarget(const S_PTENTRY *e, u8 type, u32 tablePsn)
{
  // zrvEbrBase reads the MBR anew on each call and gives 0 when it finds no extended entry there;
  // the link then counts from 0.
  u64 base = type == ZST_EBR && tablePsn != 0 ? zrvEbrBase() : 0;
  // With the first EBR at 2048, a relative start of 206848 gives 208896. The 64-bit sum lets a
  // result past 32 bits be recognised instead of wrapping to a low sector.
  u64 psn = base + e->relStart.get();
  return psn > 0xFFFFFFFFull ? L32_NONE : (u32)psn;
}

QXRC zrvPartitionRecord(const u8 *sector, u8 type)
{
  u32 store = zrvtGetDefaultStore();
  // Zero also means "no link found yet" to the loop below, so a value left by an earlier display
  // would keep it from taking a link. nav.up is not changed here.
  nav.down = 0;
  bool mbr = type == ZST_MBR;
  if (mbr) {
    u32 signature = zrvOnDisk<ZRV_MBR>(sector, SECTORSIZE)->ntSignature.get();
    if (signature != 0) {
      QxPrint("MBR informational : 0x%8.8X = Possible NT Disk Administrator disk-signature\n", signature);
    }
    zrvMbrIdentifyDisplay(sector, "MBR crc ");
  }
  QxPrint("Offset   Fl|%sBeginCHS%s|%sTp%s|%s EndCHS %s|%s BR-offset  %s|sectors     %s[%sPartition Table %s]%s\n",
          mbr ? CNG : CNY, CNN, CNC, CNN, CNY, CNN, mbr ? CNY : CNG, CNN, CNC, CNN, CNC, CNN);
  const ZRV_MBR *table = zrvOnDisk<ZRV_MBR>(sector, SECTORSIZE);
  QxDisplayHex("", (const u8 *)table->entry, sizeof table->entry, offsetof(ZRV_MBR, entry));
  // Links count in sectors of the disk, while nav.thisLsn counts within the store, so the table's
  // position is needed as a PSN; it is derived from the LSN only when the display has none.
  u32 tablePsn = zrvDisplayDiskPsn();
  if (tablePsn == L32_NONE) tablePsn = zrvtLSN2Psn(store, nav.thisLsn);
  for (u32 i = 0; i < 4; i++) {
    const S_PTENTRY e = table->entry[i];
    static const u8 zero[sizeof e] = {};
    // Only an entry of 16 zero bytes is skipped; one with type 0 but other bytes left in it is
    // still shown.
    if (memcmp(&e, zero, sizeof e) == 0) continue;
    char lead[32];
    snprintf(lead, sizeof lead, "Partition index %u : ", i);
    zrvShowPartEntry(lead, type, true, tablePsn, zrvtGeoSectors(store), &e);
    // Enter steps to the next EBR of the chain (the first link found).
    if (nav.down == 0 && zrvIsExtendedType(e.type)) {
      u32 lsn = zrvtPsn2LSN(store, linkTarget(&e, type, tablePsn));
      // A link off the store leads nowhere; in the MBR, 0 is no link.
      if (lsn != L32_NONE) nav.down = lsn;
    }
  }
  return 0;
}
