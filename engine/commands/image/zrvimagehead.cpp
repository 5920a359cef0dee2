// Image files, the reader's start: a file's header and its compressed mark.
#include "engine/commands/image/zrvimagereadpriv.h"

namespace {

enum ImgHeaderKind { HDR_NONE, HDR_GOOD, HDR_DAMAGED, HDR_CUT };

} // namespace

// ---------------------------------------------------------------------------
// Start: header and compressed mark

// What the first sector of a file is. A header whose signature is nearly
// right, or that is followed by the compressed mark, is a damaged header and
// never the first sector of a raw image; a file that ends inside its header
// was cut.
static ImgHeaderKind imgHeaderKind(const u8 *p, size_t got, const u8 *next, size_t nextGot)
{
  const size_t sig = std::min<size_t>(got, 16);
  u32 misses = 0;
  for (size_t i = 0; i < sig; i++) misses += p[i] != (u8)ZIMG_SIGNATURE[i];
  const bool near = sig > 0 && misses <= sig / 4;
  if (got < sizeof(S_IMGHEADER)) return near ? HDR_CUT : HDR_NONE;
  if (zrvImgIsHeader(p, got)) return HDR_GOOD;
  if (near) return HDR_DAMAGED;
  if (zrvImgIsQpack(next, nextGot)) return HDR_DAMAGED;
  return HDR_NONE;
}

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

QXRC imgEndedAfter(u32 sectors, u32 of)
{
  QxPrint("\nMinor warning     : Imagefile ended after 0x%8.8x of 0x%8.8x sectors\n", sectors, of);
  return ZRV_WARNINGS;
}

// The size of the image from the first file's header: the object grows to
// it where it can, or keeps its size and the rest of the image is cut off.
[[nodiscard]] static QXRC imgSizeFromHeader(ImgReader *r)
{
  char t[160];
  const u32 sectors = r->h.sectors.get();
  const u64 end = (u64)r->start + sectors;
  S_IMGOBJ *o = r->o;
  if (end > o->sectors && o->imageFile && o->grow && end <= 0xFFFFFFFFu) {
    QXRC rc = o->grow(o->ctx, (u32)end);
    if (rc) return rc;
    o->sectors = (u32)end;
    QxPrint("%s", imgSizeText(t, "Expected RAW size : ", sectors, r->bps, " (from IMZ header)\n"));
    r->todo = sectors;
  } else if (end > o->sectors) {
    QxPrint("%s", imgSizeText(t, "Size to restore   : ", sectors, r->bps, " (from IMZ header)\n"));
    r->todo = r->start < o->sectors ? o->sectors - r->start : 0;
    QxPrint("%s", imgSizeText(t, "Truncated to      : ", r->todo, r->bps, " (object size)\n"));
    r->st->clipped = true;
  } else {
    QxPrint("%s", imgSizeText(t, "Size to restore   : ", sectors, r->bps, " (from IMZ header)\n"));
    r->todo = sectors;
  }
  r->st->size = r->todo;
  return 0;
}

[[nodiscard]] static QXRC imgReadHeader(ImgReader *r)
{
  QxTraceScope trace("imgReadHeader");
  ImgIn &in = *r->in;
  const size_t hgot = in.read(&r->h, sizeof r->h);
  u8 next[6];
  const size_t ngot = hgot == sizeof r->h ? in.read(next, sizeof next) : 0;
  ImgHeaderKind kind = imgHeaderKind((const u8 *)&r->h, hgot, next, ngot);
  if (r->fileNr > 1 && r->st->haveBase && kind == HDR_NONE) {
    // a later file of an image with headers has one too: a file without is
    // cut where its header belongs, or some other file of the same name
    if (hgot < sizeof r->h) kind = HDR_CUT;
    else {
      QxPrint("\nImagefile '%s' has no header of this image, image seems damaged.\n", r->name);
      return trace.rc(ZRV_FAILED);
    }
  }
  switch (kind) {
    case HDR_DAMAGED:
      QxPrint("\nInvalid imagefile header, image seems damaged.\n");
      return trace.rc(ZRV_FAILED);
    case HDR_CUT:
      return trace.rc(imgEndedAfter(r->st->size >= r->todo ? r->st->size - r->todo : 0, r->st->size));
    case HDR_NONE:
      return trace.rc(in.seek(0) ? 0 : ZRV_INCONSISTENT);
    case HDR_GOOD:
      break;
  }
  const S_IMGHEADER &h = r->h;
  r->haveHeader = true;
  r->fileSectors = h.sectors.get();
  ImgRestore *st = r->st;
  if (r->fileNr == 1) {
    st->haveBase = true;
    st->hdrBase = h.firstLsn.get();
  } else if (st->haveBase && h.firstLsn.get() != st->hdrBase + (r->start - st->start)) {
    // an earlier file held more or fewer sectors than it should
    QxPrint("\nImagefile nr %03u starts at LSN 0x%8.8x instead of 0x%8.8x, image seems damaged.\n",
            r->fileNr, h.firstLsn.get(), st->hdrBase + (r->start - st->start));
    return trace.rc(ZRV_WARNINGS);
  }
  char line[sizeof h.text];
  imgHeaderLine(&h, line, sizeof line);
  QxPrint("Zarvo imagefile # : %s\n", line);
  r->smartImage = (h.flags.get() & ZIF_SMART) != 0;
  r->crcImage = (h.flags.get() & (ZIF_COMPRESS | ZIF_NOCRC)) == ZIF_COMPRESS;
  if (r->fileNr == 1 && (r->flags & ZIR_HDRSIZE)) {
    QXRC rc = imgSizeFromHeader(r);
    if (rc) return trace.rc(rc);
  }
  return trace.rc(in.seek(sizeof h) ? 0 : ZRV_INCONSISTENT);
}

// "Qpack#" and the block size of a compressed file; its absence where the
// header says compressed is damage.
[[nodiscard]] static QXRC imgReadMark(ImgReader *r)
{
  ImgIn &in = *r->in;
  const u64 dataStart = in.tell();
  const u32 before = r->st->size >= r->todo ? r->st->size - r->todo : 0;
  S_IMGQPACK q;
  const size_t qgot = in.read(&q, sizeof q);
  r->packed = zrvImgIsQpack(&q, qgot);
  r->blockSize = r->bufBytes;
  if (r->fileNr == 1) r->st->firstPacked = r->packed;
  if (r->packed) {
    if (qgot != sizeof q) return imgEndedAfter(before, r->st->size);
    r->blockSize = q.blockSize.get();
    if (r->blockSize == 0 || r->blockSize % r->bps != 0 || r->blockSize > r->bufBytes) {
      QxPrint("\nImage blocksize %u bytes does not fit the buffer of %u sectors, "
              "compressed image can not be read.\n", r->blockSize, r->bufSect);
      return ZRV_INCONSISTENT;
    }
    return QxZipRegister(&r->zip.h);
  }
  // the files of a compressed image are all compressed
  if ((r->haveHeader && (r->h.flags.get() & ZIF_COMPRESS)) || (r->fileNr > 1 && r->st->firstPacked)) {
    if (qgot < sizeof q) return imgEndedAfter(before, r->st->size);   // ends where the records begin
    if (r->haveHeader) QxPrint("\nMissing '%s' mark after the header, compressed image seems damaged.\n", ZIMG_QPACK);
    else QxPrint("\nMissing '%s' mark at the start of '%s', compressed image seems damaged.\n", ZIMG_QPACK, r->name);
    return ZRV_FAILED;
  }
  return in.seek(dataStart) ? 0 : ZRV_INCONSISTENT;
}

// The read buffer: 256 KiB, or a smaller file's size and a byte, so that
// its end is found in the same read. A small file needs no more.
static size_t imgInBytes(QXSTREAM *s)
{
  const size_t most = 256 * 1024;
  u64 bytes = 0;
  if (!QxStreamIsFile(s) || !QxStreamSize(s, &bytes) || bytes >= most) return most;
  return std::max<size_t>((size_t)bytes + 1, 4096);
}

QXRC imgReadStart(ImgReader *r)
{
  if (QxStreamOpen(&r->file.s, r->name, QXS_READ) != 0) {
    const int err = QxStreamTakeError(&r->file.s);
    QxPrint("\nImagefile '%s' can not be opened for reading%s%s%s\n", r->name,
            err ? " (" : "", err ? strerror(err) : "", err ? ")" : "");
    return 2;
  }
  // an empty first file is no image, not the first of a raw set that
  // goes on in the next file
  u64 bytes = 0;
  if (r->fileNr == 1 && QxStreamIsFile(&r->file.s) && QxStreamSize(&r->file.s, &bytes) && bytes == 0) {
    QxPrint("\nImagefile '%s' is empty, it holds no image!\n", r->name);
    return ZRV_FAILED;
  }
  r->in.reset(new ImgIn(&r->file.s, imgInBytes(&r->file.s)));
  QXRC rc = imgReadHeader(r);
  if (rc == 0) rc = imgReadMark(r);
  if (rc) return rc;

  QxPrint("File compression  : %s    %sBuffer: %u, Blocksize: %u bytes.\n",
          r->packed ? ZIMG_QPACK : "none  ", r->verify ? "Test mode, no writing.  " : "",
          r->bufSect, r->blockSize);
  r->progress = zrva->Verbosity != 0;
  if (r->progress) {
    if (r->fileNr == 1) {
      zrvProgressInit(r->start, r->todo, false, r->compare ? "compared to image"
                      : r->verify ? "verified in image" : "written from image", true);
    } else {
      QxPrint("Image file nr %03u : %s0x%8.8x%s  ", r->fileNr, CBW, r->start, CNN);
    }
  }
  r->before = r->st->size >= r->todo ? r->st->size - r->todo : 0;
  return 0;
}
