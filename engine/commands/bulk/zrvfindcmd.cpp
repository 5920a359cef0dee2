// The find command: one hit at a time, or every hit into the sector list;
// and bsfind, which looks for partition tables and boot records with it.
#include "engine/commands/zrvcommands.h"
#include <cstring>
#include <ctime>
#include <strings.h>

#define FIND_TYPES_SIZE 16
#define FIND_OPTS_SIZE  84
#define FIND_PAT_MAX    260
// Measured from the last reference sector in hitLine, in either direction; a distance of exactly
// 205 still prints blank.
#define FIND_NEAR       205          // hits closer than this show no distance

static const char *cmd_find[] = {
  "",
  "Find sectors of specified types(s), optionaly containing a string",
  "",
  " Usage: find [-o:Opts] [-t:Types] [-a:'asc' | -h:'hex' | -u:'uni' | Str]",
  "",
  " Opts      : Q = Quiet, found sectors are not displayed",
  "             M = Multiple hits within one sector are all found",
  "             F = Find FAT directory entries, next char: d = deleted,",
  "                 e = extension only, f = normal files, D = directories",
  "             * = Repeat, keep searching and build the sector list",
  "             % = No sector spanning, read single sectors",
  "             [ = Search freespace only    ] = allocated space only",
  "             ! = Less verbose, no header and no cursor movement",
  "             + = Verbose display of each hit, also when repeating",
  "             - = Backward, towards lower sector numbers",
  "             ~ = Cylinder boundaries only (sector 1, 7 and last ...)",
  "             $ = Case-insensitive comparison",
  "             / = Pattern is UNICODE (16-bit) text",
  "             ^ = Inverted, sectors NOT containing the pattern",
  "             @[pos] = Compare at that decimal byte position only",
  "",
  " Types     : Get actual list using '?\?\?' command; '*' is any type",
  "",
  " -a:'asc'  : ASCII string",
  " -h:'hex'  : HEX pairs",
  " -u:'uni'  : UNICODE string",
  " Str       : String built from a mix of ASCII, UNICODE and HEX fragments",
  "",
  " -n        : Begin with the sector after the current one",
  " -A -H -U -M : 2nd (AND) pattern as ASCII, HEX, UNICODE or mixed",
  "",
  nullptr
};

namespace {

// Lines the header of one search call takes, written over by the hit line.
u32 headerLines(const char *opts, u32 patLen, u32 andLen)
{
  // With '!' zrvFindSearch prints no heading, so there is nothing to move up over. Otherwise one
  // line counts for the sector types, and each pattern adds its title and one dump line per 16
  // bytes begun: a 20-byte pattern alone gives 1 + 2 + 2 = 5.
  if (strchr(opts, '!')) return 0;
  u32 n = 1;
  if (patLen) n += 2 + (patLen + 15) / 16;
  if (andLen) n += 1 + (andLen + 15) / 16;
  return n;
}

// Without a sector list this is false, so a repeated search then runs on to the end of the store
// or Escape and only shows its hits.
bool listFull(void) { return zrva->snlist && zrva->snlist[0] >= SNLIST_MAX - 1; }

// The hit line of a repeated search.
[[nodiscard]] QXRC hitLine(const char *opts, const char *types, u32 hits, u32 lsn, u32 value, u32 ups,
             u32 *reference)
{
  char lead[ZRV_FILEINFO_SIZE];
  size_t n = 0;
  lead[0] = 0;
  // The cursor-up codes go in front of the text, so the hit line lands on the heading that the
  // search call just printed. The loop stops while 16 bytes are still free, which bounds n for a
  // tall heading.
  for (u32 i = 0; i < ups && n + 16 < sizeof lead; i++) {
    n += (size_t)snprintf(lead + n, sizeof lead - n, "%s", ansi[QX_UP1]);
  }
  const bool walk = strchr(opts, '~') != nullptr;
  if (walk) {
    char dist[64] = " ";
    // The larger number comes first because the subtraction is unsigned and a backward walk goes
    // down. The reference moves only when a distance is printed, so small steps add up: from 2048,
    // a hit at 2100 (52 away) stays blank, and one at 2260 (212 away) shows its distance and
    // becomes the new reference.
    u32 far = lsn > *reference ? lsn - *reference : *reference - lsn;
    if (far > FIND_NEAR) {
      dist[0] = 0;
      zrvtrSizeXiB(dist, "", far, zrvtGetSectorSize(zrvtGetDefaultStore()), "");
      *reference = lsn;
    }
    snprintf(lead + n, sizeof lead - n, ".%5.5u%12.12s: ", hits - 1, dist);
    zrvDisplaySnType(lead, lsn, (u8)types[0]);
    return 0;
  }
  snprintf(lead + n, sizeof lead - n, ".%5.5u = %8.8X : ", hits - 1, lsn);
  bool fileInfo = strchr(opts, 'F') != nullptr || strchr("fyzD", types[0]) != nullptr;
  // strchr also finds the terminating null, so without this test an empty type string would count
  // as one of the file types.
  if (fileInfo && types[0] != 0) {
    char line[ZRV_FILEINFO_SIZE];
    snprintf(line, sizeof line, "%s", lead);
    // With F, value is the packed sector and entry index, not the plain lsn. ZRV_PENDING falls
    // through to the sector type display, which still has the untouched lead because this call
    // works on a copy.
    QXRC rc = zrvFsFileInfo(value, "", line);
    if (rc != ZRV_PENDING) return rc;
  }
  zrvDisplaySnType(lead, lsn, (u8)types[0]);
  return 0;
}

}  // namespace

// The types buffer must be writable: typeMatches moves the type that matched to its front, and
// hitLine then reads types[0] as the type of the hit.
[[nodiscard]] static QXRC findRun(char *types, const char *opts, const u8 *pattern, u32 patLen, const u8 *andPat, u32 andLen,
                    u32 from);

// Turns the command line into types, option letters and up to two byte patterns, then leaves the
// search to findRun. Bad or oversized patterns are refused before the store is looked at.
QXRC zrvCmdFind(const char *)
{
  QxTraceScope trace("zrvCmdFind");
  const u32 store = zrvtGetDefaultStore();
  const u32 argc = QxaGetArgc(QXA_CUR);
  char types[FIND_TYPES_SIZE + 1] = "*";
  char opts[FIND_OPTS_SIZE + 2] = "*";
  // No code tests for the letter '1', so a search string given as an argument stops at its first
  // hit by default, while patterns given by option keep '*' and list every hit. An explicit -o
  // replaces either default.
  if (argc > 1) strcpy(opts, "1");
  if (QxaOption(QXA_CUR, 't')) QxaOptionAsString(QXA_CUR, 't', FIND_TYPES_SIZE, types);
  if (QxaOption(QXA_CUR, 'o')) QxaOptionAsString(QXA_CUR, 'o', FIND_OPTS_SIZE, opts);
  if (types[0] == 0) strcpy(types, "*");

  char mixed[ZRV_MIXED_SIZE];
  u32 patLen = 0;
  if (argc > 1) {
    char text[FIND_PAT_MAX + 1] = "";
    QxaGetArgString(QXA_CUR, 1, 0, sizeof text, text);
    patLen = zrvGetMixedString(text, "find-pattern", false, false, mixed);
  } else if (QxaOption(QXA_CUR, 'a') || QxaOption(QXA_CUR, 'h') || QxaOption(QXA_CUR, 'u') ||
             QxaOption(QXA_CUR, 'm')) {
    patLen = zrvGetMixedString(nullptr, "find-pattern", false, false, mixed);
  }
  if (QxaOption(QXA_CUR, 'u')) {
    // The '/' makes patternAt compare 16-bit characters. The opts buffer is two bytes longer than
    // FIND_OPTS_SIZE, so the extra letter and the null fit.
    if (strlen(opts) < FIND_OPTS_SIZE) strcat(opts, "/");
    if (patLen > 2) {
      // patternAt takes one byte per character and compares twice that many bytes on disk, so only
      // the first byte of each pair is kept: 41 00 42 00 becomes 41 42 with length 2. Copying in
      // place works because the read index never falls behind the write index.
      for (u32 i = 0; i < patLen / 2; i++) mixed[i] = mixed[2 * i];
      patLen /= 2;
    }
  }
  char andPat[ZRV_MIXED_SIZE];
  u32 andLen = 0;
  if (QxaOption(QXA_CUR, 'A') || QxaOption(QXA_CUR, 'H') || QxaOption(QXA_CUR, 'U') ||
      QxaOption(QXA_CUR, 'M')) {
    andLen = zrvGetMixedString(nullptr, "AND-pattern", true, false, andPat);
  }
  // a pattern with a character the reader skipped is not the one typed:
  // its search would list the wrong sectors
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  if (!zrvPatternFits(patLen, FIND_PAT_MAX, "find-pattern") || !zrvPatternFits(andLen, FIND_PAT_MAX, "AND-pattern")) {
    return trace.rc(ZRV_BAD_VALUE);
  }
  // No pattern and any type would match every sector, so that request gets the help text too, even
  // when options were given.
  if (QxaOption(QXA_CUR, '?') || (patLen == 0 && andLen == 0 && types[0] == '*')) {
    QxShowTxt(cmd_find);
    return trace.rc(0);
  }
  // A start position equal to the sector size tells zrvFindSearch that the current sector is done,
  // so it steps on before reading; 0 searches the current sector first.
  const u32 from = QxaOptionYes(QXA_CUR, 'n') ? zrvtGetSectorSize(store) : 0;
  return findRun(types, opts, (const u8 *)mixed, patLen, (const u8 *)andPat, andLen, from);
}

// Entry for other commands: the same search without parsing a command line. Here a pattern over
// FIND_PAT_MAX is cut rather than refused, and a search that would match every sector returns
// ZRV_BAD_VALUE instead of showing help.
QXRC zrvFindTyped(const char *types, const char *opts, const u8 *pattern, u32 len)
{
  char t[FIND_TYPES_SIZE + 1] = "*";
  char o[FIND_OPTS_SIZE + 2] = "*";
  if (types != nullptr && types[0] != 0) snprintf(t, sizeof t, "%s", types);
  if (opts != nullptr) snprintf(o, sizeof o, "%s", opts);
  if (len > FIND_PAT_MAX) len = FIND_PAT_MAX;
  if (len == 0 && t[0] == '*') return ZRV_BAD_VALUE;
  return findRun(t, o, pattern, len, nullptr, 0, 0);
}

// The search itself: every hit listed (or the first shown), `from` the
// position in the first sector.
[[nodiscard]] static QXRC findRun(char *types, const char *opts, const u8 *pattern, u32 patLen, const u8 *andPat, u32 andLen,
                    u32 from)
{
  QxTraceScope trace("findRun");
  const u32 store = zrvtGetDefaultStore();
  if (sti[store].storeType == ZRV_ST_UNUSED) {
    zrvNoObjectMessage(store, QxaArg(0));
    return trace.rc(ZRV_NO_DEVICE);
  }
  const bool repeat = strchr(opts, '*') != nullptr;
  const bool quietHits = strchr(opts, 'Q') != nullptr;
  const bool verboseHits = strchr(opts, '+') != nullptr;
  const bool multi = strchr(opts, 'M') != nullptr;
  const bool walk = strchr(opts, '~') != nullptr;
  const bool entries = strchr(opts, 'F') != nullptr;
  if (strchr(opts, '!')) {
    QxPrint("Fast search-mode! : progress not shown; Do NOT press <Esc>, except to abort ...\n");
  }
  const u32 bps = zrvtGetSectorSize(store);
  const u32 size = zrvtGetLogicalSize(store);
  (void)zrvInitList(0, "-f -P", "-d");   // a sector list that is off or full only lists fewer
  // Hits with F carry the directory entry index packed in with the sector number, so the list has
  // to be marked as holding such values.
  if (entries) zrvSetListPacked(true);
  zrvProgressInit(0, size, true, "searched", false);
  // Bulk reads pay only while sectors are searched in a row.
  zrvFindSession(!walk);
  const time_t started = time(nullptr);
  const u32 start = nav.thisLsn;
  const u32 ups = headerLines(opts, patLen, andLen);
  u32 lsn = start;
  u32 pos = from;
  u32 hits = 0;
  u32 reference = start;
  u32 last = start;
  QXRC rc = 0, searchRc = 0;
  for (;;) {
    u32 found = 0;
    bool hit = false;
    // lsn and pos carry the search from call to call: pos goes in as the start within lsn and
    // comes back as the hit position, or as the sector size without a hit. In that case found is
    // the sector where the search stopped, which the closing lines report.
    searchRc = zrvFindSearch(opts, lsn, types, patLen, pattern, andLen, andPat, &found, &pos, &hit);
    last = found;
    if (!hit) break;
    hits++;
    (void)zrvAdd2List(found, 0, 0);   // a sector list that is off or full only lists fewer
    // The next call needs a plain sector number; a packed value would send the search to the wrong
    // place. The list and hitLine still get the packed one.
    lsn = entries ? zrvRefSector(found, bps) : found;
    last = lsn;
    if (!repeat) {
      if (!quietHits) {
        zrvLsx("Found next at LSN : ", lsn, CBG, "\n");
        u8 type = 0;
        rc = zrvReadAnDisplay(lsn, &type);
      }
      break;
    }
    if (verboseHits) {
      // The sector list is disabled while the hit is displayed, and its earlier setting is put
      // back before the search goes on.
      u32 enabled = zrva->snlEnabled;
      zrva->snlEnabled = 0;
      zrvLsx("Found next at LSN : ", lsn, CBG, "\n");
      u8 type = 0;
      (void)zrvReadAnDisplay(lsn, &type);   // a display: a read error is shown, the search goes on
      zrva->snlEnabled = enabled;
    } else if (!quietHits) {
      (void)hitLine(opts, types, hits, lsn, found, ups, &reference);   // a display: it shows its own errors
    }
    // The next search starts behind this hit, so overlapping hits are not reported: 'aa' in 'aaaa'
    // is found at 0 and 2, not at 1. Without a pattern the step is one 32-byte directory entry. A
    // position at or past the sector size moves on to the next sector.
    if (multi) pos += patLen ? patLen : 32;
    else pos = bps;
    if (QxAbort() || listFull()) break;
  }
  // Each way out of the loop comes through here, which frees the read-ahead buffer and ends bulk
  // reading before other code may write to the store.
  zrvFindSession(false);

  if (walk) {
    // A forward walk that runs off the store ends beyond its last sector, so the closing distance
    // is measured to the last real one. The test of size keeps size - 1 from wrapping on an empty
    // store.
    if (size && (last >= size || last == L32_NONE)) last = size - 1;
    if (last != reference && repeat && !quietHits) {
      char dist[64] = "";
      char lead[96];
      u32 far = last > reference ? last - reference : reference - last;
      zrvtrSizeXiB(dist, "", far, (u16)bps, "");
      snprintf(lead, sizeof lead, " %s%12.12s: ", reference < last ? "ToEnd" : "Begin", dist);
      zrvDisplaySnType(lead, last, ZST_END);
    }
  }
  QxPrint("\n%u search-hits upto SN %8.8x, search %s.\n", hits, last, QxAbort() ? "aborted" : "finished");
  zrvProgressTerm();
  // Both ends count as searched: from sector 0 to 99 makes 100. L32_NONE is passed on without
  // adding one.
  u32 span = last >= start ? last - start : start - last;
  zrvDisplayThroughput(started, span == L32_NONE ? span : span + 1, (u16)bps);
  // The order decides the result: a read error comes first, while ZRV_SN_LIMIT is just the normal
  // end of the store. Then come an abort, no hits at all, and last the result of displaying a
  // single hit.
  if (searchRc != 0 && searchRc != ZRV_SN_LIMIT) return trace.rc(searchRc);
  // the sectors after the stop were not searched: neither "not found" nor done
  if (QxAbort()) return trace.rc(ZRV_ABORTED);
  if (hits == 0) return trace.rc(ZRV_NOT_FOUND);
  return trace.rc(rc);
}

// Composes a find command line and runs it, so the search, the hit lines and the sector list are
// those of find.
QXRC zrvCmdBsfind(const char *)
{
  QxTraceScope trace("zrvCmdBsfind");
  const char *w = QxaArg(0);
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFind MBR, EBR, LVM, BOOT and SUPERBLOCK sectors on a disk\n");
    QxPrint("\n Usage:  %s  [types]  [S | A]\n\n"
            "   types  = sector types to search for, default 'brelL[s]' = all:\n"
            "            b = boot sectors      r = master boot records\n"
            "            e = extended boot records\n"
            "            l = LVM info sectors  L = LVM signature sectors\n"
            "            s = FS superblocks (not in FDISK mode)\n\n"
            "   A      = search ALL sectors, not just the cylinder boundaries\n", w);
    return trace.rc(0);
  }
  u32 store = zrvtGetDefaultStore();
  if (sti[store].storeType == ZRV_ST_UNUSED) {
    zrvNoObjectMessage(store, w);
    return trace.rc(ZRV_NO_DEVICE);
  }
  (void)zrvtDiskGeometry(store, 0, 0, 0, 0, 0, false, false);   // an open store: it cannot fail
  // The A is read only as the second argument; '*' as the first stands for the default types and
  // so holds the place, as in 'bsfind * A'.
  const bool all = a2[0] == 'a' || a2[0] == 'A';
  char cmd[ZRV_CMD_LINE];
  const char *note = all ? "in every sector (takes a long time!)\n" : "on cylinder boundaries only (fast)\n";
  // The options ask for every hit, single-sector reads and no heading; '~' adds the cylinder walk,
  // and without it findRun turns on bulk reads. The text ends in an open -t: for the types
  // appended below.
  snprintf(cmd, sizeof cmd, "%s", all ? "find -o:*%! -t:" : "find -o:*%!~ -t:");
  QxPrint("Search sect types : ");
  char quoted[ZRV_CMD_LINE];
  if (a1[0] && a1[0] != '*') {
    // The types go through the command parser again, so they are quoted to stay one value. Using
    // >= keeps a byte for the null that strcat writes.
    if (!zrvQuoteValue(a1, quoted, sizeof quoted) || strlen(cmd) + strlen(quoted) >= sizeof cmd) {
      QxPrint("\nInvalid sector types: %.40s\n", a1);
      return trace.rc(ZRV_BAD_VALUE);
    }
    QxPrint("'%s' %s", a1, note);
    strcat(cmd, quoted);
  } else if (!zrvActiveMode()->superblocks) {
    QxPrint("MBR, EBR, BOOT and LVM sectors %s", note);
    strcat(cmd, "brelL");
  } else {
    QxPrint("MBR, EBR, BOOT, LVM and SUPER  %s", note);
    // The 's' also widens the walk: zrvFindSearch then visits more sectors per cylinder, such as 3
    // and 17 on head 0.
    strcat(cmd, "brelLs");
  }
  // findRun starts at nav.thisLsn, so this makes the search cover the disk from its first sector.
  nav.thisLsn = 0;
  QXRC rc = zrvMultiCommand(cmd, 1, 0, 1);
  snprintf(zrva->snlCompact, sizeof zrva->snlCompact, "-s");
  snprintf(zrva->snlVerbose, sizeof zrva->snlVerbose, "-b");
  return trace.rc(rc);
}
