// What the image format helpers, the writer and the reader share: buffered
// file output and input over the platform's file streams, and a few texts.
#pragma once
#include "engine/commands/image/zrvimage.h"
#include "engine/core/zrvdevice.h"
#include "support/qxmem.h"
#include "support/qxstream.h"
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#ifndef ZRV_VERSION
#define ZRV_VERSION "1.00"
#endif
#define ZIMG_BULK      (1u << 20)      // bytes moved per system call in bulk
#define ZIMG_NEXTSIZE  4               // the next-file record: code and length

// A buffer that is not cleared first: for data that is read before use.
// Large ones are bulk memory (few page faults on first use).
struct ImgBytes {
  u8 *p = nullptr;
  size_t n;
  bool bulk = false;
  explicit ImgBytes(size_t size) : n(size)
  {
    if (size >= ((size_t)1 << 20)) p = (u8 *)QxBulkAlloc(size);
    bulk = p != nullptr;
    if (!bulk) p = new u8[size ? size : 1];
  }
  ~ImgBytes()
  {
    if (bulk) QxBulkFree(p, n);
    else delete[] p;
  }
  ImgBytes(const ImgBytes &) = delete;
  ImgBytes &operator=(const ImgBytes &) = delete;
  u8 *data() { return p; }
  const u8 *data() const { return p; }
  size_t size() const { return n; }
  u8 &operator[](size_t i) { return p[i]; }
};

// A stream that closes itself.
struct ImgFile {
  QXSTREAM s;
  ImgFile() = default;
  ImgFile(const ImgFile &) = delete;
  ImgFile &operator=(const ImgFile &) = delete;
  ~ImgFile() { QxStreamClose(&s); }
};

struct ImgZip {
  QxZipHandle *h = nullptr;
  ImgZip() = default;
  ImgZip(const ImgZip &) = delete;
  ImgZip &operator=(const ImgZip &) = delete;
  ~ImgZip() { if (h) QxZipTerminate(h); }
};

// Buffered output of one image file. Runs of zeros may be left as a hole
// (skip): the file's size is set at the end, so the bytes are the same.
struct ImgOut {
  QXSTREAM *s;
  const char *name;
  ImgBytes buf;
  size_t used = 0;
  u64 written = 0;           // bytes that belong to the file so far
  u64 at = 0;                // where the next byte goes, from the start position
  u64 origin = 0;            // the file position at the start
  bool holes = false;        // a skip is pending: the size must be set
  bool quiet = false;        // another thread writes: a failure is told by report()
  bool failed = false;
  u32 failGot = 0;
  // Where each record put ends and the sectors saved with it: a record
  // counts once its last byte has reached the file (`at`).
  std::deque<std::pair<u64, u32>> marks;
  u64 reachedAt = 0;         // end of the last record in the file
  u32 reachedDone = 0;       // its sectors saved

  void mark(u32 done)
  {
    marks.emplace_back(at + used, done);
    reached();
  }
  void reached()
  {
    while (!marks.empty() && marks.front().first <= at) {
      reachedAt = marks.front().first;
      reachedDone = marks.front().second;
      marks.pop_front();
    }
  }

  ImgOut(QXSTREAM *f, const char *n, size_t size) : s(f), name(n), buf(size) {}

  void report()
  {
    if (!failed) return;
    failed = false;
    char t[80] = "";
    QxPrint("\nError writing to '%s', written %u bytes ", name, failGot);
    QxPrint("%s\n", zrvtrLLXiB(t, "after ", written, ""));
  }
  [[nodiscard]] QXRC direct(const void *p, size_t n)
  {
    size_t got = QxStreamWrite(s, p, n);
    written += got;
    at += got;
    reached();
    if (got != n) {
      failed = true;
      failGot = (u32)got;
      if (!quiet) report();
      // the system's reason goes with the rc (a full disk is 112)
      int err = QxStreamTakeError(s);
      zrvDevNoteError(err);
      return err ? zrvDevWriteRc(err) : ZRV_NOT_WRITTEN;
    }
    return 0;
  }
  [[nodiscard]] QXRC flush()
  {
    if (used == 0) return 0;
    QXRC rc = direct(buf.data(), used);
    used = 0;
    return rc;
  }
  [[nodiscard]] QXRC put(const void *p, size_t n)
  {
    if (used + n > buf.size() || n >= 65536) {
      QXRC rc = flush();
      if (rc) return rc;
    }
    if (n >= 65536) return direct(p, n);          // bulk data goes straight out
    memcpy(buf.data() + used, p, n);
    used += n;
    return 0;
  }
  // n zero bytes that the file gets as a hole.
  [[nodiscard]] QXRC skip(u64 n)
  {
    QXRC rc = flush();
    if (rc) return rc;
    if (!QxStreamSeek(s, origin + at + n)) {
      QxPrint("\nError writing to '%s', the file position could not be set\n", name);
      return 29;
    }
    at += n;
    written += n;
    holes = true;
    return 0;
  }
  // Flushes, and gives a file that ends in a hole its full size.
  [[nodiscard]] QXRC finish()
  {
    QXRC rc = flush();
    if (rc == 0 && holes && !QxStreamSetSize(s, origin + at)) {
      QxPrint("\nError writing to '%s', the file could not get its size\n", name);
      rc = 29;
    }
    holes = false;
    return rc;
  }
};

// Buffered input of one image file; short reads are reported by count.
struct ImgIn {
  QXSTREAM *s;
  ImgBytes buf;              // only bytes read from the file are ever used
  size_t pos = 0, len = 0;
  u64 base = 0;              // file offset of buf[0]
  bool err = false;

  ImgIn(QXSTREAM *f, size_t size) : s(f), buf(size) {}

  u64 tell() const { return base + pos; }

  size_t read(void *dst, size_t n)
  {
    u8 *d = (u8 *)dst;
    size_t got = 0;
    while (got < n && !err) {
      if (pos < len) {
        size_t k = std::min(n - got, len - pos);
        memcpy(d + got, buf.data() + pos, k);
        pos += k;
        got += k;
        continue;
      }
      base += len;
      pos = len = 0;
      if (n - got >= buf.size() / 2) {          // bulk reads bypass the buffer
        s64 r = QxStreamRead(s, d + got, n - got);
        if (r < 0) { err = true; break; }
        base += (u64)r;
        got += (size_t)r;
        break;
      }
      s64 r = QxStreamRead(s, buf.data(), buf.size());
      if (r < 0) { err = true; break; }
      if (r == 0) break;
      len = (size_t)r;
    }
    return got;
  }
  bool seek(u64 off)
  {
    if (off >= base && off <= base + len) {
      pos = (size_t)(off - base);
      return true;
    }
    if (!QxStreamSeek(s, off)) { err = true; return false; }
    base = off;
    pos = len = 0;
    return true;
  }
};

// One buffer coded as a record: its head fields and the data that follow
// (the LZW output when lzw, else the buffer itself; plen 0: no data).
struct ImgCoded {
  u16  code;
  u16  length;
  u32  crc;
  u32  plen;
  bool lzw;
};
[[nodiscard]] QXRC  imgCodeRecord(const u8 *data, u32 bytes, bool unused, bool noCrc, QxZipHandle *zip, u8 *zbuf,
                    ImgCoded *r);

inline bool imgAllZero(const u8 *p, size_t n)
{
  return n == 0 || (p[0] == 0 && memcmp(p, p + 1, n - 1) == 0);
}

bool  imgCodeKnown(u16 code);
u32   imgRleCrc(const u8 *buf, u32 len);
char *imgSizeText(char *buf, const char *lead, u32 sectors, u32 bps, const char *trail);
// What one file's header records besides the object's own values.
struct ImgHeaderValues {
  u32 fileNr;      // 1 for the first file
  u32 firstLsn;    // the file's first sector
  u32 flags;       // ZIF_*
  u32 sectors;     // sectors of the whole image
  u32 bufBytes;    // bytes of one buffer
};
void  imgMakeHeader(S_IMGHEADER *h, const S_IMGOBJ *o, const ImgHeaderValues &v);
