// Wipe: overwrites an area of the current store, only its free space, or the
// sectors of the sector list with a pattern; the secure three-pass wipe and
// zerofree are composed of the area and free-space wipes.
#include "engine/commands/zrvcommands.h"
#include "engine/commands/image/zrvimage.h"
#include <cstring>
#include <ctime>
#include <strings.h>
#include <algorithm>
#include <vector>

#define WIPE_MAXBUF      262144   // sectors per write, at most
#define WIPE_PATTERN_MAX 512
#define WIPE_ZERO_LEN    16
#define WIPE_RANDOM_LEN  512
#define HELP_WIPE        5011
#define HELP_WIPELIST    5012
#define HELP_WIPEFREE    5013
#define HELP_FREEWARN    5019
#define HELP_SECURE      5666

namespace {

bool testMode(void) { return QxaOptionYes(QXA_CUR, 't') || QxaOptionYes(QXA_CUR, '~'); }

// The write buffer: the pattern repeated continuously, with one pattern
// length to spare, so that a piece that starts at any byte offset of the
// area is a window into it and the pattern never restarts, neither at a
// sector nor at a piece boundary.
struct WipeBuffer {
  std::vector<u8> bytes;
  u32 sectors = 0;
  u32 bps = SECTORSIZE;
  u32 length = 1;
  bool zeros = true;      // the pattern is all zero bytes

  bool fill(u32 nSectors, u32 sectorSize, const u8 *pattern, u32 patLength)
  {
    sectors = nSectors;
    bps = sectorSize;
    length = patLength ? patLength : 1;
    try {
      bytes.assign((size_t)sectors * bps + length, 0);
    } catch (...) {
      return false;
    }
    if (patLength) {
      for (size_t i = 0; i < bytes.size(); i++) bytes[i] = pattern[i % patLength];
    }
    zeros = std::all_of(bytes.begin(), bytes.end(), [](u8 b) { return b == 0; });
    return true;
  }
  // The data of a piece that starts `offset` sectors into the area.
  const u8 *at(u64 offset) const { return bytes.data() + (size_t)((offset * bps) % length); }
};

// Writes `count` sectors at `lsn` (the piece lies `offset` sectors into the
// area) and, with verify, reads its first sector back.
[[nodiscard]] QXRC writePiece(u32 store, const WipeBuffer &wb, u32 lsn, u32 count, u64 offset, bool verify, u8 *check)
{
  const u8 *data = wb.at(offset);
  // Zeros where an image file holds no data (past its end, as the new tail
  // of an expanded image, or a hole) are had without writing them: writing
  // filled the file's disk with zeros and took as long as a copy.
  QXRC rc = ZRV_PENDING;
  if (wb.zeros && zrvtUnwritten(store, lsn, count)) rc = zrvtZero(store, lsn, count);
  if (rc == ZRV_PENDING) rc = zrvtWriteBulk(store, lsn, count, data);
  if (rc == 0 && verify) {
    rc = zrvtRead(store, lsn, 1, check);
    if (rc == 0 && memcmp(check, data, wb.bps) != 0) rc = ZRV_TYPE_MISMATCH;
  }
  return rc;
}

u32 bufferSectors(u32 store)
{
  u32 buffer = zrvGetBufferSize(store, 'b', WIPE_MAXBUF);
  return buffer ? buffer : 1;
}

void methodLine(const char *what, const char *verify, u32 buffer, u16 bps)
{
  QxPrint("Wipe method used  : %s %s%s, buffer%6u sect", testMode() ? "TEST only" : "REAL wipe",
          what, verify, buffer);
  zrvSizeBps(" = ", buffer, bps, "\n");
}

}  // namespace

QXRC zrvWipeArea(u32 first, u32 size, bool progress, bool verify, const u8 *pattern, u32 length)
{
  QxTraceScope trace("zrvWipeArea");
  const u32 store = zrvtGetDefaultStore();
  const u16 bps = zrvtGetSectorSize(store);
  const bool test = testMode();
  const u32 objSize = zrvtGetLogicalSize(store);
  if (size && first >= objSize) {
    QxPrint("\nStart sector 0x%8.8X is beyond the end of the object (0x%8.8X sectors)!\n", first, objSize);
    return trace.rc(ZRV_BAD_VALUE);
  }
  const u32 buffer = bufferSectors(store);
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  WipeBuffer wb;
  std::vector<u8> check;
  try {
    check.assign(bps, 0);
  } catch (...) {
    return trace.rc(ZRV_ALLOC_ERROR);
  }
  if (!wb.fill(buffer, bps, pattern, length)) return trace.rc(ZRV_ALLOC_ERROR);
  if (progress) {
    methodLine("whole area", verify ? " + VERIFY" : "", buffer, bps);
    zrvProgressInit(first, size, false, "wiped (area)", true);
  }

  const time_t started = time(nullptr);
  // an area where the image file holds no data at all (the new tail of an
  // expanded image) gets its zeros in one piece
  const u32 fits = first < objSize ? std::min(size, objSize - first) : 0;
  const bool noData = !test && wb.zeros && fits && zrvtUnwritten(store, first, fits);
  u32 done = 0;
  QXRC rc = 0;
  while (done < size && rc == 0) {
    if (QxAbort()) {
      rc = ZRV_ABORTED;
      break;
    }
    u64 lsn = (u64)first + done;
    if (lsn >= objSize) {               // a write is never cut: stop at the end
      rc = ZRV_SN_LIMIT;
      break;
    }
    u32 count = size - done < buffer || noData ? size - done : buffer;
    if (lsn + count > objSize) count = (u32)(objSize - lsn);
    if (!test) rc = writePiece(store, wb, (u32)lsn, count, done, verify, check.data());
    if (rc == 0) {
      done += count;
      if (progress) zrvProgressShow((u32)lsn, count, true);
    }
  }
  if (rc == ZRV_SN_LIMIT) {
    if (progress) QxPrint("\nEnd of disk/volume\n");
    rc = 0;
  }
  if (progress || zrva->Verbosity) {
    QxPrint("\nLast wiped sector : 0x%8.8X", done ? first + done - 1 : first);
    zrvSizeBps(" size ", done, bps, "\n");
  }
  if (progress) zrvProgressTerm();
  if (progress || zrva->Verbosity) zrvDisplayThroughput(started, done, bps);
  return trace.rc(rc);
}

QXRC zrvWipeFree(u32 first, u32 size, bool progress, const u8 *pattern, u32 length)
{
  QxTraceScope trace("zrvWipeFree");
  const u32 store = zrvtGetDefaultStore();
  const u16 bps = zrvtGetSectorSize(store);
  const bool test = testMode();
  const u32 buffer = bufferSectors(store);
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  WipeBuffer wb;
  if (!wb.fill(buffer, bps, pattern, length)) return trace.rc(ZRV_ALLOC_ERROR);
  if (progress) {
    methodLine("freespace", "", buffer, bps);
    zrvProgressInit(first, size, false, "wiped (Free)", true);
  }

  const time_t started = time(nullptr);
  const u32 objSize = zrvtGetLogicalSize(store);
  const u64 end = (u64)first + size;
  u64 written = 0, unread = 0;    // unread: sectors whose allocation is not known
  u64 lsn = first;
  QXRC rc = 0;
  // Free sectors are collected into runs; a run is written when an
  // allocated sector (or the end) closes it.
  u64 runStart = 0, runSize = 0;
  auto flush = [&](void) -> QXRC {
    if (runSize == 0) return 0;
    if (zrva->Verbosity >= 2) {
      QxPrint("\nWipe at 0x%8.8x, ", (u32)runStart);
      zrvSizeBps("size ", (u32)runSize, bps, "");
    }
    QXRC r = 0;
    for (u64 done = 0; done < runSize && r == 0;) {
      u32 count = runSize - done < buffer ? (u32)(runSize - done) : buffer;
      if (!test) r = writePiece(store, wb, (u32)(runStart + done), count, runStart + done - first, false, nullptr);
      if (r == 0) {
        done += count;
        written += count;
      }
    }
    runSize = 0;
    return r;
  };

  while (lsn < end && rc == 0) {
    if (QxAbort()) {
      rc = ZRV_ABORTED;
      break;
    }
    if (lsn >= objSize) {
      rc = ZRV_SN_LIMIT;
      break;
    }
    // One cluster at a time: a sector is a cluster without the mode's slots.
    u64 step = 1;
    if (zrva->FsLsn2Cl && zrva->FsCl2Lsn) {
      u32 cl = zrvFsLsn2Cl(lsn);
      u32 start = zrvFsCl2Lsn(cl);
      u32 next = cl != L32_NONE ? zrvFsCl2Lsn(cl + 1) : L32_NONE;
      if (start != L32_NONE && next != L32_NONE && start <= lsn && lsn < next) step = next - lsn;
    }
    if (lsn + step > end) step = end - lsn;
    if (lsn + step > objSize) step = objSize - lsn;
    const u32 unknownBefore = zrva->FsAllocUnread;
    u32 used = zrvFsAllocated(lsn);
    if (zrva->FsAllocUnread != unknownBefore) unread += step;
    if (used == ZRV_SN_LIMIT) {
      rc = ZRV_SN_LIMIT;
      break;
    }
    if (used == 0) {
      if (runSize == 0) runStart = lsn;
      runSize += step;
    } else {
      rc = flush();
    }
    if (rc == 0 && progress) zrvProgressShow((u32)lsn, (u32)step, true);
    lsn += step;
  }
  if (rc == 0 || rc == ZRV_SN_LIMIT || rc == ZRV_ABORTED) {
    QXRC r = rc == ZRV_ABORTED ? 0 : flush();
    if (r) rc = r;
  }
  if (rc == ZRV_SN_LIMIT) {
    if (progress) QxPrint("\nEnd of disk/volume\n");
    rc = 0;
  }
  zrvSizeBps("\nCleared freespace : ", (u32)written, bps, "  ");
  zrvSizeBps("out of : ", size, bps, "\n");
  if (unread != 0) {
    // kept as in use, so the free space there is not wiped: not a success
    zrvSizeBps("Allocation unread : ", (u32)unread, bps, ", not wiped: the filesystem's allocation data "
               "for them cannot be read\n");
    if (rc == 0) rc = ZRV_READ_FAILED;
  }
  if (progress) zrvProgressTerm();
  zrvDisplayThroughput(started, (u32)written, bps);
  return trace.rc(rc);
}

QXRC zrvDelWipeSingle(u32 lsn, const u8 *pattern, u32 length, const char *selection)
{
  const char *sel = selection ? selection : "";
  u32 sector = zrvListSector(lsn);
  if (sel[0] == '!') return zrvWipeArea(sector, 1, false, false, pattern, length);
  char line[ZRV_FILEINFO_SIZE];
  snprintf(line, sizeof line, "Wipe sec 0x%8.8X : ", sector);
  QXRC rc = zrvFsFileInfo(lsn, sel, line);
  if (rc == 0) return zrvWipeArea(sector, 1, false, false, pattern, length);
  if (rc == ZRV_PENDING || rc == ZRV_TYPE_MISMATCH) return 0;   // not selected
  return rc;
}

QXRC zrvDelWipeList(const u32 *list, const u8 *pattern, u32 length, const char *selection)
{
  const char *sel = selection ? selection : "";
  u32 count = list ? list[0] : 0;
  if (count >= SNLIST_MAX) count = SNLIST_MAX - 1;
  bool all = sel[0] == '!';
  if (all) QxPrint("Wiping using list : ");
  QXRC rc = 0;
  u32 wiped = 0;
  for (u32 i = 1; i <= count && rc == 0; i++) {
    if (QxAbort()) {
      rc = ZRV_ABORTED;
      break;
    }
    rc = zrvDelWipeSingle(list[i], pattern, length, sel);
    if (rc != 0) {
      QxPrint("Abort on 0x%8.8X : error %u\n", zrvListSector(list[i]), rc);
    } else if (all) {
      QxPrint(".");
      wiped++;
    }
  }
  if (all) QxPrint("\nFinished wiping   : %u sectors\n", wiped);
  return rc;
}

// ------------------------------------------------------------------ commands

namespace {

struct Pattern {
  u8   bytes[ZRV_MIXED_SIZE];
  u32  length = 0;
  bool random = false;
};

void zeroPattern(Pattern &p)
{
  memset(p.bytes, 0, WIPE_ZERO_LEN);
  p.length = WIPE_ZERO_LEN;
}

void randomPattern(Pattern &p)
{
  // seeded with the processor clock; never 0xFF
  u64 x = (u64)clock() * 0x9E3779B97F4A7C15ull ^ (u64)time(nullptr) ^ (u64)(uintptr_t)&p;
  if (x == 0) x = 1;
  for (u32 i = 0; i < WIPE_RANDOM_LEN; i++) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    p.bytes[i] = (u8)(x % 255);
  }
  p.length = WIPE_RANDOM_LEN;
  p.random = true;
}

// A mixed string (ASCII, 16-bit text and hex fragments) from the text or
// from the -a, -h, -u, -m options; empty gives the zero pattern. A text the
// reader refused answers 231: a wipe with a pattern other than the one typed
// is not done.
[[nodiscard]] QXRC mixedPattern(Pattern &p, const char *text, const char *name)
{
  char out[ZRV_MIXED_SIZE];
  const bool earlier = QxaNumberRefused();
  u32 n = zrvGetMixedString(text, name, false, false, out);
  if (QxaNumberRefused()) {
    if (!earlier) QxPrint("\nThe %s is not valid, nothing wiped\n", name);
    return ZRV_BAD_VALUE;
  }
  if (!zrvPatternFits(n, WIPE_PATTERN_MAX, name)) return ZRV_BAD_VALUE;
  if (n == 0) {
    zeroPattern(p);
    return 0;
  }
  memcpy(p.bytes, out, n);
  p.length = n;
  return 0;
}

void showPattern(const Pattern &p)
{
  if (p.random) {
    QxPrint("\nWipe uses a RANDOM pattern, repeated in every sector, pattern start:\n");
    QxDisplHexDump(p.bytes, 32);
  } else {
    QxPrint("\nWipe uses the repeated pattern with length %u:\n", p.length);
    QxDisplHexDump(p.bytes, p.length);
  }
}

void wipeUsage(const char *w)
{
  QxPrint("\nWipe contents of selected item with a pattern (clear)\n\n"
          " Usage:  %s  z | pattern    [. | First    [size]]\n\n"
          "    or:  %s  -h:'xx' | -a:'str' -First:n  -size:s\n\n"
          "    Where 'z' is zero-pattern and '.' is current sector\n"
          "    Firstsector default is 0, size default is ALL sectors!\n", w, w);
}

}  // namespace

QXRC zrvCmdWipe(const char *)
{
  const char *w = QxaArg(0);
  QXRC rc = zrvImageObjectStep(w);
  if (rc) return rc;
  if (QxaOption(QXA_CUR, '?')) {
    wipeUsage(w);
    return 0;
  }
  const char *a1 = QxaArg(1);
  Pattern pat;
  if (strcasecmp(a1, "z") == 0 || QxaOptionYes(QXA_CUR, 'z')) {
    zeroPattern(pat);
  } else if (strcasecmp(a1, "r") == 0 || QxaOptionYes(QXA_CUR, 'r')) {
    randomPattern(pat);
  } else if ((rc = mixedPattern(pat, a1[0] ? a1 : nullptr, "wipe-pattern")) != 0) {
    return rc;
  }
  S_IMGAREA a;
  if ((rc = zrvImageAreaStep(true, &a)) != 0) {
    wipeUsage(w);
    return rc;
  }
  const u16 bps = zrvtGetSectorSize(a.store);
  const bool test = testMode();
  const u32 objSize = zrvtGetLogicalSize(a.store);
  if (a.first >= objSize) {
    QxPrint("\nStart sector 0x%8.8X is beyond the end of the object (0x%8.8X sectors)!\n", a.first, objSize);
    return ZRV_BAD_VALUE;
  }
  char sizeText[64] = "";
  zrvtrSizeBps(sizeText, "", a.size, bps, "");
  char startText[64];
  if (a.first == 0) snprintf(startText, sizeof startText, "start of selected area");
  else snprintf(startText, sizeof startText, "0x%8.8X from the start", a.first);
  char d1[ZRV_DESCR_SIZE + 64] = "", d2[ZRV_DESCR_SIZE + 64] = "";

  if (QxaOptionYes(QXA_CUR, 'f')) {
    if (zrva->FsAllocated == nullptr) {
      QxMessage(!zrva->batch, 0, "Freespace wipe not supported for filesystem/mode %s%s%s\n",
                CBM, zrvtCurrentFsName(), CNN);
      return ZRV_FAILED;
    }
    QxMessage(!zrva->batch, HELP_FREEWARN, "Wiping all FREE sectors should only be done when the "
              "filesystem is not in use and CLEAN (chkdsk). It will also make UNDELETE of files impossible!");
    QxPrint("\nzerofree / 'wipe -f' will use a pattern with length %u:\n", pat.length);
    QxDisplHexDump(pat.bytes, pat.length);
    if (!zrva->batch &&
        !QxConfirm(HELP_WIPEFREE, "%sWipe FREE sectors on store:\n%s\n%s\n\nWipe size is  : %s,\n"
                   "Starting at: %s ? [Y/N] : ", test ? "TEST " : "",
                   zrvtStoreDescription1(a.store, d1), zrvtStoreDescription2(a.store, d2),
                   sizeText, startText)) {
      return ZRV_NO_CHANGES;
    }
    if (!zrvtCheckWriteAccess(a.store)) return 0;
    return zrvWipeFree(a.first, a.size, zrva->Verbosity != 0, pat.bytes, pat.length);
  }

  showPattern(pat);
  if (!zrva->batch &&
      !QxConfirm(HELP_WIPE, "%sWipe sectors on store:\n%s\n%s\n\nWipe size  : %s,\n"
                 "Starting at: %s ? [Y/N] : ", test ? "TEST " : "",
                 zrvtStoreDescription1(a.store, d1), zrvtStoreDescription2(a.store, d2),
                 sizeText, startText)) {
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(a.store)) return 0;
  return zrvWipeArea(a.first, a.size, zrva->Verbosity != 0, QxaOptionYes(QXA_CUR, 'V'),
                     pat.bytes, pat.length);
}

QXRC zrvCmdWipel(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nWipe (selected) sectors in the sectorlist\n");
    QxPrint("\n Usage:  %s  [sel] [pat]\n\n"
            "   sel  = File selection parameters, in the form:\n\n"
            "          wildcard%%threshold  (sometimes shown as [w%%t])\n\n"
            "            wildcard   =  wildcard selection for display/recover\n\n"
            "            threshold  =  +nn = Minimum allocation-OK percentage\n"
            "                      or  -nn = Maximum allocation-OK percentage\n\n"
            "          default: *%%-100 ==> all except 100%% recoverable ones\n\n"
            "   pat  = pattern to wipe with, default zeroes\n", w);
    return 0;
  }
  u32 store = zrvtGetDefaultStore();
  if (sti[store].storeType == ZRV_ST_UNUSED) {
    zrvNoObjectMessage(store, w);
    return ZRV_FAILED;
  }
  const char *a2 = QxaArg(2);
  Pattern pat;
  if (!a2[0]) zeroPattern(pat);
  else if (QXRC bad = mixedPattern(pat, a2, "wipe-pattern"); bad != 0) return bad;
  QxPrint("\nWipe uses the repeated pattern with length %u, and value:\n", pat.length);
  QxDisplHexDump(pat.bytes, pat.length);
  const char *a1 = QxaArg(1);
  const char *sel = a1[0] ? a1 : "*%-100";
  ZRV_FILESEL read;
  if (QXRC bad = zrvFileSelRead(sel, &read); bad != 0) return bad;   // before the question and any wipe
  // A directory-entry reference names one entry; its sector holds others.
  if (zrvListPacked()) return zrvPackedListRefused("wiping them would wipe whole directory sectors, nothing wiped");
  if (!zrva->batch &&
      !QxConfirm(HELP_WIPELIST, "Are you sure you want to wipe sectors from the sector list matching "
                 "%s%s%s with the shown pattern ? [Y/N]: ", CBY, sel, CNN)) {
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(store)) return 0;
  return zrvDelWipeList(zrva->snlist, pat.bytes, pat.length, sel);
}

QXRC zrvCmdWipeSecure(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nWipe ALL or just FREESPACE sectors in the currently selected\n"
            "object using a write, write-inverted, write-random and verify\n"
            "to make sure the data can never be recovered or undeleted.\n");
    QxPrint("\n Usage:  %s  [-f]\n\n   Options:  -f   = Wipe freespace sectors in filesystem only\n\n", w);
    return 0;
  }
  u32 store = zrvtGetDefaultStore();
  if (sti[store].storeType == ZRV_ST_UNUSED) {
    zrvNoObjectMessage(store, w);
    return ZRV_FAILED;
  }
  const bool free = QxaOptionYes(QXA_CUR, 'f');
  const char *base = free ? "wipe -Batch -freespace" : "wipe -Batch";
  char d1[ZRV_DESCR_SIZE + 64] = "", d2[ZRV_DESCR_SIZE + 64] = "";
  if (!zrva->batch &&
      !QxConfirm(HELP_SECURE, "DoD 5220.22 SECURE UNRECOVERABLE wipe sectors on store:\n%s\n%s\n\n"
                 "Wiping %s.\n\nAre you sure you want to SECURE-WIPE this object ? [Y/N] : ",
                 zrvtStoreDescription1(store, d1), zrvtStoreDescription2(store, d2),
                 free ? "freespace (unused) sectors only" : "ALL sectors")) {
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(store)) return 0;
  static const char *const title[] = {
    "\nFirst pass, writing fixed pattern ...\n",
    "\nSecond pass, writing inverted pattern ...\n",
    "\nFinal pass, writing random pattern and verify ...\n",
  };
  static const char *const option[] = {"-hex:'6aa6'", "-hex:'a66a'", "-Verify -random"};
  zrvProgressItemsTodo(3, "Pass");
  for (u32 pass = 0; pass < 3; pass++) {
    char cmd[96];
    snprintf(cmd, sizeof cmd, "%s %s", base, option[pass]);
    QxPrint("%s", title[pass]);
    QXRC rc = zrvMultiCommand(cmd, 1, 0, 1);
    if (rc != 0) return rc;
  }
  QxPrint("\nDoD 5220.22 SECURE wipe %s completed.\n", free ? "freespace" : "ALL sectors");
  return 0;
}

QXRC zrvCmdZerofree(const char *)
{
  const char *w = QxaArg(0);
  const char *a1 = QxaArg(1);
  if (QxaOption(QXA_CUR, '?') || strcmp(a1, "?") == 0) {
    QxPrint("\nWipe all freespace inside the filesystem to ZERO\n\n"
            "  Usage: %s  [options]  [part]\n\n"
            "      part  = partition, number or letter\n\n"
            "   -p:part  = partition, number or letter\n"
            "   -v:vol   = volume, driveletter\n"
            "   -i:img   = image filename\n\n"
            "   -O:v     = verbose, extra progress info\n"
            "   -O:q     = quiet,   no progress info\n"
            "   -test    = no wipe, just show\n\n"
            "  use 'wipe -f' directly for more options\n\n", w);
    return 0;
  }
  bool test = testMode();
  char part[ZRV_CMD_LINE];
  char quoted[ZRV_CMD_LINE];
  snprintf(part, sizeof part, "%s", a1);
  if (!zrvSelectPartVol(a1[0] ? part : nullptr, false)) {
    QxPrint("\nNo partition or volume is selected ...\n");
    return ZRV_FAILED;
  }
  const char *a2 = QxaArg(2);
  quoted[0] = 0;
  if (a2[0] && !zrvQuoteItem(a2, quoted, sizeof quoted)) {
    QxPrint("\nPattern can not be passed on as one command item: %.60s\n", a2);
    return ZRV_BAD_VALUE;
  }
  char cmd[ZRV_CMD_LINE + 32];
  snprintf(cmd, sizeof cmd, "wipe %s -f %s", test ? "-t" : "", quoted);
  if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
  return ZRV_PENDING;
}
