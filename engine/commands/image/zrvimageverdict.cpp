// Image files, the reader's verdict on a file and the run over all files of an image.
#include "engine/commands/image/zrvimagereadpriv.h"
#include <ctime>

// ---------------------------------------------------------------------------
// Verdict

// A file that could not be read on is no file that ended: whatever the walk
// made of the missing bytes, the answer is the read failure, named with the
// file and the system's reason.
[[nodiscard]] static QXRC imgReadFailure(ImgReader *r)
{
  const int err = QxStreamTakeError(&r->file.s);
  QxPrint("\nError reading from '%s' near offset 0x%11.11llx, the imagefile can not be read on\n",
          r->name, (unsigned long long)(r->in ? r->in->tell() : 0));
  zrvDevNoteFileError(err, r->name);
  const QXRC rc = err ? zrvDevReadRc(err) : ZRV_READ_FAILED;
  return rc ? rc : ZRV_READ_FAILED;
}

[[nodiscard]] static QXRC imgFileVerdict(ImgReader *r, QXRC rc)
{
  if (r->in->err) {
    if (r->progress && !zrvGuiStdOut()) QxPrint("\n");
    return imgReadFailure(r);
  }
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

[[nodiscard]] static QXRC imgReadFile(S_IMGOBJ *o, ImgRestore *st, u32 start, u32 todo, u32 flags,
                        const char *name, u32 fileNr, u32 *lastLsn)
{
  QxTraceScope trace("imgReadFile");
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
  if (rc && r.in && r.in->err) rc = imgReadFailure(&r);
  if (rc) return trace.rc(rc);
  rc = r.packed ? imgWalkRecords(&r) : imgWalkRaw(&r);
  return trace.rc(imgFileVerdict(&r, rc));
}

// ---------------------------------------------------------------------------
// The run

QXRC zrvImgWriteFile(S_IMGOBJ *o, u32 start, u32 todo, u32 flags, const char *name, u32 fileNr,
                     u32 *lastLsn, u32 *count)
{
  QxTraceScope trace("zrvImgWriteFile");
  ImgRestore st{start, *count};
  QXRC rc = imgReadFile(o, &st, start, todo, flags, name, fileNr, lastLsn);
  *count = st.size;
  if (rc == 0 && st.clipped) rc = ZRV_SN_LIMIT;
  imgClosingText(flags, rc, name);
  return trace.rc(rc);
}

QXRC zrvImgWriteTo(S_IMGOBJ *o, u32 start, u32 size, u32 flags, const char *name)
{
  QxTraceScope trace("zrvImgWriteTo");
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
    return trace.rc(rc);
  }
  if (rc == 0 && st.damaged) rc = ZRV_WARNINGS;
  if (rc == 0 && st.clipped) rc = ZRV_SN_LIMIT;  // not all of the image has a place
  imgClosingText(flags, rc, name);
  char t[160];
  const u32 done = lsn - start;
  if (rc != 0 && rc != ZRV_ABORTED && done > 0 && !(flags & ZIR_VERIFY)) {
    QxPrint("Partial restore   : only 0x%8.8X of 0x%8.8X sectors written, the object is incomplete\n", done,
            st.size);
  }
  if (done > 0) {                      // with none done there is no last one
    QxPrint("Last sector done  : 0x%8.8X", lsn - 1);
    QxPrint("%s", imgSizeText(t, " size ", done, bps, " "));
    QxPrint("from %u file%s\n", fileNr, fileNr > 1 ? "s" : "");
  }
  zrvProgressTerm();
  zrvDisplayThroughput(t0, done, (u16)bps);
  return trace.rc(rc);
}
