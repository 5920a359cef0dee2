// I/O speed: reads (and with the write cycle writes back) the current store
// from the current position for about ten seconds and shows the throughput.
#include "engine/commands/zrvcommands.h"
#include <ctime>
#include <vector>

#define SPEED_MAXBUF   262144
#define SPEED_SECONDS  9          // more than this many whole seconds: done

QXRC zrvMeasureIoSpeed(bool writeTest, u32 startLsn)
{
  QxTraceScope trace("zrvMeasureIoSpeed");
  const u32 store = zrvtGetDefaultStore();
  if (writeTest && !zrvtCheckWriteAccess(store)) {
    return 0;
  }
  const u16 bps = zrvtGetSectorSize(store);
  u32 buffer = zrvGetBufferSize(store, 'b', SPEED_MAXBUF);
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  if (buffer == 0) buffer = 1;
  std::vector<u8> data;
  try {
    data.assign((size_t)buffer * bps, 0);
  } catch (...) {
    QxPrint("\nNo memory for a buffer of %u sectors, speed not tested\n", buffer);
    return ZRV_ALLOC_ERROR;
  }
  // Buffers between two clock readings, by the kind of store and the buffer.
  const u8 type = sti[store].storeType;
  u32 interval = (type == ZRV_ST_PHYSDISK || type == ZRV_ST_VIRTDISK) ? 50 : 5;
  if (!writeTest) interval *= 10;
  if (buffer < 10) interval *= 4;
  else if (buffer > 19999) interval = 1;
  else if (buffer > 126) interval /= 5;
  if (interval == 0) interval = 1;

  QxPrint("\nI/O speed for min : 10 seconds Read%s, buffer%6u sect", writeTest ? "/Write" : "-only", buffer);
  zrvSizeBps(" = ", buffer, bps, "\n");
  const u32 size = zrvtGetLogicalSize(store);
  zrvProgressInit(startLsn, startLsn < size ? size - startLsn : 0, true, "I/O tested", true);
  QxFsAutoFailCriticalErrors(true);
  const time_t started = time(nullptr);
  u32 lsn = startLsn;
  QXRC rc = 0;
  for (u32 n = 1; rc == 0 && !QxAbort(); n++) {
    if (lsn >= size) break;                                  // the object ends
    u32 count = size - lsn < buffer ? size - lsn : buffer;
    rc = zrvtRead(store, lsn, count, data.data());
    if (rc != 0) rc = zrvFirstUnreadable(store, lsn, count, data.data(), rc);
    if (rc == 0 && writeTest) rc = zrvtWriteBulk(store, lsn, count, data.data());
    if (rc != 0) break;
    zrvProgressShow(lsn, count, true);
    lsn += count;
    if (n % interval == 0 && difftime(time(nullptr), started) > SPEED_SECONDS) break;
  }
  QxPrint("\n");
  zrvProgressTerm();
  zrvDisplayThroughput(started, lsn - startLsn, bps);
  QxFsAutoFailCriticalErrors(false);
  return rc;              // a failed transfer ends the test: its rc, never a measurement
}

QXRC zrvCmdSpeed(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nTest RAW Read-only speed\n");
    QxPrint("\n Usage:  %s  [-b:sec]  [-w]\n\n   -b:sec = User-defined buffer size, 1 .. track size\n", w);
    QxPrint("   -w     = Use a Read/Write cycle on every buffer\n");
    return 0;
  }
  const u32 store = zrvtGetDefaultStore();
  if (sti[store].storeType == ZRV_ST_UNUSED) {
    zrvNoObjectMessage(store, w);
    return ZRV_NO_DEVICE;
  }
  const bool writeTest = QxaOptionYes(QXA_CUR, 'w');
  if (writeTest && zrvtGetReadOnly(store, nullptr)) {
    QxPrint("\nThe current store is read-only, a Read/Write test ('-w') is not possible!\n");
    return ZRV_READ_ONLY;
  }
  return zrvMeasureIoSpeed(writeTest, nav.thisLsn);
}
