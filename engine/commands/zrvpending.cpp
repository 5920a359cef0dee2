// First bodies of functions whose own files have not landed yet (see
// zrvcmdpending.h and zrvcommands.h): the partition list and detail view in
// a plain form, and the commands of the word table that later files provide,
// which answer that they are not available in this version.
#include "zrvcommands.h"
#include "zrvcmdpending.h"
#include "engine/partition/zrvpart.h"
#include <cstring>

// ------------------------------------------------- partition list, detail

u16 zrvShowPartitions(u16 disk)
{
  if (zrvDiskInfo == nullptr) zrvReadDiskInfo(0xFFFF);
  QxPrint("\n Id Disk Type  FileSystem  Creator     Start PSN   Last PSN   Size MiB\n");
  QxPrint(" == ==== ====  ==========  ========  ==========  ==========  ========\n");
  for (u16 pid = 1; pid <= zrvNrPart; pid++) {
    const S_PARTINFO *p = &zrvPartInfo[pid - 1];
    if (disk != 0xFFFF && disk != 0 && p->disknr != disk) continue;
    QxPrint(" %02hu  %2hu   %02x   %-10.10s  %-8.8s  0x%08x  0x%08x  %8.1f\n", p->id, p->disknr,
            p->entry.type, p->fsform, p->creatr, p->basePsn, p->lastPsn, p->sectors / 2048.0);
  }
  return zrvNrPart;
}

void zrvVerboseShowPart(S_PARTINFO *p)
{
  if (p == nullptr) return;
  QxPrint("\nZRV partition  Id : %02d  disk nr : %d  = FixedDisk Diskgeo = %sCyl:%5u H:%3u S:%2u\n",
          p->id, p->disknr, "", p->geoCylinders, p->geoHeads, p->geoSectors);
  QxPrint(" System Indicator : 0x%s%2.2x%s\n", CBY, p->entry.type, CNN);
  QxPrint(" FileSyst. format : %-8s\n", p->fsform);
  QxPrint(" Bootrec-OEM-name: %s\n", p->creatr);
  zrvSizeBps(" Partition   size : ", p->sectors, p->bps, "\n");
}

// ---------------------------------------------------- query values, map

const char *zrvQueryUsage[] = {
  "Usage: QUERY info-specifier [disk, partition or freespace-nr; or 0 for highest]",
  "",
  nullptr
};

u32 zrvQueryValue(const char *item, const char *)
{
  QxPrint("\nQUERY %s: not yet available in this version\n", item);
  return ZRV_FAILED;
}

void zrvShowMap(u16, char)
{
  QxPrint("\nThe disk map is not yet available in this version\n");
}

// ------------------------------------------------------------ disk select

QXRC zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo)
{
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvtOpenDisk(store, disk, verbose != 0, resetGeo != 0);
  if (rc == 0) {
    u64 last = (u64)zrvtGeoCylinders(store) * zrvtGeoHeads(store) * zrvtGeoSectors(store);
    u32 end = (last <= 1 || last > 0xFFFFFFFFull) ? L32_NONE : (u32)(last - 1);
    zrvtLogicalLimits(store, 0, end);
    zrvtSetClusterSize(store, 1);
    zrva->SINF->disknr = disk;
  }
  return rc;
}

// -------------------------------------------- commands of later versions

#define ZRV_LATER(fn) QXRC fn(void) { return zrvNotYetAvailable(QxaGetArgv(QXA_CUR, 0)); }

ZRV_LATER(zrvCmdShow)
ZRV_LATER(zrvCmdSpeed)
ZRV_LATER(zrvCmdCs)
ZRV_LATER(zrvCmdSaveto)
ZRV_LATER(zrvCmdRecover)
ZRV_LATER(zrvCmdWipeList)
ZRV_LATER(zrvCmdWipeSecure)
ZRV_LATER(zrvCmdSort)
ZRV_LATER(zrvCmdExport)
ZRV_LATER(zrvCmdImport)
ZRV_LATER(zrvCmdMem)
ZRV_LATER(zrvCmdChs)
ZRV_LATER(zrvCmdStep)
ZRV_LATER(zrvCmdLsnPsn)
ZRV_LATER(zrvCmdTrans)
ZRV_LATER(zrvCmdAlbit)
ZRV_LATER(zrvCmdAllocSpace)
ZRV_LATER(zrvCmdFind)
ZRV_LATER(zrvCmdFixhs)
ZRV_LATER(zrvCmdFixpbr)
ZRV_LATER(zrvCmdFi)
ZRV_LATER(zrvCmdList)
ZRV_LATER(zrvCmdRaw2Imz)
ZRV_LATER(zrvCmdImz2Raw)
ZRV_LATER(zrvCmdImage)
ZRV_LATER(zrvCmdWipe)
ZRV_LATER(zrvCmdSlt)
ZRV_LATER(zrvCmdId)
ZRV_LATER(zrvCmdBsfind)
ZRV_LATER(zrvCmdZrvcheck)
ZRV_LATER(zrvCmdZrvdisk)
ZRV_LATER(zrvCmdClone)
ZRV_LATER(zrvCmdEdit)
ZRV_LATER(zrvCmdCl)
ZRV_LATER(zrvCmdCl2s)
ZRV_LATER(zrvCmdDelshow)
ZRV_LATER(zrvCmdDirfind)
ZRV_LATER(zrvCmdFindPath)
ZRV_LATER(zrvCmdAlloc)
ZRV_LATER(zrvCmdType)
ZRV_LATER(zrvCmdQvExpand)
ZRV_LATER(zrvCmdQvGrab)
ZRV_LATER(zrvCmdMove)
ZRV_LATER(zrvCmdResize)
ZRV_LATER(zrvCmdZerofree)
