// The sector search: sectors of given types and/or holding byte patterns,
// one hit per call; the cylinder-boundary walk; the FAT directory-entry
// filter. The find command (zrvfindcmd.cpp) drives it.
#include "engine/commands/zrvcommands.h"
#include "support/qxmem.h"
#include "support/qxworker.h"
#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#define FIND_BULK_BYTES 0x100000   // read ahead per call while sectors are searched in a row
#define FIND_PIECE_BYTES 0x40000   // a lane's read: searched while it is still in the core's cache
#define FIND_LANES 4               // more lanes gain nothing: the copies share the memory

namespace {

// Sectors read many at a time and handed out one or two at a time, so a
// search runs at the speed of bulk reads with the same result as reading
// each sector by itself. It is only used inside one find session: nothing
// writes to the store while that runs.
struct ReadAhead {
  bool            active = false;
  u32             store = 0;
  u32             bps = SECTORSIZE;
  std::vector<u8> data;
  u32             cap = 0;            // sectors the buffer holds
  u32             first = L32_NONE;   // first sector held
  u32             count = 0;          // sectors held
  u32             direct = 0;         // no bulk reads below this LSN (a bulk read failed)
  u32             directFrom = L32_NONE;
};

ReadAhead ra;

// One or two sectors at `lsn`: a pointer into the read-ahead buffer, or the
// sectors read directly into rbuf. `valid` gets the sectors that really
// exist there (the last sector of the store has no next one).
[[nodiscard]] QXRC readSectors(u32 store, u32 lsn, u32 want, u32 size, bool backward, const u8 **out)
{
  u32 bps = zrvtGetSectorSize(store);
  bool bulk = ra.active && ra.store == store && ra.bps == bps && ra.cap >= 2 &&
              !(lsn >= ra.directFrom && lsn < ra.direct);
  if (bulk) {
    if (ra.first == L32_NONE || lsn < ra.first || (u64)lsn + want > (u64)ra.first + ra.count) {
      u32 from = lsn;
      if (backward) from = (u64)lsn + 2 > ra.cap ? (u32)((u64)lsn + 2 - ra.cap) : 0;
      u32 n = ra.cap;
      if ((u64)from + n > size) n = size - from;
      ra.first = L32_NONE;
      QXRC rc = zrvtRead(store, from, n, ra.data.data());
      if (rc == 0) {
        ra.first = from;
        ra.count = n;
      } else {
        // an unreadable stretch: its sectors are read one request at a time
        ra.directFrom = from;
        ra.direct = (u32)((u64)from + n);
        bulk = false;
      }
    }
    if (bulk) {
      *out = ra.data.data() + (size_t)(lsn - ra.first) * bps;
      return 0;
    }
  }
  *out = rbuf;
  return zrvtRead(store, lsn, want, rbuf);
}

bool inList(char c, const char *set) { return c != 0 && strchr(set, c) != nullptr; }

// The entry at `pos` of the sector at `sector` (bps bytes).
bool fatFilter(const u8 *sector, u32 pos, u32 len, char selector, u32 bps)
{
  if (pos >= bps) return false;
  const u8 *e = sector + (pos & ~0x1Fu);
  if (e[0] == 0) return false;                     // free entry
  if (e[11] == 0x0F && e[26] == 0 && e[27] == 0 && e[12] == 0) return false;   // long name
  if ((pos & 0x1F) + len > 11) return false;       // not within the name
  bool dir = (e[11] & 0x10) != 0;
  if (e[0] == 0xE5) return selector == 'd' && !dir;
  if (selector == 'd') return false;
  if (dir) return selector == 'D';
  if (selector == 'e') return (pos & 0x1F) == 8;
  return selector != 'D';
}

u8 lower(u8 c) { return (u8)tolower(c); }

// The pattern at `at` within `avail` bytes, by the comparison options.
bool patternAt(const u8 *data, u32 at, u32 avail, const u8 *pat, u32 len, bool nocase, bool wide)
{
  u64 need = wide ? 2ull * len : len;
  if (at + need > avail) return false;
  const u8 *d = data + at;
  if (wide) {
    return nocase ? QxUnicStrnicmp(d, (const char *)pat, len) == 0
                  : QxUnicStrncmp(d, (const char *)pat, len) == 0;
  }
  if (!nocase) return memcmp(d, pat, len) == 0;
  for (u32 i = 0; i < len; i++) {
    if (lower(d[i]) != lower(pat[i])) return false;
  }
  return true;
}

bool containsAnywhere(const u8 *data, u32 avail, const u8 *pat, u32 len)
{
  if (len == 0 || len > avail) return len == 0;
  const u8 *end = data + avail - len + 1;
  for (const u8 *p = data; p < end;) {
    p = (const u8 *)memchr(p, pat[0], (size_t)(end - p));
    if (p == nullptr) return false;
    if (memcmp(p, pat, len) == 0) return true;
    p++;
  }
  return false;
}

// First candidate position from `start` below `limit` that holds the
// pattern (and passes the directory-entry filter with F); -1 when none.
s64 firstMatch(const u8 *data, u32 start, u32 limit, u32 avail, const u8 *pat, u32 len,
               bool nocase, bool wide, char fatSel)
{
  if (!nocase && !wide && fatSel == 0) {
    // the library's search, over the positions below limit
    if (start >= limit || len > avail - start) return -1;
    size_t span = limit - start + len - 1;
    if (span > avail - start) span = avail - start;
    const u8 *p = (const u8 *)QxMemFind(data + start, span, pat, len);
    return p ? (s64)(p - data) : -1;
  }
  u8 c1 = pat[0], c2 = pat[0];
  if (nocase) {
    c1 = (u8)tolower(pat[0]);
    c2 = (u8)toupper(pat[0]);
  }
  for (u32 at = start; at < limit;) {
    const u8 *p1 = (const u8 *)memchr(data + at, c1, limit - at);
    const u8 *p = p1;
    if (c2 != c1) {
      const u8 *p2 = (const u8 *)memchr(data + at, c2, (p1 ? (u32)(p1 - data) : limit) - at);
      if (p2) p = p2;
    }
    if (p == nullptr) return -1;
    u32 pos = (u32)(p - data);
    if (patternAt(data, pos, avail, pat, len, nocase, wide) &&
        (fatSel == 0 || fatFilter(data, pos, len, fatSel, limit))) {
      return pos;
    }
    at = pos + 1;
  }
  return -1;
}

// Positions within a cylinder as (head, sector) offsets, for the walk.
struct ChsStep {
  u32 h, s;
};

u64 offsetOf(const ChsStep &p, u32 spt) { return (u64)p.h * spt + (p.s - 1); }

// The visited positions of one cylinder that exist on this geometry,
// ascending and without repeats.
std::vector<ChsStep> walkSteps(bool more, u32 last, u32 spt)
{
  static const ChsStep plain[] = {{0, 1}, {0, 7}, {0, 0}, {1, 1}, {1, 7}, {0xFFFF, 0}};
  static const ChsStep wide[] = {{0, 1}, {0, 3}, {0, 7}, {0, 17}, {0, 0}, {1, 1}, {1, 2}, {1, 3},
                                 {1, 7}, {1, 17}, {2, 2}, {2, 3}, {3, 3}, {0xFFFF, 0}};
  std::vector<ChsStep> out;
  const ChsStep *t = more ? wide : plain;
  size_t n = more ? sizeof wide / sizeof wide[0] : sizeof plain / sizeof plain[0];
  for (size_t i = 0; i < n; i++) {
    ChsStep p = t[i];
    if (p.h == 0xFFFF) p.h = last;                 // the last head
    if (p.s == 0) p.s = spt;                       // the last sector of the track
    if (p.h > last || p.s > spt) continue;         // not on this geometry
    if (!out.empty() && offsetOf(p, spt) <= offsetOf(out.back(), spt)) continue;
    out.push_back(p);
  }
  return out;
}

enum RunEnd { RUN_HIT, RUN_END, RUN_STOPPED, RUN_SECTORS };

// The lanes of a plain forward search past the read-ahead buffer. Each lane
// reads a piece of the store and searches it while the piece is still in
// its core's cache (a large buffer sent out to memory by the copy costs the
// search as much again). Pieces go out in store order; the hit of the
// lowest piece wins once every piece before it is searched. A piece is read
// with the sector after it, so a hit that runs into the next sector is found
// as a search of single sectors finds it.
struct LaneRun {
  u32 store, size, bps;
  u32 first;                        // the first start sector of piece 0
  u32 per;                          // start sectors per piece
  u64 pieces;
  const u8 *pat;
  u32 len;
  bool nocase, shared;
  std::mutex m;                     // guards what follows
  u64 next = 0;                     // the piece handed out next
  u64 end;                          // no piece from here on goes out
  u64 hitPiece = UINT64_MAX, failPiece = UINT64_MAX;
  u32 hitLsn = 0, hitPos = 0, hitValid = 0;
  std::vector<u8> hitData;          // the hit's sector and the one after it
};

// Start sector and sectors to read of piece k (the shared sector after it
// is read too, except at the end of the store).
void pieceOf(const LaneRun &r, u64 k, u32 *from, u32 *starts, u32 *n)
{
  const u64 f = (u64)r.first + k * r.per;
  *from = (u32)f;
  *starts = r.size - f < r.per ? (u32)(r.size - f) : r.per;
  *n = *starts + ((u64)*from + *starts < r.size ? 1 : 0);
}

// Searches pieces until none is left; the calling thread (`poll`) also
// watches for Escape and shows the progress, every few pieces.
void runLane(LaneRun &r, u8 *buf, bool poll)
{
  u32 done = 0;
  for (;;) {
    u64 k;
    {
      std::lock_guard<std::mutex> g(r.m);
      if (r.next >= r.end) return;
      k = r.next++;
    }
    u32 from, starts, n;
    pieceOf(r, k, &from, &starts, &n);
    QXRC rc = r.shared ? zrvtReadShared(r.store, from, n, buf) : zrvtRead(r.store, from, n, buf);
    s64 p = rc == 0 ? firstMatch(buf, 0, starts * r.bps, n * r.bps, r.pat, r.len, r.nocase, false, 0) : -1;
    if (rc != 0 || p >= 0) {
      std::lock_guard<std::mutex> g(r.m);
      if (r.end > k) r.end = k;                    // later pieces cannot win
      if (rc != 0) {
        if (k < r.failPiece) r.failPiece = k;
      } else if (k < r.hitPiece) {
        r.hitPiece = k;
        r.hitLsn = from + (u32)((u64)p / r.bps);
        r.hitPos = (u32)((u64)p % r.bps);
        r.hitValid = r.size - r.hitLsn < 2 ? 1 : 2;
        memcpy(r.hitData.data(), buf + (size_t)(r.hitLsn - from) * r.bps, (size_t)r.hitValid * r.bps);
      }
    }
    if (poll && (++done & 3) == 0) {
      if (QxAbort()) {
        std::lock_guard<std::mutex> g(r.m);
        if (r.end > r.next) r.end = r.next;
      }
      zrvProgressShow(from, 1, false);
    }
  }
}

// A plain forward search for one pattern from `start` in sector `lsn`,
// which the read-ahead buffer holds, on through the store: the rest of the
// buffer first, then the lanes. A hit leaves its sectors in rbuf;
// RUN_SECTORS hands an unreadable stretch back to the search of single
// sectors, with `lsn` the sector before it; RUN_STOPPED leaves `lsn` at the
// last sector searched.
RunEnd searchRun(u32 store, u32 size, u32 bps, u32 &lsn, u32 start, const u8 *pat, u32 len,
                 bool nocase, u32 &hitPos)
{
  const bool storeEnd = (u64)ra.first + ra.count >= size;
  const u32 limit = (storeEnd ? ra.count : ra.count - 1) * bps;
  s64 p = firstMatch(ra.data.data(), (lsn - ra.first) * bps + start, limit, ra.count * bps, pat, len, nocase,
                     false, 0);
  if (p >= 0) {
    lsn = ra.first + (u32)((u64)p / bps);
    hitPos = (u32)((u64)p % bps);
    const u32 valid = size - lsn < 2 ? 1 : 2;
    memcpy(rbuf, ra.data.data() + (size_t)(lsn - ra.first) * bps, (size_t)valid * bps);
    return RUN_HIT;
  }
  if (storeEnd) {
    lsn = size - 1;
    return RUN_END;
  }
  LaneRun r;
  r.store = store;
  r.size = size;
  r.bps = bps;
  r.first = ra.first + ra.count - 1;             // the buffer's last sector, not searched yet
  r.per = FIND_PIECE_BYTES / bps ? FIND_PIECE_BYTES / bps : 1;
  r.pieces = ((u64)size - r.first + r.per - 1) / r.per;
  r.end = r.pieces;
  r.pat = pat;
  r.len = len;
  r.nocase = nocase;
  // Tracing keeps the reads in order, on this thread.
  r.shared = QxTrLevel == 0 && zrvtReadsShared(store);
  u32 lanes = r.shared ? QxUsableCores() : 1;
  if (lanes > FIND_LANES) lanes = FIND_LANES;
  if (lanes > r.pieces) lanes = (u32)r.pieces;
  if (lanes == 0) lanes = 1;
  std::vector<std::vector<u8>> bufs;
  std::vector<std::thread> helpers;
  try {
    r.hitData.assign((size_t)2 * bps, 0);
    for (u32 i = 0; i < lanes; i++) bufs.emplace_back((size_t)(r.per + 1) * bps);
  } catch (...) {
    ra.first = L32_NONE;                           // no memory: sectors are read one by one
    ra.directFrom = r.first;
    ra.direct = size;
    lsn = r.first - 1;
    return RUN_SECTORS;
  }
  try {
    for (u32 i = 1; i < lanes; i++) helpers.emplace_back(runLane, std::ref(r), bufs[i].data(), false);
  } catch (...) {
    // fewer lanes: the pieces are shared by those that started
  }
  runLane(r, bufs[0].data(), true);
  for (std::thread &t : helpers) t.join();
  ra.first = L32_NONE;                             // the buffer no longer holds what follows
  if (r.hitPiece < r.failPiece) {
    lsn = r.hitLsn;
    hitPos = r.hitPos;
    memcpy(rbuf, r.hitData.data(), (size_t)r.hitValid * bps);
    return RUN_HIT;
  }
  if (r.failPiece != UINT64_MAX) {
    u32 from, starts, n;
    pieceOf(r, r.failPiece, &from, &starts, &n);
    ra.directFrom = from;
    ra.direct = from + n;
    lsn = from - 1;                                // all before the piece is done
    return RUN_SECTORS;
  }
  if (r.end < r.pieces) {                          // Escape: every piece handed out is done
    u32 from, starts, n;
    pieceOf(r, r.next, &from, &starts, &n);
    lsn = from - 1;
    return RUN_STOPPED;
  }
  lsn = size - 1;
  return RUN_END;
}

}  // namespace

u32 zrvFindWalkNext(u32 lsn, bool more, bool backward)
{
  u32 store = zrvtGetDefaultStore();
  u32 heads = zrvtGeoHeads(store), spt = zrvtGeoSectors(store);
  if (heads == 0 || spt == 0) return L32_NONE;
  u32 psn = zrvtLSN2Psn(store, lsn);
  if (psn == L32_NONE) return L32_NONE;
  u64 perCyl = (u64)heads * spt;
  u64 cyl = psn / perCyl;
  u64 off = psn % perCyl;
  u32 head = (u32)(off / spt);
  std::vector<ChsStep> steps = walkSteps(more || backward, heads - 1, spt);
  for (;;) {
    s64 next = -1;
    if (backward) {
      for (size_t i = steps.size(); i-- > 0;) {
        if (offsetOf(steps[i], spt) < off) {
          next = (s64)offsetOf(steps[i], spt);
          break;
        }
      }
      if (next < 0) {
        if (cyl == 0) return L32_NONE;
        cyl--;
        next = (s64)offsetOf(steps.back(), spt);
      }
    } else {
      bool listed = false;
      for (const ChsStep &p : steps) listed = listed || offsetOf(p, spt) == off;
      for (const ChsStep &p : steps) {
        // off the walk: head 0 goes on at the next head, other heads at
        // the next cylinder
        if (offsetOf(p, spt) > off && (listed || (head == 0 && p.h >= 1))) {
          next = (s64)offsetOf(p, spt);
          break;
        }
      }
      if (next < 0) {
        cyl++;
        next = (s64)offsetOf(steps.front(), spt);
      }
    }
    u64 target = cyl * perCyl + (u64)next;
    if (target >= L32_NONE) return L32_NONE;
    u32 out = zrvtPsn2LSN(store, (u32)target);
    if (out != L32_NONE) return out;
    if (target > zrvtLastPsn(store) || backward) return L32_NONE;
    off = (u64)next;                               // before the object's start: walk on
    head = (u32)(off / spt);
    psn = (u32)target;
  }
}

void zrvFindSession(bool open)
{
  ra.first = L32_NONE;
  ra.count = 0;
  ra.direct = 0;
  ra.directFrom = L32_NONE;
  ra.active = false;
  if (!open) {
    std::vector<u8>().swap(ra.data);
    return;
  }
  ra.store = zrvtGetDefaultStore();
  ra.bps = zrvtGetSectorSize(ra.store);
  ra.cap = FIND_BULK_BYTES / (ra.bps ? ra.bps : SECTORSIZE);
  try {
    ra.data.assign((size_t)ra.cap * ra.bps, 0);
    ra.active = true;
  } catch (...) {
    ra.cap = 0;                                    // no read-ahead: sectors are read one by one
  }
}

// The heading of a search: the patterns, the sector types and the options;
// `from` is the fixed position or the start in the first sector, -1 for none.
static void showSearchHead(const char *o, const char *types, const u8 *pattern, u32 patLen, const u8 *andPattern,
                           u32 andLen, bool wide, bool nocase, bool fixed, s64 from)
{
  char name[ZST_NAME_SIZE];
  if (patLen) {
    char head[128];
    int n = snprintf(head, sizeof head, "Searching pattern : %s - %s", wide ? "UNICODE" : "ASCII",
                     nocase ? "ignoring-case" : "case-sensitive");
    if (fixed) snprintf(head + n, sizeof head - n, ", at pos 0x%3.3X", (u32)from);
    else if (from >= 0) snprintf(head + n, sizeof head - n, ", from : 0x%3.3X", (u32)from);
    QxPrint("%s, Hex-ascii:%s\n%s", head, ansi[QX_CLEAR_EOL], ansi[QX_CLEAR_EOL]);
    QxDisplHexDump(pattern, patLen);
  }
  if (andLen) {
    QxPrint("AND  2nd  pattern : AS-IS - case-sensitive, Hex-ascii:%s\n", ansi[QX_CLEAR_EOL]);
    QxDisplHexDump(andPattern, andLen);
  }
  QxPrint("Search sectortype : %s%-4.4s%s = %s", CBM, types, CNN,
          zrvSectorTypeAsAscii((u8)types[0], name));
  QxPrint("%s options: %s%-8.8s%s", ",", CBC, o, CNN);
}

// Whether a search goes on past an unreadable sector, as the error strategy says.
static bool searchOnAfterError(u32 lsn)
{
  char strategy = (char)zrva->eStrategy;
  if (strategy == 'c') {
    return zrva->batch || QxConfirm(0, "Read error at sector 0x%8.8x.\nDo you want to continue searching ? [Y/N]: ", lsn);
  }
  return strategy != 'q';
}

// The sector is of one of the types; the type that matched goes first, so
// that the next sector is tried against it first.
static bool typeMatches(u32 lsn, const u8 *data, char *types)
{
  u8 type = zrvIdentifySector(lsn, (u8 *)data);
  for (char *t = types; *t; t++) {
    if ((u8)*t == type || (*t == '+' && type != ZST_UNKNOWN)) {
      *t = types[0];
      types[0] = (char)type;
      return true;
    }
  }
  return false;
}

// The sector number a hit returns (a directory entry's carries the entry's
// index), after the hit was told when it is to be.
static u32 hitLsn(u32 lsn, u32 matchPos, bool tell, bool tellPosition, char fatSel)
{
  if (tell) {
    if (!(QxTrLevel > 0 && !QxTrLogOnly)) QxPrint("\n");
    if (tellPosition) QxPrint("Matched in sector : 0x%8.8X at position: 0x%3.3X\n", lsn, matchPos);
  }
  return fatSel ? zrvRefPack(lsn, matchPos / 32, zrvtGetSectorSize(zrvtGetDefaultStore())) : lsn;
}

// The sectors a search looks at from lsn (*valid of them are there): the
// sector after it may be the unreadable one, so the sector is then searched
// by itself, and only a sector that cannot be read is an error.
static QXRC readForSearch(u32 store, u32 lsn, u32 perRead, u32 size, bool backward, const u8 **data, u32 *valid)
{
  *valid = size - lsn < perRead ? size - lsn : perRead;
  QXRC r = readSectors(store, lsn, perRead, size, backward, data);
  if (r != 0 && *valid > 1) {
    r = readSectors(store, lsn, 1, size, backward, data);
    if (r == 0) *valid = 1;
  }
  return r;
}

QXRC zrvFindSearch(const char *opts, u32 firstLsn, char *types, u32 patLen, const u8 *pattern,
                   u32 andLen, const u8 *andPattern, u32 *lsnOut, u32 *posInOut, bool *found)
{
  QxTraceScope trace("zrvFindTypeContaining");
  const u32 store = zrvtGetDefaultStore();
  const u32 size = zrvtGetLogicalSize(store);
  const u32 bps = zrvtGetSectorSize(store);
  const char *o = opts ? opts : "";
  const bool quiet = strchr(o, '!') != nullptr;
  const bool multi = strchr(o, 'M') != nullptr;
  const bool backward = strchr(o, '-') != nullptr;
  const bool walk = strchr(o, '~') != nullptr;
  const bool nocase = strchr(o, '$') != nullptr;
  const bool wide = strchr(o, '/') != nullptr;
  const bool invert = strchr(o, '^') != nullptr;
  const bool onlyFree = strchr(o, '[') != nullptr, onlyUsed = strchr(o, ']') != nullptr;
  const char *f = strchr(o, 'F');
  const char fatSel = f ? (inList(f[1], "deD") ? f[1] : 'f') : 0;
  const char *at = strchr(o, '@');
  const bool fixed = at != nullptr;
  u32 fixedPos = inList(types[0], "Dfyz") ? 13 : 0;
  if (at && isdigit((u8)at[1])) {
    // the digits after '@'; the letters after them are more option letters
    bool large = false;
    if (QxaReadDigits(at + 1, strspn(at + 1, "0123456789"), 10, 0, &fixedPos, &large) != 0) {
      QxaRefuseNumber(at + 1, large);
      return trace.rc(ZRV_BAD_VALUE);
    }
  }
  const u32 perRead = (patLen && !fixed && strchr(o, '%') == nullptr) ? 2 : 1;
  if (fatSel) {
    if (patLen > 11) patLen = 11;
    if (andLen > 11) andLen = 11;
  }
  const bool walkMore = strchr(types, 's') != nullptr;
  if (walk && (zrvtGeoHeads(store) == 0 || zrvtGeoSectors(store) == 0)) {
    QxPrint("\nThe cylinder walk needs a geometry with heads and sectors per track!\n");
    *found = false;
    *posInOut = bps;
    *lsnOut = firstLsn;
    return trace.rc(ZRV_BAD_VALUE);
  }
  nav.xtra = firstLsn;

  if (!quiet) {
    const s64 from = fixed ? (s64)fixedPos : *posInOut < bps ? (s64)*posInOut : -1;
    showSearchHead(o, types, pattern, patLen, andPattern, andLen, wide, nocase, fixed, from);
  }

  // A plain forward search of every sector for one pattern looks at the
  // whole read-ahead buffer at once; a hit tells its sector.
  const bool wholeBuffer = patLen && patLen <= bps && !fixed && !walk && !backward && !invert &&
                           !wide && andLen == 0 && fatSel == 0 && types[0] == '*' &&
                           onlyFree == onlyUsed && perRead == 2;
  u32 lsn = firstLsn;
  u32 pos = *posInOut;
  QXRC rc = 0;
  bool match = false;
  u32 matchPos = bps;
  u32 rounds = 0;
  while (!match && rc == 0) {
    // Escape and the progress are looked at every few hundred sectors: the
    // keyboard poll costs a system call
    if ((++rounds & 0xFF) == 0) {
      if (QxAbort()) break;
      zrvProgressShow(lsn, 1, false);
    }
    u32 start = 0;
    if (pos < bps) {
      start = pos;
      pos = bps;
    } else if (walk) {
      lsn = zrvFindWalkNext(lsn, walkMore, backward);
    } else {
      lsn = backward ? lsn - 1 : (lsn == L32_NONE ? L32_NONE : lsn + 1);
    }
    if (lsn >= size || lsn == L32_NONE) {
      rc = ZRV_SN_LIMIT;
      break;
    }
    if (onlyFree != onlyUsed) {
      bool used = zrvFsAllocated(lsn) != 0;
      if (used != onlyUsed) continue;
    }
    const u8 *data = nullptr;
    u32 valid = 0;
    QXRC r = readForSearch(store, lsn, perRead, size, backward, &data, &valid);
    if (r != 0) {
      if (!searchOnAfterError(lsn)) {
        rc = r;
        break;
      }
      continue;
    }
    const u32 avail = valid * bps;

    if (wholeBuffer && data != rbuf) {
      u32 hit = 0;
      RunEnd end = searchRun(store, size, bps, lsn, start, pattern, patLen, nocase, hit);
      if (end == RUN_STOPPED) break;
      if (end != RUN_HIT) continue;                // the end of the store, or single sectors on
      match = true;                                // its sectors are in rbuf
      matchPos = hit;
      break;
    }

    bool pass = types[0] == '*' || typeMatches(lsn, data, types);
    u32 hitPos = start;
    if (pass && patLen) {
      s64 p;
      if (fixed) {
        // once the search went past the position (M), this sector is done
        p = start <= fixedPos && patternAt(data, fixedPos, avail, pattern, patLen, nocase, wide) &&
            (fatSel == 0 || fatFilter(data, fixedPos, patLen, fatSel, bps)) ? (s64)fixedPos : -1;
      } else {
        p = firstMatch(data, start, bps, avail, pattern, patLen, nocase, wide, fatSel);
      }
      pass = (p >= 0) != invert;
      if (p >= 0) hitPos = (u32)p;
    }
    if (pass && andLen) {
      pass = containsAnywhere(data, avail, andPattern, andLen) != invert;
    }
    if (pass && fatSel && patLen == 0 && andLen == 0) {
      if (!fatFilter(data, start, 0, fatSel, bps)) {
        pos = start + 32;                          // the next entry of this sector
        continue;
      }
      hitPos = start;
    }
    if (!pass) continue;
    if (data != rbuf) memcpy(rbuf, data, (size_t)valid * bps);   // the hit's sectors in rbuf
    if (fatSel && lsn > zrvRefLastSector(bps)) {
      QxPrint("\nSector 0x%8.8X is beyond the sectors a directory-entry hit can name, search ended\n", lsn);
      rc = ZRV_SN_LIMIT;
      break;
    }
    match = true;
    matchPos = hitPos;
  }

  nav.down = lsn;
  *posInOut = match ? matchPos : bps;
  *lsnOut = match ? hitLsn(lsn, matchPos, (!quiet || multi) && !fatSel, patLen && !invert, fatSel) : lsn;
  *found = match;
  return trace.rc(rc);
}

bool zrvFindTypeContaining(const char *opts, u32 firstLsn, char *types, u16 patLen, const u8 *pattern,
                           u16 andLen, const u8 *andPattern, u32 *lsnOut, u32 *posInOut)
{
  QxTraceScope trace("zrvFindTypeContaining");
  bool found = false;
  // a read error shows itself and ends the search
  (void)zrvFindSearch(opts, firstLsn, types, patLen, pattern, andLen, andPattern, lsnOut, posInOut, &found);
  return trace.ok(found);
}
