// Image files: the reader, which restores, verifies or compares. One file is
// read in four steps: its start (header and compressed mark), the walk over
// its records (or raw sectors), the repair of records that lost a byte or
// two, and the file's verdict; the run's closing text follows the verdict of
// all its files.
//
// The reader trusts nothing it reads from a file: every code, length and
// count is checked before use, and data that cannot be verified is never
// written to the target.
#include "engine/commands/image/zrvimagepriv.h"
#include "engine/commands/image/zrvimgpool.h"
#include <ctime>
#include <deque>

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
  r->fileSectors = h.sectors.get();
  ImgRestore *st = r->st;
  if (r->fileNr == 1) {
    st->haveBase = true;
    st->hdrBase = h.firstLsn.get();
  } else if (st->haveBase && h.firstLsn.get() != st->hdrBase + (r->start - st->start)) {
    // an earlier file held more or fewer sectors than it should
    QxPrint("\nImagefile nr %03u starts at LSN 0x%8.8x instead of 0x%8.8x, image seems damaged.\n",
            r->fileNr, h.firstLsn.get(), st->hdrBase + (r->start - st->start));
    return ZRV_WARNINGS;
  }
  char line[sizeof h.text];
  imgHeaderLine(&h, line, sizeof line);
  QxPrint("Zarvo imagefile # : %s\n", line);
  r->smartImage = (h.flags.get() & ZIF_SMART) != 0;
  r->crcImage = (h.flags.get() & (ZIF_COMPRESS | ZIF_NOCRC)) == ZIF_COMPRESS;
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
    r->blockSize = q.blockSize.get();
    if (r->blockSize == 0 || r->blockSize % r->bps != 0 || r->blockSize > r->bufBytes) {
      QxPrint("\nImage blocksize %u bytes does not fit the buffer of %u sectors, "
              "compressed image can not be read.\n", r->blockSize, r->bufSect);
      return ZRV_INCONSISTENT;
    }
    return QxZipRegister(&r->zip.h);
  }
  if (r->haveHeader && (r->h.flags.get() & ZIF_COMPRESS)) {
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
  S_IMGRECORD head;
  size_t got = in.read(&head, ZIMG_NEXTSIZE);
  if (got != ZIMG_NEXTSIZE) {
    r->truncated = got != 0 || in.err;
    return ZRV_INCONSISTENT;
  }
  rec->code = head.code.get();
  rec->len  = head.length.get();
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
    if (in.read(&head.crc, sizeof head.crc) != sizeof head.crc) { r->truncated = true; return ZRV_INCONSISTENT; }
    rec->crc = head.crc.get();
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

// A record of a slot: read in order, decoded by a worker into its block of
// the slot's sectors.
struct ImgJob {
  ImgRecord rec;
  u64 end;                   // file offset after its data
  u8 *data;                  // LZW data as read (raw data are read into dec)
  u8 *dec;                   // its block of the slot's sectors
  QXRC zrc;
  u32 olen, crc;
};

// Sectors of a slot to write in one request.
struct ImgPiece {
  u32 lsn, secs;
  const u8 *p;
};

// One slot of the ring: a run of records, their sectors side by side, so
// that records of whole blocks are written many at once.
struct ImgBatch {
  std::vector<ImgJob> jobs;
  u32 n = 0;
  u32 planned = 0;           // sectors its records stand for
  std::unique_ptr<ImgBytes> data, dec;
  std::vector<ImgPiece> pieces;

  void size(u32 records, u32 blockSize)
  {
    jobs.resize(records);
    data.reset(new ImgBytes((size_t)records * blockSize));
    dec.reset(new ImgBytes((size_t)records * blockSize));
    for (u32 i = 0; i < records; i++) {
      jobs[i].data = data->data() + (size_t)i * blockSize;
      jobs[i].dec = dec->data() + (size_t)i * blockSize;
    }
  }
};

// The target written behind the decoders: the used slots go to one thread
// in their order, which writes their pieces and frees the slots. After a
// failure nothing more is written; the first one is kept.
class ImgBehind {
public:
  ImgBehind(ImgReader *r, ImgRing *ring, std::vector<ImgBatch> *slots)
      : r_(r), ring_(ring), slots_(slots), t_([this] { loop(); }) {}
  ~ImgBehind()
  {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  void post(u32 slot)
  {
    {
      std::lock_guard<std::mutex> l(m_);
      q_.push_back(slot);
    }
    cv_.notify_all();
  }
  // Waits until every slot posted is written.
  void finish()
  {
    std::unique_lock<std::mutex> l(m_);
    idle_.wait(l, [this] { return q_.empty() && !busy_; });
  }
  bool failed()
  {
    std::lock_guard<std::mutex> l(m_);
    return rc_ != 0;
  }
  QXRC rc(u32 *lsn)
  {
    std::lock_guard<std::mutex> l(m_);
    *lsn = failLsn_;
    return rc_;
  }

private:
  void loop()
  {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return quit_ || !q_.empty(); });
      if (q_.empty()) return;
      const u32 slot = q_.front();
      q_.pop_front();
      busy_ = true;
      const bool skip = rc_ != 0;
      l.unlock();
      QXRC rc = 0;
      u32 at = 0;
      for (const ImgPiece &p : (*slots_)[slot].pieces) {
        if (skip) break;
        if ((rc = imgWrite(r_, p.lsn, p.secs, p.p)) != 0) {
          at = p.lsn;
          break;
        }
      }
      ring_->release();
      l.lock();
      if (rc && rc_ == 0) {
        rc_ = rc;
        failLsn_ = at;
      }
      busy_ = false;
      if (q_.empty()) idle_.notify_all();
    }
  }

  ImgReader *r_;
  ImgRing *ring_;
  std::vector<ImgBatch> *slots_;
  std::mutex m_;
  std::condition_variable cv_, idle_;
  std::deque<u32> q_;
  bool quit_ = false, busy_ = false;
  QXRC rc_ = 0;
  u32 failLsn_ = 0;
  std::thread t_;            // last: starts when the rest is ready
};

} // namespace

// Reads the plain records that follow, as many as a slot holds, up to the
// sectors still to do. A record that needs care (the end of the file, a
// next-file record, a head to repair, anything invalid) ends the slot and
// is left in the file for imgWalkOne.
static void imgReadBatch(ImgReader *r, ImgBatch *b, u32 sectors)
{
  ImgIn &in = *r->in;
  b->n = 0;
  u64 planned = 0;
  while (b->n < b->jobs.size() && planned < sectors && !in.err) {
    const u64 off = in.tell();
    S_IMGRECORD head;
    if (in.read(&head, ZIMG_NEXTSIZE) != ZIMG_NEXTSIZE) { in.seek(off); break; }
    ImgJob &j = b->jobs[b->n];
    ImgRecord &rec = j.rec;
    rec.off = off;
    rec.code = head.code.get();
    rec.len  = head.length.get();
    rec.repaired = false;
    const bool repair = rec.code == ZIC_RAW && rec.len != r->blockSize && ((u32)rec.len << 8) == r->blockSize;
    if (!imgCodeKnown(rec.code) || rec.code == ZIC_NEXTFILE || rec.len > r->blockSize || repair) {
      in.seek(off);
      break;
    }
    rec.crc = 0;
    rec.hasCrc = zrvImgCodeHasCrc(rec.code);
    rec.hasData = zrvImgCodeHasData(rec.code);
    if (rec.hasCrc) {
      if (in.read(&head.crc, sizeof head.crc) != sizeof head.crc) { in.seek(off); break; }
      rec.crc = head.crc.get();
    }
    const bool lzw = rec.code == ZIC_LZW || rec.code == ZIC_LZWCRC;
    // raw data are the sectors themselves: read into their place
    u8 *to = lzw ? j.data : j.dec;
    if (rec.hasData && in.read(to, rec.len) != rec.len) { in.seek(off); break; }
    j.end = in.tell();
    b->n++;
    planned += (lzw ? r->blockSize : rec.len) / r->bps;
    if (!lzw && rec.len != r->blockSize) break;   // only an image's last record is short
  }
  b->planned = (u32)std::min<u64>(planned, sectors);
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
  rec.img = j->dec;
  rec.smart = rec.lzwShort = false;
  rec.bytes = rec.len;
  if (code == ZIC_SMART || code == ZIC_SMARTCRC) {
    rec.smart = true;
    j->crc = ZIMG_SMARTCRC;
  } else if ((code & 0xFF00) == ZIC_RLE || (code & 0xFF00) == ZIC_RLECRC) {
    memset(j->dec, code & 0xFF, rec.len);
    if (needCrc) j->crc = imgRleCrc(j->dec, rec.len);
  } else if (code == ZIC_RAW || code == ZIC_RAWCRC) {
    if (needCrc) j->crc = QxCrc32(j->dec, rec.len);
  } else {
    j->zrc = QxZipBufUncompressQuiet(zip, ZIMG_LZWLEVEL, j->data, rec.len, j->dec, r->blockSize, &j->olen);
    if (j->zrc == 0 && needCrc) j->crc = QxCrc32(j->dec, j->olen);
  }
}

// Uses the decoded records of a slot in order: checks, compares, and notes
// the pieces to write. *resume follows the file offset after the last
// record used; *stop says that the walk ends here or the records read
// after this one were read from the wrong place (*rewound).
static QXRC imgUseBatch(ImgReader *r, ImgBatch *b, u64 *resume, bool *stop, bool *rewound)
{
  *stop = *rewound = false;
  b->pieces.clear();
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
    const bool lzw = rec.code == ZIC_LZW || rec.code == ZIC_LZWCRC;
    if (lzw) {
      u32 olen = j.olen;
      if (j.zrc) {
        // told and repaired in order; what follows was read from the wrong
        // place when a byte is put back
        if (!r->in->seek(j.end)) return ZRV_INCONSISTENT;
        QXRC zrc = imgRepairLzw(r, lsn, j.data, rec.len, j.dec, &olen, &rec.repaired);
        if (zrc) return zrc;
        *resume = r->in->tell();
        *rewound = rec.repaired;
        j.crc = QxCrc32(j.dec, olen);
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
      *stop = true;
      return 0;
    }
    if (rec.bytes != r->blockSize && r->done + secs < r->todo) r->shortLen = rec.len ? rec.len : 1;
    if (good && !rec.smart && secs) {
      if (r->verify) {
        if (r->compare) {
          QXRC rc = imgCompare(r, lsn, secs, rec.img, rec.off);
          if (rc) return rc;
        }
      } else {
        ImgPiece *last = b->pieces.empty() ? nullptr : &b->pieces.back();
        if (last && last->lsn + last->secs == lsn && last->p + (size_t)last->secs * r->bps == rec.img) {
          last->secs += secs;
        } else {
          b->pieces.push_back({lsn, secs, rec.img});
        }
      }
    }
    imgAdvance(r, lsn, secs);
    if (*rewound || r->done >= r->todo) {
      *stop = true;
      return 0;
    }
  }
  return 0;
}

// Records stream through a ring of slots: this thread reads them ahead
// into free slots, the workers decode every slot read, this thread checks
// the oldest decoded one, and a thread of its own writes it to the target
// behind. A record that needs care is taken alone, in order, once all
// before it are written.
static QXRC imgWalkRecordsIn(ImgReader *r)
{
  const u32 workers = zrvImgWorkers();
  // Slots of 16 records, two per worker: few hand-offs between the threads
  // (on a busy machine each waits for a core), in the memory of more
  // smaller ones.
  const u32 perSlot = 16;
  const u32 nslots = std::clamp<u32>(workers * 2, 8, 128);
  std::vector<ImgZip> zips(workers);
  for (ImgZip &z : zips) {
    QXRC rc = QxZipRegister(&z.h);
    if (rc) return rc;
  }
  // each slot gets its buffers when first filled: a short image file uses
  // few of them
  std::vector<ImgBatch> slots(nslots);
  std::vector<u8> data(r->blockSize), dec(r->blockSize);
  ImgRing ring(workers, nslots, [r, &slots, &zips](u32 s, u32 i, u32 worker) {
    try {
      imgDecodeJob(r, &slots[s].jobs[i], zips[worker].h);
    } catch (const std::exception &) {
      slots[s].jobs[i].zrc = ZRV_ALLOC_ERROR;
    }
  });
  if (ring.workers() == 0) return ZRV_ALLOC_ERROR;
  std::unique_ptr<ImgBehind> behind;
  if (!r->verify) behind.reset(new ImgBehind(r, &ring, &slots));

  u64 resume = r->in->tell();
  u32 ahead = r->done;                           // sectors the records read so far stand for
  bool careful = false;                          // the next record to read needs care
  QXRC rc = 0;
  while (r->done < r->todo) {
    if (QxAbort()) { rc = ZRV_ABORTED; break; }
    if (behind && behind->failed()) break;
    while (!careful && ahead < r->todo) {
      u32 s;
      if (!ring.take(&s, false)) break;
      if (slots[s].jobs.empty()) {
        // a short restore needs only the records that cover it
        const u64 need = (u64)(r->todo - ahead) * r->bps / r->blockSize + 1;
        slots[s].size((u32)std::min<u64>(perSlot, need), r->blockSize);
      }
      imgReadBatch(r, &slots[s], r->todo - ahead);
      if (slots[s].n == 0) { careful = true; break; }
      ahead += slots[s].planned;
      ring.publish(slots[s].n);
    }
    if (!ring.pending()) {
      if (!careful && ahead < r->todo) {         // every slot waits for the target
        u32 s;
        if (!ring.take(&s, true)) break;
        continue;
      }
      if (behind) behind->finish();              // the careful walk writes itself
      if (behind && behind->failed()) break;
      rc = imgWalkOne(r, data.data(), dec.data());
      if (rc || r->overflow) break;
      careful = false;
      ahead = r->done;
      resume = r->in->tell();
      continue;
    }
    u32 s;
    if (!ring.next(&s, true)) break;
    bool stop = false, rewound = false;
    rc = imgUseBatch(r, &slots[s], &resume, &stop, &rewound);
    if (behind) behind->post(s);                 // in order, also what a failure left
    else ring.release();
    if (rc) break;
    if (rewound) {                               // read again from the record after the repair
      ring.drop();
      if (!r->in->seek(resume)) { rc = ZRV_INCONSISTENT; break; }
      ahead = r->done;
      careful = false;
    }
    if (stop || r->overflow) break;
  }
  if (behind) {
    behind->finish();
    u32 at = 0;
    QXRC wrc = behind->rc(&at);
    if (wrc) {                                   // nothing from there on counts as done
      r->done = at - r->start;
      *r->lastLsn = at - 1;
      return wrc;
    }
  }
  if (rc == 0 && !r->in->seek(resume)) rc = ZRV_INCONSISTENT;   // after the last record used
  return rc;
}

// Memory or a thread the decoders cannot have ends the walk with its rc.
static QXRC imgWalkRecords(ImgReader *r)
{
  QXRC rc = ZRV_ALLOC_ERROR;
  try {
    rc = imgWalkRecordsIn(r);
  } catch (const std::exception &) {
  }
  if (rc == ZRV_ALLOC_ERROR) {
    QxPrint("\nNo memory or threads for the image decoders, the restore stopped\n");
  }
  return rc;
}

static QXRC imgWalkRaw(ImgReader *r)
{
  ImgIn &in = *r->in;
  // buffers of the whole bulk size, or of what is left to do when less
  const u32 bulkSect = std::max<u32>(1, ZIMG_BULK / r->bufBytes) * r->bufSect;
  const u32 chunkSect = std::max<u32>(1, std::min(bulkSect, r->todo - r->done));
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
