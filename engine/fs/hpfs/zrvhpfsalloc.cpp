// HPFS allocation bitmaps: queries and changes through one cached band
// bitmap, the bounded walk of an fnode's allocation tree, the allocation
// check of a file, the file-information line of sector lists.
#include "engine/fs/hpfs/zrvhpfs.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

// Answers and changes sector allocation through a single cached bitmap, and walks the allocation
// trees of fnodes. The volume is split into bands of 16384 sectors; the bitmap table gives each
// band's bitmap, which is loaded into one shared buffer and remembered by its LSN. A tree walk
// passes extents and allocation sectors to callbacks, and the file check uses these to compare
// each data sector with the bitmap. The file-information line then builds on that check. Code
// touching the buffer must keep the remembered LSN in step with its contents.
u32 bps(void) { return zrvHpfsBps() > HPFS_SECTOR ? zrvHpfsBps() : HPFS_SECTOR; }

// The bitmap LSN of a band: 0 when the table holds no usable one (an entry
// of 0, below 20 or not below T), L32_NONE without a table.
u32 bandBitmap(u32 band)
{
  if (hpfs->bmt == nullptr) return L32_NONE;
  // Table entries are four bytes: sector 40000 lies in band 2, whose entry is at offset 8. An
  // entry beyond the bytes read counts as no bitmap.
  const le32 *e = zrvOnDisk<le32>(hpfs->bmt, hpfsw.bmtBytes, (size_t)band * 4);
  if (e == nullptr) return 0;
  u32 v = e->get();
  return (v < 20 || v >= zrvHpfsTotal()) ? 0 : v;
}

// Loads the bitmap at `lsn` into the cache; false (cache zero-filled, so
// every sector of the band counts as allocated) when it cannot be read.
bool bmUnread = false;   // the cached bitmap could not be read

bool loadBitmap(u32 lsn)
{
  if (hpfsw.bmLsn == lsn) return !bmUnread;
  QXRC rc = zrvHpfsRead(lsn, 4, hpfs->bmc);
  if (rc) memset(hpfs->bmc, 0, (size_t)4 * bps());
  // The LSN is remembered after a failed read as well, so a query for each sector of the band does
  // not repeat that read; bmUnread keeps the answer false.
  hpfsw.bmLsn = lsn;
  bmUnread = rc != 0;
  return rc == 0;
}

}  // namespace

// Returns 1 for allocated and 0 for free, but also ZRV_PENDING without a mode and ZRV_SN_LIMIT
// past the volume, so callers must not treat every non-zero answer as allocated.
u32 zrvHpfsAllocated(u32 lsn)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  if (lsn >= zrvHpfsTotal()) return ZRV_SN_LIMIT;
  u32 bm = bandBitmap(lsn >> 14);
  // no bitmap table (not read), or a bitmap that cannot be read: no sector
  // is known to be free
  if (bm == L32_NONE || bm == 0 || !loadBitmap(bm)) {
    zrva->FsAllocUnread++;
    return 1;
  }
  // 2048 bytes map the 16384 sectors of a band. Sector 40000 is number 7232 in band 2, which gives
  // byte 904, bit 0.
  return (hpfs->bmc[(lsn >> 3) & 0x7FF] & (1u << (lsn & 7))) ? 0 : 1;
}

// Returns how many sectors from lsn on share the answer, so a caller can step over a run. The run
// stops at the band's end even when it continues in the next band, so the caller has to ask again
// from there.
u32 zrvHpfsAllocSpan(u32 lsn, u32 count, u32 *answer)
{
  *answer = zrvHpfsAllocated(lsn);
  if (count <= 1 || hpfs == nullptr) return 1;
  u64 end = std::min<u64>((u64)lsn + count, zrvHpfsTotal());
  if (lsn >= end) return (u32)count;              // past the volume
  // the same band: one bitmap, whole words of free or used sectors at once
  u64 bandEnd = std::min<u64>(end, ((u64)(lsn >> 14) + 1) << 14);
  u32 bm = bandBitmap(lsn >> 14);
  // Without a usable bitmap the rest of the band is reported allocated, the same answer the single
  // query gave.
  if (bm == 0 || bm == L32_NONE) return (u32)(bandEnd - lsn);
  const u64 same = *answer ? 0ull : ~0ull;        // a set bit is a free sector
  u64 next = (u64)lsn + 1;
  while (next < bandEnd) {
    u32 bit = (u32)next & 0x3FFF;
    // Whole words are compared only at a multiple of 64 bits and when all 64 sectors lie before
    // the end; the edges go bit by bit. From sector 0, sectors 1 to 63 are tested singly and words
    // start at 64. The buffer already holds this band, loaded by the query above.
    if (bit % 64 == 0 && next + 64 <= bandEnd) {
      u64 word;
      memcpy(&word, hpfs->bmc + bit / 8, sizeof word);
      if (word == same) {
        next += 64;
        continue;
      }
    }
    if (((hpfs->bmc[bit >> 3] >> (bit & 7)) & 1) == (*answer ? 1 : 0)) break;
    next++;
  }
  return (u32)(next - lsn);
}

// Checks only the four sectors of the bitmap that maps lsn's own band.
bool zrvInBitMapArea(u32 lsn)
{
  if (lsn >= zrvHpfsTotal() || hpfs->bmt == nullptr) return false;
  u32 bm = bandBitmap(lsn >> 14);
  return bm != 0 && bm != L32_NONE && lsn >= bm && lsn < bm + 4;
}

// Sorting puts the sectors of a band side by side, so 40001, 5 and 40000 cost two bitmap writes,
// one for band 0 and one for band 2. Duplicates do no harm, as the same bit is set or cleared
// again. The bands are written one after the other: when a later one fails, earlier changes stay
// on disk.
QXRC zrvHpfsSetAllocList(const u32 *lsns, u32 count, bool set)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  std::vector<u32> sorted(lsns, lsns + count);
  std::sort(sorted.begin(), sorted.end());
  // After the sort the last entry is the largest, so this one test refuses the whole list before
  // anything is written.
  if (!sorted.empty() && sorted.back() >= zrvHpfsTotal()) return ZRV_SN_LIMIT;
  u32 store = zrvHpfsStore();
  for (size_t i = 0; i < sorted.size();) {
    u32 band = sorted[i] >> 14;
    size_t end = i;
    while (end < sorted.size() && (sorted[end] >> 14) == band) end++;
    u32 bm = bandBitmap(band);
    if (bm == L32_NONE || bm == 0) return ZRV_INCONSISTENT;   // no bitmap to change
    if (zrvtGetReadOnly(store, nullptr)) return ZRV_READ_ONLY;
    if (!zrvtCheckWriteAccess(store)) return 0;
    if (hpfsw.bmLsn != bm) {
      QXRC rc = zrvHpfsRead(bm, 4, hpfs->bmc);
      if (rc) {
        // A failed read may have overwritten part of the buffer, so it no longer stands for any
        // bitmap.
        hpfsw.bmLsn = L32_NONE;
        return rc;
      }
      hpfsw.bmLsn = bm;
      bmUnread = false;
    }
    for (size_t k = i; k < end; k++) {
      u8 &byte = hpfs->bmc[(sorted[k] >> 3) & 0x7FF];
      // Free sectors have their bit set, so allocating clears the bit.
      if (set) byte &= (u8) ~(1u << (sorted[k] & 7));
      else     byte |= (u8)(1u << (sorted[k] & 7));
    }
    QXRC rc = zrvtWrite(store, bm, 4, hpfs->bmc);
    if (rc) {
      // The buffer now has changes the disk may lack; forgetting its LSN forces a fresh read.
      hpfsw.bmLsn = L32_NONE;
      return rc;
    }
    i = end;
  }
  return 0;
}

QXRC zrvHpfsSetAlloc(u32 lsn, bool set)
{
  return zrvHpfsSetAllocList(&lsn, 1, set);
}

u32 zrvHpfsBitCount(u8 byte)
{
  u32 n = 0;
  // Each round clears the lowest set bit: 0xB0, 0xA0, 0x80, 0 gives 3.
  for (; byte; byte &= (u8)(byte - 1)) n++;
  return n;
}

// --------------------------------------------------- allocation tree walk

namespace {

// State of one walk: the caller's options and callbacks, the allocation sectors met so far, and
// the volume's total, which bounds the LSNs.
struct TreeWalk {
  S_HPFSWALK              *w;
  std::unordered_set<u32>  seen;
  u32                      total;
};

// Tested after an entry has been handled, so even a file of size 0 has its first entry visited.
bool reached(const TreeWalk &t) { return t.w->bySize && t.w->covered >= t.w->size; }

[[nodiscard]] QXRC walkAlloc(TreeWalk &t, u32 lsn, u32 depth, u32 expected);

// The entries of an fnode or allocation sector: its node or its leaf
// array, n held to the array's size by the caller.
[[nodiscard]] QXRC walkEntries(TreeWalk &t, const S_ALLEAF *leaves, const S_ALNODE *nodes, bool node, u32 n, u32 depth,
                 u32 expected)
{
  if (node) {
    const S_ALNODE *e = nodes;
    for (u32 i = 0; i < n; i++) {
      QXRC rc = walkAlloc(t, e[i].Lsn.get(), depth + 1, expected);
      if (rc) return rc;
      // RelNext is the relative sector at which the next subtree has to start; L32_NONE marks the
      // last entry.
      expected = e[i].RelNext.get();
      if (reached(t) || expected == L32_NONE) break;
    }
    return 0;
  }
  const S_ALLEAF *e = leaves;
  for (u32 i = 0; i < n; i++) {
    u32 rel = e[i].RelSector.get(), count = e[i].Length.get(), lsn = e[i].Lsn.get();
    if (count && (u64)lsn + count > t.total) return ZRV_SN_LIMIT;
    if (t.w->extent) {
      QXRC rc = t.w->extent(rel, count, lsn);
      if (rc) return rc;
    }
    // Keeps the furthest end, not a sum: relative sector 8 with 4 sectors of 512 bytes reaches
    // 6144 bytes.
    t.w->covered = std::max<u64>(t.w->covered, ((u64)rel + count) * zrvHpfsBps());
    if (reached(t)) break;
  }
  return 0;
}

[[nodiscard]] QXRC walkAlloc(TreeWalk &t, u32 lsn, u32 depth, u32 expected)
{
  if (depth > HPFS_TREE_DEPTH) {
    QxPrint("\nAllocation tree deeper than %u levels at LSN 0x%8.8X\n", HPFS_TREE_DEPTH, lsn);
    return ZRV_INCONSISTENT;
  }
  // A repeat within one walk is an error, while a sector known from an earlier walk is merely
  // skipped below; this test therefore has to come first.
  if (!t.seen.insert(lsn).second) {
    QxPrint("\nAllocation sector 0x%8.8X is reached twice, the tree forms a loop\n", lsn);
    return ZRV_INCONSISTENT;
  }
  // a subtree an earlier walk of the pass went through is not read again
  if (t.w->walked && !t.w->walked->insert(lsn).second) return 0;
  std::vector<u8> buf(bps());
  bool readOk = lsn < t.total && zrvHpfsRead(lsn, 1, buf.data()) == 0;
  u8 type = readOk ? zrvIdentifySector(lsn, buf.data()) : 0;
  // The callback also hears of unreadable sectors, with a null pointer and type 0. Its ZRV_PENDING
  // skips the subtree without failing the walk.
  if (t.w->node) {
    QXRC rc = t.w->node(lsn, readOk ? buf.data() : nullptr, type);
    if (rc == ZRV_PENDING) return 0;
    if (rc) return rc;
  }
  if (!readOk) return ZRV_SN_LIMIT;
  const S_ALLOC *a = zrvHpfsRecord<S_ALLOC>(buf.data(), buf.size(), lsn);
  if (a == nullptr) return ZRV_INCONSISTENT;
  bool node = (a->TreeFlags & HPFS_TREE_NODE) != 0;
  // With byRel, a first word other than the expected relative sector marks node entries even when
  // the flag is clear.
  if (t.w->byRel && a->Alloc.Leaf[0].RelSector.get() != expected) node = true;
  u32 n = t.w->used ? a->UsedEntries : (u32)a->FreeEntries + a->UsedEntries;
  // The counts come from disk and are cut to the array's size, so the loops stay inside the
  // sector.
  n = std::min<u32>(n, node ? HPFS_AL_NODES : HPFS_AL_LEAFS);
  return walkEntries(t, a->Alloc.Leaf, a->Alloc.Node, node, n, depth, expected);
}

}  // namespace

QXRC zrvHpfsWalkFnode(const S_FNODE *fn, S_HPFSWALK *w)
{
  TreeWalk t{w, {}, zrvHpfsTotal()};
  w->covered = 0;
  // A file's first extent starts at relative sector 0, so another value there means node entries;
  // with byRel the flag is not consulted.
  bool node = w->byRel ? fn->Alloc.Leaf[0].RelSector.get() != 0 : (fn->TreeFlags & HPFS_TREE_NODE) != 0;
  u32 n = w->used ? fn->UsedEntries : (u32)fn->FreeEntries + fn->UsedEntries;
  n = std::min<u32>(n, node ? HPFS_FN_NODES : HPFS_FN_LEAFS);
  return walkEntries(t, fn->Alloc.Leaf, fn->Alloc.Node, node, n, 0, 0);
}

// ------------------------------------------------------ allocation check

QXRC zrvHpfsFnodeCheckAlloc(u32 lsn, const char *options, u8 *type, u32 *sectors, u32 *failing, u32 *first)
{
  bool verbose = options && strchr(options, 'v');
  std::vector<u8> buf(bps());
  *sectors = *failing = *first = 0;
  QXRC rc = zrvHpfsRead(lsn, 1, buf.data());
  *type = rc ? ZST_UNKNOWN : zrvIdentifySector(lsn, buf.data());
  if (rc) return rc;
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), lsn);
  if (fn == nullptr) return ZRV_INCONSISTENT;
  // Directories get no bitmap check: the first LSN and a fixed four sectors are reported.
  if (*type == HST_DIRFNODE || *type == HST_DELDIR) {
    *first = fn->Alloc.Leaf[0].Lsn.get();
    *sectors = 4;
    return 0;
  }
  if (*type != HST_FILEFNODE && *type != HST_DELFILE) {
    if (verbose) QxPrint("CheckAlloc only implemented for Fnodes\n");
    return ZRV_TYPE_MISMATCH;
  }
  // A live file is good when its sectors are allocated, a deleted one when they are still free.
  bool wantAllocated = *type == HST_FILEFNODE;
  u32 shown = 0;
  bool firstSet = false;
  S_HPFSWALK w;
  w.size = fn->FileSize.get();
  const u64 readable = zrvHpfsReadLimit();
  w.extent = [&](u32, u32 count, u32 data) -> QXRC {
    if (!firstSet) {
      *first = data;
      firstSet = true;
    }
    // an extent beyond what the store holds cannot be checked
    if ((u64)data + count > readable) return ZRV_SN_LIMIT;
    for (u32 i = 0; i < count; i++) {
      u32 a = zrvHpfsAllocated(data + i);
      if (a == ZRV_SN_LIMIT) return ZRV_SN_LIMIT;
      bool good = (a == 1) == wantAllocated;
      (*sectors)++;
      if (!good) (*failing)++;
      if (verbose) {
        QxPrint("%s%c%s", good ? CBG : CBR, good ? '+' : '-', CNN);
        // A display width of 0 is raised to 1, as the remainder would otherwise divide by zero.
        if (++shown % std::max<u16>(zrva->dispWidth, 1) == 0) QxPrint("\n");
      }
    }
    return 0;
  };
  w.node = [&](u32 at, const u8 *sector, u8 t) -> QXRC {
    if (sector == nullptr) rc = ZRV_SN_LIMIT;
    else if (t != HST_ALLOC && t != HST_DELALLOC) {
      (*failing)++;
      (*sectors)++;
      rc = ZRV_INCONSISTENT;
    } else {
      return 0;
    }
    if (verbose) {
      QxPrint("\nCheck on allocation-sector %8.8X not possible: %s", at,
              rc == ZRV_INCONSISTENT ? "contents damaged\n" : "read error\n");
    }
    return rc;
  };
  rc = zrvHpfsWalkFnode(fn, &w);
  if (verbose && shown % std::max<u16>(zrva->dispWidth, 1)) QxPrint("\n");
  if (rc) {
    // A walk that broke off counts the whole file as failing, in sectors rounded up: 1000 bytes at
    // 512 per sector gives 2.
    u32 s = (u32)(((u64)w.size + zrvHpfsBps() - 1) / zrvHpfsBps());
    *sectors = *failing = s;
  } else if (*failing) {
    rc = ZRV_INCONSISTENT;
  }
  if (verbose) {
    if (rc == ZRV_SN_LIMIT) QxPrint("Sector numbers are too large for this HPFS volume!\n");
    else if (rc) QxPrint("Allocation error detected on %u out of %u sectors, save/undelete unreliable!\n", *failing, *sectors);
    else QxPrint("No allocation errors detected\n");
  }
  return rc;
}

u32 zrvHpfsFileInfo(u32 lsn, const char *selText, char *line)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  u8 type = 0;
  u32 sectors = 0, failing = 0, first = 0;
  // The result only picks the colour of the percentage. After a read error the type is unknown, so
  // the test below ends the call.
  QXRC check = zrvHpfsFnodeCheckAlloc(lsn, "", &type, &sectors, &failing, &first);
  if (type != HST_DIRFNODE && type != HST_FILEFNODE && type != HST_DELDIR && type != HST_DELFILE) {
    return ZRV_PENDING;
  }
  ZRV_FILESEL sel;
  if (QXRC rc = zrvFileSelRead(selText, &sel); rc != 0) return rc;   // the command read it already
  char path[HPFS_PATH_MAX + 1] = "";
  u32 root = 0;
  zrvHpfsFindRootFnode(lsn, false, false, path, &root, true);
  u32 percent = zrvFileSelPercentOk(sectors, failing);
  QXRC rc = zrvFileSelMatches(&sel, path, percent) ? 0 : ZRV_TYPE_MISMATCH;
  std::string shown = zrvHpfsVisible((const u8 *)path, (u32)strlen(path));
  if (rc == 0) {
    char text[160];
    snprintf(text, sizeof text, "%s%c %s%3u%%%s %8X ", CNC, type, check ? CBR : CBG, percent, CNN, first);
    char size[64] = "";
    zrvtrS4XiB(size, "", sectors, zrvHpfsBps(), "");
    QxPrint("%s%s%s%s%s%s\n", line ? line : "", text, size, CBY, shown.c_str(), CNN);
  }
  // `line` is both input and output: its text was printed as the lead above, and only now is it
  // replaced by the path, cut to ZRV_FILEINFO_SIZE with its terminator. This happens for files the
  // selection rejects too.
  if (line) {
    size_t n = std::min<size_t>(strlen(path), ZRV_FILEINFO_SIZE - 1);
    memcpy(line, path, n);
    line[n] = 0;
  }
  return rc;
}
