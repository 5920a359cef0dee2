// FDISK mode: Init and Close, its slots, the identification and display of
// its own sector types, the word lists that route commands here, the command
// handler with its table and the AutoShow mechanism.
#include "engine/partition/zrvpart.h"
#include "engine/partition/zrvntreg.h"
#include "engine/core/zrvmedia.h"
#include "engine/core/zrvmodeops.h"
#include "engine/slt/zrvslt.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

// Sets up FDISK mode, decides which command words belong to it, runs them and shows the result of
// a change. zrvFdskInit installs the slot record and may select and read a disk. zrvFdskCommand
// looks a word up in fdskTable and runs its handler. Code that alters partitions sets the changed
// flag through zrvFdskChanged or zrvFdskSingleAutoShow, and zrvFdskCommand tests that flag after
// the handler returns 0, then runs the stored text as a further command. This state lives as long
// as the program, so autoShow survives a Close and a new Init.
struct FDSK_ANCHOR {
  u32  logAppend;        // the log went to zrvfdisk.log at Init
  u32  changed;          // the command changed the partitioning: AutoShow
  u32  inAutoShow;       // the AutoShow command is running
  char autoShow[ZRV_AUTOSHOW_SIZE];
};

// Static storage starts zeroed: no flag is set and the AutoShow text is empty, which makes the
// first FDISK command fill in the default.
static FDSK_ANCHOR fdskAnchor;
FDSK_ANCHOR *fdsk = &fdskAnchor;

// Each word needs a space in front, also where one literal joins the next, because
// zrvFdskIsFdskCmd searches for a space plus the typed letters. No space is needed after the last
// word, as leading parts match too.
static const char fdsk_commands[] =
  " BMP CLEANUP CREATE DELETE ZRVIBMGR DISK FAT2OS FIXCHS FIXEXT LVMSHOW LVMSET NEWMBR NTSIGN"
  " PLIST PCLEAR PSAVE PRESTORE SETACCESS SETBOOT SETLET SETNAME SETTYPE STARTABLE VCU VIRTUAL"
  " VREMOVE MOUNT UNMOUNT W2KBM WALK";
// Whole words that the prefix search would accept but that must not route here: DEL would match
// DELETE, SET would match SETBOOT and START would match STARTABLE. Both surrounding spaces are
// needed, so that DELE or SETB still pass.
static const char fdsk_invalids[] = " DEL SET START ";
static const char fdsk_no_quits[] = " VIRT VREMOVE MOUNT UNMOUNT ";


// The callback record of the current command, shared by every FDISK command.
S_CBINFO fdskCbi;

// ---------------------------------------------------------------------------
// FDISK sector types

static const struct {
  u8 type;
  const char *name;
} fdskTypes[] = {
  {'A', "MAC DDM, dr descr"}, {'a', "MAC DPM, part map"}, {'B', "LVM BBR V-deleted"},
  {'d', "LVM BBR drivelink"}, {'D', "LVM BBR drv-table"}, {'f', "LVM BBR badblocks"},
  {'F', "LVM BBR bad-table"}, {'p', "VRAID phys device"}, {'v', "VRAID devicetype1"},
  {'V', "VRAID devicetype2"},
};

// Compares the start of the sector with each signature in turn and takes the first match. Without
// a match, or with a null sector, the type becomes ZST_UNKNOWN and ZRV_PENDING tells the caller
// that this mode did not recognize it. The types 'p', 'v' and 'V' have names in fdskTypes but no
// signature here, so this function does not return them.
static QXRC zrvFdskIdent(u32, u8 *type, const u8 *s)
{
  // The length is stored with each signature because "bmr\0" contains a zero byte, where strlen
  // would give 3 and drop the last byte from the comparison.
  static const struct { const char *sig; size_t len; u8 type; } sigs[] = {
    {"BBRemove", 8, 'B'}, {"WANC", 4, 'd'}, {"RVMM", 4, 'D'},
    {"bmr\0", 4, 'f'}, {"vbr\1", 4, 'F'}, {"ER", 2, 'A'}, {"PM", 2, 'a'},
  };
  if (QxTrLevel >= 70 && s != nullptr) {
    QX_TRACE(70, "FDISK ident, start of sector:\n");
    QxDisplHexDump(s, 64);
  }
  for (const auto &g : sigs) {
    if (s != nullptr && memcmp(s, g.sig, g.len) == 0) {
      *type = g.type;
      return 0;
    }
  }
  *type = ZST_UNKNOWN;
  return ZRV_PENDING;
}

// Copies at most ZST_NAME_SIZE bytes including the terminator, so text must have that much room.
// For a type outside the table text stays untouched and ZRV_PENDING is returned.
static QXRC zrvFdskStype(const u8 *type, char *text)
{
  for (const auto &t : fdskTypes) {
    if (t.type == *type) {
      snprintf(text, ZST_NAME_SIZE, "%s", t.name);
      return 0;
    }
  }
  return ZRV_PENDING;
}

static void zrvFdskTypes(void)
{
  // A separate list from fdskTypes, two types to a printed line. A type added there shows up in
  // this display only when it is added here as well.
  static const u8 pairs[][2] = {{'A', 'a'}, {'B', 'd'}, {'D', 'f'}, {'F', 'p'}, {'v', 'V'}};
  QxPrint("\nFDISK specific sector types");
  for (const auto &p : pairs) {
    zrvSectorTypeInColor("\n", p[0]);
    zrvSectorTypeInColor("  ", p[1]);
  }
  zrvSectorTypeInColor("\n", 0xD8);
  QxPrint("\n");
}

// The FDISK sector types with a view of their own; 217 for every other.
static QXRC zrvFdskDispl(u32, const u8 *type, const u8 *sector)
{
  // A null sector means the shared read buffer, so the caller must have the wanted sector in rbuf
  // at that point.
  if (sector == nullptr) sector = rbuf;
  switch (*type) {
  case 'A': return zrvFdskMacDDM(sector);
  case 'a': return zrvFdskMacDPM(sector);
  default:  return zrvFdskLvmDisplay(*type, sector);
  }
}

// This mode adds no entries of its own to the sector lookup table; returning 0 reports that as
// success.
[[nodiscard]] static QXRC zrvFdskSltBuild(void *)
{
  return 0;
}

static void zrvFdskDispError(u32 bits, const char *lead)
{
  // Only the bit with value 4 produces text: bits 6 (4 + 2) prints the line, bits 3 prints
  // nothing. A null lead counts as no prefix.
  if (bits & 4) {
    QxPrint("%sSome FDISK error\n", lead ? lead : "");
  }
}

static QXRC zrvFdskAllocMap(const char *)
{
  zrvShowMap(0, '+');
  return 0;
}

[[nodiscard]] static QXRC zrvFdskClose(void)
{
  zrvSlTableReset();
  // The result is kept while the log is dealt with, so a failed close is still reported and does
  // not skip the log step.
  QXRC rc = zrvCloseFileSystem();
  // Only a log that Init switched on is touched here; clearing the flag keeps a second Close from
  // repeating the call.
  if (fdsk->logAppend) {
    QxAppendToLogFile("");
    fdsk->logAppend = 0;
  }
  return rc;
}

const ZRV_MODE_OPS zrvFdskMode = {
  .name        = "FDISK",
  .id          = ZRV_MODE_FDISK,
  .help        = fdsk_txt,
  .superblocks = false,
  .FsCommand   = zrvCommandSlot<zrvFdskCommand>,
  .FsClose     = zrvCloseSlot<zrvFdskClose>,
  .FsIdent     = zrvIdentSlot<zrvFdskIdent>,
  .FsTypes     = zrvTypesSlot<zrvFdskTypes>,
  .FsStype     = zrvStypeSlot<zrvFdskStype>,
  .FsDispl     = zrvDisplSlot<zrvFdskDispl>,
  .FsSltBuild  = zrvSltBuildSlot<zrvFdskSltBuild>,
  .FsDispError = zrvDispErrorSlot<zrvFdskDispError>,
  .FsAllocMap  = zrvAllocMapSlot<zrvFdskAllocMap>,
};

QXRC zrvFdskInit(const char *)
{
  QxTraceScope trace("zrvFdskInit");
  // The AutoShow text is the operator's and outlives the mode.
  zrvInstallMode(&zrvFdskMode, fdsk);
  // Navigation left over from the previous mode is cleared, since its sector numbers have no
  // meaning here.
  zrva->FsEntryLsn = 0;
  nav.down = 0;

  S_OBJINFO *obj = zrva->SINF;
  // The log and disk steps run only for a drive text of at most two characters, such as "C:"; a
  // longer one skips both.
  if (strlen(obj->drive) <= 2) {
    // Opened for reading just to test that the file exists: logging is appended to a log already
    // present, and none is created for this purpose.
    FILE *log = QxFopenNoWait("zrvfdisk.log", "r");
    if (log != nullptr) {
      fclose(log);
      QxAppendToLogFile("zrvfdisk.log");
      fdsk->logAppend = 1;
    }
    // Disk 0 is no disk: opening it would only close the store.
    if (zrvGetDiskCount(false) > 0 && strcasecmp(obj->fsname, "FDISK") == 0 && obj->disknr != 0) {
      u16 disk = obj->disknr;
      (void)zrvSelectDisk(disk, 0, 0);   // a disk that does not open shows so below
      // True only when -r was given with a negative value. Without the option, or with a positive
      // one, the disk information is read.
      bool noRead = QxaOption(QXA_CUR, 'r') && !QxaOptionYes(QXA_CUR, 'r');
      if (!noRead) {
        (void)zrvReadDiskInfo(0);   // the reader shows its errors
      }
    }
  }
  // Init reports success even when selecting or reading the disk failed, so the mode stays usable
  // for choosing another disk.
  return trace.rc(0);
}

// ---------------------------------------------------------------------------
// Routing

bool zrvFdskIsFdskCmd(const char *word, u32 forQuit)
{
  char framed[88];
  size_t len = word ? strlen(word) : 0;
  // An empty word would leave a lone space, which matches everywhere. The upper limit keeps the
  // frame inside the buffer: 81 letters, two spaces and the terminator take 84 of its 88 bytes.
  if (len == 0 || len >= 82) {
    return false;
  }
  framed[0] = ' ';
  for (size_t i = 0; i < len; i++) {
    // The cast matters: toupper is undefined for a negative char, which a letter outside ASCII may
    // be.
    framed[i + 1] = (char)toupper((u8)word[i]);
  }
  framed[len + 1] = 0;
  if (strstr(fdsk_commands, framed) == nullptr) {     // any leading part counts
    return false;
  }
  strcat(framed, " ");
  if (strstr(fdsk_invalids, framed) != nullptr) {
    return false;
  }
  // The exception holds for whole words only: with forQuit "virt" gives false, while "virtual"
  // still gives true.
  return !(forQuit && strstr(fdsk_no_quits, framed) != nullptr);
}

bool zrvFdskWarningW2KXP(const char *word)
{
  if (!qxPlatform.windows) return true;
  char text[QX_OSVERSION_SIZE] = "";
  // The version is packed as major * 10000 + minor * 100 plus a remainder: 50100 gives major 5 and
  // minor 1. The build number comes from the text and stays 0 when "build " is absent.
  u32 version = QxOsVersion(text);
  u32 major = version / 10000, minor = (version / 100) % 100;
  unsigned long build = 0;
  const char *b = strstr(text, "build ");
  if (b != nullptr) {
    build = strtoul(b + 6, nullptr, 10);
  }
  // Every major version other than 4 asks, later ones than those in the message included. Batch
  // mode goes ahead without a question.
  if (major != 4 && !zrva->batch) {
    return QxConfirm(0, "WARNING: The '%s' command might cause driveletter assignment problems "
                        "when used on Windows-2000 or XP.\n\nYou are running Windows version %u.%u, "
                        "build %lu\n\nAre you sure you want to run it ? [Y/N] : ",
                     word, major, minor, build);
  }
  return true;
}

char *zrvFdskAutoShowText(void)
{
  return fdsk->autoShow;
}

void zrvFdskChanged(void)
{
  fdsk->changed = 1;
}

QXRC zrvFdskShowPhase(u32 phase, u16 disk)
{
  // Any phase but 2 returns ZRV_FAILED and leaves the AutoShow state alone.
  if (phase != 2) {
    return ZRV_FAILED;
  }
  zrvFdskSingleAutoShow(disk);
  return 0;
}

bool zrvFdskDropIfWritten(u32 before)
{
  // Compares for a difference, not for growth, so the caller must take its copy of
  // zrvTablesWritten before the first write.
  if (zrvTablesWritten == before) {
    return false;
  }
  zrvDropDiskInfo();
  return true;
}

void zrvFdskSingleAutoShow(u16 disk)
{
  // With -q the change is not flagged, so this call causes no AutoShow.
  if (QxaOption(QXA_CUR, 'q')) {
    return;
  }
  // Limits a " -r" text to the changed disk: "part -r" with disk 2 becomes "part -r -disk:2
  // -Only!". The suffix itself contains " -d", so a further call in the same command adds nothing,
  // and a disk option set by the operator is respected. When the suffix does not fit, the text
  // runs without it.
  if (strstr(fdsk->autoShow, " -r") != nullptr && strstr(fdsk->autoShow, " -d") == nullptr) {
    char suffix[40];
    snprintf(suffix, sizeof suffix, " -disk:%hu %s", disk, " -Only!");
    if (strlen(fdsk->autoShow) + strlen(suffix) < sizeof fdsk->autoShow) {
      strcat(fdsk->autoShow, suffix);
    }
  }
  fdsk->changed = 1;
}

// ---------------------------------------------------------------------------
// FDISK's own commands

[[nodiscard]] static QXRC fdskAutoShow(const char *)
{
  QXRC rc = 0;
  if (QxaGetArgc(QXA_CUR) > 1) {
    char text[300];
    // The buffer is larger than autoShow so that an overlong text can be measured and refused: 83
    // characters fit, 84 do not, and the old text then stays.
    QxaGetArgString(QXA_CUR, 1, 0xFFFF, sizeof text, text);   // its options too
    if (strcmp(QxaArg(1), "-") == 0) {
      fdsk->autoShow[0] = 0;
    } else if (strlen(text) >= sizeof fdsk->autoShow) {
      QxPrint("\nAutoShow command is longer than %u characters, not changed\n",
              (u32)sizeof fdsk->autoShow - 1);
      rc = ZRV_BAD_VALUE;
    } else {
      strcpy(fdsk->autoShow, text);
    }
  }
  QxPrint("\nAutoShow command  : '%s%s%s'\n", CBC, fdsk->autoShow, CNN);
  return rc;
}

// Declared ahead because the table needs its address, while its body needs fdsk_txt, which is
// built from the table.
[[nodiscard]] static QXRC fdskHelp(const char *);

// ---------------------------------------------------------------------------
// The command table, in the order of the help lines. TYPE and VSTATUS are
// generic commands that the help lists here too.

static constexpr QX_CMD fdskTable[] = {
  {nullptr,    0, nullptr,          ""},
  {nullptr,    0, nullptr,          "Active filesystem : FDISK / IBM-BMGR,  specific commands are:"},
  {nullptr,    0, nullptr,          ""},
  {"?",        0, fdskHelp,         nullptr, " ?                               = Show the FDISK commands"},
  {"autoshow", 0, fdskAutoShow,     nullptr, " AUTOSHOW  [cmd | -]             = Set or show the command run after each change"},
  {"bmp",      3, zrvFdskCmdBmp,    " BMP       [disk  | -d:disknr  ] = Show BMGR primary-names sector for a disk"},
  {"cle",      3, zrvFdskCmdCleanup," CLEANUP   [disk|.|*           ] = Cleanup partition-chain, fix minor errors", nullptr, QX_CMD_OWNHELP},
  {"cr",       2, zrvFdskCmdCreate, " CR        [parameters][options] = Create a new partition, use 'CR' for usage", nullptr, QX_CMD_OWNHELP},
  {"delete",   6, zrvFdskCmdDelete, " DELETE     pid [disk   [clean]] = Delete one or more partitions, clean=zero", nullptr, QX_CMD_OWNHELP},
  {"disk",     0, zrvFdskCmdWalk,   " DISK      [disk]           [-r] = Select disk, show MBR; <Enter> = next EBR", nullptr, QX_CMD_OWNHELP},
  {"zrvibmgr", 0, zrvFdskCmdZrvibmgr, " ZRVIBMGR   disk [imagefilename] = Create new IBM BootManager image for 'create'"},
  {"fat2os",   0, zrvFdskCmdFat2os, " FAT2OS     pid [disk [boot-OS]] = Set FAT-BR bootcode to OS2|NT|IBMDOS|MSDOS"},
  {"dos2os",   0, zrvFdskCmdFat2os, nullptr, " DOS2OS     pid [disk [boot-OS]] = Set FAT-BR bootcode to OS2|NT|IBMDOS|MSDOS"},
  {"fixchs",   6, zrvFdskCmdFixchs, " FIXCHS     disk|.|*             = Fix CHS values to match LBA/current geometry", nullptr, QX_CMD_OWNHELP},
  {"fixext",   0, zrvFdskCmdFixext, " FIXEXT     disk|.|* [to [from]] = Fix ext-partition types to standard value", nullptr, QX_CMD_OWNHELP},
  {"lvm",      3, zrvFdskCmdLvm,    " LVM       [pid]       [options] = Update name, letter and BM-menu for partition", nullptr, QX_CMD_OWNHELP},
  {"lvmshow",  0, zrvFdskCmdLvmShow," LVMSHOW   [pid |  *]            = Show related LVM-info for 1 or all partitions"},
  {"mount",    5, zrvFdskCmdMount,  " MOUNT  [opt] Fname | size [H S] = Mount a partionable medium (virtual / image)", nullptr, QX_CMD_OWNHELP},
  {"virt",     4, zrvFdskCmdMount,  nullptr, " VIRT   [opt] Fname | size [H S] = Mount a partionable medium (virtual / image)", QX_CMD_OWNHELP},
  {"newmbr",   0, zrvFdskCmdNewmbr, " NEWMBR    [disk|.|*]   [-clean] = Refresh MBR bootcode, [-clean] = delete all", nullptr, QX_CMD_OWNHELP},
  {"ntsign",   0, zrvFdskCmdNtsign, " NTSIGN    [disk    [signature]] = Set NT-signature in MBR, hex signature value"},
  {"nt",       2, zrvFdskNtWord,    nullptr, " NTMAP NTCDR NTDEV NTDDD  [args] = NT drive-letter registry commands (Windows)"},
  {"pl",       2, zrvFdskCmdPlist,  " PLIST      p|f|e|m|b|w|l [d[r]] = List: part|free|ebr|mbr|boot|walk|lvm [opt]", nullptr, QX_CMD_OWNHELP},
  {"pcl",      3, zrvFdskCmdPclear, " PCLEAR     disk [P][Lvm[S]][Br] = Clear info in P-tables, LVM and/or Boot-rec"},
  {"psa",      3, zrvFdskCmdPsave,  " PSAVE      disk|.|*  Fn [descr] = Save Partition-table and LVM info in a file", nullptr, QX_CMD_OWNHELP},
  {"pre",      3, zrvFdskCmdPrestore," PRESTORE   disk|.|*  Fn [types] = Write info from file into P-tables and LVM", nullptr, QX_CMD_OWNHELP},
  {"pt",       0, zrvFdskCmdPt,     " PT        [pid|drive|*]         = Display partitioning sectors for partition(s)", nullptr, QX_CMD_OWNHELP},
  {"seta",     4, zrvFdskCmdStatus, " SETACCESS  pid [hide|vis|multi] = Make partition 'pid' accessible or hidden"},
  {"setb",     4, zrvFdskCmdSetboot, " SETBOOT           opt[:options] = Bootmanager setup and reboot => 'setboot ?'", nullptr, QX_CMD_OWNHELP},
  {"setlet",   6, zrvFdskCmdSetlet, " SETLET     pid  letter | - [ns] = Set driveletter for Zarvo; [ns] = no sync (NT)"},
  {"setn",     4, zrvFdskCmdSetname, " SETNAME    pid      [BMGR-name] = Set or reset (non-LVM) BMGR name for partition"},
  {"sett",     4, zrvFdskCmdSettype," SETTYPE    pid  disk new  [old] = Change partition-type from old to new value", nullptr, QX_CMD_OWNHELP},
  {"start",    5, zrvFdskCmdStatus, " STARTABLE  pid          [multi] = Make partition 'pid' startable (bootable)"},
  {nullptr,    0, nullptr,          " TYPE        [type | first last] = Show system type description (for 00..ff)"},
  {"unmount",  7, zrvFdskCmdUnmount," UNMOUNT    disk | * | -all      = Unmount removable medium (virtual / image)", nullptr, QX_CMD_OWNHELP},
  {"vcu",      3, zrvFdskCmdVcu,    " VCU        disk | . | * -d[:nr] = Clear existing LVM-info, create new defaults", nullptr, QX_CMD_OWNHELP},
  {nullptr,    0, nullptr,          " VSTATUS                         = Show R/W and usage status of virtual disks"},
  {"w2kbm",    5, zrvFdskCmdW2kbm,  " W2KBM     [disk               ] = Make IBM BootManager Windows-2000 proof"},
  {"walk",     0, zrvFdskCmdWalk,   " WALK      [disk | .]       [-r] = Select disk, show the MBR, walk EBR chain", nullptr, QX_CMD_OWNHELP},
  {nullptr,    0, nullptr,          ""},
};

// The help text is derived from the command table at compile time, so a new row brings its own
// help line. constinit guarantees that fdsk_txt is set before any run-time initialization can use
// it.
static constinit QX_CMDHELP<std::size(fdskTable)> fdskHelpLines = QxCmdHelp(fdskTable);
constinit const char **const fdsk_txt = fdskHelpLines.line;
const QX_CMDTABLE zrvFdskCommands = QxCmdTableOf("FDISK", fdskTable);

[[nodiscard]] static QXRC fdskHelp(const char *)
{
  QxShowTxt(fdsk_txt);
  return 0;
}

QXRC zrvFdskCommand(const char *)
{
  QxTraceScope trace("zrvFdskCommand");
  char word[84];
  snprintf(word, sizeof word, "%s", QxaArg(0));

  // Start of every command: the per-disk suffix of the last change goes,
  // an empty AutoShow takes its default, the callback record is fresh.
  char *only = strstr(fdsk->autoShow, " -Only!");
  // " -Only!" marks a suffix added by zrvFdskSingleAutoShow, so a -disk: option typed by the
  // operator is left alone. Cutting at " -disk:" turns "part -r -disk:2  -Only!" back into "part
  // -r".
  if (only != nullptr) {
    char *suffix = strstr(fdsk->autoShow, " -disk:");
    if (suffix != nullptr) {
      *suffix = 0;
    }
  } else if (fdsk->autoShow[0] == 0) {
    const char *def = QxaOption(QXA_1ST, 'm') ? QxaOptionStr(QXA_1ST, 'm', nullptr, "map -r") : "part -r";
    snprintf(fdsk->autoShow, sizeof fdsk->autoShow, "%s", def);
  }
  // Handlers share this record, so values from the previous command must not leak into the next.
  // An AutoShow command that comes through this handler resets it again.
  fdskCbi = S_CBINFO{};
  fdskCbi.disknr = ZRV_ALL_DISKS;

  // The command and its AutoShow may rebuild the model more than once.
  zrvReaderWarningsOnce(true);
  const QX_CMD *entry = QxCmdFind(fdskTable, word);
  // An unknown word gives ZRV_NOT_COMMAND, which differs from a failed command.
  QXRC rc = entry == nullptr ? ZRV_NOT_COMMAND : QxCmdRun(entry, word, zrvNotYetAvailable);

  // A command that failed shows nothing, even if it set the flag. A text that is empty or starts
  // with '-' also runs nothing.
  if (rc == 0 && fdsk->changed && fdsk->autoShow[0] != 0 && fdsk->autoShow[0] != '-') {
    QxPrint("Execute autoshow  : '%s'\n", fdsk->autoShow);
    // Reached when the AutoShow command itself changed the partitioning; running it again from
    // here would recurse without end, so only a warning appears.
    if (fdsk->inAutoShow) {
      QxPrint("Warning: '%s%s%s' is not suitable as AutoShow command!\n", CBR, word, CNN);
    } else {
      char cmd[sizeof fdsk->autoShow];
      strcpy(cmd, fdsk->autoShow);          // the command may change the text
      QxCancelAbort();
      fdsk->inAutoShow = 1;
      // Cleared before the nested command, so that only a change made by that command itself can
      // trigger the warning above.
      fdsk->changed = 0;
      (void)zrvOperatorCommand(cmd, 0, 0, 1);   // the operator's own -m command
      fdsk->inAutoShow = 0;
    }
  }
  // Cleared whatever the outcome, so a flag left by a failed command cannot start AutoShow after
  // the next one.
  fdsk->changed = 0;
  zrvReaderWarningsOnce(false);
  return trace.rc(rc);
}
