// HPFS writers: superblock and spareblock with fresh checksums, and the
// HPFS bad-sector list to and from the engine's sector list.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/slt/zrvslt.h"
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

// Writes the cached HPFS superblock and spareblock back to disk, and converts the bad-sector list
// between its on-disk chain of four-sector blocks and a flat array. In the array, entry 0 holds
// the count and the LSNs start at entry 1. Both directions start at the list LSN in the cached
// superblock and follow the next links, where 0 ends the chain. The superblock's checksum is
// stored in the spareblock, so it is set before the spareblock itself is summed. When a list is
// put back, badListPlace vets the head and the old links before they are reused or freed.
QXRC zrvHpfsWriteSuperSpare(void)
{
  if (QXRC rc = zrvHpfsWriteAccess()) return rc == ZRV_NO_CHANGES ? 0 : rc;
  S_SUPER *s = zrvHpfsSuper();
  S_SPARE *p = zrvHpfsSpare();
  s->OptimizeTime.set((u32)time(nullptr));
  // 31 characters and a terminating zero
  std::string name = std::string(ZRV_SYSNAME) + " ver " + ZRV_VERSION + " " + __DATE__;
  // Pads or cuts the text to one byte less than the field, so copying size() + 1 bytes fills
  // VolumeName exactly, terminator included.
  name.resize(sizeof s->VolumeName - 1, 0);
  memcpy(s->VolumeName, name.c_str(), name.size() + 1);
  if (s->Version > 2 || s->FuncVersion > 3) p->Status |= 0x80;
  p->SuperChecksum.set(zrvCheckSum(hpfs->super));
  p->SpareChecksum.set(zrvCheckSum(hpfs->spr));
  u32 store = zrvHpfsStore();
  QXRC rc = zrvtWrite(store, HPFS_LSN_SUPER, 1, hpfs->super);
  if (rc) {
    QxPrint("Write Superblock failed\n");
    return rc;
  }
  rc = zrvtWrite(store, HPFS_LSN_SPARE, 1, hpfs->spr);
  if (rc) {
    QxPrint("Write Spareblock failed\n");
    return rc;
  }
  QxPrint("\nSuper- and spare-block updated and written to disk\n");
  return 0;
}

// The array needs room for maximum + 1 entries. On a read error or a broken chain the LSNs
// gathered so far stay valid and list[0] counts them, while the return code reports the failure.
QXRC zrvHpfsGetBadsecList(u32 *list, u32 maximum)
{
  const S_SUPER *s = zrvHpfsSuper();
  u32 count = s->BadSectors.get();
  if (maximum < count) QxPrint("\nWarning, only %u bad-sectors can be registred!\n", maximum);
  u32 n = std::min(maximum, count);
  u32 copied = 0;
  QXRC rc = 0;
  std::vector<u8> buf((size_t)4 * std::max<u16>(zrvHpfsBps(), HPFS_SECTOR));
  std::unordered_set<u32> seen;
  u32 t = zrvHpfsTotal();
  for (u32 block = s->BadList.get(); copied < n && block != 0 && !QxAbort();) {
    // A block met twice means the chain loops; the range test also comes before the read, so a
    // wild link is never followed.
    if (!seen.insert(block).second || block >= t) {
      QxPrint("\nBad-sector list chain at LSN 0x%8.8X loops or leaves the volume\n", block);
      rc = ZRV_INCONSISTENT;
      break;
    }
    rc = zrvHpfsRead(block, 4, buf.data());
    if (rc) break;
    const S_BADBLK *b = zrvHpfsRecord<S_BADBLK>(buf.data(), buf.size(), block);
    if (b == nullptr) {
      rc = ZRV_INCONSISTENT;
      break;
    }
    for (u32 i = 0; i < HPFS_BADS_PER_BLOCK && copied < n; i++) list[1 + copied++] = b->Lsn[i].get();
    block = b->Next.get();
  }
  QxPrint("\nFinished copying %u LSN's to ZRV list\n", copied);
  list[0] = copied;
  return rc;
}

namespace {

// Four sectors on the volume that the lookup table gives to the bad-sector
// list alone (its blocks, the bad sectors it names, or no structure): a
// list block may be written or freed there. The list LSN of a damaged
// superblock or chain may name the superblock, a directory block or a
// file's data.
bool badListPlace(u32 lsn, u32 total)
{
  // The 64-bit sum keeps a high LSN from wrapping. With a total of 1000, LSN 996 still fits (996 +
  // 4 = 1000) and 997 does not.
  if (lsn < 20 || (u64)lsn + 4 > total) return false;
  LSNI e;
  for (u32 i = 0; zrvSlTableEntry(i, &e); i++) {
    // An entry of open size has no known end, so it is taken to reach past every sector.
    u64 end = SLT_SIZE(e) == SLT_OPEN ? ~0ull : (u64)e.start + SLT_SIZE(e);
    u8 type = SLT_TYPE(e);
    bool list = type == HST_BADLIST || type == HST_BADSECT || type == ST_SLT_FREE;
    // Half-open overlap test: for LSN 100 the area is 100 to 103, so an entry ending at 100 or
    // starting at 104 does not touch it.
    if (e.start < (u64)lsn + 4 && end > lsn && !list) return false;
  }
  return true;
}

}  // namespace

// Rewrites the chain from its existing first block, which stays in place; later blocks are freed
// and new ones allocated as needed. A count of 0 still writes one empty block. If space runs out,
// the list is cut short and the superblock records only what was written.
QXRC zrvHpfsPutBadsecList(u32 *list, u32 maximum)
{
  S_SUPER *s = zrvHpfsSuper();
  u32 count = std::min(list[0], maximum);
  u32 t = zrvHpfsTotal();
  u32 first = s->BadList.get();
  if (!badListPlace(first, t)) {
    QxPrint("\nThe bad-sector list LSN 0x%8.8X of the superblock names sectors of other structures, "
            "of the reserved area or past the volume: nothing written\n", first);
    return ZRV_BAD_VALUE;
  }
  QxPrint("Setting alloc-bits: ");
  u32 step = count / 50 + 1;
  // each touched band bitmap is written once
  if (QXRC set = zrvHpfsSetAllocList(list + 1, count, true); set != 0) return set;
  for (u32 done = 0; done < count; done += step) QxPrint(".");
  QxPrint("\n");
  u16 bps = std::max<u16>(zrvHpfsBps(), HPFS_SECTOR);
  std::vector<u8> buf((size_t)4 * bps);
  std::unordered_set<u32> seen;
  // Seeding with the first block keeps a chain that links back to its head from freeing the block
  // about to be rewritten.
  seen.insert(first);
  // free the old chain's further blocks: only real list blocks of this volume
  for (u32 block = first; block != 0;) {
    if (zrvHpfsRead(block, 4, buf.data()) != 0) break;
    const S_BADBLK *b = zrvHpfsRecord<S_BADBLK>(buf.data(), buf.size(), block);
    if (b == nullptr) break;
    u32 next = b->Next.get();
    if (next == 0 || !seen.insert(next).second || !badListPlace(next, t)) break;
    zrvLsx("Free  table at LSN: ", next, CBC, "\n");
    const u32 area[4] = {next, next + 1, next + 2, next + 3};
    if (QXRC set = zrvHpfsSetAllocList(area, 4, false); set != 0) return set;
    block = next;
  }
  u32 written = 0;
  QXRC rc = 0;
  bool failed = false;
  u32 store = zrvHpfsStore();
  for (u32 block = first; block != 0;) {
    memset(buf.data(), 0, buf.size());
    S_BADBLK *b = zrvHpfsRecordW<S_BADBLK>(buf.data(), buf.size(), block);
    if (b == nullptr) {
      rc = ZRV_INCONSISTENT;
      failed = true;
      break;
    }
    u32 n = std::min<u32>(count - written, HPFS_BADS_PER_BLOCK);
    for (u32 i = 0; i < n; i++) b->Lsn[i].set(list[1 + written + i]);
    u32 next = 0;
    // The successor has to be known before this block is written, because its LSN goes into this
    // block's Next. A list that exactly fills the block needs none.
    if (written + n < count) {
      S_SLTEXTENT ext[1];
      u32 found = 0;
      if (zrvSlTableFindFree(4, 4, 1, &found, ext) && found == 1) {
        next = ext[0].start;
        const u32 area[4] = {next, next + 1, next + 2, next + 3};
        rc = zrvSlTableAllocate(4, 4, 1, HST_BADLIST, HPFS_LSN_SUPER, ext);
        if (rc == 0) rc = zrvHpfsSetAllocList(area, 4, true);
        if (rc) {
          failed = true;
          break;
        }
      } else {
        QxPrint("Insufficient free diskspace for bad-sector list.\n");
      }
    }
    b->Next.set(next);
    rc = zrvtWrite(store, block, 4, buf.data());
    if (rc) {
      QxPrint("Write bad-sector list failed, disk not locked ?\n");
      failed = true;
      break;
    }
    zrvLsx("Write table at LSN: ", block, CBC, "\n");
    written += n;
    block = next;
  }
  if (failed) return rc;
  // The count goes to disk after the whole chain, so a failed block write leaves the superblock on
  // disk with its former count.
  s->BadSectors.set(written);
  rc = zrvtWrite(store, HPFS_LSN_SUPER, 1, hpfs->super);
  if (rc) QxPrint("Write Superblock failed, disk not locked ?\n");
  else QxPrint("\nFinished putting %u LSN's in HPFS bad-sector list\n", written);
  return rc;
}
