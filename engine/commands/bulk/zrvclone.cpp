// Clone and compare: copies, or compares, a run of sectors from the
// alternate store (FROM) to the current store (TO).
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "support/qxstream.h"
#include "support/qxworker.h"
#include <cctype>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#define CLONE_MAXBUF     262144   // sectors per transfer, at most
#define CLONE_SAME_MULT  256      // same object, no -b: fewer, longer transfers
#define COMP_SAME_MULT   128

static const char *cmd_clone[] = {
  "",
  "Copy or Compare sectors from other to current store (clone)",
  "",
  " Usage: CLONE | COMP [at [size]] [-disk:d | -part:p | -vol:v] [-from:sn] [-at:sn]",
  "",
  "   at           = Start sector in the current (TO) store, default 0",
  "   size         = Number of sectors to handle, default the whole area",
  "",
  "   -disk:d      = Disk to clone FROM or compare with",
  "   -part:p      = Partition to clone FROM or compare with, PID or driveletter",
  "   -vol:v       = Volume to clone FROM or compare with, driveletter",
  "   -image:f     = Image file to clone FROM or compare with",
  "   -D -P -V -I  = The same options in upper case name the TO object",
  "   -at:mcs      = Start sector in the TO store, default 0 MiB",
  "   -from:mcs    = Start sector in the other (FROM) store, default 0 MiB",
  "   -size:mcs    = Number of sectors to handle, default the whole area",
  "   -E:i         = Ignore read errors and continue",
  "   -E:q         = Quit on any read error (batch default)",
  "   -E:c         = Confirm by the user (normal default)",
  "   -list        = Compare: add the differing sectors to the sector list",
  "   -Lvm         = Exclude the LVM signature area, clone the filesystem area only",
  "   -Merge       = Keep the destination contents for sectors that cannot be read,",
  "                  instead of writing the fixed 0xFE pattern there",
  "   -b:sec       = Buffer size in sectors",
  "",
  " mcs-number : [0x|0t]nnnn[,g|m|k|c|s]  hexadecimal or decimal, in GiB, MiB,",
  "              KiB, cylinders or sectors; decimal MiB by default",
  "",
  " Without an explicit disk, partition or volume the alternate store is the source",
  "",
  nullptr
};

namespace {

// The medium a store reads and writes, and where its LSN 0 lies on it.
struct Medium {
  std::string path;     // file or device, "" for a memory disk
  u16         vdisk = 0;
  u64         offset = 0;   // byte position of LSN 0
};

Medium mediumOf(u32 store)
{
  Medium m;
  const S_STOREINFO &si = sti[store];
  switch (si.storeType) {
  case ZRV_ST_IMAGE:
  case ZRV_ST_VOLUME:
  case ZRV_ST_RAWDISK:  m.path = si.name; break;
  case ZRV_ST_PHYSDISK: m.path = zrvDid2DeviceName(si.DiskId) ? zrvDid2DeviceName(si.DiskId) : ""; break;
  case ZRV_ST_VIRTDISK: m.vdisk = zrvDid2RealDiskNr(si.DiskId); break;
  default: break;
  }
  m.offset = (u64)si.basePsn * si.bpsec;
  return m;
}

// The same disk, memory disk or file (by device and inode) behind both.
bool sameMedium(const Medium &a, const Medium &b)
{
  if (a.vdisk || b.vdisk) return a.vdisk != 0 && a.vdisk == b.vdisk;
  return !a.path.empty() && !b.path.empty() && QxSameFile(a.path.c_str(), b.path.c_str());
}

bool tracingToScreen(void) { return QxTrLevel > 0 && !QxTrLogOnly; }

// The read of the next transfer, made by a second thread into a second
// buffer while the current one is written: the system's copies out of and
// into the page cache then run on two cores side by side. Only reads of a
// store of its own go there, one at a time: nothing else touches that store
// meanwhile, and with tracing off the thread prints nothing. The next read
// never touches the sectors the current write covers: a forward copy reads
// ahead above its write, a backward one below it.
struct ReadAhead {
  ZRV_BULKBUF spare;                 // first: outlives the thread
  std::unique_ptr<QxWorker> worker;
  u8  *other = nullptr;              // the buffer the posted read fills
  u32  lsn = 0, count = 0;           // what it reads
  bool posted = false;

  bool start(u32 buffer, u16 bps, u32 sectors)
  {
    if (!zrvBulkAlloc(&spare, buffer, bps, sectors) || spare.sectors < sectors) return false;
    try {
      worker = std::make_unique<QxWorker>();
    } catch (...) {
      return false;
    }
    other = spare.data;
    return true;
  }
  void post(u32 store, u32 first, u32 n)
  {
    if (!worker) return;
    lsn = first;
    count = n;
    posted = true;
    u8 *into = other;
    worker->post([=] { return (s64)zrvtRead(store, first, n, into); });
  }
  // The sectors in *buf: from the read posted for just these (the buffers
  // change places), else read now.
  [[nodiscard]] QXRC read(u32 store, u32 first, u32 n, u8 **buf)
  {
    if (posted) {
      posted = false;
      const QXRC rc = (QXRC)worker->wait();
      if (rc == 0 && first == lsn && n == count) {
        std::swap(*buf, other);
        return 0;
      }
    }
    return zrvtRead(store, first, n, *buf);
  }
};

u32 bufferFor(u32 store, bool same, u32 mult)
{
  u32 buffer = zrvGetBufferSize(store, 'b', CLONE_MAXBUF);
  if (buffer == 0) buffer = 1;
  if (same && !QxaOption(QXA_CUR, 'b')) {
    u64 big = (u64)buffer * mult;
    buffer = big > CLONE_MAXBUF ? CLONE_MAXBUF : (u32)big;
  }
  return buffer;
}

// Both start sectors lie inside their objects; the sectors both can hold.
[[nodiscard]] QXRC areaFits(u32 toStore, u32 toLsn, u32 fromStore, u32 fromLsn, u32 sectors, u32 *doable)
{
  u32 toSize = zrvtGetLogicalSize(toStore), fromSize = zrvtGetLogicalSize(fromStore);
  if (toLsn >= toSize) {
    QxPrint("\nStart sector 0x%8.8X is beyond the end of the TO object (0x%8.8X sectors)!\n", toLsn, toSize);
    return ZRV_BAD_VALUE;
  }
  if (fromLsn >= fromSize) {
    QxPrint("\nStart sector 0x%8.8X is beyond the end of the FROM object (0x%8.8X sectors)!\n", fromLsn, fromSize);
    return ZRV_BAD_VALUE;
  }
  u32 n = sectors;
  if (n > toSize - toLsn) n = toSize - toLsn;
  if (n > fromSize - fromLsn) n = fromSize - fromLsn;
  *doable = n;
  return 0;
}

void shortfall(bool verbose, u32 done, u32 asked)
{
  if (verbose) QxPrint("\nEnd of disk/volume\n");
  QxPrint("\nWARNING: %u of the %u sectors asked for were handled, the object ends there\n", done, asked);
}

// A transfer that failed to read, read again sector by sector: only what
// cannot be read is lost; those sectors get the fill pattern and are marked.
void readEachSector(u32 fromStore, u32 src, u32 chunk, u8 *buf, u16 bps, std::vector<bool> &unread, u32 *bad,
                    u32 *firstBad, QXRC *badRc)
{
  unread.assign(chunk, false);
  for (u32 i = 0; i < chunk; i++) {
    u8 *sector = buf + (size_t)i * bps;
    QXRC one = zrvtRead(fromStore, src + i, 1, sector);
    if (one != 0) {
      memset(sector, ZRV_FILL_BYTE, bps);
      unread[i] = true;
      if ((*bad)++ == 0) {
        *firstBad = src + i;
        *badRc = one;
      }
    }
  }
  if (*bad > 1) zrvtSetFailedLsn(fromStore, *firstBad);   // the one the clone's lines name
}

// Only the runs of sectors that were read are written.
[[nodiscard]] QXRC writeReadRuns(u32 toStore, u32 dst, u32 chunk, const u8 *buf, u16 bps, const std::vector<bool> &unread)
{
  QXRC rc = 0;
  for (u32 i = 0; i < chunk && rc == 0;) {
    if (unread[i]) {
      i++;
      continue;
    }
    u32 j = i;
    while (j < chunk && !unread[j]) j++;
    rc = zrvtWriteBulk(toStore, dst + i, j - i, buf + (size_t)i * bps);
    i = j;
  }
  return rc;
}

void cloneReport(u32 lastDone, u32 done, u32 failures, u16 bps, bool merge, bool verbose, time_t started)
{
  if (!tracingToScreen()) QxPrint("\n");
  QxPrint("Last sector done  : 0x%8.8X", lastDone);
  zrvSizeBps(" size ", done, bps, "\n");
  if (failures) {
    zrvSizeBps("Read failures  on : ", failures, bps, "");
    QxPrint(" sectors, %s in resulting clone.\n", merge ? "not touched" : "0xFE pattern");
  }
  if (verbose) zrvProgressTerm();
  zrvDisplayThroughput(started, done, bps);
}

}  // namespace

QXRC zrvCloneStoreArea(u32 toLsn, u32 sectors, u32 fromStore, u32 fromLsn, bool verbose)
{
  QxTraceScope trace("zrvCloneStoreArea");
  const bool same = sameMedium(mediumOf(fromStore), mediumOf(zrvtGetDefaultStore()));
  ZRV_CLONE_RUN run;
  run.buffer = bufferFor(fromStore, same, CLONE_SAME_MULT);
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  run.merge = QxaOptionYes(QXA_CUR, 'M');
  return trace.rc(zrvCloneArea(toLsn, sectors, fromStore, fromLsn, verbose, &run));
}

// A transfer that did not read whole, read again sector by sector. False
// when the clone stops there, with the read's rc in *rc.
static bool readFailed(u32 fromStore, u32 src, u32 chunk, u8 *buf, u16 bps, QXRC r, char strategy, bool merge,
                       ZRV_CLONE_RUN *run, std::vector<bool> &unread, u32 *failures, QXRC *rc)
{
  u32 bad = 0, firstBad = 0;
  QXRC badRc = r;
  readEachSector(fromStore, src, chunk, buf, bps, unread, &bad, &firstBad, &badRc);
  if (bad == 0) {
    unread.clear();
    return true;
  }
  bool goOn = strategy != 'q' && strategy != 'c';
  if (strategy == 'c') {
    // batch mode goes on without asking, but no one chose the pattern:
    // the clone then ends with the read rc
    if (zrva->batch && !run->anyUnchosen) {
      run->anyUnchosen = true;
      run->unchosen = firstBad;
    }
    goOn = zrva->batch ||
           QxConfirm(0, "Read error on %u sector(s) at 0x%8.8x.\nDo you want to %s to the clone "
                     "destination and continue ? [Y/N]: ", bad, firstBad,
                     merge ? "skip writing this sector(s)" : "write a fixed 0xFE pattern");
    if (goOn) QxPrint("Continue clone  at: %8.8x  ", firstBad);
  }
  if (!goOn) {
    run->badFirst = firstBad;
    run->badCount = bad;
    *rc = badRc;
    return false;
  }
  *failures += bad;             // only these get the pattern (or keep the target)
  return true;
}

QXRC zrvCloneArea(u32 toLsn, u32 sectors, u32 fromStore, u32 fromLsn, bool verbose, ZRV_CLONE_RUN *run)
{
  QxTraceScope trace("zrvCloneArea");
  run->done = 0;
  run->backward = false;
  run->badFirst = run->badCount = 0;
  run->anyUnchosen = false;
  const u32 toStore = zrvtGetDefaultStore();
  const u16 bps = zrvtGetSectorSize(toStore);
  if (fromStore >= ZRV_STORES || zrvtGetSectorSize(fromStore) != bps) {
    QxPrint("\nError: sectorsize of 'to' and 'from' store not equal!\n");
    return trace.rc(ZRV_TYPE_MISMATCH);
  }
  const S_STOREINFO &to = sti[toStore], &from = sti[fromStore];
  if (to.storeType == ZRV_ST_PHYSDISK && to.obj.partid == 0 &&
      (from.storeType != ZRV_ST_PHYSDISK || from.obj.partid != 0) && !zrva->batch) {
    if (!QxConfirm(0, "The TARGET for 'clone' is a (whole) physical disk while the SOURCE is not, this "
                   "could be dangerous! The TARGET must be selected BEFORE using 'clone' by using a "
                   "'part', 'vol' or 'disk' command\n\nAre you sure you selected the right TARGET ? [Y/N] : ")) {
      QxPrint("\nClone operation aborted, no changes made\n");
      return trace.rc(0);
    }
  }
  u32 doable = 0;
  QXRC rc = areaFits(toStore, toLsn, fromStore, fromLsn, sectors, &doable);
  if (rc) return trace.rc(rc);
  const Medium mf = mediumOf(fromStore), mt = mediumOf(toStore);
  const bool same = sameMedium(mf, mt);
  u32 buffer = run->buffer ? run->buffer : zrvtGeoSectors(fromStore);
  const bool merge = run->merge;
  const char strategy = run->strategy ? run->strategy : (char)zrva->eStrategy;
  // A copy towards higher addresses within its own source runs from the end,
  // so that no source sector is overwritten before it was read.
  const u64 fromByte = mf.offset + (u64)fromLsn * bps, toByte = mt.offset + (u64)toLsn * bps;
  const bool backward = same && toByte > fromByte && toByte < fromByte + (u64)doable * bps;
  run->backward = backward;
  // Within its own source no transfer is longer than the distance of the
  // areas: a write that fails or comes back short then only touches sectors
  // whose copy is already written, and nothing exists in memory alone.
  const u64 gap = (toByte > fromByte ? toByte - fromByte : fromByte - toByte) / (bps ? bps : SECTORSIZE);
  const bool overlapping = same && gap != 0 && gap < doable;
  if (overlapping && buffer > gap) buffer = (u32)gap;
  // Whole buffers move many at a time; a transfer that fails to read is
  // done again buffer by buffer, as if there were no bulk transfers.
  ZRV_BULKBUF bulk;
  if (!zrvBulkAlloc(&bulk, buffer, bps, doable)) return trace.rc(ZRV_ALLOC_ERROR);
  u32 span = bulk.sectors;
  if (overlapping && span > gap) span = (u32)(gap / buffer * buffer);
  u8 *buf = bulk.data;
  ReadAhead ahead;
  const bool aheadFits = fromStore != toStore && QxTrLevel == 0 && doable > bulk.sectors &&
                         from.storeType != ZRV_ST_VIRTDISK && to.storeType != ZRV_ST_VIRTDISK;
  if (aheadFits && !ahead.start(buffer, bps, bulk.sectors)) ahead.worker.reset();
  // the read of the transfer after the one of n sectors that ends at `after`
  auto postNext = [&](u32 after, u32 most) {
    if (after >= doable) return;
    const u32 n = doable - after < most ? doable - after : most;
    ahead.post(fromStore, fromLsn + (backward ? doable - after - n : after), n);
  };

  QxPrint("Copy direction SN : %s %s disk, buffer%6u sect", backward ? "Backward," : "Forward, ",
          same ? " same" : "other", buffer);
  zrvSize(" = ", buffer, "\n");
  if (verbose) {
    QxPrint("First sector todo : 0x%8.8X\n", backward && doable ? fromLsn + doable - 1 : fromLsn);
    zrvProgressInit(0, doable, false, "cloned", true);
  }

  const time_t started = time(nullptr);
  u32 done = 0, failures = 0, precise = 0;
  bool aborted = false;
  while (done < doable && rc == 0) {
    if (QxAbort() && !(run->noAbortOnceWritten && done != 0)) {
      aborted = true;
      break;
    }
    run->done = done;
    if (precise == 0 && span > buffer) {
      u32 n = doable - done < span ? doable - done : span;
      u32 offset = backward ? doable - done - n : done;
      if (n > buffer && ahead.read(fromStore, fromLsn + offset, n, &buf) == 0) {
        postNext(done + n, span);
        // The pieces in the order of the copy. After a failed write they go
        // out again one by one from memory (the source may be overwritten
        // already), so the clone ends at the same piece as without bulk.
        const bool again = zrvtWriteBulk(toStore, toLsn + offset, n, buf) != 0;
        for (u32 k = 0; k < n; k += buffer) {
          u32 piece = n - k < buffer ? n - k : buffer;
          if (again) {
            u32 at = backward ? n - k - piece : k;
            rc = zrvtWriteBulk(toStore, toLsn + offset + at, piece, buf + (size_t)at * bps);
            if (rc != 0) break;
          }
          if (verbose) zrvProgressShow(done, piece, true);
          done += piece;
        }
        continue;
      }
      if (n > buffer) precise = n;
    }
    u32 chunk = doable - done < buffer ? doable - done : buffer;
    u32 offset = backward ? doable - done - chunk : done;
    u32 src = fromLsn + offset;
    QXRC r = ahead.read(fromStore, src, chunk, &buf);
    if (r == 0 && precise <= chunk) postNext(done + chunk, span > buffer ? span : buffer);
    std::vector<bool> unread;
    if (r != 0 && !readFailed(fromStore, src, chunk, buf, bps, r, strategy, merge, run, unread, &failures, &rc)) break;
    u32 dst = toLsn + offset;
    if (merge && !unread.empty()) {
      rc = writeReadRuns(toStore, dst, chunk, buf, bps, unread);
    } else {
      rc = zrvtWriteBulk(toStore, dst, chunk, buf);
    }
    if (rc != 0) break;
    if (verbose) zrvProgressShow(done, chunk, true);
    done += chunk;
    precise = precise > chunk ? precise - chunk : 0;
  }

  run->done = done;
  u32 lastDone = backward ? (done ? fromLsn + doable - done : fromLsn) : (done ? fromLsn + done - 1 : fromLsn);
  cloneReport(lastDone, done, failures, bps, merge, verbose, started);
  if (rc == 0 && aborted) rc = ZRV_ABORTED;
  if (rc == 0 && run->anyUnchosen) {
    QxPrint("Unreadable sector : 0x%8.8X first, the clone is not exact (-E:i accepts that)\n", run->unchosen);
    zrvtSetFailedLsn(fromStore, run->unchosen);
    rc = ZRV_READ_FAILED;
  }
  if (rc == 0 && doable < sectors) {
    shortfall(verbose, done, sectors);
    rc = ZRV_WARNINGS;
  }
  return trace.rc(rc);
}

QXRC zrvCompareStoreArea(u32 toLsn, u32 sectors, u32 fromStore, u32 fromLsn, bool verbose)
{
  QxTraceScope trace("zrvCompareStoreArea");
  const u32 toStore = zrvtGetDefaultStore();
  const u16 bps = zrvtGetSectorSize(toStore);
  if (fromStore >= ZRV_STORES || zrvtGetSectorSize(fromStore) != bps) {
    QxPrint("\nError: sectorsize of 'to' and 'from' store not equal!\n");
    return trace.rc(ZRV_TYPE_MISMATCH);
  }
  const bool same = sameMedium(mediumOf(fromStore), mediumOf(toStore));
  const u32 buffer = bufferFor(fromStore, same, COMP_SAME_MULT);
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  const bool listing = QxaOptionYes(QXA_CUR, 'l');
  ZRV_BULKBUF bulkA, bulkB;
  if (!zrvBulkAlloc(&bulkA, buffer, bps, sectors) || !zrvBulkAlloc(&bulkB, buffer, bps, bulkA.sectors)) {
    return trace.rc(ZRV_ALLOC_ERROR);
  }
  const u32 span = bulkB.sectors < bulkA.sectors ? bulkB.sectors : bulkA.sectors;
  u8 *const a = bulkA.data, *const b = bulkB.data;
  QxPrint("Compare to area on: %s disk, buffer%6u sect", same ? "same" : "other", buffer);
  zrvSize(" = ", buffer, "\n");
  (void)zrvInitList(0, "-w", "-d");   // a sector list that is off or full only lists fewer
  u32 doable = 0;
  QXRC rc = areaFits(toStore, toLsn, fromStore, fromLsn, sectors, &doable);
  if (rc) return trace.rc(rc);
  if (verbose) {
    QxPrint("First sector todo : 0x%8.8X\n", fromLsn);
    zrvProgressInit(0, doable, true, "compared", true);
  }

  const time_t started = time(nullptr);
  u32 done = 0, diffs = 0, firstDiff = 0, precise = 0;
  bool aborted = false;
  // One buffer's worth at `at` in both buffers, `done` sectors into the area.
  auto compareChunk = [&](size_t at, u32 chunk) {
    for (u32 i = 0; i < chunk; i++) {
      size_t pos = (at + i) * bps;
      if (memcmp(a + pos, b + pos, bps) == 0) continue;
      if (diffs++ == 0) firstDiff = fromLsn + done + i;
      if (listing) (void)zrvAdd2List(toLsn + done + i, 0, 0);     // a full list is no error here
      else rc = ZRV_TYPE_MISMATCH;                         // ends after this chunk
    }
    if (verbose) zrvProgressShow(done, chunk, true);
    done += chunk;
  };
  while (done < doable && rc == 0) {
    if (QxAbort()) {
      aborted = true;
      break;
    }
    if (precise == 0 && span > buffer) {
      u32 n = doable - done < span ? doable - done : span;
      if (n > buffer && zrvtRead(fromStore, fromLsn + done, n, a) == 0 &&
          zrvtRead(toStore, toLsn + done, n, b) == 0) {
        for (u32 k = 0; k < n && rc == 0; k += buffer) compareChunk(k, n - k < buffer ? n - k : buffer);
        continue;
      }
      if (n > buffer) precise = n;
    }
    u32 chunk = doable - done < buffer ? doable - done : buffer;
    rc = zrvtRead(fromStore, fromLsn + done, chunk, a);
    if (rc != 0) {
      rc = zrvFirstUnreadable(fromStore, fromLsn + done, chunk, a, rc);
      break;
    }
    rc = zrvtRead(toStore, toLsn + done, chunk, b);
    if (rc != 0) {
      rc = zrvFirstUnreadable(toStore, toLsn + done, chunk, b, rc);
      break;
    }
    compareChunk(0, chunk);
    precise = precise > chunk ? precise - chunk : 0;
  }
  if (rc == ZRV_TYPE_MISMATCH && !listing) rc = 0;

  if (!tracingToScreen()) QxPrint("\n");
  QxPrint("Last sector done  : 0x%8.8X", done ? fromLsn + done - 1 : fromLsn);
  zrvSizeBps(" size ", done, bps, "\n");
  if (verbose) zrvProgressTerm();
  zrvDisplayThroughput(started, done, bps);
  if (rc == 0 && aborted) rc = ZRV_ABORTED;
  if (diffs) {
    zrvSizeBps("\nDifferent sectors : ", diffs, bps, "\n");
    if (!listing) {
      QxPrint("First difference  : 0x%8.8x\n", firstDiff);
    } else {
      QxPrint("\nThe sector list %s\n", zrva->snlist && zrva->snlist[0] >= SNLIST_MAX - 1
              ? "is full, not all differences are listed!"
              : "holds all differences, use the 'list' command to\nshow, or 'export' to save the list to a file\n");
    }
    if (rc == 0) rc = ZRV_TYPE_MISMATCH;
  } else if (rc == 0 && doable < sectors) {
    shortfall(verbose, done, sectors);
    rc = ZRV_WARNINGS;
  }
  bool equal = diffs == 0 && rc != ZRV_ABORTED && done == doable;
  if (diffs == 0 && !equal) {
    // stopped before the end: what was not compared may differ or not
    QxPrint("\nThe compare ended early, the %u sectors compared are identical\n", done);
  } else {
    QxPrint("\nThe compared areas are %s%sidentical%s\n", equal ? CBG : CBR, equal ? "" : "NOT ", CNN);
  }
  return trace.rc(rc);
}

// ------------------------------------------------------------------ command

namespace {

void setText(char *dest, size_t room, const char *src)
{
  snprintf(dest, room, "%s", src ? src : "");
}

// Opens what the object option names in `store` with direct calls: the
// operator's text never becomes command text. `what` gets a description.
[[nodiscard]] QXRC openObject(u32 store, char letter, std::string &what)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)letter);
  char c = (char)tolower((u8)letter);
  char value[ZRV_NAME_SIZE] = "";
  if (o->type == QXA_STRING) setText(value, sizeof value, o->value.string);
  else if (o->type == QXA_NUMBER && o->value.number != 0) snprintf(value, sizeof value, "%u", o->value.number);
  if (value[0] == 0) return ZRV_BAD_VALUE;

  const u32 keep = zrvtGetDefaultStore();
  (void)zrvtSetDefaultStore(store);   // a store number below ZRV_STORES: it cannot fail
  S_OBJINFO *obj = &sti[store].obj;
  QXRC rc = ZRV_BAD_VALUE;
  switch (c) {
  case 'd': {
    what = std::string("disk ") + value;
    u16 disk = 0;
    if (o->type == QXA_NUMBER && o->value.number <= ZRV_MAX_DISKNR) disk = (u16)o->value.number;
    if (disk == 0 || disk > zrvGetDiskCount(false)) {
      QxPrint("\nInvalid disk number : %s\n", value);
      break;
    }
    rc = zrvSelectDiskObject(disk, false);
    break;
  }
  case 'p': {
    what = std::string("part ") + value;
    u32 id = 0;
    if (o->type == QXA_NUMBER) id = o->value.number;
    else if (isalpha((u8)value[0]) && (value[1] == 0 || (value[1] == ':' && value[2] == 0))) id = zrvDrive2PartId(value);
    if (id > 0xFFFF) id = 0;
    S_PARTINFO *p = id ? zrvGetPartInfo((u16)id) : nullptr;
    if (p == nullptr && id) {
      (void)zrvReadDiskInfo(0);   // the lookup below tells
      p = zrvGetPartInfo((u16)id);
    }
    if (p == nullptr) {
      QxPrint("\nInvalid partition specification: '%s'\n", value);
      break;
    }
    rc = zrvSelectPartition((u16)id);
    if (rc == 0) {
      obj->objType = ZRV_OBJ_PART;
      obj->disknr = p->disknr;
      obj->partid = (u16)id;
      obj->p = p;
      setText(obj->drive, sizeof obj->drive, p->drive[0] ? p->drive : "--");
      // the partition's own mode: a stale disk mode would select the whole disk again
      setText(obj->fsname, sizeof obj->fsname, p->fsform);
      for (size_t n = strlen(obj->fsname); n > 0 && obj->fsname[n - 1] == ' ';) obj->fsname[--n] = 0;
    }
    break;
  }
  case 'v': {
    char device[ZRV_NAME_SIZE + 8];
    zrvDevVolumeName(value, false, device, sizeof device);
    what = std::string("vol ") + device;
    char fsname[QXFS_NAME_SIZE] = "";
    rc = zrvtOpenVolume(store, device, fsname, false);
    if (rc == 0) {
      obj->p = nullptr;
      obj->disknr = 0;
      obj->partid = 0;
      setText(obj->drive, sizeof obj->drive, device);
      setText(obj->fsname, sizeof obj->fsname, fsname);
    }
    break;
  }
  case 'i': {
    char name[ZRV_NAME_SIZE + 8];
    if (strlen(value) + 5 >= ZRV_NAME_SIZE) {
      QxPrint("\nImage file name too long: %u characters\n", (u32)strlen(value));
      break;
    }
    setText(name, sizeof name, value);
    QxFnameExtension(name, "img");
    what = std::string("im ") + name;
    rc = zrvtOpenFile(store, name, false);
    if (rc == 0) {
      obj->p = nullptr;
      obj->disknr = 0;
      obj->partid = 0;
      setText(obj->drive, sizeof obj->drive, name);
      obj->fsname[0] = 0;                  // the mode follows its first sector
    } else {
      QxPrint("Image file '%s' not found\n", name);
    }
    break;
  }
  default:
    break;
  }
  (void)zrvtSetDefaultStore(keep);   // a store number below ZRV_STORES: it cannot fail
  return rc;
}

const char *givenOf(const char *letters)
{
  for (const char *l = letters; *l; l++) {
    if (QxaOption(QXA_CUR, (u8)*l)) return l;
  }
  return nullptr;
}

// An mcs-number option in sectors of `store`: decimal MiB by default.
u32 optionSectors(char c, u32 store, bool *spoiled)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)c);
  if (o == nullptr) return 0;
  if (o->type != QXA_NUMBER) {
    *spoiled = true;
    return 0;
  }
  u8 unit = (o->unit == ' ' || o->unit == 0) ? (u8)'m' : o->unit;
  return zrvApplyNumberUnit(o->value.number, unit, store);
}

[[nodiscard]] QXRC usage(QXRC rc)
{
  QxShowTxt(cmd_clone);
  return rc;
}

}  // namespace

QXRC zrvCmdClone(const char *)
{
  const char *word = QxaArg(0);
  const bool clone = strcasecmp(word, "clone") == 0;
  const char *what = clone ? "clone" : "compare";
  if (QxaOption(QXA_CUR, '?')) return usage(0);
  const u32 argc = QxaGetArgc(QXA_CUR);
  bool spoiled = false;
  if (argc > 1 && !QxaMutualX(QXA_CUR, 1, "a", "if 'start' is specified", nullptr)) spoiled = true;
  if (argc > 2 && !QxaMutualX(QXA_CUR, 1, "s", "if 'size'  is specified", nullptr)) spoiled = true;
  if (!QxaMutualX(QXA_CUR, 0, "DPVI", "", nullptr) || !QxaMutualX(QXA_CUR, 0, "dpvi", "", nullptr)) spoiled = true;
  if (spoiled) return usage(ZRV_FAILED);

  const u32 toStore = zrvtGetDefaultStore();
  const u32 fromStore = toStore == 1 ? 2 : 1;
  u32 at = optionSectors('a', toStore, &spoiled);
  u32 sizeOpt = optionSectors('s', toStore, &spoiled);
  u32 fromLsn = optionSectors('f', fromStore, &spoiled);
  if (spoiled) return usage(ZRV_FAILED);

  std::string where;
  if (const char *l = givenOf("DPVI")) {
    QXRC rc = openObject(toStore, *l, where);
    if (rc != 0 && where.empty()) return usage(ZRV_FAILED);
    if (rc != 0) {
      QxPrint("\nOpening the object using '%s' failed!\n", where.c_str());
      return rc;
    }
    // the TO store shows another object now: its mode follows
    (void)zrvFsClose();   // a mode left always ends in the empty one
    (void)zrvInitFileSystem();   // the mode shows its own failure; the store stays open
  }
  if (const char *l = givenOf("dpvi")) {
    where.clear();
    QXRC rc = openObject(fromStore, *l, where);
    if (rc != 0 && where.empty()) return usage(ZRV_FAILED);
    if (rc != 0) {
      QxPrint("\nERROR opening the 'FROM' location using '%s'!\n", where.c_str());
      return rc;
    }
  }
  if (argc > 1) at = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
  u32 size = zrvGetSymbolicSize(QxaArg(2), sizeOpt, fromStore, at);
  // a refused start or size: no area of a default is compared (its list
  // would replace the sector list) or copied
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;

  const u32 fromSize = zrvtGetLogicalSize(fromStore), toSize = zrvtGetLogicalSize(toStore);
  bool smaller = false;
  if (size == 0) {
    if (toSize < fromSize) {
      size = at < toSize ? toSize - at : toSize;
      smaller = clone;
    } else {
      size = fromLsn < fromSize ? fromSize - fromLsn : fromSize;
    }
  }
  if (sti[fromStore].storeType == ZRV_ST_UNUSED) {
    QxPrint("\nThe FROM store (object) for %s (%hu) is not linked to any data source!\n", what, (u16)fromStore);
    return usage(ZRV_FAILED);
  }
  const S_OBJINFO &fobj = sti[fromStore].obj;
  if (QxaOptionYes(QXA_CUR, 'L') && fobj.objType == ZRV_OBJ_PART && fobj.p && size > fobj.p->lvmReserved) {
    size -= fobj.p->lvmReserved;
  }

  const u16 bps = zrvtGetSectorSize(fromStore);
  char sizeText[64] = "";
  zrvtrSizeBps(sizeText, "", size, bps, "");
  char fromDescr[ZRV_DESCR_SIZE + 64] = "", toDescr[ZRV_DESCR_SIZE + 64] = "";
  zrvtStoreDescription1(fromStore, fromDescr);
  QxPrint("\n%s\nAlternate %s area FROM :\n", clone ? "Clone  " : "Compare", fromDescr);
  if (sti[toStore].storeType == ZRV_ST_UNUSED) {
    QxPrint("\nThe TO store (object) for %s (%hu) is not linked to any data source!\n", what, (u16)toStore);
    return usage(ZRV_FAILED);
  }
  char position[96] = "";
  if (at != 0 || fromLsn != 0) {
    snprintf(position, sizeof position, "Start position : %8.8X, TO obj start position %8.8x\n", fromLsn, at);
  }
  zrvtStoreDescription1(toStore, toDescr);
  QxPrint("TO object %s\n", toDescr);
  QxPrint("Sectors to handle : %s to LSN: %8.8x", sizeText, at);
  QxPrint(" from: %8.8x\n\n", fromLsn);

  if (!clone) return zrvCompareStoreArea(at, size, fromStore, fromLsn, zrva->Verbosity != 0);

  if (smaller) {
    QxMessage(!zrva->batch, 0, "WARNING: The 'TO' object is smaller than the 'FROM' object, clone will "
              "be truncated and might not be fully functional");
  }
  if (!zrva->batch &&
      !QxConfirm(0, "Make sure the FROM partition is clean (no open files)\nand the TO partition is not in "
                 "use when possible\n\nSize to clone  : %s\nFROM : %s\nTO   : %s\n%s\nAre you sure this is "
                 "what you want to clone ? [Y/N] : ", sizeText, fromDescr, toDescr, position)) {
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(toStore)) return 0;
  QXRC rc = zrvCloneStoreArea(at, size, fromStore, fromLsn, zrva->Verbosity != 0);
  if (rc == 0 || rc == ZRV_WARNINGS) (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  if (rc == 0 && smaller) rc = ZRV_WARNINGS;     // the copy is cut to the TO object
  return rc;
}
