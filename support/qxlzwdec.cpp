// The LZW buffer expander: each code's string copied forward from the output.
#include "support/qx.h"
#include "support/qxlzwpriv.h"
#include <cstdlib>
#include <cstring>

thread_local bool lzwQuiet = false;

// QxLzwUncompress from one buffer into another. A code's string is a copy
// of output written before: the string of the code before it and the first
// byte of its own string, which follows that string in the output. So each
// string is copied forward from there, its length known.
QXRC qxLzwUncompressBuf(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *dstPos)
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
  // start: a stream's last bits that do not fill a code are padding.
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
