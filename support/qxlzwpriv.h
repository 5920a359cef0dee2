// What the LZW coder's files share: the handle and the stream's codes.
#pragma once
#include "support/qx.h"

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
QXRC qxLzwCompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *dstPos);
QXRC qxLzwUncompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *dstPos);
void qxLzwDictFree(QxZipHandle *h);
