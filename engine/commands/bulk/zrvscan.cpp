// Bad-sector scan: reads the whole current object from the current position
// in buffers and lists the sectors that cannot be read; with the write test
// every buffer is also written inverted, read back, compared and restored.
#include "engine/commands/zrvcommands.h"
#include "engine/slt/zrvslt.h"
#include <cstring>
#include <ctime>

namespace {

const char *stepName[] = {"SectorRead ", "InvertWrite", "VerifyRead ", "VerifyComp "};

// The sector list is the scan's result: element 0 holds the count.
void listReset(void) { (void)zrvInitList(0, "-w", "-d"); }   // a sector list that is off or full only lists fewer

u32 listCount(void) { return zrva->snlist ? zrva->snlist[0] : 0; }

// Set when the scan refused to run or stopped because data was lost: the
// command then reports that rc instead of a count of bad sectors.
QXRC stopRc = 0;

// Where Escape stopped the scan (L32_NONE: it ran to its end): the sectors
// from there on were never read, so no count of bad sectors covers them.
u32 abortedAt = L32_NONE;

void listAdd(u32 sn) { (void)zrvAdd2List(sn, 0, 0); }   // a sector list that is off or full only lists fewer

}  // namespace

QXRC zrvBadSectorScan(bool writeTest, bool showOwner, u32 startLsn)
{
  QxTraceScope trace("zrvBadSectorScan");
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  // The write test keeps its second buffer in the upper half of rbuf.
  u32 buffer = zrvGetBufferSize(store, 'b', RBUFSECTORS / 2);
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  if (buffer == 0) buffer = 1;
  nav.xtra = startLsn;
  stopRc = 0;
  abortedAt = L32_NONE;
  if (writeTest && !zrvtCheckWriteAccess(store)) {       // reading alone needs no write access
    return trace.rc(0);
  }
  if (writeTest && zrvtGetReadOnly(store, nullptr)) {
    // every inverted write would be refused and show up as a bad spot
    QxPrint("\nThe current store is read-only, a Read/Write scan ('-w') is not possible!\n");
    stopRc = ZRV_READ_ONLY;
    return trace.rc(stopRc);
  }
  u32 size = zrvtGetLogicalSize(store);
  u32 todo = startLsn < size ? size - startLsn : 0;
  u8 *data = rbuf;
  u8 *check = rbuf + (size_t)(RBUFSECTORS / 2) * bps;
  // Reading alone moves many buffers per call; a transfer that fails is
  // scanned again buffer by buffer, so the list is the same as without it.
  ZRV_BULKBUF bulk;
  u32 span = buffer;
  if (!writeTest && zrvBulkAlloc(&bulk, buffer, (u16)bps, todo)) span = bulk.sectors;

  QxPrint("SectorScan method : %s Read%s, buffer%6u sect", buffer == 1 ? "Precise" : "Fast",
          writeTest ? "/Write" : "-only", buffer);
  zrvSizeBps(" = ", buffer, (u16)bps, "\n");
  zrvProgressInit(startLsn, todo, true, "scanned", true);
  QxFsAutoFailCriticalErrors(true);
  listReset();

  time_t started = time(nullptr);
  u32 lsn = startLsn;
  u32 done = 0;
  QXRC rc = 0;
  u32 precise = 0;                 // sectors to scan buffer by buffer
  while (done < todo && !QxAbort() && listCount() < SNLIST_MAX - 1) {
    if (precise == 0 && span > buffer) {
      u32 n = todo - done < span ? todo - done : span;
      if (n > buffer) {
        rc = zrvtRead(store, lsn, n, bulk.data);
        if (rc == 0) {
          for (u32 k = 0; k < n; k += buffer) {
            u32 count = n - k < buffer ? n - k : buffer;
            zrvProgressShow(lsn, count, true);
            lsn += count;
          }
          done += n;
          continue;
        }
        precise = n;
      }
    }
    u32 count = todo - done < buffer ? todo - done : buffer;
    u32 step = 0;
    rc = zrvtRead(store, lsn, count, data);
    if (rc == 0 && writeTest) {
      for (size_t i = 0; i < (size_t)count * bps; i++) check[i] = (u8)~data[i];
      step = 1;
      rc = zrvtWriteBulk(store, lsn, count, check);
      if (rc == 0) {
        step = 2;
        memset(check, 0xEE, (size_t)count * bps);
        rc = zrvtRead(store, lsn, count, check);
      }
      if (rc == 0) {
        step = 3;
        for (size_t i = 0; i < (size_t)count * bps && rc == 0; i++) {
          if ((u8)~check[i] != data[i]) rc = ZRV_FAILED;
        }
      }
      QXRC back = zrvtWriteBulk(store, lsn, count, data);   // the data as first read go back
      if (back != 0) {
        // a bad spot too; the inverted data may still be on the disk, so
        // nothing more is touched
        zrvLsx("\nData LOST at      : ", lsn, CBR, "");
        QxPrint("  %2u sectors could not be restored, RC:%3u\n", count, back);
        for (u32 i = 0; i < count; i++) listAdd(lsn + i);
        rc = stopRc = back;
        break;
      }
    }
    if (rc == ZRV_SN_LIMIT) break;           // the object ended early
    if (rc != 0) {
      zrvLsx("\nBad spot found at : ", lsn, CBW, "");
      QxPrint("  %2u sectors %s RC:%3u ", count, stepName[step], rc);
      if (zrva->SINF->disknr) {
        u32 psn = zrvtLSN2Psn(store, lsn);
        u32 c = 0, h = 0, s = 0;
        (void)zrvtPsn2Chs(store, psn, &c, &h, &s);   // the default store is valid; L32_NONE shows as 0/0/1
        QxPrint("%s Cyl:%5u H:%3u S:%2u%s", CNY, c, h, s, CNN);
        zrvLsx(" = ", psn, CNG, "");
      }
      QxPrint("\n");
      if (showOwner && zrvSlTableStatus(nullptr) == 0) {
        u32 previous = L32_NONE;
        u32 enabled = zrva->snlEnabled;
        zrva->snlEnabled = 0;
        (void)zrvDisplaySltIdInfo(lsn, &previous);   // a display: it shows its own errors
        zrva->snlEnabled = enabled;
      }
      zrvLsx("\nContinue scanning : ", lsn + 1, CBW, "  ");
      for (u32 i = 0; i < count; i++) listAdd(lsn + i);
    }
    zrvProgressShow(lsn, count, true);
    lsn += count;
    done += count;
    precise = precise > count ? precise - count : 0;
  }
  if (done >= todo && stopRc == 0) rc = ZRV_SN_LIMIT;      // ran to the end of the object

  QxPrint("\n\n");
  zrvProgressTerm();
  zrvDisplayThroughput(started, lsn - startLsn, (u16)bps);
  if (listCount() >= SNLIST_MAX - 1) QxPrint("Maximum number of bad-sectors reached\n");
  QxFsAutoFailCriticalErrors(false);
  if (QxAbort()) {
    nav.down = lsn;
    if (done < todo && stopRc == 0) abortedAt = lsn;
  }
  return trace.rc(rc);
}

QXRC zrvCmdScan(const char *)
{
  const char *w = QxaArg(0);
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nSCAN disk or partition for unreadable (bad) sectors\n");
    QxPrint("\n Usage:  %s  [-b:sec] [-w] [-a-]\n\n"
            "   -b:sec = Use a user-defined buffer size, 1 .. tracksize\n"
            "   -w     = Use a full Read/Write/Verify/Write cycle (slow!)\n"
            "   -a-    = NO automatic id (SLT) display for bad sectors\n", w);
    return 0;
  }
  u32 store = zrvtGetDefaultStore();
  if (sti[store].storeType == ZRV_ST_UNUSED) {
    zrvNoObjectMessage(store, w);
    return ZRV_NO_DEVICE;
  }
  bool writeTest = QxaOptionYes(QXA_CUR, 'w') || a1[0] == 'w' || a1[0] == 'W';
  // -a- switches the owner display off, as the usage says; so does an
  // argument 2 that begins with N, unless -a asks for the display
  const bool ownerOff = QxaOption(QXA_CUR, 'a') && !QxaOptionYes(QXA_CUR, 'a');
  bool showOwner = !ownerOff;
  if ((a2[0] == 'n' || a2[0] == 'N') && !QxaOption(QXA_CUR, 'a')) showOwner = false;
  u32 buffer = zrvGetBufferSize(zrvtGetDefaultStore(), 'b', RBUFSECTORS / 2);
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;
  // a stop is kept in stopRc; the end of the object is its usual rc
  (void)zrvBadSectorScan(writeTest, showOwner, nav.thisLsn);
  u32 bad = listCount();
  zrva->zrv_number = bad;              // the count is the command's value, not its rc
  if (stopRc != 0) return stopRc;
  if (abortedAt != L32_NONE) {
    // an aborted scan says nothing of the sectors it did not reach
    zrvLsx("\nScan aborted at   : ", abortedAt, CBW, ", the sectors from there on were not scanned\n");
    if (bad) QxPrint("%u Bad sectors found before, use 'list -w' to show them\n", bad);
    return ZRV_ABORTED;
  }
  if (bad == 0) {
    QxPrint("\nNo bad sectors were detected during the scan.\n");
    if (!writeTest) {
      QxPrint("\nUse the '-w' option for a full Read/Write/Verify/Write scan,\n"
              "very exhaustive and it will leave all data intact.\n");
    }
  } else {
    QxPrint("%u Bad sectors found!  You can use the 'list -w' command to show,\n"
            "or the 'export' command to save the list to a file.\n"
            "Be aware that verbose listing (list -d) will re-read all the\n"
            "bad sectors, which will be very time consuming!\n\n"
            "When a buffer size larger than 1 has been used, you can use the '-b:1'\n"
            "option on 'scan' to get maximum precision/minimum number of bad sectors\n"
            "The current setting for the buffer size is: %u\n", bad, buffer);
    zrva->explainRc = 0;
  }
  return bad ? ZRV_READ_FAILED : 0;
}
