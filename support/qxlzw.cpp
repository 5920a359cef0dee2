// The LZW handle and the byte-callback interface over the buffer coder.
#include "support/qx.h"
#include "support/qxlzwpriv.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The byte interface takes the whole source from its callback, runs the
// buffer coder and hands the stream over byte by byte: 223 when the
// receiver refuses a byte (the bytes before it are the stream's first).
QXRC QxZipCompress(QxZipHandle *h, u32 level, QXZ_GETBYTE get, void *gctx, QXZ_PUTBYTE put, void *pctx)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  if (level >= 32) return 0;
  std::vector<u8> src, dst;
  try {
    for (int b; (b = get(gctx)) >= 0;) src.push_back((u8)b);
    // a code per byte at most (14 bits), clear codes after 100 bytes at
    // the earliest, the end code and its flush
    dst.resize(src.size() * 2 + 64);
  } catch (...) {
    return ZRV_ALLOC_ERROR;
  }
  if (src.size() > 0x7FFFFFE0u) return ZRV_BAD_VALUE;
  u32 len = 0;
  QXRC rc = qxLzwCompressBuf(h, level, src.data(), (u32)src.size(), dst.data(), (u32)dst.size(), &len);
  if (rc) return rc;
  for (u32 i = 0; i < len; i++) {
    if (put((int)dst[i], pctx) < 0) return QXZ_RC_NOT_COMPRESSIBLE;
  }
  return 0;
}

// The same for the expander: the stream from its callback, the bytes to the
// receiver (when there is one); 225 when the receiver refuses a byte. The
// output room grows until the stream fits; only the last try speaks.
QXRC QxZipUncompress(QxZipHandle *h, u32 level, QXZ_GETBYTE get, void *gctx, QXZ_PUTBYTE put, void *pctx)
{
  if (!qxZipValid(h)) return QXZ_RC_BAD_HANDLE;
  if (level >= 32) return 0;
  std::vector<u8> src, dst;
  try {
    for (int b; (b = get(gctx)) >= 0;) src.push_back((u8)b);
  } catch (...) {
    return ZRV_ALLOC_ERROR;
  }
  if (src.size() > 0x7FFFFFFFu) return ZRV_BAD_VALUE;
  const u32 n = (u32)src.size();
  u64 room = (u64)n * 4 + 65536;
  u32 pos = 0, given = 0;
  QXRC rc;
  for (;;) {
    try {
      dst.resize((size_t)room);
    } catch (...) {
      return ZRV_ALLOC_ERROR;
    }
    const bool quiet = lzwQuiet;
    lzwQuiet = true;
    rc = qxLzwUncompressBuf(h, level, src.data(), n, dst.data(), (u32)room, &pos);
    lzwQuiet = quiet;
    // the bytes so far go out at once: a receiver that is full ends it
    for (; put && given < pos; given++) {
      if (put((int)dst[given], pctx) < 0) return QXZ_RC_CORRUPT;
    }
    if (rc != QXZ_RC_CORRUPT || pos < room || room >= 0xFFFFFFFFull) break;
    room = std::min<u64>(room * 2, 0xFFFFFFFFull);        // it ran out of room: more
  }
  if (rc == QXZ_RC_CORRUPT && !lzwQuiet) {
    // run again only for its messages: the rc is already known
    (void)qxLzwUncompressBuf(h, level, src.data(), n, dst.data(), (u32)room, &pos);
  }
  return rc;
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
