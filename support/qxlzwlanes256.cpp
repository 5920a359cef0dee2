// The coder lanes on the 32-byte vectors: eight lanes to a register, K
// registers stepping together (more chains of table reads in flight). The
// vectors have no scatters and no mask registers: a lane's held code and
// new string are stored for every lane of the group, those that have none
// into a place nobody reads. The table reads are plain loads too.
#include "support/qxlzwlanespriv.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#define QXL_AVX2 __attribute__((target("avx2,bmi,bmi2"), always_inline)) static inline
#define QXL_REGS 2                       // registers per vector: 16 lanes in one group

// K registers of eight 32-bit lanes; a mask is a vector of all-ones lanes.
template <int K>
struct QxlV {
  __m256i r[K];
};

#define QXL_EACH(k) _Pragma("GCC unroll 4") for (int k = 0; k < K; k++)

template <int K> QXL_AVX2 QxlV<K> qxlSet(u32 x)
{
  QxlV<K> v;
  QXL_EACH(k) v.r[k] = _mm256_set1_epi32((int)x);
  return v;
}
template <int K> QXL_AVX2 QxlV<K> qxlLoad(const u32 *a)
{
  QxlV<K> v;
  QXL_EACH(k) v.r[k] = _mm256_loadu_si256((const __m256i *)(a + 8 * k));
  return v;
}
template <int K> QXL_AVX2 void qxlStore(u32 *a, QxlV<K> v)
{
  QXL_EACH(k) _mm256_storeu_si256((__m256i *)(a + 8 * k), v.r[k]);
}
// Elementwise a op b.
#define QXL_OP2(name, op)                                                                       \
  template <int K> QXL_AVX2 QxlV<K> name(QxlV<K> a, QxlV<K> b)                                  \
  {                                                                                             \
    QxlV<K> v;                                                                                  \
    QXL_EACH(k) v.r[k] = op(a.r[k], b.r[k]);                                                    \
    return v;                                                                                   \
  }
QXL_OP2(qxlAdd, _mm256_add_epi32)
QXL_OP2(qxlSub, _mm256_sub_epi32)
QXL_OP2(qxlAnd, _mm256_and_si256)
QXL_OP2(qxlAndNot, _mm256_andnot_si256)   // ~a & b
QXL_OP2(qxlOr, _mm256_or_si256)
QXL_OP2(qxlXor, _mm256_xor_si256)
QXL_OP2(qxlMul, _mm256_mullo_epi32)
QXL_OP2(qxlEq, _mm256_cmpeq_epi32)
QXL_OP2(qxlMaxU, _mm256_max_epu32)
template <int K> QXL_AVX2 QxlV<K> qxlShr(QxlV<K> a, int n)
{
  QXL_EACH(k) a.r[k] = _mm256_srli_epi32(a.r[k], n);
  return a;
}
template <int K> QXL_AVX2 QxlV<K> qxlShl(QxlV<K> a, int n)
{
  QXL_EACH(k) a.r[k] = _mm256_slli_epi32(a.r[k], n);
  return a;
}
// b where m, else a.
template <int K> QXL_AVX2 QxlV<K> qxlPick(QxlV<K> a, QxlV<K> b, QxlV<K> m)
{
  QXL_EACH(k) a.r[k] = _mm256_blendv_epi8(a.r[k], b.r[k], m.r[k]);
  return a;
}
// Each lane's word t[at], a load per lane: on the cores measured a gather
// of eight took longer than eight loads and the moves into a vector.
template <int K> QXL_AVX2 QxlV<K> qxlGather(const u32 *t, QxlV<K> at)
{
  u32 ix[8 * K];
  qxlStore(ix, at);
  QXL_EACH(k)
  {
    const u32 *const j = ix + 8 * k;
    at.r[k] = _mm256_setr_epi32((int)t[j[0]], (int)t[j[1]], (int)t[j[2]], (int)t[j[3]], (int)t[j[4]], (int)t[j[5]],
                                (int)t[j[6]], (int)t[j[7]]);
  }
  return at;
}
template <int K> QXL_AVX2 u32 qxlBits(QxlV<K> m)
{
  u32 b = 0;
  QXL_EACH(k) b |= (u32)_mm256_movemask_ps(_mm256_castsi256_ps(m.r[k])) << (8 * k);
  return b;
}
// The mask of the lanes whose bits are set; lane j's bit is `bit` of lane j.
template <int K> QXL_AVX2 QxlV<K> qxlMask(u32 bits, QxlV<K> bit)
{
  return qxlEq(qxlAnd(qxlSet<K>(bits), bit), bit);
}

// Byte p of the group's lanes (from lane `base` on).
template <int K> QXL_AVX2 QxlV<K> qxlRow(const QxZipLanes *l, u32 base, u32 p)
{
  QxlV<K> v;
  const u8 *row = l->tr + (size_t)p * QXL_LANES + base;
  QXL_EACH(k) v.r[k] = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(row + 8 * k)));
  return v;
}

// Each lane's slot of its string `at` (its lane's first slot above the
// code) and byte c in one table (hk its hash, second the second table's bit).
template <int K> QXL_AVX2 QxlV<K> qxlSlot(QxlV<K> at, QxlV<K> c, QxlV<K> hk, QxlV<K> second)
{
  return qxlXor(at, qxlOr(qxlShr(qxlMul(c, hk), QXL_HASH_SHIFT), second));
}

// Stores v[j] at a[i[j]] for every lane j of the group.
template <int K> QXL_AVX2 void qxlScatter(u32 *a, QxlV<K> i, QxlV<K> v)
{
  u32 iv[8 * K], vv[8 * K];
  qxlStore(iv, i);
  qxlStore(vv, v);
#pragma GCC unroll 16
  for (int j = 0; j < 8 * K; j++) a[iv[j]] = vv[j];
}

// The constants of a group's turns.
template <int K>
struct QxlConst {
  QxlV<K> laneT, laneH, spare, bit, one, m12, k1, k2, second, zero;
};

// Strings moved: lane r's new string (entry of string `at`) placed by
// moving others, for the lanes of the group from `base` on.
template <int K> QXL_AVX2 void qxlMoves(QxZipLanes *l, QxlRun *u, u32 base, u32 lanes, QxlV<K> entry, QxlV<K> at)
{
  u32 ev[8 * K], av[8 * K];
  qxlStore(ev, entry);
  qxlStore(av, at);
  for (u32 m = lanes; m; m &= m - 1) {
    const u32 j = (u32)__builtin_ctz(m);
    qxlPlaceLane(l, u, base + j, av[j], ev[j]);
  }
}

// The turns of the lanes base..base+8K-1 over a run: byte p of each per
// turn, from byte 1 on (the string of byte 0 is each lane's start).
template <int K>
__attribute__((target("avx2,bmi,bmi2"))) static void qxlTurns(QxZipLanes *l, QxlRun *u, u32 base, u32 srcLen)
{
  const u32 group = (1u << 8 * K) - 1;
  QxlConst<K> q;
  {
    u32 lane[8 * K], bit[8 * K];
    for (u32 j = 0; j < 8 * K; j++) {
      lane[j] = base + j;
      bit[j] = 1u << j;
    }
    const QxlV<K> v = qxlLoad<K>(lane);
    q.laneT = qxlMul(v, qxlSet<K>(2 * QXL_SLOTS));
    q.laneH = qxlMul(v, qxlSet<K>(QXL_HELD_STRIDE));
    q.spare = qxlAdd(v, qxlSet<K>(QXL_SPARE));
    q.bit = qxlLoad<K>(bit);
  }
  q.one = qxlSet<K>(1), q.m12 = qxlSet<K>(0xFFF), q.zero = qxlSet<K>(0);
  q.k1 = qxlSet<K>(qxlK1), q.k2 = qxlSet<K>(qxlK2), q.second = qxlSet<K>(QXL_SLOTS);
  const u32 *const t = l->t;
  // a lane's strings carry its first slot above their code, so that the
  // string found is the next address with nothing added
  QxlV<K> at = qxlOr(qxlLoad<K>(u->at + base), q.laneT);
  QxlV<K> vcnt = qxlLoad<K>(u->cnt + base), vnext = qxlLoad<K>(u->next + base);
  QxlV<K> vstop = qxlLoad<K>(u->stop + base), vrare = qxlLoad<K>(u->rareAt + base);
  // the table number as a key holds it, above the byte
  QxlV<K> gen8 = qxlShl(qxlLoad<K>(u->gen + base), 8);
  QxlV<K> act = qxlMask((u->active >> base) & group, q.bit), grow = qxlMask((u->grow >> base) & group, q.bit);
  QxlV<K> c = qxlRow<K>(l, base, 1);
  QxlV<K> s1 = qxlSlot(at, c, q.k1, q.zero), s2 = qxlSlot(at, c, q.k2, q.second);
  QxlV<K> e1 = qxlGather(t, s1), e2 = qxlGather(t, s2);
  u32 live = (u->active >> base) & group;
  for (u32 p = 1; p < srcLen && live; p++) {
    // a slot of this table holding this byte holds the string of `at`
    const QxlV<K> key = qxlOr(gen8, c);
    const QxlV<K> m1 = qxlEq(qxlShr(e1, 12), key), m2 = qxlEq(qxlShr(e2, 12), key);
    const QxlV<K> v = qxlOr(qxlAnd(qxlPick(e2, e1, m1), q.m12), q.laneT);
    const QxlV<K> hit = qxlAnd(act, qxlOr(m1, m2));
    const QxlV<K> missv = qxlAndNot(hit, act);
    const QxlV<K> nat = qxlPick(qxlOr(c, q.laneT), v, hit);
    const QxlV<K> cn = qxlRow<K>(l, base, p + 1);
    const u32 miss = qxlBits(missv);
    if (miss) {
      // every lane's code goes after its held ones; only a miss counts it
      qxlScatter((u32 *)l->held, qxlAdd(q.laneH, vcnt), qxlAnd(at, q.m12));
      vcnt = qxlSub(vcnt, missv);
      const QxlV<K> addv = qxlAnd(missv, grow);
      const u32 add = qxlBits(addv);
      if (add) {
        const QxlV<K> vgen = qxlLoad<K>(u->gen + base);
        const QxlV<K> free1 = qxlEq(qxlEq(qxlShr(e1, 20), vgen), q.zero);
        const QxlV<K> free2 = qxlEq(qxlEq(qxlShr(e2, 20), vgen), q.zero);
        const QxlV<K> slot = qxlPick(s2, s1, free1);
        const QxlV<K> entry = qxlOr(qxlShl(key, 12), vnext);
        const QxlV<K> put = qxlAnd(addv, qxlOr(free1, free2));
        qxlScatter(l->t, qxlPick(q.spare, slot, put), entry);
        const u32 moved = add & ~qxlBits(put);
        if (__builtin_expect(moved != 0, 0)) {
          qxlMoves(l, u, base, moved, entry, qxlAnd(at, q.m12));
          live = (u->active >> base) & group;
          act = qxlMask(live, q.bit);
        }
        vnext = qxlSub(vnext, addv);
      }
      // the rarer steps: as many codes held as the lane may, or its ratio
      // check due (unsigned compares from the maximum)
      const QxlV<K> pv = qxlSet<K>(p);
      const u32 full = qxlBits(qxlEq(qxlMaxU(vcnt, vstop), vcnt));
      const u32 notDue = qxlBits(qxlEq(qxlMaxU(vrare, pv), vrare));
      const u32 rare = miss & live & (full | ~notDue);
      if (__builtin_expect(rare != 0, 0)) {
        qxlStore(u->cnt + base, vcnt);
        qxlStore(u->next + base, vnext);
        for (u32 m = rare; m; m &= m - 1) (void)qxlRare(l, u, base + (u32)__builtin_ctz(m), p);
        vcnt = qxlLoad<K>(u->cnt + base);
        vnext = qxlLoad<K>(u->next + base);
        vstop = qxlLoad<K>(u->stop + base);
        vrare = qxlLoad<K>(u->rareAt + base);
        gen8 = qxlShl(qxlLoad<K>(u->gen + base), 8);
        live = (u->active >> base) & group;
        act = qxlMask(live, q.bit);
        grow = qxlMask((u->grow >> base) & group, q.bit);
      }
    }
    // the next turn's loads go out after this turn's stores: what they read
    // is the table as it now stands, moved strings and renewed tables too
    at = nat;
    c = cn;
    s1 = qxlSlot(nat, cn, q.k1, q.zero);
    s2 = qxlSlot(nat, cn, q.k2, q.second);
    e1 = qxlGather(t, s1);
    e2 = qxlGather(t, s2);
  }
  qxlStore(u->at + base, qxlAnd(at, q.m12));
  qxlStore(u->cnt + base, vcnt);
  qxlStore(u->next + base, vnext);
}

static bool qxlRun256(QxZipLanes *l, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize,
                      u32 *dstPos, QXRC *rc)
{
  QxlRun u;
  qxlBegin(l, &u, n, src, srcLen, dst, dstSize);
  u.wide = false;
  for (u32 base = 0; base < QXL_LANES; base += 8 * QXL_REGS) {
    if ((u.active >> base) & ((1u << 8 * QXL_REGS) - 1)) qxlTurns<QXL_REGS>(l, &u, base, srcLen);
  }
  qxlEnd(l, &u, src, srcLen, dstSize, dstPos, rc);
  return true;
}

QxlBody qxlBody256(void)
{
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi")
                           && __builtin_cpu_supports("bmi2"));
  return has ? qxlRun256 : nullptr;
}

#else

QxlBody qxlBody256(void)
{
  return nullptr;
}

#endif
