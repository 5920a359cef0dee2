// IBM boot manager: its settings sector (menu time-out, default system,
// next boot), its protection against the Windows 2000 disk checker, and the
// commands BMP, ZRVIBMGR, W2KBM, SETBOOT and SETNAME.
#include "engine/partition/zrvpart.h"
#include "support/ondisk/fat.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define BM_SETTINGS_SECT  1       // sector +1: the settings
#define BM_NAMES_SECT     3       // sectors +3 to +5: the primary-names table
#define BM_IMAGE_SECTS    30      // sectors of a boot-manager image
#define BM_W2K_RESERVED   30      // reserved sectors that the disk checker leaves alone
#define BM_TIMEOUT        6
#define BM_INDEX          8
#define BM_ADVANCED       9
#define BM_FORCED         10
#define BM_CLASSIC(i)     (20 + 12 * (i))
#define BM_LVMNAME(i)     (92 + 24 * (i))
#define BM_CLASSIC_LEN    8
#define BM_LVMNAME_LEN    20
#define BM_SYSTEMS        6
#define BM_NOCHANGE       0xEE
#define BM_MAX_SECONDS    3640    // the tick word holds 65535 ticks of 1/18 s
#define ZIF_NOHEADER      0x0400  // image writer: raw sectors, no file header

static const ZRV_FDSK_SERVICES *services = nullptr;

void zrvRegisterFdskServices(const ZRV_FDSK_SERVICES *s)
{
  services = s;
}

// The boot-manager PSN of a disk (0: the disk that holds the boot manager);
// false with the message when it has none.
static bool bootManagerOf(u16 *disk, u32 *psn)
{
  u16 asked = *disk;
  if (*disk == 0) {
    *disk = zrva->bmgrDisk;
  }
  S_DISKINFO *d = *disk != 0 && *disk <= zrvPartitionableDisks() ? zrvGetDiskInfo(*disk) : nullptr;
  if (d == nullptr || d->bmgrPsn == ZRV_NO_BMGR || d->bmgrPsn > 0xFFFFFFFFu - BM_NAMES_SECT) {
    QxPrint("There is no bootmanager present on ");
    if (asked == zrva->bmgrDisk || *disk == 0) {
      QxPrint("any disk\n");
    } else {
      QxPrint("disk %u\n", asked);
    }
    return false;
  }
  *psn = d->bmgrPsn;
  return true;
}

// The boot manager's partition on a disk: the primary of its type that
// starts at the boot manager's first sector; NULL when none does.
static const S_PARTINFO *bootManagerPartition(u16 disk, u32 psn)
{
  for (u16 pid = 1; pid <= zrvPartitions(); pid++) {
    const S_PARTINFO *p = zrvGetPartInfo(pid);
    if (p != nullptr && p->disknr == disk && p->primary && p->entry.type == 0x0A && p->basePsn == psn) {
      return p;
    }
  }
  return nullptr;
}

// The boot manager's sectors first..first+count-1 lie on its disk and in
// its own partition: a table that puts the boot manager at the disk's end
// would otherwise read nothing and report the change as done, and one that
// makes its partition smaller than these sectors would have them read from
// and written to the partition after it. False after the message.
bool zrvBmSectorsInside(u16 disk, u32 first, u32 count)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr || d->bmgrPsn == ZRV_NO_BMGR) {
    return false;
  }
  u64 from = (u64)d->bmgrPsn + first, to = from + count - 1;
  if (to >= d->disksects) {
    QxPrint("Boot manager sectors 0x%8.8llx to 0x%8.8llx lie beyond the end of disk %u (0x%8.8x sectors)\n",
            (unsigned long long)from, (unsigned long long)to, disk, d->disksects);
    return false;
  }
  const S_PARTINFO *p = bootManagerPartition(disk, d->bmgrPsn);
  if (p != nullptr && to > p->lastPsn) {
    QxPrint("Boot manager sectors 0x%8.8llx to 0x%8.8llx lie beyond the end of its partition "
            "(0x%8.8x to 0x%8.8x) on disk %u\n",
            (unsigned long long)from, (unsigned long long)to, p->basePsn, p->lastPsn, disk);
    return false;
  }
  return true;
}

// A fixed-width name field made fit for printing.
static const char *nameField(char *out, size_t size, const u8 *field, size_t width)
{
  char raw[BM_LVMNAME_LEN + 1];
  if (width > BM_LVMNAME_LEN) width = BM_LVMNAME_LEN;
  memcpy(raw, field, width);
  raw[width] = 0;
  return zrvVisibleName(out, size, raw);
}

void zrvFdskBmInfoDisplay(const u8 *s)
{
  QxPrint("\n");
  u16 ticks = (u16)(s[BM_TIMEOUT] | (s[BM_TIMEOUT + 1] << 8));
  if (ticks != 0xEEEE) {
    QxPrint("Timeout value sec : ");
    if (ticks == 0xFFFF) {
      QxPrint("None%*.*s= Wait for selection\n", 34, 34, "");
    } else {
      QxPrint("%u\n", ticks / 18u);
    }
  }
  if (s[BM_INDEX] != BM_NOCHANGE) {
    QxPrint("System boot index : %u          ", s[BM_INDEX]);
  }
  if (s[BM_ADVANCED] != BM_NOCHANGE) {
    QxPrint("Advanced display  : %s", s[BM_ADVANCED] ? "Yes" : "No");
  }
  QxPrint("\n");
  if (s[BM_FORCED] != BM_NOCHANGE) {
    QxPrint("Forced boot drive : ");
    if (s[BM_FORCED] == 0) {
      QxPrint("None%*.*s= Not set (by /ibd:d)\n", 34, 34, "");
    } else {
      char letter = isprint(s[BM_FORCED]) ? (char)s[BM_FORCED] : '.';
      QxPrint("%s%c%s\n", CBG, letter, CNN);
    }
  }
  for (u32 i = 0; i < BM_SYSTEMS; i++) {
    const u8 *classic = s + BM_CLASSIC(i);
    const u8 *lvm = s + BM_LVMNAME(i);
    if (classic[0] == BM_NOCHANGE && lvm[0] == BM_NOCHANGE) {
      continue;
    }
    char name[64];
    QxPrint("System %u, classic : ", i);
    if (classic[0] == BM_NOCHANGE) {
      QxPrint("--same--  ");
    } else {
      QxPrint("%-*.*s  ", BM_CLASSIC_LEN, BM_CLASSIC_LEN,
              classic[0] ? nameField(name, sizeof name, classic, BM_CLASSIC_LEN) : "None");
    }
    if (lvm[0] == BM_NOCHANGE) {
      QxPrint(" LVM:  No change requested  ");
    } else {
      QxPrint(" LVM: %-*.*s  ", BM_LVMNAME_LEN, BM_LVMNAME_LEN,
              lvm[0] ? nameField(name, sizeof name, lvm, BM_LVMNAME_LEN) : "None");
    }
    QxPrint("%s\n", i == 0 ? "= Default system" : i == 4 ? "= Forced boot (/iba:)" : i == 5 ? "= Last booted system" : "");
  }
}

// ---------------------------------------------------------------------------
// Sector operations

[[nodiscard]] static QXRC bmUpdate(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  const u8 *s = (const u8 *)cbi->partInfo;
  switch (phase) {
  case 0: {
    QxPrint("\nBootmanager values to be updated:\n");
    zrvFdskBmInfoDisplay(s);
    if (!zrva->batch && !cbi->Confirmed &&
        !QxConfirm(0, "%s%s [Y/N] : ", cbi->pname, strchr(cbi->pname, '?') ? "" : "Update Bootmanager info ?")) {
      return ZRV_FAILED;
    }
    return 0;
  }
  case 1:
    if (s[BM_TIMEOUT] != BM_NOCHANGE || s[BM_TIMEOUT + 1] != BM_NOCHANGE) {
      memcpy(sector + BM_TIMEOUT, s + BM_TIMEOUT, 2);
    }
    for (u32 off : {BM_INDEX, BM_ADVANCED, BM_FORCED}) {
      if (s[off] != BM_NOCHANGE) {
        sector[off] = s[off];
      }
    }
    for (u32 i = 0; i < BM_SYSTEMS; i++) {
      if (s[BM_CLASSIC(i)] != BM_NOCHANGE) {
        memcpy(sector + BM_CLASSIC(i), s + BM_CLASSIC(i), BM_CLASSIC_LEN);
      }
      if (s[BM_LVMNAME(i)] != BM_NOCHANGE) {
        memcpy(sector + BM_LVMNAME(i), s + BM_LVMNAME(i), BM_LVMNAME_LEN);
      }
    }
    return ZRV_PENDING;
  case 2:
    return 0;
  default:
    return ZRV_FAILED;
  }
}

[[nodiscard]] static QXRC bmQuery(u8 *sector, u32 phase, S_CBINFO *)
{
  if (phase == 1) {
    zrvFdskBmInfoDisplay(sector);
    return 0;
  }
  return phase <= 2 ? 0 : ZRV_FAILED;
}

[[nodiscard]] static QXRC bmSurviveW2K(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  ZRV_FAT_BOOT *b = zrvOnDiskW<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  if (b == nullptr) return ZRV_FAILED;
  u16 reserved = b->ReservedSectors.get();
  bool proof = reserved >= BM_W2K_RESERVED;
  switch (phase) {
  case 0:
    QxPrint("\nBootmanager  disk : %s%hu%s, Windows-2000 CHKDSK survival check,\n"
            "FAT bootsector shows %hu reserved sectors: %s%sW2K-proof%s!\n",
            CBC, cbi->disknr, CNN, reserved, proof ? CBG : CBR, proof ? "" : "NOT ", CNN);
    if (proof || zrva->batch || cbi->Confirmed) {
      return 0;
    }
    return QxConfirm(0, "Disk-%hu BM has %hu reserved sector(s), it IS NOT protected against W2K chkdsk\n\n"
                        "Force the guaranteed safe value %hu ? [Y/N] : ",
                     cbi->disknr, reserved, (u16)BM_W2K_RESERVED) ? 0 : ZRV_FAILED;
  case 1:
    if (proof) {
      QxPrint("\nNo change needed ...\n");
      return 0;
    }
    b->SectPerCluster = 0;
    b->ReservedSectors.set(BM_W2K_RESERVED);
    b->RootEntries.set(0);
    b->Sectors16.set(0);
    memcpy(b->f16.Type, "BMGR    ", sizeof b->f16.Type);
    return ZRV_PENDING;
  case 2:
    QxPrint("\nIBM BootManager will now survive a W2K boot and CHKDSK\n");
    return 0;
  default:
    return ZRV_FAILED;
  }
}

// ---------------------------------------------------------------------------
// Settings, query and W2K protection of the boot manager on a disk

// The operation on one sector of the disk's boot manager (`offset` from its
// first sector), with the caller's settings in cbi; ZRV_NOT_FOUND without one.
[[nodiscard]] static QXRC onBootManagerSector(u16 disk, u32 offset, ZRV_SECTOR_OP op, S_CBINFO cbi)
{
  u32 psn = 0;
  if (!bootManagerOf(&disk, &psn)) {
    return ZRV_NOT_FOUND;
  }
  if (!zrvBmSectorsInside(disk, offset, 1)) {
    return ZRV_SN_LIMIT;
  }
  cbi.disknr = disk;
  cbi.sn = psn + offset;
  cbi.snCount = 1;
  return zrvExecOnSectors(op, &cbi);
}

QXRC zrvFdskSetBootUpdate(u16 disk, const u8 *settings, const char *question)
{
  S_CBINFO cbi{};
  cbi.partInfo = (void *)settings;
  // a text longer than the record keeps its end, the line that asks (the
  // command line before it can be as long as the record)
  const char *q = question ? question : "";
  const size_t len = strlen(q);
  if (len >= sizeof cbi.pname) q += len - (sizeof cbi.pname - 1);
  memcpy(cbi.pname, q, strlen(q) + 1);
  return onBootManagerSector(disk, BM_SETTINGS_SECT, bmUpdate, cbi);
}

QXRC zrvFdskSetBootQuery(u16 disk)
{
  S_CBINFO cbi{};
  cbi.noWrite = 1;
  cbi.Confirmed = 1;
  return onBootManagerSector(disk, BM_SETTINGS_SECT, bmQuery, cbi);
}

QXRC zrvFdskBmgrSurviveW2K(u16 disk)
{
  return onBootManagerSector(disk, 0, bmSurviveW2K, S_CBINFO{});
}

// The text value of an option of the current command, "" when absent or
// without value; a number as the operator typed it in decimal.
static void optionText(char option, char *out, size_t size)
{
  out[0] = 0;
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o == nullptr) {
    return;
  }
  if (o->type == QXA_STRING) {
    snprintf(out, size, "%s", o->value.string);
  } else if (o->type == QXA_NUMBER) {
    snprintf(out, size, "%u", o->value.number);
  }
}

void zrvFdskSetbName(u8 *settings, u32 index, char option, char *question, size_t size)
{
  char value[84];
  optionText(option, value, sizeof value);
  u8 work[84];
  size_t len = strnlen(value, BM_LVMNAME_LEN);
  memset(work, value[0] ? ' ' : 0, sizeof work);
  memcpy(work, value, len);
  memcpy(settings + BM_CLASSIC(index), work, BM_CLASSIC_LEN);
  memcpy(settings + BM_LVMNAME(index), work, BM_LVMNAME_LEN);
  if (question != nullptr) {
    snprintf(question, size, "Set system-index %u to '%.*s' ?", index, (int)len, value);
  }
}

// ---------------------------------------------------------------------------
// Commands

// A disk number typed as argument: 0 when empty, false when it is no number.
static bool diskArgument(const char *text, u16 *disk)
{
  *disk = 0;
  u32 v = 0;
  if (text[0] != 0 && (QxaReadNumber(text, QXA_CLASS_OPTION, &v, nullptr) != 0 || v > 0xFFFF)) {
    return false;
  }
  *disk = (u16)v;
  return true;
}

// A number option: its value, a text read by the one number reader (the
// command is refused when it is no number), 0 when absent or without value.
static u32 optionNumber(char option)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o != nullptr && o->type == QXA_NUMBER) return o->value.number;
  return o != nullptr && o->type == QXA_STRING ? QxaParseNumber(o->value.string, QXA_CLASS_OPTION, nullptr) : 0;
}

QXRC zrvFdskCmdBmp(const char *word)
{
  const char *a1 = QxaArg(1);
  if (strchr(a1, '?') != nullptr || QxaOption(QXA_CUR, '?')) {
    QxPrint("\nShow BMGR recorded names for primary partitions\n");
    QxPrint("\n Usage: %s  [disknr]\n", word);
    return 0;
  }
  if (zrvPartitions() == 0 || zrva->bmgrDisk == 0) {
    QxPrint("\nNo IBM BootManager present on any disk\n");
    return 0;
  }
  u16 disk = 0;
  if (QXRC rc = zrvFdskDiskNumber('d', ".", a1, &disk); rc != 0) {
    return rc;
  }
  S_DISKINFO *d = disk != 0 && disk <= zrvPartitionableDisks() ? zrvGetDiskInfo(disk) : nullptr;
  if (d == nullptr || d->bmgrPsn == ZRV_NO_BMGR) {
    QxPrint("\nThere is no BMGR on disk %hu, show default BM\n", disk);
    disk = zrva->bmgrDisk;
    d = zrvGetDiskInfo(disk);
  }
  if (d == nullptr || d->bmgrPsn > 0xFFFFFFFFu - BM_NAMES_SECT) {
    return 0;
  }
  if (!zrvBmSectorsInside(disk, BM_NAMES_SECT, 1)) {
    return ZRV_SN_LIMIT;
  }
  QxPrint("\nDisplay disk-%hu BMGR sector with primary partition BMGR names:\n\n", disk);
  u16 previous = zrva->SINF->disknr;
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  if (rc == 0) {
    u32 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
    rc = zrvSectorAsHex(d->bmgrPsn + BM_NAMES_SECT, (bps ? bps : SECTORSIZE) * 5 / 8);
  }
  if (previous != 0 && previous != disk) {
    (void)zrvSelectDisk(previous, 0, 0);   // back to the disk of before; the rc is the command's
  }
  return rc;
}

QXRC zrvFdskCmdZrvibmgr(const char *word)
{
  const char *a1 = QxaArg(1);
  if (a1[0] == 0) {
    QxPrint("\nCreate IBM BootManager image '%s' for auto-install, or\n"
            "a backup image named by the 2nd parameter\n\n", "zrvibmgr.img");
    QxPrint("\n Usage: %s  disknr-to-get-image-from  [image-filename]\n", word);
    return 0;
  }
  u16 disk = 0;
  if (!diskArgument(a1, &disk) || disk == 0 || disk > zrvPartitionableDisks()) {
    QxPrint("Disk %s is not present\n", a1);
    return 0;
  }
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr || d->bmgrPsn == ZRV_NO_BMGR || d->bmgrPsn > 0xFFFFFFFFu - BM_IMAGE_SECTS) {
    QxPrint("Disk %s does not contain a valid IBM BootManager\n", a1);
    return 0;
  }
  if (!zrvBmSectorsInside(disk, 0, BM_IMAGE_SECTS)) {
    return ZRV_SN_LIMIT;
  }
  if (services == nullptr || services->saveImageAs == nullptr) {
    return zrvNotYetAvailable(word);
  }
  const char *given = QxaArgOr(2, "zrvibmgr.img");
  if (!QxFnameNamesFile(given)) return ZRV_BAD_FILENAME;
  if (strlen(given) >= QX_PATH_SIZE) {
    QxPrint("Image file name is longer than %u characters\n", QX_PATH_SIZE - 1);
    return ZRV_BAD_VALUE;
  }
  char name[QX_PATH_SIZE + 8];
  snprintf(name, sizeof name, "%s", given);
  QxFnameExtension(name, "img");
  u16 previous = zrva->SINF->disknr;
  u32 psn = d->bmgrPsn;
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  if (rc == 0) {
    char shown[QX_PATH_SIZE];
    QxPrint("\nCreate image '%s' for BMGR on disk-%hu ...\n\n", zrvVisibleName(shown, sizeof shown, name), disk);
    rc = services->saveImageAs(psn, BM_IMAGE_SECTS, name, ZIF_NOHEADER, 0);
  }
  if (previous != 0 && previous != disk) {
    (void)zrvSelectDisk(previous, 0, 0);   // back to the disk of before; the rc is the command's
  }
  return rc;
}

QXRC zrvFdskCmdW2kbm(const char *word)
{
  const char *a1 = QxaArg(1);
  if (strchr(a1, '?') != nullptr || QxaOption(QXA_CUR, '?')) {
    QxPrint("\nProtect IBM BootManager from Win2000 CHKDSK\n");
    QxPrint("\n Usage: %s  [disknr-with-BM]\n", word);
    return 0;
  }
  u16 disk = 0;
  if (!diskArgument(a1, &disk)) {
    QxPrint("Invalid disk number: %s\n", a1);
    return ZRV_BAD_VALUE;
  }
  zrvPartitions();
  u32 written = zrvTablesWritten;
  QXRC rc = zrvFdskBmgrSurviveW2K(disk);
  if (rc == 0 && zrvTablesWritten != written) {
    (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  }
  return rc;
}

// A drive letter for the boot manager: A to Z (an empty value clears it
// where `none` allows that); false after the message.
static bool bootLetter(const char *value, bool none)
{
  if ((value[0] == 0 && none) || isalpha((u8)value[0])) {
    return true;
  }
  char vis[40];
  QxPrint("\nDrive letter '%s' is not a letter A to Z, nothing changed\n", zrvVisibleName(vis, sizeof vis, value));
  return false;
}

static void setbootUsage(const char *word)
{
  QxPrint("\n Usage: %s  -option[:value]\n", word);
  QxPrint("\n options: -q:disk      (query BMGR settings on 'disk')\n"
          "          -t:timeout   (seconds or NO)\n"
          "          -m:mode      (normal or advanced)\n"
          "          -x:num       (set system-index to 'num')\n"
          "     -[0..5]:name      (set system 0..5 to 'name')\n"
          "        -ibd:d         (reboot from drive d, /IBD)\n"
          "        -iba:BMGR name (reboot from BMGR name, /IBA)\n"
          "          -n:d         (set next-boot to drive d)\n"
          "          -a:BMGR name (set next-boot to BMGR name)\n"
          "          -b           ([shutdown] and reboot now)\n");
}

QXRC zrvFdskCmdSetboot(const char *word)
{
  u8 settings[232];
  memset(settings, BM_NOCHANGE, sizeof settings);
  char question[160] = "";
  char head[300], args[260] = "";
  QxaGetArgString(QXA_CUR, 0, 0xFFFF, sizeof args, args);
  snprintf(head, sizeof head, "Command is: %s\n\n", args);
  bool update = false, reboot = false;
  QXRC rc = 0;

  for (char n = '0'; n <= '5'; n++) {
    if (QxaOption(QXA_CUR, n)) {
      zrvFdskSetbName(settings, (u32)(n - '0'), n, question, sizeof question);
      update = true;
    }
  }
  u32 optc = QxaGetOptc(QXA_CUR);
  u32 argc = QxaGetArgc(QXA_CUR);
  bool help = QxaOption(QXA_CUR, '?') || QxaOption(QXA_CUR, 'h');
  if (help || optc == 0 || argc > 1) {
    setbootUsage(word);
    if (argc > 1) {
      char extra[260] = "";
      QxaGetArgString(QXA_CUR, 1, 0, sizeof extra, extra);
      QxPrint("\nWarning, argument : '%s' unexpected!\n", extra);
    }
  }
  if (help) {
    return 0;                            // asking for help neither writes nor reboots
  }
  // The disk to query (0: the boot manager's), refused before anything is
  // written when it names no disk
  u16 queryDisk = 0;
  if (QXA_OPTION *q = QxaGetOption(QXA_CUR, 'q');
      q != nullptr && q->type != QXA_NOVALUE && !(q->type == QXA_NUMBER && q->value.number == 0)) {
    if (QXRC drc = zrvFdskDiskNumber('q', "", "", &queryDisk); drc != 0) {
      return drc;
    }
    if (queryDisk == ZRV_ALL_DISKS) queryDisk = 0;
  }
  char value[84];
  if (QxaOption(QXA_CUR, 'a')) {
    zrvFdskSetbName(settings, 4, 'a', nullptr, 0);
    optionText('a', value, sizeof value);
    snprintf(question, sizeof question, "Set next reboot to '%.20s' ?", value);
    update = true;
  }
  if (QxaOption(QXA_CUR, 'b')) {
    reboot = true;
  }
  if (QxaOption(QXA_CUR, 'i')) {
    optionText('i', value, sizeof value);
    if (strlen(value) == 1) {
      if (!bootLetter(value, false)) return ZRV_BAD_VALUE;
      settings[BM_FORCED] = (u8)toupper((u8)value[0]);
      snprintf(question, sizeof question, "Reboot to driveletter '%c:' ?", settings[BM_FORCED]);
    } else {
      zrvFdskSetbName(settings, 4, 'i', nullptr, 0);
      snprintf(question, sizeof question, "Reboot to '%.20s' ?", value);
    }
    update = true;
    reboot = true;
  }
  if (QxaOption(QXA_CUR, 'm')) {
    optionText('m', value, sizeof value);
    bool advanced = toupper((u8)value[0]) == 'A';
    settings[BM_ADVANCED] = advanced ? 1 : 0;
    snprintf(question, sizeof question, "Set BM-menu-mode to %s ?", advanced ? "advanced" : "normal");
    update = true;
  }
  if (QxaOption(QXA_CUR, 'n')) {
    optionText('n', value, sizeof value);
    if (!bootLetter(value, true)) return ZRV_BAD_VALUE;
    settings[BM_FORCED] = (u8)toupper((u8)value[0]);
    snprintf(question, sizeof question, "Set next reboot to driveletter %c: ?",
             settings[BM_FORCED] ? settings[BM_FORCED] : ' ');
    update = true;
  }
  if (QxaOption(QXA_CUR, 't')) {
    optionText('t', value, sizeof value);
    u32 seconds = isdigit((u8)value[0]) ? optionNumber('t') : 0;   // a word ("NO"): no time-out
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    if (seconds > BM_MAX_SECONDS) {
      setbootUsage(word);
      QxPrint("\nA time-out of more than %u seconds cannot be kept by the boot manager\n", BM_MAX_SECONDS);
      return ZRV_BAD_VALUE;
    }
    u16 ticks = seconds == 0 ? 0xFFFF : (u16)(seconds * 18);
    settings[BM_TIMEOUT] = (u8)ticks;
    settings[BM_TIMEOUT + 1] = (u8)(ticks >> 8);
    if (seconds == 0) {
      snprintf(question, sizeof question, "Set BM-menu to NO-timeout (no menu!) ?");
    } else {
      snprintf(question, sizeof question, "Set BM-menu to a %hu second timeout ?", (u16)seconds);
    }
    update = true;
  }
  if (QxaOption(QXA_CUR, 'x')) {
    if (QxaGetOption(QXA_CUR, 'x')->type == QXA_NOVALUE) {
      QxPrint("\nOption -x needs the number of the default system (-x:num), nothing changed\n");
      return ZRV_BAD_VALUE;
    }
    u32 num = optionNumber('x');
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    settings[BM_INDEX] = (u8)(num & 7);
    snprintf(question, sizeof question, "Set default-system to %hu ?", (u16)settings[BM_INDEX]);
    update = true;
  }

  zrvPartitions();                       // the model knows where the boot manager is
  bool updated = false;
  if (update) {
    char text[sizeof head + sizeof question];
    snprintf(text, sizeof text, "%s%s", head, question);
    rc = zrvFdskSetBootUpdate(0, settings, text);
    if (rc == 0) {
      QxPrint("\nBootmanager values have been updated ...\n");
      updated = true;
    }
  }
  if (QxaOption(QXA_CUR, 'q') || optc == 0 || updated) {
    QXRC qrc = zrvFdskSetBootQuery(queryDisk);
    if (rc == 0) {
      rc = qrc;
    }
  }
  if (rc == 0 && reboot) {
    rc = zrvRebootSystem();
  }
  zrva->lastRc = rc;
  return zrva->autoQuit ? ZRV_QUIT : rc;
}

// ---------------------------------------------------------------------------
// SETNAME: the menu name of one partition; no name takes it off the menu.

QXRC zrvFdskCmdSetname(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 2) {
    QxPrint("\n Usage: %s  pid   [BMGR name]\n", word);
    return 0;
  }
  const char *a1 = QxaArg(1);
  S_PARTINFO *p = nullptr;
  u16 disk = 0;
  QXRC rc = zrvFdskDiskNumber('d', ".", "", &disk);
  if (rc != 0) {
    return rc;
  }
  u16 pid = zrvParsePartSpec(a1, disk, &p, &rc);
  if (pid == 0 || (pid != ZRV_ALL_PARTS && p == nullptr)) {
    return zrvFdskPidNotFound(a1, rc);
  }
  if (pid == ZRV_ALL_PARTS) {
    QxPrint("%s on all partitions not supported\n", word);
    return 0;
  }
  const char *name = QxaArg(2);
  if (p->primary && zrva->bmgrDisk != 0 && !zrvBmSectorsInside(zrva->bmgrDisk, BM_NAMES_SECT, 3)) {
    return ZRV_SN_LIMIT;
  }
  u32 written = zrvTablesWritten;
  rc = p->primary ? zrvFdskSetPriBm(p, name, 0) : zrvFdskSetLogBm(p, name, 0);
  if (zrvTablesWritten != written) {
    zrvDropDiskInfo();
  }
  return rc;
}
