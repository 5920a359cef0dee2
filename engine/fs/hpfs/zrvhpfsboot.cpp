// HPFS boot sector: the two templates (a loader that reads the micro file
// system driver behind the boot sector with the BIOS extended read, and a
// classic one with the cylinder/head/sector read) and "fixboot".
#include "engine/fs/hpfs/zrvhpfs.h"
#include <array>
#include <cctype>
#include <cstring>

namespace {

using Sector = std::array<u8, HPFS_SECTOR>;

// Sets up segments and stack, keeps the boot drive at 0x7C24.
constexpr u8 prologue[] = {0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E,
                           0xD8, 0x8E, 0xC0, 0xFB, 0x88, 0x16, 0x24, 0x7C};
// Extended read of 15 sectors from hidden + 1 to 0:7E00, then jump there.
constexpr u8 readExt[] = {0x66, 0xA1, 0x1C, 0x7C, 0x66, 0x40, 0x66, 0x6A, 0x00, 0x66, 0x50, 0x6A, 0x00,
                          0x68, 0x00, 0x7E, 0x6A, 0x0F, 0x6A, 0x10, 0x89, 0xE6, 0xB4, 0x42, 0xCD, 0x13,
                          0x72, 0x05, 0xEA, 0x00, 0x7E, 0x00, 0x00};
// The same read through cylinder, head and sector from the parameter block.
constexpr u8 readChs[] = {0xA1, 0x1C, 0x7C, 0x8B, 0x16, 0x1E, 0x7C, 0x05, 0x01, 0x00, 0x83, 0xD2, 0x00,
                          0xF7, 0x36, 0x18, 0x7C, 0x42, 0x88, 0xD1, 0x31, 0xD2, 0xF7, 0x36, 0x1A, 0x7C,
                          0x88, 0xC5, 0xC0, 0xE4, 0x06, 0x08, 0xE1, 0x88, 0xD6, 0x8A, 0x16, 0x24, 0x7C,
                          0xBB, 0x00, 0x7E, 0xB8, 0x0F, 0x02, 0xCD, 0x13, 0x72, 0x05, 0xEA, 0x00, 0x7E,
                          0x00, 0x00};
// Prints the message at SI and halts.
constexpr u8 failure[] = {0xAC, 0x08, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00,
                          0xCD, 0x10, 0xEB, 0xF2, 0xF4, 0xEB, 0xFD};
constexpr char message[] = "HPFS boot failed, no system loader\r\n";

template <size_t N>
constexpr size_t put(Sector &s, size_t at, const u8 (&bytes)[N])
{
  for (size_t i = 0; i < N; i++) s[at + i] = bytes[i];
  return at + N;
}

// A little-endian field of the template, placed by its record offset (the
// template is built at compile time, where the record's set() cannot run).
constexpr void putLe(Sector &s, size_t at, u32 value, size_t bytes)
{
  for (size_t i = 0; i < bytes; i++) s[at + i] = (u8)(value >> (8 * i));
}

constexpr void putText(Sector &s, size_t at, const char *text, size_t bytes)
{
  for (size_t i = 0; i < bytes; i++) s[at + i] = (u8)text[i];
}

constexpr Sector makeTemplate(bool extended)
{
  Sector s{};
  const u8 jump = extended ? 0x4E : 0x4D;
  const u8 jumpCode[3] = {0xEB, jump, 0x90};
  put(s, offsetof(S_HPFSBOOT, Jump), jumpCode);
  putText(s, offsetof(S_HPFSBOOT, OemName), extended ? "IBM 4.50" : "OS2 20.0", sizeof(S_HPFSBOOT::OemName));
  putLe(s, offsetof(S_HPFSBOOT, BytesPerSector), HPFS_SECTOR, 2);
  s[offsetof(S_HPFSBOOT, SectPerCluster)] = 1;
  s[offsetof(S_HPFSBOOT, MediaType)] = 0xF8;
  s[offsetof(S_HPFSBOOT, DriveNr)] = 0x80;
  s[offsetof(S_HPFSBOOT, ExtSignature)] = 0x28;
  putLe(s, offsetof(S_HPFSBOOT, Serial), 0x4856525Au, 4);
  putText(s, offsetof(S_HPFSBOOT, Label), "Zarvo HPFS ", sizeof(S_HPFSBOOT::Label));
  putText(s, offsetof(S_HPFSBOOT, FsType), "HPFS    ", sizeof(S_HPFSBOOT::FsType));
  // the jump lands behind the parameter block
  size_t at = put(s, (size_t)jump + 2, prologue);
  at = extended ? put(s, at, readExt) : put(s, at, readChs);
  size_t msg = at + 3 + sizeof failure;
  s[at] = 0xBE;            // mov si, message
  s[at + 1] = (u8)((0x7C00 + msg) & 0xFF);
  s[at + 2] = (u8)((0x7C00 + msg) >> 8);
  put(s, at + 3, failure);
  putText(s, msg, message, sizeof message);
  putLe(s, offsetof(S_HPFSBOOT, Signature), 0xAA55, 2);
  return s;
}

constexpr Sector bootExtended = makeTemplate(true);
constexpr Sector bootClassic = makeTemplate(false);
static_assert(sizeof message + 0x50 + sizeof prologue + sizeof readChs + 3 + sizeof failure < 446,
              "the boot code stays clear of the partition-table area");

}  // namespace

const u8 *const zrvHpfsBootTemplate = bootExtended.data();
const u8 *const zrvHpfsBootSecClassic = bootClassic.data();

QXRC zrvHpfsMkBootRec(const u8 *superSector, const char *letter)
{
  S_OBJINFO *obj = zrva->SINF;
  const S_PARTINFO *p = (obj && obj->partid) ? zrvGetPartInfo(obj->partid) : nullptr;
  const S_SUPER *s = zrvOnDisk<S_SUPER>(superSector, HPFS_SECTOR);
  u32 superTotal = s ? s->TotalSectors.get() : 0;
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
    b->HiddenSectors.set(spt);
    b->SectPerTrack.set(spt);
    b->Heads.set(heads);
    candidate = 0;
  }
  // the superblock's total counts only when it fits the partition
  u32 total = candidate;
  if (superTotal != 0 && (p == nullptr || (u64)superTotal + 4 <= candidate)) total = superTotal;
  if (total < 0x10000) {
    b->Sectors16.set((u16)total);
    b->Sectors32.set(0);
  } else {
    b->Sectors16.set(0);
    b->Sectors32.set(total);
  }
  QxPrint("\nThe following new HPFS bootsector has been prepared:\n\n");
  zrvDisplaySector(0, ZST_BOOT, sector.data());
  if (!zrva->batch &&
      !QxConfirm(0, "Do you want to replace the bootsector (sector 0) with the created one ? [Y/N] : ")) {
    QxPrint("\nCommand aborted, no changes made\n");
    return ZRV_NO_CHANGES;
  }
  if (zrvtGetReadOnly(store, nullptr)) return ZRV_READ_ONLY;
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  QXRC rc = zrvtWrite(store, 0, 1, sector.data());
  if (rc == 0) QxPrint("\nHPFS boot record successfully updated\n");
  return rc;
}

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
    u32 count = big ? big : small;
    char lead[32], size[96] = "";
    snprintf(lead, sizeof lead, "%s nr of sectors : ", big ? "Big" : "Std");
    zrvtrSizeBps(size, lead, count, bps, "");
    QxPrint("%s %10.3f cylinders\n", size, cyl ? (double)count / (double)cyl : 0.0);
  }
  QxPrint("Physical disk nr  :       0x%2.2X = %7u      (Usually 0x80)\n", b->DriveNr, b->DriveNr);
  QxPrint("Ext-BPB signature :       0x%2.2X = %7u      (Usually 0x28, 0x29 or 0x80)\n", b->ExtSignature,
          b->ExtSignature);
  u8 flags = b->BootLetter;
  QxPrint("Boot drive-letter :       0x%2.2hx = ", (unsigned short)flags);
  if (flags & 0x80) QxPrint("%s%c:%s  bootable\n", CNG, (char)(flags - 0x3D), CNN);
  else              QxPrint("Not bootable, data partition\n");
  QxPrint("Volume-serial nr  : 0x%8.8X\n", b->Serial.get());
  char text[128] = "";
  zrvtrSizeBps(text, "Hidden sectors    : ", b->HiddenSectors.get(), bps, "");
  QxPrint("%s\n", text);
  return true;
}
