// What the LZW coder's files share: the handle and the stream's codes.
#pragma once
#include "support/qx.h"
#include <cstring>

#define QXZ_SIGNATURE  0xFACE
#define QXZ_DEAD       0xDEAD
#define QXZ_CLEAR      256
#define QXZ_END        257
#define QXZ_FIRST      258
#define QXZ_EMPTY      0xFFFF
#define QXZ_MIN_WIDTH  9
#define QXZ_MAX_WIDTH  14       // the largest table (19183 slots) keeps free slots
// Deep enough for the longest string a 14-bit table can hold.
#define QXZ_STACK_SIZE 16384

// The expander's messages; a worker thread decodes quietly and leaves the
// telling to the thread that reports, in order.
extern thread_local bool lzwQuiet;
#define QXZ_PRINT(...) do { if (!lzwQuiet) QxPrint(__VA_ARGS__); } while (0)

struct QxZipHandle {
  u32  signature;
  u16  width;          // bits of the next code
  u16  topCode;        // 2^width - 1
  u16  maxWidth;
  u32  bytesIn;        // since the last reset (compressing)
  u32  bytesOut;
  u32  nextCheck;      // bytes in at which the ratio is checked next
  u16  inBits;
  u16  outBits;
  u32  inBuf;
  u32  outBuf;
  u16  tableSize;      // slots now allocated
  u16 *codes;          // per slot, QXZ_EMPTY = free (compressing)
  u16 *prefix;         // per slot, per code when expanding
  u8  *chars;
  u8  *stack;          // expanding
  u8  *pairs;          // per pair of bytes, the run that saw it last (QxZipBufCannotShrink)
  u8   pairRun;
  u32  pairLen, pairRoom, pairWidth, pairAllowed;   // the last question and its answer
  // The buffer coder's dictionary for codes of dictWidth bits (a slot per
  // prefix and byte up to 12 bits, else hashed), 0 = free; the slots it
  // filled, so that a reset clears only those.
  void *dict;
  u32 *dictSlots;
  u16  dictWidth;
  u32  dictFilled;     // codes 258.. of dictSlots in use
  // The buffer expander's strings: where each code's string was first
  // written in the destination, and its length.
  u32 *strAt;
  u16 *strLen;
};

inline bool qxZipValid(const QxZipHandle *h)
{
  return h != nullptr && h->signature == QXZ_SIGNATURE;
}

// The buffer coder (qxlzwenc.cpp) and expander (qxlzwdec.cpp) behind every
// interface: *dstPos is what went into dst.
[[nodiscard]] QXRC qxLzwCompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *dstPos);
[[nodiscard]] QXRC qxLzwUncompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *dstPos);
void qxLzwDictFree(QxZipHandle *h);
// A lanes body's answer for a buffer it could not finish: the buffer coder
// codes it (qxlzwlanespriv.h).
#define QXZ_RC_LANE_REDO 0xFFFF

// The buffer coder's pieces that the coder of many buffers at once
// (qxlzwlanes*.cpp) shares.

// The buffer coder's state between codes.
struct QxLzwState {
  u64 bits;                          // bits not yet out, the first one highest
  u32 held;                          // how many (below 32 between codes)
  u32 pos;                           // bytes out; past dstSize once the room is used up
  u32 width, nextCode;               // the top code is 2^width - 1; the slot of
                                     // table code k is slots[k - QXZ_FIRST]
  u32 resetByte, resetAt;            // bytes out and the input byte at the last reset
  u32 nextCheck;                     // bytes in (since the reset) of the next check
  u32 lastRatio;
  bool full;
  u8 spill[4];                       // the word that does not fit any more
  u8 *dst;
  u32 dstSize;

  // The code goes into the bits held; the 32 at their head are stored
  // (where they fit) and count once 32 are held.
  void put(u32 code)
  {
    bits |= ((u64)code << (64 - width)) >> held;
    held += width;
    if (held < 32) return;
    const u32 word = __builtin_bswap32((u32)(bits >> 32));
    memcpy(pos + 4 <= dstSize ? dst + pos : spill, &word, 4);
    pos += 4;
    bits <<= 32;
    held -= 32;
    ended();
  }
  // Once a word went past the room: the bytes of it that fit.
  void ended()
  {
    if (full || pos <= dstSize) return;
    full = true;
    if (dstSize > pos - 4) memcpy(dst + (pos - 4), spill, dstSize - (pos - 4));
  }
};


// The ratio check of a full table at input byte i, `out` bytes out so far:
// false when the ratio got worse (the table is to be reset), else the next
// check is set.
inline bool qxLzwRatioHolds(QxLzwState *s, u32 out, u32 i)
{
  const u32 in = i - s->resetAt;
  const u32 ratio = (u32)((u64)(out - s->resetByte) * 100 / in);
  if (ratio > s->lastRatio) return false;
  s->lastRatio = ratio;
  s->nextCheck = in + 100;
  return true;
}

// The rarer steps after a code went out at input byte i: the end of the
// room, a wider code, the ratio check of a full table and its reset.
template <typename Dict>
__attribute__((noinline)) void qxLzwAfterCode(QxLzwState *s, Dict dict, const u32 *slots, u32 i)
{
  const u32 maxWidth = dict.maxWidth();
  s->ended();
  if ((s->nextCode >> s->width) == 0) return;   // not above the top code
  if (s->width < maxWidth) {
    s->width++;
    return;
  }
  if (i - s->resetAt <= s->nextCheck) return;
  // Table full: start afresh when the ratio is getting worse.
  if (qxLzwRatioHolds(s, s->pos + (s->held >> 3), i)) return;
  s->put(QXZ_CLEAR);
  s->width = QXZ_MIN_WIDTH;
  s->resetAt = i;
  s->resetByte = s->pos + (s->held >> 3);
  for (u32 k = 0; k < s->nextCode - QXZ_FIRST; k++) dict.drop(slots[k]);
  if (u64 *const follows = dict.follows()) memset(follows, 0, sizeof(u64) << maxWidth);
  s->nextCode = QXZ_FIRST;
  s->lastRatio = 100;
  s->nextCheck = 100;
}


// Codes held back by the coder's loop, all of the width at hand, go out
// together: the same stream as put() one by one, packed apart from the
// search. kWidth: the width when compiled (0: s.width).
template <u32 kWidth, typename Code>
inline void qxLzwPutAllOf(QxLzwState &s, const Code *codes, u32 n)
{
  u64 bits = s.bits;
  u32 held = s.held, pos = s.pos;
  const u32 width = kWidth ? kWidth : s.width;
  u8 *const dst = s.dst;
  u32 j = 0;
  // Four codes at a time, their bits on whole bytes out (at most 7 held):
  // no store waits for the one before it.
  if (width <= 14 && n >= 4) {
    for (; held >= 8; held -= 8, bits <<= 8) dst[pos++] = (u8)(bits >> 56);
    for (; j + 4 <= n; j += 4) {
      const u64 four = (u64)codes[j] << 3 * width | (u64)codes[j + 1] << 2 * width
                     | (u64)codes[j + 2] << width | codes[j + 3];
      bits |= (four << (64 - 4 * width)) >> held;
      held += 4 * width;
      const u64 out = __builtin_bswap64(bits);
      memcpy(dst + pos, &out, 8);
      const u32 bytes = held >> 3;
      pos += bytes;
      bits <<= 8 * bytes;
      held &= 7;
    }
  }
  for (; j < n; j++) {
    bits |= ((u64)codes[j] << (64 - width)) >> held;
    held += width;
    const u32 word = __builtin_bswap32((u32)(bits >> 32));
    memcpy(dst + pos, &word, 4);
    const u32 k = held >> 5;
    pos += 4 * k;
    bits = k ? bits << 32 : bits;
    held -= 32 * k;
  }
  s.bits = bits;
  s.held = held;
  s.pos = pos;
}

template <typename Code>
inline void qxLzwPutAll(QxLzwState &s, const Code *codes, u32 n)
{
  switch (s.width) {
    case 9:  qxLzwPutAllOf<9>(s, codes, n); break;
    case 10: qxLzwPutAllOf<10>(s, codes, n); break;
    case 11: qxLzwPutAllOf<11>(s, codes, n); break;
    case 12: qxLzwPutAllOf<12>(s, codes, n); break;
    default: qxLzwPutAllOf<0>(s, codes, n); break;
  }
}


// How many codes of the width at hand can go out from here with every
// store inside the room (at most `most`).
inline u32 qxLzwFitting(const QxLzwState &s, u32 most)
{
  // every store ends within 8 bytes past the last whole byte of the bits
  const u64 room = (u64)s.dstSize * 8;
  const u64 at = (u64)s.pos * 8 + s.held + 64;
  if (at >= room) return 0;
  const u64 n = (room - at) / s.width;
  return n < most ? (u32)n : most;
}


// The stream's end: the last string's code (cur, when the source was not
// empty), the end code and three codes of zeros, and the whole bytes of
// what is left.
inline void qxLzwFinish(QxLzwState &s, bool some, u32 cur, u32 maxWidth)
{
  if (some && !s.full) {
    s.put(cur);
    if (s.nextCode == (1u << s.width) - 1 && s.width < maxWidth) s.width++;
  }
  if (s.full) return;
  s.put(QXZ_END);
  for (int k = 0; k < 3; k++) s.put(0);
  for (; s.held >= 8 && !s.full; s.held -= 8, s.bits <<= 8) {
    if (s.pos < s.dstSize) s.dst[s.pos++] = (u8)(s.bits >> 56);
    else s.full = true;
  }
}
