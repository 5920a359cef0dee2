// Partition table iterators: they pick the sectors (table or boot sector of
// each partition, MBRs, EBRs, LVM sectors, free areas, save-file sections),
// read them, call an operation in its three phases, and write back what the
// operation changed. Operations only look at and change the buffer.
#include "engine/partition/zrvpart.h"
#include "support/ondisk/psave.h"
#include "engine/core/zrvmedia.h"
#include <cstdio>
#include <cstring>
#include <vector>

u32 zrvTablesWritten = 0;

static bool diskSelected(u16 selection, u16 disk)
{
  return selection == 0 || selection == ZRV_ALL_DISKS || selection == disk;
}

// Partition pid when the record selects it: on the selected disks, of its
// type when it names one.
static S_PARTINFO *selectedPart(u16 pid, u16 selection, const S_CBINFO *cbi)
{
  S_PARTINFO *p = zrvGetPartInfo(pid);
  if (p == nullptr || !diskSelected(selection, p->disknr) || (cbi->ptype != 0 && p->entry.type != cbi->ptype)) {
    return nullptr;
  }
  return p;
}

// A disk named on its own whose opening failed when the partitions were read
// has no tables in the model: a walk over it would find nothing to do and
// call that success. Its first sector is read again, and that error (or, when
// it reads now, the advice to read the partitions again) is the answer.
[[nodiscard]] static QXRC unreadDisk(u16 disk, const S_DISKINFO *d)
{
  QxPrint("\nDisk %hu could not be opened when its partitions were read (%s)\n", disk, d->descr);
  u32 store = 0;
  u16 bps = 0;
  QXRC rc = zrvSelectDiskSectors(disk, &store, &bps);
  if (rc == 0) {
    std::vector<u8> sector(bps, 0);
    rc = zrvtReadPsn(store, 0, 1, sector.data());
  }
  if (rc == 0) {
    QxPrint("Its first sector reads now, 'part -r' reads its partitions again\n");
    rc = ZRV_FAILED;
  }
  return rc;
}

// Runs `rc = body(disk, info, rc)` for each disk the record selects, with
// cbi->disknr set to it, while the rc allows going on (0, and also "no
// changes" where `pastNoChanges`); the selection is put back afterwards.
template <class Body>
[[nodiscard]] static QXRC forSelectedDisks(S_CBINFO *cbi, bool pastNoChanges, bool abortable, Body body)
{
  u16 selection = cbi->disknr;
  if (selection != 0 && selection != ZRV_ALL_DISKS) {
    const S_DISKINFO *d = zrvGetDiskInfo(selection);
    if (d != nullptr && d->accessError) {
      return unreadDisk(selection, d);
    }
  }
  QXRC rc = 0;
  for (u16 disk = 1; disk <= zrvPartitionableDisks() &&
                     (rc == 0 || (pastNoChanges && rc == ZRV_NO_CHANGES)) && !(abortable && QxAbort());
       disk++) {
    S_DISKINFO *d = zrvGetDiskInfo(disk);
    if (d == nullptr || !diskSelected(selection, disk)) {
      continue;
    }
    cbi->disknr = disk;
    rc = body(disk, d, rc);
  }
  cbi->disknr = selection;
  return rc;
}

// A read that failed: the walk ends with its rc, or, where the record asks
// to pass over such sectors, the sector is named and the walk goes on.
[[nodiscard]] static QXRC unreadSector(S_CBINFO *cbi, u16 disk, u32 psn, QXRC rc)
{
  if (!cbi->passUnread) {
    return rc;
  }
  QxPrint("\nSector 0x%8.8x on disk %hu cannot be read (rc %u), passed over\n", psn, disk, rc);
  if (cbi->unreadRc == 0) {
    cbi->unreadRc = rc;
  }
  return ZRV_NO_CHANGES;
}

static const char *outcomeEnd(QXRC rc)
{
  if (rc == 0) return " finished";
  if (rc == ZRV_TYPE_MISMATCH || rc == ZRV_NO_CHANGES) return ", no changes made";
  return " failed";
}

// Phase 0, phase 1, the write and phase 2 of one buffer; `processed` tells
// whether phase 0 let the operation go on.
template <typename P>
[[nodiscard]] static QXRC runPhases(P phase, u32 psn, u32 count, u8 *buffer, S_CBINFO *cbi, bool *processed)
{
  *processed = false;
  if (phase(0) != 0) {
    return ZRV_NO_CHANGES;
  }
  *processed = true;
  QXRC rc = phase(1);
  if (rc != ZRV_PENDING) {
    return rc;
  }
  if (!cbi->noWrite) {
    u32 store = zrvtGetDefaultStore();
    if (!cbi->Confirmed && !zrvtCheckWriteAccess(store)) {
      return ZRV_NO_CHANGES;
    }
    rc = zrvtWritePsn(store, psn, count, buffer);
    if (rc != 0) {
      return rc;
    }
    zrvTablesWritten++;
  }
  return phase(2);
}

bool zrvBufferSectorSize(u32 store, u16 *bps)
{
  *bps = zrvtGetSectorSize(store);
  return *bps >= SECTORSIZE && *bps <= ZRV_MAX_BPS;
}

QXRC zrvSelectDiskSectors(u16 disk, u32 *store, u16 *bps)
{
  if (QXRC rc = zrvSelectDisk(disk, 0, 0); rc != 0) {
    return rc;
  }
  *store = zrvtGetDefaultStore();
  return zrvBufferSectorSize(*store, bps) ? 0 : ZRV_INCONSISTENT;
}

// ---------------------------------------------------------------------------
// Runners

QXRC zrvExecOnBootRec(S_PARTINFO *rec, u16 disk, ZRV_BOOTREC_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvExecOnBootRec");
  if (rec == nullptr || op == nullptr) {
    return trace.rc(0);
  }
  if (disk != 0 && disk != ZRV_ALL_DISKS && disk != rec->disknr) {
    QxPrint("Partition %hu is not located on disk %hu\n", rec->id, disk);
    return trace.rc(ZRV_NOT_FOUND);
  }
  u32 store = 0;
  u16 bps = 0;
  QXRC rc = zrvSelectDiskSectors(rec->disknr, &store, &bps);
  if (rc != 0) {
    return trace.rc(rc);
  }
  u32 psn = cbi->useBootSector ? rec->basePsn : rec->brPsn;
  cbi->thisSn = psn;
  std::vector<u8> sector(bps, 0);
  bool fresh = cbi->newEbr && psn != 0;
  if (fresh) {
    QxPrint("Create new EBR at : 0x%8.8x  on disk %hu\n", psn, rec->disknr);
    sector[510] = 0x55;
    sector[511] = 0xAA;
  } else if ((rc = zrvtReadPsn(store, psn, 1, sector.data())) != 0) {
    if (cbi->verbose) {
      QxPrint("%s%s%s\n\n", "Skipped BR", " after read-error, function", " failed");
    }
    return trace.rc(unreadSector(cbi, rec->disknr, psn, rc));
  }
  u8 type = fresh ? ZST_EBR : zrvIdentifySector(psn, sector.data());
  bool apple = type == 'A';
  if (cbi->newMbr && psn == 0 && type != ZST_MBR && !(apple && zrvHasTableSignature(sector.data()))) {
    QxPrint("Create new MBR on : disk %u\n", rec->disknr);
    QxPrint("MBR bootcode used : ");
    if (apple) {
      QxPrint("None, keeping MAC driver-descriptions intact\n");
    } else {
      QxPrint("Zarvo I13X capable, English messages\n");
      // A sector that already carries the table signature keeps its disk
      // signature (and the two bytes after it): systems know the disk by it.
      u8 diskSign[ZRV_MBR_KEEP_SIGN] = {};
      bool keep = zrvHasTableSignature(sector.data());
      if (keep) {
        memcpy(diskSign, sector.data() + ZRV_NTSIGN_OFFSET, sizeof diskSign);
      }
      std::fill(sector.begin(), sector.end(), 0);
      memcpy(sector.data(), zrvMbrTemplate, ZRV_MBR_NEWCODE);
      if (keep) {
        memcpy(sector.data() + ZRV_NTSIGN_OFFSET, diskSign, sizeof diskSign);
      }
    }
    sector[510] = 0x55;
    sector[511] = 0xAA;
  } else if (!fresh) {
    bool fits = cbi->useBootSector ? type == ZST_BOOT
                                   : (type == ZST_MBR || type == ZST_EBR || type == ZST_BOOT_NONSTD);
    if (!fits) {
      if (cbi->verbose) {
        QxPrint("Sector at : %8.8x is not a %s-Boot-Record\n", psn,
                cbi->useBootSector ? "Partition" : "Master- or Extended");
      }
      return trace.rc(ZRV_TYPE_MISMATCH);
    }
  }
  if (cbi->verbose && rec->pitype == ZRV_PI_PARTITION) {
    zrvCompactShowPart(rec);
  }
  bool processed = false;
  rc = runPhases([&](u32 phase) { return op(rec, sector.data(), phase, cbi); },
                 psn, 1, sector.data(), cbi, &processed);
  nav.xtra = psn;
  if (cbi->verbose) {
    QxPrint("%s%s\n\n", processed ? "Process BR" : "Skipped BR", outcomeEnd(rc));
  }
  return rc;
}

QXRC zrvExecOnSectors(ZRV_SECTOR_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvExecOnSectors");
  if (op == nullptr) {
    return trace.rc(0);
  }
  QXRC rc = 0;
  if (cbi->disknr != 0 && cbi->disknr != ZRV_ALL_DISKS && (rc = zrvSelectDisk(cbi->disknr, 0, 0)) != 0) {
    return trace.rc(rc);
  }
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  if (!zrvBufferSectorSize(store, &bps) || cbi->snCount == 0) {
    return trace.rc(0);
  }
  std::vector<u8> buffer;
  u64 bytes = (u64)cbi->snCount * bps;
  if (bytes > ZRV_SECTOR_RUN_MAX) {
    return trace.rc(ZRV_ALLOC_ERROR);
  }
  try {
    buffer.assign((size_t)bytes, 0);
  } catch (...) {
    return trace.rc(ZRV_ALLOC_ERROR);
  }
  rc = zrvtReadPsn(store, cbi->sn, cbi->snCount, buffer.data());
  if (rc == ZRV_SN_LIMIT) {
    if (cbi->verbose) {
      QxPrint("Process sector skipped on read-error at 0x%8.8x\n\n", cbi->sn);
    }
    return trace.rc(0);
  }
  if (rc != 0) {
    return trace.rc(unreadSector(cbi, cbi->disknr, cbi->sn, rc));
  }
  cbi->thisSn = cbi->sn;
  if (cbi->verbose) {
    QxPrint("Preparing work on %u sectors starting at 0x%8.8x on disk %u\n", cbi->snCount, cbi->sn,
            cbi->disknr);
  }
  bool processed = false;
  rc = runPhases([&](u32 phase) { return op(buffer.data(), phase, cbi); },
                 cbi->sn, cbi->snCount, buffer.data(), cbi, &processed);
  if (cbi->verbose) {
    QxPrint("%s%s\n\n", processed ? "Process sectors" : "Skipped sectors", outcomeEnd(rc));
  }
  return rc;
}

// ---------------------------------------------------------------------------
// Iterators over the model

QXRC zrvItteratePart(ZRV_BOOTREC_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvItteratePart");
  if (op == nullptr) {
    return trace.rc(0);
  }
  u16 selection = cbi->disknr;
  QXRC rc = 0;
  for (u16 pid = 1; pid <= zrvPartitions() && (rc == 0 || rc == ZRV_NO_CHANGES); pid++) {
    S_PARTINFO *p = selectedPart(pid, selection, cbi);
    if (p == nullptr) {
      continue;
    }
    cbi->disknr = p->disknr;
    rc = 0;
    if (p->ebrLink != nullptr && cbi->Related == 1) {
      rc = zrvExecOnBootRec(p->ebrLink, p->disknr, op, cbi);
    }
    if (rc == 0 || rc == ZRV_NO_CHANGES) {
      rc = zrvExecOnBootRec(p, p->disknr, op, cbi);
      if (rc == ZRV_TYPE_MISMATCH || rc == ZRV_NO_CHANGES) {
        rc = 0;
      }
    }
  }
  cbi->disknr = selection;
  return trace.rc(rc);
}

QXRC zrvItteratePmbr(ZRV_BOOTREC_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvItteratePmbr");
  if (op == nullptr) {
    return trace.rc(0);
  }
  u16 selection = cbi->disknr;
  u16 count = zrvPartitions();
  std::vector<bool> linkDone(zrvPartitionableDisks() + 1u, false);
  QXRC rc = 0;
  for (u16 n = 0; n < count && (rc == 0 || rc == ZRV_NO_CHANGES); n++) {
    u16 pid = cbi->flag3 ? (u16)(count - n) : (u16)(n + 1);
    S_PARTINFO *p = selectedPart(pid, selection, cbi);
    if (p == nullptr) {
      continue;
    }
    cbi->disknr = p->disknr;
    if (p->primary) {
      rc = zrvExecOnBootRec(p, p->disknr, op, cbi);
    } else if (cbi->Related == 1 && p->disknr < linkDone.size() && !linkDone[p->disknr]) {
      linkDone[p->disknr] = true;
      S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
      rc = zrvExecOnBootRec(d ? d->ebrHead : nullptr, p->disknr, op, cbi);
      if (rc == ZRV_NO_CHANGES) {
        rc = 0;
      }
    }
  }
  cbi->disknr = selection;
  return trace.rc(rc);
}

QXRC zrvItteratePebr(ZRV_BOOTREC_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvItteratePebr");
  if (op == nullptr) {
    return trace.rc(0);
  }
  return trace.rc(forSelectedDisks(cbi, false, false, [&](u16 disk, S_DISKINFO *d, QXRC) {
    QXRC rc = 0;
    u32 steps = 0;
    for (S_PARTINFO *e = d->ebrHead; e != nullptr && rc == 0 && steps < ZRV_EBR_WALK_MAX;
         e = e->ebrLink, steps++) {
      if (cbi->ptype != 0 && e->entry.type != cbi->ptype) {
        continue;
      }
      rc = zrvExecOnBootRec(e, disk, op, cbi);
      if (rc == ZRV_NO_CHANGES) {
        rc = 0;
      }
    }
    return rc;
  }));
}

QXRC zrvItterateFree(ZRV_BOOTREC_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvItterateFree");
  if (op == nullptr) {
    return trace.rc(0);
  }
  return trace.rc(forSelectedDisks(cbi, true, false, [&](u16, S_DISKINFO *d, QXRC) {
    QXRC rc = 0;
    u32 steps = 0;
    for (S_PARTINFO *f = d->freeHead; f != nullptr && (rc == 0 || rc == ZRV_NO_CHANGES) &&
                                      steps < ZRV_FREE_WALK_MAX;
         f = f->freeLink, steps++) {
      if (cbi->ptype != 0 && f->entry.type != cbi->ptype) {
        continue;
      }
      rc = op(f, nullptr, 1, cbi);
      if (rc == 0 && cbi->Related == 1 && f->ebrLink != nullptr) {
        rc = op(f->ebrLink, nullptr, 1, cbi);
      }
    }
    return rc;
  }));
}

// ---------------------------------------------------------------------------
// LVM information sectors: the last sector of each MBR and EBR track

[[nodiscard]] static QXRC oneSector(ZRV_SECTOR_OP op, S_CBINFO *cbi, u32 psn)
{
  cbi->sn = psn;
  cbi->snCount = 1;
  return zrvExecOnSectors(op, cbi);
}

[[nodiscard]] static QXRC skipCounts(QXRC rc, const S_CBINFO *cbi)
{
  return (rc == ZRV_NO_CHANGES && !cbi->stopOnSkip) ? 0 : rc;
}

// The table sector at `table`, the LVM sector of its track and, with
// Option, the signature sector of the volume `sig` (NULL: none). A track of
// one sector has no room for LVM sectors: only its table sector is visited.
[[nodiscard]] static QXRC lvmTrack(ZRV_SECTOR_OP op, S_CBINFO *cbi, u32 table, u32 spt, const S_PARTINFO *sig)
{
  QXRC rc = 0;
  if (cbi->Flag == 1 || cbi->Related) {
    rc = skipCounts(oneSector(op, cbi, table), cbi);
  }
  if (spt <= 1) {
    return rc;
  }
  if ((cbi->Flag == 0 || cbi->Related) && rc == 0) {
    u64 info = (u64)table + spt - 1;
    rc = info > 0xFFFFFFFFull ? 0 : skipCounts(oneSector(op, cbi, (u32)info), cbi);
  }
  if (cbi->Option == 1 && sig != nullptr && rc == 0) {
    rc = skipCounts(oneSector(op, cbi, sig->lastPsn), cbi);
  }
  return rc;
}

QXRC zrvItteratePlvm(ZRV_SECTOR_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvItteratePlvm");
  if (op == nullptr) {
    return trace.rc(0);
  }
  return trace.rc(forSelectedDisks(cbi, true, true, [&](u16 disk, S_DISKINFO *d, QXRC before) {
    cbi->snCount = 1;
    if (d->accessError) {
      return before;
    }
    // Such a disk has no LVM sectors; its tables are still walked for a
    // request of tables (psave, fixchs, pclear).
    if (d->sectors <= 1) {
      if (cbi->Flag != 1 || cbi->Related || cbi->Option == 1) {
        QxPrint("\nDisk %hu, with %hu sectors/track is NOT compatible with LVM\n"
                "There is no room for the LVM information sector(s)\n\n", disk, (u16)d->sectors);
      }
      if (cbi->Flag != 1) {
        return before;
      }
    }
    // The MBR track, then the signature sectors of the primary volumes
    // (by disk number: the reader runs this before the disks' PID ranges
    // are known).
    QXRC rc = lvmTrack(op, cbi, 0, d->sectors, nullptr);
    for (u16 pid = 1; pid <= zrvPartitions() && rc == 0 && cbi->Option == 1 && d->sectors > 1; pid++) {
      S_PARTINFO *p = zrvGetPartInfo(pid);
      if (p != nullptr && p->disknr == disk && p->primary && p->entry.type == 0x35) {
        rc = skipCounts(oneSector(op, cbi, p->lastPsn), cbi);
      }
    }
    // Each EBR track with the volume its EBR holds.
    u32 steps = 0;
    for (S_PARTINFO *e = d->ebrHead; e != nullptr && rc == 0 && steps < ZRV_EBR_WALK_MAX;
         e = e->ebrLink, steps++) {
      S_PARTINFO *held = e->id ? zrvGetPartInfo(e->id) : nullptr;
      if (held != nullptr && held->entry.type != 0x35) {
        held = nullptr;
      }
      rc = lvmTrack(op, cbi, e->basePsn, d->sectors, held);
    }
    cbi->Confirmed = 0;                  // the next disk asks again
    return rc;
  }));
}

QXRC zrvProcessPlvm(ZRV_SECTOR_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvProcessPlvm");
  S_PARTINFO *p = (S_PARTINFO *)cbi->partInfo;
  if (op == nullptr || p == nullptr) {
    return trace.rc(0);
  }
  if (p->geoSectors <= 1) {
    QxPrint("\nDisk %hu with %hu sectors/track is NOT compatible with LVM!\n"
            "There is no room for the LVM information sector(s)\n\n", p->disknr, (u16)p->geoSectors);
    return trace.rc(0);
  }
  u16 selection = cbi->disknr;
  cbi->disknr = p->disknr;
  QXRC rc = lvmTrack(op, cbi, p->brPsn, p->geoSectors, p->entry.type == 0x35 ? p : nullptr);
  cbi->disknr = selection;
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Sections of a partition save file

QXRC zrvItteratePsaved(ZRV_SAVED_OP op, S_CBINFO *cbi)
{
  QxTraceScope trace("zrvItteratePsaved");
  FILE *file = (FILE *)cbi->partInfo;
  if (op == nullptr || file == nullptr) {
    return trace.rc(0);
  }
  QXRC rc = 0;
  u8 header[ZRV_SAVED_HEADER];
  std::vector<u8> sectors((size_t)RBUFSECTORS * SECTORSIZE);
  // Only a clean end of file between records ends the walk: a record cut
  // short or one claiming more sectors than a record can hold is damage.
  size_t got = 0;
  while (!QxAbort() && (got = fread(header, 1, sizeof header, file)) == sizeof header) {
    u32 count = zrvOnDisk<ZRV_PSAVE_HEAD>(header, sizeof header)->count.get();
    if (count == 0 || count > RBUFSECTORS) {
      QxPrint("\nSaved record of %u sectors is damaged\n", count);
      return trace.rc(ZRV_INCONSISTENT);
    }
    size_t bytes = (size_t)count * SECTORSIZE;
    if (fread(sectors.data(), 1, bytes, file) != bytes) {
      QxPrint("\nSaved record of %u sectors is cut short by the end of the file\n", count);
      return trace.rc(ZRV_INCONSISTENT);
    }
    rc = op(sectors.data(), header, cbi);
  }
  if (got != 0 && got != sizeof header) {
    QxPrint("\nSaved record header is cut short by the end of the file\n");
    return trace.rc(ZRV_INCONSISTENT);
  }
  return trace.rc(rc);
}
