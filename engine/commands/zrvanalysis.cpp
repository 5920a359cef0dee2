// The analysis scripts: "zrvcheck" runs the script of a partition's
// filesystem, "zrvdisk" the disk script, each with everything printed
// captured in a result file per partition or disk.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "support/qxstream.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {


// The result file made anew with its header line: opened without following
// a symbolic link, and an existing file replaced only when it is a regular
// one. False when it cannot be made.
[[nodiscard]] bool makeResultFile(const char *name, const char *header)
{
  QXSTREAM s;
  QXRC rc = QxStreamOpen(&s, name, QXS_CREATE_NEW);
  if (rc == ZRV_FILE_EXISTS) {
    rc = QxStreamOpen(&s, name, QXS_APPEND);
    if (rc == 0 && (!QxStreamIsFile(&s) || !QxStreamSetSize(&s, 0) || !QxStreamSeek(&s, 0))) {
      QxStreamClose(&s);
      rc = ZRV_CREATE_FAILED;
    }
  }
  if (rc != 0) return false;
  size_t n = strlen(header);
  bool ok = QxStreamWrite(&s, header, n) == n;
  QxStreamClose(&s);
  return ok;
}

// The result file with its header line, or the message that it cannot be made.
bool startResult(const char *result, const char *kind, const char *title, const char *what, u16 nr)
{
  char header[80];
  snprintf(header, sizeof header, "Zarvo %s analysis for %s: %hu\n\n", kind, what, nr);
  if (makeResultFile(result, header)) return true;
  QxPrint("%s result logfile '%s' cannot be created\n", title, result);
  return false;
}

// The analysis script is looked for as the run will look for it; a missing
// one is named here, where the operator sees it (the run's own message goes
// only to the result file).
bool scriptFound(const char *script)
{
  bool rexx = false;
  if (QxsValidateScript(script, &rexx, nullptr, nullptr)) return true;
  QxPrint("Zarvo script file : '%s' not found\n", script);
  QxPrint("It is looked for in the working folder, in the program's folder and along PATH\n");
  return false;
}

// Runs `command` with the log appended to `result`; the log returns to its
// previous file (or stops) whatever the command did.
[[nodiscard]] QXRC runCaptured(const char *result, const char *command, bool *ran)
{
  const char *now = QxQueryLogName();
  std::string previous = now ? now : "";
  QXRC rc = 0;
  *ran = false;
  if (QxAppendToLogFile(result)) {
    rc = zrvMultiCommand(command, 1, 0, 1);
    *ran = true;
  } else {
    rc = ZRV_CREATE_FAILED;
  }
  QxAppendToLogFile(previous.c_str());
  return rc;
}

// A filesystem name for a script and a file name: 1 to 8 letters or digits.
bool plainName(const char *name)
{
  size_t n = strlen(name);
  if (n == 0 || n > 8) return false;
  for (size_t i = 0; i < n; i++) {
    if (!isalnum((u8)name[i])) return false;
  }
  return true;
}

void checkUsage(const char *word)
{
  QxPrint("\nCollect information to aid in filesystem and other recovery situations.\n"
          "Uses a specific 'DOxxxx' script for filesystems: FAT, HPFS, NTFS, JFS.\n");
  QxPrint("Output will be in ZRVCxxxx.Pnn files (overwriting old ones).\n");
  QxPrint("\nUsage: %s  * | part  [fs]\n\n", word);
  QxPrint("    *      = Analyse ALL partitions on all disks\n");
  QxPrint("    part   = Partition-ID for one partition to analyse\n");
  QxPrint("    fs     = Filesystem, only valid with an explicit partition:\n"
          "             FAT    for any FAT16 or FAT32 partition\n"
          "             NTFS   for the Windows NTFS filesystem\n"
          "             HPFS   for the OS/2 and Arc HPFS[386] filesystem\n"
          "             JFS    for the OS/2 and Arc journalled filesystem\n\n");
}

void diskUsage(const char *word)
{
  QxPrint("\nCollect information to aid in UNFDISK and other recovery situations.\n"
          "Includes a backup of partitioning information and a generic overview.\n");
  QxPrint("Output will be in ZRVDISKI.* files (overwriting old ones).\n");
  QxPrint("\nUsage: %s  disk  [CYL | ALL] [? | #cyl [#head #sect  [supFS]]]\n\n", word);
  QxPrint("    disk   = Disk number to analyse, or '*' for all disks\n"
          "    CYL    = Search cylinder boundaries only (fast)\n"
          "    ALL    = Search every sector (slow)\n"
          "    ?      = Calculate #cyl for the given #head and #sect\n"
          "    #cyl   = Number of cylinders, or '.' for the current value\n"
          "    #head  = Number of heads,     or '.' for the current value\n"
          "    #sect  = Sectors per track,   or '.' for the current value\n"
          "    supFS  = Filesystem whose superblocks are to be found:\n"
          "             REISER  Linux ReiserFS\n"
          "             EXT     Linux EXT2 or EXT3\n"
          "             HPFS    OS/2 HPFS\n"
          "             JFS     OS/2 JFS\n\n");
}

// The filesystem word of the analysis script for a partition's filesystem
// name: the one its mode declares.
const char *scriptFilesystem(const char *fsform)
{
  const ZRV_MODE_OPS *mode = zrvModeFor(fsform);
  return mode ? mode->analysis : nullptr;
}

}  // namespace

QXRC zrvRunChkPartAnalysis(u16 pid, const char *fsName)
{
  QxTraceScope trace("zrvRunChkPartAnalysis");
  std::string fs = fsName ? fsName : "";
  if (fs.empty()) {
    const S_PARTINFO *p = pid ? zrvGetPartInfo(pid) : nullptr;
    if (p == nullptr) {
      QxPrint("Partition-ID %hu is not a valid partition-number.\n", pid);
      return trace.rc(0);
    }
    const char *known = scriptFilesystem(p->fsform);
    if (known == nullptr) {
      char shown[sizeof p->fsform];
      QxPrint("Filesystem '%s' on partition %hu not supported (yet) ...\n",
              zrvVisibleName(shown, sizeof shown, p->fsform), pid);
      return trace.rc(0);
    }
    fs = known;
  }
  if (!plainName(fs.c_str())) return ZRV_BAD_VALUE;
  std::string script = "do" + fs + ".zrv";
  for (char &c : script) c = (char)tolower((u8)c);
  if (!scriptFound(script.c_str())) {
    return trace.rc(ZRV_NO_SCRIPT);
  }
  char result[64];
  snprintf(result, sizeof result, "zrvc%s.p%02hu", fs.c_str(), pid);
  if (!startResult(result, "CHKPART", "ChkPart", "partition", pid)) {
    return trace.rc(2);
  }
  // every part of the command is the engine's own or checked above
  char sep = zrva->separator ? zrva->separator[0] : '#';
  char cmd[160];
  snprintf(cmd, sizeof cmd, "about -Q -P-%crun -Q -p:1 -E:i %s %hu ;may take long ...", sep, script.c_str(), pid);
  bool ran = false;
  QXRC rc = runCaptured(result, cmd, &ran);
  if (ran) QxPrint("\nFinished CHKPART analysis for partition: %hu\n\n", pid);
  return trace.rc(rc);
}

QXRC zrvRunZrvDiskAnalysis(u16 disk, const char *const args[5])
{
  QxTraceScope trace("zrvRunZrvDiskAnalysis");
  if (!scriptFound("zrvdisk.zrv")) {
    return trace.rc(ZRV_NO_SCRIPT);
  }
  char result[32];
  snprintf(result, sizeof result, "zrvdiski.sk%hu", disk);
  if (!startResult(result, "UNFDISK", "Unfdisk", "disk", disk)) {
    return trace.rc(2);
  }
  char sep = zrva->separator ? zrva->separator[0] : '#';
  std::string cmd = "about -Q -P-";
  cmd += sep;
  cmd += "run -p- -E:i zrvdisk.zrv " + std::to_string(disk);
  // the operator's values reach the script as single items, never as commands
  for (int i = 0; i < 5 && args[i] != nullptr && args[i][0] != 0; i++) {
    char quoted[ZRV_NAME_SIZE + 8];
    if (!zrvQuoteItem(args[i], quoted, sizeof quoted)) {
      QxPrint("Argument '%s' cannot be passed to the script\n", args[i]);
      return trace.rc(ZRV_BAD_VALUE);
    }
    cmd += " ";
    cmd += quoted;
  }
  bool ran = false;
  QXRC rc = runCaptured(result, cmd.c_str(), &ran);
  if (ran) QxPrint("\nFinished UNFDISK analysis for disk: %hu\n\n", disk);
  return trace.rc(rc);
}

QXRC zrvCmdZrvcheck(const char *word)
{
  std::string which = QxaArg(1)[0] ? QxaArg(1) : "*";
  std::string fs = QxaArg(2);
  if (QxaOption(QXA_CUR, '?') || which.find('?') != std::string::npos || fs.find('?') != std::string::npos) {
    checkUsage(word);
    return 0;
  }
  if (!fs.empty() && !plainName(fs.c_str())) {
    checkUsage(word);
    return ZRV_BAD_VALUE;
  }
  if (which == "*") {
    if (!fs.empty()) {
      QxPrint("Specifying a filesystem ('%s') invalid with '%s'\n", fs.c_str(), which.c_str());
      return ZRV_BAD_VALUE;
    }
    QXRC rc = 0;
    for (u16 pid = 1; pid <= zrvPartitions(); pid++) {
      rc = zrvRunChkPartAnalysis(pid, "");
      QxCancelAbort();
    }
    return rc;
  }
  u16 disk = (u16)QxaOptionNum(QXA_CUR, 'd', nullptr, 0);
  S_PARTINFO *p = nullptr;
  u16 pid = zrvParsePartSpec(which.c_str(), disk, &p);
  if (pid == 0 || p == nullptr) {
    QxPrint("Partition '%s' not found\n", which.c_str());
    return ZRV_BAD_VALUE;
  }
  return zrvRunChkPartAnalysis(pid, fs.c_str());
}

QXRC zrvCmdZrvdisk(const char *word)
{
  const char *which = QxaArg(1);
  if (QxaOption(QXA_CUR, '?')) {
    diskUsage(word);
    return 0;
  }
  const char *args[5] = {QxaArg(2), QxaArg(3), QxaArg(4), QxaArg(5), QxaArg(6)};
  u16 disks = zrvPartitionableDisks();
  u16 disk = which[0] ? zrvParseDiskSpec(which) : 0xFFFF;
  if (disk == 0xFFFF) {
    QXRC rc = 0;
    for (u16 d = 1; d <= disks; d++) {
      rc = zrvRunZrvDiskAnalysis(d, args);
      QxCancelAbort();
    }
    return rc;
  }
  if (disk == 0 || disk > disks) {
    QxPrint("Invalid disk number: %u\n", disk ? (u32)disk : (u32)strtoul(which, nullptr, 10));
    return ZRV_BAD_VALUE;
  }
  return zrvRunZrvDiskAnalysis(disk, args);
}
