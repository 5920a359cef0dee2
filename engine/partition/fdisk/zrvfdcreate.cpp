// Creating partitions (CR): the request record and its check, the table
// operation that adds the entry (and for a logical partition its new EBR
// and the links of the EBR chain), and the command that fills the record
// from its arguments and options.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <cerrno>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#define EBR_BM_FLAG     0x18A
#define EBR_BM_NAME     0x18B
#define EBR_BM_NEXT     0x194
#define BMGR_IMAGE      "zrvibmgr.img"
#define BMGR_SECTORS    30

static const char *fdsk_create[] = {
  "",
  " CR    [parameters] [options] = Create a new partition",
  "",
  " You can use positional-parameters and/or position-independant options",
  "",
  "    parameters   : pri|log  [type  [size  [loc  [pos  [BMGR-name]]]]]]",
  "    type         : a HEX value (83 is 0x83) or a symbolic name",
  "",
  "  -p / -l              = create a Primary or Logical partition",
  "  -t:numeric           \xDA system type, a number: decimal, 0x for hex (-t:0x83)",
  "  -t:'symbol'          \xC0 or symbolic name (see below)",
  "  -s:size              = size, rounded up to the next cylinder boundary",
  "  -d:disk-nr           \xDA location: first fitting area on that disk",
  "  -f:id                \xC0 location: freespace id as listed by 'part'",
  "  -a:abs-pos           \xDA position from the start of the disk",
  "  -r:rel-pos           \xB3 position from the start of the freespace area",
  "  -e:end-pos           \xB3 position from the end of the freespace area",
  "  -i:i13-pos           \xB3 position before the Int-13 limit (cylinder 1024)",
  "  -x:e13-pos           \xC0 position after the Int-13 limit",
  "  -b:BMGR-name         = partition name for the (IBM, non-LVM) boot manager menu",
  "  -c:[0|1|2]           = CHS dummy style: 1 PQ, 2 MS, default 0 IBM/Zarvo",
  "  -o                   = open the new partition after creating it",
  "  -C                   = clear the new boot sector with the 0xF6 pattern",
  "  -F                   = mark the new entry active (bootable)",
  "  -M                   = allow several visible primaries (no automatic hiding)",
  "  -I[:image]           = image file to be written into the new partition",
  "  -L / -L:'lvm opts'   = run 'lvm' with '-V' (or the options) on the new partition",
  "  -A:pid or -A:letter  = create as: same kind, type and size as an existing partition",
  "  -S:0|1|2|3           = preferred partition-table entry (slot), default 0",
  "",
  " The mcs-number format is [0x]nnnn[,g|m|k|c|t|s] a HEX or decimal value,",
  " in GiB, MiB, KiB, Cylinders, Tracks or Sectors. Default is decimal MiB.",
  "",
  " Some symbolic names + HEX value:",
  " FAT   = 01/04/06/0b/0c automatic FAT    BMGR = 0a  OS/2 Bootmanager",
  " FAT32 = 0b/0c 32-bit automatic FAT32    JFS  = 35  Journalled FS (LVM)",
  " HPFS  = 07  OS/2 native filesystem      SWAP = 82  Linux SWAP partition",
  " NTFS  = 07  Windows-NT filesystem       EXT2 = 83  Linux EXT2 filesystem",
  "",
  nullptr
};

static double sectorsMib(u64 sectors, u16 bps)
{
  double mib = (double)sectors * (bps ? bps : 512) / 1048576.0;
  return sectors > 100 ? mib - 0.05 : mib;
}

static void appendText(char *buf, size_t size, const char *fmt, ...) QX_PRINTF(3, 4);
static void appendText(char *buf, size_t size, const char *fmt, ...)
{
  size_t len = strnlen(buf, size);
  if (len + 1 >= size) {
    return;
  }
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf + len, size - len, fmt, ap);
  va_end(ap);
}

// ---------------------------------------------------------------------------
// The table operation

// Where the new EBR record goes in the chain: before the first record in
// use that lies behind it. Returns that record (NULL: at the end).
static S_PARTINFO *chainSuccessor(const S_DISKINFO *d, u32 ebrPsn)
{
  u32 steps = 0;
  for (S_PARTINFO *e = d->ebrHead; e != nullptr && steps < ZRV_EBR_WALK_MAX; e = e->ebrLink, steps++) {
    if (e->id != 0 && e->basePsn > ebrPsn) {
      return e;
    }
  }
  return nullptr;
}

// The logical partition an EBR record holds (same id), NULL when none.
static const S_PARTINFO *heldLogical(const S_PARTINFO *ebr)
{
  const S_PARTINFO *p = ebr->id ? zrvGetPartInfo(ebr->id) : nullptr;
  return (p != nullptr && !p->primary && p->disknr == ebr->disknr) ? p : nullptr;
}

// Phase 1 of a logical create on the new, empty EBR sector: the chain
// record of the new EBR goes into the in-memory chain, which is recomputed,
// and the new EBR gets the link to its successor from that chain.
[[nodiscard]] static QXRC logicalEbr(S_PARTINFO *area, u8 *sector, S_CBINFO *cbi, u32 slot)
{
  S_DISKINFO *d = zrvGetDiskInfo(area->disknr);
  if (d == nullptr) {
    return ZRV_INCONSISTENT;
  }
  if (cbi->shortName[0] != 0) {
    sector[ZRV_PT_OFFSET + 16 * slot] = 0x80;
    sector[EBR_BM_FLAG] = 1;
    memcpy(sector + EBR_BM_NAME, cbi->shortName, ZRV_BM_NAME_LEN + 1);
  } else {
    char text[16];
    snprintf(text, sizeof text, "0x%8.8x", cbi->sn);
    memcpy(sector + EBR_BM_NAME, text, strlen(text) + 1);
  }
  // Records of EBRs that hold no partition leave the chain: the links of
  // the records in use are recomputed around them. The extended area keeps
  // its end.
  u32 oldEnd = d->ebrHead ? d->ebrHead->lastPsn : 0;
  u32 steps = 0;
  for (S_PARTINFO **at = &d->ebrHead; *at != nullptr && steps < ZRV_EBR_WALK_MAX; steps++) {
    if ((*at)->id == 0) {
      S_PARTINFO *gone = *at;
      *at = gone->ebrLink;
      free(gone);
    } else {
      at = &(*at)->ebrLink;
    }
  }
  S_PARTINFO *next = chainSuccessor(d, area->brPsn);
  S_PARTINFO *fresh = zrvNewEbrInfo(area);
  if (fresh == nullptr) {
    return ZRV_ALLOC_ERROR;
  }
  fresh->id = area->id;
  fresh->basePsn = area->brPsn;
  fresh->lastPsn = cbi->sn + cbi->snCount - 1;
  fresh->sectors = fresh->lastPsn - fresh->basePsn + 1;
  fresh->ebrLink = next;
  memset(&fresh->entry, 0, sizeof fresh->entry);
  fresh->entry.type = 0x05;
  if (next != nullptr && next == d->ebrHead) {
    // The old first EBR no longer spans the extended area: only its own
    // logical partition.
    const S_PARTINFO *held = heldLogical(next);
    if (held != nullptr && held->lastPsn >= next->basePsn) {
      next->lastPsn = held->lastPsn;
      next->sectors = next->lastPsn - next->basePsn + 1;
    }
    next->entry.type = 0x05;
  }
  S_PARTINFO **lastSlot = nullptr;
  bool inserted = zrvInsertInMemEbrChain(area->disknr, next, fresh, &lastSlot);
  if (!inserted && next == nullptr && lastSlot != nullptr && *lastSlot == nullptr) {
    *lastSlot = fresh;
    inserted = true;
  }
  if (!inserted) {
    free(fresh);
    QxPrint("Error inserting into internal ebrChain\n");
    return ZRV_INCONSISTENT;
  }
  if (zrvFdskUpdateExtChain(area->disknr) != 0) {
    return ZRV_INCONSISTENT;
  }
  S_PARTINFO *head = d->ebrHead;
  if (head != nullptr && oldEnd > head->lastPsn && oldEnd < d->disksects) {
    head->lastPsn = oldEnd;
    head->sectors = oldEnd - head->basePsn + 1;
    S_CBINFO fill{};
    fill.sn = head->basePsn;
    fill.snCount = head->sectors;
    fill.ntype = head->entry.type;
    (void)zrvFillPtableEntry(head, &fill, &head->entry);   // it only fills the entry: it cannot fail
    head->entry.relStart.set(head->basePsn);
  }
  if (next != nullptr) {
    char text[16];
    snprintf(text, sizeof text, "0x%8.8x", next->basePsn);
    memcpy(sector + EBR_BM_NEXT, text, strlen(text) + 1);
    u32 link = slot == 0 ? 1 : 0;
    if (!zrvFindPtableEntry(sector, 0, &link)) {
      return ZRV_INCONSISTENT;
    }
    // The chain recompute filled the link from the real sector numbers.
    zrvPutEntry(sector, link, &next->entry);
    QxPrint("Link next EBR  in : %s0x%8.8x%s ", CBG, area->brPsn, CNN);
    QxPrint("using entry %u for a type 0x%2.2x partition\n", link, next->entry.type);
  }
  return 0;
}

QXRC zrvFdskCreate(S_PARTINFO *area, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (area == nullptr) {
    return 0;
  }
  switch (phase) {
  case 0:
    appendText(cbi->pname, sizeof cbi->pname, "Create the partition as shown ? [Y/N] : ");
    if (!zrva->batch && !cbi->Confirmed && !QxConfirm(0, "%s", cbi->pname)) {
      return ZRV_FAILED;
    }
    return 0;
  case 1: {
    area->partnr = (u16)(cbi->number > 3 ? 0 : cbi->number);
    u32 slot = area->partnr;
    if (!zrvFindPtableEntry(sector, 0, &slot)) {
      QxPrint("No free entry in the partition table at 0x%8.8x, nothing created\n", area->brPsn);
      return ZRV_BAD_VALUE;
    }
    area->partnr = (u16)slot;
    S_PTENTRY entry{};
    (void)zrvFillPtableEntry(area, cbi, &entry);   // it only fills the entry: it cannot fail
    if (!cbi->Flag) {
      entry.relStart.set(cbi->sn - area->brPsn);      // from its own EBR
    }
    if (cbi->flag2) {
      entry.status = 0x80;
    }
    zrvPutEntry(sector, slot, &entry);
    if (cbi->Flag && !cbi->flag3 && zrvVisPrimaries(sector) > 1 && zrvPartTypeHidable(entry.type)) {
      entry.type |= 0x10;
      zrvPutEntry(sector, slot, &entry);
      QxPrint("The created partition will be invisible because another primary is active.\n");
      QxPrint("To make it active (visible) use the 'SETACCESS' command.\n");
    }
    area->entry = entry;
    QxPrint("Add to Ptable  at : %s0x%8.8x%s ", CBG, area->brPsn, CNN);
    QxPrint("Using entry %u for a type 0x%2.2x partition\n", slot, entry.type);
    if (!cbi->Flag) {
      QXRC rc = logicalEbr(area, sector, cbi, slot);
      if (rc != 0) {
        return rc;
      }
    }
    return ZRV_PENDING;
  }
  case 2:
    return 0;                            // the rest is the caller's, with the model dropped
  default:
    return ZRV_FAILED;
  }
}

// ---------------------------------------------------------------------------
// Checks before the first write

// The MBR of the selected disk; false after a message when it cannot be read.
static bool readMbr(std::vector<u8> &mbr)
{
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  if (!zrvBufferSectorSize(store, &bps)) {
    return false;
  }
  mbr.assign(bps, 0);
  if (zrvtReadPsn(store, 0, 1, mbr.data()) != 0) {
    QxPrint("The MBR of the disk cannot be read, nothing created\n");
    return false;
  }
  return true;
}

// A logical partition needs an extended area that holds no primary and,
// without an extended partition yet, a free MBR entry for it.
[[nodiscard]] static QXRC checkLogicalRoom(const S_PARTINFO *area, u32 first, u32 last)
{
  S_DISKINFO *d = zrvGetDiskInfo(area->disknr);
  if (d == nullptr) {
    return ZRV_INCONSISTENT;
  }
  u32 start = area->brPsn, end = last;
  (void)first;
  if (d->ebrHead != nullptr) {
    if (d->ebrHead->basePsn < start) start = d->ebrHead->basePsn;
    if (d->ebrHead->lastPsn > end) end = d->ebrHead->lastPsn;
  } else {
    std::vector<u8> mbr;
    u32 slot = 0;
    if (!readMbr(mbr)) {
      return ZRV_BAD_VALUE;
    }
    if (zrvHasTableSignature(mbr.data()) && !zrvFindPtableEntry(mbr.data(), 0, &slot)) {
      QxPrint("No free entry in the MBR for an extended partition, nothing created\n");
      return ZRV_BAD_VALUE;
    }
  }
  // A second container of the MBR is not in the model: its chain and the
  // logicals in it lie in what the model shows as free space.
  std::vector<u8> mbr;
  if (!readMbr(mbr)) {
    return ZRV_BAD_VALUE;
  }
  int walked = zrvWalkedExtEntry(area->disknr);
  for (u32 i = 0; i < 4 && zrvHasTableSignature(mbr.data()); i++) {
    S_PTENTRY e;
    zrvGetEntry(mbr.data(), i, &e);
    if ((int)i == walked || !zrvIsExtendedType(e.type) || e.sectors.get() == 0) {
      continue;
    }
    u64 from = e.relStart.get(), to = from + e.sectors.get() - 1;
    if (!(end < from || start > to)) {
      QxPrint("The logical partition would overlap the second extended partition at 0x%8.8x, nothing created\n",
              e.relStart.get());
      return ZRV_BAD_VALUE;
    }
  }
  for (u16 pid = d->firstPid; pid != 0 && pid <= d->lastPid; pid++) {
    const S_PARTINFO *p = zrvGetPartInfo(pid);
    if (p != nullptr && p->primary && !(p->lastPsn < start || p->basePsn > end)) {
      QxPrint("The extended partition would hold primary partition %hu, nothing created\n", p->id);
      return ZRV_BAD_VALUE;
    }
  }
  return 0;
}

// A primary never lies inside an extended container of the MBR: the free
// area may be an empty container that the model shows as free space.
[[nodiscard]] static QXRC checkOutsideContainer(const u8 *mbr, u32 first, u32 last)
{
  if (!zrvHasTableSignature(mbr)) {
    return 0;
  }
  for (u32 i = 0; i < 4; i++) {
    S_PTENTRY e;
    zrvGetEntry(mbr, i, &e);
    if (!zrvIsExtendedType(e.type) || e.sectors.get() == 0) {
      continue;
    }
    u64 start = e.relStart.get(), end = start + e.sectors.get() - 1;
    if (!(last < start || first > end)) {
      QxPrint("The primary partition would lie inside the extended partition at 0x%8.8x, nothing created\n",
              e.relStart.get());
      return ZRV_BAD_VALUE;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Creating from a request

static u16 newPartitionId(const S_PARTINFO *area)
{
  if (area->id <= zrvNrPart) {
    return area->id;
  }
  u16 highest = 0;
  for (u16 pid = 1; pid <= zrvNrPart; pid++) {
    const S_PARTINFO *p = &zrvPartInfo[pid - 1];
    if (p->disknr <= area->disknr && p->id > highest) {
      highest = p->id;
    }
  }
  return (u16)(highest + 1);
}

// The image for a new partition: its name, "" for none; bmgr is set when
// the boot-manager image goes in.
static bool imageName(const S_FDSKCREATE *req, u8 type, char *name, size_t size, bool *bmgr)
{
  *bmgr = false;
  name[0] = 0;
  if (req->image == ZRV_CR_IMAGE_NONE) {
    if (type != 0x0A) {
      return false;
    }
    snprintf(name, size, "%s", BMGR_IMAGE);
    *bmgr = true;
    return true;
  }
  if (req->image == ZRV_CR_IMAGE_SKIP) {
    return false;
  }
  if (req->image == ZRV_CR_IMAGE_NAMED && req->imageName[0] != 0) {
    snprintf(name, size, "%s", req->imageName);
  } else if (zrva->batch) {
    snprintf(name, size, "zrvnew%2.2hx.img", (u16)type);
  } else if (!QxPrompt(0, (u32)size, name, "Initialization Image filename")) {
    name[0] = 0;
  }
  *bmgr = type == 0x0A;
  return name[0] != 0;
}

[[nodiscard]] static QXRC writeImage(const S_FDSKCREATE *req, u16 disk, u8 type, u32 sn, u32 count)
{
  char name[QX_PATH_SIZE];
  bool bmgr = false;
  if (!imageName(req, type, name, sizeof name, &bmgr)) {
    return 0;
  }
  char found[QX_PATH_SIZE];
  FILE *f = QxFopenNoWait(name, "rb");
  if (f == nullptr && errno == ENXIO) {
    // a pipe refused is no missing image: the create fails as for one unread
    QxPrint("\nReading imagefile '%s' failed after 0 sectors\n", name);
    return QxRcFromErrno();
  }
  if (f == nullptr && QxFindByPath(name, "PATH", found, sizeof found) != nullptr) {
    snprintf(name, sizeof name, "%s", found);
    f = QxFopenNoWait(name, "rb");
  }
  if (f == nullptr) {
    char vis[QX_PATH_SIZE];
    QxPrint("\nImagefile '%s' was not found, new partition not initialized!\n",
            zrvVisibleName(vis, sizeof vis, name));
    if (bmgr) {
      QxPrint("\nBootmanager-code is not installed!  Related commands like setname\n"
              "and setboot might give unpredictable results\n");
    }
    return 0;
  }
  if (!zrva->batch && !QxConfirm(0, "Initialize partition with the contents from imagefile '%s' ? [Y/N] : ", name)) {
    fclose(f);
    return 0;
  }
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  u32 store = zrvtGetDefaultStore();
  if (rc == 0 && !zrvtCheckWriteAccess(store)) {
    rc = ZRV_READ_ONLY;
  }
  u32 todo = bmgr && count > BMGR_SECTORS ? BMGR_SECTORS : count;
  u16 bps = zrvtGetSectorSize(store);
  std::vector<u8> buf((size_t)RBUFSECTORS * (bps ? bps : SECTORSIZE));
  u32 done = 0;
  while (rc == 0 && done < todo) {
    u32 n = todo - done < RBUFSECTORS ? todo - done : RBUFSECTORS;
    size_t want = (size_t)n * bps;
    size_t got = fread(buf.data(), 1, want, f);
    if (got < want && ferror(f)) {
      rc = QxRcFromErrno();              // a read error is no end of the image
      fclose(f);
      QxPrint("\nReading imagefile '%s' failed after %u sectors\n", name, done);
      return rc ? rc : 31;               // 31: general failure
    }
    if (got == 0) {
      break;                             // the image ends before the partition
    }
    if (got < want) {
      memset(buf.data() + got, 0, want - got);
      n = (u32)((got + bps - 1) / bps);
    }
    rc = zrvtWritePsn(store, sn + done, n, buf.data());
    done += n;
  }
  fclose(f);
  if (rc != 0) {
    QxPrint("\nWriting imagefile '%s' into the new partition failed\n", name);
    return rc;
  }
  QxPrint("\nImage written     : %u sectors from '%s'\n", done, name);
  return 0;
}

[[nodiscard]] static QXRC clearBootSector(u16 disk, u32 sn)
{
  QXRC rc = zrvSelectDisk(disk, 0, 0);
  u32 store = zrvtGetDefaultStore();
  if (rc == 0 && !zrvtCheckWriteAccess(store)) {
    rc = ZRV_READ_ONLY;
  }
  if (rc == 0) {
    std::vector<u8> sector(zrvtGetSectorSize(store), 0xF6);
    rc = zrvtWritePsn(store, sn, 1, sector.data());
  }
  return rc;
}

// Where the new partition goes, in the free area and on the disk.
static void showNewPlace(const S_PARTINFO *area, const char *bmName, u32 relPos, u32 sn, u32 sectors, bool primary)
{
  if (bmName[0] != 0) {
    char vis[40];
    QxPrint(" as %s%s%s", CBC, zrvVisibleName(vis, sizeof vis, bmName), CNN);
  }
  QxPrint("\n");
  QxPrint("In freespace area : %2.2u  ", area->id);
  zrvLsx("at rel pos: ", relPos, CNN, "\n");
  zrvGeoDispTransPsn(primary ? "Part-table in MBR : " : "Part-table in EBR : ", area->geoHeads, area->geoSectors,
                     area->brPsn);
  zrvGeoDispTransPsn("First part sector : ", area->geoHeads, area->geoSectors, sn);
  zrvGeoDispTransPsn("Last  part sector : ", area->geoHeads, area->geoSectors, sn + sectors - 1);
}

// A primary needs a free MBR entry (the preferred one first) and must lie
// outside the extended container.
[[nodiscard]] static QXRC checkPrimaryRoom(u32 preferred, u32 first, u32 last)
{
  std::vector<u8> mbr;
  u32 slot = preferred > 3 ? 0 : preferred;
  if (!readMbr(mbr)) {
    return ZRV_BAD_VALUE;
  }
  if (zrvHasTableSignature(mbr.data()) && !zrvFindPtableEntry(mbr.data(), 0, &slot)) {
    QxPrint("No free entry in the MBR for a primary partition, nothing created\n");
    return ZRV_BAD_VALUE;
  }
  return checkOutsideContainer(mbr.data(), first, last);
}

QXRC zrvFdskCreatePartition(const S_FDSKCREATE *req, u16 *newPid)
{
  QxTraceScope trace("zrvFdskCreatePartition");
  S_CBINFO cbi{};
  S_MCSNUMBER sizeRec, posRec;
  zrvMcsPreset(&sizeRec, "");
  zrvMcsPreset(&posRec, "+-*@{}");
  char size[32];
  snprintf(size, sizeof size, "%s", req->size);
  *newPid = 0;

  char plt = (char)toupper((u8)req->plt[0]);
  if (plt != 'P' && plt != 'L') {
    char vis[40];
    QxPrint("plt '%s' is invalid, specify primary or logical\n", zrvVisibleName(vis, sizeof vis, req->plt));
    return trace.rc(ZRV_BAD_VALUE);
  }
  bool primary = plt == 'P';
  snprintf(cbi.pname, sizeof cbi.pname, "CREATE %s %s %s %s %s %s\n\n", req->plt, req->type, req->size,
           req->loc, req->pos, req->bmName);
  if (zrvParsePartType(req->type, nullptr) == 0x0A) {
    if (size[0] == 0 || strcmp(size, "0") == 0) {
      snprintf(size, sizeof size, "1,c");
    }
    if (!primary) {
      QxPrint("WARNING: Bootmanager needs a PRIMARY partition to work!\n");
    }
  }
  QXRC rc = zrvParseNewSize(size, primary, nullptr, &sizeRec);
  S_PARTINFO *area = rc == 0 ? zrvParseLocation(req->loc, req->pos, primary, &sizeRec) : nullptr;
  if (area == nullptr) {
    QxPrint("\n");
    return trace.rc(ZRV_BAD_VALUE);
  }
  u16 disk = area->disknr;
  if ((rc = zrvSelectDisk(disk, 0, 0)) != 0) {
    return trace.rc(rc);
  }
  appendText(cbi.pname, sizeof cbi.pname, "Freespace ID %2.2u : %8.1lf MiB disk %hu\n", area->id,
             sectorsMib(area->sectors, area->bps), disk);
  QxPrint("Found fsp-area %s%2u%s : %8.8X = %8.1lf MiB    type: %s\n", CBM, area->id, CNN, area->sectors,
          sectorsMib(area->sectors, area->bps), area->descr);

  zrvMcsPreset(&sizeRec, "");
  if ((rc = zrvParseNewSize(size, primary, area, &sizeRec)) != 0) {
    return trace.rc(ZRV_BAD_VALUE);
  }
  u32 sectors = sizeRec.value;
  if ((rc = zrvParsePosition(req->pos, primary, area, &sectors, &posRec)) != 0) {
    return trace.rc(rc);
  }
  if (!primary && req->exactEbr != 0 && req->exactStart != 0 && req->exactSectors != 0) {
    // the EBR and the partition where they were, whatever alignment says
    if (req->exactEbr < area->basePsn || req->exactStart <= req->exactEbr ||
        (u64)req->exactStart + req->exactSectors - 1 > area->lastPsn) {
      QxPrint("Specified partition does not fit in selected freespace area\n");
      return trace.rc(ZRV_BAD_VALUE);
    }
    area->brPsn = req->exactEbr;
    posRec.value = req->exactStart - area->basePsn;
    sectors = req->exactSectors;
  }
  cbi.disknr = disk;
  cbi.newMbr = 1;
  cbi.newEbr = 1;
  cbi.Flag = primary ? 1 : 0;
  cbi.sn = area->basePsn + posRec.value;
  cbi.snCount = sectors;
  cbi.posInfo = &posRec;
  cbi.sizeInfo = &sizeRec;
  cbi.partInfo = area;
  cbi.flag2 = req->active;
  cbi.flag3 = req->multi;
  cbi.number = req->preferred;
  cbi.Confirmed = req->confirmed;
  zrvBmPadName(req->bmName, cbi.shortName);
  cbi.ntype = zrvParsePartType(req->type, &cbi);
  char descr[ZRV_PTYPE_TEXT + 1] = "";
  zrvPartTypeDescription(cbi.ntype, descr);
  appendText(cbi.pname, sizeof cbi.pname, "%s  = %2.2x : %8.1lf MiB %s\n\n", descr, cbi.ntype,
             sectorsMib(sectors, area->bps), primary ? "Primary" : "Logical");

  showNewPlace(area, cbi.shortName, posRec.value, cbi.sn, sectors, primary);

  if (cbi.ntype == 0) {
    QxMessage(!zrva->batch, 0, "You can NOT create a new partition with partition type 00 = FREESPACE!");
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (zrvIsExtendedType(cbi.ntype)) {
    // Such an entry is read as a link of the EBR chain, never as a
    // partition (a primary one got start 0); the container comes with the
    // first logical partition.
    QxPrint("You can NOT create a new partition with partition type %2.2x, an extended container!\n", cbi.ntype);
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (!primary && (rc = checkLogicalRoom(area, cbi.sn, cbi.sn + sectors - 1)) != 0) {
    return trace.rc(rc);
  }
  if (primary && (rc = checkPrimaryRoom(cbi.number, cbi.sn, cbi.sn + sectors - 1)) != 0) {
    return trace.rc(rc);
  }

  // What the rest needs of the area: the model goes once tables are written.
  u16 pid = newPartitionId(area);
  u32 sn = cbi.sn;
  u8 type = cbi.ntype;
  nav.down = area->brPsn;
  u32 written = zrvTablesWritten;
  rc = zrvExecOnBootRec(area, disk, zrvFdskCreate, &cbi);
  if (rc == 0 && !primary) {
    // The links of every existing EBR are read from disk and only the ones
    // that changed are written.
    S_CBINFO links{};
    links.disknr = disk;
    links.Related = 1;
    links.Confirmed = 1;
    links.newMbr = 1;                      // the container's link on a disk without a table, as a primary's entry
    bool done = false;
    rc = zrvWriteGrownChain(disk, &links, &done);
    if (rc == 0 && !done) rc = zrvItteratePebr(zrvFdskWriteExtChain, &links);
    if (rc != 0) {
      QxPrint("Error updating on-disk ebrChain\n");
      rc = ZRV_INCONSISTENT;
    }
  } else if (rc == 0 && cbi.shortName[0] != 0) {
    rc = zrvFdskSetPriBm(area, cbi.shortName, 1);
  }
  if (zrvTablesWritten != written) {
    zrvDropDiskInfo();
  }
  if (rc == 0) {
    rc = writeImage(req, disk, type, sn, sectors);
    if (rc == 0 && req->image != ZRV_CR_IMAGE_NAMED && req->image != ZRV_CR_IMAGE_ASK && req->clearBoot &&
        !(req->image == ZRV_CR_IMAGE_NONE && type == 0x0A)) {
      rc = clearBootSector(disk, sn);
    }
    zrvFdskSingleAutoShow(disk);
    *newPid = pid;
    zrva->autoPid = pid;
  }
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// The command

static bool positionOption(char option, char prefix, const char *what, char *pos, size_t size)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o == nullptr) {
    return true;
  }
  if (o->type != QXA_NUMBER) {
    QxPrint("\n %s must be a number!", what);
    return false;
  }
  char unit = (o->unit == 0 || o->unit == ' ') ? 'm' : (char)o->unit;
  snprintf(pos, size, "%c%u,%c", prefix, o->value.number, unit);
  return true;
}

// LVM on the new partition: the operator's -L text gives the options of
// lvm, which runs on the partition id as a typed call.
[[nodiscard]] static QXRC createLvm(u16 pid, const char *options)
{
  if (QXRC rc = zrvReadDiskInfo(0); rc != 0) return rc;
  char id[8];
  snprintf(id, sizeof id, "%2.2hu", pid);
  const char *values[] = {id};
  QXRC rc = zrvPushValues("lvm", values, 1, options[0] ? options : "-V");
  if (rc != 0) {
    return rc;
  }
  char shown[ZRV_CMD_LINE];
  if (!zrvRebuildArguments(QXA_CUR, 0, shown, sizeof shown)) {
    snprintf(shown, sizeof shown, "lvm %s", id);
  }
  QxPrint("Add default LVM   : %s%s%s\n\n", CBG, shown, CNN);
  fdskCbi = S_CBINFO{};
  fdskCbi.disknr = ZRV_ALL_DISKS;
  rc = zrvFdskCmdLvm("lvm");
  QxaDropParsedCommand(false);
  return rc == ZRV_NO_CHANGES ? 0 : rc;
}

// "-A:id": the new partition like an existing one (kind, type, size, entry).
static bool createAlike(S_FDSKCREATE *r)
{
  QXA_OPTION *as = QxaGetOption(QXA_CUR, 'A');
  u16 pid = as->type == QXA_NUMBER ? (u16)as->value.number
          : as->type == QXA_STRING ? zrvDrive2PartId(as->value.string) : 0;
  const S_PARTINFO *p = pid ? zrvGetPartInfo(pid) : nullptr;
  if (as->type == QXA_NUMBER && as->value.number == 0) {
    // "-A-" is no partition: sizes of cr always follow cylinders
    QxPrint("\n* '-A' names the partition to create alike ('-A:id'); '-A-' is none\n");
    return false;
  }
  if (p == nullptr) {
    QxPrint("\nPartition for '-A' not found\n");
    return false;
  }
  u8 t = p->entry.type;
  if (r->multi) {
    t = zrvPartTypeVisible(t);
  }
  snprintf(r->plt, sizeof r->plt, "%s", p->primary ? "pri" : "log");
  snprintf(r->type, sizeof r->type, "%2.2X", t);
  // A size of 0 asks for the largest area: a partition of about 1 MiB or
  // less is made alike as 1 MiB (a cylinder), never as the whole free area.
  double mib = sectorsMib(p->sectors, p->bps) - 0.5;
  snprintf(r->size, sizeof r->size, "%.0lf", mib < 1.0 ? 1.0 : mib);
  r->preferred = p->partnr;
  QX_TRACE(70, "Create As: %s %s %s using prefered entry: %lu\n", r->plt, r->type, r->size,
           (unsigned long)r->preferred);
  return true;
}

QXRC zrvFdskCmdCreate(const char *)
{
  S_FDSKCREATE req{};
  bool ok = true;
  char msg[QXA_COMMENT] = "";
  u32 argc = QxaGetArgc(QXA_CUR);
  static const struct { const char *opts; const char *text; } mutual[] = {
    {"lp", "if any argument is specified!"}, {"t", "if 'type' is specified!"},
    {"s", "if 'size' is specified!"}, {"df", "if 'location' is specified!"},
    {"areix", "if 'position' is specified!"}, {"b", "if 'BMGR name' is specified!"},
  };
  for (u32 i = 0; i < 6 && ok; i++) {
    if (argc > i + 1 && !QxaMutualX(QXA_CUR, 1, mutual[i].opts, mutual[i].text, msg)) {
      QxPrint("\n* %s", msg);
      ok = false;
    }
  }
  req.active = QxaOption(QXA_CUR, 'F');
  req.multi = QxaOption(QXA_CUR, 'M');
  if (ok && QxaOption(QXA_CUR, 'A')) ok = createAlike(&req);
  if (QxaOption(QXA_CUR, 'S')) {
    req.preferred = QxaOptionNum(QXA_CUR, 'S', "Preferred entry", 0);
  }
  if (argc > 1) {
    QxaArgInto(1, req.plt, sizeof req.plt);
  } else if (QxaOption(QXA_CUR, 'p')) {
    snprintf(req.plt, sizeof req.plt, "pri");
  } else if (QxaOption(QXA_CUR, 'l')) {
    snprintf(req.plt, sizeof req.plt, "log");
  } else if (req.plt[0] == 0 && ok) {
    QxPrint("\n* Specify '-p' primary or '-l' logical option!");
    ok = false;
  }
  if (argc > 2) {
    QxaArgInto(2, req.type, sizeof req.type);
  } else if (QXA_OPTION *t = QxaGetOption(QXA_CUR, 't'); t != nullptr && t->type == QXA_STRING) {
    snprintf(req.type, sizeof req.type, "%s", t->value.string);
  } else if (t != nullptr && t->type == QXA_NUMBER) {
    if (t->value.number > 0xFF) {        // past the type byte: its hex text was an unknown name
      QxaRefuseNumber(t->typed ? t->typed : "-t", true);
    }
    snprintf(req.type, sizeof req.type, "%2.2X", t->value.number);
  } else if (req.type[0] == 0 && ok) {
    QxPrint("\n* A system Type must be specified!");
    ok = false;
  }
  if (argc > 3) QxaArgInto(3, req.size, sizeof req.size);
  if (argc > 4) QxaArgInto(4, req.loc, sizeof req.loc);
  if (argc > 5) QxaArgInto(5, req.pos, sizeof req.pos);
  if (argc > 6) QxaArgInto(6, req.bmName, sizeof req.bmName);
  if (QXA_OPTION *s = QxaGetOption(QXA_CUR, 's'); s != nullptr) {
    if (s->type == QXA_NUMBER) {
      if (s->unit != 0 && s->unit != ' ') {
        snprintf(req.size, sizeof req.size, "%u,%c", s->value.number, s->unit);
      } else {
        snprintf(req.size, sizeof req.size, "%u", s->value.number);
      }
    } else if (s->type == QXA_STRING) {
      snprintf(req.size, sizeof req.size, "%s", s->value.string);
    }
  }
  if (argc <= 4) {
    snprintf(req.loc, sizeof req.loc, "%u", QxaOptionNum(QXA_CUR, 'd', "Disk number", 0));
    if (QXA_OPTION *f = QxaGetOption(QXA_CUR, 'f'); f != nullptr && f->type == QXA_NUMBER) {
      snprintf(req.loc, sizeof req.loc, "@%u", f->value.number);
    }
  }
  if (argc <= 5 && ok) {
    ok = positionOption('a', '@', "Absolute position '-a'", req.pos, sizeof req.pos) &&
         positionOption('r', '+', "Relative position '-r'", req.pos, sizeof req.pos) &&
         positionOption('e', '-', "from-End position '-e'", req.pos, sizeof req.pos) &&
         positionOption('i', '{', "before-Int13 pos  '-i'", req.pos, sizeof req.pos) &&
         positionOption('x', '}', "after-Int13  pos  '-x'", req.pos, sizeof req.pos);
  }
  if (argc <= 6 && QxaOption(QXA_CUR, 'b')) {
    snprintf(req.bmName, sizeof req.bmName, "%s", QxaOptionStr(QXA_CUR, 'b', "BMGR name  ", ""));
  }
  if (QXA_OPTION *img = QxaGetOption(QXA_CUR, 'I'); img != nullptr) {
    if (img->type == QXA_STRING && img->value.string[0] != 0) {
      if (strcmp(img->value.string, "-") == 0) {
        req.image = ZRV_CR_IMAGE_SKIP;
      } else {
        req.image = ZRV_CR_IMAGE_NAMED;
        snprintf(req.imageName, sizeof req.imageName, "%s", img->value.string);
      }
    } else if (img->type == QXA_NUMBER && img->value.number == 0) {
      req.image = ZRV_CR_IMAGE_SKIP;      // "-I-"
    } else if (img->type == QXA_NUMBER) {
      req.image = ZRV_CR_IMAGE_NAMED;
      snprintf(req.imageName, sizeof req.imageName, "%u", img->value.number);
    } else {
      req.image = ZRV_CR_IMAGE_ASK;
    }
  }
  req.clearBoot = QxaOption(QXA_CUR, 'C');

  // "-5" in the size place parses as option 5: a negative size, never the
  // maximum that an empty size means.
  bool negative = req.size[0] == '-';
  for (u8 c = '0'; c <= '9'; c++) {
    negative = negative || QxaOption(QXA_CUR, c);
  }
  if (ok && negative) {
    QxPrint("\n* The size of a partition can not be negative!\n");
    QxShowTxt(fdsk_create);
    return ZRV_BAD_VALUE;
  }
  if (!ok || QxaOption(QXA_CUR, '?')) {
    QxPrint("\n");
    QxShowTxt(fdsk_create);
    return ok || QxaOption(QXA_CUR, '?') ? 0 : ZRV_BAD_VALUE;      // nothing made is no success
  }
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;
  u16 pid = 0;
  QXRC rc = zrvFdskCreatePartition(&req, &pid);
  if (rc == 0 && QxaOption(QXA_CUR, 'L')) {
    rc = createLvm(pid, QxaOptionStr(QXA_CUR, 'L', nullptr, "-V"));
  }
  QxPrint("\nCreate partition  : %s\n", rc == 0 ? "successfull" : "not completed");
  if (rc == 0 && pid != 0) {
    if (QxaOption(QXA_CUR, 'o')) {
      char cmd[40];
      snprintf(cmd, sizeof cmd, "part -r -q %2.2hu", pid);
      QxPrint("Automatic open as : %s%s%s\n", CBG, cmd, CNN);
      if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
      return ZRV_PENDING;
    }
    QxPrint("New selectable as : %2.2hu and set as default for 'part .'\n\n", pid);
  }
  return rc;
}
