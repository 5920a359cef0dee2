// FDISK mode: Init and Close, the word lists that route commands here, and
// the command handler. This first cut knows the mode's help and "mount -r"
// of raw image disks; the other FDISK commands answer that they are not
// available in this version.
#include "zrvpart.h"
#include "zrvmedia.h"
#include "engine/commands/zrvcommands.h"
#include <cctype>
#include <cstring>
#include <strings.h>

// Each word needs a blank in front, also at the start of a continued string, because
// zrvFdskIsFdskCmd searches for a blank followed by the typed text. Without it, a word could not
// be found by its beginning.
static const char fdsk_commands[] =
  " BMP CLEANUP CREATE DELETE ZRVIBMGR DISK FAT2OS FIXCHS FIXEXT LVMSHOW LVMSET NEWMBR NTSIGN"
  " PLIST PCLEAR PSAVE PRESTORE SETACCESS SETBOOT SETLET SETNAME SETTYPE STARTABLE VCU VIRTUAL"
  " VREMOVE MOUNT UNMOUNT W2KBM WALK";
// Leading parts of command words that are refused. This list and the next are searched with a
// blank on both sides, so an entry matches only a complete typed word and the last one needs its
// closing blank.
static const char fdsk_invalids[] = " DEL SET START ";
static const char fdsk_no_quits[] = " VIRT VREMOVE MOUNT UNMOUNT ";

const char *fdsk_txt[] = {
  "",
  "Active filesystem : FDISK / IBM-BMGR,  specific commands are:",
  "",
  " BMP       [disk  | -d:disknr  ] = Show BMGR primary-names sector for a disk",
  " CLEANUP   [disk|.|*           ] = Cleanup partition-chain, fix minor errors",
  " CR        [parameters][options] = Create a new partition, use 'CR' for usage",
  " DELETE     pid [disk   [clean]] = Delete one or more partitions, clean=zero",
  " DISK      [disk]           [-r] = Select disk, show MBR; <Enter> = next EBR",
  " ZRVIBMGR   disk [imagefilename] = Create new IBM BootManager image for 'create'",
  " FAT2OS     pid [disk [boot-OS]] = Set FAT-BR bootcode to OS2|NT|IBMDOS|MSDOS",
  " FIXCHS     disk|.|*             = Fix CHS values to match LBA/current geometry",
  " FIXEXT     disk|.|* [to [from]] = Fix ext-partition types to standard value",
  " LVM       [pid]       [options] = Update name, letter and BM-menu for partition",
  " LVMSHOW   [pid |  *]            = Show related LVM-info for 1 or all partitions",
  " MOUNT  [opt] Fname | size [H S] = Mount a partionable medium (virtual / image)",
  " NEWMBR    [disk|.|*]   [-clean] = Refresh MBR bootcode, [-clean] = delete all",
  " NTSIGN    [disk    [signature]] = Set NT-signature in MBR, hex signature value",
  " PLIST      p|f|e|m|b|w|l [d[r]] = List: part|free|ebr|mbr|boot|walk|lvm [opt]",
  " PCLEAR     disk [P][Lvm[S]][Br] = Clear info in P-tables, LVM and/or Boot-rec",
  " PSAVE      disk|.|*  Fn [descr] = Save Partition-table and LVM info in a file",
  " PRESTORE   disk|.|*  Fn [types] = Write info from file into P-tables and LVM",
  " PT        [pid|drive|*]         = Display partitioning sectors for partition(s)",
  " SETACCESS  pid [hide|vis|multi] = Make partition 'pid' accessible or hidden",
  " SETBOOT           opt[:options] = Bootmanager setup and reboot => 'setboot ?'",
  " SETLET     pid  letter | - [ns] = Set driveletter for Zarvo; [ns] = no sync (NT)",
  " SETNAME    pid      [BMGR-name] = Set or reset (non-LVM) BMGR name for partition",
  " SETTYPE    pid  disk new  [old] = Change partition-type from old to new value",
  " STARTABLE  pid          [multi] = Make partition 'pid' startable (bootable)",
  " TYPE        [type | first last] = Show system type description (for 00..ff)",
  " UNMOUNT    disk | * | -all      = Unmount removable medium (virtual / image)",
  " VCU        disk | . | * -d[:nr] = Clear existing LVM-info, create new defaults",
  " VSTATUS                         = Show R/W and usage status of virtual disks",
  " W2KBM     [disk               ] = Make IBM BootManager Windows-2000 proof",
  " WALK      [disk | .]       [-r] = Select disk, show the MBR, walk EBR chain",
  "",
  nullptr
};

bool zrvFdskIsFdskCmd(const char *word, u32 forQuit)
{
  char framed[88];
  size_t len = strlen(word);
  // An empty word would leave a lone blank, which occurs in the list and would match. The longest
  // accepted word has 81 characters and takes 84 bytes with two blanks and the terminator, which
  // fits the buffer.
  if (len == 0 || len >= 82) return false;
  framed[0] = ' ';
  for (size_t i = 0; i < len; i++) framed[i + 1] = (char)toupper((u8)word[i]);
  framed[len + 1] = 0;
  if (strstr(fdsk_commands, framed) == nullptr) return false;   // a leading part counts
  // The closing blank may only be added after the search for a leading part, because from here on
  // whole words are compared. "setl" passes as the start of SETLET, while "set" is also found in
  // the command list but then refused as " SET ".
  strcat(framed, " ");
  if (strstr(fdsk_invalids, framed) != nullptr) return false;
  if (forQuit && strstr(fdsk_no_quits, framed) != nullptr) return false;
  return true;
}

static u32 zrvFdskClose(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}

// Compares only as many characters as t has, so the typed word may be longer but not shorter:
// "create" matches "cr", while "c" does not.
static bool first(const char *w, const char *t) { return strncasecmp(w, t, strlen(t)) == 0; }
static bool exact(const char *w, const char *t) { return strcasecmp(w, t) == 0; }

// MOUNT with -r: a partitioned image file becomes a raw image disk.
static QXRC zrvFdskMount(void)
{
  const char *image = QxaOptionStr(QXA_CUR, 'r', nullptr, nullptr);
  if (image == nullptr || image[0] == 0) {
    return zrvNotYetAvailable(QxaGetArgv(QXA_CUR, 0));
  }
  QXRC rc = zrvmCreateRawImageDisk(image);
  if (rc == 0) rc = zrvReadDiskInfo(0);
  return rc;
}

u32 zrvFdskCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *w = QxaGetArgv(QXA_CUR, 0);
  if (strcmp(w, "?") == 0) {
    QxShowTxt(fdsk_txt);
    return 0;
  }
  // Tested before the tables because this is the one command here with a handler of its own.
  // "unmount" does not begin with "mount" and goes on to the lists.
  if (first(w, "mount") || first(w, "virt")) return zrvFdskMount();
  static const char *const firsts[] = {
    "bmp", "w2kbm", "cr", "delete", "setlet", "sett", "fixchs", "pl", "pcl", "psa", "pre",
    "lvm", "unmount", "vcu", "nt", "cle", "seta", "start", "setb", "setn",
  };
  static const char *const exacts[] = {
    "autoshow", "zrvibmgr", "fat2os", "dos2os", "lvmshow", "ntsign", "disk", "walk",
    "fixext", "newmbr", "pt",
  };
  // Whole words are tried before leading parts because some fit both, such as "lvmshow" with
  // "lvm". Both loops give the same answer now, but the order matters as soon as one of these
  // words gets its own handler.
  for (const char *t : exacts) if (exact(w, t)) return zrvNotYetAvailable(w);
  for (const char *t : firsts) if (first(w, t)) return zrvNotYetAvailable(w);
  // Tells the caller that the word does not belong to this mode, unlike a known command that is
  // merely not available.
  return ZRV_NOT_COMMAND;
}

// Installs the mode's handlers and help in zrva, then selects the disk if the opened object is
// one. zrva->SINF must be set before the call, as it is used without a test. The results of
// selecting and reading are not passed on: the return value is 0.
QXRC zrvFdskInit(const char *)
{
  QX_TRACE_ENTER("zrvFdskInit");
  zrva->FsCommand  = zrvFdskCommand;
  zrva->FsClose    = zrvFdskClose;
  zrva->FsModeHelp = fdsk_txt;
  zrva->FsSltHint  = 0;
  zrva->FsModeId   = ZRV_MODE_FDISK;
  zrva->FsEntryLsn = 0;
  nav.down = 0;
  S_OBJINFO *obj = zrva->SINF;
  // The disk is selected only for a drive text of at most two characters, at least one disk
  // present and the file system name FDISK in any case.
  if (strlen(obj->drive) <= 2 && zrvGetDiskCount(false) > 0 && strcasecmp(obj->fsname, "FDISK") == 0) {
    zrvSelectDisk(obj->disknr, 0, 0);
    // Reading is suppressed only when -r is given and switched off; without the option the disk is
    // read. Disk number 0 is selected but does not start a read.
    bool noRead = QxaOption(QXA_CUR, 'r') && !QxaOptionYes(QXA_CUR, 'r');
    if (obj->disknr != 0 && !noRead) zrvReadDiskInfo(0);
  }
  QX_TRACE_RETURN("zrvFdskInit", 0);
  return 0;
}
