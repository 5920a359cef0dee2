// FAT boot record: a new one built from the mode's layout and the partition
// table, and the dirty byte read or set.
#include "engine/fs/fat/zrvfat.h"
#include "engine/partition/zrvpart.h"
#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

bool unfit(const char **why, const char *what)
{
  *why = what;
  return false;
}

}  // namespace

bool zrvFatBootFits(const u8 *sector, u64 limit, const char **why)
{
  const S_BOOTR *b = zrvOnDisk<S_BOOTR>(sector, SECTORSIZE);
  u32 bps = zrvFatBps();
  if (!zrvBpbGeometryFits(b, bps)) return unfit(why, "sector or cluster size");
  u32 reserved = b->ReservedSectors.get(), fats = b->NrOfFats;
  if (reserved == 0 || fats == 0 || fats > 2) return unfit(why, "reserved sectors or number of FATs");
  u64 total = b->Sectors16.get() ? b->Sectors16.get() : b->Sectors32.get();
  if (total == 0 || total > limit) return unfit(why, "number of sectors");
  bool fat32 = b->FatSectors16.get() == 0;
  u64 fatSize = fat32 ? b->f32.FatSectors32.get() : b->FatSectors16.get();
  u64 rootSectors = fat32 ? 0 : ((u64)b->RootEntries.get() * 32 + bps - 1) / bps;
  u64 data = (u64)reserved + fats * fatSize + rootSectors;
  if (fatSize == 0 || data >= total) return unfit(why, "FAT size");
  u64 clusters = (total - data) / b->SectPerCluster;
  u32 bits = fat32 ? 32 : clusters < 4085 ? 12 : 16;
  u64 entries = fatSize * bps * 8 / bits;
  // every cluster has its entry (formatters may make the FAT larger, to
  // align the data area; never smaller)
  if (clusters + 2 > entries) return unfit(why, "more clusters than the FAT has entries for");
  return true;
}

QXRC zrvFatMkBootRec(char os)
{
  if (fat == nullptr) return ZRV_NO_CHANGES;
  u32 store = zrvFatStore();
  const S_PARTINFO *p = zrvSelectedPartition();
  if (p == nullptr && !(fat->Fat1 != 0 && fat->Fat1 < fat->Fat2)) {
    QxPrint("No partition info and no FAT positions available, create not possible\n");
    return ZRV_NO_CHANGES;
  }
  bool fat32 = fat->FatBits == 32;
  u32 rootCluster = 0;
  if (fat32 && !zrvFatDataClusterStart(fat->Root, &rootCluster)) {
    QxPrint("\nRoot directory sector 0x%8.8x is no cluster start in the data area, "
            "bootsector not written\n", fat->Root);
    return ZRV_BAD_VALUE;
  }
  char code = (char)toupper((unsigned char)os);
  if (fat32) code = '9';
  else if (code == 0 || strchr("IPMNO", code) == nullptr) code = 'M';
  char osName[32];
  if (QXRC rc = zrvMakeFatOsString(code, osName); rc != 0) return rc;

  u32 bps = zrvFatBps();
  std::vector<u8> sector(bps, 0);
  S_BOOTR *b = zrvOnDiskW<S_BOOTR>(sector.data(), sector.size());
  if (!zrvInsertFatBootCode(code, sector.data())) return ZRV_BAD_VALUE;   // no sector without its code

  u32 size, hidden;
  u16 spt, heads;
  if (p) {
    size = p->sectors;
    hidden = p->entry.relStart.get();
    spt = (u16)p->geoSectors;
    heads = (u16)p->geoHeads;
  } else {
    spt = (u16)zrvtGeoSectors(store);
    heads = (u16)zrvtGeoHeads(store);
    QxPrint("\n%sNo partition-table info%s is available, this will make the 'hidden sectors'\n"
            "field incorrect when this is a primary partition.\n", CBR, CNN);
    QxPrint("The logical geometry used now is %s%hu%s Heads with %s%hu%s Sectors\n",
            CBY, heads, CNN, CBY, spt, CNN);
    QxPrint("Use the 'diskgeo' command to change this when incorrect\n");
    // the store stands in for the partition: a damaged record's total past
    // its end is no size to write back
    u64 held = zrvtGetLogicalSize(store);
    size = fat->VolSectors <= held ? fat->VolSectors : (u32)held;
    hidden = spt;
  }
  b->BytesPerSector.set((u16)bps);
  b->SectPerCluster = (u8)fat->ClustSize;
  b->ReservedSectors.set((u16)fat->Fat1);
  b->NrOfFats = 2;
  b->MediaType = size < 4096 ? 0xF0 : 0xF8;
  if (size < 0x10000) b->Sectors16.set((u16)size);
  else                b->Sectors32.set(size);
  b->SectPerTrack.set(spt);
  b->Heads.set(heads);
  b->HiddenSectors.set(hidden);

  u32 serial = zrvtLSN2Psn(store, 0) - 0x12000000u;
  char label[16];
  snprintf(label, sizeof label, "ZRV%8.8x", serial);
  if (fat32) {
    b->f32.FatSectors32.set(fat->FatSectors);
    b->f32.RootCluster.set(rootCluster);
    b->f32.FsInfoSector.set(1);
    b->f32.SpareBoot.set(6);
    b->f32.DriveNr = 0x80;
    b->f32.ExtSignature = 0x29;
    b->f32.Serial.set(serial);
    memcpy(b->f32.Label, label, 11);
    memcpy(b->f32.Type, "FAT32   ", 8);
  } else {
    // the root keeps its size: a smaller one would move the data area
    u32 entries = fat->Restricted ? 512 : fat->Roots * (bps / 32);
    b->RootEntries.set((u16)(entries > 0xFFFF ? 0xFFFF : entries));
    b->FatSectors16.set((u16)fat->FatSectors);
    b->f16.DriveNr = 0x80;
    b->f16.ExtSignature = 0x29;
    b->f16.Serial.set(serial);
    memcpy(b->f16.Label, label, 11);
    memcpy(b->f16.Type, "FAT     ", 8);
  }
  const char *why = "";
  u64 limit = p ? p->sectors : zrvtGetLogicalSize(store);
  if (!zrvFatBootFits(sector.data(), limit, &why)) {
    // the layout came from a damaged record or a guess: written, it would
    // lose the volume
    QxPrint("\nThe layout found does not describe this volume (%s), bootsector not written\n", why);
    return ZRV_INCONSISTENT;
  }
  QxPrint("\nThe following new FAT bootsector has been prepared:\n\n");
  (void)zrvDisplaySector(zrvtLSN2Psn(store, 0), ZST_BOOT, sector.data());   // a display: it shows its own errors
  if (!zrva->batch &&
      !QxConfirm(0, "Do you want to replace the bootsector (sector 0) for operating system: %s "
                    "with the created one ? [Y/N] : ", osName)) {
    QxPrint("\nCommand aborted, no changes made\n");
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  QXRC rc = zrvtWrite(store, 0, 1, sector.data());
  if (rc) return rc;
  memcpy(zrva->boot ? zrva->boot : brec, sector.data(), bps);
  QxPrint("\nFAT boot record successfully updated\n");
  return 0;
}

QXRC zrvFatDirtyStatus(bool set, u32 value, int *status)
{
  *status = -1;
  if (fat == nullptr) return ZRV_PENDING;
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  std::vector<u8> sector(bps);
  if (QXRC rc = zrvtRead(store, 0, 1, sector.data()); rc != 0) {
    // an unread byte is no status: shown as 0 it would read as CLEAN
    QxPrint("\nFAT boot record (sector 0) cannot be read, read error %u: DIRTY status unknown%s\n",
            rc, set ? ", nothing written" : "");
    return rc;
  }
  u32 at = fat->FatBits == 32 ? 65 : 37;
  QXRC rc = 0;
  if (set && zrvtCheckWriteAccess(store)) {
    u8 old = sector[at];
    sector[at] = (u8)value;
    rc = zrvtWrite(store, 0, 1, sector.data());
    if (rc == 0) {
      QxPrint("\nFAT boot record successfully updated with new DIRTY status\n");
    } else {
      // the disk keeps the old value, and so does the answer
      QxPrint("\nFAT boot record not updated, write error %u\n", rc);
      sector[at] = old;
    }
  }
  *status = sector[at];
  return rc;
}

bool zrvFatBootName(const u8 *sector, char *name, size_t size)
{
  // the boot code of some formatters starts one byte into the type field
  static const u8 shortBpbCode[] = {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00};
  const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  const char *found = nullptr;
  if (strncasecmp((const char *)b->OemName, "MSWIN4", 6) == 0) {
    found = "FAT";
  } else if (b->f16.Type[0] == 0) {
    // a FAT32 boot sector: its type field names it before the OEM name
    if (strncasecmp((const char *)b->f32.Type, "FAT32   ", 8) == 0) found = "FAT32";
  } else if (memcmp(b->f16.Type + 1, shortBpbCode, sizeof shortBpbCode) == 0) {
    found = "FAT";
  }
  if (found != nullptr) snprintf(name, size, "%s", found);
  return found != nullptr;
}
