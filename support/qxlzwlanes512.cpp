// The coder lanes on the 64-byte vectors: sixteen lanes in one register,
// their table reads as gathers and their stores as scatters under masks.
#include "support/qxlzwlanespriv.h"
#include <array>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The vector headers' own undefined vectors (the shifts start from one).
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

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

QXL_VBMI void qxlPutWide(QxLzwState &s, const u32 *codes, u32 n)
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

bool qxlHasWidePacker(void)
{
  static const bool vbmi = (__builtin_cpu_init(), __builtin_cpu_supports("avx512vbmi"));
  return vbmi;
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
  return _mm512_xor_si512(at, _mm512_or_si512(_mm512_srli_epi32(_mm512_mullo_epi32(c, k), QXL_HASH_SHIFT), second));
}

QXL_WIDE static inline __m512i qxlLook(const int *t, __mmask16 m, __m512i slot)
{
  return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, slot, t, 4);
}

#define QXL_LOAD(a) _mm512_loadu_si512((const void *)(a))
#define QXL_STORE(a, v) _mm512_storeu_si512((void *)(a), v)

// The turns of a run: byte p of every lane per turn, from byte 1 on (the
// string of byte 0 is each lane's start).
QXL_WIDE static void qxlTurns(QxZipLanes *l, QxlRun *u, u32 srcLen)
{
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i laneT = _mm512_mullo_epi32(lane, _mm512_set1_epi32(2 * QXL_SLOTS));
  const __m512i laneH = _mm512_mullo_epi32(lane, _mm512_set1_epi32(QXL_HELD_STRIDE));
  const __m512i one = _mm512_set1_epi32(1), m12 = _mm512_set1_epi32(0xFFF);
  const __m512i k1 = _mm512_set1_epi32((int)qxlK1), k2 = _mm512_set1_epi32((int)qxlK2);
  const __m512i second = _mm512_set1_epi32(QXL_SLOTS);                // a bit above every slot of a table
  int *const t = (int *)l->t;
  int *const held = (int *)l->held;
  // a lane's strings carry its first slot above their code, so that the
  // string found is the next address with nothing added
  __m512i at = _mm512_or_si512(QXL_LOAD(u->at), laneT);
  __m512i vcnt = _mm512_setzero_si512(), vnext = _mm512_set1_epi32(QXZ_FIRST);
  __m512i vstop = QXL_LOAD(u->stop), vrare = QXL_LOAD(u->rareAt);
  __mmask16 act = (__mmask16)u->active, grow = (__mmask16)u->grow;
  __m512i vgen = QXL_LOAD(u->gen);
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
          u32 ev[QXL_LANES], av[QXL_LANES], x1[QXL_LANES], x2[QXL_LANES], n1[QXL_LANES], n2[QXL_LANES];
          QXL_STORE(ev, entry);
          QXL_STORE(av, _mm512_and_si512(at, m12));
          QXL_STORE(x1, s1n);
          QXL_STORE(x2, s2n);
          QXL_STORE(n1, e1n);
          QXL_STORE(n2, e2n);
          for (u32 m = add & ~put; m; m &= m - 1) {
            const u32 r = (u32)__builtin_ctz(m);
            qxlPlaceLane(l, u, r, av[r], ev[r]);
            n1[r] = l->t[x1[r]];
            n2[r] = l->t[x2[r]];
          }
          act = (__mmask16)u->active;
          e1n = QXL_LOAD(n1);
          e2n = QXL_LOAD(n2);
        }
        vnext = _mm512_mask_add_epi32(vnext, add, vnext, one);
      }
      const __mmask16 rare = miss & act
                           & (__mmask16)(_mm512_cmpge_epu32_mask(vcnt, vstop)
                                         | _mm512_cmplt_epu32_mask(vrare, _mm512_set1_epi32((int)p)));
      if (__builtin_expect(rare != 0, 0)) {
        QXL_STORE(u->cnt, vcnt);
        QXL_STORE(u->next, vnext);
        for (u32 m = rare; m; m &= m - 1) again |= qxlRare(l, u, (u32)__builtin_ctz(m), p);
        vcnt = QXL_LOAD(u->cnt);
        vnext = QXL_LOAD(u->next);
        vstop = QXL_LOAD(u->stop);
        vrare = QXL_LOAD(u->rareAt);
        vgen = QXL_LOAD(u->gen);
        act = (__mmask16)u->active;
        grow = (__mmask16)u->grow;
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
  QXL_STORE(u->at, _mm512_and_si512(at, m12));
  QXL_STORE(u->cnt, vcnt);
  QXL_STORE(u->next, vnext);
}

static bool qxlRun512(QxZipLanes *l, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize,
                      u32 *dstPos, QXRC *rc)
{
  QxlRun u;
  qxlBegin(l, &u, n, src, srcLen, dst, dstSize);
  u.wide = qxlHasWidePacker();
  qxlTurns(l, &u, srcLen);
  qxlEnd(l, &u, src, srcLen, dstSize, dstPos, rc);
  return true;
}

QxlBody qxlBody512(void)
{
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                            && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"));
  return wide ? qxlRun512 : nullptr;
}

#else

QxlBody qxlBody512(void)
{
  return nullptr;
}

bool qxlHasWidePacker(void)
{
  return false;
}

void qxlPutWide(QxLzwState &s, const u32 *codes, u32 n)
{
  qxLzwPutAll(s, codes, n);
}

#endif
