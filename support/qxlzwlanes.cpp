// The coder of many buffers at once: what the lanes do not code goes
// through the buffer coder one by one.
#include "support/qx.h"
#include "support/qxlzwpriv.h"

// Fewer buffers go one by one: a turn of the lanes costs the same for any
// number of them, and below this many it costs more than their bytes do in
// the buffer coder.
#define QXZ_LANES_LEAST 7

u32 QxZipLanesWidth(void)
{
  const QxLzwLanesBody *body = qxLzwLanesBody();
  return body ? body->width : 0;
}

QXRC QxZipLanesOpen(QxZipLanes **lanes)
{
  *lanes = nullptr;
  const QxLzwLanesBody *body = qxLzwLanesBody();
  return body ? body->open(lanes) : 0;
}

void QxZipLanesClose(QxZipLanes *lanes)
{
  if (lanes != nullptr) qxLzwLanesBody()->close(lanes);
}

QXRC QxZipLanesCompress(QxZipLanes *lanes, QxZipHandle *h, u32 level, u32 n, const u8 *const *src, u32 srcLen,
                        u8 *const *dst, u32 dstSize, u32 *outLen, QXRC *rc)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  const QxLzwLanesBody *body = qxLzwLanesBody();
  const bool ran = lanes != nullptr && body != nullptr && n >= QXZ_LANES_LEAST && n <= body->width && level == 12
                && srcLen > 0 && body->run(lanes, n, src, srcLen, dst, dstSize, outLen, rc);
  for (u32 r = 0; r < n; r++) {
    if (ran && rc[r] != QXZ_RC_LANE_REDO) {
      // the answers of QxZipBufCompress
      if (rc[r] == 0 && (outLen[r] >= dstSize || outLen[r] >= srcLen)) rc[r] = QXZ_RC_NOT_COMPRESSIBLE;
      continue;
    }
    rc[r] = QxZipBufCompress(h, level, src[r], srcLen, dst[r], dstSize, &outLen[r]);
  }
  return 0;
}
