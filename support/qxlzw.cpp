// Variable-width LZW coder: clear code 256, end code 257, first table code
// 258, codes packed most significant bit first without a header. The image
// files store their LZW records in exactly this stream.
#include "support/qx.h"
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include "support/qxle.h"
#include "support/qxmem.h"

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
static thread_local bool lzwQuiet = false;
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

// The callbacks of one run and what they reported.
struct QxLzwIo {
  QXZ_GETBYTE get;
  void       *gctx;
  QXZ_PUTBYTE put;
  void       *pctx;
  bool        ended;      // the source reported its end
  bool        putFailed;  // the receiver refused a byte
};

static bool qxZipValid(const QxZipHandle *h)
{
  return h != nullptr && h->signature == QXZ_SIGNATURE;
}

// Prime table sizes, about 1.17 slots per code of the widest width.
static u16 qxZipTableSize(u16 maxWidth)
{
  switch (maxWidth) {
    case 10: return 1193;
    case 11: return 2399;
    case 12: return 4799;
    case 13: return 9587;
    default: return 19183;
  }
}

QXRC QxZipRegister(QxZipHandle **handle)
{
  QxZipHandle *h = (QxZipHandle *)calloc(1, sizeof(QxZipHandle));
  *handle = h;
  if (h == nullptr) return ZRV_ALLOC_ERROR;
  h->signature = QXZ_SIGNATURE;
  h->width = QXZ_MIN_WIDTH;
  h->topCode = 511;
  h->nextCheck = 100;
  return 0;
}

void QxZipFree(QxZipHandle *h)
{
  if (h == nullptr) return;
  free(h->codes);
  free(h->prefix);
  free(h->chars);
  free(h->stack);
  h->codes = nullptr;
  h->prefix = nullptr;
  h->chars = nullptr;
  h->stack = nullptr;
  h->tableSize = 0;
}

static void qxLzwDictFree(QxZipHandle *h);

void QxZipTerminate(QxZipHandle *h)
{
  if (!qxZipValid(h)) return;
  QxZipFree(h);
  free(h->pairs);
  qxLzwDictFree(h);
  free(h->strAt);
  free(h->strLen);
  h->pairs = nullptr;
  h->strAt = nullptr;
  h->strLen = nullptr;
  h->signature = QXZ_DEAD;
  free(h);
}

QXRC QxZipInitialize(QxZipHandle *h, u32 level, bool compressing)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  if (level >= 32) return 0;
  h->width = QXZ_MIN_WIDTH;
  h->topCode = 511;
  h->bytesIn = 0;
  h->bytesOut = 0;
  h->nextCheck = 100;
  h->inBits = 0;
  h->outBits = 0;
  h->inBuf = 0;
  h->outBuf = 0;
  // Below 9 bits the coder cannot start; above 14 the table would run full.
  u16 maxWidth = (u16)(level & 15);
  if (maxWidth < QXZ_MIN_WIDTH) maxWidth = QXZ_MIN_WIDTH;
  if (maxWidth > QXZ_MAX_WIDTH) maxWidth = QXZ_MAX_WIDTH;
  h->maxWidth = maxWidth;

  // Tables stay allocated between runs of the same or a smaller width.
  u16 size = qxZipTableSize(maxWidth);
  if (h->tableSize < size) {
    QxZipFree(h);
    h->tableSize = size;
  }
  size_t slots = h->tableSize;
  if (h->prefix == nullptr) h->prefix = (u16 *)malloc(slots * sizeof(u16));
  if (h->chars == nullptr)  h->chars = (u8 *)malloc(slots);
  if (compressing && h->codes == nullptr) h->codes = (u16 *)malloc(slots * sizeof(u16));
  if (!compressing && h->stack == nullptr) h->stack = (u8 *)malloc(QXZ_STACK_SIZE);
  if (h->prefix == nullptr || h->chars == nullptr ||
      (compressing && h->codes == nullptr) || (!compressing && h->stack == nullptr)) {
    QxZipFree(h);
    return ZRV_ALLOC_ERROR;
  }
  return 0;
}

// Slot of (prefix p, byte c), or the empty slot where it belongs.
static u32 QxLzwFindCodeMatch(const QxZipHandle *h, u32 p, u32 c)
{
  s32 size = h->tableSize;
  s32 slot = (s32)((c << (h->maxWidth - 8)) ^ p);
  s32 step = slot == 0 ? 1 : size - slot;
  while (h->codes[slot] != QXZ_EMPTY && (h->prefix[slot] != p || h->chars[slot] != c)) {
    slot -= step;
    if (slot < 0) slot += size;
  }
  return (u32)slot;
}

static void QxLzwOutputCode(QxZipHandle *h, QxLzwIo *io, u32 code)
{
  h->outBuf |= code << (32 - h->width - h->outBits);
  h->outBits += h->width;
  while (h->outBits >= 8) {
    if (io->put((int)(h->outBuf >> 24), io->pctx) < 0) io->putFailed = true;
    h->outBuf <<= 8;
    h->outBits -= 8;
    h->bytesOut++;
  }
}

// Next code; the end of the source reads as the end code.
static u32 QxLzwInputCode(QxZipHandle *h, QxLzwIo *io)
{
  if (io->ended) return QXZ_END;
  while (h->inBits <= 24) {
    int b = io->get(io->gctx);
    if (b < 0) {
      io->ended = true;
      return QXZ_END;
    }
    h->inBuf |= (u32)(b & 0xFF) << (24 - h->inBits);
    h->inBits += 8;
  }
  u32 code = h->inBuf >> (32 - h->width);
  h->inBuf <<= h->width;
  h->inBits -= h->width;
  return code;
}

static void qxLzwResetCodes(QxZipHandle *h)
{
  memset(h->codes, 0xFF, (size_t)h->tableSize * sizeof(u16));
}

static QXRC QxLzwCompress(QxZipHandle *h, u32 level, QxLzwIo *io)
{
  QXRC rc = QxZipInitialize(h, level, true);
  if (rc) return rc;
  qxLzwResetCodes(h);
  u32 nextCode = QXZ_FIRST;
  u32 lastRatio = 100;

  int first = io->get(io->gctx);
  if (first >= 0) {
    u32 cur = (u32)first & 0xFF;
    int next;
    while ((next = io->get(io->gctx)) >= 0) {
      u32 c = (u32)next & 0xFF;
      h->bytesIn++;
      u32 slot = QxLzwFindCodeMatch(h, cur, c);
      if (h->codes[slot] != QXZ_EMPTY) {
        cur = h->codes[slot];
        continue;
      }
      if (nextCode <= h->topCode) {
        h->codes[slot] = (u16)nextCode++;
        h->prefix[slot] = (u16)cur;
        h->chars[slot] = (u8)c;
      }
      QxLzwOutputCode(h, io, cur);
      if (nextCode > h->topCode) {
        if (h->width < h->maxWidth) {
          h->width++;
          h->topCode = (u16)((1u << h->width) - 1);
        } else if (h->bytesIn > h->nextCheck) {
          // Table full: start afresh when the ratio is getting worse.
          u32 ratio = (u32)((u64)h->bytesOut * 100 / h->bytesIn);
          if (ratio > lastRatio) {
            QxLzwOutputCode(h, io, QXZ_CLEAR);
            h->width = QXZ_MIN_WIDTH;
            h->topCode = 511;
            h->bytesIn = 0;
            h->bytesOut = 0;
            qxLzwResetCodes(h);
            nextCode = QXZ_FIRST;
            lastRatio = 100;
          } else {
            lastRatio = ratio;
          }
          h->nextCheck = h->bytesIn + 100;
        }
      }
      cur = c;
      if (io->putFailed) return QXZ_RC_NOT_COMPRESSIBLE;   // the output is full
    }
    QxLzwOutputCode(h, io, cur);
    // The expander widens when its next code reaches the top code, but
    // never beyond the maximum width: the end code must use its width.
    if (nextCode == h->topCode && h->width < h->maxWidth) {
      h->width++;
      h->topCode = (u16)((1u << h->width) - 1);
    }
  }
  QxLzwOutputCode(h, io, QXZ_END);
  for (int i = 0; i < 3; i++) QxLzwOutputCode(h, io, 0);   // flush the end code's bits
  return io->putFailed ? QXZ_RC_NOT_COMPRESSIBLE : 0;
}

// Pushes the string of a code onto the decode stack, last character first.
static bool QxLzwDecodeString(QxZipHandle *h, u32 code, u32 *sp)
{
  while (code >= 256) {
    if (code >= h->tableSize) {
      QXZ_PRINT("\nDecompress code %hu exceeds current table limit %hu!\n", (u16)code, h->tableSize);
      return false;
    }
    if (*sp >= QXZ_STACK_SIZE) {
      QXZ_PRINT("\nDecode stack (size %hu) overflow!\n", (u16)QXZ_STACK_SIZE);
      return false;
    }
    h->stack[(*sp)++] = h->chars[code];
    code = h->prefix[code];
  }
  if (*sp >= QXZ_STACK_SIZE) {
    QXZ_PRINT("\nDecode stack (size %hu) overflow!\n", (u16)QXZ_STACK_SIZE);
    return false;
  }
  h->stack[(*sp)++] = (u8)code;
  return true;
}

static void qxLzwPut(QxLzwIo *io, u8 byte)
{
  if (io->put && io->put(byte, io->pctx) < 0) io->putFailed = true;
}

static QXRC QxLzwUncompress(QxZipHandle *h, u32 level, QxLzwIo *io)
{
  QXRC rc = QxZipInitialize(h, level, false);
  if (rc) return rc;
  u32 nextCode = QXZ_FIRST;
  bool firstCode = true;
  u32 oldCode = 0;
  u8 lastChar = 0;

  u32 code;
  while ((code = QxLzwInputCode(h, io)) != QXZ_END) {
    if (firstCode) {
      // After a start or a clear the encoder always sends a plain byte.
      if (code > 255) {
        QXZ_PRINT("\nDecompress code %hu exceeds current table limit %hu!\n", (u16)code, (u16)255);
        QXZ_PRINT("Internal error uncompressing the data!\n");
        return QXZ_RC_CORRUPT;
      }
      qxLzwPut(io, (u8)code);
      oldCode = code;
      lastChar = (u8)code;
      firstCode = false;
    } else if (code == QXZ_CLEAR) {
      h->width = QXZ_MIN_WIDTH;
      h->topCode = 511;
      nextCode = QXZ_FIRST;
      firstCode = true;
      continue;
    } else {
      u32 sp = 0;
      bool ok;
      if (code < nextCode) {
        ok = QxLzwDecodeString(h, code, &sp);
      } else if (code == nextCode) {           // the code being defined right now
        h->stack[sp++] = lastChar;
        ok = QxLzwDecodeString(h, oldCode, &sp);
      } else {                                 // a code no encoder could have sent yet
        QXZ_PRINT("\nDecompress code %hu exceeds current table limit %hu!\n", (u16)code, (u16)nextCode);
        ok = false;
      }
      if (!ok) {
        QXZ_PRINT("Internal error uncompressing the data!\n");
        return QXZ_RC_CORRUPT;
      }
      lastChar = h->stack[sp - 1];
      while (sp > 0) qxLzwPut(io, h->stack[--sp]);
      if (nextCode <= h->topCode) {
        h->prefix[nextCode] = (u16)oldCode;
        h->chars[nextCode] = lastChar;
        nextCode++;
        if (nextCode == h->topCode && h->width < h->maxWidth) {
          h->width++;
          h->topCode = (u16)((1u << h->width) - 1);
        }
      }
      oldCode = code;
    }
    // More output than the receiver takes: not the stream it expects.
    if (io->putFailed) return QXZ_RC_CORRUPT;
  }
  return 0;
}

QXRC QxZipCompress(QxZipHandle *h, u32 level, QXZ_GETBYTE get, void *gctx, QXZ_PUTBYTE put, void *pctx)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  if (level >= 32) return 0;
  QxLzwIo io = {get, gctx, put, pctx, false, false};
  return QxLzwCompress(h, level, &io);
}

QXRC QxZipUncompress(QxZipHandle *h, u32 level, QXZ_GETBYTE get, void *gctx, QXZ_PUTBYTE put, void *pctx)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  if (level >= 32) return 0;
  QxLzwIo io = {get, gctx, put, pctx, false, false};
  return QxLzwUncompress(h, level, &io);
}

int QxZipBufGetByte(void *ctx)
{
  QXZ_BUFCTX *b = (QXZ_BUFCTX *)ctx;
  if (b->srcPos >= b->srcLen) return -1;
  return b->src[b->srcPos++];
}

int QxZipBufPutByte(int byte, void *ctx)
{
  QXZ_BUFCTX *b = (QXZ_BUFCTX *)ctx;
  if (b->dstPos >= b->dstSize) return -1;
  b->dst[b->dstPos++] = (u8)byte;
  return byte & 0xFF;
}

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

static void qxLzwDictFree(QxZipHandle *h)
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

// The rarer steps after a code went out at input byte i: the end of the
// room, a wider code, the ratio check of a full table and its reset.
template <typename Dict>
static __attribute__((noinline)) void qxLzwAfterCode(QxLzwState *s, Dict dict, const u32 *slots, u32 i)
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
  const u32 in = i - s->resetAt;
  const u32 ratio = (u32)((u64)(s->pos + (s->held >> 3) - s->resetByte) * 100 / in);
  if (ratio <= s->lastRatio) {
    s->lastRatio = ratio;
    s->nextCheck = in + 100;
    return;
  }
  s->put(QXZ_CLEAR);
  s->width = QXZ_MIN_WIDTH;
  s->resetAt = i;
  s->resetByte = s->pos + (s->held >> 3);
  for (u32 k = 0; k < s->nextCode - QXZ_FIRST; k++) dict.drop(slots[k]);
  memset(dict.follows(), 0, sizeof(u64) << maxWidth);
  s->nextCode = QXZ_FIRST;
  s->lastRatio = 100;
  s->nextCheck = 100;
}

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

// Codes held back by the coder's loop, all of the width at hand, go out
// together: the same stream as put() one by one, packed apart from the
// search. kWidth: the width when compiled (0: s.width).
template <u32 kWidth>
static inline void qxLzwPutAllOf(QxLzwState &s, const u16 *codes, u32 n)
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

static void qxLzwPutAll(QxLzwState &s, const u16 *codes, u32 n)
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
static inline u32 qxLzwFitting(const QxLzwState &s, u32 most)
{
  // every store ends within 8 bytes past the last whole byte of the bits
  const u64 room = (u64)s.dstSize * 8;
  const u64 at = (u64)s.pos * 8 + s.held + 64;
  if (at >= room) return 0;
  const u64 n = (room - at) / s.width;
  return n < most ? (u32)n : most;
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
static QXRC qxLzwCompressWith(QxZipHandle *h, Dict dict, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize,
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
    if (!s.full) {
      s.put(cur);
      if (s.nextCode == (1u << s.width) - 1 && s.width < maxWidth) s.width++;
    }
  }
  if (!s.full) {
    s.put(QXZ_END);
    for (int k = 0; k < 3; k++) s.put(0);
    // the whole bytes of what is left
    for (; s.held >= 8 && !s.full; s.held -= 8, s.bits <<= 8) {
      if (s.pos < dstSize) dst[s.pos++] = (u8)(s.bits >> 56);
      else s.full = true;
    }
  }
  h->dictFilled = s.nextCode - QXZ_FIRST;
  h->width = (u16)s.width;
  h->topCode = (u16)((1u << s.width) - 1);
  h->bytesOut = s.pos + (s.held >> 3) - s.resetByte;
  h->nextCheck = s.nextCheck;
  *dstPos = s.full ? dstSize : s.pos;
  return s.full ? QXZ_RC_NOT_COMPRESSIBLE : 0;
}

static QXRC qxLzwCompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen,
                             u8 *dst, u32 dstSize, u32 *dstPos)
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

// True when the stream of src is sure to take at least `room` bytes, so the
// buffer coder would answer 223; false when that cannot be told cheaply.
// Every code covers one byte, and more only where the pair of bytes it
// starts with (and each pair after that within it) came earlier in the
// source: a table string is a copy of earlier input. So the stream holds at
// least (length - such repeated pairs) codes, whose least width is known.
bool QxZipBufCannotShrink(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u32 room)
{
  if (!qxZipValid(h) || level >= 32 || srcLen < 2) return false;
  u32 maxWidth = std::clamp<u32>(level & 15, QXZ_MIN_WIDTH, QXZ_MAX_WIDTH);
  const u64 need = (u64)room * 8;                 // the stream's bytes are its bits / 8
  const u64 tail = 4 * QXZ_MIN_WIDTH;             // the end code and three flush codes
  if (qxLzwLeastBits(srcLen, maxWidth) + tail < need) return false;
  u32 lo = 1, hi = srcLen;                        // fewest codes that still reach room
  while (lo < hi) {
    u32 mid = lo + (hi - lo) / 2;
    if (qxLzwLeastBits(mid, maxWidth) + tail >= need) hi = mid;
    else lo = mid + 1;
  }
  const u32 allowed = srcLen - lo;                // repeated pairs that leave that many codes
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

// QxLzwUncompress from one buffer into another. A code's string is a copy
// of output written before: the string of the code before it and the first
// byte of its own string, which follows that string in the output. So each
// string is copied forward from there, its length known. The same bytes,
// results and messages as the byte interface.
static QXRC qxLzwUncompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen,
                               u8 *dst, u32 dstSize, u32 *dstPos)
{
  *dstPos = 0;
  QXRC rc = QxZipInitialize(h, level, false);
  if (rc) return rc;
  if (h->strAt == nullptr) h->strAt = (u32 *)malloc(sizeof(u32) << QXZ_MAX_WIDTH);
  if (h->strLen == nullptr) h->strLen = (u16 *)malloc(sizeof(u16) << QXZ_MAX_WIDTH);
  if (h->strAt == nullptr || h->strLen == nullptr) return ZRV_ALLOC_ERROR;
  u32 *const strAt = h->strAt;
  u16 *const strLen = h->strLen;
  const u32 maxWidth = h->maxWidth;
  u32 width = QXZ_MIN_WIDTH, topCode = 511, nextCode = QXZ_FIRST;
  bool firstCode = true;
  u32 oldAt = 0, oldLen = 0;         // where the code before was written, and its length
  u32 pos = 0;
  // A code is read while the source holds more than 24 bits past its
  // start (the byte interface reads 32-bit words ahead of it).
  const u64 srcBits = (u64)srcLen * 8;
  u64 bit = 0;
  while (bit + 24 < srcBits) {
    const u8 *p = src + (bit >> 3);
    const u32 word = (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
    const u32 code = (word << (bit & 7)) >> (32 - width);
    bit += width;
    if (code == QXZ_END) break;
    if (firstCode) {
      // After a start or a clear the encoder always sends a plain byte.
      if (code > 255) {
        QXZ_PRINT("\nDecompress code %hu exceeds current table limit %hu!\n", (u16)code, (u16)255);
        QXZ_PRINT("Internal error uncompressing the data!\n");
        *dstPos = pos;
        return QXZ_RC_CORRUPT;
      }
      if (pos >= dstSize) {
        *dstPos = pos;
        return QXZ_RC_CORRUPT;
      }
      oldAt = pos;
      oldLen = 1;
      dst[pos++] = (u8)code;
      firstCode = false;
      continue;
    }
    if (code == QXZ_CLEAR) {
      width = QXZ_MIN_WIDTH;
      topCode = 511;
      nextCode = QXZ_FIRST;
      firstCode = true;
      continue;
    }
    u32 at, len;
    if (code < 256) {
      at = pos;                                // written below as a plain byte
      len = 1;
    } else if (code < nextCode) {
      at = strAt[code];
      len = strLen[code];
    } else if (code == nextCode) {             // the code being defined right now
      at = oldAt;
      len = oldLen + 1;
    } else {                                   // a code no encoder could have sent yet
      QXZ_PRINT("\nDecompress code %hu exceeds current table limit %hu!\n", (u16)code, (u16)nextCode);
      QXZ_PRINT("Internal error uncompressing the data!\n");
      *dstPos = pos;
      return QXZ_RC_CORRUPT;
    }
    // More output than the destination takes: not the stream it expects.
    const bool over = len > dstSize - pos;
    const u32 put = over ? dstSize - pos : len;
    if (code < 256) {
      if (put) dst[pos] = (u8)code;
    } else if (code != nextCode && put <= 16 && pos + 16 <= dstSize) {
      // a short string ends before pos: sixteen bytes at once (the ones
      // past its end are written again by the strings that follow)
      u64 lo, hi;
      memcpy(&lo, dst + at, 8);
      memcpy(&hi, dst + at + 8, 8);
      memcpy(dst + pos, &lo, 8);
      memcpy(dst + pos + 8, &hi, 8);
    } else if (code != nextCode) {
      memcpy(dst + pos, dst + at, put);
    } else {
      for (u32 k = 0; k < put; k++) dst[pos + k] = dst[at + k];   // overlaps its own start
    }
    if (over) {
      *dstPos = dstSize;
      return QXZ_RC_CORRUPT;
    }
    if (nextCode <= topCode) {
      // the string before and this one's first byte, which follows it
      strAt[nextCode] = oldAt;
      strLen[nextCode] = (u16)(oldLen + 1);
      nextCode++;
      if (nextCode == topCode && width < maxWidth) {
        width++;
        topCode = (1u << width) - 1;
      }
    }
    oldAt = pos;
    oldLen = len;
    pos += len;
  }
  *dstPos = pos;
  return 0;
}

QXRC QxZipBufUncompress(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *outLen)
{
  u32 pos = 0;
  QXRC rc;
  if (!qxZipValid(h))  rc = QXZ_RC_BAD_HANDLE;
  else if (level >= 32) rc = 0;
  else                  rc = qxLzwUncompressBuf(h, level, src, srcLen, dst, dstSize, &pos);
  if (outLen) *outLen = pos;
  return rc;
}

QXRC QxZipBufUncompressQuiet(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize,
                             u32 *outLen)
{
  lzwQuiet = true;
  QXRC rc = QxZipBufUncompress(h, level, src, srcLen, dst, dstSize, outLen);
  lzwQuiet = false;
  return rc;
}
