// NTFS boot record: the probe, the volume label from MFT record 3, the boot
// sector view and its repair from the spare copy ("fixboot").
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/partition/zrvpart.h"
#include "support/ondisk/fat.h"
#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

// Only the first four characters of the OEM name count, in upper or lower case.
bool isNtfsBoot(const u8 *sector, size_t len)
{
  const NTFS_BOOT *b = zrvOnDisk<NTFS_BOOT>(sector, len);
  return b != nullptr && strncasecmp((const char *)b->OemName, "NTFS", 4) == 0;
}

// "<lead> nr of sectors : ..." and the cylinders it spans.
void countLine(const char *kind, u32 count, u16 bps, u32 heads, u32 spt)
{
  char lead[32], size[96] = "";
  snprintf(lead, sizeof lead, "%s nr of sectors : ", kind);
  zrvtrSizeBps(size, lead, count, bps, "");
  // A boot record may hold zero heads or sectors per track; the line then shows 0.0 cylinders
  // instead of dividing by zero.
  u64 cyl = (u64)heads * spt;
  QxPrint("%s %10.3f cylinders\n", size, cyl ? (double)count / (double)cyl : 0.0);
}

}  // namespace

bool zrvNtfsProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  // The length passed is never below SECTORSIZE, even if p->bps is, so p->boot must hold at least
  // that many bytes.
  if (p == nullptr || p->boot == nullptr || !isNtfsBoot(p->boot, p->bps < SECTORSIZE ? SECTORSIZE : p->bps)) {
    return false;
  }
  snprintf(fsname, size, "NTFS");
  return true;
}

// Walks the record's attributes until the first usable volume name. The callback returns true to
// go on and false to stop. When nothing is found, label is left as it was.
bool zrvNtfsLabelFromRecord(const u8 *rec, size_t len, char *label, size_t size)
{
  if (zrvNtfsFileHdr(rec, len) == nullptr || size == 0) return false;
  bool found = false;
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(rec, len, NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() != NTFS_AT_VOLNAME) return true;
    const u8 *v = nullptr;
    u32 vlen = 0;
    // Less than two bytes is not even one UTF-16 character, so an empty name does not count as a
    // label and the walk goes on.
    if (!zrvNtfsAttrValue(rec, len, w, &v, &vlen) || vlen < 2) return true;
    // Two bytes make one character, and at most 15 are taken: a value of 40 bytes holds 20
    // characters and is cut to 15.
    std::string name = zrvNtfsVisible(zrvNtfsUniName(v, std::min<u32>(vlen / 2, 15)));
    snprintf(label, size, "%s", name.c_str());
    found = true;
    return false;
  });
  if (found) QX_TRACE(70, "Label found in MFT[3] : '%s'\n", label);
  return found;
}

// Finds the label from the probe alone, its boot sector and its read function, without using the
// ntfs state, by computing where MFT record 3 lies.
bool zrvNtfsVolumeLabel(const ZRV_PROBE *p, char *label, size_t size)
{
  if (p == nullptr || p->boot == nullptr || p->read == nullptr || p->bps < SECTORSIZE || label == nullptr) return false;
  const NTFS_BOOT *b = zrvOnDisk<NTFS_BOOT>(p->boot, p->bps);
  u32 spc = zrvNtfsClusterSectors(b->SectPerCluster);
  // An unusable cluster size is replaced by 8 sectors, so the label can still be tried.
  if (spc == 0) spc = 8;
  u32 rs = zrvNtfsV2S(b->MftRecCode.get(), spc, p->bps);
  // Record 3 lies three record sizes after the MFT's start: cluster 786432 with 8 sectors per
  // cluster and records of 2 sectors gives 6291456 + 6 = 6291462.
  u64 rel = b->MftCluster.get() * (u64)spc + 3ull * rs;
  // A record size of 0 or above 16 sectors is taken as damage, and the position must fit the
  // 32-bit sector number passed to read.
  if (rs == 0 || rs > 16 || rel >= L32_NONE) return false;
  // the walk stays within the 1024 bytes read
  std::vector<u8> rec(std::max<size_t>(1024, 2 * (size_t)p->bps));
  if (p->read(p, (u32)rel, 2, rec.data()) != 0) return false;
  // 16 bytes hold the 15 characters the label may have and the closing zero.
  return zrvNtfsLabelFromRecord(rec.data(), 1024, label, std::min<size_t>(size, 16));
}

bool zrvNtfsBootView(const u8 *sector, size_t len)
{
  if (!isNtfsBoot(sector, len)) return false;
  const NTFS_BOOT *b = zrvOnDisk<NTFS_BOOT>(sector, len);
  char format[16];
  char oem[9];
  // The name on disk fills its 8 bytes without a closing zero, so it is copied and closed before
  // it is used as a string.
  memcpy(oem, b->OemName, 8);
  oem[8] = 0;
  zrvVisibleName(format, sizeof format, oem);
  u16 bps = b->BytesPerSector.get();
  u32 spc = zrvNtfsClusterSectors(b->SectPerCluster);
  u16 heads = b->Heads.get(), spt = b->SectPerTrack.get();
  QxPrint("Bootsector format : %s%s%s\n", CBM, format, CNN);
  QxPrint("Part. creator     : %s\n", "Win NT");
  QxPrint("Partition label   : %s%s%s\n", CNC, "", CNN);
  QxPrint("Bytes per sector  :     0x%4.4X = %4u        %3u sectors per cluster\n", bps, bps, spc);
  QxPrint("Media type        :       0x%2.2X = %s\n", b->MediaType, b->MediaType == 0xF8 ? "harddisk" : "diskette");
  QxPrint("Logical geometry  : 0x%2.2X, 0x%2.2X = %4u Heads, %3u Sectors\n", heads, spt, heads, spt);
  countLine("Vol", (u32)b->TotalSectors.get(), bps, heads, spt);
  QxPrint("Physical disk nr  :       0x%2.2X = %7u      (Usually 0x80)\n", b->DriveNr, b->DriveNr);
  zrvLsx("Master File Table : ", (u32)b->MftCluster.get(), CNG, "\n");
  zrvLsx("MFT duplicate LCN : ", (u32)b->MirrCluster.get(), CNC, "\n");
  // NTFS stores these sizes as a cluster count or, when negative, as a power of two in bytes: 0xF6
  // is -10, so 1024 bytes. That is why the raw code is printed beside the size.
  u32 fileCode = b->MftRecCode.get(), indxCode = b->IndexCode.get();
  zrvSizeBps("FILE  record size : ", zrvNtfsV2S(fileCode, spc, bps), bps, "");
  QxPrint("    (size value : 0x%2.2X)\n", fileCode & 0xFF);
  zrvSizeBps("INDX  record size : ", zrvNtfsV2S(indxCode, spc, bps), bps, "");
  QxPrint("    (size value : 0x%2.2X)\n", indxCode & 0xFF);
  u32 cylSize = (u32)heads * spt;
  u16 storeBps = zrvtGetSectorSize(zrvtGetDefaultStore());
  double mib = 0;
  if (cylSize != 0) {
    mib = (double)cylSize * (storeBps ? storeBps : SECTORSIZE) / 1048576.0;
    if (cylSize > 100) mib -= 0.05;
  }
  char text[128] = "";
  zrvtrSizeBps(text, "Hidden sectors    : ", b->HiddenSectors.get(), bps, "  ");
  QxPrint("%sCylinder size : 0x%4.4X = %4.2f MiB\n", text, cylSize, mib);
  return true;
}

// Runs a candidate through a chain of tests, printing the reason for the first that fails. On
// success the sector is still in rbuf, where zrvNtfsCopySpareBR picks it up, so a test added here
// must read into a buffer of its own, as the MFT test does.
bool zrvNtfsValidBootRec(u32 lsn)
{
  u32 store = zrvNtfsStore();
  QxPrint("Check possible NTFS boot-record at LSN %8.8x: ", lsn);
  if (zrvtRead(store, lsn, 1, rbuf) != 0) {
    QxPrint("read failure\n");
    return false;
  }
  if (zrvIdentifySector(lsn, rbuf) != ZST_BOOT) {
    QxPrint("not a boot record\n");
    return false;
  }
  const NTFS_BOOT *b = zrvOnDisk<NTFS_BOOT>(rbuf, RBUF_BYTES);
  if (strncasecmp((const char *)b->OemName, "NTFS", 4) != 0) {
    QxPrint("incorrect NTFS signature\n");
    return false;
  }
  const S_PARTINFO *p = zrvSelectedPartition();
  u64 total = b->TotalSectors.get();
  // The volume may be smaller than its partition but not larger. Without a selected partition
  // there is nothing to compare with, and the candidate is refused too.
  if (p == nullptr || total > p->sectors) {
    QxPrint("#sectors %8.8x is too large\n", (u32)total);
    return false;
  }
  // the spare lies at the volume's total (end copy) or its half (middle copy)
  if (lsn != total && lsn != total / 2) {
    QxPrint("not at the position its total of %8.8x sectors gives\n", (u32)total);
    return false;
  }
  // copied to sector 0, a record without a sector and cluster size the
  // volume can have leaves no readable volume
  u32 spc = zrvNtfsClusterSectors(b->SectPerCluster);
  // A number is a power of two if it shares no bit with the number below it: 8 & 7 is 0, but 6 & 5
  // is 4.
  if (b->BytesPerSector.get() != zrvtGetSectorSize(store) || spc == 0 || (spc & (spc - 1)) != 0) {
    QxPrint("sector or cluster size invalid\n");
    return false;
  }
  u64 mft = b->MftCluster.get(), mir = b->MirrCluster.get();
  // Cluster 0 begins with the boot sector itself, so neither MFT copy can start there, and both
  // must start inside the volume.
  if (mft == 0 || mir == 0 || mft * spc >= total || mir * spc >= total) {
    QxPrint("MFT positions invalid\n");
    return false;
  }
  // a "FILE" record must stand where the candidate says the MFT begins
  u8 rec[SECTORSIZE * 8];
  if (zrvtRead(store, (u32)(mft * spc), 1, rec) != 0 || memcmp(rec, "FILE", 4) != 0) {
    QxPrint("no MFT record at its MFT position\n");
    return false;
  }
  return true;
}

// Looks for a spare boot record, shows it and, once confirmed, writes it over sector 0 of the
// store. Nothing is written before the confirmation and the write access check; in batch mode the
// question is skipped.
QXRC zrvNtfsCopySpareBR(void)
{
  const S_PARTINFO *p = zrvSelectedPartition();
  // An empty partition is refused here because sectors - 1 below would wrap.
  if (p == nullptr || p->sectors == 0) return ZRV_TYPE_MISMATCH;
  u32 store = zrvNtfsStore();
  u32 bps = zrvNtfsBps();
  u32 candidate = p->sectors - 1;
  bool found = false;
  // Starts at the partition's last sector and halves: 1000000 sectors give 999999, 499999, 249999
  // and so on, for at most 16 tries. This also reaches the end copy of a volume much smaller than
  // the partition, if its total happens to be one of these numbers.
  for (u32 i = 0; i < 16 && candidate > 0; i++) {
    if (zrvNtfsValidBootRec(candidate)) {
      found = true;
      break;
    }
    candidate /= 2;
  }
  if (!found) {
    QxPrint("\nNo valid and matching NTFS boot record found\n");
    return ZRV_TYPE_MISMATCH;
  }
  // exactly the sector found is written, whatever the buffer sees later
  std::vector<u8> spare(rbuf, rbuf + bps);
  QxPrint("\nThe following matching bootsector has been found:\n\n");
  // a display: it shows its own errors
  (void)zrvDisplaySector(zrvtLSN2Psn(store, candidate), ZST_BOOT, spare.data());
  if (!zrva->batch &&
      !QxConfirm(5136, "Do you want to replace the bootsector (sector 0) with this spare one ? [Y/N] : ")) {
    QxPrint("\nCommand aborted, no changes made\n");
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  QXRC rc = zrvtWrite(store, 0, 1, spare.data());
  if (rc == 0) QxPrint("\nNTFS boot record successfully updated\n");
  return rc;
}
