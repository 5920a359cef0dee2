// Image files: the format helpers, file names, headers and the medium
// dialogs that the writer (zrvimagesave.cpp) and the reader
// (zrvimageread.cpp) share.
//
// A file is an optional 512-byte header, then either the sectors themselves
// (raw) or "Qpack#", the block size and one record per buffer (compressed).
#include "engine/commands/image/zrvimagepriv.h"
#include <cstdlib>
#include <ctime>

#define ZIMG_FREETEXT  "Sector image"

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

bool imgCodeKnown(u16 code)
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
  QxStripExtension(out);
  len = strlen(out);
  int n = snprintf(out + len, size - len, ".%03u", fileNr);
  if (n < 0 || (size_t)n >= size - len) return ZRV_BAD_FILENAME;
  return 0;
}

// The number of the file of its own set whose name a first file's name is
// as well (its extension .002, .017, .1000 ...), 0 when none: that file
// would be written over the first one.
u32 zrvImageFileNameClash(const char *first)
{
  char base[ZIMG_NAMESIZE];
  if (strlen(first) >= sizeof base) return 0;
  strcpy(base, first);
  QxStripExtension(base);
  const char *ext = first + strlen(base);
  if (ext[0] != '.') return 0;
  ext++;
  const size_t len = strlen(ext);
  if (len < 3 || len > 10) return 0;
  for (const char *c = ext; *c; c++) {
    if (*c < '0' || *c > '9') return 0;
  }
  const unsigned long long nr = strtoull(ext, nullptr, 10);
  if (nr < 2 || nr > 0xFFFFFFFFull) return 0;
  char again[16];
  snprintf(again, sizeof again, "%03u", (u32)nr);
  return strcmp(again, ext) == 0 ? (u32)nr : 0;
}

// CRC-32 of a buffer that is one byte repeated: the same few values over and
// over (mostly zeros), so the last one is kept (by each thread).
u32 imgRleCrc(const u8 *buf, u32 len)
{
  thread_local u32 lastLen = 0, lastCrc = 0;
  thread_local u8 lastByte = 0;
  if (len == 0) return QxCrc32(buf, 0);
  if (len != lastLen || buf[0] != lastByte) {
    lastCrc = QxCrc32(buf, len);
    lastLen = len;
    lastByte = buf[0];
  }
  return lastCrc;
}

void imgMakeHeader(S_IMGHEADER *h, const S_IMGOBJ *o, const ImgHeaderValues &v)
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
           v.fileNr, date, ZRV_SYSNAME, ZRV_VERSION, ZIMG_FREETEXT, o->desc1, o->desc2,
           o->basePsn, o->sectors, v.firstLsn);
  h->fileNr.set(v.fileNr);
  h->firstLsn.set(v.firstLsn);
  h->flags.set(v.flags);
  h->sectors.set(v.sectors);
  h->bufBytes.set(v.bufBytes);
  h->basePsn.set(o->basePsn);
  h->objSectors.set(o->sectors);
}

char *imgSizeText(char *buf, const char *lead, u32 sectors, u32 bps, const char *trail)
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
  // the folder part, unless it is only a drive letter and colon
  bool hasDir = QxStripBaseName(path) != nullptr && !(strlen(path) == 2 && path[1] == ':');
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
// Image size

bool zrvImgIsHeader(const void *first, size_t got)
{
  return got >= sizeof(S_IMGHEADER) && memcmp(first, ZIMG_SIGNATURE, sizeof S_IMGHEADER::sig) == 0;
}

bool zrvImgIsQpack(const void *first, size_t got)
{
  return got >= sizeof S_IMGQPACK::sig && memcmp(first, ZIMG_QPACK, sizeof S_IMGQPACK::sig) == 0;
}

// The first bytes of a file as far as they are a header; 2 when the file
// cannot be opened.
[[nodiscard]] static QXRC imgFileStart(const char *name, S_IMGHEADER *h, size_t *got)
{
  *got = 0;
  ImgFile f;
  if (QxStreamOpen(&f.s, name, QXS_READ) != 0) return 2;
  s64 n = QxStreamRead(&f.s, h, sizeof *h);
  *got = n > 0 ? (size_t)n : 0;
  return 0;
}

bool zrvImgFileHasHeader(const char *name)
{
  S_IMGHEADER h;
  size_t got = 0;
  return imgFileStart(name, &h, &got) == 0 && zrvImgIsHeader(&h, got);
}

QXRC zrvImgFileSectors(const char *name, u32 bps, u64 *sectors)
{
  *sectors = 0;
  S_IMGHEADER h;
  size_t got = 0;
  if (QXRC rc = imgFileStart(name, &h, &got); rc != 0) return rc;
  if (zrvImgIsHeader(&h, got)) {
    *sectors = h.sectors.get();
    return 0;
  }
  if (zrvImgIsQpack(&h, got)) return ZRV_PENDING;   // no header: unknown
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

