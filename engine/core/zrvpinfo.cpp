// The disk and partition model: its globals, allocation, the sort order of
// the partition table and the lookups that every user goes through.
#include "engine/core/zrv.h"
#include "engine/core/zrvmedia.h"
#include "support/ondisk/fat.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

// Owns the disk and partition tables in four globals that stand for one model and are replaced
// together. A lookup first goes through haveModel, which runs the registered reader when no disk
// table exists, then returns a pointer into the tables or a partition id, with NULL or 0 for no
// match. zrvAllocDiskInfo discards the old model before it allocates empty tables, so pointers
// from earlier lookups die with each rebuild while ids can be looked up again. The last part
// copies records to and from their packed file images.
S_DISKINFO *zrvDiskInfo = nullptr;
u16         zrvDisks    = 0;
S_PARTINFO *zrvPartInfo = nullptr;
u16         zrvNrPart   = 0;

// The model is built quietly on first use.
static bool haveModel(void)
{
  // Only the disk table is tested, so a failed build is tried again at the next lookup, and a
  // table just allocated already counts as a model while it is being filled.
  if (zrvDiskInfo == nullptr) {
    (void)zrvHookReadDiskInfo(0);   // whether a model was built is checked below
  }
  return zrvDiskInfo != nullptr;
}

u16 zrvPartitionableDisks(void)
{
  // The result can be ignored: without a model both counts are 0.
  haveModel();
  return zrvDisks;
}

u16 zrvPartitions(void)
{
  haveModel();
  return zrvNrPart;
}

S_DISKINFO *zrvGetDiskInfo(u16 disk)
{
  if (!haveModel() || disk == 0 || disk > zrvDisks) {
    return nullptr;
  }
  return &zrvDiskInfo[disk];
}

S_PARTINFO *zrvGetPartInfo(u16 pid)
{
  if (!haveModel() || pid == 0 || pid > zrvNrPart) {
    return nullptr;
  }
  return &zrvPartInfo[pid - 1];
}

S_PARTINFO *zrvSelectedPartition(void)
{
  const S_OBJINFO *obj = zrva->SINF;
  if (obj == nullptr || obj->partid == 0) return nullptr;
  S_PARTINFO *p = zrvGetPartInfo(obj->partid);
  // A record that describes free space or has no sectors does not count as a selected partition.
  return p != nullptr && p->pitype != ZRV_PI_FREE && p->sectors != 0 ? p : nullptr;
}

S_PARTINFO *zrvGetFreeInfo(u16 fspid)
{
  if (!haveModel()) {
    return nullptr;
  }
  for (u16 disk = 1; disk <= zrvDisks; disk++) {
    for (S_PARTINFO *f = zrvDiskInfo[disk].freeHead; f != nullptr; f = f->freeLink) {
      if (f->id == fspid) {
        return f;
      }
    }
  }
  return nullptr;
}

S_PARTINFO *zrvGetFreeAfter(u16 pid)
{
  S_PARTINFO *p = zrvGetPartInfo(pid);
  S_DISKINFO *d = p ? zrvGetDiskInfo(p->disknr) : nullptr;
  if (d == nullptr) {
    return nullptr;
  }
  bool last = (pid == d->lastPid);
  for (S_PARTINFO *f = d->freeHead; f != nullptr; f = f->freeLink) {
    // The next id always matches; after the disk's last partition a higher id does too. With
    // lastPid 3, pid 3 accepts an area with id 5, but pid 2 accepts only id 3.
    if (f->id == pid + 1 || (last && f->id > pid)) {
      return f;
    }
  }
  return nullptr;
}

QXRC zrvSelectPartition(u16 pid)
{
  QxTraceScope trace("zrvSelectPartition");
  QXRC rc = ZRV_NO_DEVICE;
  S_PARTINFO *p = zrvGetPartInfo(pid);
  if (p != nullptr) {
    u32 store = zrvtGetDefaultStore();
    rc = zrvtOpenDisk(store, p->disknr, false, false);
    if (rc == 0) {
      // The area and sizes are set only once the disk is open in the store; after a failed open
      // they stay untouched.
      zrvtAreaOnDisk(store, p->basePsn, p->lastPsn);
      zrvtSetClusterSize(store, p->scluster);
      zrvtSetSectorSize(store, p->bps);
    }
  }
  return trace.rc(rc);
}

u16 zrvDrive2PartId(const char *drive)
{
  if (drive == nullptr || drive[0] == 0 || !haveModel()) {
    return 0;
  }
  char letter = (char)toupper((u8)drive[0]);
  u16 lowest = 0;
  // Counts down, so the highest id without the boot sector warning wins. If ids 2, 5 and 7 share a
  // letter and only 7 has the warning, the answer is 5; if all three have it, the answer is 2.
  for (u16 pid = zrvNrPart; pid >= 1; pid--) {
    const S_PARTINFO *p = &zrvPartInfo[pid - 1];
    if ((char)toupper((u8)p->drive[0]) != letter) {
      continue;
    }
    if ((p->warn1 & ZRV_W1_BOOTSECTOR) == 0) {
      return pid;
    }
    lowest = pid;
  }
  return lowest;
}

u16 zrvLvmSnP2PartId(u16 disk, u32 partSerial)
{
  if (!haveModel()) {
    return 0;
  }
  for (u16 pid = 1; pid <= zrvNrPart; pid++) {
    const S_PARTINFO *p = &zrvPartInfo[pid - 1];
    // The lvmInfo test keeps a record without LVM data from matching on a serial of 0.
    if (p->disknr == disk && p->lvmInfo && p->lvm.partSerial.get() == partSerial) {
      return pid;
    }
  }
  return 0;
}

u16 zrvDiskPsn2PartId(u16 disk, u32 psn)
{
  if (!haveModel()) {
    return 0;
  }
  for (u16 pid = 1; pid <= zrvNrPart; pid++) {
    const S_PARTINFO *p = &zrvPartInfo[pid - 1];
    u32 first = p->primary ? p->basePsn : p->brPsn;   // a logical one owns its EBR
    // With an EBR at 2048 and a logical partition based at 2111, sector 2050 belongs to that
    // partition.
    if (p->disknr == disk && psn >= first && psn <= p->lastPsn) {
      return pid;
    }
  }
  return 0;
}

// Frees one list of records; a visited set guards against a list that was
// ever linked into a loop.
static void freeList(S_PARTINFO *head, bool viaEbrLink)
{
  std::unordered_set<S_PARTINFO *> seen;
  for (S_PARTINFO *r = head; r != nullptr && seen.insert(r).second;) {
    // The link must be read before the record is freed. In a loop it leads back to an address
    // already in the set, which ends the walk before a second free.
    S_PARTINFO *next = viaEbrLink ? r->ebrLink : r->freeLink;
    free(r);
    r = next;
  }
}

void zrvFreeDiskInfo(void)
{
  QxTraceScope trace("zrvFreeDiskInfo");
  if (zrvDiskInfo != nullptr) {
    // Runs from 0 through zrvDisks because the table has one element more than there are disks.
    for (u16 disk = 0; disk <= zrvDisks; disk++) {
      freeList(zrvDiskInfo[disk].ebrHead, true);
      freeList(zrvDiskInfo[disk].freeHead, false);
    }
  }
  free(zrvDiskInfo);
  free(zrvPartInfo);
  zrvDiskInfo = nullptr;
  zrvPartInfo = nullptr;
  zrvDisks    = 0;
  zrvNrPart   = 0;
}

QXRC zrvAllocDiskInfo(bool verbose)
{
  QxTraceScope trace("zrvAllocDiskInfo");
  QXRC rc = 0;
  zrvFreeDiskInfo();
  u16 disks = zrvGetDiskCount(verbose);
  if (disks == 0) {
    rc = ZRV_NO_DEVICE;
  } else {
    zrvPartInfo = (S_PARTINFO *)calloc(ZRV_PARTINFO_ROOM, sizeof(S_PARTINFO));
    // Zeroed memory gives each disk empty lists, and the extra element lets a disk number serve
    // directly as index.
    zrvDiskInfo = (S_DISKINFO *)calloc((size_t)disks + 1, sizeof(S_DISKINFO));
    if (zrvPartInfo == nullptr || zrvDiskInfo == nullptr) {
      free(zrvPartInfo);
      free(zrvDiskInfo);
      zrvPartInfo = nullptr;
      zrvDiskInfo = nullptr;
      rc = ZRV_ALLOC_ERROR;
    } else {
      // Set only when both tables exist, so the count never exceeds the allocated table.
      zrvDisks = disks;
    }
  }
  return trace.rc(rc);
}

// Orders by disk, then by start sector. It compares instead of subtracting, since the difference
// of two u32 sectors may not fit an int.
int zrvComparePartInfo(const void *a, const void *b)
{
  const S_PARTINFO *p = (const S_PARTINFO *)a;
  const S_PARTINFO *q = (const S_PARTINFO *)b;
  if (p->disknr != q->disknr) {
    return p->disknr < q->disknr ? -1 : 1;
  }
  if (p->basePsn != q->basePsn) {
    return p->basePsn < q->basePsn ? -1 : 1;
  }
  return 0;
}

// Grows by 2 with each doubling of the size. 204800 sectors give m = 100, six halvings and class
// 13; anything below 4096 sectors gives class 1.
u16 zrvSizeClass(u32 sectors)
{
  u32 m = sectors / 2048;
  u32 halvings = 0;
  u32 lastBit = 0;
  while (m > 1) {
    lastBit = m & 1;
    m >>= 1;
    halvings++;
  }
  return (u16)((2 * halvings + lastBit) | 1);
}

// ---------------------------------------------------------------------------
// Small answers for the store layer, which sees the records only by pointer

u8 zrvPartInfoType(const S_PARTINFO *p)
{
  return p ? p->entry.type : 0;
}

const char *zrvPartInfoDrive(const S_PARTINFO *p)
{
  return p ? p->drive : "";
}

ZRV_BOOT_MISMATCH zrvBootMismatch(const ZRV_BPB *b, const S_PARTINFO *p)
{
  return {b->HiddenSectors.get() != p->entry.relStart.get(),
          b->Heads.get() != p->geoHeads || b->SectPerTrack.get() != p->geoSectors};
}

const char *zrvDiskDevName(u16 disk)
{
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  return d ? d->devName : nullptr;
}

// ---------------------------------------------------------------------------
// Packed images for partition save files

// Every value and text field copied by the record's field list; the list
// links are left 0 in the image and NULL in the record.
#define ZRV_COPY_NONE(name)
// These macros expect the parameters of the function that uses them to be called `from` and `to`.
#define ZRV_COPY_FIELD(type, name) to->name = from->name;
#define ZRV_COPY_TEXT(name, size)  memcpy(to->name, from->name, size);
// Texts read back from a file end within their field.
#define ZRV_COPY_TEXT_END(name, size) memcpy(to->name, from->name, size); to->name[size - 1] = 0;

void zrvPackDiskInfo(const S_DISKINFO *from, S_DISKINFO_FILE *to)
{
  *to = S_DISKINFO_FILE{};
  ZRV_DISKINFO_FIELDS(ZRV_COPY_NONE, ZRV_COPY_FIELD, ZRV_COPY_TEXT)
}

// Overwrites the whole target, links included, so lists it still owns must be released first.
void zrvUnpackDiskInfo(const S_DISKINFO_FILE *from, S_DISKINFO *to)
{
  *to = S_DISKINFO{};
  ZRV_DISKINFO_FIELDS(ZRV_COPY_NONE, ZRV_COPY_FIELD, ZRV_COPY_TEXT_END)
}

void zrvPackPartInfo(const S_PARTINFO *from, S_PARTINFO_FILE *to)
{
  *to = S_PARTINFO_FILE{};
  ZRV_PARTINFO_FIELDS(ZRV_COPY_NONE, ZRV_COPY_FIELD, ZRV_COPY_TEXT)
}
