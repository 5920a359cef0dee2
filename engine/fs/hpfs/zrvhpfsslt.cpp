// HPFS sector lookup table build: one entry for every HPFS structure and
// every file, EA and ACL area, with its owner and the inconsistencies found.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/slt/zrvslt.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <vector>

// Fills the sector lookup table with entries for the areas the volume's structures name, holding
// their owner and error flags. zrvHpfsSltBuild adds the fixed areas and the chains named by
// superblock and spareblock, then starts at the root, where sltFnode and sltDirblock call each
// other down the directory tree. One Build is handed along: its sets of visited LSNs end loops on
// the disk, and its outside mark tells the current fnode of areas past the end. Damage is mostly
// flagged in an entry rather than ending the build.
#define HPFS_EA_EXTERN_MAX 65536u   // bytes of an external EA area walked

namespace {

// For buffers only: never below one HPFS sector, so that records fit. sectorsOf below counts in
// the store's own sector size and rounds up, 1025 bytes at 512 a sector giving 3.
u32 bps(void) { return std::max<u16>(zrvHpfsBps(), HPFS_SECTOR); }
u32 sectorsOf(u64 bytes) { return (u32)((bytes + zrvHpfsBps() - 1) / zrvHpfsBps()); }

struct Build {
  u32                     total;
  std::unordered_set<u32> blocks;
  std::unordered_set<u32> fnodes;
  std::unordered_set<u32> cpinfos;
  std::unordered_set<u32> allocs;    // allocation sectors walked, for every tree of the build
  u32                     nesting = 0;
  bool                    outside = false;   // an EA or ACL area of the fnode lies past the volume
};

// An EA or ACL area that an fnode or an EA entry names: added when it lies
// on the volume; one past its end marks the fnode, as its data would.
void sltArea(Build &b, u32 lsn, u64 bytes, u8 type, u32 ref)
{
  u64 n = sectorsOf(bytes);
  // Summed in 64 bits so an LSN near the top cannot wrap. With a total of 1000, 3 sectors at 998
  // end at 1001 and are outside.
  if ((u64)lsn + n > b.total) {
    b.outside = true;
    return;
  }
  zrvSlTableAdd(lsn, n, type, ref, 0);
}

// Joins neighbouring bad sectors into one entry: 500, 501, 502 and 700 become a run of 3 and a run
// of 1. A run may go on from one block into the next; a block met twice, off the volume or
// unreadable ends the chain.
void sltBadSec(Build &b, u32 list, u32 ref)
{
  std::vector<u8> buf((size_t)4 * bps());
  std::unordered_set<u32> seen;
  u32 runFirst = 0, runCount = 0;
  auto close = [&](void) {
    if (runCount) zrvSlTableAdd(runFirst, runCount, HST_BADSECT, list, 0);
    runCount = 0;
  };
  for (u32 block = list; block != 0 && block < b.total && seen.insert(block).second;) {
    zrvSlTableAdd(block, 4, HST_BADLIST, ref, 0);
    if (zrvHpfsRead(block, 4, buf.data()) != 0) break;
    const S_BADBLK *blk = zrvHpfsRecord<S_BADBLK>(buf.data(), buf.size(), block);
    if (blk == nullptr) break;
    for (u32 i = 0; i < HPFS_BADS_PER_BLOCK; i++) {
      u32 lsn = blk->Lsn[i].get();
      if (lsn == 0) continue;
      if (runCount && lsn == runFirst + runCount) {
        runCount++;
      } else {
        close();
        runFirst = lsn;
        runCount = 1;
      }
    }
    block = blk->Next.get();
  }
  close();
}

// The chain of code-page information sectors, walked in a loop: its length
// is the disk's, so it sets no recursion depth.
void sltCodePage(Build &b, u32 lsn, u32 ref)
{
  std::vector<u8> buf(bps());
  std::vector<u8> data(bps());
  while (lsn != 0) {
    // A sector met again is added with the error flag and then ends the chain.
    bool fresh = b.cpinfos.insert(lsn).second;
    bool good = fresh && lsn < b.total && zrvHpfsRead(lsn, 1, buf.data()) == 0 &&
                zrvIdentifySector(lsn, buf.data()) == HST_CPINFO;
    const S_CPINF *ci = good ? zrvHpfsRecord<S_CPINF>(buf.data(), buf.size(), lsn) : nullptr;
    good = ci != nullptr;
    u32 next = 0;
    if (good) {
      u32 count = ci->Count.get();
      // Entries in a row naming the same data sector add it once: 90, 90, 91 give two entries.
      u32 previous = L32_NONE;
      for (u32 i = 0; i < count && i <= 30; i++) {
        u32 d = ci->Entry[i].DataLsn.get();
        if (d != previous) {
          bool ok = d < b.total && zrvHpfsRead(d, 1, data.data()) == 0 && zrvIdentifySector(d, data.data()) == HST_CPDATA;
          zrvSlTableAdd(d, 1, HST_CPDATA, lsn, ok ? 0 : HPFS_ERR_CPDATA);
        }
        previous = d;
        hpfs->cpTable[i] = ci->Entry[i].CodePage.get();
      }
      next = ci->Next.get();
    }
    zrvSlTableAdd(lsn, 1, HST_CPINFO, ref, good ? 0 : HPFS_ERR_CPINFO);
    if (!fresh || zrvSlTableStatus(nullptr) == ZRV_SLT_STOPPING) break;
    ref = lsn;
    lsn = next;
  }
}

void sltHotfix(Build &b)
{
  const S_SPARE *p = zrvHpfsSpare();
  u32 list = p->HotFixList.get();
  u32 max = std::clamp<u32>(p->HotFixMax.get(), 1, 256);
  if (list == 0) return;
  // 12 bytes an entry, in whole groups of 4 sectors: 100 entries take 1200 bytes and 4 sectors,
  // 256 take 3072 bytes and 8.
  u32 size = (((max * 12 - 1) >> 9) + 4) & ~3u;
  zrvSlTableAdd(list, size, HST_HOTFIXTAB, HPFS_LSN_SPARE, 0);
  std::vector<u8> buf((size_t)4 * bps());
  if (list >= b.total || zrvHpfsRead(list, 4, buf.data()) != 0) return;
  const S_HOTFIX *h = zrvHpfsRecord<S_HOTFIX>(buf.data(), buf.size(), list);
  if (h == nullptr) return;
  std::vector<u32> repl;
  // The list holds groups of max LSNs one after the other; the replacement sectors are the second
  // group, from index max on.
  for (u32 i = 0; i < max && max + i < HPFS_HOTFIX_LSNS; i++) {
    u32 r = h->Lsn[max + i].get();
    if (r) repl.push_back(r);
  }
  zrvSlTableList(repl.data(), (u32)repl.size(), 1, HST_HOTFIXDAT, list, 0);
}

void sltBitMaps(Build &)
{
  if (hpfs->bmt == nullptr) return;
  u32 table = zrvHpfsSuper()->BitmapTable.get();
  for (u32 off = 0; off + 4 <= hpfsw.bmtBytes; off += 4) {
    u32 lsn = zrvOnDisk<le32>(hpfs->bmt, hpfsw.bmtBytes, off)->get();
    if (lsn == 0) break;
    zrvSlTableAdd(lsn, 4, HST_BITMAP, table, 0);
  }
}

u32 sltAlloc(Build &b, u32 lsn, u8 type, u32 ref);

// Walks packed EA entries; stops at the first that does not look valid.
void sltEaArea(Build &b, u8 type, const u8 *area, u32 size, u32 ref)
{
  for (u32 off = 0, len; (len = zrvEaEntryLength(area, size, off)) != 0;) {
    const S_EAENT *e = zrvOnDisk<S_EAENT>(area, size, off);
    if (e->Flags & EA_INDIRECT) {
      // The record naming the outside area is the last part of the entry, so it is found from the
      // entry's end.
      const S_EAIND *ind = zrvOnDisk<S_EAIND>(area, size, off + len - sizeof(S_EAIND));
      if (ind == nullptr) break;
      // 1 means a plain run of sectors; any other value names an allocation sector, whose tree is
      // walked.
      if ((e->Flags & EA_INDIRECT) == 1) sltArea(b, ind->Lsn.get(), ind->Size.get(), type, ref);
      else sltAlloc(b, ind->Lsn.get(), type, ref);
    }
    off += len;
  }
}

void sltEaExtern(Build &b, u32 lsn, u32 size, u32 ref)
{
  size = std::min(size, HPFS_EA_EXTERN_MAX);
  u32 n = sectorsOf(size);
  // sltArea has already marked such an area for the fnode, so nothing is flagged here.
  if ((u64)lsn + n > b.total) return;
  std::vector<u8> buf((size_t)n * bps());
  if (zrvHpfsRead(lsn, n, buf.data()) != 0) return;
  sltEaArea(b, HST_EADATA, buf.data(), size, ref);
}

u32 sltAlloc(Build &b, u32 lsn, u8 type, u32 ref)
{
  S_HPFSWALK w;
  w.byRel = false;
  w.bySize = false;
  w.used = true;
  w.walked = &b.allocs;
  u32 added = 0;
  w.extent = [&](u32, u32 count, u32 data) -> QXRC {
    zrvSlTableAdd(data, count, type, ref, 0);
    added += count;
    return 0;
  };
  w.node = [&](u32 at, const u8 *sector, u8 t) -> QXRC {
    if (sector == nullptr) {
      b.outside = true;
      return ZRV_PENDING;
    }
    zrvSlTableAdd(at, 1, HST_ALLOC, ref, t == HST_ALLOC ? 0 : HPFS_ERR_ALLOC);
    return t == HST_ALLOC ? 0 : ZRV_PENDING;
  };
  // one node entry pointing at the sector, walked as the tree below an fnode
  S_FNODE fn{};
  fn.TreeFlags = HPFS_TREE_NODE;
  fn.UsedEntries = 1;
  fn.Alloc.Node[0].Lsn.set(lsn);
  fn.Alloc.Node[0].RelNext.set(L32_NONE);
  // a damaged tree ends the walk; what was added counts
  if (zrvHpfsWalkFnode(&fn, &w) == ZRV_SN_LIMIT) b.outside = true;
  return added;
}

[[nodiscard]] QXRC sltDirblock(Build &b, u32 lsn, u32 ref);

// Adds the fnode's own entry last, when its flags are complete, after what lies below it. An fnode
// met again, off the volume or unreadable is flagged and not followed, with 0 returned so the
// build goes on. entry is null for the root, which has no directory entry to compare with.
[[nodiscard]] QXRC sltFnode(Build &b, u32 lsn, const S_DIRENT *entry, u32 ref)
{
  if (!b.fnodes.insert(lsn).second) {
    zrvSlTableAdd(lsn, 1, HST_FILEFNODE, ref, HPFS_ERR_FNODE);
    return 0;
  }
  if (lsn >= b.total) {
    zrvSlTableAdd(lsn, 1, HST_FILEFNODE, ref, HPFS_ERR_TOOLARGE);
    return 0;
  }
  std::vector<u8> buf(bps());
  // an unreadable fnode is a damaged part of the tree: marked, and the
  // build goes on with the rest
  QXRC rc = zrvHpfsRead(lsn, 1, buf.data());
  u8 t = rc ? ZST_UNKNOWN : zrvIdentifySector(lsn, buf.data());
  if (t != HST_FILEFNODE && t != HST_DIRFNODE) {
    zrvSlTableAdd(lsn, 1, HST_FILEFNODE, ref, HPFS_ERR_FNODE);
    return 0;
  }
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), lsn);
  if (fn == nullptr) return ZRV_INCONSISTENT;
  u32 info = 0;
  u32 size = fn->FileSize.get();
  if (entry) {
    u32 es = entry->FileSize.get();
    if (size < es) info |= HPFS_ERR_FNSMALLER;
    if (size > es) info |= HPFS_ERR_FNLARGER;
    bool same = entry->NameLength == fn->NameLength;
    // The fnode keeps only the start of a name, so at most 15 characters are compared, case
    // ignored; the lengths have to agree first.
    for (u32 i = 0; same && i < std::min<u32>(fn->NameLength, 15); i++) {
      same = toupper(entry->Name[i]) == toupper(fn->Name[i]);
    }
    if (!same) info |= HPFS_ERR_SHORTNAME;
  }
  // The root is its own parent, so it counts as a directory even with its flag lost; that case is
  // marked HPFS_ERR_ROOTFLAG below.
  bool dir = fn->DirFlag != 0 || fn->Parent.get() == lsn;
  u32 dataSectors = 0;
  if (dir) {
    rc = sltDirblock(b, fn->Alloc.Leaf[0].Lsn.get(), lsn);
  } else {
    S_HPFSWALK w;
    w.byRel = false;
    w.bySize = false;
    w.used = true;
    w.walked = &b.allocs;
    w.extent = [&](u32, u32 count, u32 data) -> QXRC {
      zrvSlTableAdd(data, count, HST_FILEDATA, lsn, 0);
      dataSectors += count;
      return 0;
    };
    w.node = [&](u32 at, const u8 *sector, u8 st) -> QXRC {
      if (sector == nullptr) {
        zrvSlTableAdd(at, 1, HST_ALLOC, lsn, HPFS_ERR_TOOLARGE);
        return ZRV_PENDING;
      }
      zrvSlTableAdd(at, 1, HST_ALLOC, lsn, st == HST_ALLOC ? 0 : HPFS_ERR_ALLOC);
      return st == HST_ALLOC ? 0 : ZRV_PENDING;
    };
    QXRC wr = zrvHpfsWalkFnode(fn, &w);
    if (wr == ZRV_SN_LIMIT) info |= HPFS_ERR_TOOLARGE;
    u32 s = sectorsOf(size);
    // A size of 1025 bytes needs 3 sectors of 512: 2 found set the first flag, 4 the second.
    if (dataSectors < s) info |= HPFS_ERR_SIZELARGER;
    if (dataSectors > s) info |= HPFS_ERR_SIZESMALL;
  }
  if (dir && fn->DirFlag == 0) info |= HPFS_ERR_ROOTFLAG;
  // Cleared only here, after the directory walk, since the fnodes below use the same mark and
  // would leave theirs behind.
  b.outside = false;
  u32 eaSize = fn->EaExtSize.get();
  if (eaSize) {
    sltArea(b, fn->EaExtLsn.get(), eaSize, HST_EADATA, lsn);
    sltEaExtern(b, fn->EaExtLsn.get(), eaSize, lsn);
  }
  u32 eaFn = std::min<u32>(fn->EaFnSize.get(), HPFS_RESIDENT_MAX);
  if (eaFn) sltEaArea(b, HST_EADATA, fn->Resident, eaFn, lsn);
  if (fn->AclExtSize.get()) sltArea(b, fn->AclExtLsn.get(), fn->AclExtSize.get(), HST_ACLDATA, lsn);
  u32 aclFn = std::min<u32>(fn->AclFnSize.get(), HPFS_RESIDENT_MAX);
  if (aclFn) sltEaArea(b, HST_ACLDATA, fn->Resident, aclFn, lsn);
  if (b.outside) info |= HPFS_ERR_TOOLARGE;
  zrvSlTableAdd(lsn, 1, dir ? HST_DIRFNODE : HST_FILEFNODE, ref, info);
  return rc;
}

// Blocks of one directory all carry its fnode as ref, while the fnodes found in them carry the
// block. A block met again or off the volume is flagged and not read.
[[nodiscard]] QXRC sltDirblock(Build &b, u32 lsn, u32 ref)
{
  if (!b.blocks.insert(lsn).second || lsn >= b.total) {
    zrvSlTableAdd(lsn, 4, HST_DIRBLOCK, ref, HPFS_ERR_DIRBLOCK);
    return 0;
  }
  // Counts down pointers and subdirectories alike, since both recurse, and so bounds the stack.
  if (++b.nesting > HPFS_DIR_DEPTH) {
    b.nesting--;
    QxPrint("\nDirectory tree deeper than %u levels at block 0x%8.8X\n", HPFS_DIR_DEPTH, lsn);
    return ZRV_INCONSISTENT;
  }
  std::vector<u8> buf((size_t)4 * bps());
  // an unreadable block is marked as no directory block: the build goes on
  QXRC rc = 0;
  u32 info = 0;
  if (zrvHpfsRead(lsn, 4, buf.data()) != 0 || zrvIdentifySector(lsn, buf.data()) != HST_DIRBLOCK) {
    info = HPFS_ERR_DIRBLOCK;
  } else {
    for (u32 off = sizeof(S_DIRBL); off < HPFS_DIRBLOCK && rc == 0;) {
      const S_DIRENT *e = zrvHpfsEntryAt(buf.data(), off);
      if (e == nullptr) {
        // a damaged entry before the end entry: the entries after it are lost
        info |= HPFS_ERR_DIRBLOCK;
        break;
      }
      // Done before the end test, as the end entry may have a down pointer too.
      if (e->Flags & HPFS_DE_DOWN) rc = sltDirblock(b, zrvHpfsDownPointer(e), ref);
      if (rc == 0 && !(e->Flags & (HPFS_DE_FIRST | HPFS_DE_END))) rc = sltFnode(b, e->Fnode.get(), e, lsn);
      // A stopping table turns into ZRV_QUIT, which ends the loops of the callers above through
      // rc.
      if (zrvSlTableStatus(nullptr) == ZRV_SLT_STOPPING) rc = ZRV_QUIT;
      if (e->Flags & HPFS_DE_END) break;
      off += e->Length.get();
    }
  }
  zrvSlTableAdd(lsn, 4, HST_DIRBLOCK, ref, info);
  b.nesting--;
  return rc;
}

}  // namespace

QXRC zrvHpfsSltBuild(void *)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  if (hpfs->root == L32_NONE) return ZRV_INCONSISTENT;
  Build b;
  b.total = zrvHpfsTotal();
  const S_SUPER *s = zrvHpfsSuper();
  const S_SPARE *p = zrvHpfsSpare();
  u32 t = b.total;
  zrvSlTableAdd(t, SLT_OPEN, ST_SLT_END, HPFS_LSN_SUPER, 0);
  zrvSlTableAdd(1, 15, HST_MICROFSD, L32_NONE, 0);
  // The spareblock holds both checksums, its own and the superblock's.
  zrvSlTableAdd(16, 1, HST_SUPER, L32_NONE, zrvCheckSum(hpfs->super) != p->SuperChecksum.get() ? HPFS_ERR_CHECKSUM : 0);
  zrvSlTableAdd(17, 1, HST_SPARE, L32_NONE, zrvCheckSum(hpfs->spr) != p->SpareChecksum.get() ? HPFS_ERR_CHECKSUM : 0);
  zrvSlTableAdd(18, 2, ZST_RESERVED, L32_NONE, 0);
  if (s->UserIdTable.get()) zrvSlTableAdd(s->UserIdTable.get(), 8, HST_USERID, 16, 0);
  if (s->BadList.get()) sltBadSec(b, s->BadList.get(), 16);
  // 8 bytes beyond the whole bands, in groups of 4 sectors: a total of 0x100000 gives 264 bytes
  // and 4 sectors, 0x800000 gives 2056 bytes and 8.
  zrvSlTableAdd(s->BitmapTable.get(), ((((t >> 14) * 4 + 8) >> 9) + 4) & 0xFFFC, HST_BITMAPTAB, 16, 0);
  u32 band = s->DirBandSize.get();
  if (band) {
    zrvSlTableAdd(s->DirBandStart.get(), band, HST_DIRBAND, 16, 0);
    zrvSlTableAdd(s->DirBandBitmap.get(), (((band + 31) >> 14) + 4) & 0xFFFC, HST_DIRBANDMAP, 16, 0);
  }
  std::vector<u32> spare;
  for (u32 i = 0; i < std::min<u32>(p->SpareDirUsed.get(), HPFS_SPARE_DIRLSNS); i++) {
    if (p->SpareDir[i].get()) spare.push_back(p->SpareDir[i].get());
  }
  zrvSlTableList(spare.data(), (u32)spare.size(), 4, HST_SPAREDIR, 17, 0);
  if (p->CodePageInfo.get()) sltCodePage(b, p->CodePageInfo.get(), 17);
  sltHotfix(b);
  sltBitMaps(b);
  // Only this walk decides the returned code; the steps above return none.
  return sltFnode(b, hpfs->root, nullptr, 16);
}
