// Cluster chains: the walk of a chain into an extent list with its error
// flags, the extents of a directory, and the allocation display.
#include "engine/fs/fat/zrvfat.h"
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>

#define FAT_DIR_MAX_BYTES (65536u * 32)   // a directory holds at most 65536 entries

// Picks how visited clusters are remembered for one walk. A bitmap covers the whole volume, so it
// pays off when the chain may be long against the volume; a set suits a short limit on a big
// volume. For a limit of 514 clusters the set may cost 16448 bytes, so the bitmap is taken while
// MaxCluster is at most 131583.
void zrvFatSeenInit(S_FATSEEN *seen, u64 limit)
{
  seen->bits.clear();
  seen->few.clear();
  u64 mapWords = (u64)fat->MaxCluster / 64 + 1;
  // a set entry costs some 32 bytes, a bitmap one bit per cluster
  try {
    if (mapWords * 8 <= limit * 32) seen->bits.assign((size_t)mapWords, 0);
    else seen->few.reserve((size_t)std::min<u64>(limit, 4096));
  } catch (const std::bad_alloc &) {
    seen->bits.clear();                   // the set grows as far as it can
  }
}

// Returns false when the cluster was seen before. An empty bitmap means the set is in use. The
// bitmap is indexed without a range check, so the caller must have refused clusters above
// MaxCluster first, as zrvFatAllocChain does.
bool zrvFatSeenAdd(S_FATSEEN *seen, u32 cluster)
{
  if (seen->bits.empty()) return seen->few.insert(cluster).second;
  u64 &word = seen->bits[cluster / 64];
  u64 bit = 1ull << (cluster % 64);
  if (word & bit) return false;
  word |= bit;
  return true;
}

// Follows a chain and merges neighbouring clusters into extents. The chain 5, 6, 9, end gives
// count 2 and returns 3, the clusters followed. The run at ext[closed] is still being built and
// enters the count when the next run starts, so a run cut short by an error stays out. The caller
// frees *space, which is null when count is 0.
u32 zrvFatAllocChain(u32 first, u32 maxBytes, u8 *errors, u32 *count, S_SPACE **space)
{
  *count = 0;
  *space = nullptr;
  if (errors) *errors = 0;
  if (fat == nullptr) return 0;
  u8 flags = 0;
  u32 clusterBytes = (u32)fat->ClustSize * zrvFatBps();
  // With 4096-byte clusters a directory limit of 2097152 bytes allows 514 clusters; a maxBytes of
  // 0 bounds the walk by the volume itself.
  u64 limit = maxBytes ? (u64)maxBytes / clusterBytes + 2 : fat->MaxCluster;
  // every cluster is followed once: a chain that comes back to one ends there
  S_FATSEEN visited;
  zrvFatSeenInit(&visited, limit);
  S_SPACE *ext = nullptr;
  u32 cap = 0;
  u32 closed = 0;
  u64 n = 1;
  u32 prev = 0;
  u32 cluster = first;

  while (n != 0) {
    if (n > limit && cluster < FAT_EOC) break;           // the run being built is dropped
    if ((n & 0xFF) == 0 && QxAbort()) break;
    if (prev != 0 && cluster == prev + 1) {
      ext[closed].size += fat->ClustSize;
    } else {
      if (closed + 1 >= cap) {
        // Capacity goes 0, 16, 144, 1168 entries, keeping reallocations few on a fragmented chain.
        u64 want = 8 * (u64)cap + 16;
        S_SPACE *grown = want < 0x08000000u ? (S_SPACE *)realloc(ext, (size_t)want * sizeof(S_SPACE)) : nullptr;
        if (grown == nullptr) {
          // n = 0 ends the walk with a return value of 0; ext is still the old block, so runs
          // closed so far are handed over.
          n = 0;
          break;
        }
        memset(grown + cap, 0, (size_t)(want - cap) * sizeof(S_SPACE));
        ext = grown;
        cap = (u32)want;
      }
      if (prev != 0) closed++;
      ext[closed].start = zrvFatCl2Lsn(cluster);
      ext[closed].size = fat->ClustSize;
      ext[closed].index = 0;
      ext[closed].info = 0;
    }
    // The end mark is tested after the run handling on purpose: opening a run for it is what
    // closes the last real one.
    if (cluster >= FAT_EOC) break;
    if (cluster < 2 || cluster > fat->MaxCluster) {
      flags |= FAT_IS_BAD(cluster) ? FAT_ERR_BAD : FAT_ERR_INVALID;
      break;
    }
    if (!zrvFatSeenAdd(&visited, cluster)) {             // a loop
      flags |= FAT_ERR_LONG;
      break;
    }
    u32 next = zrvFatValue(cluster);
    if (next < 2) {
      flags |= FAT_ERR_FREE;
      break;
    }
    if (FAT_IS_BAD(next)) {
      flags |= FAT_ERR_BAD;
      break;
    }
    if (n == limit && next < FAT_EOC) flags |= FAT_ERR_LONG;
    n++;
    prev = cluster;
    cluster = next;
  }
  if (errors) *errors = flags;
  u32 followed = (ext != nullptr && n != 0) ? (u32)(n - 1) : 0;
  if (ext == nullptr || closed == 0) {
    free(ext);
    return followed;
  }
  *count = closed;
  *space = ext;
  return followed;
}

void zrvFatDispError(u32 flags, const char *prefix)
{
  if (prefix == nullptr) prefix = "";
  if (flags & FAT_ERR_FREE)    QxPrint("%sAllocation chain ends in a free cluster\n", prefix);
  if (flags & FAT_ERR_BAD)     QxPrint("%sAllocation chain ends in a cluster with bad sectors\n", prefix);
  if (flags & FAT_ERR_INVALID) QxPrint("%sCluster value is invalid for current volume\n", prefix);
  if (flags & FAT_ERR_LONG)    QxPrint("%sCluster chain is too long for specified item\n", prefix);
  if (flags & FAT_ERR_SHORT)   QxPrint("%sCluster chain is too short for the file size\n", prefix);
}

QXRC zrvDirLsn2Space(u32 lsn, u32 *count, S_SPACE **space, u8 *errors)
{
  *count = 0;
  *space = nullptr;
  if (errors) *errors = 0;
  if (fat == nullptr) return ZRV_ALLOC_ERROR;
  // The root of FAT12 and FAT16 lies outside the clusters and has no chain, so it becomes one
  // fixed extent. The sum is made in 64 bits so that it cannot wrap.
  if (fat->FatBits != 32 && (u64)lsn < (u64)fat->Root + fat->Roots) {
    S_SPACE *root = (S_SPACE *)calloc(1, sizeof(S_SPACE));
    if (root == nullptr) return ZRV_ALLOC_ERROR;
    root->start = fat->Root;
    root->size = fat->Roots;
    *count = 1;
    *space = root;
    return 0;
  }
  u8 flags = 0;
  zrvFatAllocChain(zrvFatLsn2Cl(lsn), FAT_DIR_MAX_BYTES, &flags, count, space);
  // a damaged directory chain is reported even when part of it was found
  if (flags) zrvFatDispError(flags, "\nWarning: ");
  if (errors) *errors = flags;
  // With no closed run but an error flag set, the one cluster at lsn is returned, so a damaged
  // directory still shows its first part.
  if (*count == 0) {
    if (flags == 0) return ZRV_ALLOC_ERROR;
    S_SPACE *one = (S_SPACE *)calloc(1, sizeof(S_SPACE));
    if (one == nullptr) return ZRV_ALLOC_ERROR;
    one->start = lsn;
    one->size = fat->ClustSize;
    *count = 1;
    *space = one;
  }
  return 0;
}

void zrvFatShowAlloc(u32 cluster)
{
  if (fat == nullptr) return;
  u32 count = 0;
  S_SPACE *space = nullptr;
  u8 flags = 0;
  QxPrint("Space for cluster : %8.8X", cluster);
  if (cluster == 0 && fat->FatBits != 32) {
    (void)zrvDirLsn2Space(fat->Root, &count, &space);   // a failure shows as no space
  } else {
    u32 first = cluster == 0 ? zrvFatLsn2Cl(fat->Root) : cluster;
    zrvFatAllocChain(first, 0, &flags, &count, &space);
  }
  zrvSspaceDisplay(0, count, space);
  zrvFatDispError(flags, "\nWarning: ");
  free(space);
}
