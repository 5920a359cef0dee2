// The boot sector of a JFS volume for OS/2, made from the built-in template
// with the geometry of the partition and the sizes of the superblock.
#include "engine/fs/jfs/zrvjfs.h"
#include <cstring>
#include <vector>

// The template (engine/fs/jfs/boot/zrvjfsboot.asm, assembled at build time).
static const u8 zrvJfsBootTemplate[SECTORSIZE] = {
#include "zrvjfsboot.inc"
};
static_assert(sizeof zrvJfsBootTemplate == SECTORSIZE);

// Builds the sector in memory, shows it and writes it only after confirmation. Either the
// partition or the superblock may be missing, but not both: the partition gives geometry and
// hidden sectors, the superblock gives block size, label and volume size. Sizes that do not fit
// are refused before anything is shown or written.
QXRC zrvJfsMkBootRec(const S_JFSUP *sb)
{
  QxTraceScope trace("zrvJfsMkBootRec");
  u32 store = zrvtGetDefaultStore();
  const S_PARTINFO *p = zrvSelectedPartition();
  // A superblock with a zero physical block size is treated as if there were none.
  if (sb != nullptr && sb->PhysBlockSize.get() == 0) sb = nullptr;
  if (p == nullptr && sb == nullptr) {
    QxPrint("No partition info and no superblock available, create not possible\n");
    return trace.rc(ZRV_FAILED);
  }
  std::vector<u8> sector(zrvtGetSectorSize(store) > SECTORSIZE ? zrvtGetSectorSize(store) : SECTORSIZE);
  memcpy(sector.data(), zrvJfsBootTemplate, SECTORSIZE);
  S_JFSBOOT *b = zrvOnDiskW<S_JFSBOOT>(sector.data(), sector.size());
  memcpy(b->OemName, "Zarvo7.x", 8);

  u64 candidate = 0;
  if (p != nullptr) {
    b->HiddenSectors.set(p->entry.relStart.get());
    b->SectPerTrack.set((u16)p->geoSectors);
    b->Heads.set((u16)p->geoHeads);
    // Heads times sectors is held back from the partition size: with 255 heads and 63 sectors that
    // is 16065, so a partition of 1000000 sectors gives 983935. A partition no larger than that
    // gives 0.
    u64 track = (u64)p->geoHeads * p->geoSectors;
    candidate = p->sectors > track ? p->sectors - track : 0;
  } else {
    u16 heads = (u16)zrvtGeoHeads(store);
    u16 sects = (u16)zrvtGeoSectors(store);
    QxPrint("\n%sNo partition-table info%s is available, this will make the 'hidden sectors'\n"
            "field incorrect when this is a primary partition.\n", CBR, CNN);
    QxPrint("The logical geometry used now is %s%hu%s Heads with %s%hu%s Sectors\n",
            CBY, heads, CNN, CBY, sects, CNN);
    QxPrint("Use the 'diskgeo' command to change this when incorrect\n");
    b->HiddenSectors.set(sects);
    b->SectPerTrack.set(sects);
    b->Heads.set(heads);
  }

  u64 total = candidate;
  if (sb != nullptr) {
    u32 n = zrvJfsSuperBlockSectors(sb);
    if (n == 0) {
      QxPrint("%sWarning%s: unsupported block size in the superblock, using 8 sectors per block\n", CBR, CNN);
      n = 8;
    }
    u64 d = zrvJfsVolumeSectors(sb, n);
    // The partition's figure wins only if it exceeds the superblock's by less than one block. With
    // n = 8 and a candidate of 983935, a superblock size of 983930 yields 983935 (5 over), while
    // 983920 stays as it is (15 over). Without a partition the candidate is 0, so the superblock
    // decides.
    total = (u64)(u32)(candidate - d) < n && candidate >= d ? candidate : d;
    b->SectPerCluster = (u8)n;
    memcpy(b->Label, sb->VolName, sizeof b->Label);
  } else {
    QxPrint("\n%sNo JFS superblock%s is available, this will make the resulting bootsector\n"
            "less reliable when there are multiple partitions in this JFS volume\n\n", CBR, CNN);
  }
  if (total > 0xFFFFFFFFull) {
    QxPrint("\nVolume size of 0x%llx sectors does not fit a bootsector, nothing written\n",
            (unsigned long long)total);
    return trace.rc(ZRV_BAD_VALUE);
  }
  // the partition, or the store that stands in for it, holds the volume: a
  // damaged superblock's size is not written past its end
  u64 limit = p != nullptr ? p->sectors : zrvtGetLogicalSize(store);
  if (total > limit) {
    QxPrint("\nVolume size of 0x%llx sectors lies past the end of the %s (0x%llx sectors), nothing written\n",
            (unsigned long long)total, p != nullptr ? "partition" : "image or volume", (unsigned long long)limit);
    return trace.rc(ZRV_BAD_VALUE);
  }
  // One size field is in use and the other is zeroed, so no template value survives: 65535 sectors
  // go in Sectors16, 65536 in Sectors32.
  if (total <= 0xFFFF) {
    b->Sectors16.set((u16)total);
    b->Sectors32.set(0);
  } else {
    b->Sectors16.set(0);
    b->Sectors32.set((u32)total);
  }

  QxPrint("\nThe following new JFS bootsector has been prepared:\n\n");
  (void)zrvDisplaySector(0, 'b', sector.data());   // a display: it shows its own errors
  // Batch mode writes without asking. Otherwise a refusal returns ZRV_NO_CHANGES, which lets the
  // caller tell it from a completed run.
  if (!zrva->batch &&
      !QxConfirm(0, "Do you want to replace the bootsector (sector 0) with the created one ? [Y/N] : ")) {
    QxPrint("\nCommand aborted, no changes made\n");
    return trace.rc(ZRV_NO_CHANGES);
  }
  QXRC rc = 0;
  if (zrvtCheckWriteAccess(store)) {
    rc = zrvtWriteRecord(store, 0, sector.data(), SECTORSIZE);
    if (rc == 0) QxPrint("\nJFS boot record successfully updated\n");
    else QxPrint("\nWriting the JFS boot record failed\n");
  }
  return trace.rc(rc);
}
