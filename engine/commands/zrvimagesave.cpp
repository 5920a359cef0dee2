// Image files: the writer. Each buffer of the object becomes one record of
// a compressed image, or its sectors in a raw one.
#include "zrvimagepriv.h"
#include <ctime>

// ---------------------------------------------------------------------------
// Records

// Codes one buffer as a record: smart, RLE, LZW or raw. The LZW coder stops
// as soon as its output reaches the buffer's own size: it can no longer be
// shorter, and the buffer becomes a raw record.
QXRC imgCodeRecord(const u8 *data, u32 bytes, bool unused, bool noCrc, QxZipHandle *zip, u8 *zbuf,
                   ImgCoded *r)
{
  r->lzw = false;
  r->plen = 0;
  r->crc = 0;
  if (unused) {
    r->code = noCrc ? ZIC_SMART : ZIC_SMARTCRC;
    r->length = (u16)bytes;
    r->crc = ZIMG_SMARTCRC;
    return 0;
  }
  if (bytes >= 4 && zrvRleCompressable(data, 1, bytes)) {
    r->code = (u16)((noCrc ? ZIC_RLE : ZIC_RLECRC) | data[0]);
    r->length = (u16)bytes;
    r->crc = noCrc ? 0 : imgRleCrc(data, bytes);
    return 0;
  }
  u32 zlen = 0;
  QXRC zrc = QxZipBufCompress(zip, ZIMG_LZWLEVEL, data, bytes, zbuf, bytes, &zlen);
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
  r->crc = noCrc ? 0 : QxCrc32(data, bytes);
  return 0;
}

// The sectors of a raw image; runs of zeros of whole pieces become holes.
static QXRC imgPutRaw(ImgOut *out, const u8 *p, size_t n, bool holes)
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

  ImgFile file;
  QXRC rc = QxStreamOpen(&file.s, name, (flags & ZIF_APPEND) ? QXS_APPEND : QXS_CREATE);
  if (rc) return rc;
  u64 fileBytes = 0;                            // this file, for the limit
  if (flags & ZIF_APPEND) {
    s64 at = QxStreamTell(&file.s);
    if (at > 0) fileBytes = (u64)at;
  }
  ImgOut out(&file.s, name, ZIMG_BULK + 2 * 65536);
  out.origin = fileBytes;
  // zeros of a raw image become holes where the image is a plain file
  const bool holes = !compress && QxStreamIsFile(&file.s);

  if (!(flags & ZIF_NOHEADER)) {
    S_IMGHEADER h;
    imgMakeHeader(&h, o, fileNr, start, flags, todo, bufBytes);
    if ((rc = out.put(&h, sizeof h)) != 0) return rc;
    fileBytes += sizeof h;
  }
  ImgZip zip;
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
      if (ns && (rc = imgPutRaw(&out, data.data(), (size_t)ns * bps, holes)) != 0) break;
      fileBytes += (u64)ns * bps;
    } else if (ns) {
      ImgCoded r;
      rc = imgCodeRecord(data.data(), ns * bps, smart && chunkUsed == 0, noCrc, zip.h, zbuf.data(), &r);
      if (rc) break;
      const u8 *payload = r.lzw ? zbuf.data() : data.data();
      const u32 plen = r.plen;
      const u32 head = zrvImgRecordHeadSize(r.code);
      if (flags & ZIF_LIST) {
        QxPrint("\nS#:%7u=%11.11llx LSN:%8.8x; %s L:%4.4x=%5u CRC:%8.8x ", ++recNr,
                (unsigned long long)fileBytes, lsn, zrvImageCode2String(r.code),
                head + plen, head + plen, r.crc);
      }
      S_IMGRECORD rec;
      rec.code = r.code;
      rec.length = r.length;
      rec.crc = r.crc;
      if ((rc = out.put(&rec, head)) != 0) break;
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
  QXRC frc = out.finish();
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

