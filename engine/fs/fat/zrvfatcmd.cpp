// FAT mode commands: one table from word to handler; words whose handler
// is not part of this version are answered in one place.
#include "engine/fs/fat/zrvfat.h"
#include "engine/fs/zrvfs.h"
#include "engine/partition/zrvpart.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

namespace {

const char *arg(u32 n) { return QxaGetArgv(QXA_CUR, n); }

// A count typed by the operator: decimal, or hexadecimal after "0x".
u32 countArg(const char *text)
{
  if (strncasecmp(text, "0x", 2) == 0) return (u32)strtoul(text + 2, nullptr, 16);
  return (u32)strtoul(text, nullptr, 10);
}

QXRC cmdFatselect(const char *)
{
  u32 lsn = countArg(arg(1)) == 2 ? fat->Fat2 : fat->Fat1;
  QXRC rc = zrvFatGetFAT(lsn, 0);
  if (rc == 0) zrvLsx("\nSuccessfully read FAT sectors from LSN : ", lsn, CBG, "\n");
  return rc;
}

QXRC cmdFatshow(const char *)
{
  const char *a = arg(1);
  u32 count = 160;
  if (a[0] == '*') count = fat->MaxCluster + 1;
  else if (a[0]) count = countArg(a);
  if (count > fat->MaxCluster) count = fat->MaxCluster + 1;
  zrvFatShowFAT(count);
  return 0;
}

QXRC cmdFindroot(const char *)
{
  if (fat->FatBits != 32) {
    QxMessage(!zrva->batch, 0, "FINDROOT only useful on FAT32 filesystems!");
    return 0;
  }
  u32 n = zrvFatFindFat32Roots();
  if (n > 0) {
    QxPrint("\n%u possible Rootdirectories found, you can use the 'list -f' command\n"
            "to view them, 'export' and 'import'to save and restore them and\n"
            "finally 'setroot' and 'fixboot' to select one for further use.\n", n);
  } else {
    QxPrint("Warning: No Root directory candidates found!\n");
  }
  return 0;
}

QXRC cmdSetroot(const char *word)
{
  if (fat->FatBits != 32) {
    QxMessage(!zrva->batch, 0, "SETROOT is only useful on FAT32 filesystems!");
    return 0;
  }
  const char *a = arg(1);
  if (a[0] == 0) {
    QxPrint("\nSet rootdirectory sector (LSN) for FAT32 bootsector\n");
    QxPrint("\nUsage: %s   hex-sectornumber or .nnnn listnumber\n", word);
    return 0;
  }
  u32 lsn;
  if (a[0] == '.') {
    u32 index = (u32)strtoul(a + 1, nullptr, 10);
    u32 count = zrva->snlist ? zrva->snlist[0] : 0;
    if (index == 0 || index > count) {
      QxPrint("\nSector-list index : %s is invalid, the list holds %u entries\n", a, count);
      return ZRV_BAD_VALUE;
    }
    lsn = zrva->snlist[index];
  } else {
    lsn = (u32)strtoul(a, nullptr, 16);
  }
  fat->Root = lsn;
  zrva->FsEntryLsn = lsn;
  QxPrint("\nRoot directory at : %8.8x = cluster: %8.8x\n\n", lsn, zrvFatLsn2Cl(lsn, 0, 0));
  QxPrint("\nUse 'fixboot 9' to write this value to the bootsector\n");
  return 0;
}

QXRC cmdDirty(const char *word)
{
  const char *a = arg(1);
  u8 value;
  if (a[0] == 0) {
    value = zrvFatDirtyStatus(false, 0);
    QxPrint("\nUsage: %s  clean | dirty | status-value\n", word);
    QxPrint("\n      0 = FS clean");
    QxPrint("\n      1 = CHKDSK required");
    QxPrint("\n      2 = Surface-SCAN required\n");
  } else {
    u32 want = (a[0] == 'c' || a[0] == 'C') ? 0 : (a[0] == 'd' || a[0] == 'D') ? 1 : countArg(a);
    value = zrvFatDirtyStatus(true, want & 0xFF);
  }
  QxPrint("\nFAT DIRTY status  : 0x%2.2hx = ", (unsigned short)value);
  if (value == 0)      QxPrint("CLEAN\n");
  else if (value <= 3) QxPrint("DIRTY, surface-SCAN/CHKDSK required (MS)\n");
  else                 QxPrint("DIRTY ? non-standard value!\n");
  return 0;
}

QXRC cmdFixboot(const char *word)
{
  const char *a = arg(1);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFix the bootsector for a FAT16 or FAT32 partition\n");
    QxPrint("\n Usage:  %s  [os] [-s]\n\n", word);
    QxPrint("   os        = Operating system to be booted from this FAT partition:\n\n");
    QxPrint("                 I or P   IBM/PC-DOS with IBMBIO/IBMDOS.COM  \n"
            "                 M        MSDOS      with IO/MSDOS.SYS       \n"
            "                 O        OS/2       with OS2BOOT            \n");
    QxPrint("                 N        Win-NT     with NTLDR       (FAT16)\n"
            "                 9        Win-9x     with WINBOOT.SYS (FAT32)\n\n");
    QxPrint("   -s        = Force a copy of the SPARE bootsector   (FAT32)\n\n");
    return 0;
  }
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  bool fat32 = fat->FatBits == 32;
  bool spareArg = a[0] == 0 || a[0] == '1' || a[0] == '2';
  S_OBJINFO *obj = zrva->SINF;
  const S_PARTINFO *p = (obj && obj->partid) ? zrvGetPartInfo(obj->partid) : nullptr;
  u8 *boot = zrva->boot ? zrva->boot : brec;
  if (fat32 && (QxaOptionYes(QXA_CUR, 's') || spareArg)) {
    if (zrvtRead(store, 6, 2, boot) != 0) {
      QxPrint("Reading FAT32 spare-sectors failed!\n");
    } else if (zrvFatBootValid(boot)) {
      const S_BOOTR *b = (const S_BOOTR *)boot;
      if (p == nullptr) {
        zrvtSetSectorSize(store, b->BytesPerSector);
        zrvtSetClusterSize(store, b->SectPerCluster);
      }
    } else {
      QxPrint("Sector %u is not a valid FAT32 BOOT-record!\n", 6);
    }
    fat->SpareBoot = 1;
  }
  if (fat32 && fat->SpareBoot && spareArg) {
    bool two = a[0] == '2';
    if (!zrvFatBootValid(boot)) return ZRV_NO_CHANGES;    // never copy a damaged spare over sector 0
    if (!zrva->batch &&
        !QxConfirm(0, "Do you want to replace the FAT32 bootsector%s ? [Y/N] : ",
                   two ? "s (0/1) with the spare copies from sector 6/7" : " (0) with the spare copy from sector 6")) {
      QxPrint("\nCommand aborted, no changes made\n");
      return ZRV_NO_CHANGES;
    }
    if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
    QXRC rc = zrvtWrite(store, 0, two ? 2 : 1, boot);
    if (rc) return rc;
    (void)bps;
    QxPrint("\nFAT32 boot record updated from spare ...\n");
    if (p) {
      char cmd[64];
      QxPrint("Resulting partition after the update:\n\n");
      snprintf(cmd, sizeof cmd, "part -r %hu", (unsigned short)p->id);
      QxaReParseCommand(cmd);
      return ZRV_PENDING;
    }
    return 0;
  }
  QXRC rc = zrvFatMkBootRec(a[0]);
  if (rc == 0 && p) {
    char cmd[64];
    QxPrint("Resulting partition after fixing the bootsector:\n\n");
    snprintf(cmd, sizeof cmd, "part -r -q %hu%cd", (unsigned short)p->id, zrva->separator[0]);
    rc = zrvMultiCommand(cmd, 0, 0, 1);
  }
  return rc;
}

QXRC cmdSpace(const char *)
{
  const char *a = arg(1);
  u32 cluster = a[0] ? zrvGetSymbolicSN(a, 0) : zrvFatLsn2Cl(nav.thisLsn, 0, 0);
  zrvFatShowAlloc(cluster);
  return 0;
}

// In the order of the help lines.
constexpr QX_CMD fatTable[] = {
  {nullptr,     0, nullptr,      ""},
  {nullptr,     0, nullptr,      "Active filesystem : FAT, specific commands are:"},
  {nullptr,     0, nullptr,      ""},
  {nullptr,     0, nullptr,      " \\[path-spec]    = find and show ROOT or file/directory relative to root"},
  {"bootini",   0, nullptr,      " BOOTINI  [part] = Find the (first) boot.ini file present in the filesystem"},
  {"delfind",   0, nullptr,      " DELFIND  [name] = Find deleted files with DIR-entry containing (partial) name"},
  {"dirty",     0, cmdDirty,     " DIRTY   [d|c|#] = Display/set DIRTY, CLEAN  status or numeric flag value #"},
  {"fatselect", 0, cmdFatselect, " FATSELECT [fat] = Select fat to be used (cached), fat = 1 or 2; default is 1"},
  {"fatshow",   0, cmdFatshow,   " FATSHOW  [*|nr] = Display contents of the FAT from memory, [nr]= # of entries"},
  {"fatsim",    0, nullptr,      " FATSIM  img [f] = Save FAT table contents for FAT 'f' (1 or 2) to an imagefile"},
  {"fatwrim",   0, nullptr,      " FATWRIM img [f] = Restore an imagefile with the FAT table to FAT 'f' (1 or 2)"},
  {"filefind",  0, nullptr,      " FILEFIND [name] = Find normal files with DIR-entry containing (partial) name"},
  {"findroot",  0, cmdFindroot,  " FINDROOT        = Find and list possible FAT32 root directory clusters/sectors"},
  {"fixboot",   0, cmdFixboot,   " FIXBOOT  [os|2] = Fix FAT(32) bootsector from P-tables or spares for OS 'os'"},
  {"setroot",   0, cmdSetroot,   " SETROOT [s|.nn] = Set FAT32 root directory LSN to sector [s] or listvalue [.nn]"},
  {"space",     0, cmdSpace,     " SPACE   [clust] = Show allocation for specified cluster or current LSN 'this'"},
  {"subfind",   0, nullptr,      " SUBFIND  [opts] = Find subdirectories (.. entry) from start or current lsn"},
  {nullptr,     0, nullptr,      ""},
};

constinit QX_CMDHELP<std::size(fatTable)> fatHelp = QxCmdHelp(fatTable);

}  // namespace

constinit const char **const fat_txt = fatHelp.line;

u32 zrvFatCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *word = arg(0);
  if (fat == nullptr || word == nullptr) return ZRV_PENDING;
  if (strcmp(word, "?") == 0 || strcmp(word, "/?") == 0) {
    QxShowTxt(fat_txt);
    return 0;
  }
  if (const QX_CMD *c = QxCmdFind(fatTable, word)) {
    return c->handler ? c->handler(word) : zrvNotYetAvailable(word);
  }
  return ZRV_PENDING;
}
