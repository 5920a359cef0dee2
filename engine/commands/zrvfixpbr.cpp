// Boot-record repair: the HiddenSectors and geometry fields of a partition's
// boot sector made to agree with the partition table and the disk geometry,
// after the partition was moved, cloned or grabbed into an image.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "support/ondisk/fat.h"
#include "support/ondisk/ntfs.h"
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

// A boot sector with a BPB: a jump at its start and the signature at its end.
static bool hasBootRecord(const u8 *sector)
{
  const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  return b != nullptr && (b->Jump[0] == 0xEB || b->Jump[0] == 0xE9) && b->Signature.get() == 0xAA55;
}

static bool isNtfs(const u8 *sector, u16 bps)
{
  const NTFS_BOOT *n = zrvOnDisk<NTFS_BOOT>(sector, bps);
  return n != nullptr && memcmp(n->OemName, "NTFS    ", 8) == 0;
}

// The sector where a volume keeps a copy of its boot sector, 0 for none: a
// FAT32 volume inside its reserved sectors, an NTFS volume in the sector
// after its last one (the partition's last sector), where its checker
// compares the two.
static u32 backupBootSector(u32 store, const u8 *fixed, u16 bps)
{
  const ZRV_FAT_BOOT *f = zrvOnDisk<ZRV_FAT_BOOT>(fixed, bps);
  u32 backup = f->f32.SpareBoot.get();
  if (f->FatSectors16.get() == 0 && f->f32.FatSectors32.get() != 0 && backup != 0 &&
      backup < f->ReservedSectors.get() && !isNtfs(fixed, bps)) {
    return backup;
  }
  if (isNtfs(fixed, bps)) {
    u64 after = zrvOnDisk<NTFS_BOOT>(fixed, bps)->TotalSectors.get();
    if (after != 0 && after < zrvtGetLogicalSize(store)) return (u32)after;
  }
  return 0;
}

// The copy gets the fields the command fixes (geometry, hidden sectors), so
// the two stay alike there; a field the command leaves alone stays as the
// copy has it. Nothing to do for other volumes or a copy that is missing.
[[nodiscard]] static QXRC fixBackupBootSector(u32 store, const u8 *fixed, u16 bps, bool geometry, bool hidden)
{
  u32 backup = backupBootSector(store, fixed, bps);
  if (backup == 0) return 0;
  std::vector<u8> sector(bps);
  QXRC rc = zrvtRead(store, backup, 1, sector.data());
  if (rc != 0 || !hasBootRecord(sector.data()) || isNtfs(fixed, bps) != isNtfs(sector.data(), bps)) {
    QxPrint("\nThe backup bootsector at sector %u is not a bootsector, left as it is\n", backup);
    return rc;
  }
  const ZRV_BPB *f = zrvOnDisk<ZRV_BPB>(fixed, bps);
  ZRV_BPB *copy = zrvOnDiskW<ZRV_BPB>(sector.data(), sector.size());
  if (geometry) {
    copy->SectPerTrack = f->SectPerTrack;
    copy->Heads = f->Heads;
  }
  if (hidden) copy->HiddenSectors = f->HiddenSectors;
  rc = zrvtWrite(store, backup, 1, sector.data());
  if (rc == 0) {
    QxPrint("\nBackup bootsector at sector %u updated likewise\n", backup);
  }
  return rc;
}

QXRC zrvFixPbrHsGeoFields(bool fixGeometry, bool fixHidden)
{
  QxTraceScope trace("zrvFixPbrHsGeoFields");
  u32 store = zrvtGetDefaultStore();
  const S_PARTINFO *p = zrvSelectedPartition();
  u16 bps = 0;
  if (p == nullptr || !hasBootRecord(zrva->boot) || !zrvBufferSectorSize(store, &bps)) {
    QxPrint("\nNo valid bootsector or partition info available\nFIX HiddenSectors not possible\n");
    return trace.rc(ZRV_FAILED);
  }
  // Changed on a copy: the mode keeps the sector as it is on disk until
  // the fixed one was written.
  std::vector<u8> sector(zrva->boot, zrva->boot + bps);
  ZRV_BPB *b = zrvOnDiskW<ZRV_BPB>(sector.data(), sector.size());
  char geoNote[160] = "";
  char hsNote[160] = "";
  const ZRV_BOOT_MISMATCH m = zrvBootMismatch(b, p);
  if (fixGeometry) {
    u32 heads = b->Heads.get();
    u32 sects = b->SectPerTrack.get();
    if (m.geometry && p->geoHeads <= 0xFFFF && p->geoSectors <= 0xFFFF) {
      QxPrint("\n Bootsector Geo-H : %-3u         => %-3u", heads, p->geoHeads);
      QxPrint("\n Bootsector Geo-S : %-3u         => %-3u", sects, p->geoSectors);
      b->Heads.set((u16)p->geoHeads);
      b->SectPerTrack.set((u16)p->geoSectors);
      snprintf(geoNote, sizeof geoNote,
               "Bootsector geometry updated to %hu heads and %hu sectors to match the current "
               "geometry in effect for the disk.\n\n", (u16)p->geoHeads, (u16)p->geoSectors);
    }
  }
  if (fixHidden) {
    u32 hidden = b->HiddenSectors.get();
    u32 relStart = p->entry.relStart.get();
    if (m.hidden) {
      QxPrint("\n Hidden sectors   : 0x%8.8x  => 0x%8.8x", hidden, relStart);
      b->HiddenSectors.set(relStart);
      snprintf(hsNote, sizeof hsNote,
               "HiddenSectors field updated to value %8.8x to match the related partition-table "
               "offset field.\n\n", relStart);
    }
  }
  if (geoNote[0] == 0 && hsNote[0] == 0) {
    QxPrint("\nHiddenSectors and Geometry fields match partition-tables, no fix needed\n");
    return trace.rc(0);
  }
  QxPrint("\n");
  if (!zrva->batch &&
      !QxConfirm(0, "%s%sReplace the partition bootsector (PBR, sector 0) with the fixed one ? [Y/N] : ",
                 geoNote, hsNote)) {
    QxPrint("\nCommand aborted, no changes made\n");
    return trace.rc(ZRV_NO_CHANGES);
  }
  if (!zrvtCheckWriteAccess(store)) {
    return trace.rc(0);
  }
  QXRC rc = zrvtWrite(store, 0, 1, b);
  if (rc == 0) {
    memcpy(zrva->boot, b, bps);
    QxPrint("\nBootrecord successfully updated\n");
    rc = fixBackupBootSector(store, sector.data(), bps, fixGeometry, fixHidden);
  }
  return trace.rc(rc);
}

QXRC zrvCmdFixpbr(const char *word)
{
  if (QxaOption(QXA_CUR, '?') || strchr(QxaArg(1), '?') != nullptr) {
    QxPrint("\nFix HiddenSectors and GEO fields in the bootsector to match partition tables.\n");
    QxPrint("\n Usage:  %s  [-g-] [-h-]\n\n   -g-  : Do NOT update the geometry fields\n"
            "   -h-  : Do NOT update the hidden sectors field\n", word);
    return 0;
  }
  bool fixHidden = !QxaOption(QXA_CUR, 'h') || QxaOptionYes(QXA_CUR, 'h');
  bool fixGeometry = strcasecmp(word, "fixpbr") == 0 && (!QxaOption(QXA_CUR, 'g') || QxaOptionYes(QXA_CUR, 'g'));
  QXRC rc = zrvFixPbrHsGeoFields(fixGeometry, fixHidden);
  if (rc == 0 && zrva->SINF->partid != 0) {
    QxPrint("PBR contents now:\n\n");
    rc = zrvReopenAndShow(zrva->SINF->partid);
  }
  return rc;
}
