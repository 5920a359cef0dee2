// Services of the FDISK layer for other parts: the partition an LVM DLAT
// entry describes, the restart after a boot-manager change, and the
// operation that rewrites a partition's table entry when it shrinks.
#include "engine/partition/zrvpart.h"
#include <cstdio>
#include <cstring>
#include <string>

S_PARTINFO *zrvFdskDlatEntry2Part(const S_LVPART *dlatEntry, u16 disk)
{
  if (dlatEntry == nullptr) {
    return nullptr;
  }
  u16 parts = zrvPartitions();
  QX_TRACE(70, "entry->partPsn: %8.8x  disknr: %u, partitions:%hu\n", dlatEntry->start.get(), disk, parts);
  for (u16 pid = parts; pid >= 1; pid--) {
    S_PARTINFO *p = zrvGetPartInfo(pid);
    if (p != nullptr && p->basePsn == dlatEntry->start.get() && p->disknr == disk) {
      return p;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reboot

static ZRV_HELPER_START helperStart = zrvRebootHelperStart;

ZRV_HELPER_START zrvSetRebootHelperStart(ZRV_HELPER_START start)
{
  ZRV_HELPER_START old = helperStart;
  helperStart = start ? start : zrvRebootHelperStart;
  return old;
}

const char *zrvProgramDir(char *buf, size_t size)
{
  const char *prog = QxaGetArgv(QXA_1ST, 0);
  const char *slash = nullptr;
  for (const char *c = prog; c != nullptr && *c; c++) {
    if (strchr(qxPlatform.dirSeps, *c) != nullptr) slash = c;
  }
  size_t n = slash ? (size_t)(slash - prog + 1) : 0;
  if (size == 0) {
    return buf;
  }
  if (n >= size) {
    n = 0;                               // a directory that does not fit counts as unknown
  }
  memcpy(buf, prog, n);
  buf[n] = 0;
  return buf;
}

u32 zrvRebootSystem(void)
{
  // Only the program's own directory: a helper found along PATH or in the
  // working directory could be anyone's.
  char dir[QX_PATH_SIZE];
  zrvProgramDir(dir, sizeof dir);
  std::string path = std::string(dir) + zrvRebootHelperName;
  if (dir[0] != 0 && zrvRebootHelperTrusted(path.c_str())) {
    QxPrint("\nRebooting the system using: %s ...\n", path.c_str());
    if (helperStart(path.c_str())) {
      return 1;
    }
  }
  return QxReboot();
}

// ---------------------------------------------------------------------------
// Table-entry truncation

QXRC zrvFdskTruncate(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  switch (phase) {
  case 0:
  case 2:
    return 0;
  case 1: {
    if (p == nullptr || p->partnr > 3) {
      return ZRV_INCONSISTENT;
    }
    QxPrint("Trunc entry in PT : %s0x%8.8x%s ", CBG, p->brPsn, CNN);
    QX_TRACE(70, "Truncate partition-table entry\n");
    QxPrint("Using entry %u for a type %2.2x partition\n", p->partnr, cbi->ntype);
    S_PTENTRY e;
    zrvGetEntry(sector, p->partnr, &e);
    u32 relStart = e.relStart.get();
    (void)zrvFillPtableEntry(p, cbi, &e);   // it only fills the entry: it cannot fail
    if (!cbi->Flag) {
      // A logical partition keeps its real distance from its EBR, which
      // other tools make larger than one track.
      e.relStart.set(cbi->sn >= p->brPsn ? cbi->sn - p->brPsn : relStart);
    }
    zrvPutEntry(sector, p->partnr, &e);
    p->entry = e;
    return ZRV_PENDING;
  }
  default:
    return ZRV_FAILED;
  }
}
