// HPFS boot sector: its two templates and "fixboot".
#include "engine/fs/hpfs/zrvhpfs.h"
#include <array>
#include <cctype>
#include <cstring>

namespace {

using Sector = std::array<u8, HPFS_SECTOR>;

// The templates (engine/fs/hpfs/boot/zrvhpfsboot.asm, assembled at build
// time): a loader that reads the system loader behind the boot sector with
// the BIOS extended read, and a classic one with the cylinder/head/sector read.
const u8 bootExtended[HPFS_SECTOR] = {
#include "zrvhpfsboot_EXT.inc"
};
const u8 bootClassic[HPFS_SECTOR] = {
#include "zrvhpfsboot_CLASSIC.inc"
};
static_assert(sizeof bootExtended == HPFS_SECTOR && sizeof bootClassic == HPFS_SECTOR);

}  // namespace

const u8 *const zrvHpfsBootTemplate = bootExtended;
const u8 *const zrvHpfsBootSecClassic = bootClassic;

// Builds the new boot sector in a local buffer from a template, fills in letter, geometry and
// size, shows it, and writes sector 0 only after confirmation. Any exit before the write leaves
// the disk as it was, though hpfsw.brt already names the chosen template.
QXRC zrvHpfsMkBootRec(const u8 *superSector, const char *letter)
{
  const S_PARTINFO *p = zrvSelectedPartition();
  const S_SUPER *s = zrvOnDisk<S_SUPER>(superSector, HPFS_SECTOR);
  u32 superTotal = s ? s->TotalSectors.get() : 0;
  // The size has to be backed by a partition or a superblock total; with neither, nothing is
  // built.
  if (p == nullptr && superTotal == 0) {
    QxPrint("No partition info and no superblock available, create not possible\n");
    return ZRV_NO_CHANGES;
  }
  if (QxaOptionYes(QXA_CUR, 'c')) {
    hpfsw.brt = zrvHpfsBootSecClassic;
    QxPrint("Classic, non I13X-capable bootcode selected, will NOT bootin combination with new (LVM-I13X) type bootmanager.\n");
  } else {
    hpfsw.brt = zrvHpfsBootTemplate;
    QxPrint("I13X-capable bootcode selected, can be used with LVM.\n");
  }
  Sector sector;
  memcpy(sector.data(), hpfsw.brt, HPFS_SECTOR);
  S_HPFSBOOT *b = zrvHpfsRecordW<S_HPFSBOOT>(sector.data(), sector.size(), 0);
  if (b == nullptr) return ZRV_INCONSISTENT;
  if (letter && letter[0]) {
    char up = (char)toupper((u8)letter[0]);
    // Maps 'C' (67) to 0x80 and 'D' to 0x81; the boot view subtracts the same 61 (0x3D) to get the
    // letter back. Zero stands for no letter.
    b->BootLetter = (u8)(up + 61);
    QxPrint("Boot driveletter '%c:' has been set in the bootsector\n", up);
  } else {
    b->BootLetter = 0;
    QxPrint("No boot driveletter has been set, data partition only\n");
  }
  u32 store = zrvHpfsStore();
  u32 candidate;
  if (p) {
    b->HiddenSectors.set(p->entry.relStart.get());
    b->SectPerTrack.set((u16)p->geoSectors);
    b->Heads.set((u16)p->geoHeads);
    candidate = p->sectors;
  } else {
    u16 heads = (u16)zrvtGeoHeads(store), spt = (u16)zrvtGeoSectors(store);
    QxPrint("\n%sNo partition-table info%s is available, this will make the 'hidden sectors'\n"
            "field incorrect when this is a primary partition.\n", CBR, CNN);
    QxPrint("The logical geometry used now is %s%hu%s Heads with %s%hu%s Sectors\n", CBY, heads, CNN, CBY, spt,
            CNN);
    QxPrint("Use the 'diskgeo' command to change this when incorrect\n");
    // Without a partition entry, the length of one track is used as the hidden sector count.
    b->HiddenSectors.set(spt);
    b->SectPerTrack.set(spt);
    b->Heads.set(heads);
    // the store stands in for the partition
    u64 held = zrvtGetLogicalSize(store);
    // The boot record's count has 32 bits, so a larger store is held to the highest value.
    candidate = held > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)held;
  }
  // the superblock's total counts only when it fits the partition (or the
  // store): a total past its end would be written into the boot record
  u32 total = candidate;
  // In a partition, the superblock's total must leave at least 4 sectors over: with 10000 sectors,
  // 9996 is taken, while 9997 falls back to 10000. A bare store only has to hold the total. The
  // 64-bit sum keeps a huge total from wrapping into a small one.
  if (superTotal != 0 && (p ? (u64)superTotal + 4 <= candidate : superTotal <= candidate)) total = superTotal;
  zrvBpbSetSectors(b, total);
  QxPrint("\nThe following new HPFS bootsector has been prepared:\n\n");
  (void)zrvDisplaySector(0, ZST_BOOT, sector.data());   // a display: it shows its own errors
  // Batch mode skips the question and goes straight on to the write checks.
  if (!zrva->batch &&
      !QxConfirm(0, "Do you want to replace the bootsector (sector 0) with the created one ? [Y/N] : ")) {
    QxPrint("\nCommand aborted, no changes made\n");
    return ZRV_NO_CHANGES;
  }
  // Both checks come before the write, and a refusal returns a non-zero code, so the caller can
  // tell it from a completed update.
  if (zrvtGetReadOnly(store, nullptr)) return ZRV_READ_ONLY;
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  QXRC rc = zrvtWriteRecord(store, 0, sector.data(), sector.size());
  if (rc == 0) QxPrint("\nHPFS boot record successfully updated\n");
  return rc;
}

// Returns false without printing when the sector is not an HPFS boot sector, which leaves the
// caller free to try another view.
bool zrvHpfsBootView(const u8 *sector, size_t len)
{
  if (!zrvHpfsBootSector(sector, len)) return false;
  const S_HPFSBOOT *b = zrvOnDisk<S_HPFSBOOT>(sector, len);
  u16 bps = b->BytesPerSector.get();
  u16 heads = b->Heads.get(), spt = b->SectPerTrack.get();
  QxPrint("Bootsector format : %s%s%s\n", CBM, "HPFS", CNN);
  QxPrint("Part. creator     : %s\n", zrvHpfsVisible(b->OemName, sizeof b->OemName).c_str());
  QxPrint("Partition label   : %s%s%s\n", CNC, zrvHpfsVisible(b->Label, sizeof b->Label).c_str(), CNN);
  QxPrint("Bytes per sector  :     0x%4.4X = %4u        %3u sectors per cluster\n", bps, bps, b->SectPerCluster);
  QxPrint("Media type        :       0x%2.2X = %s\n", b->MediaType, b->MediaType == 0xF8 ? "harddisk" : "diskette");
  QxPrint("Logical geometry  : 0x%2.2X, 0x%2.2X = %4u Heads, %3u Sectors\n", heads, spt, heads, spt);
  u32 big = b->Sectors32.get(), small = b->Sectors16.get();
  if (big || small) {
    u64 cyl = (u64)heads * spt;
    // The 32-bit count wins when it is set, otherwise the 16-bit one is used; the label Big or Std
    // tells which. When both are zero the line is left out.
    u32 count = big ? big : small;
    char lead[32], size[96] = "";
    snprintf(lead, sizeof lead, "%s nr of sectors : ", big ? "Big" : "Std");
    zrvtrSizeBps(size, lead, count, bps, "");
    // Heads times sectors per track gives the sectors of a cylinder: 255 by 63 is 16065, so
    // 1606500 sectors show as 100.000. A zero geometry prints 0.0 instead of dividing by zero.
    QxPrint("%s %10.3f cylinders\n", size, cyl ? (double)count / (double)cyl : 0.0);
  }
  QxPrint("Physical disk nr  :       0x%2.2X = %7u      (Usually 0x80)\n", b->DriveNr, b->DriveNr);
  QxPrint("Ext-BPB signature :       0x%2.2X = %7u      (Usually 0x28, 0x29 or 0x80)\n", b->ExtSignature,
          b->ExtSignature);
  u8 flags = b->BootLetter;
  QxPrint("Boot drive-letter :       0x%2.2hx = ", (unsigned short)flags);
  // The high bit marks a stored letter: 0x80 less 0x3D is 0x43, which is 'C'.
  if (flags & 0x80) QxPrint("%s%c:%s  bootable\n", CNG, (char)(flags - 0x3D), CNN);
  else              QxPrint("Not bootable, data partition\n");
  QxPrint("Volume-serial nr  : 0x%8.8X\n", b->Serial.get());
  char text[128] = "";
  zrvtrSizeBps(text, "Hidden sectors    : ", b->HiddenSectors.get(), bps, "");
  QxPrint("%s\n", text);
  return true;
}
