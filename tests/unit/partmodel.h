// A hand-built partition model for unit tests of the lookups and parsers.
#pragma once
#include <cstdlib>
#include <cstring>
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvpart.h"

namespace partmodel {

struct Part {
  u16 disk;
  u32 base;
  u32 last;
  bool primary;
  u32 brPsn;
  const char *drive;
  u32 warn1;
};

inline S_PARTINFO *newFree(u16 disk, u16 id, u32 base, u32 last, u8 kind, u32 heads, u32 sects, u32 cyls)
{
  S_PARTINFO *f = (S_PARTINFO *)calloc(1, sizeof(S_PARTINFO));
  f->pitype = ZRV_PI_FREE;
  f->disknr = disk;
  f->id = id;
  f->basePsn = base;
  f->lastPsn = last;
  f->sectors = last - base + 1;
  f->entry.type = kind;
  f->geoHeads = heads;
  f->geoSectors = sects;
  f->geoCylinders = cyls;
  f->cylSize = heads * sects;
  f->bps = 512;
  snprintf(f->descr, sizeof f->descr, "Free %02X", kind);
  return f;
}

// Disks of equal geometry; partitions given in sorted order.
inline void build(u16 disks, u32 heads, u32 sects, u32 cyls, const Part *parts, u16 count)
{
  zrvFreeDiskInfo();
  zrvDiskInfo = (S_DISKINFO *)calloc(disks + 1u, sizeof(S_DISKINFO));
  zrvPartInfo = (S_PARTINFO *)calloc(ZRV_PARTINFO_ROOM, sizeof(S_PARTINFO));
  zrvDisks = disks;
  for (u16 d = 1; d <= disks; d++) {
    S_DISKINFO *di = &zrvDiskInfo[d];
    di->disknr = d;
    di->cylinders = cyls;
    di->heads = heads;
    di->sectors = sects;
    di->cylSize = heads * sects;
    di->disksects = cyls * heads * sects;
    di->bps = 512;
  }
  for (u16 i = 0; i < count; i++) {
    S_PARTINFO *p = &zrvPartInfo[i];
    p->id = (u16)(i + 1);
    p->disknr = parts[i].disk;
    p->basePsn = parts[i].base;
    p->lastPsn = parts[i].last;
    p->sectors = parts[i].last - parts[i].base + 1;
    p->primary = parts[i].primary;
    p->brPsn = parts[i].brPsn;
    p->warn1 = parts[i].warn1;
    p->cylSize = heads * sects;
    p->bps = 512;
    snprintf(p->drive, sizeof p->drive, "%s", parts[i].drive ? parts[i].drive : "");
    S_DISKINFO *di = &zrvDiskInfo[p->disknr];
    if (di->firstPid == 0) di->firstPid = p->id;
    di->lastPid = p->id;
    di->partitions++;
  }
  zrvNrPart = count;
}

// Appends a free area to a disk's list (ascending order is the caller's).
inline S_PARTINFO *addFree(u16 disk, u16 id, u32 base, u32 last, u8 kind)
{
  S_DISKINFO *di = &zrvDiskInfo[disk];
  S_PARTINFO *f = newFree(disk, id, base, last, kind, di->heads, di->sectors, di->cylinders);
  S_PARTINFO **slot = &di->freeHead;
  while (*slot) slot = &(*slot)->freeLink;
  *slot = f;
  di->freeAreas++;
  return f;
}

// A model with NT information: disk kinds in media-map order ('p' physical,
// 'r' raw image; numbers count from 1 per kind), the partitions' types and
// their logical numbers, and a signature per disk.
inline void buildNt(const char *kinds, const Part *parts, u16 count, const u8 *types, const u16 *logical)
{
  u16 phys = 0, other = 0, n = (u16)strlen(kinds);
  for (u16 d = 1; d <= n; d++) {
    pMediaMap[d].kind = (u8)kinds[d - 1];
    pMediaMap[d].nr = kinds[d - 1] == 'p' ? ++phys : ++other;
  }
  pMediaMapped = n;
  build(n, 255, 63, 100000, parts, count);
  for (u16 i = 0; i < count; i++) {
    zrvPartInfo[i].entry.type = types[i];
    zrvPartInfo[i].bootIniNr = logical[i];
  }
  for (u16 d = 1; d <= n; d++) zrvDiskInfo[d].ntSignature = 0xA1B2C300u + d;
}

// Disk 1: FAT16, extended, NTFS, FAT32, logical NTFS; disk 2: one FAT16 of
// a drive-less partition; disk 3, a raw image, has a partition too.
inline const Part ntSampleParts[] = {
  {1, 63, 1000, true, 0, "C:", 0},
  {1, 1001, 9000, true, 0, "", 0},
  {1, 1064, 2000, false, 1001, "D:", 0},
  {1, 2001, 3000, true, 0, "E:", 0},
  {1, 3064, 0xF0000000u, false, 3001, "F:", 0},
  {2, 63, 5000, true, 0, "-", 0},
  {3, 63, 5000, true, 0, "G:", 0},
};
inline const u8 ntSampleTypes[] = {0x06, 0x05, 0x07, 0x0B, 0x07, 0x04, 0x07};
inline const u16 ntSampleLogical[] = {1, 0, 5, 3, 6, 1, 1};

}  // namespace partmodel
