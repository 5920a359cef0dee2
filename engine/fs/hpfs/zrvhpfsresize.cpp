// HPFS size changes: the shrink to a smaller total and the grow into a
// larger partition, each keeping the bitmap table and the band bitmaps in
// step with the new total.
#include "engine/fs/hpfs/zrvhpfs.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Sectors the bitmap table of a volume of `total` sectors occupies: whole
// groups of 4, as the format reserves them.
u32 tableSectors(u32 total)
{
  return (u32)(((((u64)(total >> 14) * 4 + 8) >> 9) + 4) & ~3ull);
}

u32 bandsOf(u32 total) { return (u32)(((u64)total + HPFS_BAND - 1) / HPFS_BAND); }

// Where the format puts the bitmap of a band added by a grow: the last 4
// sectors of the band, or of the volume when the band is its partial last.
u32 newBitmapLsn(u32 band, u32 total)
{
  u64 end = (u64)band * HPFS_BAND + HPFS_BAND;
  return (u32)(std::min<u64>(end, total) - 4);
}

void markBit(u8 *bitmap, u32 lsn, bool freeSector)
{
  u8 &byte = bitmap[(lsn >> 3) & 0x7FF];
  if (freeSector) byte |= (u8)(1u << (lsn & 7));
  else            byte &= (u8) ~(1u << (lsn & 7));
}

struct Table {
  u32              lsn = 0;
  u32              sectors = 0;
  std::vector<u8>  bytes;
  u32 entry(u32 i) const { return zrvOnDisk<le32>(bytes.data(), bytes.size(), (size_t)i * 4)->get(); }
  void set(u32 i, u32 v) { zrvOnDiskW<le32>(bytes.data(), bytes.size(), (size_t)i * 4)->set(v); }
  u32 capacity() const { return (u32)(bytes.size() / 4); }
};

// The bitmap table of the current total as it is on disk, checked: one
// bitmap per band, each inside the volume, ended by 0 (or by the table's
// room). A message and 207 when it is not so.
[[nodiscard]] QXRC readTable(Table *tab)
{
  const u32 t = zrvHpfsTotal();
  const u32 bps = zrvHpfsBps();
  tab->lsn = zrvHpfsSuper()->BitmapTable.get();
  tab->sectors = tableSectors(t);
  if (tab->lsn < 20 || (u64)tab->lsn + tab->sectors > zrvHpfsReadLimit()) {
    QxPrint("\nThe bitmap table at 0x%8.8X does not lie inside the volume, run CHKDSK first\n", tab->lsn);
    return ZRV_INCONSISTENT;
  }
  tab->bytes.assign((size_t)tab->sectors * bps, 0);
  QXRC rc = zrvHpfsRead(tab->lsn, tab->sectors, tab->bytes.data());
  if (rc) return rc;
  tab->bytes.resize((size_t)tab->sectors * HPFS_SECTOR);
  const u32 bands = bandsOf(t);
  if (bands > tab->capacity()) return ZRV_INCONSISTENT;
  for (u32 b = 0; b < bands; b++) {
    u32 bm = tab->entry(b);
    if (bm < 20 || (u64)bm + 4 > t) {
      QxPrint("\nThe bitmap of band %u at 0x%8.8X does not lie inside the volume, run CHKDSK first\n", b, bm);
      return ZRV_INCONSISTENT;
    }
  }
  return 0;
}

[[nodiscard]] QXRC readBitmap(u32 lsn, std::vector<u8> *bits)
{
  bits->assign((size_t)4 * std::max<u32>(zrvHpfsBps(), HPFS_SECTOR), 0);
  return zrvHpfsRead(lsn, 4, bits->data());
}

[[nodiscard]] QXRC writeTable(const Table &tab)
{
  std::vector<u8> out((size_t)tab.sectors * std::max<u32>(zrvHpfsBps(), HPFS_SECTOR), 0);
  memcpy(out.data(), tab.bytes.data(), std::min(out.size(), tab.bytes.size()));
  return zrvtWrite(zrvHpfsStore(), tab.lsn, tab.sectors, out.data());
}

// The boot record with the new total; read first so that only the two
// total fields change.
[[nodiscard]] QXRC bootWithTotal(u32 size, u8 **out)
{
  u8 *boot = zrva->boot ? zrva->boot : brec;
  QXRC rc = zrvHpfsRead(0, 1, boot);
  if (rc) return rc;
  S_HPFSBOOT *b = zrvHpfsRecordW<S_HPFSBOOT>(boot, zrvHpfsBps(), 0);
  if (b == nullptr) return ZRV_INCONSISTENT;
  zrvBpbSetSectors(b, size);
  *out = boot;
  return 0;
}

// Superblock and spareblock with the new total; the working copies go back
// to the old ones when the write fails.
[[nodiscard]] QXRC commitTotal(u32 size)
{
  std::vector<u8> oldSuper(hpfs->super, hpfs->super + HPFS_SECTOR);
  std::vector<u8> oldSpare(hpfs->spr, hpfs->spr + HPFS_SECTOR);
  zrvHpfsSuper()->TotalSectors.set(size & ~3u);
  zrvHpfsSpare()->Status |= HPFS_SPARE_DIRTY;
  QXRC rc = zrvHpfsWriteSuperSpare();
  if (rc) {
    memcpy(hpfs->super, oldSuper.data(), HPFS_SECTOR);
    memcpy(hpfs->spr, oldSpare.data(), HPFS_SECTOR);
  }
  return rc;
}

[[nodiscard]] QXRC writeBoot(u32 size, u8 *boot)
{
  zrvSizeBps("\nHPFS filesys-size : ", size, zrvHpfsBps(), " after resizing\n");
  QXRC rc = zrvtWrite(zrvHpfsStore(), 0, 1, boot);
  if (rc) QxPrint("\nSuperblock updated, but boot record failed!\n");
  return rc;
}

}  // namespace

u32 zrvHpfsGrowLimit(void)
{
  const u32 t = zrvHpfsTotal();
  Table tab;
  u8 screen = QxScreenState(2);
  QxScreenState(1);
  QXRC rc = hpfs ? readTable(&tab) : ZRV_PENDING;
  QxScreenState(screen);
  if (rc) return std::min(t, zrvHpfsReadLimit());    // no grow without a sound table
  // as many bands as the table holds entries before its terminating 0, and
  // no more table sectors than it has now
  for (u64 k = tab.capacity() - 1; k > bandsOf(t); k--) {
    u64 n = std::min<u64>(k * HPFS_BAND, 0xFFFFFFFCu);
    if (tableSectors((u32)n) > tab.sectors) n = k * HPFS_BAND - 4;
    if (tableSectors((u32)n) <= tab.sectors) return (u32)std::max<u64>(n, t);
  }
  return t;
}

// Grows the volume to `size` sectors: bitmaps for the new bands at the end
// of each, the old last band's sectors past the old end marked free, the
// table extended and ended by 0; then the new total. Nothing is written
// when the table or the store cannot take the new size.
[[nodiscard]] static QXRC growVolume(u32 size)
{
  const u32 t = zrvHpfsTotal();
  const u32 total = size & ~3u;
  const u16 bps = zrvHpfsBps();
  u64 store = zrvtGetLogicalSize(zrvHpfsStore());
  if (store != 0 && total > store) {
    zrvSizeBps("\nError: the store holds only ", (u32)std::min<u64>(store, 0xFFFFFFFFu), bps,
               ", the filesystem is not grown\n");
    return ZRV_BAD_VALUE;
  }
  Table tab;
  QXRC rc = readTable(&tab);
  if (rc) {
    QxPrint("\nError: the bitmap table cannot be extended, the filesystem is not grown\n");
    return ZRV_BAD_VALUE;
  }
  const u32 oldBands = bandsOf(t), newBands = bandsOf(total);
  if (total > zrvHpfsGrowLimit()) {
    zrvSizeBps("\nError: the bitmap table has room for a volume of ", zrvHpfsGrowLimit(), bps,
               " only, the filesystem is not grown\n");
    return ZRV_BAD_VALUE;
  }
  if (QXRC w = zrvHpfsWriteAccess()) return w;
  const Table oldTab = tab;

  // the old last band: its sectors between the old and the new end are free
  const u32 lastBm = tab.entry(oldBands - 1);
  std::vector<u8> bits;
  if ((rc = readBitmap(lastBm, &bits)) != 0) return rc;
  u32 bandEnd = (u32)std::min<u64>((u64)oldBands * HPFS_BAND, total);
  for (u32 lsn = t; lsn < bandEnd; lsn++) markBit(bits.data(), lsn, true);
  // each new band: free but for its own bitmap; past the end in use
  for (u32 b = oldBands; b < newBands && rc == 0; b++) {
    u32 bm = newBitmapLsn(b, total);
    std::vector<u8> fresh((size_t)4 * std::max<u32>(bps, HPFS_SECTOR), 0);
    u32 first = b * HPFS_BAND;
    u32 span = (u32)std::min<u64>(HPFS_BAND, (u64)total - first);
    for (u32 i = 0; i < span; i++) markBit(fresh.data(), first + i, !(first + i >= bm && first + i < bm + 4));
    rc = zrvtWrite(zrvHpfsStore(), bm, 4, fresh.data());
    tab.set(b, bm);
  }
  if (rc == 0) rc = zrvtWrite(zrvHpfsStore(), lastBm, 4, bits.data());
  for (u32 i = newBands; i < tab.capacity(); i++) tab.set(i, 0);
  if (rc == 0) rc = writeTable(tab);
  hpfsw.bmLsn = L32_NONE;
  if (rc) {
    QxPrint("\nWriting the new band bitmaps failed, the filesystem is not grown\n");
    return rc;
  }
  u8 *boot = nullptr;
  rc = bootWithTotal(size, &boot);
  if (rc == 0) rc = commitTotal(size);
  if (rc) {
    if (writeTable(oldTab) != 0) QxPrint("\nThe old bitmap table could not be written back, run CHKDSK\n");
    return rc;
  }
  (void)zrvHpfsReadBmTable();   // the mode's view only: the volume is written
  return writeBoot(size, boot);
}

// Shrinks the volume to `size` sectors (the caller checked the data fits):
// the new last band's sectors past the end marked in use, the table entries
// of removed bands cleared, then the new total.
[[nodiscard]] static QXRC shrinkVolume(u32 size)
{
  const u32 t = zrvHpfsTotal();
  const u32 total = size & ~3u;
  Table tab;
  QXRC rc = readTable(&tab);
  bool table = rc == 0;
  if (!table) QxPrint("\nWARNING: the bitmap table is damaged, only the total is changed\n");
  if (QXRC w = zrvHpfsWriteAccess()) return w;
  const Table oldTab = tab;
  const u32 newBands = bandsOf(total);
  rc = 0;
  if (table && total % HPFS_BAND != 0) {
    u32 bm = tab.entry(newBands - 1);
    std::vector<u8> bits;
    rc = readBitmap(bm, &bits);
    u32 end = (u32)std::min<u64>((u64)newBands * HPFS_BAND, t);
    for (u32 lsn = total; lsn < end; lsn++) markBit(bits.data(), lsn, false);
    if (rc == 0) rc = zrvtWrite(zrvHpfsStore(), bm, 4, bits.data());
    hpfsw.bmLsn = L32_NONE;
    if (rc) return rc;
  }
  u8 *boot = nullptr;
  rc = bootWithTotal(size, &boot);
  if (rc) return rc;
  std::vector<u8> oldSuper(hpfs->super, hpfs->super + HPFS_SECTOR);
  rc = commitTotal(size);
  if (rc) return rc;
  if (table) {
    for (u32 i = newBands; i < tab.capacity(); i++) tab.set(i, 0);
    rc = writeTable(tab);
    if (rc) {
      // the old total goes back with its table, so no band lacks its bitmap
      QxPrint("\nWriting the bitmap table failed, the old size is written back\n");
      memcpy(hpfs->super, oldSuper.data(), HPFS_SECTOR);
      if (zrvHpfsWriteSuperSpare() != 0 || writeTable(oldTab) != 0) {
        QxPrint("\nThe old size could not be written back, run CHKDSK\n");
      }
      (void)zrvHpfsReadBmTable();   // after the failure whose rc is returned
      return rc;
    }
  }
  (void)zrvHpfsReadBmTable();   // the mode's view only: the volume is written
  return writeBoot(size, boot);
}

u32 zrvHpfsTruncate(u32 size, const S_PARTINFO *)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  u16 bps = zrvHpfsBps();
  char text[96] = "";
  zrvtrS4XiB(text, "to a new size of: ", size, bps, "");
  if (!zrva->batch && !QxConfirm(0, "Resize this HPFS filesystem %s ? [Y/N] : ", text)) return ZRV_NO_CHANGES;
  u32 t = zrvHpfsTotal();
  size &= ~3u;        // boot record and superblock say the same total
  if ((size & ~3u) > t) return growVolume(size);
  if (size < t) {
    // a band whose bitmap the new end cuts off leaves the volume whole
    u32 bm = zrvHpfsBandBitmap(size);
    if (bm != L32_NONE && bm != 0 && (u64)(size & ~3u) < (u64)bm + 4) {
      QxPrint("\nRounded down nett size to nearest 8Mb band, reboot\n"
              "and 'CHKDSK /f' required for maximum available size!\n");
      size &= ~(HPFS_BAND - 1);
    }
  }
  u32 minimum = zrvHpfsMinimumSize(zrvHpfsLastUsed(), false);
  if (size < minimum || size == 0) {
    zrvSizeBps("\nError: sectors in use need at least : ", minimum, bps, ", nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  // a resize that wrote nothing must not let the partition entry follow
  if (QXRC rc = zrvHpfsWriteAccess()) return rc;
  return shrinkVolume(size);
}
