// Sector lookup table: its status, reset and lookup. No mode builds a table
// yet, so the table stays empty and its status "no table".
#include "zrvslt.h"

static u32 lsnv = ZRV_SLT_NONE;   // status
static u32 lsnn = 0;              // entries in use

u32 zrvSlTableStatus(u32 *count)
{
  if (count) *count = lsnn;
  return lsnv;
}

void zrvSlTableReset(void)
{
  lsnn = 0;
  lsnv = ZRV_SLT_NONE;
}

bool zrvSlTableFind(u32, u32 *ref, u8 *, u32 *index)
{
  if (ref) *ref = L32_NONE;
  if (index) *index = L32_NONE;
  return false;
}

QXRC zrvDisplaySltIdInfo(u32 lsn, u32 *previousRef)
{
  bool allocated = zrva->FsAllocated == nullptr || zrva->FsAllocated(lsn, 0, 0) != 0;
  QxPrint("Alloc-bit for LSN : %8.8X = %s\n", lsn, allocated ? "Allocated" : "Free");
  if (zrvSlTableStatus(nullptr) != 0) return 0;
  u32 ref = L32_NONE, index = 0;
  u8 type = 0;
  bool found = zrvSlTableFind(lsn, &ref, &type, &index);
  nav.sltIndex = index;
  if (!found) {
    QxPrint("Sector %8.8X not found in SLT, it should be free space.\n", lsn);
    return 0;
  }
  zrvLsx("SLT searched  LSN : ", lsn, CBG, " = ");
  zrvShowSectorType(type);
  QxPrint("\n");
  QXRC rc = 0;
  if (ref == L32_NONE) {
    QxPrint("SLT reference LSN : none\n");
  } else if (previousRef && ref == *previousRef) {
    zrvLsx("SLT reference LSN : ", ref, CBY, " = same as previous\n");
  } else {
    u8 show = 0;
    rc = zrvReadAnDisplay(ref, &show);
  }
  if (previousRef) *previousRef = ref;
  return rc;
}

// Without a mode that builds it, a build leaves no table: nothing to show,
// nothing free to find or claim.
void zrvSlTableCreate(void *) {}

u32 zrvSlTableDisplay(u32, u32, u8, u32, bool, u32 *errors)
{
  if (errors) *errors = 0;
  return 0;
}

bool zrvSlTableFindFree(u32, u32, u32, u32 *count, S_SLTEXTENT *)
{
  if (count) *count = 0;
  return false;
}

void zrvSlTableAllocate(u32, u32, u32, u8, u32, const S_SLTEXTENT *) {}
