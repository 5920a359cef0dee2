// The table sectors of disks (MBR, EBRs and the LVM information sectors at
// the end of their tracks) kept before a move, resize or expand changes
// them, and written back when a later step of the change fails.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include <algorithm>

QXRC zrvTableSnapshot(u16 disk, ZRV_TABLESNAP *snap)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) return ZRV_NOT_FOUND;
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  if (rc != 0) return rc;
  u32 store = zrvtGetDefaultStore();
  u16 bps = zrvtGetSectorSize(store);
  std::vector<u32> psns = {0, d->sectors ? d->sectors - 1 : 0};
  for (u16 pid = d->firstPid; pid != 0 && pid <= d->lastPid; pid++) {
    const S_PARTINFO *p = zrvGetPartInfo(pid);
    if (p == nullptr) continue;
    psns.push_back(p->brPsn);
    if (p->geoSectors) psns.push_back(p->brPsn + p->geoSectors - 1);
  }
  for (const S_PARTINFO *e = d->ebrHead; e != nullptr && psns.size() < 4 * ZRV_EBR_WALK_MAX; e = e->ebrLink) {
    psns.push_back(e->brPsn);
    psns.push_back(e->basePsn);
  }
  std::sort(psns.begin(), psns.end());
  psns.erase(std::unique(psns.begin(), psns.end()), psns.end());
  for (u32 psn : psns) {
    ZRV_TABLESNAP::Sector s{disk, psn, std::vector<u8>(bps)};
    if ((rc = zrvtReadPsn(store, psn, 1, s.data.data())) != 0) return rc;
    snap->sectors.push_back(std::move(s));
  }
  return 0;
}

QXRC zrvTableRestore(const ZRV_TABLESNAP &snap, u16 keepDisk, u64 keepFirst, u64 keepLast)
{
  QxPrint("\nRESTORE the original partition-table entry ...\n");
  QXRC rc = 0;
  u16 current = 0;
  u32 store = zrvtGetDefaultStore();
  for (const ZRV_TABLESNAP::Sector &s : snap.sectors) {
    if (s.disk == keepDisk && s.psn >= keepFirst && s.psn <= keepLast) continue;   // holds moved data now
    if (s.disk != current) {
      if ((rc = zrvSelectDisk(s.disk, 0, 0)) != 0) break;
      current = s.disk;
      store = zrvtGetDefaultStore();
    }
    std::vector<u8> now(s.data.size());
    rc = zrvtReadPsn(store, s.psn, 1, now.data());
    if (rc == 0 && now != s.data) rc = zrvtWritePsn(store, s.psn, 1, s.data.data());
    if (rc != 0) break;
  }
  zrvDropDiskInfo();
  QxPrint("Original partition : %s\n", rc == 0 ? "restored" : "NOT restored, check the partition-tables!");
  return rc;
}
