// The steps of the coder lanes that are the same for every body: a run's
// start and end, the rarer steps and moves of one lane, a lane going on
// alone near its room's end.
#include "support/qxlzwlanespriv.h"
#include <algorithm>
#include <cstdlib>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// The rarer steps see a dictionary whose entries need no clearing one by
// one (a lane's table takes a new number after a reset) and that keeps no
// follow bits.
struct QxLaneDict {
  u32 maxWidth() const { return 12; }
  u64 *follows() const { return nullptr; }
  void drop(u32) {}
};

// A string of code `at` in entry e goes to one of its slots, or moves
// another on to its other slot.
#define QXL_KICKS 64
static bool qxlPlace(u32 *t, u32 gen, u32 at, u32 e)
{
  for (u32 kick = 0; kick < QXL_KICKS; kick++) {
    const u32 c = (e >> 12) & 255;
    const u32 s1 = at ^ qxlHash1(c), s2 = QXL_SLOTS + (at ^ qxlHash2(c));
    if (t[s1] >> 20 != gen) { t[s1] = e; return true; }
    if (t[s2] >> 20 != gen) { t[s2] = e; return true; }
    const u32 s = (kick & 1) ? s2 : s1;
    std::swap(t[s], e);
    const u32 moved = (e >> 12) & 255;
    at = s >= QXL_SLOTS ? (s - QXL_SLOTS) ^ qxlHash2(moved) : s ^ qxlHash1(moved);
  }
  return false;
}

bool qxlPlaceLane(QxZipLanes *l, QxlRun *u, u32 r, u32 at, u32 e)
{
  if (qxlPlace(l->t + r * 2 * QXL_SLOTS, u->gen[r], at, e)) return true;
  u->redo |= 1u << r;
  u->active &= ~(1u << r);
  return false;
}

// A lane's next table number; past the last one its table is cleared.
static void qxlNewTable(QxZipLanes *l, u32 r)
{
  if (++l->gen[r] < 4096) return;
  memset(l->t + r * 2 * QXL_SLOTS, 0, sizeof(u32) * 2 * QXL_SLOTS);
  l->gen[r] = 1;
}

// Codes a lane may hold from here before the next rarer step: the width's
// top code while the table grows, the room always; *rareAt the input byte
// past which a full table's ratio is checked.
static inline u32 qxlStop(QxLzwState &s, u32 *rareAt)
{
  const u32 top = 1u << s.width;
  const bool growing = s.nextCode < top;
  const u32 fit = qxLzwFitting(s, QXL_HELD);
  *rareAt = growing ? ~0u : s.resetAt + s.nextCheck;
  return growing ? std::min(fit, top - s.nextCode) : fit;
}

static void qxlPutAll(QxLzwState &s, const u32 *codes, u32 n, bool wide)
{
  if (s.width >= 9 && s.width <= 12 && n > 0 && wide) qxlPutWide(s, codes, n);
  else qxLzwPutAll(s, codes, n);
}

// Lane r's buffer from byte i on, code by code as the buffer coder goes near
// the end of its room, with the lane's table; *at holds the string so far.
// False when a string cannot be placed.
static bool qxlTail(QxZipLanes *l, u32 r, const u8 *src, u32 i, u32 srcLen, u32 *at)
{
  QxLzwState &s = l->s[r];
  u32 *const t = l->t + r * 2 * QXL_SLOTS;
  u32 cur = *at;
  for (; i < srcLen && !s.full; i++) {
    const u32 c = src[i], key = l->gen[r] << 8 | c;
    const u32 e1 = t[cur ^ qxlHash1(c)], e2 = t[QXL_SLOTS + (cur ^ qxlHash2(c))];
    if (e1 >> 12 == key || e2 >> 12 == key) {
      cur = (e1 >> 12 == key ? e1 : e2) & 0xFFF;
      continue;
    }
    if ((s.nextCode >> s.width) == 0) {
      if (!qxlPlace(t, l->gen[r], cur, key << 12 | s.nextCode)) return false;
      s.nextCode++;
    }
    s.put(cur);
    cur = c;
    const u32 rareAt = s.width < 12 ? 0 : s.resetAt + s.nextCheck;
    if (((s.nextCode >> s.width) != 0 && i > rareAt) || s.pos > s.dstSize) {
      const u32 was = s.nextCode;
      qxLzwAfterCode(&s, QxLaneDict{}, l->slots, i);
      if (s.nextCode == QXZ_FIRST && was != QXZ_FIRST) qxlNewTable(l, r);
    }
  }
  *at = cur;
  return true;
}

// The buffers side by side, sixteen bytes of each at a time.
static void qxlInterleave(QxZipLanes *l, const u8 *const *src, u32 srcLen)
{
  u32 p = 0;
#if defined(__x86_64__)
  for (; p + 16 <= srcLen; p += 16) {
    // the loops unrolled whole, so that the rows stay in registers
    __m128i x[16], y[16];
#pragma GCC unroll 16
    for (u32 r = 0; r < 16; r++) x[r] = _mm_loadu_si128((const __m128i *)(src[r] + p));
#pragma GCC unroll 8
    for (u32 i = 0; i < 8; i++) {
      y[i] = _mm_unpacklo_epi8(x[2 * i], x[2 * i + 1]);
      y[i + 8] = _mm_unpackhi_epi8(x[2 * i], x[2 * i + 1]);
    }
#pragma GCC unroll 4
    for (u32 i = 0; i < 4; i++) {
      x[i] = _mm_unpacklo_epi16(y[2 * i], y[2 * i + 1]);
      x[i + 4] = _mm_unpackhi_epi16(y[2 * i], y[2 * i + 1]);
      x[i + 8] = _mm_unpacklo_epi16(y[8 + 2 * i], y[8 + 2 * i + 1]);
      x[i + 12] = _mm_unpackhi_epi16(y[8 + 2 * i], y[8 + 2 * i + 1]);
    }
    // x[4q + k]: bytes 4q..4q+3 of buffers 4k..4k+3
#pragma GCC unroll 4
    for (u32 q = 0; q < 4; q++) {
      const __m128i *z = x + 4 * q;
      const __m128i a0 = _mm_unpacklo_epi32(z[0], z[1]), a1 = _mm_unpackhi_epi32(z[0], z[1]);
      const __m128i b0 = _mm_unpacklo_epi32(z[2], z[3]), b1 = _mm_unpackhi_epi32(z[2], z[3]);
      u8 *o = l->tr + (size_t)(p + 4 * q) * QXL_LANES;
      _mm_storeu_si128((__m128i *)(o + 0), _mm_unpacklo_epi64(a0, b0));
      _mm_storeu_si128((__m128i *)(o + 16), _mm_unpackhi_epi64(a0, b0));
      _mm_storeu_si128((__m128i *)(o + 32), _mm_unpacklo_epi64(a1, b1));
      _mm_storeu_si128((__m128i *)(o + 48), _mm_unpackhi_epi64(a1, b1));
    }
  }
#endif
  for (; p < srcLen; p++)
    for (u32 r = 0; r < QXL_LANES; r++) l->tr[(size_t)p * QXL_LANES + r] = src[r][p];
  memset(l->tr + (size_t)srcLen * QXL_LANES, 0, QXL_LANES);   // the row read past the last turn
}

void qxlBegin(QxZipLanes *l, QxlRun *u, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize)
{
  const u8 *in[QXL_LANES];
  for (u32 r = 0; r < QXL_LANES; r++) in[r] = src[r < n ? r : 0];
  qxlInterleave(l, in, srcLen);
  u->n = n;
  u->active = u->redo = u->tail = 0;
  for (u32 r = 0; r < QXL_LANES; r++) {
    qxlNewTable(l, r);
    u->gen[r] = l->gen[r];
    QxLzwState &s = l->s[r];
    s = {};
    s.width = QXZ_MIN_WIDTH;
    s.nextCode = QXZ_FIRST;
    s.nextCheck = 100;
    s.lastRatio = 100;
    s.dst = r < n ? dst[r] : nullptr;
    s.dstSize = dstSize;
    u->cnt[r] = 0;
    u->next[r] = QXZ_FIRST;
    u->stop[r] = qxlStop(s, &u->rareAt[r]);
    u->at[r] = in[r][0];
    u->tailFrom[r] = 0;
    if (r < n) {
      if (u->stop[r] > 0) u->active |= 1u << r;
      else u->redo |= 1u << r;
    }
  }
  u->grow = u->active;
}

bool qxlRare(QxZipLanes *l, QxlRun *u, u32 r, u32 p)
{
  QxLzwState &s = l->s[r];
  // Only the ratio check of a full table: taken with the codes (of 12
  // bits) still held, it needs no step while the ratio holds.
  if (u->cnt[r] < u->stop[r] && (u->next[r] >> s.width) != 0
      && qxLzwRatioHolds(&s, (u32)(((u64)s.pos * 8 + s.held + (u64)u->cnt[r] * 12) >> 3), p)) {
    u->rareAt[r] = s.resetAt + s.nextCheck;
    return false;
  }
  qxlPutAll(s, l->held + r * QXL_HELD_STRIDE, u->cnt[r], u->wide);
  u->cnt[r] = 0;
  s.nextCode = u->next[r];
  qxLzwAfterCode(&s, QxLaneDict{}, l->slots, p);
  bool renewed = false;
  if (s.nextCode == QXZ_FIRST && u->next[r] != QXZ_FIRST) {
    qxlNewTable(l, r);
    u->gen[r] = l->gen[r];
    renewed = true;
  }
  u->next[r] = s.nextCode;
  u->stop[r] = qxlStop(s, &u->rareAt[r]);
  if (u->next[r] < (1u << s.width)) u->grow |= 1u << r;
  else u->grow &= ~(1u << r);
  // Near the end of the room the buffer coder goes on code by code; so
  // does this lane, after the others.
  if (s.full || u->stop[r] == 0) {
    u->tail |= 1u << r;
    u->tailFrom[r] = p;
    u->active &= ~(1u << r);
  }
  return renewed;
}

void qxlEnd(QxZipLanes *l, QxlRun *u, const u8 *const *src, u32 srcLen, u32 dstSize, u32 *dstPos, QXRC *rc)
{
  for (u32 r = 0; r < u->n; r++) {
    QxLzwState &s = l->s[r];
    bool done = ((u->redo >> r) & 1) == 0;
    if ((u->tail >> r) & 1) {
      // the lane missed at byte tailFrom: its next string starts there
      u->at[r] = src[r][u->tailFrom[r]];
      done = qxlTail(l, r, src[r], u->tailFrom[r] + 1, srcLen, &u->at[r]);
    } else if (done) {
      qxlPutAll(s, l->held + r * QXL_HELD_STRIDE, u->cnt[r], u->wide);
      s.nextCode = u->next[r];
    }
    if (!done) {
      rc[r] = QXZ_RC_LANE_REDO;
      dstPos[r] = 0;
      continue;
    }
    qxLzwFinish(s, true, u->at[r], 12);
    dstPos[r] = s.full ? dstSize : s.pos;
    rc[r] = s.full ? QXZ_RC_NOT_COMPRESSIBLE : 0;
  }
}
