// Minimal bodies of partitioning functions whose own files have not landed
// yet; the file that really provides a function deletes its body here.
#include "zrvpart.h"

// Reading the partitioning: the model of the mapped disks without their
// partitions (the partition reader fills those in).
QXRC zrvReadDiskInfo(u16 verboseDisk)
{
  QXRC rc = zrvAllocDiskInfo(verboseDisk != 0);
  for (u16 disk = 1; rc == 0 && disk <= zrvDisks; disk++) {
    S_DISKINFO *d = &zrvDiskInfo[disk];
    d->disknr = disk;
    d->bmgrPsn = ZRV_NO_BMGR;
    snprintf(d->devName, sizeof d->devName, "%s", zrvDid2DeviceName(disk));
  }
  return rc;
}

// Partition table entries and CHS.
QXRC zrvGeoPsn2Chs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s)
{
  if (heads == 0) heads = 255;
  if (sectors == 0) sectors = 63;
  if (psn == 0xFFFFFFFFu) {
    *c = 0; *h = 0; *s = 1;
    return ZRV_SN_LIMIT;
  }
  *c = psn / (heads * sectors);
  *h = (psn % (heads * sectors)) / sectors;
  *s = psn % sectors + 1;
  return 0;
}

u32 zrvGeoChs2Psn(u32 heads, u32 sectors, u32 c, u32 h, u32 s)
{
  return (c * heads + h) * sectors + (s ? s : 1) - 1;
}

QXRC zrvSelectDisk(u16 disk, u32 verbose, u32 reopen)
{
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvtOpenDisk(store, disk, verbose != 0, reopen != 0);
  if (rc == 0) {
    u64 last = (u64)zrvtGeoCylinders(store) * zrvtGeoHeads(store) * zrvtGeoSectors(store);
    zrvtLogicalLimits(store, 0, (last <= 1 || last > 0xFFFFFFFFull) ? 0xFFFFFFFFu : (u32)(last - 1));
    zrvtSetClusterSize(store, 1);
    zrva->SINF->disknr = disk;
  }
  return rc;
}

// MBR code identification.
u32 zrvMbrIdentifyDisplay(const u8 *, const char *) { return 0; }
