// Image-file streams: the loops that move a whole request through the
// platform body's single transfers.
#include "support/qxstream.h"

s64 QxStreamRead(QXSTREAM *s, void *buf, size_t n)
{
  size_t got = 0;
  while (got < n) {
    s64 r = QxStreamReadSome(s, (u8 *)buf + got, n - got);
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  return (s64)got;
}

size_t QxStreamWrite(QXSTREAM *s, const void *buf, size_t n)
{
  size_t done = 0;
  while (done < n) {
    s64 r = QxStreamWriteSome(s, (const u8 *)buf + done, n - done);
    if (r <= 0) break;
    done += (size_t)r;
  }
  return done;
}
