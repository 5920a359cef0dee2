// Before a move, resize or expand changes the tables of a disk, they must
// read (the undo keeps each at its first write); a failed step writes back
// what the command changed so far, newest first.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include <algorithm>

QXRC zrvTablesReadable(u16 disk)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) return ZRV_NOT_FOUND;
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  if (rc != 0) return rc;
  u32 store = zrvtGetDefaultStore();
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
  std::vector<u8> sector(zrvtGetSectorSize(store));
  for (u32 psn : psns) {
    if ((rc = zrvtReadPsn(store, psn, 1, sector.data())) != 0) return rc;
  }
  return 0;
}

QXRC zrvTableRestore(void)
{
  QxPrint("\nRESTORE the original partition-table entry ...\n");
  QXRC rc = zrvUndoRollback();
  zrvDropDiskInfo();
  QxPrint("Original partition : %s\n", rc == 0 ? "restored" : "NOT restored, check the partition-tables!");
  return rc;
}
