// Sector lookup table: the build through the mode's FsSltBuild slot, the
// gaps as free space, the allocation cross-check, lookup, free-space search
// and allocation, and the display.
#include "engine/slt/zrvslt.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define SLT_ALLOC_TRIES   75
#define SLT_PIECE         0x00FFFFFEu   // largest piece of a split area
#define SLT_FIRST_ENTRIES 4096          // entries the table starts with

static LSNI *lsni = nullptr;           // the entries, a sentinel after the last
static u32   lsns = 0;                 // capacity in entries
static u32   lsnMax = 0;               // the capacity it may grow to
static u32   lsnn = 0;                 // entries in use
// The status is the one hand-shake with a builder in another thread (the
// Windows background build).
static std::atomic<u32> lsnv{ZRV_SLT_NONE};
// Held while a build takes or gives up the table and while a reset frees
// it, so that neither happens in the middle of the other.
static std::mutex tableLock;
static u32   lsnd = 0;                 // progress dots on the current line
static const char *lsnt = "Files ";    // progress label

// Lookup help, valid while `sortedFor` equals the entry count: the entries
// are sorted by start and reach[i] is the furthest end of entries 0..i.
static std::vector<u64> reach;
static u32 sortedFor = L32_NONE;

static u64 entryEnd(const LSNI &e)
{
  u32 size = SLT_SIZE(e);
  return size == SLT_OPEN ? 0x100000000ull : (u64)e.start + size;
}

static void sentinel(void)
{
  if (lsni && lsnn < lsns) {
    lsni[lsnn].start = L32_NONE;
    lsni[lsnn].ref = L32_NONE;
    lsni[lsnn].sizeType = 0;
    lsni[lsnn].info = 0;
  }
}

static void sortTable(void)
{
  if (lsni == nullptr) return;
  std::stable_sort(lsni, lsni + lsnn, [](const LSNI &a, const LSNI &b) { return a.start < b.start; });
  sentinel();
  reach.assign(lsnn, 0);
  u64 far = 0;
  for (u32 i = 0; i < lsnn; i++) {
    far = std::max(far, entryEnd(lsni[i]));
    reach[i] = far;
  }
  sortedFor = lsnn;
}

u32 zrvSlTableStatus(u32 *count)
{
  if (count) *count = lsnn;
  return lsnv;
}

char *zrvSlTableStatusString(char *text)
{
  text[0] = 0;
  u32 status = lsnv;
  if (status == ZRV_SLT_NONE) return text;
  sprintf(text, "SLT: %u", lsnn);
  if (status == ZRV_SLT_BUILDING) strcat(text, " UPD");
  else if (status == ZRV_SLT_FULL) strcat(text, " ERR");
  return text;
}

void zrvSlTableReset(void)
{
  std::unique_lock<std::mutex> hold(tableLock);
  u32 running = lsnv;
  // a table that ran full is still being built
  if (running == ZRV_SLT_BUILDING || running == ZRV_SLT_FULL) {
    lsnv = ZRV_SLT_STOPPING;
    hold.unlock();
    while (lsnv == ZRV_SLT_STOPPING) QxSleepMsec(500);
    hold.lock();
  }
  lsnn = 0;
  lsnv = ZRV_SLT_NONE;
  free(lsni);
  lsni = nullptr;
  lsns = 0;
  lsnMax = 0;
  reach.clear();
  sortedFor = L32_NONE;
}

static void progressDot(void)
{
  if (!zrva->sltProgress) return;
  u32 every = std::max<u32>(lsnMax / 2048, 1);
  if (lsnn % every != 0) return;
  u32 cols = std::max<u32>(QxScreenCols(), 40);
  if (lsnd > cols - 21) {
    QxPrint("\n%s %7u ", lsnt, lsnn);
    lsnd = 0;
  }
  QxPrint(".");
  lsnd++;
}

// The table starts small and doubles up to its maximum, so that a volume
// with few files costs little whatever its size (a failed step leaves it full).
static void grow(void)
{
  if (lsnn + 1 < lsns || lsns >= lsnMax) return;
  std::lock_guard<std::mutex> hold(tableLock);
  u32 want = (u32)std::min<u64>((u64)lsns * 2, lsnMax);
  LSNI *bigger = (LSNI *)realloc(lsni, (size_t)want * sizeof(LSNI));
  if (bigger == nullptr) return;
  memset(bigger + lsns, 0, (size_t)(want - lsns) * sizeof(LSNI));
  lsni = bigger;
  lsns = want;
}

static u32 addOne(u32 start, u32 size, u8 type, u32 ref, u32 info)
{
  if (lsni == nullptr) return lsnn;
  progressDot();
  grow();
  if (lsnn + 1 < lsns) {
    LSNI &e = lsni[lsnn++];
    e.start = start;
    e.ref = ref;
    e.sizeType = (size & 0x00FFFFFFu) | ((u32)type << 24);
    e.info = info;
  } else {
    u32 building = ZRV_SLT_BUILDING;
    lsnv.compare_exchange_strong(building, ZRV_SLT_FULL);   // a stop request stays
  }
  sentinel();
  return lsnn;
}

u32 zrvSlTableAdd(u32 start, u64 size, u8 type, u32 ref, u32 info)
{
  if (size == SLT_OPEN) return addOne(start, SLT_OPEN, type, ref, info);
  // an area beyond the size field is kept as pieces; none runs past 2^32
  u64 end = std::min<u64>((u64)start + size, 0x100000000ull);
  u64 at = start;
  do {
    u32 piece = (u32)std::min<u64>(end - at, SLT_PIECE);
    addOne((u32)at, piece, type, ref, info);
    at += piece;
  } while (at < end);
  return lsnn;
}

u32 zrvSlTableSpaceAdd(u32 count, const S_SPACE *space, u8 type, u32 ref, u32 info)
{
  for (u32 i = 0; space != nullptr && i < count; i++) {
    if (space[i].start == L32_NONE) continue;
    zrvSlTableAdd(space[i].start, space[i].size, type == 0xFF ? (u8)space[i].info : type, ref, info);
  }
  return lsnn;
}

u32 zrvSlTableList(const u32 *items, u32 count, u32 perItem, u8 type, u32 ref, u32 info)
{
  u32 i = 0;
  while (items != nullptr && i < count) {
    u32 first = items[i];
    u64 size = perItem;
    u32 j = i + 1;
    while (j < count && (u64)items[j] == (u64)items[j - 1] + perItem) {
      size += perItem;
      j++;
    }
    zrvSlTableAdd(first, size, type, ref, info);
    i = j;
  }
  return lsnn;
}

bool zrvSlTableEntry(u32 index, LSNI *entry)
{
  if (lsni == nullptr || index >= lsnn) return false;
  *entry = lsni[index];
  return true;
}

bool zrvSlTableFind(u32 lsn, u32 *ref, u8 *type, u32 *index)
{
  if (ref) *ref = L32_NONE;
  if (index) *index = L32_NONE;
  if (lsni == nullptr || lsnn == 0) return false;
  s64 best = -1;
  u32 bestSize = 0;
  auto consider = [&](u32 i) {
    if (lsn < lsni[i].start || (u64)lsn >= entryEnd(lsni[i])) return;
    u32 size = SLT_SIZE(lsni[i]);
    // equal sizes: the earlier entry wins
    if (best < 0 || size < bestSize || (size == bestSize && i < (u32)best)) {
      best = i;
      bestSize = size;
    }
  };
  u32 last;
  if (sortedFor == lsnn) {
    // binary search for the first entry that starts after the LSN, then
    // back while an earlier entry can still reach it
    u32 lo = 0, hi = lsnn;
    while (lo < hi) {
      u32 mid = lo + (hi - lo) / 2;
      if (lsni[mid].start <= lsn) lo = mid + 1;
      else hi = mid;
    }
    if (lo == 0) return false;
    last = lo - 1;
    for (u32 i = last + 1; i-- > 0;) {
      if (reach[i] <= lsn) break;
      consider(i);
    }
  } else {
    // while the table is built: in table order up to the first entry that
    // starts after the LSN
    u32 i = 0;
    for (; i < lsnn && lsni[i].start <= lsn; i++) consider(i);
    if (i == 0) return false;
    last = i - 1;
  }
  if (index) *index = last;
  if (best < 0) return false;
  if (ref) *ref = lsni[best].ref;
  if (type) *type = SLT_TYPE(lsni[best]);
  return true;
}

QXRC zrvDisplaySltIdInfo(u32 lsn, u32 *previousRef)
{
  bool allocated = zrvFsAllocated(lsn) != 0;
  QxPrint("Alloc-bit for LSN : %8.8X = %s\n", lsn, allocated ? "Allocated" : "Free");
  if (zrvSlTableStatus(nullptr) != 0) return 0;
  u32 ref = L32_NONE, index = 0;
  u8 type = 0;
  bool found = zrvSlTableFind(lsn, &ref, &type, &index);
  nav.sltIndex = index;
  if (!found) {
    QxPrint("Sector %8.8X not found in SLT, it should be free space.\n", lsn);
    return 0;
  }
  zrvLsx("SLT searched  LSN : ", lsn, CBG, " = ");
  zrvShowSectorType(type);
  QxPrint("\n");
  QXRC rc = 0;
  if (ref == L32_NONE) {
    QxPrint("SLT reference LSN : none\n");
  } else if (previousRef && ref == *previousRef) {
    zrvLsx("SLT reference LSN : ", ref, CBY, " = same as previous\n");
  } else {
    u8 show = 0;
    rc = zrvReadAnDisplay(ref, &show);
  }
  if (previousRef) *previousRef = ref;
  return rc;
}

// ------------------------------------------------------------------ build

// The sectors the store of the table really has; 0 when no store is open
// (nothing to go by).
static u32 storeSectors(void)
{
  u32 store = zrvtGetDefaultStore();
  if (store >= ZRV_STORES || sti[store].storeType == ZRV_ST_UNUSED) return 0;
  return zrvtGetLogicalSize(store);
}

// A size read from a disk may put the end of the volume past the store:
// the end marker moves to the store's end, so that no sector that does not
// exist is ever named part of the volume.
static void endAtStore(u32 held)
{
  if (held == 0) return;
  for (u32 i = 0; i < lsnn; i++) {
    if (SLT_TYPE(lsni[i]) == ST_SLT_END && lsni[i].start > held) lsni[i].start = held;
  }
}

// Free space only where the store has sectors (held, 0 for no limit): a
// free area found by a search is one that can be claimed and written.
static void addGaps(u32 logicalSize, u32 held)
{
  u32 n = lsnn;
  u64 covered = 0;
  u64 limit = held != 0 ? held : 0x100000000ull;
  for (u32 i = 0; i < n && lsnv == ZRV_SLT_BUILDING; i++) {
    const LSNI e = lsni[i];
    u64 gapEnd = std::min<u64>(e.start, limit);
    if (gapEnd > covered) zrvSlTableAdd((u32)covered, gapEnd - covered, ST_SLT_FREE, L32_NONE, 0);
    covered = std::max(covered, entryEnd(e));
  }
  if (lsnv == ZRV_SLT_BUILDING && covered < logicalSize) {
    zrvSlTableAdd((u32)covered, logicalSize - covered, ST_SLT_FREE, L32_NONE, 0);
  }
}

static void crossCheck(void)
{
  u32 cols = std::max<u32>(QxScreenCols(), 40);
  u32 step = lsnn / (cols - 22) + 1;
  u32 bar = lsnn / step + 3;
  if (zrva->sltProgress) {
    std::string line(bar, (char)0xB1);
    // the line up only where colour sequences go (a terminal)
    QxPrint("\nAlloc  %7u %s\n               %s", lsnn, line.c_str(), qxc_ansi ? "\033[1A" : "");
  }
  sortTable();
  // an extent read from disk may claim far more than the store holds: only
  // sectors that exist (in the image file too) are checked
  u32 store = zrvtGetDefaultStore();
  u64 limit = 0x100000000ull;
  if (store < ZRV_STORES && sti[store].storeType != ZRV_ST_UNUSED && zrvtGetLogicalSize(store) != 0) {
    limit = zrvtGetReadableSize(store);
  }
  u32 shown = 0;
  for (u32 i = 0; i < lsnn && lsnv == ZRV_SLT_BUILDING; i++) {
    if (zrva->sltProgress && i % step == 0) {
      QxPrint("%c", 0xDB);
      shown++;
    }
    LSNI &e = lsni[i];
    u32 size = SLT_SIZE(e);
    u8 type = SLT_TYPE(e);
    if (size == 0 || type == ST_SLT_END || zrva->FsAllocated == nullptr) continue;
    if ((i & 0x3F) == 0 && QxAbort()) break;
    bool isFree = type == ST_SLT_FREE;
    u64 end = std::min<u64>(entryEnd(e), limit);
    for (u64 lsn = e.start, run = 1; lsn < end; lsn += run) {
      if ((lsn & ~0xFFFFull) != ((lsn + run - 1) & ~0xFFFFull) || (lsn & 0xFFFF) == 0xFFFF) {
        zrva->progressNext = zrvProgressClock() + 125;
        if (lsnv != ZRV_SLT_BUILDING || QxAbort()) break;
      }
      // a run of sectors with one answer at a time
      u32 a = 0;
      run = zrvFsAllocSpan((u32)lsn, (u32)std::min<u64>(end - lsn, 0xFFFFFFFFu), &a);
      if (a == ZRV_SN_LIMIT) break;              // beyond the volume
      if (isFree && a != 0) {
        e.info |= ALLOC_NO_LINK;
        break;
      }
      if (!isFree && a == 0) {
        e.info |= LINK_NO_ALLOC;
        break;
      }
    }
  }
  if (zrva->sltProgress) {
    for (; shown < bar; shown++) QxPrint("%c", 0xDB);
  }
}

void zrvSlTableCreate(void *modeInfo)
{
  QxTraceScope trace("zrvSlTableCreate");
  if (lsni != nullptr) zrvSlTableReset();
  u32 cap = zrva->FsSltHint > SLT_MIN_ENTRIES ? zrva->FsSltHint : SLT_MIN_ENTRIES;
  u32 first = std::min<u32>(cap, SLT_FIRST_ENTRIES);
  LSNI *table = nullptr;
  for (u32 tries = 0; tries < SLT_ALLOC_TRIES && first > 1 && table == nullptr; tries++) {
    table = (LSNI *)calloc(first, sizeof(LSNI));
    if (table == nullptr) cap = first = (u32)((u64)first * 15 / 16);
  }
  if (zrva->sltProgress) {
    QxPrint("\nMaximum  SLT size : %7u for new Sector Lookup Table%s", cap, table ? "" : " (failed)");
  }
  if (table == nullptr) {
    QxPrint("\nError allocating SLT buffer memory\n");
    (void)trace.rc(0);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(tableLock);
    lsnn = 0;
    sortedFor = L32_NONE;
    lsnv = ZRV_SLT_BUILDING;
    lsni = table;
    lsns = first;
    lsnMax = cap;
  }
  lsnd = 0;
  sentinel();
  zrvSlTableAdd(0, 1, 'b', L32_NONE, 0);

  lsnt = "Files ";
  lsnd = 1000;
  u32 rc = zrvFsSltBuild(modeInfo);
  lsnt = "FreeSp";
  lsnd = 1000;
  u32 held = storeSectors();
  endAtStore(held);
  sortTable();
  if (rc == 0) addGaps(zrvtGetLogicalSize(zrvtGetDefaultStore()), held);
  bool stopped = lsnv == ZRV_SLT_STOPPING;
  if (lsnv == ZRV_SLT_BUILDING) crossCheck();
  sortTable();
  if (zrva->sltProgress) QxPrint("\nComplete SLT size : %7u, SLT-build finished\n", lsnn);
  std::lock_guard<std::mutex> hold(tableLock);
  if (lsnv == ZRV_SLT_STOPPING) stopped = true;
  if (stopped) {
    lsnn = 0;
    free(lsni);
    lsni = nullptr;
    lsns = 0;
    lsnMax = 0;
    sortedFor = L32_NONE;
  }
  lsnv = stopped ? ZRV_SLT_NONE : ZRV_SLT_READY;
  (void)trace.rc(rc);
}

// ------------------------------------------------------ free space

int zrvSpaceCompare(const void *a, const void *b)
{
  u32 x = ((const S_SLTEXTENT *)a)->size, y = ((const S_SLTEXTENT *)b)->size;
  return x > y ? -1 : x < y ? 1 : 0;
}

bool zrvSlTableCopyFree(u32 size, u32 index, S_SLTEXTENT *extent)
{
  if (lsni == nullptr || index >= lsnn || zrva->FsAllocated == nullptr) return false;
  const LSNI &e = lsni[index];
  u32 area = SLT_SIZE(e);
  u32 n = std::min(size, area);
  for (u32 i = 0; i < n; i++) {
    if (zrvFsAllocated(e.start + i) != 0) return false;
  }
  extent->start = e.start;
  extent->size = area;
  extent->index = index;
  return true;
}

bool zrvSlTableFindFree(u32 size, u32 multiple, u32 maxExtents, u32 *count, S_SLTEXTENT *extents)
{
  *count = 0;
  if (maxExtents == 0 || multiple == 0 || lsni == nullptr) return false;
  memset(extents, 0, (size_t)maxExtents * sizeof(S_SLTEXTENT));
  for (u32 i = 0; i < lsnn && !QxAbort(); i++) {
    const LSNI &e = lsni[i];
    u32 area = SLT_SIZE(e);
    if (SLT_TYPE(e) != ST_SLT_FREE || area < multiple || area == SLT_OPEN) continue;
    S_SLTEXTENT found;
    if (extents[0].size < size) {
      if (area > extents[maxExtents - 1].size && zrvSlTableCopyFree(size, i, &found)) {
        extents[maxExtents - 1] = found;
        qsort(extents, maxExtents, sizeof(S_SLTEXTENT), zrvSpaceCompare);
      }
    } else if (area >= size && area < extents[0].size && zrvSlTableCopyFree(size, i, &found)) {
      extents[0] = found;                    // best fit
    }
  }
  u64 sum = 0;
  for (u32 i = 0; i < maxExtents; i++) {
    sum += extents[i].size - extents[i].size % multiple;
    if (sum >= size && extents[i].size != 0) {
      *count = i + 1;
      return true;
    }
  }
  return false;
}

QXRC zrvSlTableAllocate(u32 size, u32 multiple, u32 count, u8 type, u32 ref, const S_SLTEXTENT *extents)
{
  if (lsni == nullptr || multiple == 0) return 0;
  QXRC rc = 0;
  u32 wanted = size;
  for (u32 x = 0; x < count && wanted > 0; x++) {
    const S_SLTEXTENT &ext = extents[x];
    if (ext.index >= lsnn || lsni[ext.index].start != ext.start) continue;
    u32 used;
    if (wanted < ext.size) {
      used = wanted;
      zrvSlTableAdd(ext.start + used, ext.size - used, ST_SLT_FREE, L32_NONE, 0);
    } else {
      used = ext.size - ext.size % multiple;
      if (ext.size % multiple) zrvSlTableAdd(ext.start + used, ext.size % multiple, ST_SLT_FREE, L32_NONE, 0);
    }
    if (used == 0) continue;
    LSNI &e = lsni[ext.index];
    e.sizeType = (used & 0x00FFFFFFu) | ((u32)type << 24);
    e.ref = ref;
    e.info = 0;
    // a mode without allocation bits (ZRV_PENDING) has nothing to set
    for (u32 i = 0; i < used && rc == 0; i++) {
      rc = zrvFsSetAlloc(ext.start + i, true);
      if (rc == ZRV_PENDING) rc = 0;
    }
    if (rc) break;
    wanted -= used;
  }
  sortTable();
  return rc;
}

// ------------------------------------------------------------ display

static bool shownByFilter(const LSNI &e, u8 filter, u32 mask)
{
  if (mask != 0 && (e.info & mask) == 0) return false;
  u8 type = SLT_TYPE(e);
  if (filter == '*') return true;
  if (filter == '+') return type != 'H';
  return (u8)(type & 0x7F) == filter;
}

u32 zrvSlTableDisplay(u32 start, u32 count, u8 filter, u32 mask, bool verbose, u32 *errors)
{
  u32 listed = 0, total = 0;
  if (errors) *errors = 0;
  if (lsni == nullptr) return 0;
  u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  char name[ZST_NAME_SIZE];
  if (start == 0) QxPrint("\nDisplay sector table in %s format.%40.40s\n", verbose ? "verbose" : "compact", "");
  QxPrint("Used%s%9u%s  of  %9u ", CBY, lsnn, CNN, lsnMax);
  QxPrint("  at   %s%-9u%s  show: %s", CBG, start, CNN, verbose && mask ? "Errors matching: " : "");
  if (!(verbose && mask)) {
    if (filter == '*') QxPrint("all");
    else if (filter == '+') QxPrint("identified");
    else QxPrint("%s", zrvSectorTypeAsAscii(filter, name));
  }
  if (mask) QxPrint(" %s%8.8X%s", CNC, mask, CNN);
  QxPrint("\n\nSector number  Reference LSN info   Size of area     Containing\n");
  QxPrint("=============  =================== ================ =================\n");
  u32 i = start;
  for (; i < lsnn && count > 0; i++) {
    if ((i & 0xFF) == 0 && QxAbort()) break;
    const LSNI &e = lsni[i];
    if (e.info) total++;
    if (!shownByFilter(e, filter, mask)) continue;
    count--;
    char line[256];
    int n = snprintf(line, sizeof line, "LSN: %s%8.8X%s  Ref: ", CBG, e.start, CNN);
    if (e.ref == L32_NONE) {
      n += snprintf(line + n, sizeof line - n, "none         ");
    } else if ((e.ref & ZRV_REF_MARK) && zrva->FsLsnInfo) {
      u32 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
      n += snprintf(line + n, sizeof line - n, "%8.8X %s %02x %s", zrvRefSector(e.ref, bps), CNC,
                    zrvRefIndex(e.ref, bps), CNN);
    } else {
      n += snprintf(line + n, sizeof line - n, "%8.8X     ", e.ref);
    }
    char size[64] = "";
    if (SLT_SIZE(e) == SLT_OPEN) snprintf(size, sizeof size, "   open-ended   ");
    else zrvtrS4XiB(size, "", SLT_SIZE(e), bps, "");
    snprintf(line + n, sizeof line - n, " %s : %s", size, zrvSectorTypeAsAscii(SLT_TYPE(e), name));
    QxPrint("%s", line);
    if (e.info) QxPrint(" %s%8.8X%s\n", CBR, e.info, CNN);
    else QxPrint("\n");
    listed++;
    if (verbose && e.info) {
      char info[ZRV_FILEINFO_SIZE];
      if (zrva->FsFileInfo) {
        snprintf(info, sizeof info, "     LSN info: ");
        if (zrvFsFileInfo(e.start, "", info) == ZRV_PENDING) {
          zrvDisplaySnType("     LSN info: ", e.start, SLT_TYPE(e));
        }
        if (e.ref != L32_NONE) {
          snprintf(info, sizeof info, "     Ref info: ");
          if (zrvFsFileInfo(e.ref, "", info) == ZRV_PENDING) {
            QxPrint("     Ref info: %8.8X\n", e.ref);
          }
        }
      }
      if (e.info & LINK_NO_ALLOC) QxPrint("%sArea in FS-administration but allocation not set\n", "     ");
      if (e.info & ALLOC_NO_LINK) QxPrint("%sAllocation set but area is not in FS-administration\n", "     ");
      zrvFsDispError(e.info, "     ");
    }
  }
  if (i >= lsnn) {
    // the errors of the entries before the start count too
    total = 0;
    for (u32 k = 0; k < lsnn; k++) {
      if (lsni[k].info && (mask == 0 || (lsni[k].info & mask))) total++;
    }
    if (verbose) {
      QxPrint("\nTotal errors/warnings detected:   %u", total);
      if (listed < total) QxPrint(",  listed %u", listed);
      QxPrint("\n");
    }
    if (errors) *errors = total;
    return 0;
  }
  if (errors) *errors = total;
  return i;
}
