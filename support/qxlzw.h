// Variable-width LZW coder; the stream format of the image files' LZW records.
#pragma once
#include "support/qxtypes.h"

#define QXZ_RC_NOT_COMPRESSIBLE 223
#define QXZ_RC_BAD_HANDLE       224
#define QXZ_RC_CORRUPT          225

struct QxZipHandle;   // defined in qxlzwpriv.h
typedef int  (*QXZ_GETBYTE)(void *ctx);          // next byte or -1
typedef int  (*QXZ_PUTBYTE)(int byte, void *ctx); // -1 when the byte was not taken

// Context of the buffer wrappers' callbacks.
struct QXZ_BUFCTX {
  const u8 *src;
  u32       srcPos;
  u32       srcLen;
  u8       *dst;
  u32       dstPos;
  u32       dstSize;
};

[[nodiscard]] QXRC QxZipRegister(QxZipHandle **handle);
void QxZipTerminate(QxZipHandle *handle);
[[nodiscard]] QXRC QxZipInitialize(QxZipHandle *handle, u32 level, bool compressing);
void QxZipFree(QxZipHandle *handle);
[[nodiscard]] QXRC QxZipCompress(QxZipHandle *h, u32 level, QXZ_GETBYTE get, void *gctx, QXZ_PUTBYTE put, void *pctx);
[[nodiscard]] QXRC QxZipUncompress(QxZipHandle *h, u32 level, QXZ_GETBYTE get, void *gctx, QXZ_PUTBYTE put, void *pctx);
[[nodiscard]] QXRC QxZipBufCompress(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *outLen);
// Allocates what the buffer coder and QxZipBufCannotShrink use at `level`,
// untouched: a thread that codes later allocates nothing, and its first
// buffer pays for the pages it uses.
[[nodiscard]] QXRC QxZipBufPrepare(QxZipHandle *h, u32 level);
[[nodiscard]] QXRC QxZipBufUncompress(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, u32 *outLen);
// True when the stream of src surely takes room bytes or more (the buffer
// coder would answer 223); told without coding, false when unsure. The
// handle keeps a table for it.
bool QxZipBufCannotShrink(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u32 room);
// The same without messages (for a thread that is not the one reporting).
[[nodiscard]] QXRC QxZipBufUncompressQuiet(QxZipHandle *h, u32 level, const u8 *src, u32 srcLen, u8 *dst, u32 dstSize,
                             u32 *outLen);
// Many buffers of one length coded at once, each into the stream and with
// the answer QxZipBufCompress gives for it: their table searches overlap
// where the processor has the vectors for it, else they are coded one by
// one (with h, which codes any buffer the lanes hand back too).
// QxZipLanesWidth() is how many buffers a call takes, 0 where the lanes do
// not run; *lanes stays null there. The widest vectors the processor has
// run them, else the narrower; QxZipLanesUse (for measurement, as the
// environment's ZARVO_LANES at start) picks another: "0" none, "avx2" the
// narrower vectors, null or another text the widest; false when the pick
// leaves no lanes on this processor.
struct QxZipLanes;
bool QxZipLanesUse(const char *which);
u32  QxZipLanesWidth(void);
[[nodiscard]] QXRC QxZipLanesOpen(QxZipLanes **lanes);
void QxZipLanesClose(QxZipLanes *lanes);
[[nodiscard]] QXRC QxZipLanesCompress(QxZipLanes *lanes, QxZipHandle *h, u32 level, u32 n, const u8 *const *src, u32 srcLen,
                        u8 *const *dst, u32 dstSize, u32 *outLen, QXRC *rc);
// Buffers of the last call that the lanes began and handed back to the
// buffer coder (a string they could not place): rare, or the lanes gain
// nothing; for measurement.
u32  QxZipLanesHandedBack(const QxZipLanes *lanes);
int  QxZipBufGetByte(void *ctx);
int  QxZipBufPutByte(int byte, void *ctx);
