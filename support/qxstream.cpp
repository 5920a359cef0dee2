// Image-file streams: the loops that move a whole request through the
// platform body's single transfers, and the failing body the tests may put
// in front of them.
#include "support/qxstream.h"
#include "support/qxrc.h"
#include <cerrno>

static const QXSTREAM_FAULTS *faults = nullptr;
static QXSTREAM_WRITECHECK writeCheck = nullptr;

void QxStreamSetWriteCheck(QXSTREAM_WRITECHECK check)
{
  writeCheck = check;
}

void QxStreamSetFaults(const QXSTREAM_FAULTS *f)
{
  faults = f;
}

bool QxWriteAllowed(const char *name)
{
  return writeCheck == nullptr || writeCheck(name);
}

QXRC QxStreamOpen(QXSTREAM *s, const char *name, QXSTREAM_MODE mode)
{
  s->fault = 0;
  s->err = 0;
  s->sys = -1;
  if (mode != QXS_READ && !QxWriteAllowed(name)) return ZRV_BAD_VALUE;
  QXRC rc = QxStreamOpenBody(s, name, mode);
  if (rc == 0 && faults != nullptr) s->fault = faults->open(name);
  return rc;
}

void QxStreamClose(QXSTREAM *s)
{
  if (s->fault != 0 && faults != nullptr) faults->close(s->fault);
  s->fault = 0;
  QxStreamCloseBody(s);
}

int QxStreamTakeError(QXSTREAM *s)
{
  int err = s->err;
  s->err = 0;
  return err;
}

// How many bytes the next transfer may move: n, fewer when the failing body
// cuts it short, or -1 with the stream's error set.
static s64 allowed(QXSTREAM *s, bool write, size_t n)
{
  if (s->fault == 0 || faults == nullptr) return (s64)n;
  s64 at = QxStreamTell(s);
  u64 size = 0;
  if (at < 0 || (write && !QxStreamSize(s, &size))) {
    s->err = errno;
    return -1;
  }
  int err = write ? faults->write(s->fault, (u64)at, size, &n) : faults->read(s->fault, (u64)at, &n);
  if (err) {
    s->err = err;
    return -1;
  }
  return (s64)n;
}

s64 QxStreamRead(QXSTREAM *s, void *buf, size_t n)
{
  size_t got = 0;
  while (got < n) {
    s64 may = allowed(s, false, n - got);
    if (may < 0) return -1;
    if (may == 0) break;
    s64 r = QxStreamReadSome(s, (u8 *)buf + got, (size_t)may);
    if (r < 0) {
      s->err = errno;
      return -1;
    }
    if (r == 0) break;
    got += (size_t)r;
  }
  return (s64)got;
}

size_t QxStreamWrite(QXSTREAM *s, const void *buf, size_t n)
{
  size_t done = 0;
  while (done < n) {
    s64 may = allowed(s, true, n - done);
    if (may <= 0) break;
    s64 r = QxStreamWriteSome(s, (const u8 *)buf + done, (size_t)may);
    if (r < 0) s->err = errno;
    if (r <= 0) break;
    done += (size_t)r;
  }
  return done;
}
