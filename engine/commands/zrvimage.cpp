// Image files: the file format, the writer and the reader.
//
// A file is an optional 512-byte header, then either the sectors themselves
// (raw) or "Qpack#", the block size and one record per buffer (compressed).
// The reader trusts nothing it reads from a file: every code, length and
// count is checked before use, and data that cannot be verified is never
// written to the target.
#include "zrvimage.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifdef _WIN32
#define ZIMG_BUILD "Zarvo winNT"
#define ZIMG_PATHSEP '\\'
#else
#define ZIMG_BUILD "Zarvo Linux"
#define ZIMG_PATHSEP '/'
#endif
#ifndef ZRV_VERSION
#define ZRV_VERSION "1.00"
#endif
#define ZIMG_FREETEXT  "Sector image"
#define ZIMG_BULK      (1u << 20)      // bytes moved per system call in raw mode
#define ZIMG_NEXTSIZE  4               // the next-file record: code and length

// ---------------------------------------------------------------------------
// Host files

static int imgOpenRead(const char *name)
{
#ifdef _WIN32
  return _open(name, _O_RDONLY | _O_BINARY);
#else
  return open(name, O_RDONLY | O_CLOEXEC);
#endif
}

// Created or emptied, or kept for appending; never through a symbolic link.
static int imgOpenWrite(const char *name, bool append)
{
#ifdef _WIN32
  int fd = _open(name, _O_WRONLY | _O_BINARY | _O_CREAT | (append ? 0 : _O_TRUNC), _S_IREAD | _S_IWRITE);
  if (fd >= 0 && append && _lseeki64(fd, 0, SEEK_END) < 0) { _close(fd); return -1; }
#else
  int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? 0 : O_TRUNC), 0666);
  if (fd >= 0 && append && lseek(fd, 0, SEEK_END) < 0) { close(fd); return -1; }
#endif
  return fd;
}

static void imgClose(int fd)
{
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

static s64 imgTell(int fd)
{
#ifdef _WIN32
  return _lseeki64(fd, 0, SEEK_CUR);
#else
  return lseek(fd, 0, SEEK_CUR);
#endif
}

static bool imgSeek(int fd, u64 pos)
{
#ifdef _WIN32
  return _lseeki64(fd, (s64)pos, SEEK_SET) == (s64)pos;
#else
  return lseek(fd, (off_t)pos, SEEK_SET) == (off_t)pos;
#endif
}

// Reads until n bytes or the end of the file; -1 on an error.
static s64 imgRead(int fd, void *buf, size_t n)
{
  size_t got = 0;
  while (got < n) {
    size_t ask = std::min<size_t>(n - got, 1u << 30);
#ifdef _WIN32
    int r = _read(fd, (u8 *)buf + got, (unsigned)ask);
#else
    ssize_t r = read(fd, (u8 *)buf + got, ask);
    if (r < 0 && errno == EINTR) continue;
#endif
    if (r < 0) return -1;
    if (r == 0) break;
    got += (size_t)r;
  }
  return (s64)got;
}

// Writes n bytes; the count written, less than n on an error.
static size_t imgWrite(int fd, const void *buf, size_t n)
{
  size_t done = 0;
  while (done < n) {
    size_t ask = std::min<size_t>(n - done, 1u << 30);
#ifdef _WIN32
    int r = _write(fd, (const u8 *)buf + done, (unsigned)ask);
#else
    ssize_t r = write(fd, (const u8 *)buf + done, ask);
    if (r < 0 && errno == EINTR) continue;
#endif
    if (r <= 0) break;
    done += (size_t)r;
  }
  return done;
}

namespace {

// A buffer that is not cleared first: for data that is read before use.
struct Bytes {
  std::unique_ptr<u8[]> p;
  size_t n;
  explicit Bytes(size_t size) : p(new u8[size]), n(size) {}
  u8 *data() { return p.get(); }
  size_t size() const { return n; }
  u8 &operator[](size_t i) { return p[i]; }
};

// Buffered output of one image file.
struct ImgOut {
  int fd;
  const char *name;
  std::vector<u8> buf;
  size_t used = 0;
  u64 written = 0;           // bytes that reached the file

  ImgOut(int f, const char *n, size_t size) : fd(f), name(n), buf(size) {}

  QXRC direct(const void *p, size_t n)
  {
    size_t got = imgWrite(fd, p, n);
    written += got;
    if (got != n) {
      char t[80] = "";
      QxPrint("\nError writing to '%s', written %u bytes ", name, (u32)got);
      QxPrint("%s\n", zrvtrLLXiB(t, "after ", written, ""));
      return 29;
    }
    return 0;
  }
  QXRC flush()
  {
    if (used == 0) return 0;
    QXRC rc = direct(buf.data(), used);
    used = 0;
    return rc;
  }
  QXRC put(const void *p, size_t n)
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
};

// Buffered input of one image file; short reads are reported by count.
struct ImgIn {
  int fd;
  Bytes buf;                 // only bytes read from the file are ever used
  size_t pos = 0, len = 0;
  u64 base = 0;              // file offset of buf[0]
  bool err = false;

  ImgIn(int f, size_t size) : fd(f), buf(size) {}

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
      if (n - got >= 65536) {                  // bulk reads bypass the buffer
        s64 r = imgRead(fd, d + got, n - got);
        if (r < 0) { err = true; break; }
        base += (u64)r;
        got += (size_t)r;
        break;
      }
      s64 r = imgRead(fd, buf.data(), buf.size());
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
    if (!imgSeek(fd, off)) { err = true; return false; }
    base = off;
    pos = len = 0;
    return true;
  }
};

struct ZipHandle {
  QxZipHandle *h = nullptr;
  ~ZipHandle() { if (h) QxZipTerminate(h); }
};

struct FileGuard {
  int fd;
  ~FileGuard() { if (fd >= 0) imgClose(fd); }
};

// State of one restore over all its files.
struct ImgRestore {
  u32 start;                 // first LSN of the image
  u32 size;                  // sectors of the whole image
  u32 damaged;               // damaged blocks in all files
  bool haveBase = false;     // file 1 had a header:
  u32 hdrBase = 0;           // its first LSN, where later files must continue
  bool clipped = false;      // the object could not take the whole image
};

} // namespace

// ---------------------------------------------------------------------------
// Format helpers

const char *zrvImageCode2String(u16 code)
{
  static char rle[32];
  switch (code) {
    case ZIC_RAW:      return "Not compressed";
    case ZIC_LZW:      return "LZW compressed";
    case ZIC_RAWCRC:   return "Not compr, CRC";
    case ZIC_LZWCRC:   return "LZW compr, CRC";
    case ZIC_AZ2CRC:   return "AZ2 compr, CRC";
    case ZIC_SMART:    return "Smart-compress";
    case ZIC_SMARTCRC: return "Smart-comp CRC";
    case ZIC_NEXTFILE: return "Next-File-Mark";
    default: break;
  }
  if ((code & 0xFF00) == ZIC_RLE) {
    snprintf(rle, sizeof rle, "RLE 0x%2.2hx compr", (u16)(code & 0xFF));
    return rle;
  }
  if ((code & 0xFF00) == ZIC_RLECRC) {
    snprintf(rle, sizeof rle, "RLE 0x%2.2hx c CRC", (u16)(code & 0xFF));
    return rle;
  }
  return "Invalid code! ";
}

bool zrvImgCodeHasCrc(u16 code)
{
  return code == ZIC_RAWCRC || code == ZIC_LZWCRC || code == ZIC_SMARTCRC
      || (code & 0xFF00) == ZIC_RLECRC;
}

bool zrvImgCodeHasData(u16 code)
{
  return code == ZIC_RAW || code == ZIC_LZW || code == ZIC_RAWCRC || code == ZIC_LZWCRC;
}

static bool imgCodeKnown(u16 code)
{
  return zrvImgCodeHasData(code) || code == ZIC_SMART || code == ZIC_SMARTCRC
      || code == ZIC_NEXTFILE || (code & 0xFF00) == ZIC_RLE || (code & 0xFF00) == ZIC_RLECRC;
}

u32 zrvImgRecordHeadSize(u16 code)
{
  return zrvImgCodeHasCrc(code) ? 8 : 4;
}

// Every 32-bit word equals the first byte four times: the whole buffer is
// one byte repeated.
bool zrvRleCompressable(const u8 *buf, u32 sectors, u32 bps)
{
  size_t n = (size_t)sectors * bps;
  if (n < 4) return false;
  if (buf[1] != buf[0] || buf[2] != buf[0] || buf[3] != buf[0]) return false;
  return memcmp(buf, buf + 4, n - 4) == 0;
}

// The first file has the given name; file n the name without its extension
// and ".%03u". Nothing else goes into the name.
QXRC zrvImageFileName(const char *first, u32 fileNr, char *out, u32 size)
{
  size_t len = strlen(first);
  if (len == 0 || len >= size) return ZRV_BAD_FILENAME;
  memcpy(out, first, len + 1);
  if (fileNr <= 1) return 0;
  char *dot = strrchr(out, '.');
  const char *slash = strrchr(out, '/');
#ifdef _WIN32
  const char *bs = strrchr(out, '\\');
  if (bs && (!slash || bs > slash)) slash = bs;
#endif
  if (dot && (!slash || dot > slash)) *dot = 0;
  len = strlen(out);
  int n = snprintf(out + len, size - len, ".%03u", fileNr);
  if (n < 0 || (size_t)n >= size - len) return ZRV_BAD_FILENAME;
  return 0;
}

// CRC-32 of a buffer that is one byte repeated: the same few values over and
// over (mostly zeros), so the last one is kept.
static u32 imgRleCrc(const u8 *buf, u32 len)
{
  static u32 lastLen = 0, lastCrc = 0;
  static u8 lastByte = 0;
  if (len == 0) return QxCrc32(buf, 0);
  if (len != lastLen || buf[0] != lastByte) {
    lastCrc = QxCrc32(buf, len);
    lastLen = len;
    lastByte = buf[0];
  }
  return lastCrc;
}

static void imgMakeHeader(S_IMGHEADER *h, const S_IMGOBJ *o, u32 fileNr, u32 firstLsn,
                          u32 flags, u32 sectors, u32 bufBytes)
{
  memset(h, 0, sizeof *h);
  memcpy(h->sig, ZIMG_SIGNATURE, sizeof h->sig);
  char date[40] = "";
  time_t now = time(nullptr);
  const struct tm *tmv = localtime(&now);
  if (tmv) strftime(date, sizeof date, "%d-%m-%Y %H:%M:%S", tmv);
  snprintf(h->text, sizeof h->text,
           "%4.4u on %s\r\n%s; version %s %s\r\n%.100s\r\n%.100s\r\n"
           "Base at : 0x%8.8x  Size : 0x%8.8x  Offset : 0x%8.8x\r\n\r\n\x1A",
           fileNr, date, ZIMG_BUILD, ZRV_VERSION, ZIMG_FREETEXT, o->desc1, o->desc2,
           o->basePsn, o->sectors, firstLsn);
  h->fileNr     = fileNr;
  h->firstLsn   = firstLsn;
  h->flags      = flags;
  h->sectors    = sectors;
  h->bufBytes   = bufBytes;
  h->basePsn    = o->basePsn;
  h->objSectors = o->sectors;
}

static char *imgSizeText(char *buf, const char *lead, u32 sectors, u32 bps, const char *trail)
{
  buf[0] = 0;
  return zrvtrS4XiB(buf, lead, sectors, (u16)bps, trail);
}

// ---------------------------------------------------------------------------
// Medium dialogs

bool zrvChangeReadMedium(const char *name)
{
  while (!QxFileExists(name)) {
    if (!QxConfirm(0, "%s\n\nThis required file was not found. When the drive is a "
                      "removable, change the medium to the one containing the requested "
                      "file.\n\nRetry on changed removable medium now ? [Y/N]: ", name)) {
      return false;
    }
  }
  return true;
}

bool zrvChangeWriteMedium(const char *name, u64 limit)
{
  char space[80] = "";
  zrvtrLLXiB(space, "Maximum space required is : ", limit, "");
  if (!QxConfirm(0, "%s\n\nThis file is about to be created/written. When the drive is a "
                    "removable, change the medium to a new (empty) one if needed.\n\n%s\n\n"
                    "Continue with create/write now ? [Y/N]: ", name, space)) {
    return false;
  }
  char path[ZIMG_NAMESIZE];
  snprintf(path, sizeof path, "%s", name);
  char *sep = strrchr(path, ZIMG_PATHSEP);
  bool hasDir = sep != nullptr && !(sep == path + 2 && path[1] == ':');
  if (sep) *sep = 0;
  while (hasDir && path[0] && QxMakePath(path) != 0) {
    if (!QxConfirm(0, "%s\n\nCreating the path for this file failed!\n\n"
                      "Make sure no write-protection is active and the medium "
                      "is not full, change to a new (empty) one if needed.\n\n%s\n\n"
                      "Continue with create/write now ? [Y/N]: ", name, space)) {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writer

// A failed read: the error strategy decides whether the buffer goes into the
// image as it is (garbage) or the save stops.
static QXRC imgReadFailed(QXRC rc, u32 lsn, u32 count, u32 *readFails)
{
  switch (zrva->eStrategy) {
    case 'i':
      break;
    case 'c':
      if (!zrva->batch
          && !QxConfirm(0, "Read error on %u sector(s) at 0x%8.8x.\nDo you want to write "
                           "dummy-data (garbage) to the image and continue ? [Y/N]: ",
                        count, lsn)) {
        return rc;
      }
      QxPrint("Continue saving at: 0x%8.8x  ", lsn + count);
      break;
    default:
      return rc;
  }
  *readFails += count;
  return 0;
}

QXRC zrvImgSaveFile(S_IMGOBJ *o, u32 start, u32 todo, const char *name, u32 flags, u32 fileNr,
                    u64 limit, u64 *total, u32 *lastLsn, u32 *readFails, u32 *used)
{
  const u32 bps = o->bps ? o->bps : SECTORSIZE;
  const bool compress = (flags & ZIF_COMPRESS) != 0;
  const bool smart = (flags & ZIF_SMART) != 0;
  const bool noCrc = (flags & ZIF_NOCRC) != 0;
  u32 bufSect = std::clamp<u32>(o->bufSectors, 1, ZIMG_MAXBUF);
  if (compress && bufSect * bps > 0xFFFF) bufSect = std::max<u32>(1, 0xFFFF / bps);
  const u32 bufBytes = bufSect * bps;

  *lastLsn = start - 1;
  if (start >= o->sectors) return ZRV_SN_LIMIT;
  todo = std::min(todo, o->sectors - start);   // the image ends with the object

  int fd = imgOpenWrite(name, (flags & ZIF_APPEND) != 0);
  if (fd < 0) {
#ifdef _WIN32
    return 110;
#else
    return QxRcFromErrno();
#endif
  }
  FileGuard guard{fd};
  u64 fileBytes = 0;                            // this file, for the limit
  if (flags & ZIF_APPEND) {
    s64 at = imgTell(fd);
    if (at > 0) fileBytes = (u64)at;
  }
  ImgOut out(fd, name, ZIMG_BULK + 2 * 65536);
  QXRC rc = 0;

  if (!(flags & ZIF_NOHEADER)) {
    S_IMGHEADER h;
    imgMakeHeader(&h, o, fileNr, start, flags, todo, bufBytes);
    if ((rc = out.put(&h, sizeof h)) != 0) return rc;
    fileBytes += sizeof h;
  }
  ZipHandle zip;
  if (compress) {
    if ((rc = QxZipRegister(&zip.h)) != 0) return rc;
    S_IMGQPACK q;
    memcpy(q.sig, ZIMG_QPACK, sizeof q.sig);
    q.blockSize = (u16)bufBytes;
    if ((rc = out.put(&q, sizeof q)) != 0) return rc;
    fileBytes += sizeof q;
  }

  QxPrint("File compression  : %s    Buffering: %u sectors, %s-image\n",
          compress ? ZIMG_QPACK : "none  ", bufSect, smart ? "Smart" : "Full");
  const bool progress = zrva->Verbosity != 0 && !(flags & ZIF_NOPROGRESS);
  if (progress) {
    if (fileNr == 1) zrvProgressInit(start, todo, false, "saved to image", true);
    else QxPrint("Image file nr %03u : %s0x%8.8x%s  ", fileNr, CBW, start, CNN);
  }

  // Raw images move many buffers per call; compressed ones one record each.
  const u32 chunkBufs = compress ? 1 : std::max<u32>(1, ZIMG_BULK / bufBytes);
  std::vector<u8> data((size_t)chunkBufs * bufBytes);
  std::vector<u8> zbuf(compress ? bufBytes : 0);
  std::vector<u8> inUse(smart ? (size_t)chunkBufs * bufSect : 0);
  std::vector<u32> usedInBuf(chunkBufs);
  const u64 nextNeed = compress ? (u64)bufBytes + sizeof(S_IMGRECORD) + ZIMG_NEXTSIZE : bufBytes;
  u32 done = 0, recNr = 0;
  bool endFile = false;

  while (done < todo && !endFile) {
    if (QxAbort()) { rc = ZRV_ABORTED; break; }
    const u32 lsn = start + done;

    // Plan the chunk: whole buffers, ending where the file reaches its limit.
    u32 nb = 0, ns = 0;
    u64 fb = fileBytes;
    while (nb < chunkBufs && done + ns < todo) {
      u32 s = std::min(bufSect, todo - done - ns);
      nb++;
      ns += s;
      if (!compress) {
        fb += (u64)s * bps;
        if (limit && done + ns < todo && fb + nextNeed >= limit) { endFile = true; break; }
      }
    }

    // Smart: which sectors the filesystem uses.
    u32 chunkUsed = 0;
    for (u32 b = 0; b < nb; b++) {
      u32 s = std::min(bufSect, ns - b * bufSect);
      usedInBuf[b] = s;
      if (!smart) continue;
      usedInBuf[b] = 0;
      for (u32 i = 0; i < s; i++) {
        u32 at = b * bufSect + i;
        inUse[at] = o->allocated == nullptr || o->allocated(o->ctx, lsn + at) != 0;
        usedInBuf[b] += inUse[at];
      }
      chunkUsed += usedInBuf[b];
    }

    // Read runs of buffers that hold used sectors; a failed run is read again
    // buffer by buffer so that the error strategy sees each buffer.
    u32 good = nb;                               // buffers of this chunk that count
    for (u32 b = 0; b < nb && rc == 0;) {
      if (usedInBuf[b] == 0) {
        memset(&data[(size_t)b * bufBytes], 0, bufBytes);
        b++;
        continue;
      }
      u32 e = b;
      while (e < nb && usedInBuf[e] != 0) e++;
      u32 first = b * bufSect, count = std::min(e * bufSect, ns) - first;
      QXRC r = o->read(o->ctx, lsn + first, count, &data[(size_t)first * bps]);
      for (u32 k = b; r != 0 && k < e; k++) {
        u32 kf = k * bufSect, kc = std::min(bufSect, ns - kf);
        QXRC rb = o->read(o->ctx, lsn + kf, kc, &data[(size_t)kf * bps]);
        if (rb == ZRV_SN_LIMIT) { good = k; rc = done + kf > 0 ? 0 : rb; break; }
        if (rb != 0) rb = imgReadFailed(rb, lsn + kf, kc, readFails);
        if (rb != 0) { rc = rb; good = k; break; }
      }
      if (good < e) break;
      b = e;
    }
    if (rc != 0) break;
    if (good < nb) {                             // the object ended early
      nb = good;
      ns = good * bufSect;
      todo = done + ns;
      endFile = false;
    }
    if (smart) {                                 // unused sectors are saved as zeros
      for (u32 at = 0; at < ns; at++) {
        if (!inUse[at]) memset(&data[(size_t)at * bps], 0, bps);
      }
      *used += chunkUsed;
    }

    if (!compress) {
      if (ns && (rc = out.put(data.data(), (size_t)ns * bps)) != 0) break;
      fileBytes += (u64)ns * bps;
    } else if (ns) {
      const u32 bytes = ns * bps;
      S_IMGRECORD r;
      const u8 *payload = nullptr;
      u32 plen = 0;
      if (smart && chunkUsed == 0) {
        r.code = noCrc ? ZIC_SMART : ZIC_SMARTCRC;
        r.length = (u16)bytes;
        r.crc = ZIMG_SMARTCRC;
      } else if (zrvRleCompressable(data.data(), ns, bps)) {
        r.code = (u16)((noCrc ? ZIC_RLE : ZIC_RLECRC) | data[0]);
        r.length = (u16)bytes;
        r.crc = noCrc ? 0 : imgRleCrc(data.data(), bytes);
      } else {
        u32 zlen = 0;
        QXRC zrc = QxZipBufCompress(zip.h, ZIMG_LZWLEVEL, data.data(), bytes, zbuf.data(), bufBytes, &zlen);
        if (zrc == 0 && zlen > 0 && zlen < bytes) {
          r.code = noCrc ? ZIC_LZW : ZIC_LZWCRC;
          payload = zbuf.data();
          plen = zlen;
        } else if (zrc == 0 || zrc == QXZ_RC_NOT_COMPRESSIBLE) {
          r.code = noCrc ? ZIC_RAW : ZIC_RAWCRC;
          payload = data.data();
          plen = bytes;
        } else {
          rc = zrc;
          break;
        }
        r.length = (u16)plen;
        r.crc = noCrc ? 0 : QxCrc32(data.data(), bytes);
      }
      const u32 head = zrvImgRecordHeadSize(r.code);
      if (flags & ZIF_LIST) {
        QxPrint("\nS#:%7u=%11.11llx LSN:%8.8x; %s L:%4.4x=%5u CRC:%8.8x ", ++recNr,
                (unsigned long long)fileBytes, lsn, zrvImageCode2String(r.code),
                head + plen, head + plen, r.crc);
      }
      if ((rc = out.put(&r, head)) != 0) break;
      if (plen && (rc = out.put(payload, plen)) != 0) break;
      fileBytes += head + plen;
      if (limit && done + ns < todo && fileBytes + nextNeed >= limit) endFile = true;
    }
    done += ns;
    *lastLsn = start + done - 1;
    if (progress && ns) zrvProgressShow(lsn, ns, true);
  }

  if (rc == 0 && endFile && compress) {
    S_IMGRECORD r;
    r.code = ZIC_NEXTFILE;
    r.length = (u16)fileNr;
    rc = out.put(&r, ZIMG_NEXTSIZE);
  }
  if (progress && !zrvGuiStdOut()) QxPrint("\n");      // ends the line of dots
  QXRC frc = out.flush();
  if (rc == 0) rc = frc;
  *total += out.written;
  if (rc == 0 && endFile) rc = ZRV_PENDING;
  return rc;
}

QXRC zrvImgSaveAs(S_IMGOBJ *o, u32 start, u32 size, const char *name, u32 flags, u64 limit)
{
  const u32 bps = o->bps ? o->bps : SECTORSIZE;
  QxPrint("\nSave image  start : 0x%8.8X size 0x%8.8X to %s\n", start, size, name);
  time_t t0 = time(nullptr);
  u64 total = 0;
  u32 fails = 0, used = 0, fileNr = 1, lsn = start, remain = size, doneAll = 0;
  char fname[ZIMG_NAMESIZE];
  QXRC rc;
  for (;;) {
    if ((rc = zrvImageFileName(name, fileNr, fname, sizeof fname)) != 0) break;
    if (fileNr > 1 && (flags & ZIF_MEDIA) && !zrvChangeWriteMedium(fname, limit)) { rc = 34; break; }
    u32 last = lsn - 1;
    rc = zrvImgSaveFile(o, lsn, remain, fname, flags, fileNr, limit, &total, &last, &fails, &used);
    u32 done = last + 1 - lsn;
    doneAll += done;
    lsn += done;
    remain -= std::min(remain, done);
    if (rc != ZRV_PENDING) break;
    if (QxAbort()) { rc = ZRV_ABORTED; break; }
    if (remain == 0 || done == 0) { rc = 0; break; }
    fileNr++;
  }
  if (rc == ZRV_FAILED) return rc;

  char t[160];
  QxPrint("Last sector done  : 0x%8.8X ", lsn - 1);
  QxPrint("%s", imgSizeText(t, "size ", doneAll, bps, "\n"));
  if (fileNr > 1) {
    t[0] = 0;
    QxPrint("%s %u files\n", zrvtrLLXiB(t, "Total image size  : ", total, " in"), fileNr);
  }
  if ((flags & ZIF_SMART) && used < doneAll) {
    QxPrint("SmartUse optimize : %4.1f %%   ", 100.0 - 100.0 * used / doneAll);
    QxPrint("%s", imgSizeText(t, "used ", used, bps, "\n"));
  }
  if (fails) {
    QxPrint("Read failures  on : %u sectors, GARBAGE in resulting image.\n", fails);
  }
  zrvProgressTerm();
  zrvDisplayThroughput(t0, doneAll, (u16)bps);
  return rc;
}

// ---------------------------------------------------------------------------
// Reader

// The first line of a header's text, with control characters made visible.
static void imgHeaderLine(const S_IMGHEADER *h, char *line, size_t size)
{
  size_t n = 0;
  for (size_t i = 0; i < sizeof h->text && h->text[i] && h->text[i] != '\r' && n + 1 < size; i++) {
    u8 c = (u8)h->text[i];
    line[n++] = (c < 0x20 || c == 0x7F) ? '.' : (char)c;
  }
  line[n] = 0;
}

// What the first sector of a file is. A header whose signature is nearly
// right, or that is followed by the compressed mark, is a damaged header and
// never the first sector of a raw image; a file that ends inside its header
// was cut.
enum ImgHeaderKind { HDR_NONE, HDR_GOOD, HDR_DAMAGED, HDR_CUT };

static ImgHeaderKind imgHeaderKind(const u8 *p, size_t got, const u8 *next, size_t nextGot)
{
  const size_t sig = std::min<size_t>(got, 16);
  u32 misses = 0;
  for (size_t i = 0; i < sig; i++) misses += p[i] != (u8)ZIMG_SIGNATURE[i];
  const bool near = sig > 0 && misses <= sig / 4;
  if (got < sizeof(S_IMGHEADER)) return near ? HDR_CUT : HDR_NONE;
  if (misses == 0) return HDR_GOOD;
  if (near) return HDR_DAMAGED;
  if (nextGot >= 6 && memcmp(next, ZIMG_QPACK, 6) == 0) return HDR_DAMAGED;
  return HDR_NONE;
}

static QXRC imgWriteFile(S_IMGOBJ *o, ImgRestore *st, u32 start, u32 todo, u32 flags,
                         const char *name, u32 fileNr, u32 *lastLsn)
{
  const u32 bps = o->bps ? o->bps : SECTORSIZE;
  const u32 bufSect = std::clamp<u32>(o->bufSectors, 1, ZIMG_MAXBUF);
  const u32 bufBytes = bufSect * bps;
  const bool verify = (flags & ZIR_VERIFY) != 0;
  const bool compare = verify && (flags & ZIR_COMPARE) != 0;

  *lastLsn = start - 1;
  int fd = imgOpenRead(name);
  if (fd < 0) return 2;
  FileGuard guard{fd};
  ImgIn in(fd, 256 * 1024);

  S_IMGHEADER h;
  bool smartImage = false, crcImage = false, haveHeader = false;
  u32 fileSectors = 0;                           // from the header: this file's part of the image
  const size_t hgot = in.read(&h, sizeof h);
  u8 next[6];
  const size_t ngot = hgot == sizeof h ? in.read(next, sizeof next) : 0;
  const u32 before0 = st->size >= todo ? st->size - todo : 0;
  switch (imgHeaderKind((const u8 *)&h, hgot, next, ngot)) {
    case HDR_DAMAGED:
      QxPrint("\nInvalid imagefile header, image seems damaged.\n");
      return ZRV_FAILED;
    case HDR_CUT:
      QxPrint("\nMinor warning     : Imagefile ended after 0x%8.8x of 0x%8.8x sectors\n",
              before0, st->size);
      return ZRV_WARNINGS;
    default:
      break;
  }
  if (hgot == sizeof h && memcmp(h.sig, ZIMG_SIGNATURE, sizeof h.sig) == 0) {
    haveHeader = true;
    fileSectors = h.sectors;
    if (fileNr == 1) {
      st->haveBase = true;
      st->hdrBase = h.firstLsn;
    } else if (st->haveBase && h.firstLsn != st->hdrBase + (start - st->start)) {
      QxPrint("\nImagefile nr %03u starts at LSN 0x%8.8x instead of 0x%8.8x, image seems damaged.\n",
              fileNr, h.firstLsn, st->hdrBase + (start - st->start));
      return ZRV_WARNINGS;
    }
    char line[sizeof h.text];
    imgHeaderLine(&h, line, sizeof line);
    QxPrint("Zarvo imagefile # : %s\n", line);
    smartImage = (h.flags & ZIF_SMART) != 0;
    crcImage = (h.flags & (ZIF_COMPRESS | ZIF_NOCRC)) == ZIF_COMPRESS;
    if (fileNr == 1 && (flags & ZIR_HDRSIZE)) {
      char t[160];
      u64 end = (u64)start + h.sectors;
      if (end > o->sectors && o->imageFile && o->grow && end <= 0xFFFFFFFFu) {
        QXRC rc = o->grow(o->ctx, (u32)end);
        if (rc) return rc;
        o->sectors = (u32)end;
        QxPrint("%s", imgSizeText(t, "Expected RAW size : ", h.sectors, bps, " (from IMZ header)\n"));
        todo = h.sectors;
      } else if (end > o->sectors) {
        QxPrint("%s", imgSizeText(t, "Size to restore   : ", h.sectors, bps, " (from IMZ header)\n"));
        todo = start < o->sectors ? o->sectors - start : 0;
        QxPrint("%s", imgSizeText(t, "Truncated to      : ", todo, bps, " (object size)\n"));
        st->clipped = true;
      } else {
        QxPrint("%s", imgSizeText(t, "Size to restore   : ", h.sectors, bps, " (from IMZ header)\n"));
        todo = h.sectors;
      }
      st->size = todo;
    }
  }
  if (!in.seek(haveHeader ? sizeof h : 0)) return ZRV_INCONSISTENT;

  const u64 dataStart = in.tell();
  S_IMGQPACK q;
  const size_t qgot = in.read(&q, sizeof q);
  const bool packed = qgot >= 6 && memcmp(q.sig, ZIMG_QPACK, sizeof q.sig) == 0;
  u32 blockSize = bufBytes;
  ZipHandle zip;
  if (packed) {
    if (qgot != sizeof q) {
      QxPrint("\nMinor warning     : Imagefile ended after 0x%8.8x of 0x%8.8x sectors\n",
              st->size - todo, st->size);
      return ZRV_WARNINGS;
    }
    blockSize = q.blockSize;
    if (blockSize == 0 || blockSize % bps != 0 || blockSize > bufBytes) {
      QxPrint("\nImage blocksize %u bytes does not fit the buffer of %u sectors, "
              "compressed image can not be read.\n", blockSize, bufSect);
      return ZRV_INCONSISTENT;
    }
    QXRC rc = QxZipRegister(&zip.h);
    if (rc) return rc;
  } else if (haveHeader && (h.flags & ZIF_COMPRESS)) {
    if (qgot < sizeof q) {                       // the file ends where the records begin
      QxPrint("\nMinor warning     : Imagefile ended after 0x%8.8x of 0x%8.8x sectors\n",
              before0, st->size);
      return ZRV_WARNINGS;
    }
    QxPrint("\nMissing '%s' mark after the header, compressed image seems damaged.\n", ZIMG_QPACK);
    return ZRV_FAILED;
  } else if (!in.seek(dataStart)) {
    return ZRV_INCONSISTENT;
  }

  QxPrint("File compression  : %s    %sBuffer: %u, Blocksize: %u bytes.\n",
          packed ? ZIMG_QPACK : "none  ", verify ? "Test mode, no writing.  " : "",
          bufSect, blockSize);
  const bool progress = zrva->Verbosity != 0;
  if (progress) {
    if (fileNr == 1) {
      zrvProgressInit(start, todo, false, compare ? "compared to image"
                                        : verify ? "verified in image" : "written from image", true);
    } else {
      QxPrint("Image file nr %03u : %s0x%8.8x%s  ", fileNr, CBW, start, CNN);
    }
  }

  const u32 before = st->size >= todo ? st->size - todo : 0;   // sectors of earlier files
  u32 done = 0, damaged = 0, recNr = 0;
  u16 shortLen = 0;                              // length of a short record seen
  bool truncated = false, overflow = false;
  QXRC rc = 0;

  // Compares what the image holds with the object; free sectors of a smart
  // image count as zeros.
  std::vector<u8> cmp;
  auto compareWith = [&](u32 lsn, u32 secs, const u8 *img, u64 off) -> QXRC {
    cmp.resize((size_t)secs * bps);
    QXRC r = o->read(o->ctx, lsn, secs, cmp.data());
    if (r) return r;
    if (smartImage && o->allocated) {
      for (u32 i = 0; i < secs; i++) {
        if (o->allocated(o->ctx, lsn + i) == 0) memset(&cmp[(size_t)i * bps], 0, bps);
      }
    }
    if (memcmp(img, cmp.data(), (size_t)secs * bps) == 0) return 0;
    u32 i = 0;
    while (memcmp(img + (size_t)i * bps, &cmp[(size_t)i * bps], bps) == 0) i++;
    u32 b = i / bufSect * bufSect;               // the buffer that differs
    QxPrint("\nImage data at offset 0x%11.11llx does not match object at LSN: 0x%8.8x\n",
            (unsigned long long)(off + (u64)b * bps), lsn + b);
    return ZRV_TYPE_MISMATCH;
  };

  if (packed) {
    std::vector<u8> rec(blockSize), dec(blockSize);
    while (done < todo) {
      if (QxAbort()) { rc = ZRV_ABORTED; break; }
      const u32 lsn = start + done;
      const u64 recOff = in.tell();
      u8 head[4];
      size_t got = in.read(head, sizeof head);
      if (got != sizeof head) { rc = ZRV_INCONSISTENT; truncated = got != 0 || in.err; break; }
      u16 code = (u16)(head[0] | head[1] << 8);
      u16 len  = (u16)(head[2] | head[3] << 8);
      bool repaired = false;
      if (code == ZIC_RAW && len != blockSize && ((u32)len << 8) == blockSize) {
        QxPrint("\nMissing 1 byte  in NON-compressed data near LSN: 0x%8.8x, recovering;\n", lsn);
        if (!in.seek(in.tell() - 1)) { rc = ZRV_INCONSISTENT; break; }
        len = (u16)blockSize;
        repaired = true;
      } else if (code == blockSize && !imgCodeKnown(code)) {
        QxPrint("\nMissing 2 bytes in NON-compressed data near LSN: 0x%8.8x, recovering;\n", lsn);
        if (!in.seek(in.tell() - 2)) { rc = ZRV_INCONSISTENT; break; }
        code = ZIC_RAW;
        len = (u16)blockSize;
        repaired = true;
      }
      if (repaired) damaged++;
      if (!imgCodeKnown(code)) {
        QxPrint("\nInvalid data-type %4.4hx, compressed image seems damaged.\n", code);
        rc = ZRV_FAILED;
        break;
      }
      u32 crc = 0;
      const bool hasCrc = zrvImgCodeHasCrc(code);
      if (hasCrc) {
        u8 c4[4];
        if (in.read(c4, 4) != 4) { rc = ZRV_INCONSISTENT; truncated = true; break; }
        crc = (u32)c4[0] | (u32)c4[1] << 8 | (u32)c4[2] << 16 | (u32)c4[3] << 24;
      }
      const bool hasData = zrvImgCodeHasData(code);
      if (flags & ZIR_LIST) {
        u32 rlen = (hasCrc ? 8 : 4) + (hasData ? len : 0);
        QxPrint("\nS#:%7u=%11.11llx LSN:%8.8x; %s L:%4.4x=%5u CRC:%8.8x ", ++recNr,
                (unsigned long long)recOff, lsn, zrvImageCode2String(code), rlen, rlen, crc);
      }
      if (shortLen || (code != ZIC_NEXTFILE && len > blockSize)) {
        // a record longer than a block, or any record after a short one (only
        // the last record of an image is short): the stream is damaged and
        // where its data belong is no longer known
        QxPrint("\nInvalid data-length %hu, compressed image seems damaged.\n", shortLen ? shortLen : len);
        rc = ZRV_FAILED;
        break;
      }
      if (code == ZIC_NEXTFILE) { rc = ZRV_PENDING; break; }
      if (hasData && in.read(rec.data(), len) != len) { rc = ZRV_INCONSISTENT; truncated = true; break; }

      // Decode into dec (or point at the raw data).
      const u8 *img = dec.data();
      u32 bytes = 0;
      bool smartRec = false, lzwShort = false;
      u32 olenSeen = 0;
      if (code == ZIC_SMART || code == ZIC_SMARTCRC) {
        smartRec = true;
        bytes = len;
      } else if ((code & 0xFF00) == ZIC_RLE || (code & 0xFF00) == ZIC_RLECRC) {
        bytes = len;
        memset(dec.data(), code & 0xFF, bytes);
      } else if (code == ZIC_RAW || code == ZIC_RAWCRC) {
        img = rec.data();
        bytes = len;
      } else {
        u32 olen = 0;
        QXRC zrc = QxZipBufUncompress(zip.h, ZIMG_LZWLEVEL, rec.data(), len, dec.data(), blockSize, &olen);
        if (zrc == QXZ_RC_CORRUPT && len > 1 && (rec[len - 1] == 0x0C || rec[len - 1] == 0x1C)) {
          // the last byte belongs to the next record: this one lost a byte
          QxPrint("Missing 1 byte  in LZW-compressed data near LSN: 0x%8.8x, recovering;\n", lsn);
          if (!in.seek(in.tell() - 1)) { rc = ZRV_INCONSISTENT; break; }
          damaged++;
          repaired = true;
          zrc = QxZipBufUncompress(zip.h, ZIMG_LZWLEVEL, rec.data(), len - 1u, dec.data(), blockSize, &olen);
        }
        if (zrc != 0) {
          if (zrc == QXZ_RC_CORRUPT) {
            QxPrint("Invalid values in LZW-compressed  data near LSN: 0x%8.8x, non-recoverable!\n", lsn);
          }
          rc = zrc;
          break;
        }
        // a record stands for a whole block, only the image's last one for
        // what is left of it; an LZW stream cut short expands to less
        u32 expect = blockSize;
        if (fileSectors != 0) {
          if (fileSectors > done && (u64)(fileSectors - done) * bps < blockSize) expect = (fileSectors - done) * bps;
        } else if (olen < blockSize && olen != 0 && olen % bps == 0) {
          expect = olen;                         // no header: whole sectors may end the image
        }
        olenSeen = olen;
        lzwShort = olen != expect;
        bytes = lzwShort ? expect : olen;
      }

      // Only data whose CRC matches is written; in an image made with CRCs a
      // record without one cannot be trusted either.
      bool bad = false;
      if (lzwShort) {
        damaged += !repaired;
        bad = true;
        QxPrint("\nLZW-compressed data near LSN: 0x%8.8x expands to %u instead of %u bytes, block not used\n",
                lsn, olenSeen, bytes);
      } else if (hasCrc || crcImage) {
        const bool rle = (code & 0xFF00) == ZIC_RLE || (code & 0xFF00) == ZIC_RLECRC;
        u32 c = smartRec ? ZIMG_SMARTCRC : rle ? imgRleCrc(img, bytes) : QxCrc32(img, bytes);
        if (!hasCrc || c != crc) {
          damaged += !repaired;
          bad = true;
          QxPrint("\nCRC mismatch in imagefile near offset 0x%11.11llx, LSN: 0x%8.8x\n",
                  (unsigned long long)recOff, lsn);
        }
      } else if (repaired) {
        bad = true;                              // a repair nothing can verify
      }

      const u32 secs = std::min(bytes / bps, todo - done);
      if (haveHeader && (u64)done + secs > fileSectors) { overflow = true; break; }
      if (bytes != blockSize && done + secs < todo) shortLen = len ? len : 1;
      if (!bad && !smartRec && secs) {
        if (!verify) rc = o->write(o->ctx, lsn, secs, img);
        else if (compare) rc = compareWith(lsn, secs, img, recOff);
        if (rc) break;
      }
      done += secs;
      *lastLsn = start + done - 1;
      if (progress && secs) zrvProgressShow(lsn, secs, true);
    }
  } else {
    const u32 chunkSect = std::max<u32>(1, ZIMG_BULK / bufBytes) * bufSect;
    Bytes data((size_t)chunkSect * bps);
    while (done < todo) {
      if (QxAbort()) { rc = ZRV_ABORTED; break; }
      const u32 lsn = start + done;
      const u32 want = std::min(chunkSect, todo - done);
      const u64 off = in.tell();
      size_t got = in.read(data.data(), (size_t)want * bps);
      if (in.err) { rc = ZRV_INCONSISTENT; break; }
      u32 secs = (u32)(got / bps);
      if (secs) {
        if (!verify) rc = o->write(o->ctx, lsn, secs, data.data());
        else if (compare) rc = compareWith(lsn, secs, data.data(), off);
        if (rc) break;
        done += secs;
        *lastLsn = start + done - 1;
        if (progress) zrvProgressShow(lsn, secs, true);
      }
      if (got < (size_t)want * bps) {
        // read buffer by buffer, the file ends at a buffer boundary when the
        // next file follows, inside a buffer when the image ended early
        rc = got % bufBytes == 0 ? ZRV_PENDING : ZRV_INCONSISTENT;
        break;
      }
    }
  }

  // Once the sectors its header records are done, a file holds nothing more:
  // more records mean records duplicated or out of place.
  if (rc == 0 && haveHeader && done == fileSectors) {
    u8 more;
    if (in.read(&more, 1) != 0) overflow = true;
  }
  if (overflow) {
    QxPrint("\nImagefile holds more than the 0x%8.8x sectors of its header, image seems damaged.\n",
            fileSectors);
    rc = ZRV_WARNINGS;
  }
  if (progress && !zrvGuiStdOut()) QxPrint("\n");      // ends the line of dots
  if (rc == ZRV_INCONSISTENT) {
    // a file that ends cleanly between records is only complete when its
    // header says nothing more follows
    if (fileSectors != 0 && done < std::min(fileSectors, todo)) truncated = true;
    if (verify && !truncated) {
      rc = 0;
    } else {
      QxPrint("\nMinor warning     : Imagefile ended after 0x%8.8x of 0x%8.8x sectors\n",
              before + done, st->size);
      rc = ZRV_WARNINGS;
    }
  }
  st->damaged += damaged;
  if (damaged) {
    QxPrint("Major warning!    : %u blocks in the restored image had errors, data on\n"
            "                    those areas (max %hu bytes each) is unreliable.\n",
            damaged, (u16)blockSize);
    if (rc == 0) rc = ZRV_WARNINGS;
  }
  return rc;
}

// The closing text of a verify or compare follows the verdict of the whole
// run: nothing is called identical or verified that ended with an error.
static void imgClosingText(u32 flags, QXRC rc, const char *name)
{
  if (!(flags & ZIR_VERIFY)) return;
  if (flags & ZIR_COMPARE) {
    if (rc == 0 || rc == ZRV_TYPE_MISMATCH) {
      QxPrint("\nThe imagefile and selected-object are %s%sidentical%s\n",
              rc == ZRV_TYPE_MISMATCH ? CBR : CBG, rc == ZRV_TYPE_MISMATCH ? "NOT " : "", CNN);
    }
  } else if (rc == 0) {
    QxPrint("\nImagefile '%s' verified without errors.\n\n", name);
  }
}

QXRC zrvImgFileSectors(const char *name, u32 bps, u64 *sectors)
{
  *sectors = 0;
  int fd = imgOpenRead(name);
  if (fd < 0) return 2;
  S_IMGHEADER h;
  s64 got = imgRead(fd, &h, sizeof h);
  imgClose(fd);
  if (got == (s64)sizeof h && memcmp(h.sig, ZIMG_SIGNATURE, sizeof h.sig) == 0) {
    *sectors = h.sectors;
    return 0;
  }
  if (got >= 6 && memcmp(&h, ZIMG_QPACK, 6) == 0) return ZRV_PENDING;   // no header: unknown
  // a raw image without header: its files hold the sectors themselves
  u64 bytes = 0;
  char fname[ZIMG_NAMESIZE];
  for (u32 nr = 1; zrvImageFileName(name, nr, fname, sizeof fname) == 0; nr++) {
    u64 size = 0;
    if (!QxFileSize(fname, &size)) break;
    bytes += size;
  }
  *sectors = bytes / (bps ? bps : SECTORSIZE);
  return 0;
}

QXRC zrvImgWriteFile(S_IMGOBJ *o, u32 start, u32 todo, u32 flags, const char *name, u32 fileNr,
                     u32 *lastLsn, u32 *count)
{
  ImgRestore st{start, *count, 0};
  QXRC rc = imgWriteFile(o, &st, start, todo, flags, name, fileNr, lastLsn);
  *count = st.size;
  if (rc == 0 && st.clipped) rc = ZRV_SN_LIMIT;
  imgClosingText(flags, rc, name);
  return rc;
}

QXRC zrvImgWriteTo(S_IMGOBJ *o, u32 start, u32 size, u32 flags, const char *name)
{
  const u32 bps = o->bps ? o->bps : SECTORSIZE;
  QxPrint("\nImage startsector : 0x%8.8X size 0x%8.8X from %s\n", start, size, name);
  time_t t0 = time(nullptr);
  ImgRestore st{start, size, 0};
  u32 fileNr = 1, lsn = start;
  char fname[ZIMG_NAMESIZE];
  QXRC rc;
  for (;;) {
    if ((rc = zrvImageFileName(name, fileNr, fname, sizeof fname)) != 0) break;
    if (fileNr > 1 && !zrvChangeReadMedium(fname)) { rc = 2; break; }
    u32 last = lsn - 1;
    u32 remain = st.size - (lsn - start);
    rc = imgWriteFile(o, &st, lsn, remain, flags, fname, fileNr, &last);
    lsn = last + 1;
    if (rc != ZRV_PENDING) break;
    if (QxAbort()) { rc = ZRV_ABORTED; break; }
    if (lsn - start >= st.size) { rc = 0; break; }
    fileNr++;
  }
  if (rc == ZRV_FAILED) {
    zrvProgressTerm();
    return rc;
  }
  if (rc == 0 && st.damaged) rc = ZRV_WARNINGS;
  if (rc == 0 && st.clipped) rc = ZRV_SN_LIMIT;  // not all of the image has a place
  imgClosingText(flags, rc, name);
  char t[160];
  const u32 done = lsn - start;
  QxPrint("Last sector done  : 0x%8.8X", lsn - 1);
  QxPrint("%s", imgSizeText(t, " size ", done, bps, " "));
  QxPrint("from %u file%s\n", fileNr, fileNr > 1 ? "s" : "");
  zrvProgressTerm();
  zrvDisplayThroughput(t0, done, (u16)bps);
  return rc;
}
