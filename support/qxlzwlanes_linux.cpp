// The coder of many buffers at once: sixteen buffers of one length go on
// in step, one byte of each per turn. One buffer's search is a chain of
// table loads, each waiting for the one before; sixteen chains in the lanes
// of the wide vectors overlap their loads, and no lane branches on where
// its strings end. Each buffer has a table of its own, small enough that
// all sixteen stay near the core, and writes the very stream of the buffer
// coder: the same strings, codes, widths, checks and resets.
#include "support/qx.h"
#include "support/qxlzwpriv.h"
#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The vector headers' own undefined vectors (the shifts start from one).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

#define QXL_LANES 16
#define QXL_SLOTS 8192                   // per table; two tables per lane
#define QXL_HELD  1024                   // codes held back per lane
#define QXL_KICKS 64

// A lane's table: a string of code `at` and byte c may sit in one slot of
// each of two tables, at at ^ hash(c); all 12-bit codes of one byte fall on
// different slots, so a slot and the byte it holds tell the code. A slot
// holds gen << 20 | c << 12 | code, where gen numbers the lane's tables
// since it was cleared: a slot of an older number is free, and a new table
// is a new number. A new string goes where one of its two slots is free,
// else it moves a string to its other slot (a table at most half full
// rarely needs that, and a lane that cannot place one goes back to the
// buffer coder).
static const u32 qxlK1 = 0x9E3779B1u, qxlK2 = 0x85EBCA6Bu;
static inline u32 qxlHash1(u32 c) { return (c * qxlK1) >> 19; }
static inline u32 qxlHash2(u32 c) { return (c * qxlK2) >> 19; }

struct QxZipLanes {
  u32 *t;                                // per lane 2 * QXL_SLOTS
  u32 *held;                             // per lane QXL_HELD
  u8 *tr;                                // byte p of lane r at p * QXL_LANES + r
  u32 trBytes;
  u32 gen[QXL_LANES];                    // each lane's table number, 1..4095
  // What a reset walks: the lanes keep no list of slots, so it goes over
  // this one.
  u32 slots[4096];
  QxLzwState s[QXL_LANES];
};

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
__attribute__((target("avx2"))) static void qxlInterleave(QxZipLanes *l, const u8 *const *src, u32 srcLen)
{
  u32 p = 0;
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
  for (; p < srcLen; p++)
    for (u32 r = 0; r < QXL_LANES; r++) l->tr[(size_t)p * QXL_LANES + r] = src[r][p];
  memset(l->tr + (size_t)srcLen * QXL_LANES, 0, QXL_LANES);   // the row read past the last turn
}

#define QXL_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// Codes of 9 to 12 bits go out sixteen at a time: 2 x width whole bytes.
// Code k is shifted into a 24-bit window that starts at its first byte,
// and each byte of the sixteen is the bytes of the (at most two) codes
// that reach into it. The bytes then go out shifted by the bits held before
// them (0-7): as 16-bit words of a byte and the byte before it, where the
// byte before the first is the bits held, or the low byte of the code
// before the sixteen.
struct QxlPack {
  alignas(64) u8 first[64], second[64];   // per word byte, a byte of the windows (or a zero one)
  alignas(64) u32 shift[16];              // per code, into its window
};

static const QxlPack *qxlPacks(void)
{
  static const auto packs = [] {
    std::array<QxlPack, 4> p{};
    const u8 zero = 3, before = 63;        // windows are 24 bits; the byte before goes into code 15's top
    for (u32 w = 9; w <= 12; w++) {
      QxlPack &k = p[w - 9];
      u8 a[24], b[24];                     // per byte of the sixteen, the bytes that make it
      for (u32 i = 0; i < 2 * w; i++) a[i] = b[i] = zero;
      for (u32 c = 0; c < 16; c++) {
        const u32 from = c * w / 8, to = ((c + 1) * w - 1) / 8;
        k.shift[c] = 24 - w - (c * w) % 8;
        for (u32 i = from; i <= to; i++) (a[i] == zero ? a[i] : b[i]) = (u8)(4 * c + 2 - (i - from));
      }
      for (u32 i = 0; i < 32; i++) {
        const bool in = i < 2 * w;
        k.first[2 * i] = in ? a[i] : zero;
        k.second[2 * i] = in ? b[i] : zero;
        k.first[2 * i + 1] = !in ? zero : i == 0 ? before : a[i - 1];
        k.second[2 * i + 1] = !in || i == 0 ? zero : b[i - 1];
      }
    }
    return p;
  }();
  return packs.data();
}

QXL_VBMI static void qxlPutWide(QxLzwState &s, const u32 *codes, u32 n)
{
  u64 bits = s.bits;
  u32 held = s.held, pos = s.pos;
  u8 *const dst = s.dst;
  for (; held >= 8; held -= 8, bits <<= 8) dst[pos++] = (u8)(bits >> 56);
  const u32 width = s.width;
  const QxlPack &k = qxlPacks()[width - 9];
  const __m512i first = _mm512_load_si512(k.first), second = _mm512_load_si512(k.second);
  const __m512i shift = _mm512_load_si512(k.shift);
  const __m128i held16 = _mm_cvtsi32_si128((int)held);
  u32 before = held ? (u32)(bits >> 56) >> (8 - held) : 0;
  // sixteen codes (m of them, the rest zeros): their bytes, shifted
  auto bytes = [&](const u32 *c, u32 m) QXL_VBMI {
    __m512i v = _mm512_sllv_epi32(_mm512_maskz_loadu_epi32((__mmask16)((1u << m) - 1), c), shift);
    v = _mm512_mask_or_epi32(v, 0x8000, v, _mm512_set1_epi32((int)(before << 24)));
    const __m512i words = _mm512_or_si512(_mm512_permutexvar_epi8(first, v), _mm512_permutexvar_epi8(second, v));
    return _mm512_cvtepi16_epi8(_mm512_srl_epi16(words, held16));
  };
  const __mmask32 all = (__mmask32)((1ull << (2 * width)) - 1);
  u32 j = 0;
  for (; j + 16 <= n; j += 16) {
    _mm256_mask_storeu_epi8(dst + pos, all, bytes(codes + j, 16));
    pos += 2 * width;
    before = codes[j + 15] & 255;          // the last byte is all code 15's
  }
  if (j > 0) bits = held ? (u64)before << (64 - held) : 0;   // its low bits are the ones held
  if (j < n) {
    // the last few, with zeros after them: whole bytes out, the part byte held
    const u32 m = n - j, total = held + m * width, whole = total / 8;
    alignas(32) u8 out[32];
    const __m256i b = bytes(codes + j, m);
    _mm256_store_si256((__m256i *)out, b);
    _mm256_mask_storeu_epi8(dst + pos, (__mmask32)((1ull << whole) - 1), b);
    pos += whole;
    held = total % 8;
    bits = (u64)out[whole] << 56;
  }
  s.bits = bits;
  s.held = held;
  s.pos = pos;
}

static void qxlPutAll(QxLzwState &s, const u32 *codes, u32 n)
{
  static const bool vbmi = __builtin_cpu_supports("avx512vbmi");
  if (s.width >= 9 && s.width <= 12 && n > 0 && vbmi) qxlPutWide(s, codes, n);
  else qxLzwPutAll(s, codes, n);
}

#define QXL_WIDE __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx2,bmi")))

// Byte p of every lane.
QXL_WIDE static inline __m512i qxlRow(const QxZipLanes *l, u32 p)
{
  return _mm512_cvtepu8_epi32(_mm_loadu_si128((const __m128i *)(l->tr + (size_t)p * QXL_LANES)));
}

// Each lane's slot of its string `at` (its lane's first slot above the
// code) and byte c in one table (k its hash, second the second table's bit).
QXL_WIDE static inline __m512i qxlSlot(__m512i at, __m512i c, __m512i k, __m512i second)
{
  return _mm512_xor_si512(at, _mm512_or_si512(_mm512_srli_epi32(_mm512_mullo_epi32(c, k), 19), second));
}

QXL_WIDE static inline __m512i qxlLook(const int *t, __mmask16 m, __m512i slot)
{
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, slot, t, 4);
}

QXL_WIDE static void qxlRun(QxZipLanes *l, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize,
                   u32 *dstPos, QXRC *rc)
{
  const u8 *in[QXL_LANES];
  for (u32 r = 0; r < QXL_LANES; r++) in[r] = src[r < n ? r : 0];
  qxlInterleave(l, in, srcLen);
  alignas(64) u32 cnt[QXL_LANES], stop[QXL_LANES], rareAt[QXL_LANES], next[QXL_LANES], atv[QXL_LANES];
  u32 tailFrom[QXL_LANES];               // a lane near its room's end goes on alone from there
  u32 active = 0, redo = 0, tail = 0;
  alignas(64) u32 gen[QXL_LANES];
  for (u32 r = 0; r < QXL_LANES; r++) {
    qxlNewTable(l, r);
    gen[r] = l->gen[r];
    QxLzwState &s = l->s[r];
    s = {};
    s.width = QXZ_MIN_WIDTH;
    s.nextCode = QXZ_FIRST;
    s.nextCheck = 100;
    s.lastRatio = 100;
    s.dst = r < n ? dst[r] : nullptr;
    s.dstSize = dstSize;
    cnt[r] = 0;
    next[r] = QXZ_FIRST;
    stop[r] = qxlStop(s, &rareAt[r]);
    atv[r] = in[r][0];
    if (r < n) {
      if (stop[r] > 0) active |= 1u << r;
      else redo |= 1u << r;
    }
  }
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i laneT = _mm512_mullo_epi32(lane, _mm512_set1_epi32(2 * QXL_SLOTS));
  const __m512i laneH = _mm512_mullo_epi32(lane, _mm512_set1_epi32(QXL_HELD));
  const __m512i one = _mm512_set1_epi32(1), m12 = _mm512_set1_epi32(0xFFF);
  const __m512i k1 = _mm512_set1_epi32((int)qxlK1), k2 = _mm512_set1_epi32((int)qxlK2);
  const __m512i second = _mm512_set1_epi32(QXL_SLOTS);                // a bit above every slot of a table
  int *const t = (int *)l->t;
  int *const held = (int *)l->held;
  // a lane's strings carry its first slot above their code, so that the
  // string found is the next address with nothing added
  __m512i at = _mm512_or_si512(_mm512_load_si512(atv), laneT);
  __m512i vcnt = _mm512_setzero_si512(), vnext = _mm512_set1_epi32(QXZ_FIRST);
  __m512i vstop = _mm512_load_si512(stop), vrare = _mm512_load_si512(rareAt);
  __mmask16 act = (__mmask16)active, grow = act;
  __m512i vgen = _mm512_load_si512(gen);
  const __m512i zero = _mm512_setzero_si512();
  __m512i c = qxlRow(l, 1);
  __m512i s1 = qxlSlot(at, c, k1, zero), s2 = qxlSlot(at, c, k2, second);
  __m512i e1 = qxlLook(t, act, s1), e2 = qxlLook(t, act, s2);
  __m512i pslot = _mm512_setzero_si512(), pentry = _mm512_setzero_si512();
  __mmask16 pput = 0;
  for (u32 p = 1; p < srcLen && act; p++) {
    // the last turn's new string may sit in a slot read before it was stored
    e1 = _mm512_mask_mov_epi32(e1, pput & _mm512_cmpeq_epi32_mask(pslot, s1), pentry);
    e2 = _mm512_mask_mov_epi32(e2, pput & _mm512_cmpeq_epi32_mask(pslot, s2), pentry);
    pput = 0;
    // a slot of this table holding this byte holds the string of `at`
    const __m512i key = _mm512_or_si512(_mm512_slli_epi32(vgen, 8), c);
    const __mmask16 m1 = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(e1, 12), key);
    const __mmask16 m2 = _mm512_cmpeq_epi32_mask(_mm512_srli_epi32(e2, 12), key);
    // the code found, with the lane's first slot above it: (e & m12) | laneT
    const __m512i v = _mm512_ternarylogic_epi32(_mm512_mask_blend_epi32(m1, e2, e1), m12, laneT, 0xEA);
    const __mmask16 hit = act & (m1 | m2);
    const __mmask16 miss = act & (__mmask16)~hit;
    const __m512i nat = _mm512_mask_blend_epi32(hit, _mm512_or_si512(c, laneT), v);
    // the next turn's loads go out before this turn's stores
    const __m512i cn = qxlRow(l, p + 1);
    const __m512i s1n = qxlSlot(nat, cn, k1, zero), s2n = qxlSlot(nat, cn, k2, second);
    __m512i e1n = qxlLook(t, act, s1n), e2n = qxlLook(t, act, s2n);
    if (miss) {
      _mm512_mask_i32scatter_epi32(held, miss, _mm512_add_epi32(laneH, vcnt), _mm512_and_si512(at, m12), 4);
      vcnt = _mm512_mask_add_epi32(vcnt, miss, vcnt, one);
      const __mmask16 add = miss & grow;
      bool again = false;
      if (add) {
        const __mmask16 free1 = _mm512_cmpneq_epi32_mask(_mm512_srli_epi32(e1, 20), vgen);
        const __mmask16 free2 = _mm512_cmpneq_epi32_mask(_mm512_srli_epi32(e2, 20), vgen);
        const __m512i slot = _mm512_mask_blend_epi32(free1, s2, s1);
        const __m512i entry = _mm512_or_si512(_mm512_slli_epi32(key, 12), vnext);
        const __mmask16 put = add & (free1 | free2);
        _mm512_mask_i32scatter_epi32(t, put, slot, entry, 4);
        pslot = slot;
        pentry = entry;
        pput = put;
        if (__builtin_expect((add & ~put) != 0, 0)) {
          // strings moved: the next turn's slots of these lanes are read
          // again after the moves
          alignas(64) u32 ev[QXL_LANES], av[QXL_LANES], x1[QXL_LANES], x2[QXL_LANES], n1[QXL_LANES], n2[QXL_LANES];
          _mm512_store_si512(ev, entry);
          _mm512_store_si512(av, _mm512_and_si512(at, m12));
          _mm512_store_si512(x1, s1n);
          _mm512_store_si512(x2, s2n);
          _mm512_store_si512(n1, e1n);
          _mm512_store_si512(n2, e2n);
          for (u32 m = add & ~put; m; m &= m - 1) {
            const u32 r = (u32)__builtin_ctz(m);
            if (!qxlPlace(l->t + r * 2 * QXL_SLOTS, gen[r], av[r], ev[r])) {
              redo |= 1u << r;
              act &= (__mmask16)~(1u << r);
            }
            n1[r] = l->t[x1[r]];
            n2[r] = l->t[x2[r]];
          }
          e1n = _mm512_load_si512(n1);
          e2n = _mm512_load_si512(n2);
        }
        vnext = _mm512_mask_add_epi32(vnext, add, vnext, one);
      }
      const __mmask16 rare = miss & act
                           & (__mmask16)(_mm512_cmpge_epu32_mask(vcnt, vstop)
                                         | _mm512_cmplt_epu32_mask(vrare, _mm512_set1_epi32((int)p)));
      if (__builtin_expect(rare != 0, 0)) {
        _mm512_store_si512(cnt, vcnt);
        _mm512_store_si512(next, vnext);
        bool renewed = false;
        for (u32 m = rare; m; m &= m - 1) {
          const u32 r = (u32)__builtin_ctz(m);
          QxLzwState &s = l->s[r];
          // Only the ratio check of a full table: taken with the codes (of
          // 12 bits) still held, it needs no step while the ratio holds.
          if (cnt[r] < stop[r] && (next[r] >> s.width) != 0
              && qxLzwRatioHolds(&s, (u32)(((u64)s.pos * 8 + s.held + (u64)cnt[r] * 12) >> 3), p)) {
            rareAt[r] = s.resetAt + s.nextCheck;
            continue;
          }
          qxlPutAll(s, l->held + r * QXL_HELD, cnt[r]);
          cnt[r] = 0;
          s.nextCode = next[r];
          qxLzwAfterCode(&s, QxLaneDict{}, l->slots, p);
          if (s.nextCode == QXZ_FIRST && next[r] != QXZ_FIRST) {
            qxlNewTable(l, r);
            gen[r] = l->gen[r];
            renewed = true;
          }
          next[r] = s.nextCode;
          stop[r] = qxlStop(s, &rareAt[r]);
          if (next[r] < (1u << s.width)) grow |= (__mmask16)(1u << r);
          else grow &= (__mmask16)~(1u << r);
          // Near the end of the room the buffer coder goes on code by code;
          // so does this lane, after the others.
          if (s.full || stop[r] == 0) {
            tail |= 1u << r;
            tailFrom[r] = p;
            act &= (__mmask16)~(1u << r);
          }
        }
        vcnt = _mm512_load_si512(cnt);
        vnext = _mm512_load_si512(next);
        vstop = _mm512_load_si512(stop);
        vrare = _mm512_load_si512(rareAt);
        vgen = _mm512_load_si512(gen);
        again |= renewed;
      }
      // a table renewed: the next turn reads afresh
      if (__builtin_expect(again, 0)) {
        e1n = qxlLook(t, act, s1n);
        e2n = qxlLook(t, act, s2n);
        pput = 0;
      }
    }
    at = nat;
    c = cn;
    s1 = s1n;
    s2 = s2n;
    e1 = e1n;
    e2 = e2n;
  }
  _mm512_store_si512(atv, _mm512_and_si512(at, m12));
  _mm512_store_si512(cnt, vcnt);
  _mm512_store_si512(next, vnext);
  for (u32 r = 0; r < n; r++) {
    QxLzwState &s = l->s[r];
    bool done = ((redo >> r) & 1) == 0;
    if ((tail >> r) & 1) {
      // the lane missed at byte tailFrom: its next string starts there
      atv[r] = src[r][tailFrom[r]];
      done = qxlTail(l, r, src[r], tailFrom[r] + 1, srcLen, &atv[r]);
    } else if (done) {
      qxlPutAll(s, l->held + r * QXL_HELD, cnt[r]);
      s.nextCode = next[r];
    }
    if (!done) {
      rc[r] = QXZ_RC_LANE_REDO;
      dstPos[r] = 0;
      continue;
    }
    qxLzwFinish(s, true, atv[r], 12);
    dstPos[r] = s.full ? dstSize : s.pos;
    rc[r] = s.full ? QXZ_RC_NOT_COMPRESSIBLE : 0;
  }
}

static void qxlClose(QxZipLanes *l)
{
  free(l->t);
  free(l->held);
  free(l->tr);
  free(l);
}

[[nodiscard]] static QXRC qxlOpen(QxZipLanes **lanes)
{
  QxZipLanes *l = (QxZipLanes *)calloc(1, sizeof(QxZipLanes));
  if (l == nullptr) return ZRV_ALLOC_ERROR;
  l->t = (u32 *)aligned_alloc(64, sizeof(u32) * 2 * QXL_SLOTS * QXL_LANES);
  l->held = (u32 *)aligned_alloc(64, sizeof(u32) * QXL_HELD * QXL_LANES);
  if (l->t == nullptr || l->held == nullptr) {
    qxlClose(l);
    return ZRV_ALLOC_ERROR;
  }
  memset(l->t, 0, sizeof(u32) * 2 * QXL_SLOTS * QXL_LANES);   // table number 0: free
  *lanes = l;
  return 0;
}

static bool qxlStart(QxZipLanes *l, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize,
                     u32 *dstPos, QXRC *rc)
{
  if (n == 0 || n > QXL_LANES || srcLen == 0) return false;
  if (l->trBytes < srcLen) {
    free(l->tr);
    l->tr = (u8 *)malloc((size_t)srcLen * QXL_LANES + 64);
    l->trBytes = l->tr ? srcLen : 0;
    if (l->tr == nullptr) return false;
  }
  qxlRun(l, n, src, srcLen, dst, dstSize, dstPos, rc);
  return true;
}

const QxLzwLanesBody *qxLzwLanesBody(void)
{
  static const QxLzwLanesBody body = {QXL_LANES, qxlOpen, qxlClose, qxlStart};
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"));
  return wide ? &body : nullptr;
}

#else

const QxLzwLanesBody *qxLzwLanesBody(void)
{
  return nullptr;
}

#endif
