// FDISK commands that show partitioning sectors: PT (the table sector of a
// partition and its related sectors) and PLIST (lists of partitions, free
// areas, MBRs, EBRs, boot sectors and LVM sectors into the sector list).
#include "engine/partition/zrvpart.h"
#include <cctype>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// PT

QXRC zrvFdskPtableRelated(S_PARTINFO *p)
{
  if (p == nullptr) {
    return 0;
  }
  QxPrint("\nPartTable for PID : %hu on disk %hu\n", p->id, p->disknr);
  QXRC rc = zrvSelectDisk(p->disknr, 0, 0);
  if (rc != 0) {
    return rc;
  }
  u8 shown = 0;
  rc = zrvReadAnDisplay(p->brPsn, &shown);
  if (rc == 0 && QxaOption(QXA_CUR, 'r')) {
    QxPrint("\nRelated bootsector\n");
    u32 down = nav.down;
    shown = 0;
    rc = zrvReadAnDisplay(p->basePsn, &shown);
    if (zrva->lvmPresent) {
      // x: the related LVM-info (DLAT) sector; for an LVM volume then u,
      // its LVM signature (BBR) sector
      (void)zrvRunTyped("x", nullptr, 0, nullptr, 1);   // related sectors shown after the partition's own
      // related sectors shown after the partition's own
      if (p->entry.type == 0x35 && !QxAbort()) (void)zrvRunTyped("u", nullptr, 0, nullptr, 1);
    }
    nav.down = down;
  }
  return rc;
}

static void ptUsage(const char *word)
{
  QxPrint("\nDisplay partition table sector, and optional bootsector plus\n"
          "related LVM-information, for the specified partition(s)\n\n"
          " Usage: %s  pid | driveletter | *  [-related]  [-disk[:nr]]\n", word);
  QxPrint("\n From there, quick navigation between some related sectors\n"
          " can be done using single-letter commands as shown below:\n");
  QxPrint("\n"
    " \xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf   x   "
    "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf   u   "
    "\xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf\n"
    " \xb3 Partition table \xc3\xc4\xc4\xc4\xc4\xc4\xc4>\xb3 LVM information \xc3\xc4\xc4\xc4\xc4\xc4\xc4>"
    "\xb3  LVM signature  \xb3\n"
    " \xb3 sector for pid  \xb3<\xc4\xc4\xc4\xc4\xc4\xc4\xb4  sector (DLAT)  \xb3<\xc4\xc4\xc4\xc4\xc4\xc4\xb4"
    "     sector      \xb3\n"
    " \xc0\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc2\xc4\xd9   x   "
    "\xc0\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xd9   d   "
    "\xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc2\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9\n");
  QxPrint(
    "  d \xb3      u \xb3   ^ u        d \xb3         ^ x                 u \xb3\n"
    "    v        v   \xb3            v         \xb3                     \xb3\n"
    " \xda\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xbf \xda\xc4\xc4\xc4\xc4\xc1\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
    "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc1\xc4\xbf                  \xb3\n"
    " \xb3  Next  \xb3 \xb3        Boot sector for        \xb3<\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
    "\xc4\xc4\xc4\xc4\xc4\xc4\xd9\n"
    " \xb3 Ptable \xb3 \xb3         the partition         \xb3\n"
    " \xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9 \xc0\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4"
    "\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xc4\xd9\n");
}

QXRC zrvFdskCmdPt(const char *word)
{
  const char *a1 = QxaArg(1);
  if (QxaGetArgc(QXA_CUR) < 2 || a1[0] == '?' || QxaOption(QXA_CUR, '?')) {
    ptUsage(word);
    return 0;
  }
  S_PARTINFO *p = nullptr;
  QXRC rc = 0;
  u16 pid = zrvParsePartSpec(a1, 0, &p, &rc);
  if (rc != 0) {
    return rc;
  }
  if (pid == 0 || (pid != ZRV_ALL_PARTS && p == nullptr)) {
    return zrvFdskPidNotFound(a1);
  }
  if (pid != ZRV_ALL_PARTS) {
    return zrvFdskPtableRelated(p);
  }
  u16 disk = ZRV_ALL_DISKS;
  if (QxaOption(QXA_CUR, 'd') || QxaGetArgc(QXA_CUR) > 2) {
    if (QXRC drc = zrvFdskDiskNumber('d', ".", QxaArg(2), &disk); drc != 0) {
      return drc;                        // a disk that is not there shows nothing
    }
  }
  u16 count = zrvPartitions();
  for (u16 id = 1; id <= count && !QxAbort(); id++) {
    S_PARTINFO *q = zrvGetPartInfo(id);
    if (q != nullptr && (disk == ZRV_ALL_DISKS || q->disknr == disk)) {
      rc = zrvFdskPtableRelated(q);
    }
  }
  return rc;
}

// ---------------------------------------------------------------------------
// PLIST

QXRC zrvFdskListPinfo(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (phase != 1 || rec == nullptr) {
    return 0;
  }
  bool freeArea = rec->pitype == ZRV_PI_FREE;
  const char *kind = freeArea ? "FREE" : rec->pitype == ZRV_PI_EBR ? " EBR" : "PART";
  char size[64] = "";
  zrvtrSizeXiB(size, "", rec->sectors, rec->bps ? rec->bps : SECTORSIZE, "");
  QxPrint("\n%s %s ID : %-2hu disk:%2u size: 0x%8.8X = %s", cbi->pname, kind, rec->id, rec->disknr,
          rec->sectors, size);
  if (freeArea) {
    QxPrint("\n Freespace   type : 0x%2.2hx = %s%s%s\n", (unsigned short)rec->entry.type, CBM,
            zrvFreeSpaceDescription(rec->entry.type), CNN);
  } else {
    QxPrint(" Ptable-entry: %u\n", rec->partnr);
    zrvGeoDispTransPsn(rec->brPsn == 0 ? "Part-table in MBR : " : "Part-table in EBR : ", rec->geoHeads,
                       rec->geoSectors, rec->brPsn);
  }
  zrvGeoDispTransPsn(" Area base sector : ", rec->geoHeads, rec->geoSectors, rec->basePsn);
  zrvGeoDispTransPsn(" Area last sector : ", rec->geoHeads, rec->geoSectors, rec->lastPsn);
  if (!freeArea) {
    if (cbi->useBootSector && rec->pitype == ZRV_PI_PARTITION && sector != nullptr) {
      QxPrint("\n");
      (void)zrvBootSector(sector);   // a display: it shows its own errors
    } else {
      zrvShowPartEntry(" Partition-table  : ", rec->brPsn == 0 ? ZST_MBR : ZST_EBR, false, rec->brPsn,
                       rec->geoSectors, &rec->entry);
    }
  }
  (void)zrvAdd2List(rec->basePsn, 0, 0);   // a sector list that is off or full only lists fewer
  return 0;
}

// The LVM walk of PLIST: each partitioning or LVM sector visited is shown
// and added to the sector list.
[[nodiscard]] static QXRC plistLvmWalk(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (phase != 1) {
    return 0;
  }
  u8 type = zrvIdentifySector(cbi->sn, sector);
  if (strchr("relLBdDfF", (char)type) == nullptr || type == 0) {
    return 0;
  }
  QxPrint("\n");
  u8 shown = 0;
  QXRC rc = zrvReadAnDisplay(cbi->sn, &shown);
  (void)zrvAdd2List(cbi->sn, 0, 0);   // a sector list that is off or full only lists fewer
  return rc;
}

static void plistUsage(const char *word)
{
  QxPrint("\n Usage: %s  part|free|ebr|mbr|boot|walk|lvm [disk] [-related]\n\n", word);
  QxPrint("  -related   will combine MBR/EBR with their LVM sectors\n"
          "             and bootsectors with their EBR sectors.\n");
  QxPrint("  -disk:nr   disk number to list, default is ALL disks\n\n");
  QxPrint("   Note:     sector numbers will be stored in the Zarvo\n"
          "             SN-list too, for use with LIST and EXPORT.\n");
}

QXRC zrvFdskCmdPlist(const char *word)
{
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  if ((a2[0] != 0 && !QxaMutualX(QXA_CUR, 1, "d", "if a 2nd (disk) parameter is specified!", nullptr)) ||
      QxaGetArgc(QXA_CUR) < 2 || strchr(a1, '?') != nullptr || QxaOption(QXA_CUR, '?')) {
    plistUsage(word);
    return 0;
  }
  S_CBINFO *cbi = &fdskCbi;
  if (a2[0] != 0 || QxaOption(QXA_CUR, 'd')) {
    if (QXRC drc = zrvFdskDiskNumber('d', a2[0] ? "*" : ".", a2, &cbi->disknr); drc != 0) {
      return drc;                        // a disk that is not there lists nothing
    }
    if (cbi->disknr == 0) {
      cbi->disknr = 1;
    }
  } else {
    cbi->disknr = ZRV_ALL_DISKS;
  }
  zrvPartitions();                       // the model, before store 0 is borrowed

  // Store 0 is borrowed and given back as it was: the object the operator
  // has open there stays open.
  u32 remembered = zrvtGetDefaultStore();
  S_STOREINFO saved = sti[0];
  zrvtInitSingleStore(0);
  (void)zrvtSetDefaultStore(0);   // a store number below ZRV_STORES: it cannot fail
  (void)zrvInitList(0, "-w", "-b");   // a sector list that is off or full only lists fewer
  cbi->Related = QxaOption(QXA_CUR, 'r') ? 1 : 0;
  cbi->noWrite = 1;

  QXRC rc = 0;
  switch (tolower((u8)a1[0])) {
  case 'f':
    snprintf(cbi->pname, sizeof cbi->pname, "Freespace");
    rc = zrvItterateFree(zrvFdskListPinfo, cbi);
    break;
  case 'e':
    snprintf(cbi->pname, sizeof cbi->pname, "EBR  sect");
    rc = zrvItteratePebr(zrvFdskListPinfo, cbi);
    break;
  case 'm':
    snprintf(cbi->pname, sizeof cbi->pname, "MBR  sect");
    rc = zrvItteratePmbr(zrvFdskListPinfo, cbi);
    break;
  case 'b':
    snprintf(cbi->pname, sizeof cbi->pname, "Boot-sect");
    cbi->useBootSector = 1;
    rc = zrvItteratePart(zrvFdskListPinfo, cbi);
    break;
  case 'w':
    cbi->Flag = 1;
    cbi->Option = 1;
    rc = zrvItteratePlvm(plistLvmWalk, cbi);
    break;
  case 'l':
    cbi->Option = 1;
    rc = zrvItteratePlvm(plistLvmWalk, cbi);
    break;
  default:
    snprintf(cbi->pname, sizeof cbi->pname, "Partition");
    rc = zrvItteratePart(zrvFdskListPinfo, cbi);
    break;
  }

  (void)zrvtClose(0);   // a store used for reading only: nothing to lose at its close
  sti[0] = saved;
  (void)zrvtSetDefaultStore(remembered);   // a store number below ZRV_STORES: it cannot fail
  QxCancelAbort();
  return rc;
}
