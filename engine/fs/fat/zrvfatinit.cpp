// FAT mode start-up: where the FATs, the root directory and the data area
// lie, from the boot record, from the FAT32 spare copy, or guessed; the
// summary lines, the FAT cache, the EA file and the FAT compare.
#include "engine/fs/fat/zrvfat.h"
#include "engine/partition/zrvpart.h"
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

u32 clamp32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v; }

bool validBps(u32 bps) { return bps == 512 || bps == 1024 || bps == 2048 || bps == 4096; }

// Width asked for by the filesystem name ("FAT12", "FAT16", "FAT32"); 0 none,
// else the number found (which may be invalid).
u32 forcedWidth(const char *name)
{
  if (strlen(name) > 3 && name[3] >= '0' && name[3] <= '9') {
    return (u32)strtoul(name + 3, nullptr, 10);
  }
  return 0;
}

void forcedLine(u32 bits, const char *name, bool valid)
{
  QxPrint("FAT entry size of : %2.2hu  Bits   (%s) ", (unsigned short)bits, name);
  QxPrint(valid ? "will be forced.\n" : "is invalid and will be ignored\n");
}

// Layout from a boot record that passed the checks.
void layoutFromBoot(const S_BOOTR *b, u32 forced)
{
  u32 store = zrvFatStore();
  u64 vol = b->Sectors16.get() > b->Sectors32.get() ? b->Sectors16.get() : b->Sectors32.get();
  if (vol == 0) vol = zrvtGetLogicalSize(store);     // both totals 0
  fat->VolSectors = clamp32(vol);
  fat->ClustSize  = b->SectPerCluster;
  fat->Fat1       = b->ReservedSectors.get();
  bool fat32 = forced == 32 || (forced == 0 && strncasecmp((const char *)b->f32.Type, "FAT32", 5) == 0);
  u64 cs = fat->ClustSize;
  s64 clBase;
  if (fat32) {
    fat->FatSectors = b->f32.FatSectors32.get();
    fat->Fat2  = clamp32((u64)fat->Fat1 + fat->FatSectors);
    fat->Roots = fat->ClustSize;
    clBase = (s64)fat->Fat1 + 2 * (s64)fat->FatSectors - 2 * (s64)cs;
    fat->FatBits = 32;
  } else {
    fat->FatSectors = b->FatSectors16.get();
    fat->Fat2  = clamp32((u64)fat->Fat1 + fat->FatSectors);
    fat->Root  = clamp32((u64)fat->Fat2 + fat->FatSectors);
    fat->Roots = (u32)((u64)b->RootEntries.get() * 32 / zrvFatBps());
    clBase = (s64)fat->Root + fat->Roots - 2 * (s64)cs;
  }
  fatw.ClBase = clBase;
  fat->ClBase = clBase < 0 ? 0 : clamp32((u64)clBase);
  if (fat32) fat->Root = zrvFatCl2Lsn(b->f32.RootCluster.get() & 0x0FFFFFFF);
}

// Cluster count once the layout is known.
void clusterCount(void)
{
  s64 data = (s64)fat->VolSectors - fatw.ClBase;
  if (data > 0 && fat->VolSectors > fat->ClBase) {
    // whole clusters only: a partial one at the end would lie past the volume
    u64 last = (u64)data / fat->ClustSize;
    fat->MaxCluster = clamp32(last ? last - 1 : 0);
  } else {
    fat->MaxCluster = (fat->VolSectors ? fat->VolSectors - 1 : 0) / fat->ClustSize;
    QxPrint("\nWarning: Number of sectors and Root size are inconsistent!\n"
            "         Calculated number of clusters is not reliable\n");
  }
}

// Entry width: forced, or by the cluster count.
void entryWidth(u32 forced)
{
  if (forced) {
    fat->FatBits = (u16)forced;
  } else if (fat->FatBits != 32) {
    if (fat->MaxCluster >= 0xFFF6)                          fat->FatBits = 32;
    else if (fat->MaxCluster > 4085 || fat->ClustSize > 8)  fat->FatBits = 16;
    else                                                    fat->FatBits = 12;
  }
}

// The FAT can address no more clusters than it has entries for.
void capToFat(void)
{
  u64 entries = (u64)fat->FatSectors * zrvFatBps() * 8 / fat->FatBits;
  u64 last = entries >= 1 ? entries - 1 : 0;
  if (fat->FatBits == 32 && last > 0x0FFFFFF5) last = 0x0FFFFFF5;
  if (fat->MaxCluster > last) {
    QxPrint("\nWarning: The FAT areas hold entries for clusters up to 0x%8.8X only,\n"
            "         clusters from 0x%8.8X up to 0x%8.8X are ignored!\n",
            (u32)last, (u32)last + 1, fat->MaxCluster);
    fat->MaxCluster = (u32)last;
  }
}

// Whatever the boot record claims, the store holds the clusters whose
// sectors and whose entries in the first FAT lie in it, and no more: the
// cluster count bounds every table and walk of the mode.
void capToStore(void)
{
  u64 held = zrvtGetReadableSize(zrvFatStore());
  s64 data = (s64)held - fatw.ClBase;
  u64 last = data > 0 && (u64)data / fat->ClustSize >= 1 ? (u64)data / fat->ClustSize - 1 : 0;
  u64 fatHeld = held > fat->Fat1 ? held - fat->Fat1 : 0;
  u64 entries = fatHeld * zrvFatBps() * 8 / fat->FatBits;
  if (entries == 0) last = 0;
  else if (entries - 1 < last) last = entries - 1;
  if (fat->MaxCluster > last) {
    QxPrint("\nWarning: The store holds clusters up to 0x%8.8X only,\n"
            "         clusters from 0x%8.8X up to 0x%8.8X are ignored!\n",
            (u32)last, (u32)last + 1, fat->MaxCluster);
    fat->MaxCluster = (u32)last;
  }
}

// Boot record damaged: the most likely values, found by searching for the
// FATs; the mode then refuses what depends on a trustworthy layout.
void guessLayout(u32 forced, u8 *boot)
{
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  const S_PARTINFO *p = zrvSelectedPartition();
  QxPrint("Bootsector seems invalid, using most likely values ...\n");
  u32 bits = forced == 16 || forced == 32 ? forced : 0;
  if (p) {
    fat->VolSectors = p->sectors;
    u8 type = zrvPartInfoType(p);
    if (type == 0x0B || type == 0x0C) bits = 32;
  } else {
    fat->VolSectors = zrvtGetLogicalSize(store);
  }
  QxPrint("Searching 1st FAT area ... ");
  u32 range;
  // the boot buffer holds two sectors: the information sector follows the boot record
  if (bits == 32 || zrvFatIsFsInfo(boot, 2u * bps, bps)) {
    // entry 0 and the low 24 bits of entry 1: formatters differ in its top byte
    static const u8 sg_fat32[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF};
    u32 found = zrvLocateSignatureSector(1, 100, sg_fat32, sizeof sg_fat32, 0);
    if (found) {
      fat->Fat1 = found;
      QxPrint("found at 0x%4.4x (LSN %u)\n", found, found);
    } else {
      fat->Fat1 = 0x20;
      QxPrint("not found, using default 0x20 (LSN 20)\nFIXBOOT will NOT be reliable!\n");
    }
    QxPrint("Assuming 4 KiB cluster size ...\n");
    fat->ClustSize = 8;
    fat->FatBits = 32;
    fat->Roots = 8;
    zrvOnDiskW<S_BOOTR>(boot, SECTORSIZE)->f32.RootCluster.set(2);
    QxPrint("\nRoot directory now set at default cluster 2, you might need\n"
            "to use 'findroot', 'setroot' and 'fixboot' to get the right\n"
            "reference to the root directory\n\n");
    range = 131000;
  } else {
    static const u8 sg_fat16[] = {0xF8, 0xFF, 0xFF, 0xFF};
    u32 found = zrvLocateSignatureSector(1, 100, sg_fat16, 4, 0);
    if (found) {
      fat->Fat1 = found;
      QxPrint("found at 0x%4.4x (LSN %u)\n", found, found);
    } else {
      fat->Fat1 = 1;
      QxPrint("not found, using default 0x01 (LSN 1)\nFIXBOOT will NOT be reliable!\n");
    }
    fat->FatBits = 16;
    fat->ClustSize = 1;
    for (u32 count = fat->VolSectors; count > 65520 && fat->ClustSize <= 64; count /= 2) {
      fat->ClustSize *= 2;
    }
    fat->Roots = 32;
    range = 256;
  }
  fat->MaxCluster = fat->VolSectors / fat->ClustSize;
  QxPrint("Searching 2nd FAT area ... ");
  u32 second = zrvLocateDuplicateSector(fat->Fat1, range, 512);
  if (second > fat->Fat1) {
    fat->Fat2 = second;
    QxPrint("found at 0x%4.4x (LSN %u)\n", second, second);
  } else {
    fat->Fat2 = fat->Fat1 + 9;
    QxPrint("not found, using default (floppy sized)\n\nFIXBOOT will not be reliable!\n");
  }
  fat->FatSectors = fat->Fat2 - fat->Fat1;
  fat->Root = clamp32((u64)fat->Fat2 + fat->FatSectors);
  s64 clBase = (s64)fat->Root - 2 * (s64)fat->ClustSize;
  if (fat->FatBits != 32) clBase += fat->Roots;
  fatw.ClBase = clBase;
  fat->ClBase = clBase < 0 ? 0 : clamp32((u64)clBase);
  nav.down = fat->Root;
  QxPrint("\nRestricted functionality, CHECK and SLT functions disabled!\n");
  fat->Restricted = 1;
}

// A label read from the root directory, printable.
void printLabel(void)
{
  char label[12] = "";
  u32 store = zrvFatStore();
  bool found = zrvFatRootLabel(zrva->boot, zrvtLSN2Psn(store, 0), label);
  QxPrint("Size of FAT entry : %u  Bits", fat->FatBits);
  if (found) QxPrint("    FAT label in Root : %s%s%s\n", CBY, zrvFatVisible(label), CNN);
  else       QxPrint("    FAT label in Root : %s\n", "--none--");
}

}  // namespace

bool zrvFatBootValid(const u8 *boot)
{
  const S_BOOTR *b = zrvOnDisk<S_BOOTR>(boot, SECTORSIZE);
  // a cluster size no formatter makes, or a FAT over the boot sector, is a
  // damaged record: the layout is then searched for, not taken from it
  return b->Signature.get() == 0xAA55 && zrvBpbGeometryFits(b, b->BytesPerSector.get()) &&
         b->ReservedSectors.get() >= 1 && b->FatSectors16.get() <= 256 && validBps(b->BytesPerSector.get());
}

static void printSummary(const S_BOOTR *b)
{
  u16 bps = zrvFatBps();
  printLabel();
  if (QxaOptionYes(QXA_CUR, 'q')) return;
  QxPrint("Largest ClusterNr : 0x%8.8X  ", fat->MaxCluster);
  zrvSizeBps("Number of sectors : ", fat->VolSectors, bps, "\n");
  QxPrint("1st FAT start LSN : 0x%8.8X  ", fat->Fat1);
  QxPrint("2nd FAT start LSN : 0x%8.8X\n", fat->Fat2);
  QxPrint("RootDirectory LSN : 0x%8.8X  ", fat->Root);
  if (fat->FatBits == 32) {
    QxPrint("Root-Dir  Cluster : 0x%8.8X\n", b->f32.RootCluster.get());
    QxPrint("Freespace  offset : 0x%8.8hX  ", (unsigned short)b->f32.FsInfoSector.get());
    QxPrint("Spare  bootsector : 0x%8.8hX\n", (unsigned short)b->f32.SpareBoot.get());
    const ZRV_FAT_FSINFO *info = zrvOnDisk<ZRV_FAT_FSINFO>(zrva->boot, 2u * bps, bps);
    u32 freeClusters = info->FreeClusters.get();
    QxPrint("FAT32 free clust. : 0x%8.8X  ", freeClusters);
    zrvSizeBps("Freespace sectors : ", clamp32((u64)freeClusters * fat->ClustSize), bps, "\n");
  } else {
    u32 data = zrvFatCl2Lsn(2);
    zrvSizeBps("Root-size sectors : ", data >= fat->Root ? data - fat->Root : 0, bps, "\n");
  }
  QxPrint("Rel Cluster-0 LSN : 0x%8.8X  ", fat->ClBase);
  QxPrint("1st DataClust LSN : 0x%8.8X\n", zrvFatCl2Lsn(2));
}

QXRC zrvFatLayout(const char *fsname)
{
  u32 store = zrvFatStore();
  fatw.Bps = zrvtGetSectorSize(store);
  u32 bps = zrvFatBps();
  u8 *boot = brec;
  QXRC rc;
  if (boot == nullptr) return ZRV_ALLOC_ERROR;
  zrva->boot = brec;

  // Sector 0 and 1 as they are now: the buffer may hold another volume's.
  if (zrvtRead(store, 0, 2, boot) != 0) memset(boot, 0, 2 * bps);

  u32 forced = forcedWidth(fsname);
  bool forcedValid = forced == 12 || forced == 16 || forced == 32;
  if (forced && !forcedValid) {
    forcedLine(forced, fsname, false);
    forced = 0;
  }

  bool valid = zrvFatBootValid(boot);
  if (!valid) {
    QxPrint("Bootsector seems %sinvalid%s, trying (FAT32) spare sectors 6 & 7\n\n", CBR, CNN);
    if (zrvtRead(store, 6, 2, boot) != 0) {
      QxPrint("Reading FAT32 spare-sectors failed!\n");
    } else if (zrvFatBootValid(boot)) {
      const S_BOOTR *b = zrvOnDisk<S_BOOTR>(boot, SECTORSIZE);
      if (zrvSelectedPartition() == nullptr) {
        zrvtSetSectorSize(store, b->BytesPerSector.get());
        zrvtSetClusterSize(store, b->SectPerCluster);
        fatw.Bps = zrvtGetSectorSize(store);
        bps = zrvFatBps();
      }
      QxPrint("Bootsec. checksum : %8.8X  Spare copy looks %sOK%s!\n", QxHpfsCheckSum(boot), CBG, CNN);
      QxPrint("Use 'fixboot' to replace the bootsector (0) by this spare ...\n");
      fat->SpareBoot = 1;
      nav.down = 6;
      valid = true;
    } else {
      QxPrint("Sector %u is not a valid filesystem BOOT-record either!\n", 6);
    }
    if (!valid && zrvtRead(store, 0, 2, boot) != 0) memset(boot, 0, 2 * bps);
  }

  if (valid) {
    layoutFromBoot(zrvOnDisk<S_BOOTR>(boot, SECTORSIZE), forced);
    clusterCount();
    if (forced) {
      // a 12-bit FAT cannot describe more than 4085 clusters
      bool ok = !(forced == 12 && fat->MaxCluster > 4085);
      forcedLine(forced, fsname, ok);
      if (!ok) forced = 0;
    }
    entryWidth(forced);
  } else {
    if (forced) forcedLine(forced, fsname, forced != 12);
    if (forced == 12) forced = 0;
    guessLayout(forced, boot);
  }
  if (fat->ClustSize == 0) fat->ClustSize = 1;
  capToFat();
  capToStore();

  zrva->FsEntryLsn = fat->Root;
  if (zrva->pedantic && (fat->FatBits == 16 || fat->FatBits == 32)) {
    u32 perSector = bps / (fat->FatBits / 8);
    u32 needed = fat->MaxCluster ? (fat->MaxCluster - 1) / perSector + 1 : 0;
    if (needed < fat->FatSectors) {
      QxPrint("\nWarning: Number of FAT-sectors allocated is excessive!\n");
      QxPrint("Needed FAT sectors: 0x%8.8X  ", needed);
      zrvSizeBps("Wasted disk space : ", clamp32(2 * (u64)(fat->FatSectors - needed)), (u16)bps, "\n");
    }
  }
  printSummary(zrvOnDisk<S_BOOTR>(boot, SECTORSIZE));

  rc = zrvFatStoreInit();
  if (rc) return rc;
  rc = zrvFatGetFAT(fat->Fat1, 0);
  if (rc) return rc;
  rc = zrvFatEaInit(&fat->EaData);
  if (rc) return rc;
  if (!QxaOptionYes(QXA_CUR, 'q')) {
    QxPrint("EA data fragments : %-8u    ", fat->EaData.Chunks);
    QxPrint("EA header sectors : %u\n", fat->EaData.HdrSectors);
  }
  // at most one table entry per cluster the store holds
  zrva->FsSltHint = fat->MaxCluster + 1000;

  u32 crc1 = zrvFatCalculateFatCRC(fat->Fat1);
  u32 crc2 = zrvFatCalculateFatCRC(fat->Fat2);
  bool same = crc1 == crc2;
  QxPrint("FAT1 CRC-32 value : 0x%8.8x  FAT2 CRC-32 value : 0x%s%8.8x%s = %s\n",
          crc1, same ? CBG : CBR, crc2, CNN, same ? "OK" : "out of sync!");
  if (QxaOptionYes(QXA_CUR, 'a')) {
    // the coarse map sets the minimum and the size the FATs can address
    (void)zrvFatAllocMap("~");   // its map and limits are shown; the mode is active either way
  }
  if (!same) {
    QxPrint("\nWarning: The first and second FAT areas are NOT identical!\n"
            "This could be the result of a crash, virus, or a damaged disk.\n"
            "You could use the operating systems CHKDSK or Zarvo FATSIM and\n"
            "FATWRIM commands to correct this (see documentation ZRVFAT.TXT).\n\n");
  }
  nav.up = fat->Fat1;
  nav.xtra = fat->Root;
  return 0;
}
