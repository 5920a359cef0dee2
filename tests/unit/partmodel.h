// A hand-built partition model for unit tests of the lookups and parsers.
#pragma once
#include <cstdlib>
#include <cstring>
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

}  // namespace partmodel
