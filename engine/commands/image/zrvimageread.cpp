// Image files, the reader's walk over the records (or raw sectors) of one
// file: placing them (written, compared or counted) and repairing records
// that lost a byte or two. A file's start is read in zrvimagehead.cpp, its
// verdict and the run over all files are in zrvimageverdict.cpp.
//
// The reader trusts nothing it reads from a file: every code, length and
// count is checked before use, and data that cannot be verified is never
// written to the target.
#include "engine/commands/image/zrvimagereadpriv.h"
#include "engine/commands/image/zrvimgpool.h"
#include <ctime>
#include <deque>

namespace {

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

} // namespace

// ---------------------------------------------------------------------------
// Placing sectors: written, compared, or only counted

// Compares what the image holds with the object; free sectors of a smart
// image count as zeros.
[[nodiscard]] static QXRC imgCompare(ImgReader *r, u32 lsn, u32 secs, const u8 *img, u64 off)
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
[[nodiscard]] static QXRC imgWrite(ImgReader *r, u32 lsn, u32 secs, const u8 *img)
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

[[nodiscard]] static QXRC imgPlace(ImgReader *r, u32 lsn, u32 secs, const u8 *img, u64 off)
{
  if (!r->verify) return imgWrite(r, lsn, secs, img);
  if (r->compare) return imgCompare(r, lsn, secs, img, off);
  return 0;
}

// A record that holds sectors past the end its header gives: counted whole,
// even where the restore takes only its first sectors.
static bool imgPastHeader(const ImgReader *r, u32 bytes)
{
  return r->haveHeader && (u64)r->done + bytes / r->bps > r->fileSectors;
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
[[nodiscard]] static QXRC imgRepairHead(ImgReader *r, u32 lsn, u16 *code, u16 *len, bool *repaired)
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
[[nodiscard]] static QXRC imgRepairLzw(ImgReader *r, u32 lsn, const u8 *data, u32 len, u8 *dec, u32 *olen, bool *repaired)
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
[[nodiscard]] static QXRC imgReadRecordHead(ImgReader *r, u32 lsn, ImgRecord *rec)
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
[[nodiscard]] static QXRC imgDecodeRecord(ImgReader *r, u32 lsn, const u8 *data, u8 *dec, ImgRecord *rec)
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
[[nodiscard]] static QXRC imgWalkOne(ImgReader *r, u8 *data, u8 *dec)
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
  if (imgPastHeader(r, rec.bytes)) {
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
  u32 block = 0;             // the block size its buffers are cut for, 0 before
  std::unique_ptr<ImgBytes> data, dec;
  std::vector<ImgPiece> pieces;

  // Buffers for `records` records of blockSize, unless it has them already
  // (from an earlier walk). The size is set last: buffers cut short by a
  // failure are made again.
  void size(u32 records, u32 blockSize)
  {
    if (block == blockSize && jobs.size() >= records) return;
    block = 0;
    jobs.resize(records);
    data.reset(new ImgBytes((size_t)records * blockSize));
    dec.reset(new ImgBytes((size_t)records * blockSize));
    for (u32 i = 0; i < records; i++) {
      jobs[i].data = data->data() + (size_t)i * blockSize;
      jobs[i].dec = dec->data() + (size_t)i * blockSize;
    }
    block = blockSize;
  }
};

// The target written behind the decoders: the used slots go to one thread
// in their order, which writes their pieces and frees the slots. After a
// failure nothing more is written; the first one is kept.
class ImgBehind {
public:
  ImgBehind(ImgRing *ring, std::vector<ImgBatch> *slots)
      : ring_(ring), slots_(slots), t_([this] { loop(); }) {}
  ~ImgBehind()
  {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    t_.join();
  }
  // A walk's start: its target, and no failure yet. Only while idle.
  void begin(ImgReader *r)
  {
    std::lock_guard<std::mutex> l(m_);
    r_ = r;
    rc_ = 0;
    failLsn_ = 0;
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
  [[nodiscard]] QXRC rc(u32 *lsn)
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

  ImgReader *r_ = nullptr;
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
[[nodiscard]] static QXRC imgUseBatch(ImgReader *r, ImgBatch *b, u64 *resume, bool *stop, bool *rewound)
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
    if (imgPastHeader(r, rec.bytes)) {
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

namespace {

// What a walk decodes with: a decoder handle per worker, the ring's slots
// and threads, and the thread that writes behind. Destroyed in reverse:
// the threads end before what they use.
struct ImgDecoders {
  explicit ImgDecoders(u32 w) : workers(w), zips(w), slots(std::clamp<u32>(w * 2, 8, 128)) {}
  u32 workers;
  std::vector<ImgZip> zips;
  // each slot gets its buffers when first filled: a short image file uses
  // few of them
  std::vector<ImgBatch> slots;
  std::unique_ptr<ImgRing> ring;
  std::unique_ptr<ImgBehind> behind;     // made for the first restore
};

// The decoders kept between walks while a caller asks (zrvImgKeepDecoders).
std::mutex keptLock;
bool keepDecoders = false;
std::unique_ptr<ImgDecoders> keptDecoders;

// Ends a walk on every way out: nothing written behind or decoded is left
// under way, so the next walk starts clean. Decoders of a walk that ended
// soundly are kept when asked; all others are freed here.
struct ImgWalkEnd {
  std::unique_ptr<ImgDecoders> d;
  bool sound = false;
  ImgWalkEnd() = default;
  ImgWalkEnd(const ImgWalkEnd &) = delete;
  ImgWalkEnd &operator=(const ImgWalkEnd &) = delete;
  ~ImgWalkEnd()
  {
    if (!d) return;
    if (d->behind) d->behind->finish();
    if (d->ring) d->ring->reset({});
    std::unique_ptr<ImgDecoders> old;         // freed outside the lock
    if (sound) {
      std::lock_guard<std::mutex> l(keptLock);
      if (keepDecoders) {
        old = std::move(keptDecoders);
        keptDecoders = std::move(d);
      }
    }
  }
};

} // namespace

void zrvImgKeepDecoders(bool keep)
{
  std::unique_ptr<ImgDecoders> old;
  std::lock_guard<std::mutex> l(keptLock);
  keepDecoders = keep;
  if (!keep) old = std::move(keptDecoders);
}

// The decoders for a walk with this many workers: the kept ones when they
// fit, else new ones.
[[nodiscard]] static QXRC imgDecodersTake(u32 workers, ImgWalkEnd *end)
{
  std::unique_ptr<ImgDecoders> old;
  {
    std::lock_guard<std::mutex> l(keptLock);
    old = std::move(keptDecoders);
  }
  if (old && old->workers == workers) {
    end->d = std::move(old);
    return 0;
  }
  old.reset();
  end->d.reset(new ImgDecoders(workers));
  for (ImgZip &z : end->d->zips) {
    QXRC rc = QxZipRegister(&z.h);
    if (rc) return rc;
  }
  end->d->ring.reset(new ImgRing(workers, (u32)end->d->slots.size(), {}));
  return end->d->ring->workers() == 0 ? ZRV_ALLOC_ERROR : 0;
}

// Records stream through a ring of slots: this thread reads them ahead
// into free slots, the workers decode every slot read, this thread checks
// the oldest decoded one, and a thread of its own writes it to the target
// behind. A record that needs care is taken alone, in order, once all
// before it are written.
[[nodiscard]] static QXRC imgWalkRecordsIn(ImgReader *r, ImgDecoders *d)
{
  // Slots of 16 records, two per worker: few hand-offs between the threads
  // (on a busy machine each waits for a core), in the memory of more
  // smaller ones.
  const u32 perSlot = 16;
  std::vector<ImgBatch> &slots = d->slots;
  std::vector<u8> data(r->blockSize), dec(r->blockSize);
  ImgRing &ring = *d->ring;
  ring.reset([r, d](u32 s, u32 i, u32 worker) {
    try {
      imgDecodeJob(r, &d->slots[s].jobs[i], d->zips[worker].h);
    } catch (const std::exception &) {
      d->slots[s].jobs[i].zrc = ZRV_ALLOC_ERROR;
    }
  });
  ImgBehind *behind = nullptr;
  if (!r->verify) {
    if (!d->behind) d->behind.reset(new ImgBehind(&ring, &slots));
    behind = d->behind.get();
    behind->begin(r);
  }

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
      // a short restore needs only the records that cover it
      const u64 need = (u64)(r->todo - ahead) * r->bps / r->blockSize + 1;
      slots[s].size((u32)std::min<u64>(perSlot, need), r->blockSize);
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
QXRC imgWalkRecords(ImgReader *r)
{
  QxTraceScope trace("imgWalkRecords");
  QXRC rc = ZRV_ALLOC_ERROR;
  try {
    ImgWalkEnd end;
    QXRC wrc = imgDecodersTake(zrvImgWorkers(), &end);
    if (wrc == 0) wrc = imgWalkRecordsIn(r, end.d.get());
    end.sound = wrc != ZRV_ALLOC_ERROR;
    rc = wrc;                                    // not when it threw
  } catch (const std::exception &) {
  }
  if (rc == ZRV_ALLOC_ERROR) {
    QxPrint("\nNo memory or threads for the image decoders, the restore stopped\n");
  }
  return trace.rc(rc);
}

QXRC imgWalkRaw(ImgReader *r)
{
  QxTraceScope trace("imgWalkRaw");
  ImgIn &in = *r->in;
  // buffers of the whole bulk size, or of what is left to do when less
  const u32 bulkSect = std::max<u32>(1, ZIMG_BULK / r->bufBytes) * r->bufSect;
  const u32 chunkSect = std::max<u32>(1, std::min(bulkSect, r->todo - r->done));
  ImgBytes data((size_t)chunkSect * r->bps);
  while (r->done < r->todo) {
    if (QxAbort()) return trace.rc(ZRV_ABORTED);
    const u32 lsn = r->start + r->done;
    const u32 want = std::min(chunkSect, r->todo - r->done);
    const u64 off = in.tell();
    size_t got = in.read(data.data(), (size_t)want * r->bps);
    if (in.err) return trace.rc(ZRV_INCONSISTENT);
    u32 secs = (u32)(got / r->bps);
    if (secs) {
      QXRC rc = imgPlace(r, lsn, secs, data.data(), off);
      if (rc) return trace.rc(rc);
      imgAdvance(r, lsn, secs);
    }
    if (got < (size_t)want * r->bps) {
      // read buffer by buffer, the file ends at a buffer boundary when the
      // next file follows, inside a buffer when the image was cut short: a
      // verify finds that as a restore does
      if (got % r->bufBytes == 0) return trace.rc(ZRV_PENDING);
      r->truncated = true;
      return trace.rc(ZRV_INCONSISTENT);
    }
  }
  return trace.rc(0);
}
