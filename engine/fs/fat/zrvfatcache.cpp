// FAT cache and cluster arithmetic: one window of 4096 FAT entries held as
// 32-bit values whatever the width on disk, the cluster/LSN translation,
// the FAT checksum, the allocation test and the FAT display.
#include "engine/fs/fat/zrvfat.h"
#include "support/ondisk/fat.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sectors of the FAT at fatLsn from sector offset `first` on, at most `want`,
// never past the FAT's own end.
u32 fatSectorsFrom(u32 first, u32 want)
{
  if (first >= fat->FatSectors) return 0;
  u32 left = fat->FatSectors - first;
  return want < left ? want : left;
}

u32 entryBytes(void) { return fat->FatBits == 32 ? 4 : 2; }

S_FATPART &window(void) { return fatw.Parts[fatw.Current]; }

bool zeroSector(const u8 *p, size_t n)
{
  return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0);
}

// True when the summary says cluster cl (held in the window) is 0 for sure.
bool knownFree(u64 cl)
{
  const S_FATPART &w = window();
  if (w.Empty) return true;
  if (w.PerSector == 0) return false;
  size_t i = (size_t)((cl - fat->CacheBase) / w.PerSector);
  return i >= w.Sector.size() || w.Sector[i] == 0;
}

bool windowHolds(u64 cl)
{
  return fat->CacheFat != nullptr && fatw.CacheValid && fatw.StoreWrites == zrvtWriteCount() && cl >= fat->CacheBase &&
         cl - fat->CacheBase < FAT_ENTRIES;
}

// Makes slot the window over the part that starts at cluster base.
void showSlot(u32 slot, u32 base, u32 fatLsn)
{
  fatw.Current = slot;
  fatw.Parts[slot].Used = ++fatw.StoreClock;
  fat->CacheFat = fatw.Parts[slot].Entries.data();
  fat->CacheBase = base;
  fat->CacheLsn = fatLsn;
  fatw.CacheValid = 1;
}

// A slot for a part that is not held: a new one while the cap allows,
// else the one used longest ago.
u32 freeSlot(void)
{
  if (fatw.Parts.size() < fatw.Parts.capacity()) {
    fatw.Parts.emplace_back();
    return (u32)fatw.Parts.size() - 1;
  }
  u32 slot = 0;
  for (u32 i = 1; i < fatw.Parts.size(); i++) {
    if (fatw.Parts[i].Used < fatw.Parts[slot].Used) slot = i;
  }
  S_FATPART &p = fatw.Parts[slot];
  if (p.Held && p.Part < fatw.PartSlot.size()) fatw.PartSlot[p.Part] = 0;
  p.Held = false;
  return slot;
}

// The FAT12 part: the whole FAT, 3 bytes for each pair of entries.
void decode12(S_FATPART &p, const u8 *b, size_t size)
{
  p.Empty = false;                          // entries 0 and 1 are never 0
  for (u32 i = 0; i < FAT_ENTRIES && i <= fat->MaxCluster; i++) {
    const ZRV_FAT12_PAIR *t = zrvOnDisk<ZRV_FAT12_PAIR>(b, size, (size_t)(i / 2) * 3);
    if (t == nullptr) break;
    u32 v = t->get(i & 1);
    if (v > 0xFF5 || i < 2) v |= 0x0FFFF000;
    p.Entries[i] = v;
  }
}

// FAT16 and FAT32 parts: sectors of zeros leave their entries 0.
void decodeWide(S_FATPART &p, u32 base, const u8 *b, size_t size, u32 sectors)
{
  u32 bps = zrvFatBps();
  p.PerSector = bps / entryBytes();
  p.Sector.assign(size / bps, 0);
  for (u32 s = 0; s < sectors; s++) {
    if (zeroSector(b + (size_t)s * bps, bps)) continue;
    p.Sector[s] = 1;
    p.Empty = false;
    for (u32 i = s * p.PerSector; i < (s + 1) * p.PerSector && i < FAT_ENTRIES; i++) {
      u32 cl = base + i;
      if (cl > fat->MaxCluster || cl < base) break;     // entries beyond it stay 0
      u32 v;
      if (fat->FatBits == 32) {
        const le32 *e = zrvOnDisk<le32>(b, size, 4 * (size_t)i);
        if (e == nullptr) break;
        v = e->get() & 0x0FFFFFFF;
      } else {
        const le16 *e = zrvOnDisk<le16>(b, size, 2 * (size_t)i);
        if (e == nullptr) break;
        v = e->get();
        if (v >= 0xFFF6) v += 0x0FFF0000;
      }
      p.Entries[i] = v;
    }
  }
}

// Reads the part that starts at cluster base of the FAT at fatLsn into p.
[[nodiscard]] QXRC loadPart(S_FATPART &p, u32 fatLsn, u32 base)
{
  u32 bps = zrvFatBps();
  std::fill(p.Entries.begin(), p.Entries.end(), 0);
  p.Sector.clear();
  p.PerSector = 0;
  p.Empty = true;                           // until a non-zero sector is read
  u32 first = 0, want;                      // sector offset within the FAT, sectors
  if (fat->FatBits == 12) {
    want = 16384 / bps;                     // a FAT12 lies whole in 16 KiB
  } else {
    first = (u32)((u64)base * entryBytes() / bps);
    want = FAT_ENTRIES * entryBytes() / bps;
  }
  u32 sectors = fatSectorsFrom(first, want);
  if (sectors == 0) return 0;               // beyond the FAT: nothing to hold
  std::vector<u8> &buf = fatw.ReadBuf;
  buf.assign((size_t)want * bps, 0);
  u64 lsn = (u64)fatLsn + first;
  QXRC rc = lsn >= L32_NONE ? ZRV_SN_LIMIT : zrvtRead(zrvFatStore(), (u32)lsn, sectors, buf.data());
  if (rc) {
    QxPrint("\nFailed to read FAT sectors at LSN : %s0x%8.8X%s\n", CBR, (u32)lsn, CNN);
    return rc;
  }
  if (fat->FatBits == 12) decode12(p, buf.data(), buf.size());
  else decodeWide(p, base, buf.data(), buf.size(), sectors);
  return 0;
}

}  // namespace

QXRC zrvFatStoreInit(void)
{
  zrvFatStoreDrop();
  // the parts a lookup can ask for: the FAT's entries up to the largest cluster
  u64 entries = fat->FatBits == 12 ? FAT_ENTRIES : (u64)fat->FatSectors * zrvFatBps() / entryBytes();
  u64 parts = std::min<u64>(entries, (u64)fat->MaxCluster + 1) / FAT_ENTRIES + 1;
  fatw.Parts.clear();
  fatw.Parts.shrink_to_fit();
  fatw.Parts.reserve((size_t)std::min<u64>(parts, FAT_STORE_PARTS));
  fatw.PartSlot.assign((size_t)parts, 0);
  fatw.Parts.emplace_back();
  fatw.Current = 0;
  fat->CacheFat = fatw.Parts[0].Entries.data();
  return 0;
}

void zrvFatStoreDrop(void)
{
  std::fill(fatw.PartSlot.begin(), fatw.PartSlot.end(), 0);
  for (S_FATPART &p : fatw.Parts) p.Held = false;
  fatw.StoreWrites = zrvtWriteCount();
  fatw.CacheValid = 0;
  fatw.RootChainValid = false;
  fatw.DirStart.clear();
  fatw.DirStartBudget = FAT_DIRSTART_LOOKUPS;
}

QXRC zrvFatGetFAT(u32 fatLsn, u32 cluster)
{
  if (fat == nullptr || fat->CacheFat == nullptr || fatw.Parts.empty()) return ZRV_ALLOC_ERROR;
  // the parts held belong to one FAT, as it was before any write
  if (fatLsn != fatw.StoreLsn || fatw.StoreWrites != zrvtWriteCount()) {
    zrvFatStoreDrop();
    fatw.StoreLsn = fatLsn;
  }
  u32 base = fat->FatBits == 12 ? 0 : cluster - cluster % FAT_ENTRIES;
  u32 part = base / FAT_ENTRIES;
  if (part < fatw.PartSlot.size() && fatw.PartSlot[part] != 0) {
    showSlot(fatw.PartSlot[part] - 1, base, fatLsn);
    return 0;
  }
  u32 slot = freeSlot();
  showSlot(slot, base, fatLsn);
  S_FATPART &p = fatw.Parts[slot];
  QXRC rc = loadPart(p, fatLsn, base);
  p.Unread = rc != 0;
  if (rc) {
    // the window reads as free and is read again when next asked for; the
    // allocation test counts it as in use
    std::fill(p.Entries.begin(), p.Entries.end(), 0);
    p.Empty = true;
    return rc;
  }
  if (part < fatw.PartSlot.size()) {
    p.Part = part;
    p.Held = true;
    fatw.PartSlot[part] = slot + 1;
  }
  return 0;
}


u32 zrvFatValue(u32 cluster)
{
  if (fat == nullptr || fat->CacheFat == nullptr || cluster > fat->MaxCluster) return 0;
  if (!fatw.CacheValid || fatw.StoreWrites != zrvtWriteCount() || cluster < fat->CacheBase ||
      cluster - fat->CacheBase >= FAT_ENTRIES) {
    (void)zrvFatGetFAT(fat->CacheLsn, cluster);   // a failed part reads as free
  }
  return fat->CacheFat[cluster % FAT_ENTRIES];
}

bool zrvFatValueKnown(u32 cluster, u32 *value)
{
  *value = zrvFatValue(cluster);
  return !(windowHolds(cluster) && window().Unread);
}

u32 zrvFatNextInUse(u32 cluster, u32 last)
{
  if (fat == nullptr || fat->CacheFat == nullptr) return 0;
  u64 top = std::min<u64>(last, fat->MaxCluster);
  for (u64 cl = cluster; cl <= top;) {
    if (!windowHolds(cl)) zrvFatValue((u32)cl);   // loads the window that holds it
    if (!windowHolds(cl)) return zrvFatValue((u32)cl) != 0 ? (u32)cl : 0;
    u64 end = std::min<u64>(top, (u64)fat->CacheBase + FAT_ENTRIES - 1);
    while (cl <= end) {
      if (knownFree(cl)) {
        // on to the first entry of the next sector (or window)
        u64 per = window().Empty ? FAT_ENTRIES : window().PerSector;
        cl = fat->CacheBase + ((cl - fat->CacheBase) / per + 1) * per;
        continue;
      }
      if (fat->CacheFat[cl % FAT_ENTRIES] != 0) return (u32)cl;
      cl++;
    }
  }
  return 0;
}

u32 zrvFatCl2Lsn(u32 cluster)
{
  if (fat == nullptr) return L32_NONE;
  if (cluster == 0 && fat->Root != 0) return fat->Root;
  s64 lsn = fatw.ClBase + (s64)cluster * fat->ClustSize;
  return (lsn < 0 || lsn >= (s64)L32_NONE) ? L32_NONE : (u32)lsn;
}

u32 zrvFatLsn2Cl(u32 lsn)
{
  if (fat == nullptr) return 0;
  if (lsn == L32_NONE) return fat->MaxCluster;
  if ((s64)lsn <= fatw.ClBase || fat->ClustSize == 0) return 0;
  return (u32)(((s64)lsn - fatw.ClBase) / fat->ClustSize);
}

bool zrvFatDataClusterStart(u32 lsn, u32 *cluster)
{
  if (fat == nullptr || fat->ClustSize == 0) return false;
  s64 offset = (s64)lsn - fatw.ClBase;
  if (offset < 0 || offset % fat->ClustSize != 0) return false;
  s64 cl = offset / fat->ClustSize;
  if (cl < 2 || cl > (s64)fat->MaxCluster) return false;
  if (cluster) *cluster = (u32)cl;
  return true;
}

u32 zrvFatDir2Clust(const S_FATDIR *entry)
{
  u32 cl = entry->Cluster.get();
  if (fat && fat->FatBits == 32) cl |= (u32)entry->ClusterHi.get() << 16;
  return cl;
}

u32 zrvFatFindReference(u32 cluster)
{
  for (u32 cl = 2; fat && cl <= fat->MaxCluster && cl >= 2; cl++) {
    if ((cl & 0xFFF) == 0 && QxAbort()) break;
    if (zrvFatValue(cl) == cluster) return cl;
  }
  return 0;
}

u32 zrvFatCalculateFatCRC(u32 fatLsn)
{
  if (fat == nullptr || fat->FatBits == 0) return 0;
  // a walk over the whole FAT: parts held are taken as they are, the others
  // read into one part of its own, so the store keeps what lookups need
  const u32 zeroWindow = QxCrc32(std::vector<u32>(FAT_ENTRIES, 0).data(), FAT_ENTRIES * sizeof(u32));
  const bool sameFat = fatLsn == fatw.StoreLsn && fatw.StoreWrites == zrvtWriteCount();
  S_FATPART scratch;
  u32 crc = 0;
  for (u64 base = 0; base <= fat->MaxCluster; base += FAT_ENTRIES) {
    u64 part = base / FAT_ENTRIES;
    const S_FATPART *p = &scratch;
    if (sameFat && part < fatw.PartSlot.size() && fatw.PartSlot[part] != 0) {
      p = &fatw.Parts[fatw.PartSlot[part] - 1];
    } else if (loadPart(scratch, fatLsn, (u32)base) != 0) {
      break;                                // a FAT that runs past the store ends at its first unreadable part
    }
    crc ^= p->Empty ? zeroWindow : QxCrc32(p->Entries.data(), FAT_ENTRIES * sizeof(u32));
  }
  return crc;
}

u32 zrvFatAllocated(u32 lsn)
{
  if (fat == nullptr) return 1;
  if (lsn >= fat->VolSectors) return ZRV_SN_LIMIT;
  u32 data = zrvFatCl2Lsn(2);
  if (lsn < data) return 1;
  u32 cl = zrvFatLsn2Cl(lsn);
  if (cl > fat->MaxCluster) return 1;      // the tail no cluster covers
  u32 v = zrvFatValue(cl);
  // an entry of a FAT part that cannot be read is not known to be free: a
  // free-space wipe or an image of the used sectors must keep its cluster
  if (window().Unread) {
    zrva->FsAllocUnread++;
    return 1;
  }
  return v != 0 ? 1 : 0;
}

u32 zrvFatAllocSpan(u32 lsn, u32 count, u32 *answer)
{
  *answer = zrvFatAllocated(lsn);
  if (count <= 1 || fat == nullptr) return 1;
  u64 end = (u64)lsn + count;
  if (lsn >= fat->VolSectors) return (u32)count;  // past the volume
  end = std::min<u64>(end, fat->VolSectors);
  u32 data = zrvFatCl2Lsn(2);
  if (lsn < data) return (u32)(std::min<u64>(end, data) - lsn);
  u32 cl = zrvFatLsn2Cl(lsn);
  if (cl > fat->MaxCluster || fat->ClustSize == 0) return (u32)(end - lsn);
  // the clusters after it with the same answer, in the cached part of the FAT
  u64 next = (u64)cl + 1;
  while (next <= fat->MaxCluster && (u64)zrvFatCl2Lsn((u32)next) < end) {
    u32 v = zrvFatValue((u32)next);               // loads the window that holds it
    bool held = fat->CacheFat != nullptr && fatw.CacheValid && next >= fat->CacheBase &&
                next - fat->CacheBase < FAT_ENTRIES;
    if (!held) {
      if ((v != 0 ? 1u : 0u) != *answer) break;
      next++;
      continue;
    }
    u64 top = std::min<u64>((u64)fat->MaxCluster, (u64)fat->CacheBase + FAT_ENTRIES - 1);
    if (window().Unread) {                        // not read: all of it in use
      if (*answer == 0) break;
      next = top + 1;
    } else if (*answer == 0) {
      u32 used = zrvFatNextInUse((u32)next, (u32)top);   // within the window: no load
      next = used != 0 ? used : top + 1;
    } else {
      while (next <= top && (fat->CacheFat[next % FAT_ENTRIES] != 0 ? 1u : 0u) == *answer) next++;
    }
    if (next <= top) break;
  }
  u64 stop = next > fat->MaxCluster ? (u64)zrvFatCl2Lsn(fat->MaxCluster) + fat->ClustSize
                                    : (u64)zrvFatCl2Lsn((u32)next);
  return (u32)std::max<u64>(1, std::min<u64>(stop, end) - lsn);
}

QXRC zrvFatSetAlloc(u32 lsn, bool)
{
  return (fat && lsn < fat->VolSectors) ? 0 : ZRV_SN_LIMIT;
}

QXRC zrvFatShowFAT(u32 count)
{
  if (fat == nullptr) return ZRV_PENDING;
  std::string line;
  char item[64];
  u32 unread = 0;
  for (u32 i = 0; i < count; i++) {
    if (i % 8 == 0) {
      if ((i & 0x3FF) == 0 && QxAbort()) break;
      snprintf(item, sizeof item, "\n%07X = ", i);
      QxPrint("%s", line.c_str());
      line = item;
    }
    if (i == 1) {
      line += "        ";
      continue;
    }
    u32 v;
    if (!zrvFatValueKnown(i, &v)) {
      // not read: no value to show, least of all "free"
      unread++;
      line += "  ????  ";
      continue;
    }
    if (i == 0) {
      snprintf(item, sizeof item, "<%sMedia-type%s %02x%s> ", CNC, CNN, v & 0xFF, "");
    } else if (v >= FAT_EOC) {
      snprintf(item, sizeof item, " <%seof%s>  ", CBG, CNN);
    } else if (FAT_IS_BAD(v)) {
      snprintf(item, sizeof item, " <%sbad%s>  ", CBR, CNN);
    } else if (v == 0) {
      snprintf(item, sizeof item, " <free> ");
    } else {
      snprintf(item, sizeof item, "%7X ", v);
    }
    line += item;
  }
  QxPrint("%s\n", line.c_str());
  if (unread != 0) {
    QxPrint("\nThe FAT entries of %u clusters cannot be read, they are shown as ????\n", unread);
    return ZRV_INCONSISTENT;
  }
  return 0;
}
