// The LVM commands of FDISK mode: LVM (also LVMSET) turns its options into
// an LVM update request and runs the LVM operation per disk or partition;
// LVMSHOW shows a partition's LVM information; VCU rebuilds all LVM
// information and keeps the drive letters and names.
#include "engine/partition/zrvpart.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Turns command options into an S_CBINFO request and runs zrvFdskLvmSetInfo with it, either over
// whole disks or for one partition at a time. The LVM command works on the shared fdskCbi, whose
// state field also tells its walk which partition comes next. VCU saves letters and names first,
// clears the LVM sectors, has the typed LVM command create defaults, and then puts the saved
// values back through the same per-partition path. After tables were written the disk model is
// dropped, because its records no longer match the disk.
static const char *cmd_lvm[] = {
  "",
  "Set one or more LVM related values for a partition or disk (update)",
  "",
  " Usage: LVM [pid | *] -d:nr -v:volume -p:part -l:drive -m:menu -i:install",
  "",
  "   pid          : partition id as shown by Zarvo part list, or '*'",
  "   -v:volume    : set volumename (= IBM BootManager name if on menu)",
  "   -v:\"\" or -v- : remove volumename. This deletes the volume for LVM",
  "   -p:part      : set partition name for this partition",
  "   -p:\"\" or -p- : remove partitionname. LVM will use a default.",
  "   -l:drive     : set prefered driveletter for the volume",
  "   -l:\"\" or -l- : remove driveletter for the volume (hide)",
  "   -m    or -m- : set volume on the IBM BootManager menu, or remove it",
  "   -i    or -i- : set installable status for volume,  or remove it",
  "   -s           : force synchronization of start/size with p-tables",
  "",
  "   -P-          : Do not prompt for values with a dialog-window",
  "   -D           : Force default values to be used, by deleting existing",
  "   -J           : Allow JFS volume creation (recovery, not new ones!)",
  "   -V           : Automatically assign a volume-name for a new partition",
  "",
  "   -c           : Update CRC values for LVM sectors on selected disk(s)",
  "   -G           : Update LVM disk-geometry to match the Zarvo L-Geo",
  "   -n[:name]    : With no PID or PID specified as '*' (disk update)",
  "                  set new disk name for selected disk(s), optional prompt",
  "                  When changing the name, the internal LVM DiskID",
  "                  will be synchronized for all partitions too.",
  "   -n[:name]    : With an explicit PID specified (partition update)",
  "                  set default disk name, if no LVM diskname present",
  "",
  "   -d:nr        : disk number, restrict updates to specified disk only",
  "   -d           : restrict updates to the current disk only",
  "",
  nullptr
};

// This keeps the last byte of a 20-byte name field zero; a field without that zero raises the
// VOLNAME20 or PARTNAME20 warning in zrvMergeLvmDriveInfo.
#define LVM_NAME_KEPT (ZRV_LVM_NAME - 1)   // characters a new name keeps

// A name option: its text (cut to the kept length), "-" for a removal
// (-x- or an empty text), nothing when absent.
static void nameOption(char option, char *out, size_t size)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o == nullptr) {
    // An absent option leaves the output untouched, so an empty field means "keep the name" and
    // "-" means "remove it".
    return;
  }
  const char *text = o->type == QXA_STRING ? o->value.string : "";
  bool removal = (o->type == QXA_NUMBER && o->value.number == 0) || o->type == QXA_NOVALUE ||
                 (o->type == QXA_STRING && text[0] == 0);
  if (removal) {
    snprintf(out, size, "-");
  } else if (o->type == QXA_NUMBER) {
    // A name made of digits arrives as a number and is turned back into text: -v:123 gives the
    // name "123".
    snprintf(out, size, "%u", o->value.number);
  } else {
    snprintf(out, size, "%.*s", LVM_NAME_KEPT, text);
  }
}

static bool truthOf(u32 option)
{
  return QxaOptionYes(QXA_CUR, option);
}

// The request for one partition from the command's options.
static void partitionRequest(S_CBINFO *cbi, S_PARTINFO *p)
{
  nameOption('v', cbi->volName, sizeof cbi->volName);
  nameOption('p', cbi->partName, sizeof cbi->partName);
  QXA_OPTION *l = QxaGetOption(QXA_CUR, 'l');
  if (l != nullptr) {
    // Only the first character counts, so "e:" gives "E". Every other form becomes "-", the
    // removal; zrvFdskCmdLvm has already refused nonzero numbers and texts that start with a
    // non-letter.
    if (l->type == QXA_STRING && l->value.string[0] != 0 && isalpha((u8)l->value.string[0])) {
      cbi->shortName[0] = (char)toupper((u8)l->value.string[0]);
      cbi->shortName[1] = 0;
    } else {
      snprintf(cbi->shortName, sizeof cbi->shortName, "-");
    }
  }
  // For ntype and ptype, 0xFF stands for an option that was not given, while 0 and 1 are explicit
  // settings.
  cbi->ntype = 0xFF;
  if (QxaOption(QXA_CUR, 'm')) cbi->ntype = truthOf('m') ? 1 : 0;
  // The long option is read after -m and therefore wins when both are given.
  if (QxaOption(QXA_CUR, ZRV_OPT_MENU)) cbi->ntype = truthOf(ZRV_OPT_MENU) ? 1 : 0;
  cbi->ptype = QxaOption(QXA_CUR, 'i') ? (truthOf('i') ? 1 : 0) : 0xFF;
  cbi->flag2 = truthOf('s') ? 1 : 0;
  cbi->flag3 = truthOf('D') ? 1 : 0;
  cbi->partInfo = p;
  cbi->disknr = p->disknr;
  cbi->stopOnSkip = 1;
  cbi->Option = 1;
}

QXRC zrvLvmSetInfoFor(S_PARTINFO *p, S_CBINFO *cbi, bool batch)
{
  cbi->partInfo = p;
  cbi->disknr = p->disknr;
  cbi->stopOnSkip = 1;
  cbi->Option = 1;
  // The previous mode is put back after the operation, so a batch step inside a larger command
  // does not change that command's own mode. With batch false the current mode simply stays in
  // force.
  u32 was = zrva->batch;
  if (batch) zrva->batch = 1;
  QXRC rc = zrvProcessPlvm(zrvFdskLvmSetInfo, cbi);
  zrva->batch = was;
  return rc;
}

// Runs the LVM operation for one partition with a prepared request.
[[nodiscard]] static QXRC lvmPartition(S_CBINFO *cbi, S_PARTINFO *p, bool report)
{
  QXRC rc = zrvLvmSetInfoFor(p, cbi, false);
  if (rc == 0 && report) {
    QxPrint("\nLVM info (DLAT) for partition %02hu ", p->id);
    // A return code of 0 alone does not prove that an entry was changed; the updated field tells
    // the two cases apart.
    if (cbi->updated == 1) {
      QxPrint("successfully updated\n");
      zrvFdskSingleAutoShow(p->disknr);
    } else {
      QxPrint("not found!\n");
    }
  }
  return rc;
}

[[nodiscard]] static QXRC lvmDiskUpdate(S_CBINFO *cbi)
{
  QXA_OPTION *n = QxaGetOption(QXA_CUR, 'n');
  if (n != nullptr) {
    if (n->type == QXA_STRING && n->value.string[0] != 0) {
      snprintf(cbi->volName, sizeof cbi->volName, "%.*s", LVM_NAME_KEPT, n->value.string);
    } else {
      snprintf(cbi->volName, sizeof cbi->volName, "-");
      snprintf(cbi->partName, sizeof cbi->partName, "-");
      cbi->number = 0;
    }
    QX_TRACE(70, "LVM disknr %hu prompt %u %s %s\n", cbi->disknr, cbi->number, cbi->volName, cbi->partName);
  }
  // With -G alone Option stays 0 and only state is set; -c or -n sets Option, and both can be set
  // in one run.
  cbi->Option = (QxaOption(QXA_CUR, 'c') || n != nullptr) ? 1 : 0;
  cbi->state = QxaOption(QXA_CUR, 'G') ? 1 : 0;
  cbi->partInfo = nullptr;
  // Comparing this counter before and after shows whether anything was written, even when the
  // operation ends with an error partway through the disks.
  u32 written = zrvTablesWritten;
  QXRC rc = zrvItteratePlvm(zrvFdskLvmSetInfo, cbi);
  if (zrvTablesWritten != written) {
    zrvFdskChanged();
  }
  // The model is dropped on failure too, since some disks may have been changed before the error.
  zrvDropDiskInfo();
  (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  return rc;
}

QXRC zrvFdskCmdLvm(const char *)
{
  const char *arg = QxaArg(1);
  bool partGiven = arg[0] != 0;
  // The checksum update works on whole disks, so -c together with a partition shows the usage text
  // instead of running.
  if (QxaOption(QXA_CUR, '?') || strchr(arg, '?') != nullptr || (QxaOption(QXA_CUR, 'c') && partGiven)) {
    QxShowTxt(cmd_lvm);
    return 0;
  }
  // A drive letter is A to Z; "-l-" or an empty text removes it.
  if (QXA_OPTION *l = QxaGetOption(QXA_CUR, 'l'); l != nullptr &&
      ((l->type == QXA_NUMBER && l->value.number != 0) ||
       (l->type == QXA_STRING && l->value.string[0] != 0 && !isalpha((u8)l->value.string[0])))) {
    // The refusal comes before the request is touched. The echoed text is cut to 15 characters and
    // passed through zrvVisibleName before it is printed.
    char text[16], vis[40];
    if (l->type == QXA_NUMBER) {
      snprintf(text, sizeof text, "%u", l->value.number);
    } else {
      snprintf(text, sizeof text, "%s", l->value.string);
    }
    QxPrint("\nDrive letter '%s' is not a letter A to Z, nothing changed\n", zrvVisibleName(vis, sizeof vis, text));
    return ZRV_BAD_VALUE;
  }
  S_CBINFO *cbi = &fdskCbi;
  u16 partDisk = 0;
  if (QXRC drc = zrvFdskDiskNumber('d', ".", "", &partDisk); drc != 0) {
    return drc;                          // -d names no disk: nothing is touched
  }
  // The same option is read with another default: without -d a disk update covers all disks, while
  // partDisk falls back to the current one.
  cbi->disknr = zrvGetDiskNumber('d', "*", "", false);
  QX_TRACE(70, "1st disknr-set as: %hu\n", cbi->disknr);
  QxaGetArgString(QXA_CUR, 0, 0xFFFF, sizeof cbi->pname, cbi->pname);

  QXRC rc = 0;
  u32 written = zrvTablesWritten;
  // -n goes to the disk update only without a partition. With one, the request takes the partition
  // path, where -n does not fill the name fields.
  if (QxaOption(QXA_CUR, 'c') || QxaOption(QXA_CUR, 'G') || (QxaOption(QXA_CUR, 'n') && !partGiven)) {
    rc = lvmDiskUpdate(cbi);
  } else {
    bool diskLimit = QxaOption(QXA_CUR, 'd');
    // -d without a partition means every partition of that disk, so "LVM -d:2 -l-" walks disk 2.
    // With neither there is nothing to select and the usage is shown.
    const char *text = partGiven ? arg : diskLimit ? "*" : "";
    if (text[0] == 0) {
      QxShowTxt(cmd_lvm);
      return 0;
    }
    S_PARTINFO *part = nullptr;
    QXRC prc = 0;
    u16 pid = zrvParsePartSpec(text, partDisk, &part, &prc);
    if (prc != 0) {
      return prc;                        // no partition number: refused, its message shown
    }
    if (pid == 0 || part == nullptr) {
      QxPrint("\nPartition '%s' not found\n", text);
      return ZRV_NOT_FOUND;
    }
    const S_DISKINFO *limit = diskLimit ? zrvGetDiskInfo(partDisk) : nullptr;
    bool walk = pid == ZRV_ALL_PARTS;
    if (walk) {
      // A limited walk starts at the disk's first partition. If that is 0, the loop below does not
      // run.
      pid = limit ? limit->firstPid : 1;
    } else {
      pid = part->id;
    }
    char pname[sizeof cbi->pname];
    // The walk clears the whole request between partitions, so this text is kept aside and copied
    // back on each round.
    memcpy(pname, cbi->pname, sizeof pname);
    u32 steps = 0;
    bool done = false;                   // a partition of the walk went through
    // The step count bounds the walk even when the operation keeps moving back and forth between
    // two partitions.
    while (pid != 0 && steps++ <= ZRV_MAX_PARTITIONS) {
      S_PARTINFO *p = zrvGetPartInfo(pid);
      // Stepping past either end of the disk, or to a number without a record, ends the walk
      // normally.
      if (p == nullptr || (limit && (pid < limit->firstPid || pid > limit->lastPid))) {
        break;
      }
      partitionRequest(cbi, p);
      memcpy(cbi->pname, pname, sizeof pname);
      rc = lvmPartition(cbi, p, true);
      done = done || rc == 0;
      // The operation can leave 101 or 102 in state to ask for the next or the previous partition;
      // from partition 5 these lead to 6 and 4. Otherwise a "*" walk moves forward by itself and a
      // single partition ends here.
      u32 next = (cbi->state == 101 || cbi->state == 102) ? cbi->state : walk ? 101 : 0;
      // ZRV_NO_CHANGES does not stop the walk, but any other error does.
      if (next == 0 || QxAbort() || (rc != 0 && rc != ZRV_NO_CHANGES)) {
        break;
      }
      *cbi = S_CBINFO{};
      // Only the direction survives the reset, so no name or letter carries over; partitionRequest
      // fills the rest from the options again.
      cbi->state = next;
      pid = next == 101 ? (u16)(pid + 1) : (u16)(pid - 1);
    }
    // A partition the walk skipped is no failure of the others: their
    // updates, reported as done, stand.
    if (walk && done && rc == ZRV_NO_CHANGES) {
      rc = 0;
    }
    if (zrvTablesWritten != written) {
      zrvDropDiskInfo();
    }
  }
  // An abort that ended the walk is cancelled here, so that it does not carry over into the next
  // command.
  QxCancelAbort();
  return rc;
}

// "plist lvm", or the LVM query of one partition without dialog followed by
// the display of the sector it left below the navigation.
QXRC zrvFdskCmdLvmShow(const char *)
{
  const char *arg = QxaArg(1);
  if (arg[0] == '*') {
    const char *values[] = {"lvm"};
    return zrvRunTyped("plist", values, 1, nullptr, 1);
  }
  const char *values[] = {arg};
  return zrvRunAndShow("lvm", values, 1, "-P- -Q -R");
}

// ---------------------------------------------------------------------------
// VCU

S_LVMPRESERVE *zrvLvmVcuPreservation(void)
{
  u16 count = zrvPartitions();
  if (count == 0) {
    return nullptr;
  }
  // The extra record lets a PID index the array directly. Zeroed records mean "nothing to keep",
  // which is also what a partition without a record leaves behind.
  S_LVMPRESERVE *rec = (S_LVMPRESERVE *)calloc((size_t)count + 1, sizeof(S_LVMPRESERVE));
  if (rec == nullptr) {
    return nullptr;
  }
  for (u16 pid = 1; pid <= count; pid++) {
    const S_PARTINFO *p = zrvGetPartInfo(pid);
    if (p == nullptr) {
      continue;
    }
    S_LVMPRESERVE *r = &rec[pid];
    // The drive text has the forms that zrvMergeLvmDriveInfo writes: "Ce" keeps C, "-e" keeps E,
    // "e2" keeps e (made upper case when applied), and "--" keeps nothing.
    if (p->drive[0] != 0 && p->drive[0] != '-') {
      r->letter = p->drive[0];
    } else if (p->drive[0] == '-' && isalpha((u8)p->drive[1])) {
      r->letter = (char)toupper((u8)p->drive[1]);   // the letter only LVM holds
    }
    if (p->blabel[0] != 0) {
      // Only a boot label sets onMenu. A name taken from the volume label below is kept without
      // asking for a menu entry.
      r->onMenu = 1;
      snprintf(r->name, sizeof r->name, "%s", p->blabel);
    } else if (p->label[0] != 0 && (u8)p->label[0] != 0xAE && p->label[0] != ' ' &&
               strstr(p->label, "NONAME") == nullptr) {
      snprintf(r->name, sizeof r->name, "%.*s", (int)sizeof p->label, p->label);
    }
  }
  return rec;
}

static void vcuUsage(const char *word)
{
  QxPrint("Perform 'Volume Conversion' adding LVM-information to partitions\n\n");
  QxPrint(" Usage: %s disk | . | * | -d[:nr]\n\n  disk      = disk-number, '.' for current or '*' for all disks\n",
          word);
}

QXRC zrvFdskCmdVcu(const char *word)
{
  const char *arg = QxaArg(1);
  // -d and a disk argument both name the disk, so giving both shows the usage.
  if ((QxaOption(QXA_CUR, 'd') && arg[0] != 0) || arg[0] == '?' || QxaOption(QXA_CUR, '?')) {
    vcuUsage(word);
    return 0;
  }
  u16 disk;
  if (QXRC rc = zrvFdskDiskNumber('d', "*", arg, &disk); rc != 0) {
    return rc;
  }
  if (disk == 0) {
    disk = ZRV_ALL_DISKS;
  }
  char diskText[8];
  if (disk == ZRV_ALL_DISKS) {
    snprintf(diskText, sizeof diskText, "*");
  } else {
    snprintf(diskText, sizeof diskText, "%hu", disk);
  }
  if (!zrva->batch &&
      !QxConfirm(0, "Delete existing and create new default LVM information for %s %s ? [Y/N] : ",
                 disk == ZRV_ALL_DISKS ? "ALL" : "disk", disk == ZRV_ALL_DISKS ? "disks" : diskText)) {
    return ZRV_NO_CHANGES;
  }
  // This must happen before the clear step, which removes the information the records are taken
  // from. The pointer frees them on every way out, and a null result skips the step that applies
  // them.
  std::unique_ptr<S_LVMPRESERVE, decltype(&free)> kept(zrvLvmVcuPreservation(), &free);
  u16 first = 1, last = zrvPartitions();
  if (disk != ZRV_ALL_DISKS) {
    const S_DISKINFO *d = zrvGetDiskInfo(disk);
    // An unknown disk gives the range 0 to 0, for which the loop that applies the values does not
    // run.
    first = d ? d->firstPid : 0;
    last = d ? d->lastPid : 0;
  }

  // The rebuild: PCLEAR of the LVM sectors, then new default LVM
  // information on every partition of the disk(s), without AutoShow.
  char diskOption[24] = "-B -Q -V";
  // The default text covers all disks, so a single-disk rebuild has to add the limit; otherwise
  // the "*" below would reach partitions on other disks.
  if (disk != ZRV_ALL_DISKS) snprintf(diskOption, sizeof diskOption, "-B -Q -V -d:%hu", disk);
  char *autoShow = zrvFdskAutoShowText();
  char savedShow[ZRV_AUTOSHOW_SIZE];
  // The AutoShow text is a shared buffer. It is saved and set to "-" here, and no return may come
  // between this point and the restore at the end.
  snprintf(savedShow, sizeof savedShow, "%s", autoShow);
  snprintf(autoShow, ZRV_AUTOSHOW_SIZE, "-");
  QxPrint("\nDelete old and create new default LVM info ...\n");
  const char *clear[] = {diskText, "lvm"};
  const char *every[] = {"*"};
  // A step that fails ends the rebuild with its rc: the next one would
  // report success over it.
  QXRC rc = zrvRunTyped("pclear", clear, 2, "-B -Q", 1);
  // An abort leaves rc at 0, so it is tested separately here and again in the loop below.
  if (rc == 0 && !QxAbort()) rc = zrvRunTyped("lvm", every, 1, diskOption, 1);

  if (rc == 0 && kept) {
    // Names and letters go to the operation as data, never as command text.
    QxPrint("\nApply preserved driveletters and names ...\n");
    u32 batch = zrva->batch;
    // Batch mode covers the whole loop and is restored after it, also when an error breaks out.
    zrva->batch = 1;
    // The test for 0 covers an unknown disk and also ends the loop if the 16-bit counter wraps.
    for (u16 pid = first; pid != 0 && pid <= last && !QxAbort(); pid++) {
      const S_LVMPRESERVE *r = &kept.get()[pid];
      // Saved values are matched by PID alone, so partition numbers must not change between saving
      // and this point.
      S_PARTINFO *p = zrvGetPartInfo(pid);
      if (p == nullptr || (r->letter == 0 && r->name[0] == 0 && !r->onMenu)) {
        continue;
      }
      S_CBINFO cbi = {};
      // Without a saved menu name the field gets 0xFF, the value for an option not given, rather
      // than 0, which would be an explicit "off".
      cbi.ntype = r->onMenu ? 1 : 0xFF;
      cbi.ptype = 0xFF;
      if (r->letter != 0) {
        cbi.shortName[0] = (char)toupper((u8)r->letter);
      }
      // With no saved name volName stays empty, which requests no change to the name the rebuild
      // assigned.
      if (r->name[0] != 0) {
        snprintf(cbi.volName, sizeof cbi.volName, "%.*s", LVM_NAME_KEPT, r->name);
      }
      snprintf(cbi.pname, sizeof cbi.pname, "%s", "VCU");
      QxPrint("\nPartition %02hu : preserved values\n", pid);
      rc = lvmPartition(&cbi, p, false);
      if (rc == ZRV_NO_CHANGES) {
        // Values that already match are no failure, so the loop goes on. Any other error ends it,
        // and the remaining partitions keep their new defaults.
        rc = 0;
      }
      if (rc != 0) {
        break;
      }
    }
    zrva->batch = batch;
    // The loop may have changed letters and names on disk, so the records in memory are dropped.
    zrvDropDiskInfo();
  }
  snprintf(autoShow, ZRV_AUTOSHOW_SIZE, "%s", savedShow);
  // This runs whatever rc is, because the clear step may have written sectors before a later step
  // failed.
  zrvFdskChanged();
  return rc;
}
