// The sector list: adding, re-initialising and sorting it, and the commands
// that fill and show it (mem, sort, list, delshow, dirfind).
#include "engine/commands/zrvcommands.h"
#include "engine/slt/zrvslt.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

// Sorts, shows and fills the sector list, an array whose element 0 holds the number of entries and
// whose entries start at index 1. zrvCmdList passes its arguments to zrvDisplaySectorList, which
// settles format and options in a ListShow, prints the header and, except for 'w', calls showEntry
// for one entry after another. zrvCmdDelshow, and zrvCmdDirfind with -l, print no files
// themselves: they set a new 'list -f' command line and return ZRV_PENDING. An entry may be a
// packed directory-entry reference, so zrvListSector turns it into a sector number first.
#define ZRV_PARAM_SIZE 260
#define ZRV_LIST_ROOM  (SNLIST_MAX - 1)       // entries the list can hold

namespace {

u32 listCount(void) { return zrva->snlist ? zrva->snlist[0] : 0; }

void setText(char *field, size_t size, const char *text)
{
  snprintf(field, size, "%s", text ? text : "");
}

// True only for an option that is given but does not read as yes. An absent option is not off, so
// callers test QxaOption as well.
bool optionOff(char c) { return QxaOption(QXA_CUR, c) && !QxaOptionYes(QXA_CUR, c); }

// The arguments from `first` on, joined with single blanks (no options).
void argsFrom(u32 first, char *out, size_t size)
{
  out[0] = 0;
  QxaGetArgString(QXA_CUR, first, 0, (u32)size, out);
}

}  // namespace

// ------------------------------------------------------------- the list

void zrvSortSectorList(u32 *list, const char *options)
{
  if (list == nullptr || list[0] == 0) return;
  u32 *first = list + 1;
  u32 *last = first + list[0];
  const char *o = options ? options : "";
  if (strchr(o, '-')) std::sort(first, last, std::greater<u32>());
  else std::sort(first, last);
  // std::unique drops equal neighbours only, so the sort must come first: 7 3 7 3 becomes 3 3 7 7,
  // then 3 7 with a count of 2.
  if (strchr(o, 'u')) list[0] = (u32)(std::unique(first, last) - first);
}

// ------------------------------------------------------------ list display

namespace {

const char *cmd_list[] = {
  "",
  "Show the sectorlist in one of several formats",
  "",
  " Usage:  list  [-w | -v | -s | -g[:system] | -d[:hex] | -b | -f[:opts] | -c cmd] [-n]",
  "",
  "   -w          = compact, eight hexadecimal sector numbers per line",
  "   -v          = verbose: decimal and hex value, sector-type, CHS and PSN (default)",
  "   -s          = distance to the previous entry, sector-type, CHS and PSN",
  "   -g[:system] = translation to CHS and PSN (system geometry with :system)",
  "   -d[:hex]    = display each sector in full, with :hex also as a hex dump",
  "   -b          = boot sectors verbose, with a partial hex dump",
  "   -f[:opts]   = path and filename for each entry, parameter is a wildcard",
  "                 opts: 8 = short 8.3 names, i = owner from the SLT",
  "   -c cmd      = run 'cmd' with 'this' set to each entry",
  "   -n          = show the number of entries only",
  "",
  nullptr
};

// Type name, cylinder/head/sector and PSN of a sector, plain text.
void typeChsPsn(u32 lsn, u8 type)
{
  u32 store = zrvtGetDefaultStore();
  char name[ZST_NAME_SIZE];
  u32 psn = zrvtLSN2Psn(store, lsn);
  u32 c = 0, h = 0, s = 0;
  (void)zrvtPsn2Chs(store, psn, &c, &h, &s);   // the default store is valid; L32_NONE shows as 0/0/1
  QxPrint("%s%s%s %8u %4u %6u    %8.8X\n", CBM, zrvSectorTypeAsAscii((u8)(type & 0x7F), name), CNN,
          c, h, s, psn);
}

// The sector type of an entry: from the SLT when it is ready, else read.
u8 entryType(u32 lsn)
{
  u32 ref = 0, index = 0;
  u8 type = 0;
  if (zrvSlTableStatus(nullptr) == 0 && zrvSlTableFind(lsn, &ref, &type, &index)) return type;
  return zrvReadIdentifySector(lsn);
}

// The file information line of an entry; true when the mode showed it.
// Without the mode's slot the entry's sector type follows the lead.
[[nodiscard]] QXRC fileInfoLine(u32 value, const char *selection, const char *lead, bool *shown)
{
  char line[ZRV_FILEINFO_SIZE];
  // zrvFsFileInfo gets a copy, because the fallback below still prints the lead itself.
  snprintf(line, sizeof line, "%s", lead);
  QXRC rc = zrvFsFileInfo(value, selection, line);
  *shown = rc == 0;
  // The fallback ignores the selection: the entry counts as shown, and the cleared rc lets the
  // list go on.
  if (rc == ZRV_PENDING) {
    u32 lsn = zrvListSector(value);
    QxPrint("%s", lead);
    zrvDisplaySnType("", lsn, zrvReadIdentifySector(lsn));
    *shown = true;
    rc = 0;
  }
  return rc;
}

// Filled once by zrvDisplaySectorList for a whole run; showEntry then reads it and changes only
// matched.
struct ListShow {
  char        format;           // w v s g d b f c
  bool        systemGeo;        // -g:system
  bool        hexToo;           // -d:hex
  bool        shortNames;       // -f value holds 8
  bool        sltOwner;         // -f value holds i
  // The wildcard for 'f', the command to run for 'c'.
  char        param[ZRV_PARAM_SIZE];
  u32         matched;
};

void header(const ListShow &ls)
{
  switch (ls.format) {
  case 'f': {
    const ZRV_MODE_OPS *mode = zrvActiveMode();
    const char *loc = mode->listLocation ? mode->listLocation() : "SectorNr";
    QxPrint(" Index   Value   Type Perc %s Size     Path + Filename ...\n", loc);
    QxPrint(" =====   ========   = ==== ======== ======== ==================================\n");
    break;
  }
  case 'g':
    QxPrint(" Index Translation  Value      24-Bit C-H-S     Cylinder  Head  Sector      PSN\n");
    break;
  case 's':
    QxPrint(" Index Delta-Size   Value      Sector-type       Cylinder Head  Sector      PSN\n");
    break;
  case 'v':
    QxPrint(" Index DecimValue   HexValue   Sector-type       Cylinder Head  Sector      PSN\n");
    break;
  default:
    break;
  }
}

// Shows one entry in any format but 'w'. index counts from 0, so list[1] prints as .00000, and
// previous is the sector of the entry before, used only for the distance of 's'. The caller
// decides whether a returned error ends the list.
[[nodiscard]] QXRC showEntry(ListShow &ls, u32 index, u32 value, u32 previous)
{
  u32 store = zrvtGetDefaultStore();
  u32 lsn = zrvListSector(value);
  char lead[64];
  u8 type = 0;
  QXRC rc = 0;

  switch (ls.format) {
  case 'f': {
    snprintf(lead, sizeof lead, "%c%5.5u = %8.8X : ", ls.shortNames ? '~' : '.', index, lsn);
    // Asks with the raw entry, not with its sector: the sector of a packed reference holds other
    // directory entries too. With the SLT ready, its owner reference takes the entry's place,
    // while the lead keeps showing the entry's own sector.
    u32 asked = value;
    u32 ref = 0, slot = 0;
    u8 t = 0;
    if (ls.sltOwner && zrvSlTableStatus(nullptr) == 0 && zrvSlTableFind(lsn, &ref, &t, &slot) &&
        ref != L32_NONE) {
      asked = ref;
    }
    bool shown = false;
    rc = fileInfoLine(asked, ls.param, lead, &shown);
    if (shown) ls.matched++;
    if (rc == ZRV_TYPE_MISMATCH) rc = 0;          // not selected
    break;
  }
  case 'g': {
    u32 heads = ls.systemGeo ? zrvtSysHeads(store) : zrvtGeoHeads(store);
    u32 sects = ls.systemGeo ? zrvtSysSectors(store) : zrvtGeoSectors(store);
    snprintf(lead, sizeof lead, ".%5.5u = ", index);
    zrvGeoDispTransLsn(lead, heads, sects, lsn);
    break;
  }
  case 's': {
    char size[64] = "";
    // The first entry, a step back and a gap of up to 205 sectors leave the column blank: from
    // 1000 to 1205 shows nothing, to 1206 shows the size of 206 sectors.
    if (index > 0 && lsn > previous && lsn - previous > 205) {
      zrvtrS4XiB(size, "", lsn - previous, zrvtGetSectorSize(store), " ");
    }
    // The size is padded or cut to 12 characters, which puts the ':' at column 18. lineValue in
    // zrvlistfile.cpp looks for it there when a printed list is imported, so both must change
    // together.
    snprintf(lead, sizeof lead, ".%5.5u%12.12s: ", index, size);
    zrvDisplayLsnTypeChsPsn(lead, lsn);
    break;
  }
  case 'd':
  case 'b': {
    QxPrint("\n.%5.5u = %8.8X :\n", index, lsn);
    type = 0;
    // The dumps below print from rbuf, so no other sector may be read in between.
    rc = zrvReadAnDisplay(lsn, &type);
    if (rc != 0) break;
    u32 bps = zrvtGetSectorSize(store);
    if (ls.format == 'd' && ls.hexToo) {
      QxPrint("Hex-dump of sector:\n");
      QxDisplHexDump(rbuf, bps);
    } else if (ls.format == 'b') {
      u8 t = (u8)(type & 0x7F);
      if (t == 'r' || t == 'e') {
        QxPrint("\nHex-dump of last part of the sector:\n");
        // With 512-byte sectors this dumps from offset 384 to the end and labels the bytes from
        // 384 on.
        QxDisplayHex("", rbuf + bps - 128, 128, bps - 128);
      } else {
        QxPrint("\nHex-dump of first part of the sector:\n");
        QxDisplHexDump(rbuf, 128);
      }
    }
    break;
  }
  case 'c': {
    snprintf(lead, sizeof lead, ".%5.5u = %8.8X : ", index, lsn);
    bool shown = false;
    (void)fileInfoLine(value, "*", lead, &shown);   // a display: it shows its own errors
    if (ls.param[0] != '.' && ls.param[0] != 0) {
      // The command sees this entry as its current sector; the value is not set back afterwards.
      nav.thisLsn = lsn;
      rc = zrvMultiCommand(ls.param, 1, 0, 1);
    }
    break;
  }
  default:           // 'v'
    // lineValue reads this form back too: with a five-digit index and a decimal of at most nine
    // digits, the hex value starts at column 20 and the second '=' stands at 29.
    QxPrint(".%5.5u =%9u : %8.8X = ", index, lsn, lsn);
    typeChsPsn(lsn, entryType(lsn));
    break;
  }
  return rc;
}

}  // namespace

// Needs a list that is not null; zrvCmdList checks that. Returns the error of the -c command that
// stopped the list, or for 'd' and 'b' the error of the last sector that could not be shown.
QXRC zrvDisplaySectorList(u32 *list, const char *params)
{
  QxTraceScope trace("zrvDisplaySectorList");
  ListShow ls = {};
  char value[32] = "";
  QXRC rc = 0;
  setText(ls.param, sizeof ls.param, params);

  // The order decides when several formats are given: -d with -f shows 'd', as it comes first
  // here.
  static const char formats[] = "wsgdbfcv";
  ls.format = 'v';
  for (const char *f = formats; *f; f++) {
    if (QxaOption(QXA_CUR, *f) && !optionOff(*f)) {
      ls.format = *f;
      break;
    }
  }
  if (ls.format == 'g') {
    QxaOptionAsString(QXA_CUR, 'g', sizeof value, value);
    ls.systemGeo = tolower((u8)value[0]) == 's';
  } else if (ls.format == 'd') {
    QxaOptionAsString(QXA_CUR, 'd', sizeof value, value);
    ls.hexToo = tolower((u8)value[0]) == 'h';
  } else if (ls.format == 'f') {
    QxaOptionAsString(QXA_CUR, 'f', sizeof value, value);
    ls.shortNames = strchr(value, '8') != nullptr;
    ls.sltOwner = strchr(value, 'i') != nullptr || strchr(value, 'I') != nullptr;
    if (QxaOptionYes(QXA_CUR, 'P')) {
      char answer[ZRV_PARAM_SIZE];
      // The prompt edits a copy, so the wildcard from the command line stays when the prompt is
      // declined.
      setText(answer, sizeof answer, ls.param);
      if (QxPrompt(5208, sizeof answer, answer,
                   "List contains %u potential filenames.\n\nSpecify a wildcard for path+filename "
                   "or leave blank to show entire list.", list[0])) {
        setText(ls.param, sizeof ls.param, answer);
      }
    }
    ZRV_FILESEL read;
    if (QXRC bad = zrvFileSelRead(ls.param, &read); bad != 0) return trace.rc(bad);   // once, not per file
  }

  // The closing line prints this count, taken at the start, while the loop below follows list[0]
  // as it changes.
  u32 count = list[0];
  header(ls);
  if (ls.format == 'w') {
    u32 i = 1;
    for (; i <= count && !QxAbort(); i++) {
      QxPrint(" %8.8X", zrvListSector(list[i]));
      if (i % 8 == 0) QxPrint("\n");
    }
    // Ends a partly filled line: after 10 entries i is 11 and 10 % 8 is 2, after 16 the line has
    // ended already.
    if ((i - 1) % 8 != 0) QxPrint("\n");
  } else {
    u32 previous = 0;
    u32 enabled = zrva->snlEnabled;
    QXRC unread = 0;                    // the last entry whose sector could not be shown
    // Entries are shown one by one; a command of -c may change the list.
    for (u32 i = 1; i <= list[0] && i <= SNLIST_MAX - 1 && !QxAbort(); i++) {
      u32 v = list[i];
      // Only a -c command runs with the flag as it was. It is put back after each entry, before a
      // break can leave the loop.
      if (ls.format != 'c') zrva->snlEnabled = 0;
      rc = showEntry(ls, i - 1, v, previous);
      zrva->snlEnabled = enabled;
      previous = zrvListSector(v);
      if (rc != 0 && ls.format == 'c') break;
      // a number past the store (an imported file) or an unreadable
      // sector: said so at its entry, the list goes on and ends with the rc
      if (rc != 0 && (ls.format == 'd' || ls.format == 'b')) {
        QxPrint("Sector 0x%8.8X not shown, it cannot be read (rc %u)\n", zrvListSector(v), rc);
        unread = rc;
      }
      // Errors end with their entry here; only those of 'd' and 'b' live on, in unread.
      rc = 0;
    }
    if (rc == 0) rc = unread;
  }
  QxPrint("\nListed entries    : %u", count);
  if (ls.format == 'f') QxPrint(" with %u matching %s%s%s", ls.matched, CBY, ls.param[0] ? ls.param : "*", CNN);
  QxPrint("\n");
  return trace.rc(rc);
}

// --------------------------------------------------------------- commands

QXRC zrvCmdList(const char *)
{
  u32 count = listCount();
  QxPrint("\nSN list contains  : %s%u%s sector(s)\n", CBY, count, CNN);
  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_list);
    return 0;
  }
  // The count is printed before this, so -n needs nothing more.
  if (QxaOptionYes(QXA_CUR, 'n') || zrva->snlist == nullptr) return 0;
  char params[ZRV_PARAM_SIZE];
  argsFrom(1, params, sizeof params);
  return zrvDisplaySectorList(zrva->snlist, params);
}

QXRC zrvCmdMem(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nAdd one or more sectornumbers to the list\n");
    QxPrint("\n Usage:  %s  [-c[:n]]  sn  [index  [size]]\n", w);
    QxPrint("\n   -c[:n]   = make list empty, or clip at index n\n   sn       = mcs-number for sector\n"
            "   index    = position in list, 1..n\n   size     = number of same values to set\n");
    return 0;
  }
  // With -c the command only empties or clips the list; a sector number given with it is not
  // added.
  if (QxaOption(QXA_CUR, 'c')) {
    return zrvInitList(QxaOptionNum(QXA_CUR, 'c', nullptr, 0), "-w", "-d");
  }
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  const char *a3 = QxaArg(3);
  u32 sn;
  // Only the first character counts, and only in upper case: 'Up' takes nav.up, 'up' goes to
  // zrvGetSymbolicSN.
  switch (a1[0]) {
  case 'U': sn = nav.up;   break;
  case 'D': sn = nav.down; break;
  case 'X': sn = nav.xtra; break;
  default:  sn = zrvGetSymbolicSN(a1, nav.thisLsn); break;
  }
  // both numbers are read, and the run checked, before the list changes
  u32 index = 0;
  u32 times = 1;
  if (QXRC rc = QxaArgNumber(a2, QXA_CLASS_OPTION, 0xFFFFFFFFu, &index)) return rc;
  if (a3[0] != 0) {
    if (QXRC rc = QxaArgNumber(a3, QXA_CLASS_OPTION, 0xFFFFFFFFu, &times)) return rc;
  }
  if (index >= SNLIST_MAX) {
    QxPrint("\nList index %u is beyond the size of the list\n", index);
    return ZRV_BAD_VALUE;
  }
  // Summed in 64 bits so it cannot wrap: from 0xFFFFFFFE a run of 2 ends at 0xFFFFFFFF and passes,
  // a run of 3 is refused. Size 0 skips the test, as 0 + 0 - 1 would wrap.
  if (times != 0 && (u64)sn + times - 1 > 0xFFFFFFFFull) {
    QxPrint("\n%u sectors from 0x%X go past the last sector number 0xFFFFFFFF\n", times, sn);
    return ZRV_BAD_VALUE;
  }
  QXRC rc = 0;
  // A given index clips the list before adding; index 0 keeps what is there.
  if (index != 0) {
    rc = zrvInitList(index, "-w", "-d");
    if (rc != 0) return rc;
  }
  // Adds ascending numbers: 0x100 with size 3 gives 0x100, 0x101 and 0x102. A failed add ends the
  // loop, and the entries added before it stay.
  for (u32 i = 0; i < times && rc == 0; i++) rc = zrvAdd2List(sn + i, 0, 0);
  return rc;
}

QXRC zrvCmdSort(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nSort the sectorlist (as shown by 'list')\n");
    QxPrint("\n Usage:  %s  [-d] [-u]\n\n   -d   = descending sort, high to low numbers\n"
            "   -u   = make unique, remove duplicate entries\n", w);
    return 0;
  }
  char options[4] = "";
  if (QxaOptionYes(QXA_CUR, 'd')) strcat(options, "-");
  if (QxaOptionYes(QXA_CUR, 'u')) strcat(options, "u");
  // No list at all is an error, while an empty one sorts to 0 entries.
  if (zrva->snlist == nullptr) return ZRV_FAILED;
  zrvSortSectorList(zrva->snlist, options);
  QxPrint("%u sector numbers in sorted list\n", listCount());
  return 0;
}

QXRC zrvCmdDelshow(const char *)
{
  const char *a1 = QxaArg(1);
  char selection[ZRV_PARAM_SIZE];
  char quoted[ZRV_PARAM_SIZE + 8];
  char cmd[ZRV_PARAM_SIZE + 32];
  QxPrint("Show deleted files from list ...\n");
  // A wildcard without a percentage gets %100: '*.doc' becomes '*.doc%100', while '*.doc%50' is
  // kept as typed.
  if (a1[0] == 0) snprintf(selection, sizeof selection, "*%%100");
  else if (strchr(a1, '%')) snprintf(selection, sizeof selection, "%s", a1);
  else snprintf(selection, sizeof selection, "%s%%100", a1);
  // A selection that fills the buffer, 259 characters, may have been cut by snprintf, so it is
  // refused rather than run with another meaning.
  if (strlen(selection) + 1 >= sizeof selection || !zrvQuoteItem(selection, quoted, sizeof quoted)) {
    zrvRefuseLongCommand("delshow", strlen(a1), ZRV_PARAM_SIZE);
    return ZRV_BAD_VALUE;
  }
  snprintf(cmd, sizeof cmd, "list -f %s", quoted);
  if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
  return ZRV_PENDING;
}

namespace {

// Called by the walk for what it finds; a list that refuses the entry is reported back as
// ZRV_FAILED.
[[nodiscard]] u32 dirfindAdd(u32 ref, u8 *, S_ITTERATOR *)
{
  return zrvAdd2List(ref, 0, 0) == 0 ? 0 : ZRV_FAILED;
}

}  // namespace

QXRC zrvCmdDirfind(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFind files/directories by walking the directory tree\n");
    QxPrint("\n Usage:  %s  [levels] [path]  [-l[:wc]\n\n", w);
    QxPrint("   levels = number of directory levels to walk, 's' or 0 for all\n"
            "   path   = directory to start from, default the root directory\n"
            "   -l[:wc] = list the files found, optionally selected by wildcard 'wc'\n");
    return 0;
  }
  // a refused level count leaves the list as it was and walks nothing
  const char *a1 = QxaArg(1);
  u32 levels = 0;
  // Anything that is not a decimal number, such as 's', leaves 0, which means all levels, as does
  // an absent count.
  if (qxIsValidDec(a1)) {
    if (QXRC rc = QxaArgNumber(a1, QXA_CLASS_OPTION, 0xFFFFFFFFu, &levels)) return rc;
  }
  if (levels == 0) levels = L32_NONE;
  // The list is emptied before the path is looked up, so a path that is not found leaves no old
  // entries behind.
  QXRC rc = zrvInitList(0, "-w", "-f -P");
  if (rc != 0) return rc;
  char path[ZRV_PARAM_SIZE];
  argsFrom(2, path, sizeof path);
  const char *p = path;
  while (*p == ' ' || *p == '\\') p++;

  if (zrva->FsItterator == nullptr) return zrvNotImplemented(w);
  u32 start = L32_NONE;
  rc = zrvFsFindPath(true, p, &start);
  if (rc == ZRV_PENDING) return zrvNotImplemented(w);
  if (rc != 0) return rc;
  QxPrint("Searching in path : '%s'   please wait ...\n", p);
  S_ITTERATOR walk = {start, dirfindAdd, nullptr, false};
  rc = zrvFsItterator(levels, "", &walk);
  if (rc == ZRV_PENDING) return zrvNotImplemented(w);
  // Without this mark the references would pass for sector numbers, and export and import would no
  // longer refuse to copy sector data for them.
  if (walk.packedRefs) zrvSetListPacked(true);
  u32 found = listCount();
  QxPrint("Nr of Files Found : %u\n", found);
  if (found > 0 && QxaOption(QXA_CUR, 'l') && !optionOff('l')) {
    char wildcard[ZRV_PARAM_SIZE] = "*";
    QxaOptionAsString(QXA_CUR, 'l', sizeof wildcard, wildcard);
    char quoted[ZRV_PARAM_SIZE + 8];
    char cmd[ZRV_PARAM_SIZE + 32];
    // An empty wildcard value selects everything, like '*'.
    if (!zrvQuoteItem(wildcard[0] ? wildcard : "*", quoted, sizeof quoted)) return ZRV_BAD_VALUE;
    snprintf(cmd, sizeof cmd, "list -f %s", quoted);
    if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
    return ZRV_PENDING;
  }
  QxPrint("\nYou can use 'list -f', 'recover' or other list-compatible\n"
          "commands for further processing of the results.\n");
  return rc;
}
