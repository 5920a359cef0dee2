// Partition table entries: CHS arithmetic with the three dummy styles, entry
// filling and lookup, disk selection, and the in-memory EBR chain with its
// recompute and write-back.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------------------
// CHS arithmetic (the conversions themselves are the store layer's)

u32 zrvOnTrackBoundary(u32 psn, u32 heads, u32 sectors)
{
  if (heads == 0 || sectors == 0 || psn % sectors != 0) {
    return 0xFFFFFFFFu;
  }
  return (psn / sectors) % heads;
}

u16 zrvLogarithmicSize(u32 sectors)
{
  u32 m = sectors / 2048;
  if (m <= 1) {
    return 1;
  }
  u16 log2 = 0;
  while (m > 1) {
    m >>= 1;
    log2++;
  }
  return (u16)(2 * log2 + 1);
}

u32 zrvChsStyle(void)
{
  // a style typed that is none (-c:9, -c:x) writes no table in another style
  if (!QxaNumberRefused() && !zrvSwitchValuesFine(QXA_CUR, "c")) QxaRefuseShown();
  u32 style = zrvGetChsStyle('c', QXA_CUR);
  return style <= ZRV_CHS_MS ? style : ZRV_CHS_IBM;
}

void zrvChsDummy(u32 style, u32 heads, u32 sectors, u32 *h, u32 *s)
{
  switch (style) {
  case ZRV_CHS_PQ:                       // the real head and sector stay
    break;
  case ZRV_CHS_MS:
    *h = 255;
    *s = 63;
    break;
  default:
    *h = heads - 1;
    *s = sectors;
    break;
  }
  // a geometry of more than 255 heads or 63 sectors: the dummy is the
  // largest the fields hold, never a value cut to its low bits
  *h = *h > 255 ? 255 : *h;
  *s = *s > 63 ? 63 : *s == 0 ? 1 : *s;
}

bool zrvChsFits(u32 c, u32 h, u32 s)
{
  return c <= 1023 && h <= 255 && s >= 1 && s <= 63;
}

void zrvPutChs(u8 *chs, u32 c, u32 h, u32 s)
{
  chs[0] = (u8)h;
  chs[1] = (u8)((s & 0x3F) | ((c >> 2) & 0xC0));
  chs[2] = (u8)c;
}

void zrvGetChs(const u8 *chs, u32 *c, u32 *h, u32 *s)
{
  *h = chs[0];
  *s = chs[1] & 0x3F;
  *c = chs[2] | ((u32)(chs[1] & 0xC0) << 2);
}

// CHS of a PSN as an entry stores it: where the fields cannot hold it, the
// style's dummy.
static void entryChs(u8 *chs, u32 psn, u32 heads, u32 sectors, u32 style)
{
  u32 c, h, s;
  (void)zrvGeoPsn2Chs(psn, heads, sectors, &c, &h, &s);   // only L32_NONE fails, no entry's sector
  if (!zrvChsFits(c, h, s)) {
    c = 1023;
    zrvChsDummy(style, heads ? heads : 255, sectors ? sectors : 63, &h, &s);
  }
  zrvPutChs(chs, c, h, s);
}

// ---------------------------------------------------------------------------
// Entries

QXRC zrvFillPtableEntry(const S_PARTINFO *geo, const S_CBINFO *cbi, S_PTENTRY *entry)
{
  u32 style = zrvChsStyle();
  u32 last = cbi->snCount ? cbi->sn + cbi->snCount - 1 : cbi->sn;
  if (cbi->snCount && last < cbi->sn) {
    last = 0xFFFFFFFEu;                  // a size that would wrap the PSN range
  }
  entryChs(&entry->startHead, cbi->sn, geo->geoHeads, geo->geoSectors, style);
  entryChs(&entry->endHead, last, geo->geoHeads, geo->geoSectors, style);
  entry->type = cbi->ntype;
  entry->sectors.set(cbi->snCount);
  if (!zrvIsExtendedType(cbi->ntype)) {
    entry->relStart.set(cbi->Flag ? cbi->sn : geo->geoSectors);
  }
  return 0;
}

bool zrvFindPtableEntry(const u8 *sector, u8 type, u32 *index)
{
  u32 preferred = *index > 3 ? 0 : *index;
  if (sector[ZRV_PT_OFFSET + 16 * preferred + 4] == type) {
    *index = preferred;
    return true;
  }
  for (u32 i = 0; i < 4; i++) {
    if (sector[ZRV_PT_OFFSET + 16 * i + 4] == type) {
      *index = i;
      return true;
    }
  }
  return false;
}

u32 zrvVisPrimaries(const u8 *sector)
{
  u32 count = 0;
  for (u32 i = 0; i < 4; i++) {
    if (zrvPartTypeHidable(sector[ZRV_PT_OFFSET + 16 * i + 4])) {
      count++;
    }
  }
  return count;
}

void zrvGetEntry(const u8 *sector, u32 index, S_PTENTRY *entry)
{
  memcpy(entry, sector + ZRV_PT_OFFSET + 16 * index, sizeof *entry);
}

void zrvPutEntry(u8 *sector, u32 index, const S_PTENTRY *entry)
{
  memcpy(sector + ZRV_PT_OFFSET + 16 * index, entry, sizeof *entry);
}

bool zrvHasTableSignature(const u8 *sector)
{
  return sector[510] == 0x55 && sector[511] == 0xAA;
}

// ---------------------------------------------------------------------------
// Disk selection and the table sectors of the disk in the current store

QXRC zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo)
{
  QxTraceScope trace("zrvSelectDisk");
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvtOpenDisk(store, disk, verbose != 0, resetGeo != 0);
  if (rc == 0) {
    u64 last = (u64)zrvtGeoCylinders(store) * zrvtGeoHeads(store) * zrvtGeoSectors(store);
    u32 real = sti[store].Sectors;          // the geometry may round past the end
    if (real != 0 && real < last) last = real;
    // no size at all is no limit; one sector is sector 0
    u32 end = (last == 0 || last > 0xFFFFFFFFull) ? L32_NONE : (u32)(last - 1);
    zrvtAreaOnDisk(store, 0, end);
    zrvtSetClusterSize(store, 1);
    zrva->SINF->disknr = disk;
  }
  return trace.rc(rc);
}

QXRC zrvSelectDiskObject(u16 disk, bool reopenMode)
{
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  if (rc == 0 && zrva->SINF != nullptr) {
    if (reopenMode) (void)zrvFsClose();   // a mode left always ends in the empty one
    S_OBJINFO *obj = zrva->SINF;
    obj->objType = ZRV_OBJ_DISK;
    obj->disknr = disk;
    obj->partid = 0;
    obj->p = nullptr;
    snprintf(obj->drive, sizeof obj->drive, "--");
    snprintf(obj->fsname, sizeof obj->fsname, "FDISK");
    if (reopenMode) (void)zrvInitFileSystem();   // the mode shows its own failure; the store stays open
  }
  return rc;
}

void zrvDropDiskInfo(void)
{
  QxTraceScope trace("zrvDropDiskInfo");
  zrvFreeDiskInfo();
  for (u32 i = 0; i < ZRV_STORES; i++) {
    sti[i].obj.p = nullptr;              // its record went with the model
  }
}

// One table sector of the current store; false on a read error.
static bool readTable(u32 psn, std::vector<u8> &sector)
{
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  if (!zrvBufferSectorSize(store, &bps)) {
    return false;
  }
  sector.assign(bps, 0);
  return zrvtReadPsn(store, psn, 1, sector.data()) == 0;
}

static bool firstExtended(const u8 *sector, S_PTENTRY *link)
{
  for (u32 i = 0; i < 4; i++) {
    zrvGetEntry(sector, i, link);
    if (zrvIsExtendedType(link->type)) {
      return true;
    }
  }
  return false;
}

u32 zrvEbrBase(void)
{
  QxTraceScope trace("zrvEbrBase");
  std::vector<u8> sector;
  S_PTENTRY link;
  if (!readTable(0, sector) || !zrvHasTableSignature(sector.data()) ||
      !firstExtended(sector.data(), &link)) {
    return trace.rc(0);
  }
  return trace.rc(link.relStart.get());
}

u32 zrvPreceedingTable(u32 psn)
{
  QxTraceScope trace("zrvPreceedingTable");
  u32 current = 0, lastRead = 0, base = 0;
  std::vector<u8> sector;
  // Each step must move forward, and a chain holds at most so many tables.
  for (u32 steps = 0; current < psn && steps <= ZRV_MAX_EBRS + 1; steps++) {
    S_PTENTRY link;
    if (!readTable(current, sector) || !zrvHasTableSignature(sector.data())) {
      break;
    }
    lastRead = current;
    if (!firstExtended(sector.data(), &link)) {
      break;
    }
    if (current == 0) {
      base = link.relStart.get();
    }
    u64 next = (u64)link.relStart.get() + (current == 0 ? 0 : base);
    if (next <= current || next > 0xFFFFFFFFull) {
      break;
    }
    current = (u32)next;
  }
  return trace.rc(lastRead);
}

// ---------------------------------------------------------------------------
// The EBR chain of a disk

// Walks the chain with a bound, so a looping list cannot hang a command.
template <typename F> static void forEachEbr(const S_DISKINFO *d, F f)
{
  u32 steps = 0;
  for (S_PARTINFO *e = d->ebrHead; e != nullptr && steps < ZRV_EBR_WALK_MAX; e = e->ebrLink, steps++) {
    f(e);
  }
}

// The first record of the chain in use: the one the MBR's link names.
static S_PARTINFO *firstInUse(const S_DISKINFO *d)
{
  S_PARTINFO *first = nullptr;
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (e->id != 0 && first == nullptr) first = e;
  });
  return first;
}

QXRC zrvFdskUpdateExtChain(u16 disk)
{
  QxTraceScope trace("zrvFdskUpdateExtChain");
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) {
    return trace.rc(0);
  }
  // The extended area: from the lowest start to the highest end in use.
  bool any = false;
  u32 start = 0, end = 0;
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (e->id == 0) return;
    if (!any || e->basePsn < start) start = e->basePsn;
    if (!any || e->lastPsn > end) end = e->lastPsn;
    any = true;
  });
  S_PARTINFO *prev = nullptr;
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (e->id == 0) {
      memset(&e->entry, 0, sizeof e->entry);
      return;
    }
    if (prev == nullptr) {               // the link of the MBR spans the whole area
      e->brPsn = 0;
      e->primary = 1;
      e->basePsn = start;
      e->lastPsn = end;
      e->sectors = end - start + 1;
    } else {
      e->brPsn = prev->basePsn;
      e->primary = 0;
    }
    S_CBINFO fill{};
    fill.sn = e->basePsn;
    fill.snCount = e->sectors;
    fill.ntype = e->entry.type ? e->entry.type : 0x05;
    (void)zrvFillPtableEntry(e, &fill, &e->entry);   // it only fills the entry: it cannot fail
    e->entry.relStart.set(prev == nullptr ? e->basePsn : e->basePsn - start);
    prev = e;
  });
  return trace.rc(0);
}

// True when the table sector at psn is still part of the chain: the MBR or
// the EBR of a record in use. A stale link in a table that left the chain
// is not worth a write into what is now free space.
static bool tableInChain(const S_DISKINFO *d, u32 psn)
{
  if (psn == 0) {
    return true;
  }
  bool found = false;
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (e->id != 0 && e->basePsn == psn) found = true;
  });
  return found;
}

// A table sector (as read) given the entries of the one at from, their
// starts moved by shift (the links' too where the base moves with it): what
// it holds when it stands in for the other. false when a start leaves 32
// bits or the other sector cannot be read.
static bool standIn(u32 from, u64 shift, bool links, std::vector<u8> &sector)
{
  std::vector<u8> other;
  if (!readTable(from, other) || !zrvHasTableSignature(other.data())) return false;
  for (u32 i = 0; i < 4; i++) {
    S_PTENTRY e;
    zrvGetEntry(other.data(), i, &e);
    if (e.type != 0 && (links || !zrvIsExtendedType(e.type))) {
      u64 rel = e.relStart.get() + shift;
      if (rel > 0xFFFFFFFFull) return false;
      e.relStart.set((u32)rel);
    }
    zrvPutEntry(sector.data(), i, &e);
  }
  return true;
}

[[nodiscard]] static QXRC writeTable(u32 psn, const std::vector<u8> &sector)
{
  QXRC rc = zrvtWritePsn(zrvtGetDefaultStore(), psn, 1, sector.data());
  if (rc == 0) zrvTablesWritten++;
  return rc;
}

// True when a record in use writes its link into the table at psn: an
// emptied record's cleared link there would only cut the chain until then.
static bool tableRelinked(const S_DISKINFO *d, u32 psn)
{
  bool found = false;
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (e->id != 0 && e->brPsn == psn) found = true;
  });
  return found;
}

// The first EBR leaves the chain: the container then starts at the next EBR
// and every link changes its base with the MBR's write. Before that write the
// old first EBR takes the next one's entries (its logical, its link still on
// the old base), so the chain on disk lists every partition, and the next
// EBR, out of the chain by then, can get its new link first. *bridged stays
// false when there is nothing to bridge or it cannot be read (the writes then
// go as before); the rc is that of the bridge's write.
[[nodiscard]] static QXRC bridgeOldHead(u32 oldHead, const S_PARTINFO *newHead, bool *bridged)
{
  *bridged = false;
  std::vector<u8> head;
  if (newHead->basePsn <= oldHead || !zrvtCheckWriteAccess(zrvtGetDefaultStore()) ||
      !readTable(oldHead, head) || !standIn(newHead->basePsn, newHead->basePsn - oldHead, false, head)) {
    return 0;
  }
  *bridged = true;
  return writeTable(oldHead, head);
}

// The order of the link writes: a cleared link that another record's link
// replaces is not written; after a bridge the new first EBR's own link (in a
// table out of the chain) goes before the MBR's.
static std::vector<S_PARTINFO *> linkOrder(const S_DISKINFO *d, const S_PARTINFO *newHead, bool bridged)
{
  std::vector<S_PARTINFO *> records;
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (e->id == 0 && (!tableInChain(d, e->brPsn) || tableRelinked(d, e->brPsn))) return;
    records.push_back(e);
  });
  if (bridged) {
    auto head = std::find(records.begin(), records.end(), newHead);
    auto next = std::find_if(records.begin(), records.end(),
                             [&](const S_PARTINFO *e) { return e->id != 0 && e->brPsn == newHead->basePsn; });
    if (head != records.end() && next != records.end() && head < next) std::rotate(head, next, next + 1);
  }
  return records;
}

QXRC zrvWriteGrownChain(u16 disk, S_CBINFO *cbi, bool *done)
{
  QxTraceScope trace("zrvWriteGrownChain");
  *done = false;
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  u32 store = 0;
  u16 bps = 0;
  if (d == nullptr || zrvSelectDiskSectors(disk, &store, &bps) != 0 || !zrvtCheckWriteAccess(store)) {
    return trace.rc(0);
  }
  S_PARTINFO *newHead = firstInUse(d);
  u32 oldBase = zrvEbrBase();
  std::vector<u8> own;
  if (newHead == nullptr || oldBase == 0 || newHead->basePsn >= oldBase || !readTable(newHead->basePsn, own)) {
    return trace.rc(0);
  }
  std::vector<u8> stand = own;
  if (!standIn(oldBase, oldBase - newHead->basePsn, true, stand)) return trace.rc(0);
  *done = true;
  QXRC rc = writeTable(newHead->basePsn, stand);
  forEachEbr(d, [&](S_PARTINFO *e) {
    if (rc != 0 || (e->id != 0 && e->brPsn == newHead->basePsn)) return;   // the new EBR's own contents carry it
    rc = zrvExecOnBootRec(e, disk, zrvFdskWriteExtChain, cbi);
    if (rc == ZRV_NO_CHANGES) rc = 0;
  });
  if (rc == 0) rc = writeTable(newHead->basePsn, own);
  return trace.rc(rc);
}

QXRC zrvCleanupExtChain(u16 disk, bool confirmed)
{
  QxTraceScope trace("zrvCleanupExtChain");
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr || d->ebrHead == nullptr) {
    return trace.rc(0);
  }
  const S_PARTINFO *oldHead = d->ebrHead;
  u32 oldBase = oldHead->basePsn;
  (void)zrvFdskUpdateExtChain(disk);   // in memory only: it cannot fail
  S_PARTINFO *newHead = firstInUse(d);
  S_CBINFO cbi{};
  cbi.disknr = disk;
  cbi.Confirmed = confirmed;
  QXRC rc = 0;
  bool bridged = false;
  // only where no question can decline the writes that follow
  if ((confirmed || zrva->batch) && oldHead->id == 0 && newHead != nullptr &&
      (rc = bridgeOldHead(oldBase, newHead, &bridged)) != 0) {
    QxPrint("Error updating on-disk ebrChain\n");
    return trace.rc(ZRV_INCONSISTENT);
  }
  std::vector<S_PARTINFO *> records = linkOrder(d, newHead, bridged);
  for (S_PARTINFO *e : records) {
    rc = zrvExecOnBootRec(e, disk, zrvFdskWriteExtChain, &cbi);
    if (rc == ZRV_NO_CHANGES && !cbi.Confirmed) {
      // Declined before anything was written: the chain stays as it was.
      return ZRV_NO_CHANGES;
    }
    if (rc != 0 && rc != ZRV_NO_CHANGES) {
      break;
    }
    rc = 0;
  }
  if (rc == ZRV_BAD_VALUE) {
    return rc;                           // refused before the MBR was written
  }
  if (rc != 0) {
    QxPrint("Error updating on-disk ebrChain\n");
    return ZRV_INCONSISTENT;
  }
  return 0;
}

// The MBR entry that receives the chain's link: the container entry the
// chain was read from (or that entry emptied earlier in this update), or a
// free entry for a chain that is new. Another container entry is never
// taken: it holds a chain of its own that the link would cut off.
[[nodiscard]] static QXRC mbrLinkSlot(u16 disk, const u8 *sector, u32 *slot, u8 *onDisk)
{
  int walked = zrvWalkedExtEntry(disk);
  if (walked >= 0 && walked < 4) {
    S_PTENTRY e;
    zrvGetEntry(sector, (u32)walked, &e);
    if (e.type != 0 && !zrvIsExtendedType(e.type)) {
      QxPrint("MBR entry %d no longer holds the extended partition, nothing written\n", walked);
      return ZRV_BAD_VALUE;
    }
    *slot = (u32)walked;
    *onDisk = e.type;
    return 0;
  }
  *slot = 0;
  *onDisk = 0;
  return zrvFindPtableEntry(sector, 0, slot) ? 0 : ZRV_INCONSISTENT;
}

QXRC zrvFdskWriteExtChain(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvFdskWriteExtChain");
  if (rec == nullptr || rec->pitype != ZRV_PI_EBR) {
    return trace.rc(0);
  }
  switch (phase) {
  case 0:
    if (!zrva->batch && !cbi->Confirmed) {
      if (!QxConfirm(0, "Update EXT-partition info for disk %2u, Id %02u in table at 0x%8.8x ? [Y/N] : ",
                     rec->disknr, rec->id, rec->brPsn)) {
        return trace.rc(ZRV_FAILED);
      }
    }
    cbi->Confirmed = 1;
    return trace.rc(0);
  case 1: {
    u32 slot = 0;
    u8 onDisk = 0;
    if (rec->brPsn == 0) {
      QXRC r = mbrLinkSlot(rec->disknr, sector, &slot, &onDisk);
      if (r != 0) {
        return trace.rc(r);
      }
    } else {
      static const u8 order[] = {0x05, 0x0F, 0x15, 0x85, 0x8F, 0x00};
      bool found = false;
      for (u8 t : order) {
        slot = 0;
        if (zrvFindPtableEntry(sector, t, &slot)) {
          found = true;
          onDisk = t;
          break;
        }
      }
      if (!found) {
        return trace.rc(ZRV_INCONSISTENT);
      }
    }
    if (rec->entry.sectors.get() != 0 && onDisk != 0) {
      rec->entry.type = onDisk;          // an existing 0x0F stays 0x0F
    }
    S_PTENTRY current;
    zrvGetEntry(sector, slot, &current);
    if (memcmp(&current, &rec->entry, sizeof current) == 0) {
      return trace.rc(0);
    }
    QxPrint("Write EBR link in : %s0x%8.8x%s ", CBG, rec->brPsn, CNN);
    QxPrint("Using entry %u for a type 0x%2.2x partition\n", slot, rec->entry.type);
    zrvPutEntry(sector, slot, &rec->entry);
    return trace.rc(ZRV_PENDING);
  }
  case 2:
    zrvFdskChanged();
    return trace.rc(0);
  default:
    return trace.rc(ZRV_FAILED);
  }
}
