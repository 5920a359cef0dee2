// Commands that change one table entry or one boot record in place: DELETE,
// SETTYPE, STARTABLE and SETACCESS, FAT2OS and FIXEXT, with the operations
// they hand to the table runners.
#include "engine/partition/zrvpart.h"
#include "engine/partition/lvm/zrvlvm.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

static bool usageAsked(void)
{
  return strchr(QxaArg(1), '?') != nullptr || QxaOption(QXA_CUR, '?');
}

QXRC zrvFdskPidNotFound(const char *text, QXRC parseRc)
{
  char vis[64];
  QxPrint("Partition '%s' not found\n", zrvVisibleName(vis, sizeof vis, text));
  return parseRc ? parseRc : ZRV_NOT_FOUND;
}

// The text in front of every question about a partition.
static bool askAbout(const S_PARTINFO *p, const S_CBINFO *cbi, const char *fmt, const char *a = "",
                     const char *b = "")
{
  if (zrva->batch || cbi->Confirmed) {
    return true;
  }
  char fsform[32], label[32], creatr[32];
  char head[512];
  int n = snprintf(head, sizeof head, "Partition %hu disk %hu, %s %s\nLabel '%s' by %s\n", p->id, p->disknr,
                   p->primary ? "primary" : "logical", zrvVisibleName(fsform, sizeof fsform, p->fsform),
                   zrvVisibleName(label, sizeof label, p->label), zrvVisibleName(creatr, sizeof creatr, p->creatr));
  if (n > 0 && (size_t)n < sizeof head) {
    zrvtrSizeBps(head + n, "Partition size: ", p->sectors, zrvtGetSectorSize(zrvtGetDefaultStore()), "\n\n");
  }
  char question[1024];
  snprintf(question, sizeof question, fmt, head, a, b);
  return QxConfirm(0, "%s", question);
}

static u32 entryIndex(const S_PARTINFO *p)
{
  return p->partnr > 3 ? 0 : p->partnr;
}

// ---------------------------------------------------------------------------
// DELETE

// The last sector of a deleted logical's EBR track is its LVM information
// only where no partition of the disk holds it as data.
static bool noPartitionHolds(u16 disk, u64 psn)
{
  for (u16 pid = 1; pid <= zrvPartitions(); pid++) {
    const S_PARTINFO *o = zrvGetPartInfo(pid);
    if (o != nullptr && o->disknr == disk && o->basePsn <= psn && psn <= o->lastPsn) {
      return false;
    }
  }
  return true;
}

QXRC zrvFdskDelete(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (p == nullptr) {
    return 0;
  }
  switch (phase) {
  case 0:
    return askAbout(p, cbi, "%sDelete this partition ? [Y/N] : ") ? 0 : ZRV_FAILED;
  case 1: {
    u8 *e = sector + ZRV_PT_OFFSET + 16 * entryIndex(p);
    if (cbi->Option) {
      memset(e, 0, 16);
    } else {
      e[0] = 0;
      e[4] = 0;
    }
    return ZRV_PENDING;
  }
  case 2: {
    // What is needed once the model is rebuilt: the record goes with it.
    u16 disk = p->disknr;
    bool container = p->pitype == ZRV_PI_EBR;
    bool primary = p->primary && !container;
    // the LVM information sector of the track that holds its table
    u64 infoPsn = p->geoSectors > 1 ? (u64)p->brPsn + p->geoSectors - 1 : 0;
    // Each step that fails fails the delete: the command's undo puts the
    // table entry back with the rest.
    // (250: the step had nothing to change.)
    QXRC rc = primary ? zrvFdskSetPriBm(p, nullptr, 1) : 0;
    if (rc == ZRV_NO_CHANGES) rc = 0;
    QXRC readRc = zrvReadDiskInfo(0);      // the chain below is rebuilt from the model
    if (rc == 0) rc = readRc;
    if (rc == 0 && !primary && !container) {
      rc = zrvCleanupExtChain(disk, true);
    }
    S_DISKINFO *d = zrvGetDiskInfo(disk);
    if (rc == 0 && !container && !cbi->flag2 && d != nullptr && d->sectors > 1 &&
        (primary || (infoPsn != 0 && infoPsn < d->disksects && noPartitionHolds(disk, infoPsn)))) {
      // The DLAT entry of the partition goes with it: in the MBR track, and
      // in the track of a logical's EBR, which a partition made there later
      // would otherwise take for its own (names, letter and all).
      S_CBINFO lvm{};
      lvm.disknr = disk;
      lvm.sn = primary ? d->sectors - 1 : (u32)infoPsn;
      lvm.snCount = 1;
      lvm.Confirmed = 1;
      rc = zrvExecOnSectors(zrvFdskLvmSetInfo, &lvm);
      if (rc == ZRV_NO_CHANGES) rc = 0;
    }
    if (rc != 0) {
      QxPrint("\nPartition NOT deleted, writing the partition-tables failed (rc %u)\n", rc);
      return rc;
    }
    QxPrint("\nPartition deleted, partition-table %s", cbi->Option ? "entry set to all zero's\n"
                                                                    : "type-byte set to zero\n");
    zrvFdskSingleAutoShow(disk);
    return 0;
  }
  default:
    return ZRV_FAILED;
  }
}

QXRC zrvFdskCmdDelete(const char *word)
{
  if (usageAsked()) {
    QxPrint("\nDelete one partition from the partition-tables\n");
    QxPrint("\n Usage: %s  pid  [disk  [-c] [-L-]]\n\n  pid    = ID of partition to delete\n"
            "  disk   = optional disknumber for extra verification\n\n"
            "  -c     = set whole table-entry to zeroes\n"
            "  -L-    = Do NOT delete any related LVM information\n", word);
    return 0;
  }
  S_CBINFO *cbi = &fdskCbi;
  cbi->Option = QxaOption(QXA_CUR, 'c');
  if (QXRC drc = zrvFdskDiskNumber('d', "*", QxaArg(2), &cbi->disknr); drc != 0) {
    return drc;                          // a disk that is not there: "*" found nothing on it
  }
  cbi->verbose = 1;
  cbi->Related = 1;
  cbi->flag2 = QxaOption(QXA_CUR, 'L') && !QxaOptionYes(QXA_CUR, 'L');   // -L-: the LVM information stays
  S_PARTINFO *p = nullptr;
  QXRC prc = 0;
  u16 pid = zrvParsePartSpec(QxaArg(1), zrvGetDiskNumber('d', ".", QxaArg(2), false), &p, &prc);
  if (pid == 0) return zrvFdskPidNotFound(QxaArg(1), prc);
  u32 written = zrvTablesWritten;
  QXRC rc;
  if (pid == ZRV_ALL_PARTS) {
    cbi->flag3 = 1;
    rc = zrvItteratePmbr(zrvFdskDelete, cbi);
  } else {
    rc = zrvExecOnBootRec(p, cbi->disknr, zrvFdskDelete, cbi);
  }
  zrvFdskDropIfWritten(written);
  return rc;
}

QXRC zrvFdskDeletePartition(u16 pid, u16 disk, bool keepLvm)
{
  S_PARTINFO *p = zrvGetPartInfo(pid);
  if (p == nullptr || p->pitype == ZRV_PI_FREE) {
    char text[8];
    snprintf(text, sizeof text, "%hu", pid);
    return zrvFdskPidNotFound(text);
  }
  S_CBINFO cbi{};
  cbi.disknr = disk;
  cbi.verbose = 1;
  cbi.Related = 1;
  cbi.Confirmed = 1;
  cbi.flag2 = keepLvm ? 1 : 0;
  u32 written = zrvTablesWritten;
  QXRC rc = zrvExecOnBootRec(p, disk, zrvFdskDelete, &cbi);
  zrvFdskDropIfWritten(written);
  return rc;
}

// ---------------------------------------------------------------------------
// SETTYPE

QXRC zrvFdskSetType(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (p == nullptr) {
    return 0;
  }
  u8 *type = sector + ZRV_PT_OFFSET + 16 * entryIndex(p) + 4;
  switch (phase) {
  case 0: {
    cbi->partInfo = p;
    cbi->sn = p->basePsn;
    cbi->snCount = p->sectors;
    cbi->ntype = zrvParsePartType(cbi->pname, cbi);
    if (cbi->ptype != 0 && *type != cbi->ptype) {
      return 0;                          // the mismatch is told in phase 1
    }
    char descr[ZRV_PTYPE_TEXT + 1] = "";
    char hex[8];
    zrvPartTypeDescription(cbi->ntype, descr);
    snprintf(hex, sizeof hex, "%2.2x", cbi->ntype);
    return askAbout(p, cbi, "%sChange the type for this partition to %s = %s ? [Y/N] : ", hex, descr)
             ? 0 : ZRV_FAILED;
  }
  case 1:
    if (cbi->ptype == 0 || *type == cbi->ptype) {
      *type = cbi->ntype;
      return ZRV_PENDING;
    }
    if (cbi->verbose) {
      QxPrint("Partition does not match selection criteria\n");
    }
    return 0;
  case 2:
    p->entry.type = cbi->ntype;
    zrvPartTypeDescription(cbi->ntype, p->descr);
    zrvFdskSingleAutoShow(p->disknr);
    return 0;
  default:
    return ZRV_FAILED;
  }
}

QXRC zrvFdskCmdSettype(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 4 || usageAsked()) {
    QxPrint("Change type of a partition\n\n");
    QxPrint(" Usage: %s pid  disk | *  newtype  [oldtype]\n\n  pid       = ID of partition to change\n"
            "  disk      = disknumber or '*' for all disks\n"
            "  newtype   = new type for partition, HEX or symbolic\n"
            "  oldtype   = current type, for verification.\n", word);
    return 0;
  }
  S_CBINFO *cbi = &fdskCbi;
  // read without a partition, so that a name no rule knows is told (0xdf)
  u8 newType = zrvParsePartType(QxaArg(3), nullptr);
  if (newType == 0) {
    char vis[64];
    QxPrint("New partition-type '%s' is not valid\n", zrvVisibleName(vis, sizeof vis, QxaArg(3)));
    return ZRV_BAD_VALUE;
  }
  cbi->ptype = zrvParsePartType(QxaArg(4), nullptr);
  if (!QxaOption(QXA_CUR, 'e') && (zrvIsExtendedType(newType) || zrvIsExtendedType(cbi->ptype))) {
    QxPrint("\nNew or old partition-type should not specify an extended container (05 / 0f).\n"
            "Use the 'fixext' command to change them instead, or\n"
            "use the '-e' option to force this non-standard value to be set.\n");
    return ZRV_BAD_VALUE;
  }
  if (QXRC drc = zrvFdskDiskNumber('d', "*", QxaArg(2), &cbi->disknr); drc != 0) {
    return drc;
  }
  cbi->verbose = 1;
  snprintf(cbi->pname, sizeof cbi->pname, "%s", QxaArg(3));
  S_PARTINFO *p = nullptr;
  QXRC prc = 0;
  u16 pid = zrvParsePartSpec(QxaArg(1), zrvGetDiskNumber('d', ".", QxaArg(2), false), &p, &prc);
  if (pid == 0) return zrvFdskPidNotFound(QxaArg(1), prc);
  u32 written = zrvTablesWritten;
  QXRC rc = pid == ZRV_ALL_PARTS ? zrvItteratePart(zrvFdskSetType, cbi)
                                 : zrvExecOnBootRec(p, cbi->disknr, zrvFdskSetType, cbi);
  zrvFdskDropIfWritten(written);
  return rc;
}

// ---------------------------------------------------------------------------
// STARTABLE and SETACCESS

QXRC zrvFdskSetStatus(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (p == nullptr) {
    return 0;
  }
  u32 self = entryIndex(p);
  u8 ownType = sector[ZRV_PT_OFFSET + 16 * self + 4];
  bool H = cbi->Option == 0 && cbi->Flag == 1 && cbi->updated == 0 && zrvPartTypeHidable(ownType);
  switch (phase) {
  case 0: {
    char notes[400] = "";
    if (p->primary && !cbi->updated && (cbi->Option == 0 || H) && zrvPartTypeHidable(ownType)) {
      strcat(notes, cbi->partInfo ? "Multiple accessible primaries will be allowed.\n"
                                  : "Other primaries on same disk will be hidden.\n");
    }
    if (cbi->Option == 1 && !p->primary) {
      strcat(notes, "Hiding a logical partition might not be supported\nby the operating system(s) you are using.\n");
    }
    if (H && (ownType & 0x10)) {
      strcat(notes, "Making this partition startable, will make it visible too.\n");
    }
    if (!zrva->batch && !cbi->Confirmed) {
      QxPrint("%s", notes);
    }
    const char *what = cbi->Flag ? (cbi->updated ? "not-startable" : "startable") : cbi->Option ? "hidden" : "visible";
    return askAbout(p, cbi, "%sMake this partition %s ? [Y/N] : ", what) ? 0 : ZRV_FAILED;
  }
  case 1:
    for (u32 i = 0; i < 4; i++) {
      u8 *e = sector + ZRV_PT_OFFSET + 16 * i;
      if (cbi->Flag) {
        if (cbi->updated) {
          if (i == self) e[0] &= 0x7F;
        } else {
          e[0] = i == self ? (u8)(e[0] | 0x80) : (u8)(e[0] & 0x7F);
        }
      }
      if (e[4] == 0 || (cbi->Flag && !H)) {
        continue;
      }
      if (i == self) {
        e[4] = cbi->Option ? (u8)(e[4] | 0x10) : (u8)(e[4] & ~0x10);
      } else if (cbi->Option == 0 && cbi->partInfo == nullptr && p->primary && zrvPartTypeHidable(e[4])) {
        e[4] |= 0x10;
      }
    }
    return ZRV_PENDING;
  default:
    return zrvFdskShowPhase(phase, p->disknr);
  }
}

QXRC zrvFdskSetStartable(S_PARTINFO *p, u32 confirmed)
{
  if (p == nullptr) {
    return ZRV_BAD_VALUE;
  }
  if (!p->primary) {
    QxPrint("\nSetting a logical partition STARTABLE (ACTIVE) is not supported\n");
    return 0;
  }
  S_CBINFO cbi{};
  cbi.Flag = 1;
  cbi.verbose = 1;
  cbi.Confirmed = confirmed;
  u32 written = zrvTablesWritten;
  QXRC rc = zrvExecOnBootRec(p, p->disknr, zrvFdskSetStatus, &cbi);
  zrvFdskDropIfWritten(written);
  return rc;
}

QXRC zrvFdskCmdStatus(const char *word)
{
  bool startable = strncasecmp(word, "sta", 3) == 0;
  if (QxaGetArgc(QXA_CUR) < 2) {
    QxPrint("\n Usage: %s  part [%smultiple-primaries]\n", word, startable ? "" : "hidden | visible | ");
    return 0;
  }
  S_CBINFO *cbi = &fdskCbi;
  S_PARTINFO *p = nullptr;
  QXRC prc = 0;
  u16 pid = zrvParsePartSpec(QxaArg(1), zrvGetDiskNumber('d', ".", "", false), &p, &prc);
  if (pid == 0) return zrvFdskPidNotFound(QxaArg(1), prc);
  if (pid == ZRV_ALL_PARTS) {
    QxPrint("%s on all partitions not supported\n", word);
    return 0;
  }
  cbi->Flag = startable;
  if (startable && !p->primary) {
    return zrvFdskSetStartable(p, 0);     // refused there, with its message
  }
  cbi->verbose = 1;
  char a2 = (char)toupper((u8)QxaArg(2)[0]);
  cbi->partInfo = a2 == 'M' ? p : nullptr;
  if (startable) {
    cbi->updated = a2 == 'C';
  } else {
    if (!zrvPartTypeHidable(p->entry.type)) {
      QxPrint("%s not supported on type %2.2x = %s\n", word, p->entry.type, p->descr);
      return 0;
    }
    cbi->Option = a2 == 'H';
  }
  u32 written = zrvTablesWritten;
  QXRC rc = zrvExecOnBootRec(p, p->disknr, zrvFdskSetStatus, cbi);
  zrvFdskDropIfWritten(written);
  return rc;
}

// ---------------------------------------------------------------------------
// FAT2OS

QXRC zrvFdskFat2Boot(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (p == nullptr) {
    return 0;
  }
  char os[32];
  QXRC known = zrvMakeFatOsString(cbi->pname[0], os);
  switch (phase) {
  case 0:
    if (known != 0) {
      return known;
    }
    return askAbout(p, cbi, "%sChange partition to bootable %s ? [Y/N] : ", os) ? 0 : ZRV_FAILED;
  case 1: {
    if (zrvPartTypeFat(p->entry.type)) {
      char code = (char)toupper((u8)cbi->pname[0]);
      bool fat32 = zrvFatBootIsFat32(sector);
      if ((code == '9') != fat32) {
        QxPrint("Boot code for %s does not fit the %s boot record of partition %2u, not changed\n", os,
                fat32 ? "FAT32" : "FAT12/16", p->id);
        return ZRV_BAD_VALUE;
      }
      if (zrvInsertFatBootCode(code, sector)) {
        QxPrint("Partition %2u changed, type: %s to boot %s\n", p->id, p->descr, os);
        return ZRV_PENDING;
      }
      return ZRV_BAD_VALUE;
    }
    QxPrint("Skipped part %2u, no FAT type: %s\n", p->id, p->descr);
    return 0;
  }
  case 2:
    snprintf(p->descr, sizeof p->descr, "%s", "-Fat2Boot");
    QxPrint("\nPartition prepared for bootable FAT %s\n", os);
    zrvFdskSingleAutoShow(p->disknr);
    return 0;
  default:
    return ZRV_FAILED;
  }
}

QXRC zrvFdskCmdFat2os(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 2 || usageAsked()) {
    QxPrint("\nUpdate bootcode in FAT boot record for specific OS\n");
    QxPrint("\n Usage: %s  pid  [disk [boot-OS]]\n\n", word);
    QxPrint("  disk      = disknumber for extra verification\n");
    QxPrint("  boot-OS   = OS2 | NT | IBMDOS | PCDOS | MSDOS\n");
    return 0;
  }
  S_CBINFO *cbi = &fdskCbi;
  if (QxaGetArgc(QXA_CUR) < 4) {
    snprintf(cbi->pname, sizeof cbi->pname, "%s", "OS/2");
  } else {
    snprintf(cbi->pname, sizeof cbi->pname, "%s", QxaArg(3));
    for (char *c = cbi->pname; *c; c++) {
      *c = (char)toupper((u8)*c);
    }
  }
  char vis[64];
  char os[32];
  zrvVisibleName(vis, sizeof vis, cbi->pname);
  if (zrvMakeFatOsString(cbi->pname[0], os) != 0) {
    // refused before any partition is visited: a walk over all of them
    // took each refusal for a skipped partition and said "successfull"
    QxPrint("\nBoot-OS '%s' : %s\n", vis, os);
    QxPrint("  boot-OS   = OS2 | NT | IBMDOS | PCDOS | MSDOS\n");
    QxPrint("\nChange to bootable FAT for operating system '%s' %s\n", vis, "failed");
    return ZRV_BAD_VALUE;
  }
  if (QXRC drc = zrvFdskDiskNumber('d', "*", QxaArg(2), &cbi->disknr); drc != 0) {
    QxPrint("\nChange to bootable FAT for operating system '%s' %s\n", vis, "failed");
    return drc;
  }
  cbi->verbose = 1;
  cbi->useBootSector = 1;
  S_PARTINFO *p = nullptr;
  QXRC prc = 0;
  u16 pid = zrvParsePartSpec(QxaArg(1), zrvGetDiskNumber('d', ".", QxaArg(2), false), &p, &prc);
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  if (pid == 0) {
    rc = zrvFdskPidNotFound(QxaArg(1), prc);
  } else if (pid == ZRV_ALL_PARTS) {
    rc = zrvItteratePart(zrvFdskFat2Boot, cbi);
  } else {
    rc = zrvExecOnBootRec(p, cbi->disknr, zrvFdskFat2Boot, cbi);
  }
  QxPrint("\nChange to bootable FAT for operating system '%s' %s\n", vis, rc == 0 ? "successfull" : "failed");
  zrvFdskDropIfWritten(written);
  return rc;
}

// ---------------------------------------------------------------------------
// FIXEXT

QXRC zrvFixExtType(u16 disk, u8 oldType, u8 newType)
{
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) {
    return 0;
  }
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  if (rc != 0 || d->ebrHead == nullptr) {
    QxPrint("Cannot locate an extended partition on disk %u\n", disk);
    return rc;
  }
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  if (!zrvBufferSectorSize(store, &bps)) {
    return ZRV_INCONSISTENT;
  }
  std::vector<u8> sector(bps);
  u32 steps = 0;
  for (S_PARTINFO *e = d->ebrHead; e != nullptr && steps < ZRV_EBR_WALK_MAX && !QxAbort();
       e = e->ebrLink, steps++) {
    if (oldType != 0 && e->entry.type != oldType) {
      QxPrint("Partition-type does not match criteria, no change\n");
    } else {
      char descr[ZRV_PTYPE_TEXT + 1] = "", ndescr[ZRV_PTYPE_TEXT + 1] = "";
      zrvPartTypeDescription(e->entry.type, descr);
      zrvPartTypeDescription(newType, ndescr);
      QxPrint("\nPart-table at PSN : 0x%8.8X, type 0x%2.2x = %s ", e->brPsn, e->entry.type, descr);
      if (e->entry.type == newType) {
        QxPrint("OK : no change needed\n");
      } else {
        QxPrint("change to %2.2x = %s\n", newType, ndescr);
        rc = zrvtReadPsn(store, e->brPsn, 1, sector.data());
        u32 index = e->partnr > 3 ? 0 : e->partnr;
        if (rc != 0) {
          QxPrint("Error reading MBR/EBR sector at %8.8X, Cyl:%u\n", e->brPsn,
                  e->cylSize ? e->brPsn / e->cylSize : 0);
        } else if (!zrvHasTableSignature(sector.data()) ||
                   !zrvIsExtendedType(sector[ZRV_PT_OFFSET + 16 * index + 4])) {
          // The table on disk is not the one the model was read from.
          QxPrint("No extended entry %u in the table at %8.8X, no changes made\n", index, e->brPsn);
          rc = ZRV_INCONSISTENT;
        } else {
          sector[ZRV_PT_OFFSET + 16 * index + 4] = newType;
          if (!zrva->batch && !QxConfirm(0, "Extended container for partition %hu\n\nChange type to %2.2x = %s ? [Y/N] : ",
                                         e->id, newType, ndescr)) {
            QxPrint("Update MBR/EBR skipped, no changes made\n");
          } else if (!zrvtCheckWriteAccess(store)) {
            rc = ZRV_READ_ONLY;
          } else {
            QxPrint("Update %cBR sector : ", e->brPsn == 0 ? 'M' : 'E');
            rc = zrvtWritePsn(store, e->brPsn, 1, sector.data());
            if (rc != 0) {
              QxPrint("failed\n");
            } else {
              zrvTablesWritten++;
              QxPrint("finished\n");
              e->entry.type = newType;
              snprintf(e->descr, sizeof e->descr, "%s", ndescr);
            }
          }
        }
      }
    }
    if (rc != 0 || (newType == 0x0F && !QxaOption(QXA_CUR, 'a'))) {
      break;
    }
  }
  return rc;
}

QXRC zrvFdskCmdFixext(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nChange type of extended partition containers\n\n");
    QxPrint(" Usage: %s [-all] disk | . | *  [newtype  [oldtype]]\n\n"
            "  disk      = disk-number, '.' for current or '*' for all disks\n"
            "  newtype   = new type for extended container, default 0x0F\n"
            "  oldtype   = current type, for verification.\n\n"
            "  -all      = Change ALL 0x05 to 0x0F, not just the first one\n", word);
    return 0;
  }
  u8 newType = zrvParsePartType(QxaArg(2), nullptr);
  if (newType == 0) {
    newType = 0x05;
  }
  u8 oldType = zrvParsePartType(QxaArg(3), nullptr);
  if (!QxaOption(QXA_CUR, 'e') && !zrvIsExtendedType(newType)) {
    QxPrint("New extended-type should only specify an extended container (05 / 0f).\n"
            "Use the 'settype' command to change regular partitions\n"
            "or use the '-e' option to force this non-standard value to be set.\n");
    return 0;
  }
  u16 disk = zrvParseDiskSpec(QxaArg(1));
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  if (disk == ZRV_ALL_DISKS) {
    for (u16 d = 1; d <= zrvPartitionableDisks(); d++) {
      rc = zrvFixExtType(d, oldType, newType);
    }
  } else if (disk == 0 || disk > zrvPartitionableDisks()) {
    QxPrint("Invalid disk number: %u\n", disk);
    rc = ZRV_BAD_VALUE;
  } else {
    rc = zrvFixExtType(disk, oldType, newType);
  }
  if (zrvFdskDropIfWritten(written)) {
    zrvFdskChanged();
  }
  return rc;
}
