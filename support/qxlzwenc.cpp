// The LZW buffer coder: one table access per input byte.
#include "support/qx.h"
#include "support/qxlzwpriv.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "support/qxle.h"
#include "support/qxmem.h"

#define QXZ_DICT_SPREAD 2      // hashed: four slots per code, few keys share a slot
#define QXZ_DIRECT_WIDTH 12    // up to this width a code's entry per byte (2 MiB at 12)
#define QXZ_ROW_SKEW 64        // entries past the codes in each byte's row

// Slots of the buffer coder's dictionary. Up to 12 bits every (prefix,
// byte) pair has a slot of its own in the byte's row, at the prefix, that
// holds the code (0 = none): a byte's entries of neighbouring codes share a
// cache line. The rows are a cache line longer than the codes, else the
// same codes of every byte would fall on the same few cache sets (a row of
// 4096 codes is 8 KiB). Wider codes hash into a table of 64-bit slots (the
// key and the code).
static size_t qxLzwSlotSize(u32 width)
{
  return width <= QXZ_DIRECT_WIDTH ? sizeof(u16) : sizeof(u64);
}

static size_t qxLzwSlots(u32 width)
{
  return width <= QXZ_DIRECT_WIDTH ? (size_t)256 * ((1u << width) + QXZ_ROW_SKEW)
                                   : (size_t)1 << (width + QXZ_DICT_SPREAD);
}

// In the dictionary's block after its slots: per code, bit b & 63 set when
// an entry has it as prefix and b as byte.
static u64 *qxLzwFollows(const QxZipHandle *h)
{
  return (u64 *)((u8 *)h->dict + qxLzwSlots(h->dictWidth) * qxLzwSlotSize(h->dictWidth));
}

static void qxLzwDictClear(QxZipHandle *h)
{
  if (h->dictFilled == 0) return;
  if (qxLzwSlotSize(h->dictWidth) == sizeof(u16)) {
    for (u32 i = 0; i < h->dictFilled; i++) ((u16 *)h->dict)[h->dictSlots[i]] = 0;
  } else {
    for (u32 i = 0; i < h->dictFilled; i++) ((u64 *)h->dict)[h->dictSlots[i]] = 0;
  }
  memset(qxLzwFollows(h), 0, sizeof(u64) << h->dictWidth);
  h->dictFilled = 0;
}

// The block of the dictionary's slots and, after them, its follow bits.
static size_t qxLzwDictBytes(u32 width)
{
  return qxLzwSlots(width) * qxLzwSlotSize(width) + (sizeof(u64) << width);
}

void qxLzwDictFree(QxZipHandle *h)
{
  if (h->dict != nullptr) QxBulkFree(h->dict, qxLzwDictBytes(h->dictWidth));
  free(h->dictSlots);
  h->dict = nullptr;
  h->dictSlots = nullptr;
  h->dictFilled = 0;
  h->dictWidth = 0;
}

// The buffer coder's dictionary for codes of `width` bits, emptied: only
// the slots the last run filled are cleared. A fresh one is fresh memory,
// zeros, in large pages where the system has them (a fault per small page
// costs more than one per large page).
static bool qxLzwDictReady(QxZipHandle *h, u32 width)
{
  if (h->dict != nullptr && h->dictWidth == width) {
    qxLzwDictClear(h);
    return true;
  }
  qxLzwDictFree(h);
  const size_t bytes = qxLzwDictBytes(width);
  h->dict = QxBulkAlloc(bytes);
  h->dictSlots = (u32 *)malloc(sizeof(u32) << width);
  if (h->dict == nullptr || h->dictSlots == nullptr) {
    if (h->dict != nullptr) QxBulkFree(h->dict, bytes);
    free(h->dictSlots);
    h->dict = nullptr;
    h->dictSlots = nullptr;
    return false;
  }
  h->dictWidth = (u16)width;
  return true;
}

// A code's entry per byte: one access, nothing to compare. kWidth fixes the
// row length when compiled (the image's width); 0 takes it from `width`.
template <u32 kWidth>
struct QxLzwDirect {
  u16 *t;
  u32 width;
  u32 maxWidth() const { return kWidth ? kWidth : width; }
  u32 row() const { return (1u << maxWidth()) + QXZ_ROW_SKEW; }
  u64 *follows() const { return (u64 *)(t + 256 * row()); }
  u32 find(u32 cur, u32 c, u32 *slot) const
  {
    // the byte's row first: it is known early, so the code found last is
    // the only step left to the address
    const u16 *r = t + (size_t)c * row();
    *slot = (u32)(r - t) + cur;
    return r[cur];
  }
  void add(u32 slot, u32, u32 code) { t[slot] = (u16)code; }
  void drop(u32 slot) { t[slot] = 0; }
};

// Wider codes: a multiplicative hash spreads the keys of neighbouring codes
// over the table; a taken slot of another key sends on to the next.
struct QxLzwHashed {
  u64 *t;
  u64 *f;
  u32 shift, mask, width;
  u32 maxWidth() const { return width; }
  u64 *follows() const { return f; }
  u32 find(u32 cur, u32 c, u32 *slot) const
  {
    const u32 key = cur << 8 | c;
    u32 s = (key * 0x9E3779B1u) >> shift;
    u64 v;
    while ((v = t[s]) != 0 && (v >> 16) != key) s = (s + 1) & mask;
    *slot = s;
    return (u32)(v & 0xFFFF);
  }
  void add(u32 slot, u32 key, u32 code) { t[slot] = (u64)key << 16 | code; }
  void drop(u32 slot) { t[slot] = 0; }
};

// One byte of the search: true when the table holds the string so far and
// byte c, whose code then becomes `at`; *slot is where it is, or (kSlot)
// where it would go. A clear bit of follows[at] for c (mod 64) means that no
// entry has the code as prefix with such a byte: the table is not probed.
template <bool kSlot, typename Dict>
static inline __attribute__((always_inline)) bool qxLzwStep(Dict dict, const u64 *follows, u32 &at, u32 c,
                                                            u32 *slot)
{
  if ((follows[at] >> (c & 63)) & 1) {
    const u32 v = dict.find(at, c, slot);
    if (v != 0) {
      at = v;
      return true;
    }
  } else if (kSlot) {
    dict.find(at, c, slot);
  }
  return false;
}

// The codes of src from byte i on (cur holds the string so far), until the
// end of the source or the room; returns the next byte. This is the loop
// for the last codes, near the end of the room: each code stores the 32
// bits at the head of what is not yet out (in the spill word where they do
// not fit) and moves on once 32 are held, with no branch on the count (a
// later code or the last ones overwrite what a word stored too early). The
// rarer steps share one test per code and run apart: a full table goes to
// them from input byte `rareAt` on.
template <typename Dict>
static inline __attribute__((always_inline)) u32 qxLzwCodesLast(QxLzwState &s, Dict dict, const u8 *src, u32 i,
                                                                u32 srcLen, u32 &cur, u32 *slots)
{
  u64 *const follows = dict.follows();
  u8 *const dst = s.dst;
  const u32 dstSize = s.dstSize;
  u64 bits = s.bits;
  u32 held = s.held, pos = s.pos, width = s.width, nextCode = s.nextCode;
  auto rareFrom = [&] { return width < dict.maxWidth() ? 0 : s.resetAt + s.nextCheck; };
  u32 rareAt = rareFrom();
  u32 at = cur;
  const u8 *p = src + i;
  const u8 *const end = src + srcLen;
  for (; p < end; p++) {
    const u32 c = *p;
    u32 slot;
    if (qxLzwStep<true>(dict, follows, at, c, &slot)) continue;
    if ((nextCode >> width) == 0) {
      dict.add(slot, at << 8 | c, nextCode);
      slots[nextCode++ - QXZ_FIRST] = slot;
      follows[at] |= 1ull << (c & 63);
    }
    bits |= ((u64)at << (64 - width)) >> held;
    held += width;
    const u32 word = __builtin_bswap32((u32)(bits >> 32));
    memcpy(pos + 4 > dstSize ? s.spill : dst + pos, &word, 4);
    const u32 k = held >> 5;
    pos += 4 * k;
    bits = k ? bits << 32 : bits;
    held -= 32 * k;
    at = c;
    const u32 in = (u32)(p - src);
    if (__builtin_expect(((nextCode >> width) != 0 && in > rareAt) || pos > dstSize, 0)) {
      s.bits = bits; s.held = held; s.pos = pos;
      s.width = width; s.nextCode = nextCode;
      qxLzwAfterCode(&s, dict, slots, in);
      bits = s.bits; held = s.held; pos = s.pos;
      width = s.width; nextCode = s.nextCode;
      rareAt = rareFrom();
      if (s.full) {
        p++;
        break;
      }
    }
  }
  s.bits = bits; s.held = held; s.pos = pos;
  s.width = width; s.nextCode = nextCode;
  cur = at;
  return (u32)(p - src);
}

// The codes of src from byte i on, as qxLzwCodesLast, while the room is far:
// the codes are held back and go out in runs, so that the search loop keeps
// only its own state. It stops where the room might not take the next
// codes; returns the next byte.
template <typename Dict>
static inline __attribute__((always_inline)) u32 qxLzwCodesHeld(QxLzwState &s, Dict dict, const u8 *src, u32 i,
                                                                u32 srcLen, u32 &cur, u32 *slots)
{
  constexpr u32 kHeld = 4096;
  u16 held[kHeld];
  u64 *const follows = dict.follows();
  u32 nextCode = s.nextCode;
  u16 *hp = held;
  const u16 *hpEnd = held + qxLzwFitting(s, kHeld);
  u32 at = cur;
  const u8 *p = src + i;
  const u8 *const end = src + srcLen;
  if (hpEnd == held) return i;
  while (p < end) {
    const u32 top = 1u << s.width;
    bool rare = false;
    if (nextCode < top) {
      // The table grows: each string's end adds an entry, so the codes held
      // reach the top code and the room's limit at known counts.
      const u16 *const stop = hp + std::min<size_t>((size_t)(hpEnd - hp), top - nextCode);
      for (; p < end; p++) {
        const u32 c = *p;
        u32 slot;
        if (qxLzwStep<true>(dict, follows, at, c, &slot)) continue;
        dict.add(slot, at << 8 | c, nextCode);
        slots[nextCode++ - QXZ_FIRST] = slot;
        follows[at] |= 1ull << (c & 63);
        *hp++ = (u16)at;
        at = c;
        if (__builtin_expect(hp >= stop, 0)) {
          rare = true;
          break;
        }
      }
    } else {
      // A full table: nothing is added; its ratio is checked from byte
      // rareAt on.
      const u32 rareAt = s.resetAt + s.nextCheck;
      for (; p < end; p++) {
        const u32 c = *p;
        u32 slot;
        if (qxLzwStep<false>(dict, follows, at, c, &slot)) continue;
        *hp++ = (u16)at;
        at = c;
        if (__builtin_expect(hp >= hpEnd || (u32)(p - src) > rareAt, 0)) {
          rare = true;
          break;
        }
      }
    }
    if (!rare) break;
    // what follows a code (a wider code, the ratio check, a reset) sees
    // every code before it out
    qxLzwPutAll(s, held, (u32)(hp - held));
    hp = held;
    s.nextCode = nextCode;
    qxLzwAfterCode(&s, dict, slots, (u32)(p - src));
    nextCode = s.nextCode;
    hpEnd = held + qxLzwFitting(s, kHeld);
    p++;
    if (s.full || hpEnd == held) break;
  }
  qxLzwPutAll(s, held, (u32)(hp - held));
  s.nextCode = nextCode;
  cur = at;
  return (u32)(p - src);
}

// QxLzwCompress from one buffer into another: the same stream, found with
// one table access per byte (a string's code is the entry of its prefix's
// code and its last byte). It stops soon after the stream outgrows the
// destination, which then holds the stream's first dstSize bytes (*dstPos
// is dstSize).
template <typename Dict>
[[nodiscard]] static QXRC qxLzwCompressWith(QxZipHandle *h, Dict dict, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize,
                              u32 *dstPos)
{
  const u32 maxWidth = h->maxWidth;
  u32 *const slots = h->dictSlots;
  QxLzwState s = {};
  s.width = QXZ_MIN_WIDTH;
  s.nextCode = QXZ_FIRST;
  s.nextCheck = 100;
  s.lastRatio = 100;
  s.dst = dst;
  s.dstSize = dstSize;

  if (srcLen > 0) {
    u32 cur = src[0];
    u32 i = 1;
    i = qxLzwCodesHeld(s, dict, src, i, srcLen, cur, slots);
    if (!s.full && i < srcLen) qxLzwCodesLast(s, dict, src, i, srcLen, cur, slots);
    qxLzwFinish(s, true, cur, maxWidth);
  } else {
    qxLzwFinish(s, false, 0, maxWidth);
  }
  h->dictFilled = s.nextCode - QXZ_FIRST;
  h->width = (u16)s.width;
  h->topCode = (u16)((1u << s.width) - 1);
  h->bytesOut = s.pos + (s.held >> 3) - s.resetByte;
  h->nextCheck = s.nextCheck;
  *dstPos = s.full ? dstSize : s.pos;
  return s.full ? QXZ_RC_NOT_COMPRESSIBLE : 0;
}

QXRC qxLzwCompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *dstPos)
{
  *dstPos = 0;
  QXRC rc = QxZipInitialize(h, level, true);
  if (rc) return rc;
  const u32 width = h->maxWidth;
  if (!qxLzwDictReady(h, width)) return ZRV_ALLOC_ERROR;
  if (width == 12) {
    return qxLzwCompressWith(h, QxLzwDirect<12>{(u16 *)h->dict, width}, src, srcLen, dst, dstSize, dstPos);
  }
  if (qxLzwSlotSize(width) == sizeof(u16)) {
    return qxLzwCompressWith(h, QxLzwDirect<0>{(u16 *)h->dict, width}, src, srcLen, dst, dstSize, dstPos);
  }
  const QxLzwHashed hashed{(u64 *)h->dict, qxLzwFollows(h), 32 - (width + QXZ_DICT_SPREAD),
                           (1u << (width + QXZ_DICT_SPREAD)) - 1, width};
  return qxLzwCompressWith(h, hashed, src, srcLen, dst, dstSize, dstPos);
}

static bool qxLzwPairsReady(QxZipHandle *h)
{
  if (h->pairs == nullptr) {
    h->pairs = (u8 *)calloc(65536, 1);
    h->pairRun = 0;
  }
  return h->pairs != nullptr;
}

QXRC QxZipBufPrepare(QxZipHandle *h, u32 level)
{
  QXRC rc = QxZipInitialize(h, level, true);
  if (rc || level >= 32) return rc;
  if (!qxLzwDictReady(h, h->maxWidth)) return ZRV_ALLOC_ERROR;
  return qxLzwPairsReady(h) ? 0 : ZRV_ALLOC_ERROR;
}

// Least bits of a stream of `codes` data codes at maximum width `maxWidth`:
// after a start or a clear 254 codes take 9 bits, then 2^(w-1) codes take
// w bits for each width below the maximum, the rest the maximum. A clear
// (of the maximum width) can only follow a full table, so the cheapest
// stream clears after every full table as often as it fits.
static u64 qxLzwLeastBits(u32 codes, u32 maxWidth)
{
  auto run = [maxWidth](u32 n) {                 // n codes after a start or clear
    u64 bits = 0;
    u32 w = QXZ_MIN_WIDTH, room = 511 - QXZ_FIRST + 1;
    while (n > 0) {
      u32 k = w < maxWidth ? std::min(n, room) : n;
      bits += (u64)k * w;
      n -= k;
      if (w < maxWidth) room = 1u << w++;
    }
    return bits;
  };
  const u32 table = (1u << maxWidth) - QXZ_FIRST;          // codes until the table is full
  const u64 tableBits = run(table) + maxWidth;             // and the clear code
  u64 least = run(codes);
  for (u64 q = 1; q * table <= codes; q++) {
    least = std::min(least, q * tableBits + run(codes - (u32)(q * table)));
  }
  return least;
}

// The repeated pairs a buffer of srcLen bytes may hold and still take room
// bytes or more; ~0 when no buffer of that length can. A save asks the same
// for every buffer, so the last answer is kept.
static u32 qxLzwPairsAllowed(QxZipHandle *h, u32 maxWidth, u32 srcLen, u32 room)
{
  if (h->pairLen == srcLen && h->pairRoom == room && h->pairWidth == maxWidth) return h->pairAllowed;
  const u64 need = (u64)room * 8;                 // the stream's bytes are its bits / 8
  const u64 tail = 4 * QXZ_MIN_WIDTH;             // the end code and three flush codes
  u32 allowed = ~0u;
  if (qxLzwLeastBits(srcLen, maxWidth) + tail >= need) {
    u32 lo = 1, hi = srcLen;                      // fewest codes that still reach room
    while (lo < hi) {
      u32 mid = lo + (hi - lo) / 2;
      if (qxLzwLeastBits(mid, maxWidth) + tail >= need) hi = mid;
      else lo = mid + 1;
    }
    allowed = srcLen - lo;                        // repeated pairs that leave that many codes
  }
  h->pairLen = srcLen;
  h->pairRoom = room;
  h->pairWidth = maxWidth;
  h->pairAllowed = allowed;
  return allowed;
}

// True when the stream of src is sure to take at least `room` bytes, so the
// buffer coder would answer 223; false when that cannot be told cheaply.
// Every code covers one byte, and more only where the pair of bytes it
// starts with (and each pair after that within it) came earlier in the
// source: a table string is a copy of earlier input. So the stream holds at
// least (length - such repeated pairs) codes, whose least width is known.
bool QxZipBufCannotShrink(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u32 room)
{
  if (!qxZipValid(h) || level >= 32 || srcLen < 2) return false;
  const u32 allowed = qxLzwPairsAllowed(h, std::clamp<u32>(level & 15, QXZ_MIN_WIDTH, QXZ_MAX_WIDTH), srcLen, room);
  if (allowed == ~0u) return false;
  // A pair was seen in this run when its entry holds this run's number, so
  // the table is cleared only when the numbers wrap.
  if (!qxLzwPairsReady(h)) return false;
  if (++h->pairRun == 0) {
    memset(h->pairs, 0, 65536);
    h->pairRun = 1;
  }
  u8 *const pairs = h->pairs;
  const u8 run = h->pairRun;
  u32 repeats = 0;
  // without a branch per byte (on random data a fifth of the pairs repeat);
  // the count is checked after each stretch, and the rest need not be
  // looked at once even all of it repeating would not matter
  auto seen = [&](u32 pair) {
    repeats += pairs[pair] == run;
    pairs[pair] = run;
  };
  for (u32 i = 0; i + 1 < srcLen;) {
    const u32 end = std::min(srcLen - 1, i + 1024);
    // four pairs from one load of five bytes
    for (; i + 4 <= end; i += 4) {
      const u32 x = QxLe32(src + i);
      seen(x & 0xFFFF);
      seen((x >> 8) & 0xFFFF);
      seen(x >> 16);
      seen(x >> 24 | (u32)src[i + 4] << 8);
    }
    for (; i < end; i++) seen(src[i] | (u32)src[i + 1] << 8);
    if (repeats > allowed) return false;
    if (repeats + (srcLen - 1 - i) <= allowed) return true;
    // A quarter of the first pairs seen before: plainly not random (there
    // about one in a hundred is), so the coder is tried without looking on.
    if (i == 1024 && repeats > 256) return false;
  }
  return true;
}

QXRC QxZipBufCompress(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *outLen)
{
  QXZ_BUFCTX ctx = {src, 0, srcLen, dst, 0, dstSize};
  QXRC rc;
  if (!qxZipValid(h))  rc = QXZ_RC_BAD_HANDLE;
  else if (level >= 32) rc = 0;
  else                  rc = qxLzwCompressBuf(h, level, src, srcLen, dst, dstSize, &ctx.dstPos);
  if (outLen) *outLen = ctx.dstPos;
  if (rc == 0 && level >= 32) rc = QXZ_RC_NOT_COMPRESSIBLE;   // nothing was compressed
  if (rc == 0 && (ctx.dstPos >= dstSize || ctx.dstPos >= srcLen)) rc = QXZ_RC_NOT_COMPRESSIBLE;
  return rc;
}
