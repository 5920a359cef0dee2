// Reading the partitioning of the disks: the MBR and EBR chain of every disk
// of the media map become the partition model, with its free areas, drive
// letters, boot-manager names and warning bits.
#include "engine/partition/zrvpreadpriv.h"
#include "engine/partition/zrvpart.h"
#include "engine/partition/zrvntreg.h"
#include "support/ondisk/fat.h"
#include "support/ondisk/mbr.h"
#include "support/qxplatform.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_set>
#include <algorithm>
#include <string>
#include <vector>

#define BOOT_READ      30      // sectors read at the start of every partition
#define BM_TABLE_SECTS 3       // boot-manager primary-names table
#define BM_SLOT_SIZE   16

// What the reader prints about the disks. Inside a window of
// zrvReaderWarningsOnce the text of a whole build is collected and printed
// unless the window's previous build printed the same.
static int                       onceDepth = 0;
static std::string               onceText;
static std::vector<std::string> *collecting = nullptr;

static void readerPrint(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void readerPrint(const char *fmt, ...)
{
  char buf[QX_OUTBUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (collecting != nullptr) {
    collecting->push_back(buf);
  } else {
    QxPrint("%s", buf);
  }
}

void zrvReaderWarningsOnce(bool open)
{
  if (open) {
    if (onceDepth++ == 0) onceText.clear();
  } else if (onceDepth > 0) {
    onceDepth--;
  }
}

static const char maxPartsReason[] = "Internal tables reached maximum number of partitions";

// ---------------------------------------------------------------------------
// Small helpers

static const S_PTENTRY *tableEntry(const u8 *sector, u16 index)
{
  return &tableOf(sector)->entry[index & 3];
}

static bool validEntry(const S_PTENTRY *e)
{
  return e->type != 0 && e->relStart.get() != 0 && e->sectors.get() != 0;
}

static u32 cylOf(u32 psn, u32 cylSize)
{
  return cylSize ? psn / cylSize : 0;
}

// The real number of sectors of the disk open in the store: the byte count of
// an image file or device, else what the store holds. Geometry rounds a
// disk up to whole cylinders, which would invent sectors past its end.
static u32 realDiskSectors(u32 store)
{
  const S_STOREINFO *si = &sti[store];
  u32 bps = si->bpsec ? si->bpsec : SECTORSIZE;
  u32 handle = 0;
  if (si->storeType == ZRV_ST_RAWDISK) {
    handle = si->handle;
  } else if (si->storeType == ZRV_ST_PHYSDISK && si->pdEntry != nullptr) {
    handle = si->pdEntry->handle;
  }
  u64 bytes = 0;
  if (handle != 0 && zrvDevSize(handle, &bytes) == 0 && bytes != 0) {
    u64 sectors = bytes / bps;
    if (si->Sectors != 0 && sectors > si->Sectors) {
      sectors = si->Sectors;
    }
    return clampPsn(sectors);
  }
  return si->Sectors;
}

// ---------------------------------------------------------------------------
// CHS checks shared by partitions and EBR records

static void chsOfEntry(u8 head, u8 secCyl, u8 cyl, u32 *c, u32 *h, u32 *s)
{
  *c = cyl + ((u32)(secCyl & 0xC0) << 2);
  *h = head;
  *s = secCyl & 0x3F;
}

// Sets `mismatch` when the stored CHS is not that of the PSN below cylinder
// 1024, `dummy` when it is not an accepted dummy value beyond it.
static void checkChs(S_PARTINFO *p, u32 psn, u8 head, u8 secCyl, u8 cyl, u32 mismatch, u32 dummy)
{
  u32 c, h, s, ec, eh, es;
  (void)zrvGeoPsn2Chs(psn, p->geoHeads, p->geoSectors, &c, &h, &s);   // only L32_NONE fails, no entry's sector
  chsOfEntry(head, secCyl, cyl, &ec, &eh, &es);
  if (c == ec && h == eh && s == es) {
    return;
  }
  if (zrvChsFits(c, h, s)) {
    p->warn1 |= mismatch;
  } else {
    u32 dh = h, ds = s, ih = 0, is = 0;
    zrvChsDummy(ZRV_CHS_PQ, p->geoHeads, p->geoSectors, &dh, &ds);
    zrvChsDummy(ZRV_CHS_IBM, p->geoHeads, p->geoSectors, &ih, &is);
    bool trueHs  = ec == 1023 && eh == dh && es == ds;
    bool ibmDummy = ec == 1023 && eh == ih && es == is;
    if (!trueHs && !ibmDummy) {
      p->warn1 |= dummy;
    }
  }
}

static void checkGeometry(S_PARTINFO *p)
{
  const S_PTENTRY *e = &p->entry;
  checkChs(p, p->basePsn, e->startHead, e->startSec, e->startCyl, ZRV_W1_SCHS_MISMATCH, ZRV_W1_SCHS_1024);
  checkChs(p, p->lastPsn, e->endHead, e->endSec, e->endCyl, ZRV_W1_ECHS_MISMATCH, ZRV_W1_ECHS_1024);
  u64 limit = 1024ull * p->cylSize;
  if (limit < p->lastPsn) {
    p->warn1 |= (limit < p->basePsn) ? ZRV_W1_BEYOND_1024 : ZRV_W1_CROSS_1024;
  }
}

// Fields every kind of record takes from the disk and its table entry.
static void fillCommon(S_PARTINFO *p, u16 disk, u16 tablenr, u16 index, u32 tablePsn,
                       const S_PTENTRY *e, u64 base)
{
  const S_DISKINFO *d = &zrvDiskInfo[disk];
  p->disknr       = disk;
  p->tablenr      = tablenr;
  p->partnr       = index;
  p->geoCylinders = d->cylinders;
  p->geoHeads     = d->heads;
  p->geoSectors   = d->sectors;
  p->cylSize      = d->cylSize;
  p->bps          = d->bps;
  p->primary      = tablePsn == 0;
  p->entry        = *e;
  p->brPsn        = tablePsn;
  p->basePsn      = clampPsn(base);
  p->lastPsn      = clampPsn(base + e->sectors.get() - 1);
  p->sectors      = p->lastPsn - p->basePsn + 1;
  p->sizeClass    = zrvSizeClass(p->sectors);
  p->scluster     = 1;
}

// ---------------------------------------------------------------------------
// Records

QXRC zrvAddPartInfo(u16 disk, u16 tablenr, u16 index, u16 ordinal, u32 tablePsn,
                    const u8 *table, S_PARTINFO *ebr)
{
  QxTraceScope trace("zrvAddPartInfo");
  if (zrvPartInfo == nullptr || zrvDiskInfo == nullptr || disk == 0 || disk > zrvDisks) {
    return trace.rc(ZRV_NO_DEVICE);
  }
  if (zrvNrPart >= ZRV_MAX_PARTITIONS) {   // already full: the entry is dropped
    return trace.rc(ZRV_RC_TABLE_FULL);
  }
  const S_PTENTRY *e = tableEntry(table, index);
  S_PARTINFO *p = &zrvPartInfo[zrvNrPart];
  *p = S_PARTINFO{};
  fillCommon(p, disk, tablenr, index, tablePsn, e, (u64)tablePsn + e->relStart.get());
  p->pitype    = ZRV_PI_PARTITION;
  p->bootIniNr = ordinal;
  p->ebrLink   = ebr;

  if (!p->primary && e->status != 0) {
    p->warn1 |= ZRV_W1_LOGICAL_ACTIVE;
  }
  if (p->cylSize != 0) {
    checkGeometry(p);
    bool firstCyl = p->basePsn < p->cylSize;
    u32 head = zrvOnTrackBoundary(p->basePsn, p->geoHeads, p->geoSectors);
    if (p->primary && !firstCyl) {
      if (head != 0) p->warn1 |= ZRV_W1_PRI_NOT_CYL;
    } else if (head != 1) {
      p->warn1 |= ZRV_W1_NOT_HEAD1;
    }
    if (zrvOnTrackBoundary(clampPsn((u64)p->lastPsn + 1), p->geoHeads, p->geoSectors) != 0) {
      p->warn1 |= ZRV_W1_NOT_CYL_END;
    }
  }
  zrvPartTypeDescription(e->type, p->descr);

  u32 store = zrvtGetDefaultStore();
  u16 bps = zrvtGetSectorSize(store);
  if (bps < SECTORSIZE) bps = SECTORSIZE;
  std::vector<u8> boot((size_t)BOOT_READ * bps, 0);
  size_t bytes = boot.size();
  QXRC rc = zrvtReadPsn(store, p->basePsn, BOOT_READ, boot.data());
  if (rc != 0) {
    readerPrint("ERROR   disk nr %hu : read %u sectors at PSN 0x%8.8x, retry 1 sector ...\n",
            disk, (u32)BOOT_READ, p->basePsn);
    bytes = bps;
    rc = zrvtReadPsn(store, p->basePsn, 1, boot.data());
  }
  if (rc != 0) {
    readerPrint("ERROR   disk nr %hu : Bootsector at 0x%8.8x cannot be read! RC:%03u\n",
            disk, p->basePsn, rc);
    char text[32];
    snprintf(text, sizeof text, "-ERROR:%03u-", rc);
    setText(p->label, sizeof p->label, text);
    setText(p->creatr, sizeof p->creatr, "-SECTOR-");
    setText(p->fsform, sizeof p->fsform, "-BAD-");
    p->warn1 |= ZRV_W1_BOOTSECTOR;
  } else {
    p->bootSum = QxHpfsCheckSum(boot.data());
    setText(p->creatr, sizeof p->creatr, "unknown");
    if (zrvPartTypeLinux(e->type)) {
      // a Linux partition is named by the probes, with or without a signature
      zrvLinuxNativeInfo(boot.data(), p);
    } else if (hasBootSig(boot.data())) {
      bootSectorInfo(p, boot.data(), bytes, table);
    } else {
      noBootSectorInfo(p, boot.data(), table);
    }
  }
  if (p->primary && e->status != 0) {
    if (zrvPartTypeHidable(e->type) && (e->type & 0x10)) {
      p->warn1 |= ZRV_W1_HIDDEN_ACTIVE;
    }
    if (disk > 1) {
      p->warn1 |= ZRV_W1_ACTIVE_NOT_DISK1;
    }
  }
  zrvNrPart++;
  rc = 0;
  if (zrvNrPart >= ZRV_MAX_PARTITIONS) {
    (void)zrvtSwitch2ReadOnly(maxPartsReason, true, true);   // it cannot fail
    rc = ZRV_RC_TABLE_FULL;
  }
  return trace.rc(rc);
}

S_PARTINFO *zrvNewEbrInfo(const S_PARTINFO *copy)
{
  S_PARTINFO *r = (S_PARTINFO *)calloc(1, sizeof(S_PARTINFO));
  if (r != nullptr) {
    if (copy != nullptr) {
      *r = *copy;
    }
    r->pitype = ZRV_PI_EBR;
  }
  return r;
}

S_PARTINFO *zrvAddEbrInfo(u16 disk, u16 tablenr, u16 index, u32 tablePsn, const u8 *table)
{
  if (zrvDiskInfo == nullptr || disk == 0 || disk > zrvDisks) {
    return nullptr;
  }
  S_PARTINFO *r = zrvNewEbrInfo(nullptr);
  if (r == nullptr) {
    return nullptr;
  }
  const S_PTENTRY *e = tableEntry(table, index);
  // Links found in EBRs count from the extended partition the chain was
  // read from, the one the disk's head record describes.
  u64 base = e->relStart.get();
  const S_PARTINFO *head = zrvDiskInfo[disk].ebrHead;
  if (tablenr > 0 && head != nullptr) {
    base += head->basePsn;
  }
  fillCommon(r, disk, tablenr, index, tablePsn, e, base);
  if (e->type == 0x0F || e->type == 0x8F || e->type == 0x85) {
    r->warn1 |= ZRV_W1_EXT_TYPE_USED;
  }
  if (e->status != 0) {
    r->warn1 |= ZRV_W1_EBR_ACTIVE;
  }
  if (r->cylSize != 0) {
    checkGeometry(r);
    if (zrvOnTrackBoundary(r->basePsn, r->geoHeads, r->geoSectors) != 0) {
      r->warn1 |= ZRV_W1_EBR_START_CYL;
    }
    if (zrvOnTrackBoundary(clampPsn((u64)r->lastPsn + 1), r->geoHeads, r->geoSectors) != 0) {
      r->warn1 |= ZRV_W1_EBR_END_CYL;
    }
  }
  zrvPartTypeDescription(e->type, r->descr);
  return r;
}

bool zrvInsertInMemEbrChain(u16 disk, S_PARTINFO *old, S_PARTINFO *fresh, S_PARTINFO ***lastSlot)
{
  QxTraceScope trace("zrvInsertInMemEbrChain");
  if (zrvDiskInfo == nullptr || disk == 0 || disk > zrvDisks) {
    return trace.ok(false);
  }
  S_PARTINFO **slot = &zrvDiskInfo[disk].ebrHead;
  std::unordered_set<S_PARTINFO *> seen;
  while (*slot != nullptr && seen.insert(*slot).second) {
    if (lastSlot != nullptr) {
      *lastSlot = slot;
    }
    if (*slot == old) {
      *slot = fresh;
      return trace.ok(true);
    }
    slot = &(*slot)->ebrLink;
  }
  if (lastSlot != nullptr && *slot == nullptr) {
    *lastSlot = slot;
  }
  return trace.ok(false);
}

S_PARTINFO *zrvAddFreeSpaceInfo(S_PARTINFO *next, u16 disk, u32 first, u32 last)
{
  if (zrvDiskInfo == nullptr || disk == 0 || disk > zrvDisks || last < first) {
    return nullptr;
  }
  S_DISKINFO *d = &zrvDiskInfo[disk];
  S_PARTINFO *f = (S_PARTINFO *)calloc(1, sizeof(S_PARTINFO));
  if (f == nullptr) {
    return nullptr;
  }
  f->pitype       = ZRV_PI_FREE;
  f->disknr       = disk;
  f->basePsn      = first;
  f->lastPsn      = last;
  f->sectors      = last - first + 1;
  f->sizeClass    = zrvSizeClass(f->sectors);
  f->cylSize      = d->cylSize;
  f->geoCylinders = d->cylinders;
  f->geoHeads     = d->heads;
  f->geoSectors   = d->sectors;
  f->bps          = d->bps;
  f->scluster     = 1;
  if (next != nullptr) {
    f->id      = next->id;
    f->ebrLink = next->ebrLink;
    f->brPsn   = next->brPsn;
    f->tablenr = next->tablenr;
    f->partnr  = next->partnr;
    next->freeLink = f;
  } else {
    f->id = (u16)(zrvNrPart + disk);
  }
  S_PARTINFO **tail = &d->freeHead;
  while (*tail != nullptr) {
    tail = &(*tail)->freeLink;
  }
  *tail = f;
  return f;
}

// ---------------------------------------------------------------------------
// Reading one disk

// Walks the EBR chain from the extended partition's start. Every EBR is read
// at most once: a link to an EBR already read ends the walk as a loop.
[[nodiscard]] static QXRC readEbrChain(u16 disk, u32 extStart)
{
  QxTraceScope trace("readEbrChain");
  S_DISKINFO *d = &zrvDiskInfo[disk];
  u32 store = zrvtGetDefaultStore();
  u16 bps = d->bps < SECTORSIZE ? SECTORSIZE : d->bps;
  std::vector<u8> table(2u * bps);
  std::unordered_set<u32> visited;
  QXRC rc = 0;
  u32 current = extStart;
  u32 linkPsn = 0;          // sector that held the link to the current EBR
  u16 linkIndex = d->ebrHead->partnr;
  u16 tablenr = 0;
  u32 counter = 0;
  S_PARTINFO *previous = d->ebrHead;
  bool hasNext = true;

  while (rc == 0 && hasNext) {
    hasNext = false;
    tablenr++;
    visited.insert(current);
    rc = zrvtReadPsn(store, current, 2, table.data());
    if (rc != 0) {
      readerPrint("ERROR   disk nr %hu : EBR at 0x%8.8x, Cyl:%u cannot be read! RC:%03u\n",
              disk, current, cylOf(current, d->cylSize), rc);
      break;
    }
    if (!hasBootSig(table.data())) {
      readerPrint("ERROR   disk nr %hu : %s at 0x%8.8x, Cyl:%u, entry %hu points to invalid\n"
              "                    EBR at 0x%8.8x, Cyl:%u, no %4hx signature present!\n",
              disk, tablenr == 1 ? "MBR" : "EBR", linkPsn, cylOf(linkPsn, d->cylSize), linkIndex,
              current, cylOf(current, d->cylSize), (u16)0xAA55);
      rc = ZRV_RC_NO_EBR_SIG;
      break;
    }
    S_PARTINFO *thisEbr = previous;     // the link record that led here
    u32 nextPsn = 0;
    u32 links = 0, logicals = 0;
    for (u16 i = 0; i < 4 && rc == 0; i++) {
      const S_PTENTRY *e = tableEntry(table.data(), i);
      if (!validEntry(e)) {
        if (e->type != 0) {
          readerPrint("WARNING disk nr %hu : EBR at 0x%8.8x, Cyl:%u has invalid entry nr %hu\n",
                  disk, current, cylOf(current, d->cylSize), i);
        }
        continue;
      }
      if (zrvIsExtendedType(e->type)) {
        if (++links > 1) {
          readerPrint("ERROR   disk nr %hu : EBR at 0x%8.8x, Cyl:%u has multiple next-links  (%u)!\n",
                  disk, current, cylOf(current, d->cylSize), links);
          continue;
        }
        S_PARTINFO *link = zrvAddEbrInfo(disk, tablenr, i, current, table.data());
        if (link != nullptr) {
          previous->ebrLink = link;
          previous = link;
        }
        nextPsn = clampPsn((u64)extStart + e->relStart.get());
        hasNext = true;
        linkIndex = i;
        if (nextPsn == current) {
          readerPrint("ERROR   disk nr %hu : EBR at sector 0x%8.8x links to SAME sector, illegal loop!\n",
                  disk, current);
          rc = ZRV_INCONSISTENT;
        } else if (visited.count(nextPsn) != 0) {
          // Any return to an EBR already read closes a loop, and a loop
          // in sector order always holds a backward link.
          readerPrint("ERROR   disk nr %hu : EBR at 0x%8.8x, Cyl:%u links BACKWARDS, illegal loop!\n",
                  disk, current, cylOf(current, d->cylSize));
          rc = ZRV_INCONSISTENT;
        } else if (nextPsn < current) {
          readerPrint("WARNING disk nr %hu : EBR at 0x%8.8x, Cyl:%u links BACKWARDS, illegal order!\n",
                  disk, current, cylOf(current, d->cylSize));
        }
      } else {
        if (++logicals > 1) {
          readerPrint("ERROR   disk nr %hu : EBR at 0x%8.8x, Cyl:%u has multiple logicals (%u)!\n",
                  disk, current, cylOf(current, d->cylSize), logicals);
        }
        u16 before = zrvNrPart;
        rc = zrvAddPartInfo(disk, tablenr, i, (u16)(i + 1), current, table.data(), thisEbr);
        const ZRV_EBR *ebr = zrvOnDisk<ZRV_EBR>(table.data(), table.size());
        if (zrvNrPart > before && (ebr->bmFlag & 0x01)) {
          S_PARTINFO *p = &zrvPartInfo[zrvNrPart - 1];
          copyField(p->bmname, sizeof p->bmname, (const u8 *)ebr->bmName, 8);
          if (p->bmname[0] != '-') {
            setText(p->blabel, sizeof p->blabel, p->bmname);
          }
        }
      }
    }
    if (rc == 0 && hasNext) {
      linkPsn = current;
      current = nextPsn;
      if (counter++ > ZRV_MAX_EBRS) {
        readerPrint("Too many EBRs now : %u, possible loop! Last EBR at %8.8X, Cyl:%u\n",
                counter, nextPsn, cylOf(nextPsn, d->cylSize));
        rc = ZRV_INCONSISTENT;
      }
    }
  }
  return trace.rc(rc);
}

// The MBR entry per disk whose EBR chain the model holds (-1: none). Of
// several container entries only that one may receive the chain's link.
static std::vector<int> walkedEntry;

static void setWalkedEntry(u16 disk, int index)
{
  if (walkedEntry.size() <= disk) {
    walkedEntry.resize(disk + 1u, -1);
  }
  walkedEntry[disk] = index;
}

int zrvWalkedExtEntry(u16 disk)
{
  return disk < walkedEntry.size() ? walkedEntry[disk] : -1;
}

// The areas of the container entries whose chains the model does not walk:
// no free area reaches into them.
static std::vector<std::vector<std::pair<u32, u32>>> unwalked;

const std::vector<std::pair<u32, u32>> &zrvUnwalkedContainers(u16 disk)
{
  if (unwalked.size() <= disk) unwalked.resize(disk + 1u);
  return unwalked[disk];
}


QXRC zrvReadPartInfo(u16 disk)
{
  QxTraceScope trace("zrvReadPartInfo");
  if (zrvDiskInfo == nullptr || disk == 0 || disk > zrvDisks) {
    return trace.rc(ZRV_NO_DEVICE);
  }
  setWalkedEntry(disk, -1);
  zrvUnwalkedContainers(disk);
  unwalked[disk].clear();
  u32 store = zrvtGetDefaultStore();
  S_DISKINFO *d = &zrvDiskInfo[disk];
  d->disknr    = disk;
  d->cylinders = zrvtGeoCylinders(store);
  d->heads     = zrvtGeoHeads(store);
  d->sectors   = zrvtGeoSectors(store);
  d->bps       = zrvtGetSectorSize(store);
  d->cylSize   = d->heads * d->sectors;
  u64 geoSize  = (u64)d->cylinders * d->cylSize;
  u32 real     = realDiskSectors(store);
  d->disksects = real != 0 ? real : clampPsn(geoSize);
  d->bmgrPsn   = ZRV_NO_BMGR;
  char size[32] = "";
  char descr[64];
  zrvtrS4XiB(size, "", d->disksects, d->bps, "");
  snprintf(descr, sizeof descr, "%s%hu - %s",
           zrvDid2DiskType(disk) == ZRV_MEDIA_VIRT ? "Virt" : "Disk", disk, size);
  setText(d->descr, sizeof d->descr, descr);

  u16 bps = d->bps < SECTORSIZE ? SECTORSIZE : d->bps;
  std::vector<u8> mbr(2u * bps);
  std::vector<u8> table(bps);
  // A disk of one sector still has its table; the second is read when there.
  QXRC rc = zrvtReadPsn(store, 0, d->disksects >= 2 ? 2 : 1, mbr.data());
  if (rc != 0) {
    return trace.rc(rc);
  }
  u8 type = zrvIdentifySector(0, mbr.data());
  if (hasBootSig(mbr.data())) {
    if (type == 'A') {
      readerPrint("WARNING disk nr %hu : Contains MAC driver description record (DDM) and\n"
              "                    PC-style partition-tables, disk is NOT bootable on a PC!\n", disk);
    } else {
      if (type == ZST_EBR) {
        readerPrint("WARNING disk nr %hu : First sector has no MBR bootcode, disk is not directly bootable\n", disk);
      }
      if (disk == 1 && (memcmp(mbr.data() + 0xD5, "I13X", 4) == 0 || memcmp(mbr.data() + 2, "AiRBOOT", 7) == 0)) {
        zrva->mbrI13X = 1;
      }
    }
  }
  if (type != 'A' && type != ZST_EBR && type != ZST_MBR) {
    if (type == ZST_BOOT || type == ZST_BOOT_NONSTD) {
      readerPrint("WARNING disk nr %hu : First sector is a regular boot-record (large floppy format)\n", disk);
    }
    readerPrint("WARNING disk nr %hu : Master boot record is not valid, no partitions recognized\n", disk);
    return trace.rc(ZRV_RC_NO_MBR);
  }
  d->ntSignature = tableOf(mbr.data())->ntSignature.get();

  // Of several container entries the chosen one (the last, with -F the
  // first) is walked when its first EBR reads, else the next that does; a
  // container whose EBR cannot be read is listed as a partition, never hidden.
  bool keepFirst = QxaOptionYes(QXA_CUR, 'F');
  std::vector<u16> containers;
  bool readable[4] = {false, false, false, false};
  for (u16 i = 0; i < 4; i++) {
    const S_PTENTRY *e = tableEntry(mbr.data(), i);
    if (validEntry(e) && zrvIsExtendedType(e->type)) {
      containers.push_back(i);
      readable[i] = e->relStart.get() < d->disksects &&
                    zrvtReadPsn(store, e->relStart.get(), 1, table.data()) == 0 && hasBootSig(table.data());
    }
  }
  if (!keepFirst) std::reverse(containers.begin(), containers.end());
  int walked = -1;
  for (u16 i : containers) {
    if (readable[i]) {
      walked = i;
      break;
    }
  }
  bool extSeen = false;
  u16 ordinal = 0;
  for (u16 i = 0; i < 4; i++) {
    const S_PTENTRY *e = tableEntry(mbr.data(), i);
    if (!validEntry(e)) {
      if (e->type != 0) {
        readerPrint("WARNING disk nr %hu : MBR sector at 0x%8.8x has invalid entry nr %hu\n", disk, 0u, i);
      }
      continue;
    }
    bool container = zrvIsExtendedType(e->type);
    if (container) {
      if (extSeen) {
        readerPrint("WARNING disk nr %hu : MBR contains multiple EXTENDED container definitions!\n", disk);
      }
      extSeen = true;
    }
    if (container && i == walked) {
      S_PARTINFO *head = zrvAddEbrInfo(disk, 0, i, 0, mbr.data());
      if (head != nullptr) {
        free(d->ebrHead);
        d->ebrHead = head;
        setWalkedEntry(disk, i);
      }
    } else if (container && readable[i]) {
      // a second chain that is not walked
      u64 end = (u64)e->relStart.get() + (e->sectors.get() ? e->sectors.get() : 1) - 1;
      unwalked[disk].push_back({e->relStart.get(), clampPsn(end)});
      continue;
    } else {
      if (container) {
        readerPrint("WARNING disk nr %hu : MBR entry nr %hu, EXTENDED type %2.2x, has no valid EBR;"
                " listed as a partition\n", disk, i, e->type);
      }
      QXRC r = zrvAddPartInfo(disk, 0, i, ++ordinal, 0, mbr.data(), nullptr);
      if (r != 0) {
        rc = r;
      }
    }
  }
  if (d->ebrHead != nullptr && rc == 0) {
    rc = readEbrChain(disk, d->ebrHead->basePsn);
  }
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Boot manager names

static void readBootManager(S_PARTINFO *bm)
{
  zrva->bmgrI13X = strncasecmp(bm->label, "I13X", 4) == 0;
  if (zrva->bmgrDisk != 1) {
    bm->warn1 |= ZRV_W1_NO_BMGR_DISK1;
  } else if (bm->entry.status == 0) {
    bm->warn1 |= ZRV_W1_BMGR_INACTIVE;
  }
  u32 store = zrvtGetDefaultStore();
  if (zrvtOpenDisk(store, bm->disknr, false, false) != 0) {
    return;
  }
  u16 bps = bm->bps < SECTORSIZE ? SECTORSIZE : bm->bps;
  std::vector<u8> table((size_t)BM_TABLE_SECTS * bps);
  if (zrvtReadPsn(store, clampPsn((u64)bm->basePsn + 3), BM_TABLE_SECTS, table.data()) != 0) {
    return;
  }
  for (u16 i = 0; i < zrvNrPart; i++) {
    S_PARTINFO *p = &zrvPartInfo[i];
    int index = -1;
    if (!p->primary || !zrvFdskGetBmiIndex(p->disknr, &p->entry, table.data(), &index)) {
      continue;
    }
    if (index < 0 || (size_t)(index + 1) * BM_SLOT_SIZE > table.size()) {
      continue;
    }
    const u8 *slot = table.data() + (size_t)index * BM_SLOT_SIZE;
    if (slot[4] & 0x01) {
      copyField(p->bmname, sizeof p->bmname, slot + 5, 8);
      if (p->bmname[0] != '-') {
        setText(p->blabel, sizeof p->blabel, p->bmname);
      }
    }
  }
}

static void findBootManagers(void)
{
  QxTraceScope trace("findBootManagers");
  zrva->bmgrDisk = 0;
  zrva->bmgrI13X = 0;
  S_PARTINFO *chosen = nullptr;
  for (u16 i = 0; i < zrvNrPart; i++) {
    S_PARTINFO *p = &zrvPartInfo[i];
    if (!p->primary || p->entry.type != 0x0A) {
      continue;
    }
    zrvDiskInfo[p->disknr].bmgrPsn = p->basePsn;
    if (zrva->bmgrDisk == 1) {
      p->warn1 |= ZRV_W1_BMGR_NOT_DISK1;
    } else {
      chosen = p;
      zrva->bmgrDisk = p->disknr;
    }
  }
  if (chosen != nullptr) {
    // a second boot manager on the chosen one's disk does not take its
    // place: the names and settings are read and written where they are
    // shown from
    zrvDiskInfo[chosen->disknr].bmgrPsn = chosen->basePsn;
    readBootManager(chosen);
  }
}

// ---------------------------------------------------------------------------
// The build

static void emptyMachineHint(void)
{
  readerPrint("WARNING: No disk partitions found, disks seem to be empty!\n\n");
  readerPrint("         The first sector (MBR) might be invalid or cleared, or\n");
  readerPrint("         there is no working driver for the main harddisk,\n");
  readerPrint("         or no access to the disk is permitted.\n\n");
  readerPrint("         (Or there really are no partitions defined :-)\n");
  readerPrint("%s", qxPlatform.noDiskHint);
}

QXRC zrvReadDiskInfo(u16 verboseDisk)
{
  QxTraceScope trace("zrvReadDiskInfo");
  std::vector<std::string> said;
  std::vector<std::string> *outer = collecting;
  bool once = onceDepth > 0 && verboseDisk == 0 && outer == nullptr;
  if (once) collecting = &said;
  // Store 0 is borrowed and given back as it was: the object that the
  // operator may have open there stays open.
  u32 remembered = zrvtGetDefaultStore();
  S_STOREINFO saved = sti[0];
  zrvtInitSingleStore(0);
  (void)zrvtSetDefaultStore(0);   // a store number below ZRV_STORES: it cannot fail
  QXRC rc = zrvAllocDiskInfo(verboseDisk != 0);
  zrva->mbrI13X = 0;
  if (rc == 0) {
    for (u16 disk = 1; disk <= zrvDisks; disk++) {
      S_DISKINFO *d = &zrvDiskInfo[disk];
      const char *dev = zrvDid2DeviceName(disk);
      setText(d->devName, sizeof d->devName, dev ? dev : "");
      bool verbose = verboseDisk == ZRV_ALL_DISKS || verboseDisk == disk;
      QXRC open = zrvtOpenDisk(0, disk, verbose, false);
      QXRC r = zrvReadPartInfo(disk);
      QX_TRACE(70, "Disk %hu read, rc %u\n", disk, r);
      if (open != 0) {
        d->disknr = disk;
        d->accessError = 1;
        if (open == 5) {
          setText(d->descr, sizeof d->descr, "no access, locked");
        } else if (open == 21) {
          setText(d->descr, sizeof d->descr, "not ready removable");
        } else {
          char text[32];
          snprintf(text, sizeof text, "access error:%03u!", open);
          setText(d->descr, sizeof d->descr, text);
        }
      }
    }
    // A stable order: partitions that start at the same sector keep the
    // order they were read in, the same in every build.
    std::stable_sort(zrvPartInfo, zrvPartInfo + zrvNrPart, [](const S_PARTINFO &a, const S_PARTINFO &b) {
      return zrvComparePartInfo(&a, &b) < 0;
    });
    for (u16 i = 0; i < zrvNrPart; i++) {
      S_PARTINFO *p = &zrvPartInfo[i];
      setText(p->drive, sizeof p->drive, "--");
      p->id = (u16)(i + 1);
      if (p->ebrLink != nullptr) {
        p->ebrLink->id = p->id;
      }
    }
    zrvSetRelDiskPart();

    zrva->lvmPresent = 0;
    S_CBINFO cbi = {};
    cbi.disknr  = ZRV_ALL_DISKS;
    cbi.Flag    = 0;
    cbi.Option  = 1;
    cbi.noWrite = 1;
    rc = zrvItteratePlvm(zrvPartLvmMatch, &cbi);

    QXA_OPTION *lopt = QxaGetOption(QXA_CUR, 'L');
    if (QxaOptionYes(QXA_CUR, 'i')) {
      zrvCalculateDriveLetters();
    } else if (!QxaOptionYes(QXA_CUR, 'L')) {
      zrvCorrelateDriveVolumes();
    }
    if (lopt == nullptr || QxaOptionYes(QXA_CUR, 'L')) {
      zrvMergeLvmDriveInfo(QxaOptionNum(QXA_CUR, 'L', nullptr, 1) == 1);
    }
    if (lopt == nullptr || QxaOptionNum(QXA_CUR, 'L', nullptr, 1) == 2) {
      zrvMergeDosDeviceMapping();           // the live letters of an NT system, where there is one
    }
    for (u16 i = 0; i < zrvNrPart; i++) {
      if (strcmp(zrvPartInfo[i].drive, "--") == 0) {
        zrvPartInfo[i].drive[0] = 0;
      }
    }
    findBootManagers();
    zrvSetOsFreeSpace();
    zrvAdditionalDiskInfo();
    zrvSetFreeSpaceType();
    zrvSetExpandSize();
  }
  if (rc != 0 && verboseDisk != 0) {
    readerPrint("Error %u in ReadDiskInfo\n", rc);
    zrvExplainRC(rc);
    // No disk at all because the system refused the ones there: say which
    // and why, with the hint of the empty-disk warning.
    if (rc == ZRV_NO_DEVICE && zrvRefusedDevice() != nullptr) {
      readerPrint("Disk '%s' cannot be opened: %s\n", zrvRefusedDevice(), strerror(zrvDeviceRefusal(nullptr)));
      readerPrint("%s", qxPlatform.noDiskHint);
    }
  }
  (void)zrvtClose(0);   // a store used for reading only: nothing to lose at its close
  sti[0] = saved;
  if (zrva->readOnly) {
    sti[0].readOnly = 1;     // a switch made while reading holds for all stores
  }
  (void)zrvtSetDefaultStore(remembered);   // a store number below ZRV_STORES: it cannot fail
  if (rc == 0) {
    zrvtUpdateStoreInfo(verboseDisk != 0);
  }
  if (zrvNrPart == 0 && zrvGetDiskCount(false) != 0) {
    emptyMachineHint();
  }
  if (once) {
    collecting = outer;
    std::string text;
    for (const std::string &piece : said) text += piece;
    if (text != onceText) {
      for (const std::string &piece : said) QxPrint("%s", piece.c_str());
      onceText = text;
    }
  }
  return trace.rc(rc);
}
