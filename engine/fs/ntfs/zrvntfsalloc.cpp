// NTFS allocation: the bitmap window, the allocation check of a file's
// data, the allocation map with the shrink limit.
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/core/zrvallocmap.h"
#include <algorithm>
#include <cstring>
#include <string>

#define NTFS_MAP_WIDTH ZRV_MAP_WIDTH

void zrvNtfsBitMapWindow(u32 start);


// Reads the answer from the one bitmap window in memory: bm.Buffer holds bm.Size sectors of the
// bitmap, the first being bitmap sector bm.Start. Where no bit can be had the answer is 1, so
// unknown space never passes for free. ntfs must be set on entry; zrvNtfsAllocated tests that
// before it calls.
u32 zrvNtfsClusterAlloc(u32 c)
{
  S_NTFSBM &bm = ntfs->Bm;
  if (bm.Size == 0 || bm.Buffer == nullptr) return 1;   // no bitmap in use (refused or none)
  u32 bps = zrvNtfsBps();
  u32 perSector = bps * 8;
  // One bitmap sector describes bps * 8 clusters: with 512-byte sectors that is 4096, so cluster
  // 40003 is in unit 9.
  u32 unit = c / perSector;
  // Windows start at multiples of bm.Size: with Size 8, unit 9 asks for the window at 8. bm is a
  // reference, so the lines below see the Start and BmLoaded that hold after this call.
  if (unit < bm.Start || unit - bm.Start >= bm.Size) zrvNtfsBitMapWindow(bm.Size * (unit / bm.Size));
  if (!ntfsw.BmLoaded) {                        // not read: in use
    zrva->FsAllocUnread++;
    return 1;
  }
  // The offset counts from the window's start: cluster 40003 is bitmap byte 5000, less 8 * 512
  // gives byte 904, and its bit is 40003 % 8 = 3.
  u64 byte = (u64)c / 8 - (u64)bm.Start * bps;
  // If the window starts after the wanted byte, the unsigned subtraction wraps to a huge value, so
  // this one test covers both sides.
  if (byte >= (u64)bps * bm.Size) return 1;
  return (bm.Buffer[byte] >> (c % 8)) & 1;
}

// Takes a sector, not a cluster: all sectors of a cluster share one answer. Without a volume, or
// past its end, the answer is "in use".
u32 zrvNtfsAllocated(u32 lsn)
{
  if (ntfs == nullptr || lsn >= ntfsw.TotalSectors) return 1;
  return zrvNtfsClusterAlloc(lsn / ntfs->ClustSize);
}

// Counts the clusters from c up to end (exclusive) that share the state of c. The result is at
// least 1, even if end is not above c, so a caller that steps by it always moves on.
u64 zrvNtfsClusterRun(u64 c, u64 end, u32 *state)
{
  *state = zrvNtfsClusterAlloc((u32)c);
  S_NTFSBM &bm = ntfs->Bm;
  u64 next = c + 1;
  if (bm.Size == 0 || bm.Buffer == nullptr) return end > c ? end - c : 1;   // all in use
  const u64 perSector = (u64)zrvNtfsBps() * 8;
  const u64 same = *state ? ~0ull : 0ull;
  while (next < end) {
    u64 unit = next / perSector;
    bool held = unit >= bm.Start && unit - bm.Start < bm.Size;
    if (held && !ntfsw.BmLoaded) {
      // a window that could not be read answers "in use" throughout
      if (*state != 1) break;
      // Jumps to the first cluster after the window: Start 8 and Size 8 with 512-byte sectors give
      // 16 * 4096 = 65536.
      next = std::min<u64>(end, ((u64)bm.Start + bm.Size) * perSector);
      continue;
    }
    // A cluster number divisible by 64 starts at a bitmap byte divisible by 8, so the word lies
    // inside one bitmap sector. It is compared only with all zeros or all ones, which makes byte
    // order irrelevant.
    if (next % 64 == 0 && next + 64 <= end) {
      // whole words of the window at once: bits of free or used space
      if (held) {
        u64 byte = next / 8 - (u64)bm.Start * zrvNtfsBps();
        u64 word;
        memcpy(&word, bm.Buffer + byte, sizeof word);
        if (word == same) {
          next += 64;
          continue;
        }
      }
    }
    // Takes mixed words bit by bit. It is also the step that moves the window once next has left
    // it; words are then compared again from the next multiple of 64.
    if (zrvNtfsClusterAlloc((u32)next) != *state) break;
    next++;
  }
  return next - c;
}

// Gives the answer for lsn and returns for how many sectors, lsn included, it holds, so that a
// caller can ask once per stretch. The result is at least 1, also for a count of 0.
u32 zrvNtfsAllocSpan(u32 lsn, u32 count, u32 *answer)
{
  *answer = zrvNtfsAllocated(lsn);
  if (count <= 1) return 1;
  // without a bitmap, and past the volume, every sector answers "in use"
  if (ntfs == nullptr || ntfs->Bm.Size == 0 || lsn >= ntfsw.TotalSectors) return (u32)count;
  u64 end = std::min<u64>((u64)lsn + count, ntfsw.TotalSectors);
  u32 cs = ntfs->ClustSize;
  u32 state = 0;
  u64 c = lsn / cs;
  u64 run = zrvNtfsClusterRun(c, (end - 1) / cs + 1, &state);
  // The run starts at the cluster's first sector, not at lsn, so its end is measured back to lsn.
  // With 8 sectors per cluster, lsn 13 and count 20, a run of one cluster gives 16 - 13 = 3, and a
  // run of four ends at 40, is cut to 33 and gives 20.
  return (u32)std::max<u64>(1, std::min<u64>((c + run) * cs, end) - lsn);
}

QXRC zrvNtfsSetAlloc(u32, bool) { return 0; }

// Holds the bitmap against the record's data runs: a record in use expects its clusters allocated,
// a deleted one expects them free. The counts are in sectors and stay 0 after an abort.
// ZRV_INCONSISTENT means either mismatches or, with both counts 0, that there is no bitmap to
// compare with.
QXRC zrvNtfsMftRecCheckAlloc(const u8 *rec, size_t len, const char *options, u32 *total, u32 *failing, u32 *first)
{
  bool verbose = options && strchr(options, 'v');
  *total = *failing = 0;
  if (first) *first = 0;
  if (ntfs->Bm.Size == 0) return ZRV_INCONSISTENT;
  NTFS_EXTENTS ext;
  QXRC rc = zrvNtfsSpAlloc(rec, len, NTFS_AT_DATA, &ext);
  if (rc || ext.count == 0) {
    *total = ext.resLength / 512 + 1;
    if (rc == 0 && ext.resident && first) *first = 0;
    return rc;
  }
  const NTFS_FILE *h = zrvNtfsFileHdr(rec, len);
  bool inUse = h && (h->Flags.get() & NTFS_FILE_INUSE);
  if (first) *first = ext.space[0].start;
  u32 cs = ntfs->ClustSize;
  u64 tot = 0, fail = 0;
  u32 column = 0, width = zrva->dispWidth ? zrva->dispWidth : 80;
  auto mark = [&](const char *colour, char c) {
    if (!verbose) return;
    if (++column >= width - 1) {
      QxPrint("\n");
      column = 1;
    }
    QxPrint("%s%c%s", colour, c, CNN);
  };
  // a damaged record may claim runs past what the store holds: those
  // sectors are out of range, whatever total the boot record claims
  const u64 held = std::min<u64>(ntfsw.TotalSectors, zrvtGetLogicalSize(zrvNtfsStore()));
  for (u32 i = 0; i < ext.count && rc == 0; i++) {
    if (QxAbort()) return ZRV_ABORTED;
    const S_SPACE &s = ext.space[i];
    mark(CNC, '|');
    if (s.info & NTFS_RUN_OUTSIDE) {
      rc = ZRV_SN_LIMIT;
      break;
    }
    // A sparse run has no clusters to look up; its size still belongs to the total.
    if (s.start == L32_NONE) {
      tot += s.size;
      continue;
    }
    for (u64 at = 0; at < s.size; at += cs) {
      if ((at / cs) % 0x10000 == 0xFFFF && QxAbort()) return ZRV_ABORTED;
      u64 lsn = (u64)s.start + at;
      // The range is tested here because zrvNtfsAllocated answers 1 past the volume, which would
      // look right for a record in use. The 2 marks such a sector.
      u32 a = lsn < held ? zrvNtfsAllocated((u32)lsn) : 2;
      if (a > 1) {
        rc = ZRV_SN_LIMIT;
        break;
      }
      bool ok = inUse ? a == 1 : a == 0;
      mark(ok ? CBG : CBR, ok ? '+' : 'x');
      if (!ok) fail += cs;
      tot += cs;
    }
  }
  // Counts gathered before an out-of-range run say little, so both become one cluster, which keeps
  // them above zero.
  if (rc == ZRV_SN_LIMIT) {
    tot = fail = cs;
  } else if (rc == 0 && fail) {
    rc = ZRV_INCONSISTENT;
  }
  *total = (u32)std::min<u64>(tot, 0xFFFFFFFFu);
  *failing = (u32)std::min<u64>(fail, 0xFFFFFFFFu);
  if (verbose) {
    QxPrint("\n");
    if (rc == 0) QxPrint("No allocation errors detected\n");
    else if (rc == ZRV_SN_LIMIT) QxPrint("Sector numbers are too large for this NTFS volume!\n");
    else if (rc == ZRV_INCONSISTENT) {
      QxPrint("Allocation error detected on %u out of %u sectors, save/undelete unreliable!\n", *failing, *total);
    }
  }
  return rc;
}

QXRC zrvNtfsMftLsnCheckAlloc(u32 lsn, const char *options, u8 *type, u32 *total, u32 *failing, u32 *first)
{
  *total = *failing = 0;
  if (zrvNtfsLsn2Mft(lsn) == NTFS_NOREC) return ZRV_PENDING;
  NTFS_RECORD rec;
  QXRC rc = zrvNtfsReadFixMft(lsn, type, &rec);
  if (rc) return rc;
  return zrvNtfsMftRecCheckAlloc(rec.data(), rec.size(), options, total, failing, first);
}

// Lists the runs of one attribute type, for file data after a verdict from a quiet allocation
// check. An error from collecting the runs takes precedence over the check's result.
QXRC zrvNtfsSpDisplay(const u8 *rec, size_t len, u32 type)
{
  if (QxaOptionYes(QXA_CUR, 'A')) type = NTFS_AT_ALL;
  NTFS_EXTENTS ext;
  QXRC rc = zrvNtfsSpAlloc(rec, len, type, &ext);
  if (ext.count == 0) return rc;
  u32 total = 0, failing = 0;
  QXRC crc = type == NTFS_AT_DATA ? zrvNtfsMftRecCheckAlloc(rec, len, "", &total, &failing, nullptr) : 0;
  if (type == NTFS_AT_DATA && ntfs->Bm.Size) {
    QxPrint(" Allocation Check : ");
    if (crc == ZRV_SN_LIMIT) {
      QxPrint("%sERROR%s, sector nrs are too large!\n", CBR, CNN);
    } else if (crc) {
      QxPrint("%sFAIL%s     ", CBR, CNN);
      zrvSizeBps("failing sectors : ", failing, zrvNtfsBps(), "\n");
    } else {
      QxPrint("%sOK%s%s\n", CBG, CNN, "       Saveto or Undelete of filedata is possible");
    }
  }
  zrvSspaceDisplay(ZRV_SPACE_INFO, ext.count, ext.space);
  return rc ? rc : crc;
}

// Walks the bitmap once and leaves FsFreeSpace, FsMinSize and FsMaxSize in zrva. An option that
// starts with '~' drops the map and its text but still sets these values.
QXRC zrvNtfsAllocMap(const char *option)
{
  if (ntfs == nullptr) return ZRV_PENDING;
  if (option == nullptr) option = "";
  u16 bps = zrvNtfsBps();
  u32 cs = ntfs->ClustSize;
  // the clusters the store holds before the spare boot record: a boot
  // record may claim far more
  u64 held = zrvtGetLogicalSize(zrvNtfsStore());
  // One sector is set aside for the spare boot record: a store of 1000001 sectors with 8 per
  // cluster gives at most 125000 clusters. A store size of 0 or 1 falls back to the boot record's
  // count.
  u32 clusters = held > 1 ? (u32)std::min<u64>(ntfs->Clusters, (held - 1) / cs) : ntfs->Clusters;
  u64 perChar = zrvAllocMapPerChar(clusters, option);
  bool brief = option[0] == '~';
  zrvProgressInit(0, (u32)std::min<u64>((u64)clusters * cs, 0xFFFFFFFFu), false, "alloc checked", false);
  if (!brief) {
    zrvAllocMapHeading((u32)std::min<u64>(perChar * cs, 0xFFFFFFFFu), bps);
  }
  std::string border(NTFS_MAP_WIDTH, (char)0xC4);
  if (!brief) QxPrint("        %s\xda%s\xbf%s\n", CNC, border.c_str(), CNN);
  // Stays -1 if no cluster is in use, which makes the minimum size 0 * cs + 1 = 1 sector.
  s64 lastUsed = -1;
  ZRV_ALLOCMAP map;
  map.count = clusters;
  map.perChar = perChar;
  map.unitSectors = cs;
  map.show = !brief;
  map.lineStart = [](u64 c) { return zrvNtfsCl2Lsn((u32)c); };
  map.run = [&](u64 c, u64 end, bool *used) -> u64 {
    u32 state = 0;
    u64 run = zrvNtfsClusterRun(c, end, &state);    // clusters alike, a word of the bitmap at a time
    *used = state != 0;
    // A plain assignment, not a maximum: it relies on the runs being asked for in ascending order.
    if (*used) lastUsed = (s64)(c + run - 1);
    return run;
  };
  u64 used = zrvAllocMapDraw(map).used;
  if (!brief) QxPrint("        %s\xc0%s\xd9%s\n", CNC, border.c_str(), CNN);
  zrvProgressTerm();
  u64 size = (u64)clusters * cs;
  if (!brief) zrvSizeBps("Size for one line : ", (u32)std::min<u64>(perChar * NTFS_MAP_WIDTH * cs, 0xFFFFFFFFu), bps, "\n");
  if (!brief) zrvSizeBps("Total / Used size : ", (u32)std::min<u64>(size, 0xFFFFFFFFu), bps, "");
  if (clusters) {
    u64 usedSize = used * cs;
    // Sizes are kept as 32-bit sector counts, so larger ones are capped instead of wrapping to a
    // small number.
    zrva->FsFreeSpace = (u32)std::min<u64>(size - usedSize, 0xFFFFFFFFu);
    if (!brief) {
      zrvSizeBps(" / ", (u32)std::min<u64>(usedSize, 0xFFFFFFFFu), bps, "");
      QxPrint("% 5.1f%%\n", (double)used * 100.0 / clusters);
    }
  } else if (!brief) {
    QxPrint("\n");
  }
  // the spare boot record takes the sector after the last cluster
  zrva->FsMinSize = (u32)std::min<u64>((u64)(lastUsed + 1) * cs + 1, 0xFFFFFFFFu);
  zrva->FsMaxSize = zrvNtfsGrowLimit();
  if (!brief) zrvSizeBps("Minimum vol. size : ", zrva->FsMinSize, bps, " (for  Resizing)\n");
  return 0;
}
