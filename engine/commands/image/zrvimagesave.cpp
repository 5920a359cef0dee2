// Image files: the writer. Each buffer of the object becomes one record of
// a compressed image, or its sectors in a raw one.
#include "engine/commands/image/zrvimagepriv.h"
#include "engine/commands/image/zrvimgpool.h"
#include <ctime>
#include <string>

// ---------------------------------------------------------------------------
// Records

// Codes one buffer as a record: smart, RLE, LZW or raw. A buffer whose LZW
// stream is sure to be no shorter than itself (most of all random data) is
// told without coding it; else the coder stops as soon as its output reaches
// the buffer's own size. Either way the buffer becomes a raw record.
// The records that hold no data, smart and RLE: true when the buffer is
// one of them, and then coded. `zeros`: the data is known to be zeros.
static bool imgCodeRun(const u8 *data, u32 bytes, bool unused, bool noCrc, ImgCoded *r, bool zeros = false)
{
  r->lzw = false;
  r->plen = 0;
  r->crc = 0;
  if (unused) {
    r->code = noCrc ? ZIC_SMART : ZIC_SMARTCRC;
    r->length = (u16)bytes;
    r->crc = ZIMG_SMARTCRC;
    return true;
  }
  if (bytes >= 4 && (zeros || zrvRleCompressable(data, 1, bytes))) {
    r->code = (u16)((noCrc ? ZIC_RLE : ZIC_RLECRC) | data[0]);
    r->length = (u16)bytes;
    r->crc = noCrc ? 0 : imgRleCrc(data, bytes);
    return true;
  }
  return false;
}

// The record of a buffer that is no run, from the coder's answer: LZW when
// its stream (zlen bytes) is shorter, else raw. `crc`: the buffer's CRC
// when already taken.
[[nodiscard]] static QXRC imgCodedAs(const u8 *data, u32 bytes, bool noCrc, QXRC zrc, u32 zlen, ImgCoded *r,
                                     const u32 *crc = nullptr)
{
  if (zrc == 0 && zlen > 0 && zlen < bytes) {
    r->code = noCrc ? ZIC_LZW : ZIC_LZWCRC;
    r->lzw = true;
    r->plen = zlen;
  } else if (zrc == 0 || zrc == QXZ_RC_NOT_COMPRESSIBLE) {
    r->code = noCrc ? ZIC_RAW : ZIC_RAWCRC;
    r->plen = bytes;
  } else {
    return zrc;
  }
  r->length = (u16)r->plen;
  r->crc = noCrc ? 0 : crc ? *crc : QxCrc32(data, bytes);
  return 0;
}

QXRC imgCodeRecord(const u8 *data, u32 bytes, bool unused, bool noCrc, QxZipHandle *zip, u8 *zbuf,
                   ImgCoded *r)
{
  if (imgCodeRun(data, bytes, unused, noCrc, r)) return 0;
  u32 zlen = 0;
  QXRC zrc = QxZipBufCannotShrink(zip, ZIMG_LZWLEVEL, data, bytes, bytes)
                 ? QXZ_RC_NOT_COMPRESSIBLE
                 : QxZipBufCompress(zip, ZIMG_LZWLEVEL, data, bytes, zbuf, bytes, &zlen);
  return imgCodedAs(data, bytes, noCrc, zrc, zlen, r);
}

// The sectors of a raw image; runs of zeros of whole pieces become holes.
[[nodiscard]] static QXRC imgPutRaw(ImgOut *out, const u8 *p, size_t n, bool holes)
{
  if (!holes) return out->put(p, n);
  const size_t piece = 64 * 1024;
  size_t from = 0;                               // start of data not yet out
  for (size_t at = 0; at < n;) {
    size_t k = std::min(piece, n - at);
    if (k == piece && imgAllZero(p + at, k)) {
      QXRC rc = from < at ? out->put(p + from, at - from) : 0;
      if (rc == 0) rc = out->skip(k);
      if (rc) return rc;
      from = at + k;
    }
    at += k;
  }
  return from < n ? out->put(p + from, n - from) : 0;
}

// ---------------------------------------------------------------------------
// Writer

// A failed read: the error strategy decides whether the buffer goes into the
// image as it is (garbage) or the save stops.
[[nodiscard]] static QXRC imgReadFailed(QXRC rc, u32 lsn, u32 count, u32 *readFails)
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

namespace {

// One file being written.
struct ImgWriter {
  S_IMGOBJ *o;
  u32 start, todo, flags, fileNr;
  u64 limit;
  u32 *lastLsn, *readFails, *used;
  u32 bps, bufSect, bufBytes;
  bool compress, smart, noCrc, progress = false, holes = false;
  u64 fileBytes = 0;         // this file, for the limit
  u64 nextNeed = 0;          // room one more buffer needs, with the next-file record
  u32 done = 0, recNr = 0;
  bool endFile = false;
};

// What a buffer in a hole holds (a compressed buffer is below 64 KiB).
static const u8 imgZeros[0x10000] = {};

// What the reading thread has done to a buffer before the workers see it.
enum ImgPre : u8 {
  IMG_PRE_NONE,              // nothing: a worker codes it from the start
  IMG_PRE_CODED,             // its record is coded
  IMG_PRE_CRC,               // it needs the coder; its CRC is taken
};

// A run of buffers read from the object: one chunk of a raw image, one
// batch of records of a compressed one.
struct ImgChunk {
  u32 lsn = 0, nb = 0, ns = 0;
  u32 todo = 0;              // the file's sectors as known once it was read
  bool mayEnd = false;       // the file may reach its limit with this chunk
  std::unique_ptr<ImgBytes> bytes;
  u8 *data = nullptr;
  u8 *streams = nullptr;     // the coder's stream of each buffer, a buffer's room each
  std::vector<u8> inUse;
  std::vector<u32> usedInBuf;
  std::vector<u8> hole;      // the buffer lies in a hole of the object: not read, imgZeros
  std::vector<ImgCoded> coded;
  std::vector<QXRC> rc;
  std::vector<u8> pre;       // ImgPre
  std::vector<u32> inCrc;    // with IMG_PRE_CRC: the buffer's CRC
  u32 chunkUsed = 0;

  // Room for the records of `bufs` buffers, without data.
  void plan(u32 bufs, u32 bufSect, bool smart)
  {
    inUse.resize(smart ? (size_t)bufs * bufSect : 0);
    usedInBuf.resize(bufs);
    hole.resize(bufs);
    coded.resize(bufs);
    rc.resize(bufs);
    pre.resize(bufs);
    inCrc.resize(bufs);
  }
  // And data of its own.
  void size(u32 bufs, u32 bufSect, u32 bps, bool smart)
  {
    bytes.reset(new ImgBytes((size_t)bufs * bufSect * bps));
    data = bytes->data();
    plan(bufs, bufSect, smart);
  }
};

// The data buffers of the chunks under way, fewer than the chunks: a chunk
// coded without data to write gives its buffer back at once, so reading
// runs ahead over free space while the workers code what came before it.
class ImgDataPool {
public:
  ImgDataPool(size_t count, size_t bytes) : block_(count * bytes)
  {
    for (size_t k = 0; k < count; k++) free_.push_back(&block_[k * bytes]);
  }
  // A free buffer; nullptr once stopped.
  u8 *get()
  {
    std::unique_lock<std::mutex> l(m_);
    cv_.wait(l, [this] { return stop_ || !free_.empty(); });
    if (stop_) return nullptr;
    u8 *p = free_.back();
    free_.pop_back();
    return p;
  }
  void put(u8 *p)
  {
    if (p == nullptr) return;
    {
      std::lock_guard<std::mutex> l(m_);
      free_.push_back(p);
    }
    cv_.notify_one();
  }
  void stop()
  {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_all();
  }

private:
  ImgBytes block_;           // one block: fresh memory costs a fault per page, fewer in large pages
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<u8 *> free_;
  bool stop_ = false;
};

} // namespace

// Plans and reads the next chunk from `done` on: whole buffers, at most
// `bufs`, ending where the file could reach its limit (`fileBytes` is where
// the file is when the chunk is written; compressed records are counted at
// their largest). Smart images read only the buffers the filesystem uses.
// After a failed read the chunk holds the buffers read before it.
[[nodiscard]] static QXRC imgReadChunk(ImgWriter *w, ImgChunk *c, u32 done, u64 fileBytes, u32 bufs)
{
  QxTraceScope trace("imgReadChunk");
  S_IMGOBJ *o = w->o;
  const u32 bps = w->bps, bufSect = w->bufSect, bufBytes = w->bufBytes;
  c->lsn = w->start + done;
  c->nb = c->ns = 0;
  c->mayEnd = false;
  const u32 lsn = c->lsn;
  u64 fb = fileBytes;
  while (c->nb < bufs && done + c->ns < w->todo) {
    u32 s = std::min(bufSect, w->todo - done - c->ns);
    c->nb++;
    c->ns += s;
    fb += (u64)s * bps + (w->compress ? sizeof(S_IMGRECORD) : 0);
    if (w->limit && done + c->ns < w->todo && fb + w->nextNeed >= w->limit) {
      c->mayEnd = true;
      break;
    }
  }
  u32 nb = c->nb, ns = c->ns;

  std::fill(c->hole.begin(), c->hole.end(), (u8)0);

  // Smart: which sectors the filesystem uses.
  c->chunkUsed = 0;
  for (u32 b = 0; b < nb; b++) {
    u32 s = std::min(bufSect, ns - b * bufSect);
    c->usedInBuf[b] = s;
    if (!w->smart) continue;
    c->usedInBuf[b] = 0;
    for (u32 i = 0; i < s; i++) {
      u32 at = b * bufSect + i;
      c->inUse[at] = o->allocated == nullptr || o->allocated(o->ctx, lsn + at) != 0;
      c->usedInBuf[b] += c->inUse[at];
    }
    c->chunkUsed += c->usedInBuf[b];
  }

  // Read runs of buffers that hold used sectors; a failed run is read again
  // buffer by buffer so that the error strategy sees each buffer.
  QXRC rc = 0;
  u32 good = nb;                                 // buffers of this chunk that count
  for (u32 b = 0; b < nb && rc == 0;) {
    if (c->usedInBuf[b] == 0) {
      memset(&c->data[(size_t)b * bufBytes], 0, bufBytes);
      b++;
      continue;
    }
    u32 e = b;
    while (e < nb && c->usedInBuf[e] != 0) e++;
    u32 first = b * bufSect, count = std::min(e * bufSect, ns) - first;
    // A hole of a sparse file holds zeros: nothing to read (or, for records,
    // to look at).
    if (o->hole != nullptr && o->hole(o->ctx, lsn + first, count)) {
      if (w->compress && bufBytes <= sizeof imgZeros) std::fill(c->hole.begin() + b, c->hole.begin() + e, (u8)1);
      else memset(&c->data[(size_t)first * bps], 0, (size_t)count * bps);
      b = e;
      continue;
    }
    QXRC r = o->read(o->ctx, lsn + first, count, &c->data[(size_t)first * bps]);
    for (u32 k = b; r != 0 && k < e; k++) {
      u32 kf = k * bufSect, kc = std::min(bufSect, ns - kf);
      QXRC rb = o->read(o->ctx, lsn + kf, kc, &c->data[(size_t)kf * bps]);
      if (rb == ZRV_SN_LIMIT) { good = k; rc = done + kf > 0 ? 0 : rb; break; }
      if (rb != 0) rb = imgReadFailed(rb, lsn + kf, kc, w->readFails);
      if (rb != 0) { rc = rb; good = k; break; }
    }
    if (good < e) break;
    b = e;
  }
  if (good < nb) {                               // the object ended early, or a read failed
    c->nb = nb = good;
    c->ns = ns = good * bufSect;
    if (rc == 0) w->todo = done + ns;
    c->mayEnd = false;
    c->chunkUsed = 0;
    for (u32 b = 0; b < nb; b++) c->chunkUsed += c->usedInBuf[b];
  }
  if (w->smart) {                                // unused sectors are saved as zeros
    for (u32 at = 0; at < ns; at++) {
      if (!c->inUse[at]) memset(&c->data[(size_t)at * bps], 0, bps);
    }
  }
  return trace.rc(rc);
}

// How many records of a coded chunk go into this file (the file ends after
// the record at which it reaches its limit, and before a buffer that could
// not be coded: *codeRc). *planned follows the file's size.
static u32 imgRecordsFit(const ImgWriter *w, const ImgChunk *c, u64 *planned, bool *ends,
                         QXRC *codeRc)
{
  *ends = false;
  *codeRc = 0;
  for (u32 b = 0; b < c->nb; b++) {
    if (c->rc[b]) {
      *codeRc = c->rc[b];
      return b;
    }
    const ImgCoded &r = c->coded[b];
    *planned += zrvImgRecordHeadSize(r.code) + r.plen;
    const u32 after = c->lsn - w->start + std::min((b + 1) * w->bufSect, c->ns);
    if (w->limit && after < c->todo && *planned + w->nextNeed >= w->limit) {
      *ends = true;
      return b + 1;
    }
  }
  return c->nb;
}

namespace {

// What the thread that writes the records has done, for the thread that
// reads and reports: the counts of the writer record, the listing and the
// progress since it last looked, and how the file ended.
struct ImgSaved {
  std::mutex m;
  struct Step {
    std::string text;        // its listing line
    u32 lsn, ns;
  };
  std::vector<Step> steps;   // with a listing: each record in order
  u32 shown = 0;             // sectors of w->done shown as progress
  bool ends = false;         // the file reached its limit
  QXRC rc = 0;               // a write failed, or a buffer could not be coded
};

} // namespace

// Writes the first `count` records of a coded chunk (the writing thread)
// and counts them, with their listing lines.
[[nodiscard]] static QXRC imgPutRecords(ImgWriter *w, const ImgChunk *c, u32 count, ImgOut *out, ImgSaved *sv)
{
  const bool listing = (w->flags & ZIF_LIST) != 0;
  for (u32 b = 0; b < count; b++) {
    const u32 first = b * w->bufSect, ns = std::min(w->bufSect, c->ns - first);
    const ImgCoded &r = c->coded[b];
    const u32 head = zrvImgRecordHeadSize(r.code);
    S_IMGRECORD rec;
    rec.code.set(r.code);
    rec.length.set(r.length);
    rec.crc.set(r.crc);
    const u64 at = w->fileBytes;
    QXRC rc = out->put(&rec, head);
    const u8 *p = r.lzw ? &c->streams[(size_t)b * w->bufBytes] : &c->data[(size_t)first * w->bps];
    if (rc == 0 && r.plen) rc = out->put(p, r.plen);
    if (rc) return rc;
    std::lock_guard<std::mutex> l(sv->m);
    w->fileBytes += head + r.plen;
    if (w->smart) *w->used += c->usedInBuf[b];
    w->done += ns;
    *w->lastLsn = w->start + w->done - 1;
    out->mark(w->done);
    if (listing) {
      char t[160];
      snprintf(t, sizeof t, "\nS#:%7u=%11.11llx LSN:%8.8x; %s L:%4.4x=%5u CRC:%8.8x ", ++w->recNr,
               (unsigned long long)at, c->lsn + first, zrvImageCode2String(r.code), head + r.plen,
               head + r.plen, r.crc);
      sv->steps.push_back({t, c->lsn + first, ns});
    }
  }
  return 0;
}

// The listing and progress of the records written since the last look.
static void imgSavedShow(ImgWriter *w, ImgSaved *sv)
{
  std::vector<ImgSaved::Step> steps;
  u32 from, to;
  {
    std::lock_guard<std::mutex> l(sv->m);
    steps.swap(sv->steps);
    from = sv->shown;
    to = sv->shown = w->done;
  }
  for (const ImgSaved::Step &s : steps) {
    QxPrint("%s", s.text.c_str());
    if (w->progress) zrvProgressShow(s.lsn, s.ns, true);
  }
  if (steps.empty() && w->progress && to > from) zrvProgressShow(w->start + from, to - from, true);
}

// Buffer b of a chunk: its sectors and whether they are all unused.
static const u8 *imgChunkBuffer(const ImgWriter *w, const ImgChunk *c, u32 b, u32 *bytes, bool *unused)
{
  const u32 first = b * w->bufSect;
  *bytes = std::min(w->bufSect, c->ns - first) * w->bps;
  *unused = w->smart && c->usedInBuf[b] == 0;
  if (c->hole[b]) return imgZeros;
  return &c->data[(size_t)first * w->bps];
}

// Codes buffer b of a chunk into its record; the coder writes its stream
// where the record is taken from.
static void imgCodeBuffer(const ImgWriter *w, ImgChunk *c, u32 b, QxZipHandle *zip)
{
  if (c->pre[b] == IMG_PRE_CODED) return;
  u8 *zbuf = &c->streams[(size_t)b * w->bufBytes];
  u32 bytes = 0;
  bool unused = false;
  const u8 *data = imgChunkBuffer(w, c, b, &bytes, &unused);
  ImgCoded *r = &c->coded[b];
  if (c->pre[b] == IMG_PRE_CRC) {
    u32 zlen = 0;
    QXRC zrc = QxZipBufCompress(zip, ZIMG_LZWLEVEL, data, bytes, zbuf, bytes, &zlen);
    c->rc[b] = imgCodedAs(data, bytes, w->noCrc, zrc, zlen, r, &c->inCrc[b]);
  } else {
    c->rc[b] = imgCodeRecord(data, bytes, unused, w->noCrc, zip, zbuf, r);
  }
}

// Codes every buffer of a chunk: those that need the coder and fill a whole
// buffer go through its lanes together.
static void imgCodeChunk(const ImgWriter *w, ImgChunk *c, QxZipHandle *zip, QxZipLanes *lanes)
{
  u32 pick[ZIMG_LANES], n = 0;
  const u8 *src[ZIMG_LANES];
  u8 *dst[ZIMG_LANES];
  for (u32 b = 0; b < c->nb; b++) {
    if (c->pre[b] == IMG_PRE_CODED) continue;
    const bool known = c->pre[b] == IMG_PRE_CRC;           // no run, and may shrink
    u32 bytes = 0;
    bool unused = false;
    const u8 *data = imgChunkBuffer(w, c, b, &bytes, &unused);
    if (!known && imgCodeRun(data, bytes, unused, w->noCrc, &c->coded[b], c->hole[b] != 0)) {
      c->rc[b] = 0;
    } else if (bytes != w->bufBytes || n == ZIMG_LANES) {
      imgCodeBuffer(w, c, b, zip);
    } else if (!known && QxZipBufCannotShrink(zip, ZIMG_LZWLEVEL, data, bytes, bytes)) {
      c->rc[b] = imgCodedAs(data, bytes, w->noCrc, QXZ_RC_NOT_COMPRESSIBLE, 0, &c->coded[b]);
    } else {
      pick[n] = b;
      src[n] = data;
      dst[n] = &c->streams[(size_t)b * w->bufBytes];
      n++;
    }
  }
  if (n == 0) return;
  u32 zlen[ZIMG_LANES];
  QXRC zrc[ZIMG_LANES];
  QXRC rc = QxZipLanesCompress(lanes, zip, ZIMG_LZWLEVEL, n, src, w->bufBytes, dst, w->bufBytes, zlen, zrc);
  for (u32 i = 0; i < n; i++) {
    const u32 b = pick[i];
    ImgCoded *r = &c->coded[b];
    const u32 *crc = c->pre[b] == IMG_PRE_CRC ? &c->inCrc[b] : nullptr;
    c->rc[b] = rc ? rc : imgCodedAs(src[i], w->bufBytes, w->noCrc, zrc[i], zlen[i], r, crc);
  }
}

// Codes buffer b of a chunk when it becomes a record without the coder
// (unused, or one byte throughout); false when it does not.
static bool imgCodeRunBuffer(const ImgWriter *w, ImgChunk *c, u32 b)
{
  u32 bytes = 0;
  bool unused = false;
  const u8 *data = imgChunkBuffer(w, c, b, &bytes, &unused);
  if (!imgCodeRun(data, bytes, unused, w->noCrc, &c->coded[b], c->hole[b] != 0)) return false;
  c->rc[b] = 0;
  c->pre[b] = IMG_PRE_CODED;
  return true;
}

// The reading thread, when the workers have enough queued: each buffer of a
// chunk that becomes a record without the coder is coded here, and the CRC
// of the others is taken while their data is fresh, so that a worker only
// codes. The records are those the workers would make. True when no buffer
// is left for the workers.
static bool imgPreChunk(const ImgWriter *w, ImgChunk *c, QxZipHandle *zip)
{
  bool left = false;
  for (u32 b = 0; b < c->nb; b++) {
    if (imgCodeRunBuffer(w, c, b)) continue;
    u32 bytes = 0;
    bool unused = false;
    const u8 *data = imgChunkBuffer(w, c, b, &bytes, &unused);
    if (QxZipBufCannotShrink(zip, ZIMG_LZWLEVEL, data, bytes, bytes)) {
      c->rc[b] = imgCodedAs(data, bytes, w->noCrc, QXZ_RC_NOT_COMPRESSIBLE, 0, &c->coded[b]);
      c->pre[b] = IMG_PRE_CODED;
      continue;
    }
    c->pre[b] = IMG_PRE_CRC;
    c->inCrc[b] = w->noCrc ? 0 : QxCrc32(data, bytes);
    left = true;
  }
  return !left;
}

// Codes what the reading thread codes of a chunk just read: every buffer
// it can while the workers are busy enough, else the leading runs only (a
// chunk of runs of one byte, free space most of all, takes less than
// waking the workers for it). True when no buffer is left for the workers.
static bool imgReaderCodes(const ImgWriter *w, ImgChunk *c, QxZipHandle *zip, bool ahead)
{
  std::fill(c->pre.begin(), c->pre.end(), (u8)IMG_PRE_NONE);
  if (ahead) return imgPreChunk(w, c, zip);
  bool runs = true;
  for (u32 b = 0; b < c->nb && runs; b++) runs = imgCodeRunBuffer(w, c, b);
  return runs;
}

// Whether a coded chunk's records hold data of its buffer.
static bool imgChunkHoldsData(const ImgChunk *c)
{
  for (u32 b = 0; b < c->nb; b++) {
    if (c->coded[b].plen) return true;
  }
  return false;
}

// A coder's tables, allocated before its thread codes.
[[nodiscard]] static QXRC imgZipOpen(ImgZip *z)
{
  QXRC rc = QxZipRegister(&z->h);
  return rc ? rc : QxZipBufPrepare(z->h, ZIMG_LZWLEVEL);
}

// Compressed: the buffers stream through a ring of chunks. This thread
// reads the object into free chunks; the workers code the buffers of every
// chunk read; a thread of its own writes the coded chunks in their order
// and ends the file at its limit. Records go out in order, so the file is
// the one a single thread writes.
[[nodiscard]] static QXRC imgSaveRecordsIn(ImgWriter *w, ImgOut *out)
{
  const u32 workers = zrvImgWorkers();
  const u32 perChunk = ZIMG_LANES;
  // Chunks of data: six per worker, so that the coded work queued covers
  // most of a stretch of free space that the reader goes through alone;
  // past eight workers no more than 48 of them, three per worker at least.
  const u32 nbufs = std::clamp<u32>(std::max(std::min(workers * 6, 48u), workers * 3), 6, 192);
  const u32 nchunks = std::clamp<u32>(nbufs * 8, 96, 1536);      // chunks under way
  // Where the coder has lanes, a chunk is one job: its buffers are coded
  // side by side.
  const bool lanesOn = QxZipLanesWidth() >= perChunk;
  struct Scratch {
    ImgZip zip;
    QxZipLanes *lanes = nullptr;
    ~Scratch() { QxZipLanesClose(lanes); }
  };
  std::vector<Scratch> ws(workers);
  ImgZip readerZip;                              // the reading thread's own tables
  if (QXRC rc = imgZipOpen(&readerZip)) return rc;
  // Each worker's tables are allocated here: a worker that allocated them
  // at its first buffer would change the address space while the reader
  // faults in its first chunks, and hold them up.
  for (Scratch &s : ws) {
    QXRC rc = imgZipOpen(&s.zip);
    if (rc == 0 && lanesOn) rc = QxZipLanesOpen(&s.lanes);
    if (rc) return rc;
  }
  // Each chunk's buffers, then their streams.
  const size_t half = (size_t)perChunk * w->bufBytes;
  ImgDataPool pool(nbufs, 2 * half);
  std::vector<ImgChunk> chunks(nchunks);
  for (ImgChunk &c : chunks) c.plan(perChunk, w->bufSect, w->smart);
  ImgSaved sv;
  sv.shown = w->done;
  ImgRing ring(workers, nchunks, [w, &chunks, &ws, lanesOn](u32 s, u32 b, u32 worker) {
    Scratch &sc = ws[worker];
    try {
      if (lanesOn) imgCodeChunk(w, &chunks[s], sc.zip.h, sc.lanes);
      else imgCodeBuffer(w, &chunks[s], b, sc.zip.h);
    } catch (const std::exception &) {
      if (lanesOn) std::fill(chunks[s].rc.begin(), chunks[s].rc.end(), (QXRC)ZRV_ALLOC_ERROR);
      else chunks[s].rc[b] = ZRV_ALLOC_ERROR;
    }
  });
  if (ring.workers() == 0) return ZRV_ALLOC_ERROR;
  out->quiet = true;
  std::thread writer;
  try {
    writer = std::thread([w, out, &ring, &chunks, &sv, &pool] {
    u64 planned = w->fileBytes;
    u32 s;
    try {
    while (ring.next(&s, true)) {
      const ImgChunk *c = &chunks[s];
      bool ends = false;
      QXRC codeRc = 0;
      const u32 count = imgRecordsFit(w, c, &planned, &ends, &codeRc);
      QXRC rc = imgPutRecords(w, c, count, out, &sv);
      if (rc == 0) rc = codeRc;
      u8 *data = c->data;
      ring.release();
      pool.put(data);
      if (rc || ends) {
        std::lock_guard<std::mutex> l(sv.m);
        sv.rc = rc;
        sv.ends = rc == 0;
        ring.stop();                             // nothing more goes into this file
        pool.stop();
        break;
      }
    }
    } catch (const std::exception &) {
      std::lock_guard<std::mutex> l(sv.m);
      sv.rc = ZRV_ALLOC_ERROR;
      ring.stop();
      pool.stop();
    }
  });
  } catch (const std::system_error &) {
    out->quiet = false;
    return ZRV_ALLOC_ERROR;
  }
  // Whatever ends this function, the writing thread ends first.
  struct Join {
    std::thread &t;
    ImgRing &ring;
    ImgDataPool &pool;
    ~Join()
    {
      if (!t.joinable()) return;
      ring.stop();
      pool.stop();
      t.join();
    }
  } join{writer, ring, pool};

  u32 next = w->done;                            // the first sector not read yet
  u64 worst = w->fileBytes;                      // the file's size when all read is written
  QXRC rc = 0;
  while (next < w->todo) {
    imgSavedShow(w, &sv);
    if (QxAbort()) { rc = ZRV_ABORTED; break; }
    u32 s;
    if (!ring.take(&s, true)) break;             // the file ended, or writing failed
    ImgChunk *c = &chunks[s];
    if ((c->data = pool.get()) == nullptr) break;
    c->streams = c->data + half;
    rc = imgReadChunk(w, c, next, worst, perChunk);
    if (c->nb == 0) {
      pool.put(c->data);
      break;
    }
    c->todo = w->todo;
    next += c->ns;
    worst += (u64)c->ns * w->bps + (u64)c->nb * sizeof(S_IMGRECORD);
    // Ahead of the workers when each has a chunk queued; a chunk whose
    // records hold no data gives its buffer back at once.
    const bool coded = imgReaderCodes(w, c, readerZip.h, ring.queued() >= workers);
    if (coded && !imgChunkHoldsData(c)) {
      pool.put(c->data);
      c->data = nullptr;
    }
    ring.publish(coded ? 0 : lanesOn ? 1 : c->nb);
    if (rc) break;                               // what was read before it goes out
    if (c->mayEnd) {
      // the file may end with this chunk: what follows is read once the
      // written size tells
      ring.waitIdle();
      std::lock_guard<std::mutex> l(sv.m);
      if (sv.ends || sv.rc) break;
      worst = w->fileBytes;
    }
  }
  if (rc == ZRV_ABORTED) ring.stop();
  ring.close();                                  // what was read before a failure goes out
  writer.join();
  imgSavedShow(w, &sv);
  out->quiet = false;
  out->report();
  if (rc == ZRV_ABORTED) return rc;
  if (sv.rc) return sv.rc;
  w->endFile = sv.ends;
  return rc;
}

// Memory or a thread the coder cannot have ends the save with its rc, the
// file closed by the caller.
[[nodiscard]] static QXRC imgSaveRecords(ImgWriter *w, ImgOut *out)
{
  QxTraceScope trace("imgSaveRecords");
  QXRC rc = ZRV_ALLOC_ERROR;
  try {
    rc = imgSaveRecordsIn(w, out);
  } catch (const std::exception &) {
  }
  if (rc == ZRV_ALLOC_ERROR) {
    QxPrint("\nNo memory or threads for the image coder, the save stopped\n");
  }
  return trace.rc(rc);
}

// Raw: chunks of many buffers per call.
[[nodiscard]] static QXRC imgSaveRaw(ImgWriter *w, ImgOut *out)
{
  QxTraceScope trace("imgSaveRaw");
  const u32 chunkBufs = std::max<u32>(1, ZIMG_BULK / w->bufBytes);
  ImgChunk c;
  c.size(chunkBufs, w->bufSect, w->bps, w->smart);
  while (w->done < w->todo) {
    if (QxAbort()) return trace.rc(ZRV_ABORTED);
    QXRC rc = imgReadChunk(w, &c, w->done, w->fileBytes, chunkBufs);
    if (c.ns == 0) return trace.rc(rc);
    if ((rc = imgPutRaw(out, c.data, (size_t)c.ns * w->bps, w->holes)) != 0) return trace.rc(rc);
    w->fileBytes += (u64)c.ns * w->bps;
    if (w->smart) *w->used += c.chunkUsed;
    w->done += c.ns;
    *w->lastLsn = w->start + w->done - 1;
    if (w->progress) zrvProgressShow(c.lsn, c.ns, true);
    if (rc) return trace.rc(rc);                           // after what was read before it
    if (c.mayEnd) {
      w->endFile = true;
      break;
    }
  }
  return trace.rc(0);
}

QXRC zrvImgSaveFile(S_IMGOBJ *o, u32 start, u32 todo, const char *name, u32 flags, u32 fileNr,
                    u64 limit, u64 *total, u32 *lastLsn, u32 *readFails, u32 *used)
{
  QxTraceScope trace("zrvImgSaveFile");
  ImgWriter w;
  w.o = o;
  w.start = start;
  w.flags = flags;
  w.fileNr = fileNr;
  w.limit = limit;
  w.lastLsn = lastLsn;
  w.readFails = readFails;
  w.used = used;
  w.bps = o->bps ? o->bps : SECTORSIZE;
  w.compress = (flags & ZIF_COMPRESS) != 0;
  w.smart = (flags & ZIF_SMART) != 0;
  w.noCrc = (flags & ZIF_NOCRC) != 0;
  w.bufSect = std::clamp<u32>(o->bufSectors, 1, ZIMG_MAXBUF);
  if (w.compress && w.bufSect * w.bps > 0xFFFF) w.bufSect = std::max<u32>(1, 0xFFFF / w.bps);
  w.bufBytes = w.bufSect * w.bps;
  w.nextNeed = w.compress ? (u64)w.bufBytes + sizeof(S_IMGRECORD) + ZIMG_NEXTSIZE : w.bufBytes;

  *lastLsn = start - 1;
  if (start >= o->sectors) return trace.rc(ZRV_SN_LIMIT);
  w.todo = std::min(todo, o->sectors - start);  // the image ends with the object

  // a command with a number it refused writes nothing, no image file either
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  ImgFile file;
  QXRC rc = QxStreamOpen(&file.s, name, (flags & ZIF_APPEND) ? QXS_APPEND : QXS_CREATE);
  if (rc) {
    // the system's reason, named with the file (a refusal told its own)
    const int err = QxStreamTakeError(&file.s);
    if (err) {
      QxPrint("\nImagefile '%s' can not be created (%s)\n", name, strerror(err));
      zrvDevNoteFileError(err, name);
    }
    return trace.rc(rc);
  }
  if (flags & ZIF_APPEND) {
    s64 at = QxStreamTell(&file.s);
    // a header or a compressed stream behind other bytes makes a file no
    // reader can take: only a raw image grows at its end
    if (at > 0 && (flags & (ZIF_COMPRESS | ZIF_NOHEADER)) != ZIF_NOHEADER) {
      QxPrint("\nImagefile '%s' exists, only a RAW image can be appended to; nothing written!\n", name);
      return trace.rc(ZRV_BAD_VALUE);
    }
    if (at > 0) w.fileBytes = (u64)at;
  }
  ImgOut out(&file.s, name, ZIMG_BULK + 2 * 65536);
  out.origin = w.fileBytes;
  // zeros of a raw image become holes where the image is a plain file
  w.holes = !w.compress && QxStreamIsFile(&file.s);

  if (!(flags & ZIF_NOHEADER)) {
    S_IMGHEADER h;
    imgMakeHeader(&h, o, {.fileNr = fileNr, .firstLsn = start, .flags = flags, .sectors = w.todo,
                          .bufBytes = w.bufBytes});
    if ((rc = out.put(&h, sizeof h)) != 0) return trace.rc(rc);
    w.fileBytes += sizeof h;
  }
  if (w.compress) {
    S_IMGQPACK q;
    memcpy(q.sig, ZIMG_QPACK, sizeof q.sig);
    q.blockSize.set((u16)w.bufBytes);
    if ((rc = out.put(&q, sizeof q)) != 0) return trace.rc(rc);
    w.fileBytes += sizeof q;
  }
  const u64 dataAt = out.at + out.used;          // the first record or sector
  out.mark(w.done);

  QxPrint("File compression  : %s    Buffering: %u sectors, %s-image\n",
          w.compress ? ZIMG_QPACK : "none  ", w.bufSect, w.smart ? "Smart" : "Full");
  w.progress = zrva->Verbosity != 0 && !(flags & ZIF_NOPROGRESS);
  if (w.progress) {
    if (fileNr == 1) zrvProgressInit(start, w.todo, false, "saved to image", true);
    else QxPrint("Image file nr %03u : %s0x%8.8x%s  ", fileNr, CBW, start, CNN);
  }

  rc = w.compress ? imgSaveRecords(&w, &out) : imgSaveRaw(&w, &out);

  if (rc == 0 && w.endFile && w.compress) {
    S_IMGRECORD r;
    r.code.set(ZIC_NEXTFILE);
    r.length.set((u16)fileNr);
    rc = out.put(&r, ZIMG_NEXTSIZE);
  }
  if (w.progress && !zrvGuiStdOut()) QxPrint("\n");   // ends the line of dots
  QXRC frc = out.finish();
  if (rc == 0) rc = frc;
  if (rc != 0) {
    // What reached the file counts, not what was still in the buffer; a
    // record or sector cut short is taken off, so that the file ends where
    // a reader finds the image cut short.
    u32 reached = out.reachedDone;
    u64 end = out.reachedAt;
    if (!w.compress) {
      // the sectors of a chunk cut short that did reach it count as well
      reached = (u32)std::min<u64>(w.todo, out.at > dataAt ? (out.at - dataAt) / w.bps : 0);
      end = dataAt + (u64)reached * w.bps;
    }
    if (out.at > end && QxStreamSetSize(&file.s, out.origin + end)) {
      out.written -= std::min(out.written, out.at - end);
    }
    *lastLsn = start + reached - 1;
  }
  *total += out.written;
  if (rc == 0 && w.endFile) rc = ZRV_PENDING;
  return trace.rc(rc);
}

QXRC zrvImgSaveAs(S_IMGOBJ *o, u32 start, u32 size, const char *name, u32 flags, u64 limit)
{
  QxTraceScope trace("zrvImgSaveAs");
  const u32 bps = o->bps ? o->bps : SECTORSIZE;
  // a first file named like a later one of its set would be written over;
  // every file holds a buffer at least, so the set has no more files than
  // buffers
  const u32 clash = limit != 0 ? zrvImageFileNameClash(name) : 0;
  const u64 most = (u64)size / std::clamp<u32>(o->bufSectors, 1, ZIMG_MAXBUF) + 1;
  if (clash != 0 && clash <= most) {
    QxPrint("\nImagefile '%s' is also the name of file %u of the same set, which would write\n"
            "over it: use another extension for a set of files!\n", name, clash);
    return trace.rc(ZRV_BAD_VALUE);
  }
  QxPrint("\nSave image  start : 0x%8.8X size 0x%8.8X to %s\n", start, size, name);
  time_t t0 = time(nullptr);
  u64 total = 0;
  u32 fails = 0, used = 0, fileNr = 1, lsn = start, remain = size, doneAll = 0;
  char fname[ZIMG_NAMESIZE];
  QXRC rc;
  for (;;) {
    if ((rc = zrvImageFileName(name, fileNr, fname, sizeof fname)) != 0) break;
    if (fileNr > 1 && (flags & ZIF_MEDIA) && !zrvChangeWriteMedium(fname, limit)) { rc = 34; break; }
    // a later name that the system takes for the first file (a link, a
    // trailing blank it drops) would be written over that file
    if (fileNr > 1 && QxSameFile(name, fname)) {
      QxPrint("\nImagefile '%s' is file 1 of the same set by another name, it is not written over!\n", fname);
      rc = ZRV_BAD_VALUE;
      break;
    }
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
  if (rc == ZRV_FAILED) return trace.rc(rc);
  if (zrvDevWriteFailed(rc) && o->failedAt != nullptr) o->failedAt(o->ctx, lsn);

  char t[160];
  if (rc != 0 && rc != ZRV_ABORTED && (doneAll > 0 || total > 0)) {
    QxPrint("Partial image     : only 0x%8.8X of 0x%8.8X sectors saved, the image is incomplete\n",
            doneAll, std::min(size, o->sectors > start ? o->sectors - start : 0));
  }
  if (doneAll > 0) {                   // with none done there is no last one
    QxPrint("Last sector done  : 0x%8.8X ", lsn - 1);
    QxPrint("%s", imgSizeText(t, "size ", doneAll, bps, "\n"));
  }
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
  return trace.rc(rc);
}

