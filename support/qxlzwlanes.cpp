// The coder of many buffers at once: the body the processor runs, and what
// the lanes do not code goes through the buffer coder one by one.
#include "support/qx.h"
#include "support/qxlzwlanespriv.h"
#include <cstdlib>
#include <cstring>

// Fewer buffers go one by one: a turn of the lanes costs the same for any
// number of them, and below this many it costs more than their bytes do in
// the buffer coder.
#define QXZ_LANES_LEAST 7

// The widest body the processor has; ZARVO_LANES (for measurement) picks a
// narrower one: "0" none, "avx2" the narrow vectors'. Another value counts
// as unset.
static QxlBody qxlPick(const char *which)
{
  if (which != nullptr && strcmp(which, "0") == 0) return nullptr;
  if (which != nullptr && strcmp(which, "avx2") == 0) return qxlBody256();
  const QxlBody wide = qxlBody512();
  return wide ? wide : qxlBody256();
}

static QxlBody &qxlChosen(void)
{
  static QxlBody body = qxlPick(getenv("ZARVO_LANES"));
  return body;
}

bool QxZipLanesUse(const char *which)
{
  const QxlBody body = qxlPick(which);
  qxlChosen() = body;
  return body != nullptr;
}

u32 QxZipLanesWidth(void)
{
  return qxlChosen() ? QXL_LANES : 0;
}

void QxZipLanesClose(QxZipLanes *l)
{
  if (l == nullptr) return;
  free(l->t);
  free(l->held);
  free(l->tr);
  free(l);
}

QXRC QxZipLanesOpen(QxZipLanes **lanes)
{
  *lanes = nullptr;
  if (qxlChosen() == nullptr) return 0;
  QxZipLanes *l = (QxZipLanes *)calloc(1, sizeof(QxZipLanes));
  if (l == nullptr) return ZRV_ALLOC_ERROR;
  // table number 0: free
  l->t = (u32 *)calloc(QXL_SPARE + QXL_LANES, sizeof(u32));
  l->held = (u32 *)malloc(sizeof(u32) * QXL_HELD_STRIDE * QXL_LANES);
  if (l->t == nullptr || l->held == nullptr) {
    QxZipLanesClose(l);
    return ZRV_ALLOC_ERROR;
  }
  *lanes = l;
  return 0;
}

// The buffers side by side need a row per byte; false when there is no
// room for them (the buffers go one by one).
static bool qxlRoom(QxZipLanes *l, u32 srcLen)
{
  if (l->trBytes >= srcLen) return true;
  free(l->tr);
  l->tr = (u8 *)malloc((size_t)srcLen * QXL_LANES + 64);
  l->trBytes = l->tr ? srcLen : 0;
  return l->tr != nullptr;
}

QXRC QxZipLanesCompress(QxZipLanes *lanes, QxZipHandle *h, u32 level, u32 n, const u8 *const *src, u32 srcLen,
                        u8 *const *dst, u32 dstSize, u32 *outLen, QXRC *rc)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  const QxlBody body = qxlChosen();
  const bool ran = lanes != nullptr && body != nullptr && n >= QXZ_LANES_LEAST && n <= QXL_LANES && level == 12
                && srcLen > 0 && qxlRoom(lanes, srcLen) && body(lanes, n, src, srcLen, dst, dstSize, outLen, rc);
  if (lanes != nullptr) lanes->handedBack = 0;
  for (u32 r = 0; r < n; r++) {
    if (ran && rc[r] != QXZ_RC_LANE_REDO) {
      // the answers of QxZipBufCompress
      if (rc[r] == 0 && (outLen[r] >= dstSize || outLen[r] >= srcLen)) rc[r] = QXZ_RC_NOT_COMPRESSIBLE;
      continue;
    }
    if (ran) lanes->handedBack++;
    rc[r] = QxZipBufCompress(h, level, src[r], srcLen, dst[r], dstSize, &outLen[r]);
  }
  return 0;
}

u32 QxZipLanesHandedBack(const QxZipLanes *lanes)
{
  return lanes != nullptr ? lanes->handedBack : 0;
}
