// Commands that reach the current mode through its slots: clusters, file
// information, allocation bits and map, find by path, and the sector
// lookup table (slt, id, allocspace). A mode without the slot, or whose
// slot declines (217), gets the not-implemented answer.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "engine/slt/zrvslt.h"
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Each handler takes its operands from the current parsed command line, checks them, and then
// calls a file-system slot or the sector lookup table. ZRV_PENDING from a slot means the mode has
// no answer, so handlers turn it into a message or a fallback; only the cluster command returns it
// itself, after parsing a new line. Listing position and current sector live in nav, which carries
// them from one command to the next. A refused number has to be tested before the value is used,
// since the parser still returns something.
#define ZRV_PARAM_SIZE   260
#define ZRV_MAX_EXTENTS  65536

namespace {

u32 store(void) { return zrvtGetDefaultStore(); }
u32 decimal(const char *text) { return QxaParseNumber(text, QXA_CLASS_OPTION, nullptr); }

const char *fsName(void) { return zrva->SINF ? zrva->SINF->fsname : ""; }

[[nodiscard]] QXRC notSupported(const char *word)
{
  // Returns 0, so an unsupported file system is reported to the operator but is not an error to
  // the caller.
  QxPrint("%s command not supported for filesystem %s%s%s\n", word, CBM, fsName(), CNN);
  return 0;
}

bool validCluster(u32 cl)
{
  // The limit is whatever cluster the current mode computes for L32_NONE, so it changes with the
  // mounted file system.
  if (cl <= zrvFsLsn2Cl(L32_NONE)) return true;
  zrvLsx("Invalid cluster nr: ", cl, CBR, "\n");
  return false;
}

}  // namespace

// -------------------------------------------------------------- clusters

QXRC zrvCmdCl(const char *)
{
  // The count includes the command word, so below 2 means no cluster was given.
  if (QxaGetArgc(QXA_CUR) < 2) {
    zrvLsx("Current cluster nr: ", zrvFsLsn2Cl(nav.thisLsn), CBG, "\n");
    return 0;
  }
  u32 cl = zrvGetSymbolicSN(QxaArg(1), 2);
  if (QxaNumberRefused() || !validCluster(cl)) return ZRV_BAD_VALUE;   // refused: no cluster 0 instead
  char cmd[ZRV_PARAM_SIZE + 16];
  const char *display = QxaArg(2);
  // The length is checked before composing, because a command cut short by snprintf could still
  // parse and do something else.
  if (strlen(display) >= ZRV_PARAM_SIZE) {
    zrvRefuseLongCommand("cl", strlen(display), ZRV_PARAM_SIZE);
    return ZRV_BAD_VALUE;
  }
  // Builds a new command from the display word and the cluster's sector: "cl 5 h" with cluster 5
  // at LSN 0x1F4 gives "h 01F4". The leading 0 makes the number start with a digit even when its
  // first hex digit is a letter. The 16 spare bytes hold the space, the 0, eight digits and the
  // terminator.
  snprintf(cmd, sizeof cmd, "%s%s0%X", display, display[0] ? " " : "", zrvFsCl2Lsn(cl));
  if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
  // The composed line has only been parsed here, so success is ZRV_PENDING rather than 0.
  return ZRV_PENDING;
}

QXRC zrvCmdCl2s(const char *)
{
  // One handler serves both directions; a command word starting with s converts sector to cluster,
  // any other converts cluster to sector.
  if (tolower((u8)QxaArg(0)[0]) == 's') {
    u32 lsn = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    QxPrint("ClusterNr for LSN : %8.8X = %8X\n", lsn, zrvFsLsn2Cl(lsn));
    return 0;
  }
  u32 cl = zrvGetSymbolicSN(QxaArg(1), 2);
  if (QxaNumberRefused() || !validCluster(cl)) return ZRV_BAD_VALUE;
  QxPrint("LSN for ClusterNr : %8X = %8.8X\n", cl, zrvFsCl2Lsn(cl));
  return 0;
}

// ------------------------------------------------------ file information

QXRC zrvCmdFi(const char *)
{
  u32 sn = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no sector 0 described in its place
  char line[ZRV_FILEINFO_SIZE];
  snprintf(line, sizeof line, "SectorNr %8.8x : ", sn);
  QXRC rc = zrvFsFileInfo(sn, "*", line);
  // The mode could not describe the sector, so it is read and identified by content, which counts
  // as success.
  if (rc == ZRV_PENDING) {
    zrvDisplaySnType(line, sn, zrvReadIdentifySector(sn));
    rc = 0;
  }
  return rc;
}

// ------------------------------------------------------ allocation

QXRC zrvCmdAlbit(const char *)
{
  const char *w = QxaArg(0);
  if (zrva->FsModeInfo == nullptr) return notSupported(w);
  if (QxaArg(1)[0] == 0 || QxaOption(QXA_CUR, '?')) {
    // without its letter albit would clear a bit: it shows how to call it
    QxPrint("\nSet or clear the allocation bits of sectors\n");
    QxPrint("\n Usage:  %s  a|s|1 | c|0  [sn [size]]\n\n", w);
    QxPrint("   a, s or 1 = set (allocated), any other letter = clear (free)\n"
            "   sn        = first sector, default 'this'; size = sectors, default 1\n");
    return 0;
  }
  u32 st = store();
  u32 start = zrvGetSymbolicSN(QxaArg(2), nav.thisLsn);
  u32 size = zrvGetSymbolicSize(QxaArg(3), 1, st, start);
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no bit of sector 0 in its place
  // strchr also matches the terminating zero, hence the second test.
  bool set = strchr("aAsS1", QxaArg(1)[0]) != nullptr && QxaArg(1)[0] != 0;
  if (zrva->FsSetAlloc == nullptr) return zrvNotImplemented(w);
  // Write access is asked for only after the operands and the slot have been checked, so a bad
  // request never gets that far.
  if (!zrvtCheckWriteAccess(st)) return 0;
  QXRC rc = 0;
  // the first sector that fails ends it: a later success must not hide it
  for (u32 i = 0; i < size && rc == 0 && !QxAbort(); i++) {
    rc = zrvFsSetAlloc(start + i, set);
    if (rc == ZRV_PENDING) {
      QxPrint("\n");
      return zrvNotImplemented(w);
    }
    // a mode refuses a sector past its volume without a transfer to name it
    rc = zrvtNamePastEnd(st, start + i, rc);
    // One dot for each sector tried, including one that failed.
    QxPrint(".");
  }
  QxPrint("\n");
  return rc;
}

QXRC zrvCmdAlloc(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nShow data distribution and partition RESIZE limits\n");
    QxPrint("\n Usage:  %s  [ 1 | + | - | * | ~ ]\n\n", w);
    QxPrint("   1  = maximum detail, one line per smallest unit\n"
            "   +  = high detail,   64 to 128 lines\n"
            "   -  = medium detail, 16 to  32 lines\n"
            "   *  = low detail,     4 to   8 lines\n"
            "   ~  = minimal,        1 to   3 lines\n"
            "   no option: normal,   8 to  16 lines\n");
    return 0;
  }
  QXRC rc = zrvFsAllocMap(QxaArg(1));
  if (rc == ZRV_PENDING) return zrvNotImplemented(w);
  return rc;
}

// --------------------------------------------------------- find by path

namespace {

// The working directory comes back on every way out of the resolution.
struct CwdGuard {
  // The working directory belongs to the whole process, so it is saved before resolveRelative
  // changes it.
  std::filesystem::path saved;
  bool valid;
  CwdGuard()
  {
    std::error_code ec;
    saved = std::filesystem::current_path(ec);
    valid = !ec;
  }
  ~CwdGuard()
  {
    std::error_code ec;
    // The error_code form is used because an exception thrown from a destructor would end the
    // program.
    if (valid) std::filesystem::current_path(saved, ec);
  }
};

// A path without a root is taken relative to the current directory: its
// directory part is entered to learn its full name.
void resolveRelative(std::string &path)
{
  // Splits at the last separator of either kind: "sub/a.txt" gives "sub" and "a.txt", while
  // "a.txt" alone gives "." and itself.
  size_t cut = path.find_last_of("\\/");
  std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
  std::string file = cut == std::string::npos ? path : path.substr(cut + 1);
  CwdGuard guard;
  if (!guard.valid) return;
  std::error_code ec;
  std::filesystem::current_path(dir.empty() ? "." : dir, ec);
  // When the directory cannot be entered, path keeps the text as typed and the mode's lookup
  // decides.
  if (ec) return;
  std::filesystem::path full = std::filesystem::current_path(ec);
  if (ec) return;
  path = full.string() + "\\" + file;
}

}  // namespace

QXRC zrvCmdFindPath(const char *)
{
  char word[64];
  char text[ZRV_PARAM_SIZE] = "";
  snprintf(word, sizeof word, "%s", QxaArg(0));
  std::string path;
  // A command word that begins with a backslash is itself the path, so the text is taken from
  // argument 0 instead of 1.
  if (word[0] == '\\') {
    QxaGetArgString(QXA_CUR, 0, 0, sizeof text, text);
    path = text + 1;
  } else {
    QxaGetArgString(QXA_CUR, 1, 0, sizeof text, text);
    const char *p = text;
    bool rooted = *p == '\\' || *p == '/';
    if (*p == '\\') p++;
    path = p;
    if (!rooted && !path.empty()) resolveRelative(path);
  }
  u32 found = L32_NONE;
  QXRC rc = zrvFsFindPath(true, path.c_str(), &found);
  if (rc == ZRV_PENDING) return zrvNotImplemented(word);
  if (rc != 0) return rc;
  u8 type = 0;
  return zrvReadAnDisplay(found, &type);
}

// -------------------------------------------------- sector lookup table

QXRC zrvCmdId(const char *)
{
  // Static, so the reference left by one call is handed to the next one.
  static u32 previousRef = L32_NONE;
  u32 sn = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;
  QXRC rc = zrvDisplaySltIdInfo(sn, &previousRef);
  if (zrvSlTableStatus(nullptr) != 0) {
    // without a table the sector's own contents identify it
    zrvDisplayLsnTypeChsPsn("Sector contents   : ", sn);
  }
  return rc;
}

QXRC zrvCmdSlt(const char *)
{
  const char *w = QxaArg(0);
  if (zrva->FsModeInfo == nullptr) return notSupported(w);
  // Dropping the table first makes the status test below fail, which forces a rebuild.
  if (QxaOptionYes(QXA_CUR, 'r')) zrvSlTableReset();
  u32 count = 0;
  if (zrvSlTableStatus(&count) != 0) {
    zrvSlTableBuild(zrva->FsModeInfo);
    if (zrvSlTableStatus(&count) != 0) {
      QxPrint("SLT is not ready yet, no info available.\n");
      return 0;
    }
  }
  u8 filter = QxaArg(1)[0] ? (u8)QxaArg(1)[0] : '*';
  u32 rows = QxScreenRows();
  // Leaves 11 screen rows for other output: 25 rows list 14 entries, and 11 or fewer still list
  // one.
  u32 lines = rows > 11 ? rows - 11 : 1;
  const char *a3 = QxaArg(3);
  if (a3[0] == '*') lines = L32_NONE;
  else if (a3[0]) lines = decimal(a3);
  const char *a2 = QxaArg(2);
  u32 index = nav.sltIndex;
  if (a2[0] == 'a' || a2[0] == 'A') {
    index = 0;
  } else if (a2[0] == '+' || a2[0] == '-') {
    // sltIndex is where the last listing stopped, so one page is taken off to get back to its
    // start. With 14 lines and index 28 the base is 14: "+20" starts at 34, "-5" at 9, and "-20"
    // stops at 0 instead of wrapping.
    u32 page = lines == L32_NONE ? index : lines;
    u32 base = index > page ? index - page : 0;
    u32 step = decimal(a2 + 1);
    index = a2[0] == '+' ? base + step : (step > base ? 0 : base - step);
  } else if (a2[0] && strcmp(a2, ".") != 0) {
    index = decimal(a2);
  }
  // An index past the end, or an empty table, starts again from the first entry.
  if (index >= count) index = 0;
  // "+mask" lists the entries with those error bits, verbosely; a plain
  // mask is kept for the heading only
  const char *a4 = QxaArg(4);
  bool errorsOnly = a4[0] == '+';
  u32 mask = a4[0] ? QxaParseNumber(a4 + (errorsOnly ? 1 : 0), QXA_CLASS_SN, nullptr) : 0xFFFFFFFFu;
  u32 errors = 0;
  u32 next = zrvSlTableDisplay(index, lines, filter, errorsOnly ? mask : 0, errorsOnly, &errors);
  nav.sltIndex = next;
  // A nonzero index means the listing stopped part way. The error total is stored only when it
  // came back to 0.
  if (next != 0) {
    nav.down = L32_NONE;
  } else {
    zrva->zrv_number = errors;
    nav.down = nav.thisLsn;
  }
  return 0;
}

QXRC zrvCmdAllocSpace(const char *)
{
  const char *w = QxaArg(0);
  if (QxaGetArgc(QXA_CUR) < 4) {
    QxPrint("Specify '%s' size multiple maxext\n", w);
    return ZRV_BAD_VALUE;
  }
  u32 size = decimal(QxaArg(1));
  u32 multiple = decimal(QxaArg(2));
  u32 maxExtents = decimal(QxaArg(3));
  // The upper limit is tested before the vector is sized from operator input.
  if (size == 0 || multiple == 0 || maxExtents == 0 || maxExtents > ZRV_MAX_EXTENTS) {
    QxPrint("Specify '%s' size multiple maxext, each above 0, at most %u extents\n", w, ZRV_MAX_EXTENTS);
    return ZRV_BAD_VALUE;
  }
  std::vector<S_SLTEXTENT> extents(maxExtents);
  u32 found = 0;
  // The buffer holds maxExtents entries, so a larger count is refused before the loop below
  // indexes by it.
  if (!zrvSlTableFindFree(size, multiple, maxExtents, &found, extents.data()) || found > maxExtents) {
    QxPrint("Requested space not found\n");
    return 0;
  }
  u16 bps = zrvtGetSectorSize(store());
  for (u32 i = 0; i < found; i++) {
    QxPrint("Ext: %2u start LSN: %8.8X", i, extents[i].start);
    zrvSizeBps("  size:", extents[i].size, bps, "\n");
  }
  QxPrint("Extents: %u\n", found);
  // Without a fourth argument the command only reports the extents. With one, its first character
  // is the type, and the count actually found is passed on, not the maximum asked for.
  if (QxaArg(4)[0]) {
    QxPrint("Allocating space as type '%s'\n", QxaArg(4));
    return zrvSlTableAllocate(size, multiple, found, (u8)QxaArg(4)[0], L32_NONE, extents.data());
  }
  return 0;
}
