// Facts derived after all disks were read: relative numbers, drive letters, free space and expand sizes.
#include "engine/partition/zrvpreadpriv.h"
#include <cstdio>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// Facts derived after all disks were read

void zrvSetRelDiskPart(void)
{
  QxTraceScope trace("zrvSetRelDiskPart");
  for (u16 disk = 1; disk <= zrvDisks; disk++) {
    S_DISKINFO *d = &zrvDiskInfo[disk];
    d->primaries = 0;
    for (u16 i = 0; i < zrvNrPart; i++) {
      if (zrvPartInfo[i].disknr == disk && zrvPartInfo[i].primary) {
        d->primaries++;
      }
    }
    // Logicals are numbered after all primaries of their disk, so the primaries must be counted in
    // a full pass first. With two primaries the first logical gets 3 and the next 4, in
    // zrvPartInfo order; a primary's own bootIniNr is not touched.
    u16 next = d->primaries;
    for (u16 i = 0; i < zrvNrPart; i++) {
      S_PARTINFO *p = &zrvPartInfo[i];
      if (p->disknr == disk && !p->primary) {
        p->bootIniNr = ++next;
      }
    }
  }
}

// Hands out letters from C: in two rounds over all disks, primaries first, then logicals. A
// primary, a logical and another primary, all of lettered types, get C:, E: and D:. Once Z: is
// given, the remaining partitions keep the drive text they had.
void zrvCalculateDriveLetters(void)
{
  QxTraceScope trace("zrvCalculateDriveLetters");
  char letter = 'C';
  for (int pass = 0; pass < 2; pass++) {
    for (u16 i = 0; i < zrvNrPart && letter <= 'Z'; i++) {
      S_PARTINFO *p = &zrvPartInfo[i];
      if ((p->primary != 0) != (pass == 0)) {
        continue;
      }
      // the DOS and Windows types are those with a hidden variant
      u8 t = p->entry.type;
      // Bit 0x10 marks the hidden variant: 0x17, the hidden form of 0x07, gets no letter and uses
      // none up.
      if (zrvPartTypeHidable(t) && (t & 0x10) == 0) {
        snprintf(p->drive, sizeof p->drive, "%c:", letter++);
      }
    }
  }
}

// Finds the partition behind each mounted volume by comparing the checksum of the volume's first
// sector with bootSum, which must be filled in before. Returns how many partitions received a
// letter.
u16 zrvCorrelateDriveVolumes(void)
{
  u16 given = 0;
  char letters[64] = "";
  QxFsAutoFailCriticalErrors(true);
  QxFsVolumes(0xFFFFFFFFu, letters);
  u32 store = zrvtGetDefaultStore();
  u16 bps = zrvtGetSectorSize(store) < SECTORSIZE ? SECTORSIZE : zrvtGetSectorSize(store);
  std::vector<u8> sector(bps);
  for (const char *l = letters; *l; l++) {
    char volume[4] = {*l, ':', 0, 0};
    char fsname[32] = "";
    if (zrvtOpenVolume(store, volume, fsname, false) != 0) {
      continue;
    }
    if (zrvtReadPsn(store, 0, 1, sector.data()) == 0 && hasBootSig(sector.data())) {
      u32 sum = QxHpfsCheckSum(sector.data());
      for (u16 i = 0; i < zrvNrPart; i++) {
        S_PARTINFO *p = &zrvPartInfo[i];
        // Only a drive still at "--" is filled, so a letter set earlier stays. The search does not
        // stop at a match: partitions with equal checksums all take the letter, and each one
        // counts.
        if (p->bootSum == sum && !(p->warn1 & ZRV_W1_BOOTSECTOR) && strcmp(p->drive, "--") == 0) {
          snprintf(p->drive, sizeof p->drive, "%c:", *l);
          given++;
        }
      }
    }
    (void)zrvtClose(store);   // a store used for reading only: nothing to lose at its close
  }
  QxFsAutoFailCriticalErrors(false);
  return given;
}

void zrvSetOsFreeSpace(void)
{
  QxTraceScope trace("zrvSetOsFreeSpace");
  QxFsAutoFailCriticalErrors(true);
  for (u16 i = 0; i < zrvNrPart; i++) {
    S_PARTINFO *p = &zrvPartInfo[i];
    u64 freeSect = 0, total = 0;
    u32 bps = 0;
    // Stays 0 when the partition has no usable boot sector or drive text, or when the query fails.
    p->osFree = 0;
    if (!(p->warn1 & ZRV_W1_BOOTSECTOR) && p->drive[0] != 0 &&
        QxFsSpace(p->drive, &freeSect, &total, &bps) == 0) {
      p->osFree = clampPsn(freeSect);
    }
  }
  QxFsAutoFailCriticalErrors(false);
}

// What is left of the free run [first, last] next to its `last` end (or to
// its `first` end with fromFirst) once no sector of an unwalked container
// lies in it; false when nothing is.
static bool clearOfContainers(u16 disk, bool fromFirst, u64 *first, u64 *last)
{
  const auto &blocked = zrvUnwalkedContainers(disk);
  for (size_t pass = 0; pass <= blocked.size(); pass++) {
    for (const auto &[b0, b1] : blocked) {
      if (b1 < *first || b0 > *last) continue;
      // The run only shrinks, towards the end that must be kept. For a run 100..999 and a
      // container 300..399, fromFirst leaves 100..299, otherwise 400..999 remains. A container
      // covering the kept end leaves nothing.
      if (fromFirst) {
        if (b0 <= *first) return false;
        *last = b0 - 1;
      } else {
        if (b1 >= *last) return false;
        *first = (u64)b1 + 1;
      }
    }
  }
  return *first <= *last;
}

// Sweeps each disk's partitions once, with nextFree as the end of what is covered so far: a start
// above it is a gap, a start below it an overlap. This relies on zrvPartInfo listing a disk's
// partitions by ascending start.
void zrvAdditionalDiskInfo(void)
{
  QxTraceScope trace("zrvAdditionalDiskInfo");
  u32 activeTotal = 0;
  S_PARTINFO *firstWithout = nullptr;
  for (u16 disk = 1; disk <= zrvDisks; disk++) {
    S_DISKINFO *d = &zrvDiskInfo[disk];
    const S_PARTINFO *ext = d->ebrHead;
    u32 extBase = ext ? ext->basePsn : 0;
    u32 extLast = ext ? ext->lastPsn : 0;
    d->primaries  = 0;
    d->partitions = 0;
    d->firstPid   = 0;
    d->lastPid    = 0;
    u32 activeHere = 0;
    u64 nextFree = 0;       // first sector not yet covered by a partition
    for (u16 i = 0; i < zrvNrPart; i++) {
      S_PARTINFO *p = &zrvPartInfo[i];
      if (p->disknr != disk) {
        continue;
      }
      if (p->primary && p->entry.status != 0) {
        activeTotal++;
        if (++activeHere > 1) {
          p->warn1 |= ZRV_W1_MULTI_ACTIVE;
        }
      }
      if (d->firstPid == 0) {
        d->firstPid = p->id;
      }
      d->lastPid = p->id;
      d->partitions++;
      if (p->lastPsn >= d->disksects) {
        p->warn1 |= ZRV_W1_BEYOND_DISK;
      }
      u32 areaStart = p->basePsn;
      S_PARTINFO *ebr = p->ebrLink;
      if (ebr != nullptr) {
        setText(ebr->drive, sizeof ebr->drive, p->drive);
        if (ebr->lastPsn >= d->disksects)   p->warn1 |= ZRV_W1_EBR_BEYOND_DISK;
        if (p->basePsn < ebr->basePsn)      p->warn1 |= ZRV_W1_LOG_BEFORE_EBR;
        if (p->lastPsn > ebr->lastPsn)      p->warn1 |= ZRV_W1_LOG_BEYOND_EBR;
        if (ebr->basePsn < extBase)         p->warn1 |= ZRV_W1_EBR_BEFORE_EXT;
        if (ebr->lastPsn > extLast)         p->warn1 |= ZRV_W1_EBR_BEYOND_EXT;
        // The logical's area begins at its EBR, unless the entry claims
        // sectors before it.
        if (ebr->basePsn < areaStart) areaStart = ebr->basePsn;
      }
      if (p->primary) {
        d->primaries++;
      }
      if (areaStart > nextFree) {
        // Never past the real end of the disk.
        u64 last = (areaStart < d->disksects ? areaStart : (u64)d->disksects) - 1;
        u64 first = nextFree;
        // With disksects 0 the subtraction above wraps to a huge value, which the disksects test
        // rejects. A gap starting past the disk's end gives last < first and is dropped too.
        if (last >= first && d->disksects != 0 && clearOfContainers(disk, false, &first, &last)) {
          zrvAddFreeSpaceInfo(p, disk, (u32)first, (u32)last);
        }
      } else if (areaStart < nextFree && d->partitions > 1) {
        p->warn1 |= ZRV_W1_OVERLAP;
      }
      // A nested partition does not move the end back.
      if ((u64)p->lastPsn + 1 > nextFree) {
        // Widened first, because a lastPsn of 0xFFFFFFFF plus 1 would wrap to 0 in 32 bits.
        nextFree = (u64)p->lastPsn + 1;
      }
    }
    u64 tailLast = d->disksects ? (u64)d->disksects - 1 : 0;
    if (nextFree < d->disksects && clearOfContainers(disk, true, &nextFree, &tailLast)) {
      zrvAddFreeSpaceInfo(nullptr, disk, (u32)nextFree, (u32)tailLast);
    }
    // activeTotal runs across disks, so this remembers the first disk with partitions that comes
    // before any active one.
    if (firstWithout == nullptr && d->partitions > 0 && activeTotal == 0) {
      firstWithout = &zrvPartInfo[d->firstPid - 1];
    }
  }
  if (firstWithout != nullptr) {
    // The total is final only now: still 0 means no disk has an active partition, otherwise one
    // was found on a later disk.
    firstWithout->warn1 |= activeTotal == 0 ? ZRV_W1_NO_ACTIVE : ZRV_W1_NO_ACTIVE_FIRST;
  }
}

void zrvSetExpandSize(void)
{
  QxTraceScope trace("zrvSetExpandSize");
  for (u16 i = 0; i < zrvNrPart; i++) {
    S_PARTINFO *p = &zrvPartInfo[i];
    p->freeAfter = zrvGetFreeAfter(p->id);
    // Added in 64 bits so that the sum reaches clampPsn unwrapped: 0xF0000000 + 0x20000000 is
    // 0x110000000. Without a free area behind it the result is 0, not the present size.
    p->expandSize = p->freeAfter ? clampPsn((u64)p->sectors + p->freeAfter->sectors) : 0;
  }
}
