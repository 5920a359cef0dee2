// FAT allocation map with the shrink and grow limits, and truncation of
// the filesystem to a smaller size.
#include "engine/fs/fat/zrvfat.h"
#include "engine/core/zrvallocmap.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#define FAT_MAP_WIDTH ZRV_MAP_WIDTH

namespace {

// Clusters the data area of a volume of `sectors` holds, as a checker counts them.
u64 dataClusters(u64 sectors)
{
  u64 data = zrvFatCl2Lsn(2);
  return sectors > data ? (sectors - data) / fat->ClustSize : 0;
}

// The cluster-count class a FAT width demands.
bool fitsWidth(u64 clusters)
{
  switch (fat->FatBits) {
  case 12: return clusters >= 1 && clusters < 4085;
  case 16: return clusters >= 4085 && clusters < 65525;
  default: return clusters >= 65525 && clusters < 0x0FFFFFF5u;
  }
}

}  // namespace

u64 zrvFatAddressable(void)
{
  if (fat == nullptr || fat->FatBits == 0) return 0;
  // the entries the FAT sectors hold: 8 bits per byte of the store's sectors
  return (u64)fat->ClBase + (u64)fat->FatSectors * zrvFatBps() * 8 / fat->FatBits * fat->ClustSize;
}

QXRC zrvFatAllocMap(const char *option)
{
  if (fat == nullptr || fat->CacheFat == nullptr || fat->ClustSize == 0) return ZRV_PENDING;
  if (option == nullptr) option = "";
  u16 bps = zrvFatBps();
  // the clusters the store holds: a boot record may claim far more
  u32 maxCl = fat->MaxCluster;
  u64 held = zrvtGetLogicalSize(zrvFatStore());
  if (held != 0) maxCl = (u32)std::min<u64>(maxCl, dataClusters(held) + 1);
  u32 clusters = maxCl >= 2 ? maxCl - 1 : 0;
  u64 perChar = zrvAllocMapPerChar(clusters, option);
  bool brief = option[0] == '~';
  u32 overhead = 2 * fat->FatSectors + 1 + (fat->FatBits != 32 ? fat->Roots : 0);

  zrvProgressInit(zrvFatCl2Lsn(2), (u32)std::min<u64>((u64)clusters * fat->ClustSize, 0xFFFFFFFFu), false,
                  "alloc checked", false);
  if (!brief) {
    zrvAllocMapHeading((u32)std::min<u64>(perChar * fat->ClustSize, 0xFFFFFFFFu), bps);
  }
  // the areas before the data
  u32 fatKiB = (u32)((u64)fat->FatSectors * bps / 1024);
  if (fat->FatSectors == 0 && fat->Roots == 0) {
    QxPrint("%s       FAT + ROOTDIR number of sectors is ZERO (invalid)       %s%s\xb3%s\n", CBR, CNN, CNC, CNN);
  } else if (fat->FatBits == 32) {
    QxPrint("%s Fat1 32-bit, size:%6u KiB   %s Fat2 32-bit, size:%6u KiB  %s%s\xb3%s\n", CNC, fatKiB, CNY,
            fatKiB, CNN, CNC, CNN);
  } else {
    u32 used = 0, count = 0;
    S_SPACE *root = nullptr;
    if (zrvDirLsn2Space(fat->Root, &count, &root) == 0) used = zrvFatDirUsed(count, root);
    free(root);
    const S_BOOTR *boot = zrvOnDisk<S_BOOTR>(zrva->boot ? zrva->boot : brec, bps);
    u32 entries = boot->RootEntries.get() ? boot->RootEntries.get() : fat->Roots * (bps / 32);
    u32 pct = entries ? used * 100 / entries : 0;
    QxPrint("%s Fat1 %u-bit, size:%3u KiB %s Fat2, size:%3u KiB %s Root %s%3u%s%% %u of %u%s%s\xb3%s\n", CNC,
            fat->FatBits, fatKiB, CNY, fatKiB, CNG, pct > 90 ? CBR : CBG, pct, CNN, used, entries, CNN, CNC,
            CNN);
  }

  u64 badClusters = 0;
  u32 lastUsed = 1;
  ZRV_ALLOCMAP map;
  map.first = 2;
  map.count = clusters;
  map.perChar = perChar;
  map.unitSectors = fat->ClustSize;
  map.lineStart = [](u64 cl) { return zrvFatCl2Lsn((u32)cl); };
  u64 unread = 0;
  map.run = [&](u64 cl, u64 end, bool *used) -> u64 {
    u32 v;
    if (!zrvFatValueKnown((u32)cl, &v)) {
      // the rest of the part that cannot be read: in use, so that no
      // resize counts on it being free
      u64 top = std::min<u64>(end - 1, (u64)fat->CacheBase + FAT_ENTRIES - 1);
      top = std::max<u64>(top, cl);
      unread += top - cl + 1;
      lastUsed = (u32)top;
      *used = true;
      return top - cl + 1;
    }
    *used = v != 0;
    if (v == 0) {
      // free runs are skipped a FAT sector at a time
      u32 next = end > cl + 1 ? zrvFatNextInUse((u32)(cl + 1), (u32)(end - 1)) : 0;
      return next > cl ? next - cl : end - cl;
    }
    if (FAT_IS_BAD(v)) badClusters++;
    else lastUsed = (u32)cl;
    return 1;
  };
  u64 usedClusters = zrvAllocMapDraw(map).used;
  zrvProgressTerm();

  u64 total = (u64)fat->ClustSize * clusters + overhead + 1;
  u64 usedSize = usedClusters * fat->ClustSize + overhead;
  if (!brief) zrvSizeBps("Size for one line : ", (u32)std::min<u64>(perChar * FAT_MAP_WIDTH * fat->ClustSize, 0xFFFFFFFFu), bps, "\n");
  zrvSizeBps("Total / Used size : ", (u32)std::min<u64>(total, 0xFFFFFFFFu), bps, " / ");
  zrvSizeBps("", (u32)std::min<u64>(usedSize, 0xFFFFFFFFu), bps, "");
  QxPrint("% 5.1f%%\n", clusters ? (double)usedClusters * 100.0 / clusters : 0.0);
  if (badClusters) {
    zrvSizeBps("Bad sectors       : ", (u32)std::min<u64>(badClusters * fat->ClustSize, 0xFFFFFFFFu), bps, "");
    QxPrint("% 8.5f%%\n", clusters ? (double)badClusters * 100.0 / clusters : 0.0);
  }
  zrva->FsFreeSpace = fat->VolSectors > usedSize ? (u32)(fat->VolSectors - usedSize) : 0;
  u64 max = zrvFatAddressable();
  fat->MaxSize = (u32)std::min<u64>(max, 0xFFFFFFFFu);
  zrva->FsMaxSize = fat->MaxSize;
  // no smaller than the clusters in use and the count its FAT width demands
  u64 least = zrvFatCl2Lsn(2) + (u64)(fat->FatBits == 12 ? 1 : fat->FatBits == 16 ? 4085 : 65525) *
              fat->ClustSize;
  zrva->FsMinSize = (u32)std::min<u64>(std::max<u64>(zrvFatCl2Lsn(lastUsed + 1), least), 0xFFFFFFFFu);
  zrvSizeBps("Minimum vol. size : ", zrva->FsMinSize, bps, " (for  Resizing)\n");
  zrvSizeBps("Maximum vol. size : ", fat->MaxSize, bps, " (for Expanding)\n");
  if (unread != 0) {
    QxPrint("\nThe FAT entries of %llu clusters cannot be read, they are shown and counted as in use\n",
            (unsigned long long)unread);
    return ZRV_INCONSISTENT;
  }
  return 0;
}

u32 zrvFatTruncate(u32 size, const S_PARTINFO *)
{
  if (fat == nullptr) return ZRV_PENDING;
  u32 store = zrvFatStore();
  u16 bps = zrvFatBps();
  char text[96] = "";
  zrvtrS4XiB(text, "to a new size of: ", size, bps, "");
  if (!zrva->batch && !QxConfirm(0, "Truncate this FAT filesystem %s ? [Y/N] : ", text)) return ZRV_NO_CHANGES;

  u8 *boot = zrva->boot ? zrva->boot : brec;
  QXRC rc = zrvtRead(store, 0, 2, boot);
  if (rc) return rc;
  S_BOOTR *b = zrvOnDiskW<S_BOOTR>(boot, 2u * bps);
  u64 max = zrvFatAddressable();
  if (size > max) {
    char limit[96] = "";
    zrvtrS4XiB(limit, "a maximum size of: ", (u32)std::min<u64>(max, 0xFFFFFFFFu), bps, "");
    QxPrint("\nError: The current FAT structures support %s\n", limit);
    QxPrint("Resize of the actual FAT (expanding) is not implemented (yet).\n");
    return ZRV_BAD_VALUE;
  }
  // a size whose cluster count belongs to another FAT width would make the
  // volume read as that width, and clusters in use must stay inside
  u64 newClusters = dataClusters(size);
  if (!fitsWidth(newClusters)) {
    QxPrint("\nError: %llu clusters do not suit a FAT%u filesystem, nothing changed\n",
            (unsigned long long)newClusters, fat->FatBits);
    return ZRV_BAD_VALUE;
  }
  u32 lastUsed = 1;
  bool known = true;
  for (u32 cl = fat->MaxCluster; cl >= 2; cl--) {
    if ((cl & 0xFFFF) == 0 && QxAbort()) return ZRV_ABORTED;
    u32 v;
    known = zrvFatValueKnown(cl, &v);
    if (!known || (v != 0 && !FAT_IS_BAD(v))) {
      lastUsed = cl;                // an entry that cannot be read may be in use
      break;
    }
  }
  if ((u64)size < (u64)zrvFatCl2Lsn(lastUsed + 1)) {
    if (known) {
      QxPrint("\nError: clusters in use lie beyond that size (last used cluster 0x%X), nothing changed\n", lastUsed);
    } else {
      QxPrint("\nError: the FAT entry of cluster 0x%X beyond that size cannot be read, it may be in use; "
              "nothing changed\n", lastUsed);
    }
    return ZRV_BAD_VALUE;
  }
  zrvBpbSetSectors(b, size);
  ZRV_FAT_FSINFO *info = zrvOnDiskW<ZRV_FAT_FSINFO>(boot, 2u * bps, bps);
  bool fsinfo = fat->FatBits == 32 && info->LeadSig.get() == ZRV_FSINFO_LEAD &&
                info->StructSig.get() == ZRV_FSINFO_STRUCT;
  if (fsinfo) {
    // the free count of the new size, counted in the FAT: a grow adds the
    // clusters past the old end, whatever the old count said
    u32 keep = fat->MaxCluster;
    fat->MaxCluster = (u32)std::min<u64>(newClusters + 1, 0xFFFFFFF0u);
    u64 freeCount = 0;
    for (u32 cl = 2; cl <= fat->MaxCluster; cl++) {
      u32 v;
      if (zrvFatValueKnown(cl, &v) && v == 0) freeCount++;
    }
    fat->MaxCluster = keep;
    zrvFatStoreDrop();              // parts read with the other limit
    info->FreeClusters.set((u32)freeCount);
    u32 next = info->NextFree.get();
    if (next != 0xFFFFFFFFu && next >= newClusters + 2) info->NextFree.set(0xFFFFFFFFu);
  }
  // the backup copy is read before anything is written: one that cannot be
  // read would keep the old size, past the new end, for a later restore
  bool backup = false;
  if (fat->FatBits == 32) {
    std::vector<u8> spare((size_t)2 * bps);
    rc = zrvtRead(store, 6, 2, spare.data());
    if (rc) {
      QxPrint("\nError: the backup boot sectors 6 and 7 cannot be read (rc %u), nothing changed\n", rc);
      return rc;
    }
    backup = zrvFatIsFsInfo(spare.data(), spare.size(), bps);
  }
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  rc = zrvtWrite(store, 0, 2, boot);
  if (rc) return rc;
  if (backup) {
    rc = zrvtWrite(store, 6, 2, boot);
    if (rc) return rc;
  }
  fat->VolSectors = size;
  QxPrint("\nFAT filesystem resized %s ...\n", text);
  return 0;
}
