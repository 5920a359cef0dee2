// Image files: the reader, which restores, verifies or compares. One file is
// read in four steps: its start (header and compressed mark), the walk over
// its records (or raw sectors), the repair of records that lost a byte or
// two, and the file's verdict; the run's closing text follows the verdict of
// all its files.
//
// The reader trusts nothing it reads from a file: every code, length and
// count is checked before use, and data that cannot be verified is never
// written to the target.
#include "engine/commands/zrvimagepriv.h"
#include "engine/commands/zrvimgpool.h"
#include <ctime>

namespace {

// State of one restore over all its files.
struct ImgRestore {
  u32 start;                 // first LSN of the image
  u32 size;                  // sectors of the whole image
  u32 damaged = 0;           // damaged blocks in all files
  bool haveBase = false;     // file 1 had a header:
  u32 hdrBase = 0;           // its first LSN, where later files must continue
  bool clipped = false;      // the object could not take the whole image
};

// One file being read.
struct ImgReader {
  S_IMGOBJ *o;
  ImgRestore *st;
  u32 start, todo, flags, fileNr;
  const char *name;
  u32 *lastLsn;
  u32 bps, bufSect, bufBytes;
  bool verify, compare, progress = false;
  bool noHoles = false;      // the object made no hole: zeros are written

  ImgFile file;
  std::unique_ptr<ImgIn> in;
  S_IMGHEADER h;
  bool haveHeader = false, smartImage = false, crcImage = false, packed = false;
  u32 fileSectors = 0;       // from the header: sectors from this file's start to the image's end
  u32 blockSize = 0;
  u32 before = 0;            // sectors of the image in earlier files
  ImgZip zip;

  u32 done = 0, damaged = 0, recNr = 0;
  u16 shortLen = 0;          // length of a short record seen
  bool truncated = false;    // the file ends inside a record or its header
  bool overflow = false;     // the file holds more than its header says
  std::vector<u8> cmp;
};

// One record of a compressed file as read, and what decoding made of it.
struct ImgRecord {
  u64 off;                   // file offset of its head
  u16 code, len;
  u32 crc;
  bool hasCrc, hasData;
  bool repaired;             // it lost a byte or two that were put back
  const u8 *img;             // the decoded bytes (or the raw data)
  u32 bytes;                 // how many
  bool smart, lzwShort;
  u32 olen;                  // what an LZW record expanded to
};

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
  if (misses == 0) return HDR_GOOD;
  if (near) return HDR_DAMAGED;
  if (nextGot >= 6 && memcmp(next, ZIMG_QPACK, 6) == 0) return HDR_DAMAGED;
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

static QXRC imgEndedAfter(u32 sectors, u32 of)
{
  QxPrint("\nMinor warning     : Imagefile ended after 0x%8.8x of 0x%8.8x sectors\n", sectors, of);
  return ZRV_WARNINGS;
}

// The size of the image from the first file's header: the object grows to
// it where it can, or keeps its size and the rest of the image is cut off.
static QXRC imgSizeFromHeader(ImgReader *r)
{
  char t[160];
  const u32 sectors = r->h.sectors;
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

static QXRC imgReadHeader(ImgReader *r)
{
  ImgIn &in = *r->in;
  const size_t hgot = in.read(&r->h, sizeof r->h);
  u8 next[6];
  const size_t ngot = hgot == sizeof r->h ? in.read(next, sizeof next) : 0;
  switch (imgHeaderKind((const u8 *)&r->h, hgot, next, ngot)) {
    case HDR_DAMAGED:
      QxPrint("\nInvalid imagefile header, image seems damaged.\n");
      return ZRV_FAILED;
    case HDR_CUT:
      return imgEndedAfter(r->st->size >= r->todo ? r->st->size - r->todo : 0, r->st->size);
    case HDR_NONE:
      return in.seek(0) ? 0 : ZRV_INCONSISTENT;
    case HDR_GOOD:
      break;
  }
  const S_IMGHEADER &h = r->h;
  r->haveHeader = true;
  r->fileSectors = h.sectors;
  ImgRestore *st = r->st;
  if (r->fileNr == 1) {
    st->haveBase = true;
    st->hdrBase = h.firstLsn;
  } else if (st->haveBase && h.firstLsn != st->hdrBase + (r->start - st->start)) {
    // an earlier file held more or fewer sectors than it should
    QxPrint("\nImagefile nr %03u starts at LSN 0x%8.8x instead of 0x%8.8x, image seems damaged.\n",
            r->fileNr, h.firstLsn, st->hdrBase + (r->start - st->start));
    return ZRV_WARNINGS;
  }
  char line[sizeof h.text];
  imgHeaderLine(&h, line, sizeof line);
  QxPrint("Zarvo imagefile # : %s\n", line);
  r->smartImage = (h.flags & ZIF_SMART) != 0;
  r->crcImage = (h.flags & (ZIF_COMPRESS | ZIF_NOCRC)) == ZIF_COMPRESS;
  if (r->fileNr == 1 && (r->flags & ZIR_HDRSIZE)) {
    QXRC rc = imgSizeFromHeader(r);
    if (rc) return rc;
  }
  return in.seek(sizeof h) ? 0 : ZRV_INCONSISTENT;
}

// "Qpack#" and the block size of a compressed file; its absence where the
// header says compressed is damage.
static QXRC imgReadMark(ImgReader *r)
{
  ImgIn &in = *r->in;
  const u64 dataStart = in.tell();
  const u32 before = r->st->size >= r->todo ? r->st->size - r->todo : 0;
  S_IMGQPACK q;
  const size_t qgot = in.read(&q, sizeof q);
  r->packed = qgot >= 6 && memcmp(q.sig, ZIMG_QPACK, sizeof q.sig) == 0;
  r->blockSize = r->bufBytes;
  if (r->packed) {
    if (qgot != sizeof q) return imgEndedAfter(before, r->st->size);
    r->blockSize = q.blockSize;
    if (r->blockSize == 0 || r->blockSize % r->bps != 0 || r->blockSize > r->bufBytes) {
      QxPrint("\nImage blocksize %u bytes does not fit the buffer of %u sectors, "
              "compressed image can not be read.\n", r->blockSize, r->bufSect);
      return ZRV_INCONSISTENT;
    }
    return QxZipRegister(&r->zip.h);
  }
  if (r->haveHeader && (r->h.flags & ZIF_COMPRESS)) {
    if (qgot < sizeof q) return imgEndedAfter(before, r->st->size);   // ends where the records begin
    QxPrint("\nMissing '%s' mark after the header, compressed image seems damaged.\n", ZIMG_QPACK);
    return ZRV_FAILED;
  }
  return in.seek(dataStart) ? 0 : ZRV_INCONSISTENT;
}

static QXRC imgReadStart(ImgReader *r)
{
  if (QxStreamOpen(&r->file.s, r->name, QXS_READ) != 0) return 2;
  r->in.reset(new ImgIn(&r->file.s, 256 * 1024));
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

// ---------------------------------------------------------------------------
// Placing sectors: written, compared, or only counted

// Compares what the image holds with the object; free sectors of a smart
// image count as zeros.
static QXRC imgCompare(ImgReader *r, u32 lsn, u32 secs, const u8 *img, u64 off)
{
  S_IMGOBJ *o = r->o;
  const u32 bps = r->bps;
  r->cmp.resize((size_t)secs * bps);
  QXRC rc = o->read(o->ctx, lsn, secs, r->cmp.data());
  if (rc) return rc;
  if (r->smartImage && o->allocated) {
    for (u32 i = 0; i < secs; i++) {
      if (o->allocated(o->ctx, lsn + i) == 0) memset(&r->cmp[(size_t)i * bps], 0, bps);
    }
  }
  if (memcmp(img, r->cmp.data(), (size_t)secs * bps) == 0) return 0;
  u32 i = 0;
  while (memcmp(img + (size_t)i * bps, &r->cmp[(size_t)i * bps], bps) == 0) i++;
  u32 b = i / r->bufSect * r->bufSect;          // the buffer that differs
  QxPrint("\nImage data at offset 0x%11.11llx does not match object at LSN: 0x%8.8x\n",
          (unsigned long long)(off + (u64)b * bps), lsn + b);
  return ZRV_TYPE_MISMATCH;
}

// Zero runs shorter than this are written with the data around them.
#define ZIMG_HOLE_MIN 8

static bool zeroSector(const u8 *p, u32 bps)
{
  return p[0] == 0 && memcmp(p, p + 1, bps - 1) == 0;
}

// Writes the sectors; runs of zero sectors become holes where the object can
// make them (a regular file), so they read back as zeros unwritten.
static QXRC imgWrite(ImgReader *r, u32 lsn, u32 secs, const u8 *img)
{
  S_IMGOBJ *o = r->o;
  const u32 bps = r->bps;
  if (o->zero == nullptr || r->noHoles) return o->write(o->ctx, lsn, secs, img);
  u32 from = 0;                              // first sector not placed yet
  u32 i = 0;
  while (i < secs) {
    if (!zeroSector(img + (size_t)i * bps, bps)) {
      i++;
      continue;
    }
    u32 end = i + 1;
    while (end < secs && zeroSector(img + (size_t)end * bps, bps)) end++;
    if (end - i >= ZIMG_HOLE_MIN) {
      if (i > from) {
        QXRC rc = o->write(o->ctx, lsn + from, i - from, img + (size_t)from * bps);
        if (rc) return rc;
      }
      QXRC rc = o->zero(o->ctx, lsn + i, end - i);
      if (rc == ZRV_PENDING) {
        r->noHoles = true;                   // the object cannot: write from here on
        rc = o->write(o->ctx, lsn + i, end - i, img + (size_t)i * bps);
      }
      if (rc) return rc;
      from = end;
    }
    i = end;
  }
  if (secs > from) return o->write(o->ctx, lsn + from, secs - from, img + (size_t)from * bps);
  return 0;
}

static QXRC imgPlace(ImgReader *r, u32 lsn, u32 secs, const u8 *img, u64 off)
{
  if (!r->verify) return imgWrite(r, lsn, secs, img);
  if (r->compare) return imgCompare(r, lsn, secs, img, off);
  return 0;
}

static void imgAdvance(ImgReader *r, u32 lsn, u32 secs)
{
  r->done += secs;
  *r->lastLsn = r->start + r->done - 1;
  if (r->progress && secs) zrvProgressShow(lsn, secs, true);
}

// ---------------------------------------------------------------------------
// Repair: records that lost a byte or two

// A raw record whose length lost its low byte, or whose code was lost
// altogether (the length then reads as the code): the file goes back over
// what was taken for the head, and the record is a whole raw block.
static QXRC imgRepairHead(ImgReader *r, u32 lsn, u16 *code, u16 *len, bool *repaired)
{
  const u32 blockSize = r->blockSize;
  ImgIn &in = *r->in;
  if (*code == ZIC_RAW && *len != blockSize && ((u32)*len << 8) == blockSize) {
    QxPrint("\nMissing 1 byte  in NON-compressed data near LSN: 0x%8.8x, recovering;\n", lsn);
    if (!in.seek(in.tell() - 1)) return ZRV_INCONSISTENT;
    *len = (u16)blockSize;
    *repaired = true;
  } else if (*code == blockSize && !imgCodeKnown(*code)) {
    QxPrint("\nMissing 2 bytes in NON-compressed data near LSN: 0x%8.8x, recovering;\n", lsn);
    if (!in.seek(in.tell() - 2)) return ZRV_INCONSISTENT;
    *code = ZIC_RAW;
    *len = (u16)blockSize;
    *repaired = true;
  }
  if (*repaired) r->damaged++;
  return 0;
}

// An LZW record whose expansion fails and whose data end in a record code's
// low byte took the next record's first byte: it is expanded without it and
// the file goes back one byte.
static QXRC imgRepairLzw(ImgReader *r, u32 lsn, const u8 *data, u32 len, u8 *dec, u32 *olen, bool *repaired)
{
  QXRC zrc = QxZipBufUncompress(r->zip.h, ZIMG_LZWLEVEL, data, len, dec, r->blockSize, olen);
  if (zrc == QXZ_RC_CORRUPT && len > 1 && (data[len - 1] == 0x0C || data[len - 1] == 0x1C)) {
    QxPrint("Missing 1 byte  in LZW-compressed data near LSN: 0x%8.8x, recovering;\n", lsn);
    if (!r->in->seek(r->in->tell() - 1)) return ZRV_INCONSISTENT;
    r->damaged++;
    *repaired = true;
    zrc = QxZipBufUncompress(r->zip.h, ZIMG_LZWLEVEL, data, len - 1u, dec, r->blockSize, olen);
  }
  if (zrc == QXZ_RC_CORRUPT) {
    QxPrint("Invalid values in LZW-compressed  data near LSN: 0x%8.8x, non-recoverable!\n", lsn);
  }
  return zrc;
}

// ---------------------------------------------------------------------------
// Record walk

// Reads the next record's head (and repairs it); ZRV_PENDING at a next-file
// record.
static QXRC imgReadRecordHead(ImgReader *r, u32 lsn, ImgRecord *rec)
{
  ImgIn &in = *r->in;
  rec->off = in.tell();
  u8 head[4];
  size_t got = in.read(head, sizeof head);
  if (got != sizeof head) {
    r->truncated = got != 0 || in.err;
    return ZRV_INCONSISTENT;
  }
  rec->code = (u16)(head[0] | head[1] << 8);
  rec->len  = (u16)(head[2] | head[3] << 8);
  rec->repaired = false;
  QXRC rc = imgRepairHead(r, lsn, &rec->code, &rec->len, &rec->repaired);
  if (rc) return rc;
  if (!imgCodeKnown(rec->code)) {
    QxPrint("\nInvalid data-type %4.4hx, compressed image seems damaged.\n", rec->code);
    return ZRV_FAILED;
  }
  rec->crc = 0;
  rec->hasCrc = zrvImgCodeHasCrc(rec->code);
  if (rec->hasCrc) {
    u8 c4[4];
    if (in.read(c4, 4) != 4) { r->truncated = true; return ZRV_INCONSISTENT; }
    rec->crc = (u32)c4[0] | (u32)c4[1] << 8 | (u32)c4[2] << 16 | (u32)c4[3] << 24;
  }
  rec->hasData = zrvImgCodeHasData(rec->code);
  if (r->flags & ZIR_LIST) {
    u32 rlen = (rec->hasCrc ? 8 : 4) + (rec->hasData ? rec->len : 0);
    QxPrint("\nS#:%7u=%11.11llx LSN:%8.8x; %s L:%4.4x=%5u CRC:%8.8x ", ++r->recNr,
            (unsigned long long)rec->off, lsn, zrvImageCode2String(rec->code), rlen, rlen, rec->crc);
  }
  if (r->shortLen || (rec->code != ZIC_NEXTFILE && rec->len > r->blockSize)) {
    // a record longer than a block, or any record after a short one (only
    // the last record of an image is short): the stream is damaged and
    // where its data belong is no longer known
    QxPrint("\nInvalid data-length %hu, compressed image seems damaged.\n", r->shortLen ? r->shortLen : rec->len);
    return ZRV_FAILED;
  }
  if (rec->code == ZIC_NEXTFILE) return ZRV_PENDING;
  return 0;
}

// What an LZW record that expanded to olen bytes must expand to: a whole
// block, only the image's last record what is left of it.
static u32 imgLzwExpect(const ImgReader *r, u32 olen)
{
  u32 expect = r->blockSize;
  const u32 bps = r->bps;
  if (r->fileSectors != 0) {
    if (r->fileSectors > r->done && (u64)(r->fileSectors - r->done) * bps < r->blockSize) {
      expect = (r->fileSectors - r->done) * bps;
    }
  } else if (olen < r->blockSize && olen != 0 && olen % bps == 0) {
    expect = olen;                             // no header: whole sectors may end the image
  }
  return expect;
}

// Decodes a record into dec (or points at its raw data).
static QXRC imgDecodeRecord(ImgReader *r, u32 lsn, const u8 *data, u8 *dec, ImgRecord *rec)
{
  const u16 code = rec->code;
  rec->img = dec;
  rec->smart = rec->lzwShort = false;
  rec->olen = 0;
  if (code == ZIC_SMART || code == ZIC_SMARTCRC) {
    rec->smart = true;
    rec->bytes = rec->len;
  } else if ((code & 0xFF00) == ZIC_RLE || (code & 0xFF00) == ZIC_RLECRC) {
    rec->bytes = rec->len;
    memset(dec, code & 0xFF, rec->bytes);
  } else if (code == ZIC_RAW || code == ZIC_RAWCRC) {
    rec->img = data;
    rec->bytes = rec->len;
  } else {
    u32 olen = 0;
    QXRC zrc = imgRepairLzw(r, lsn, data, rec->len, dec, &olen, &rec->repaired);
    if (zrc) return zrc;
    // an LZW stream cut short expands to less than its record stands for
    const u32 expect = imgLzwExpect(r, olen);
    rec->olen = olen;
    rec->lzwShort = olen != expect;
    rec->bytes = rec->lzwShort ? expect : olen;
  }
  return 0;
}



// Only data whose CRC matches is used; in an image made with CRCs a record
// without one cannot be trusted either. False: the block is not used.
static bool imgRecordGood(ImgReader *r, u32 lsn, const ImgRecord *rec, const u32 *crcKnown = nullptr)
{
  if (rec->lzwShort) {
    r->damaged += !rec->repaired;
    QxPrint("\nLZW-compressed data near LSN: 0x%8.8x expands to %u instead of %u bytes, block not used\n",
            lsn, rec->olen, rec->bytes);
    return false;
  }
  if (rec->hasCrc || r->crcImage) {
    const bool rle = (rec->code & 0xFF00) == ZIC_RLE || (rec->code & 0xFF00) == ZIC_RLECRC;
    u32 c = crcKnown ? *crcKnown
          : rec->smart ? ZIMG_SMARTCRC : rle ? imgRleCrc(rec->img, rec->bytes) : QxCrc32(rec->img, rec->bytes);
    if (!rec->hasCrc || c != rec->crc) {
      r->damaged += !rec->repaired;
      QxPrint("\nCRC mismatch in imagefile near offset 0x%11.11llx, LSN: 0x%8.8x\n",
              (unsigned long long)rec->off, lsn);
      return false;
    }
    return true;
  }
  return !rec->repaired;                       // a repair nothing can verify
}

// One record the careful way: head repairs, errors, the end of the file
// and next-file records.
static QXRC imgWalkOne(ImgReader *r, u8 *data, u8 *dec)
{
  const u32 lsn = r->start + r->done;
  ImgRecord rec;
  QXRC rc = imgReadRecordHead(r, lsn, &rec);
  if (rc) return rc;
  if (rec.hasData && r->in->read(data, rec.len) != rec.len) {
    r->truncated = true;
    return ZRV_INCONSISTENT;
  }
  if ((rc = imgDecodeRecord(r, lsn, data, dec, &rec)) != 0) return rc;
  const bool good = imgRecordGood(r, lsn, &rec);
  const u32 secs = std::min(rec.bytes / r->bps, r->todo - r->done);
  if (r->haveHeader && (u64)r->done + secs > r->fileSectors) {
    r->overflow = true;
    return 0;
  }
  if (rec.bytes != r->blockSize && r->done + secs < r->todo) r->shortLen = rec.len ? rec.len : 1;
  if (good && !rec.smart && secs && (rc = imgPlace(r, lsn, secs, rec.img, rec.off)) != 0) return rc;
  imgAdvance(r, lsn, secs);
  return 0;
}

namespace {

// A record of a batch: read in order, decoded by a worker.
struct ImgJob {
  ImgRecord rec;
  u64 end;                   // file offset after its data
  std::vector<u8> data, dec;
  QXRC zrc;
  u32 olen, crc;
};

struct ImgBatch {
  std::vector<ImgJob> jobs;
  u32 n = 0;
};

// Sectors decoded and waiting to be written in one request.
struct ImgRun {
  std::vector<u8> buf;
  u32 lsn = 0, secs = 0;
};

} // namespace

// Reads the plain records that follow, as many as a batch holds, up to the
// sectors still to do. A record that needs care (the end of the file, a
// next-file record, a head to repair, anything invalid) ends the batch and
// is left in the file for imgWalkOne.
static void imgReadBatch(ImgReader *r, ImgBatch *b, u32 sectors)
{
  ImgIn &in = *r->in;
  b->n = 0;
  u64 planned = 0;
  while (b->n < b->jobs.size() && planned < sectors && !in.err) {
    const u64 off = in.tell();
    u8 head[4];
    if (in.read(head, 4) != 4) { in.seek(off); break; }
    ImgJob &j = b->jobs[b->n];
    ImgRecord &rec = j.rec;
    rec.off = off;
    rec.code = (u16)(head[0] | head[1] << 8);
    rec.len  = (u16)(head[2] | head[3] << 8);
    rec.repaired = false;
    const bool repair = rec.code == ZIC_RAW && rec.len != r->blockSize && ((u32)rec.len << 8) == r->blockSize;
    if (!imgCodeKnown(rec.code) || rec.code == ZIC_NEXTFILE || rec.len > r->blockSize || repair) {
      in.seek(off);
      break;
    }
    rec.crc = 0;
    rec.hasCrc = zrvImgCodeHasCrc(rec.code);
    rec.hasData = zrvImgCodeHasData(rec.code);
    u8 c4[4];
    if (rec.hasCrc) {
      if (in.read(c4, 4) != 4) { in.seek(off); break; }
      rec.crc = (u32)c4[0] | (u32)c4[1] << 8 | (u32)c4[2] << 16 | (u32)c4[3] << 24;
    }
    if (rec.hasData && in.read(j.data.data(), rec.len) != rec.len) { in.seek(off); break; }
    j.end = in.tell();
    b->n++;
    const bool lzw = rec.code == ZIC_LZW || rec.code == ZIC_LZWCRC;
    planned += (lzw ? r->blockSize : rec.len) / r->bps;
    if (!lzw && rec.len != r->blockSize) break;   // only an image's last record is short
  }
}

// A worker's part: the record decoded and the CRC of what it holds.
static void imgDecodeJob(const ImgReader *r, ImgJob *j, QxZipHandle *zip)
{
  ImgRecord &rec = j->rec;
  const u16 code = rec.code;
  const bool needCrc = rec.hasCrc || r->crcImage;
  j->zrc = 0;
  j->olen = 0;
  j->crc = 0;
  rec.img = j->dec.data();
  rec.smart = rec.lzwShort = false;
  rec.bytes = rec.len;
  if (code == ZIC_SMART || code == ZIC_SMARTCRC) {
    rec.smart = true;
    j->crc = ZIMG_SMARTCRC;
  } else if ((code & 0xFF00) == ZIC_RLE || (code & 0xFF00) == ZIC_RLECRC) {
    memset(j->dec.data(), code & 0xFF, rec.len);
    if (needCrc) j->crc = imgRleCrc(j->dec.data(), rec.len);
  } else if (code == ZIC_RAW || code == ZIC_RAWCRC) {
    rec.img = j->data.data();
    if (needCrc) j->crc = QxCrc32(rec.img, rec.len);
  } else {
    j->zrc = QxZipBufUncompressQuiet(zip, ZIMG_LZWLEVEL, j->data.data(), rec.len, j->dec.data(),
                                     r->blockSize, &j->olen);
    if (j->zrc == 0 && needCrc) j->crc = QxCrc32(j->dec.data(), j->olen);
  }
}

static QXRC imgFlushRun(ImgReader *r, ImgRun *run)
{
  if (run->secs == 0) return 0;
  QXRC rc = imgWrite(r, run->lsn, run->secs, run->buf.data());
  if (rc) {                                      // nothing of the run counts as done
    r->done = run->lsn - r->start;
    *r->lastLsn = run->lsn - 1;
  }
  run->secs = 0;
  return rc;
}

// Uses the decoded records of a batch in order. *resume is set where the
// file must be read on when the batch was not used to its end.
static QXRC imgUseBatch(ImgReader *r, ImgBatch *b, ImgRun *run, u64 *resume, bool *whole)
{
  *whole = false;
  for (u32 i = 0; i < b->n; i++) {
    if (QxAbort()) return ZRV_ABORTED;
    ImgJob &j = b->jobs[i];
    ImgRecord &rec = j.rec;
    const u32 lsn = r->start + r->done;
    *resume = j.end;
    if (r->flags & ZIR_LIST) {
      u32 rlen = (rec.hasCrc ? 8 : 4) + (rec.hasData ? rec.len : 0);
      QxPrint("\nS#:%7u=%11.11llx LSN:%8.8x; %s L:%4.4x=%5u CRC:%8.8x ", ++r->recNr,
              (unsigned long long)rec.off, lsn, zrvImageCode2String(rec.code), rlen, rlen, rec.crc);
    }
    if (r->shortLen) {
      QxPrint("\nInvalid data-length %hu, compressed image seems damaged.\n", r->shortLen);
      return ZRV_FAILED;
    }
    bool rewound = false;
    const bool lzw = rec.code == ZIC_LZW || rec.code == ZIC_LZWCRC;
    if (lzw) {
      u32 olen = j.olen;
      if (j.zrc) {
        // told and repaired in order; what follows in the batch was read
        // from the wrong place when a byte is put back
        if (!r->in->seek(j.end)) return ZRV_INCONSISTENT;
        QXRC zrc = imgRepairLzw(r, lsn, j.data.data(), rec.len, j.dec.data(), &olen, &rec.repaired);
        if (zrc) return zrc;
        *resume = r->in->tell();
        rewound = rec.repaired;
        j.crc = QxCrc32(j.dec.data(), olen);
      }
      const u32 expect = imgLzwExpect(r, olen);
      rec.olen = olen;
      rec.lzwShort = olen != expect;
      rec.bytes = rec.lzwShort ? expect : olen;
    }
    const bool good = imgRecordGood(r, lsn, &rec, &j.crc);
    const u32 secs = std::min(rec.bytes / r->bps, r->todo - r->done);
    if (r->haveHeader && (u64)r->done + secs > r->fileSectors) {
      r->overflow = true;
      return imgFlushRun(r, run);
    }
    if (rec.bytes != r->blockSize && r->done + secs < r->todo) r->shortLen = rec.len ? rec.len : 1;
    QXRC rc = 0;
    if (good && !rec.smart && secs) {
      if (r->verify) {
        if (r->compare) rc = imgCompare(r, lsn, secs, rec.img, rec.off);
      } else {
        const size_t bytes = (size_t)secs * r->bps;
        if (run->secs && (run->lsn + run->secs != lsn || run->buf.size() - (size_t)run->secs * r->bps < bytes)) {
          rc = imgFlushRun(r, run);
        }
        if (rc == 0) {
          if (run->secs == 0) run->lsn = lsn;
          memcpy(&run->buf[(size_t)run->secs * r->bps], rec.img, bytes);
          run->secs += secs;
        }
      }
    }
    if (rc) return rc;
    imgAdvance(r, lsn, secs);
    if (rewound || r->done >= r->todo) return imgFlushRun(r, run);
  }
  *whole = true;
  return imgFlushRun(r, run);
}

// Records are read in batches; the workers decode a batch while the next
// one is read, and the sectors are placed in order, written many records
// per request.
static QXRC imgWalkRecords(ImgReader *r)
{
  ImgPool pool(zrvImgWorkers());
  const u32 batch = std::clamp<u32>(pool.workers() * 4, 4, 64);
  std::vector<ImgZip> zips(pool.workers());
  for (ImgZip &z : zips) {
    QXRC rc = QxZipRegister(&z.h);
    if (rc) return rc;
  }
  ImgBatch batches[2];
  for (ImgBatch &b : batches) {
    b.jobs.resize(batch);
    for (ImgJob &j : b.jobs) {
      j.data.resize(r->blockSize);
      j.dec.resize(r->blockSize);
    }
  }
  ImgRun run;
  run.buf.resize((size_t)batch * r->blockSize);
  std::vector<u8> data(r->blockSize), dec(r->blockSize);
  ImgBatch *cur = &batches[0], *nxt = &batches[1];
  imgReadBatch(r, cur, r->todo - r->done);
  while (r->done < r->todo) {
    if (QxAbort()) return ZRV_ABORTED;
    if (cur->n == 0) {
      QXRC rc = imgWalkOne(r, data.data(), dec.data());
      if (rc || r->overflow) return rc;
      if (r->done < r->todo) imgReadBatch(r, cur, r->todo - r->done);
      continue;
    }
    ImgBatch *b = cur;
    pool.start(b->n, [r, b, &zips](u32 i, u32 worker) { imgDecodeJob(r, &b->jobs[i], zips[worker].h); });
    u64 ahead = 0;
    for (u32 i = 0; i < b->n; i++) {
      const u16 c = b->jobs[i].rec.code;
      ahead += (c == ZIC_LZW || c == ZIC_LZWCRC ? r->blockSize : b->jobs[i].rec.len) / r->bps;
    }
    const u32 left = r->todo - r->done;
    if (ahead < left) imgReadBatch(r, nxt, left - (u32)ahead);
    else nxt->n = 0;
    pool.wait();
    u64 resume = 0;
    bool whole = false;
    QXRC rc = imgUseBatch(r, cur, &run, &resume, &whole);
    if (rc || r->overflow) return rc;
    if (!whole || r->done >= r->todo) {
      // the next batch was read from where this one did not end
      if (!r->in->seek(resume)) return ZRV_INCONSISTENT;
      if (r->done < r->todo) imgReadBatch(r, cur, r->todo - r->done);
      continue;
    }
    std::swap(cur, nxt);
  }
  return 0;
}

static QXRC imgWalkRaw(ImgReader *r)
{
  ImgIn &in = *r->in;
  const u32 chunkSect = std::max<u32>(1, ZIMG_BULK / r->bufBytes) * r->bufSect;
  ImgBytes data((size_t)chunkSect * r->bps);
  while (r->done < r->todo) {
    if (QxAbort()) return ZRV_ABORTED;
    const u32 lsn = r->start + r->done;
    const u32 want = std::min(chunkSect, r->todo - r->done);
    const u64 off = in.tell();
    size_t got = in.read(data.data(), (size_t)want * r->bps);
    if (in.err) return ZRV_INCONSISTENT;
    u32 secs = (u32)(got / r->bps);
    if (secs) {
      QXRC rc = imgPlace(r, lsn, secs, data.data(), off);
      if (rc) return rc;
      imgAdvance(r, lsn, secs);
    }
    if (got < (size_t)want * r->bps) {
      // read buffer by buffer, the file ends at a buffer boundary when the
      // next file follows, inside a buffer when the image ended early
      return got % r->bufBytes == 0 ? ZRV_PENDING : ZRV_INCONSISTENT;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Verdict

static QXRC imgFileVerdict(ImgReader *r, QXRC rc)
{
  // Once the sectors its header records are done, a file holds nothing more:
  // more records mean records duplicated or out of place.
  if (rc == 0 && r->haveHeader && r->done == r->fileSectors) {
    u8 more;
    if (r->in->read(&more, 1) != 0) r->overflow = true;
  }
  if (r->overflow) {
    QxPrint("\nImagefile holds more than the 0x%8.8x sectors of its header, image seems damaged.\n",
            r->fileSectors);
    rc = ZRV_WARNINGS;
  }
  if (r->progress && !zrvGuiStdOut()) QxPrint("\n");      // ends the line of dots
  if (rc == ZRV_INCONSISTENT) {
    // a file that ends cleanly between records is only complete when its
    // header says nothing more follows
    if (r->fileSectors != 0 && r->done < std::min(r->fileSectors, r->todo)) r->truncated = true;
    rc = r->verify && !r->truncated ? 0 : imgEndedAfter(r->before + r->done, r->st->size);
  }
  r->st->damaged += r->damaged;
  if (r->damaged) {
    QxPrint("Major warning!    : %u blocks in the restored image had errors, data on\n"
            "                    those areas (max %hu bytes each) is unreliable.\n",
            r->damaged, (u16)r->blockSize);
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

static QXRC imgReadFile(S_IMGOBJ *o, ImgRestore *st, u32 start, u32 todo, u32 flags,
                        const char *name, u32 fileNr, u32 *lastLsn)
{
  ImgReader r;
  r.o = o;
  r.st = st;
  r.start = start;
  r.todo = todo;
  r.flags = flags;
  r.fileNr = fileNr;
  r.name = name;
  r.lastLsn = lastLsn;
  r.bps = o->bps ? o->bps : SECTORSIZE;
  r.bufSect = std::clamp<u32>(o->bufSectors, 1, ZIMG_MAXBUF);
  r.bufBytes = r.bufSect * r.bps;
  r.verify = (flags & ZIR_VERIFY) != 0;
  r.compare = r.verify && (flags & ZIR_COMPARE) != 0;
  *lastLsn = start - 1;

  QXRC rc = imgReadStart(&r);
  if (rc) return rc;
  rc = r.packed ? imgWalkRecords(&r) : imgWalkRaw(&r);
  return imgFileVerdict(&r, rc);
}

// ---------------------------------------------------------------------------
// The run

QXRC zrvImgWriteFile(S_IMGOBJ *o, u32 start, u32 todo, u32 flags, const char *name, u32 fileNr,
                     u32 *lastLsn, u32 *count)
{
  ImgRestore st{start, *count};
  QXRC rc = imgReadFile(o, &st, start, todo, flags, name, fileNr, lastLsn);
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
  ImgRestore st{start, size};
  u32 fileNr = 1, lsn = start;
  char fname[ZIMG_NAMESIZE];
  QXRC rc;
  for (;;) {
    if ((rc = zrvImageFileName(name, fileNr, fname, sizeof fname)) != 0) break;
    if (fileNr > 1 && !zrvChangeReadMedium(fname)) { rc = 2; break; }
    u32 last = lsn - 1;
    u32 remain = st.size - (lsn - start);
    rc = imgReadFile(o, &st, lsn, remain, flags, fname, fileNr, &last);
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
