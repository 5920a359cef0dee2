// Partition table entries and the EBR chain: disk selection, track
// boundaries and the base of the EBR chain.
#include "zrvpart.h"
#include <cstring>

// Selects a disk in the current store: whole cylinders, but never past the
// store's real end; 1-sector clusters.
QXRC zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo)
{
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvtOpenDisk(store, disk, verbose != 0, resetGeo != 0);
  if (rc == 0) {
    u64 last = (u64)zrvtGeoCylinders(store) * zrvtGeoHeads(store) * zrvtGeoSectors(store);
    u32 real = sti[store].Sectors;          // the geometry may round past the end
    if (real != 0 && real < last) last = real;
    u32 end = (last <= 1 || last > 0xFFFFFFFFull) ? L32_NONE : (u32)(last - 1);
    zrvtLogicalLimits(store, 0, end);
    zrvtSetClusterSize(store, 1);
    zrva->SINF->disknr = disk;
  }
  return rc;
}

u32 zrvOnTrackBoundary(u32 psn, u32 heads, u32 sectors)
{
  if (heads == 0 || sectors == 0 || psn % sectors != 0) {
    return 0xFFFFFFFFu;
  }
  return (psn / sectors) % heads;
}

// First EBR of the disk open in the current store.
u32 zrvEbrBase(void)
{
  u32 store = zrvtGetDefaultStore();
  u16 bps = zrvtGetSectorSize(store);
  u8 sector[ZRV_MAX_BPS];
  if (bps < SECTORSIZE || bps > ZRV_MAX_BPS || zrvtReadPsn(store, 0, 1, sector) != 0) {
    return 0;
  }
  if (sector[510] != 0x55 || sector[511] != 0xAA) {
    return 0;
  }
  for (int i = 0; i < 4; i++) {
    S_PTENTRY e;
    memcpy(&e, sector + 446 + 16 * i, sizeof e);
    if (zrvIsExtendedType(e.type)) {
      return e.relStart;
    }
  }
  return 0;
}
