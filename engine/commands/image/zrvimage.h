// Image files: the raw and compressed ("Qpack#") format, the writer, the
// reader (restore, verify, compare) and the image commands.
#pragma once
#include "engine/core/zrv.h"
#include "support/ondisk/image.h"

// Writer flags, also stored in the header of every file.
#define ZIF_LIST        0x0002   // one listing line per record
#define ZIF_COMPRESS    0x0100
#define ZIF_SMART       0x0200   // skip sectors the filesystem does not use
#define ZIF_NOHEADER    0x0400
#define ZIF_MEDIA       0x0800   // prompt for a medium change before each further file
#define ZIF_APPEND      0x1000
#define ZIF_NOPROGRESS  0x2000
#define ZIF_NOCRC       0x4000

// Reader flags.
#define ZIR_VERIFY      0x0001   // nothing is written
#define ZIR_LIST        0x0002
#define ZIR_COMPARE     0x0004   // together with ZIR_VERIFY
#define ZIR_HDRSIZE     0x0100   // image size from the first file's header

// Record codes.
#define ZIC_RAW         0x0000
#define ZIC_LZW         0x000C
#define ZIC_RAWCRC      0x0010
#define ZIC_LZWCRC      0x001C
#define ZIC_AZ2CRC      0x00B2   // named only, never valid data
#define ZIC_SMART       0xEEEE
#define ZIC_SMARTCRC    0xEEFC
#define ZIC_NEXTFILE    0xEFEF
#define ZIC_RLECRC      0xFC00   // low byte: the repeated byte
#define ZIC_RLE         0xFF00
#define ZIC_NODATA      0xEEED   // codes above carry no data

#define ZIMG_SIGNATURE  "ZarvoImageFile #"
#define ZIMG_QPACK      "Qpack#"
#define ZIMG_SMARTCRC   0xDEAFFACEu
#define ZIMG_LZWLEVEL   12
#define ZIMG_LANES      16      // buffers of a chunk the coder takes at once
#define ZIMG_MAXBUF     63        // sectors per buffer, at most
#define ZIMG_DEFLIMIT   1331200   // default file-size limit in sectors (-m)
#define ZIMG_NAMESIZE   260

typedef ZRV_IMG_HEADER S_IMGHEADER;   // first 512 bytes of each file
typedef ZRV_IMG_QPACK  S_IMGQPACK;    // start of the compressed section
typedef ZRV_IMG_RECORD S_IMGRECORD;   // record head; crc only for codes that carry one

// What the first `got` bytes of an image file are: a whole header with its
// signature, or the compressed mark of a file without header.
bool  zrvImgIsHeader(const void *first, size_t got);
bool  zrvImgIsQpack(const void *first, size_t got);

// The object an image is saved from or restored to. zrvImgStoreObject binds
// it to the current store; tests bind it to anything that reads and writes
// sectors.
struct S_IMGOBJ {
  void *ctx;
  u16   bps;                      // bytes per sector
  u32   sectors;                  // logical size
  u32   basePsn;                  // PSN of LSN 0 (recorded in the header)
  u32   bufSectors;               // sectors per buffer (one record)
  bool  imageFile;                // an image-file store, may grow on restore
  char  desc1[128];               // the store's two description lines
  char  desc2[128];
  QXRC (*read)(void *ctx, u32 lsn, u32 count, u8 *buf);
  QXRC (*write)(void *ctx, u32 lsn, u32 count, const u8 *buf);
  u32  (*allocated)(void *ctx, u32 lsn);   // NULL: every sector in use
  QXRC (*grow)(void *ctx, u32 sectors);    // NULL: cannot grow
  // Zero sectors without writing them (a hole); NULL, or ZRV_PENDING from
  // it, when the zeros are to be written.
  QXRC (*zero)(void *ctx, u32 lsn, u32 count);
  // True when the sectors are known to read as zeros (a hole in the file
  // behind the store), so they need not be read; NULL: never known.
  bool (*hole)(void *ctx, u32 lsn, u32 count) = nullptr;
  // A write of the image file failed with the sector at lsn the first one
  // not in it; NULL: nobody to tell.
  void (*failedAt)(void *ctx, u32 lsn) = nullptr;
};

// Format helpers.
const char *zrvImageCode2String(u16 code);
bool  zrvRleCompressable(const u8 *buf, u32 sectors, u32 bps = SECTORSIZE);
[[nodiscard]] QXRC  zrvImageFileName(const char *first, u32 fileNr, char *out, u32 size);
u32   zrvImageFileNameClash(const char *first);
u32   zrvImgRecordHeadSize(u16 code);
bool  zrvImgCodeHasCrc(u16 code);
bool  zrvImgCodeHasData(u16 code);

// Medium dialogs.
bool  zrvChangeReadMedium(const char *name);
[[nodiscard]] bool  zrvChangeWriteMedium(const char *name, u64 limit);

// A name with a default extension (kept when the name has one); false, with
// a message, when it does not fit. The file to read for a name: .imz before
// .img; 232 with a message when neither is there.
bool  zrvImageNameWithExt(const char *name, const char *ext, char *out, size_t size);
[[nodiscard]] QXRC  zrvImageFileToRead(const char *name, char *out, size_t size);

// Writer and reader on the current store.
[[nodiscard]] QXRC  zrvSaveImageAs(u32 start, u32 size, const char *name, u32 flags, u64 limit);
[[nodiscard]] QXRC  zrvSaveImageFile(u32 start, u32 todo, const char *name, u32 flags, u32 fileNr,
                       u64 limit, u64 *total, u32 *lastLsn, u32 *readFails, u32 *used);
[[nodiscard]] QXRC  zrvWriteImageTo(u32 start, u32 size, u32 flags, const char *name);
[[nodiscard]] QXRC  zrvWriteImageFile(u32 start, u32 todo, u32 flags, const char *name, u32 fileNr,
                        u32 *lastLsn, u32 *count);

// The same on any object.
[[nodiscard]] QXRC  zrvImgSaveAs(S_IMGOBJ *o, u32 start, u32 size, const char *name, u32 flags, u64 limit);
[[nodiscard]] QXRC  zrvImgSaveFile(S_IMGOBJ *o, u32 start, u32 todo, const char *name, u32 flags, u32 fileNr,
                     u64 limit, u64 *total, u32 *lastLsn, u32 *readFails, u32 *used);
[[nodiscard]] QXRC  zrvImgWriteTo(S_IMGOBJ *o, u32 start, u32 size, u32 flags, const char *name);
[[nodiscard]] QXRC  zrvImgWriteFile(S_IMGOBJ *o, u32 start, u32 todo, u32 flags, const char *name, u32 fileNr,
                      u32 *lastLsn, u32 *count);
// While on, the reader keeps its decoders (threads, decoder handles and
// buffers) from one compressed file to the next, for callers that read
// many small ones; off frees them. Off at the start.
void  zrvImgKeepDecoders(bool keep);

// Sectors an image holds: from the header of its first file, or for a raw
// image without header from the size of its files; ZRV_PENDING when that
// cannot be known (a compressed image without header).
[[nodiscard]] QXRC  zrvImgFileSectors(const char *name, u32 bps, u64 *sectors);
bool  zrvImgFileHasHeader(const char *name);    // the first file starts with a header

// Binding to the current store (zrvimgcmd.cpp).
[[nodiscard]] QXRC  zrvImgStoreObject(S_IMGOBJ *o);

// The common first step of "image", "restore" and "wipe": the object options
// (-D -P -V -I) open their object, refused without one (252); then first
// sector and size from -F, -s, -L and the arguments 2 and 3 (231 when -F or
// -s, and with sizeOptionS also -S, clash with those arguments).
struct S_IMGAREA {
  u32 store;
  u32 first;
  u32 size;
};
[[nodiscard]] QXRC  zrvImageObjectStep(const char *word);
[[nodiscard]] QXRC  zrvImageAreaStep(bool sizeOptionS, S_IMGAREA *a);

// The commands are zrvCmdImage ("image", "sim", "restore", "wrim"),
// zrvCmdRaw2Imz and zrvCmdImz2Raw (zrvcommands.h, in zrvimgcmd.cpp).
