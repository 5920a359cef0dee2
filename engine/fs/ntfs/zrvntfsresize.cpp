// NTFS size changes: the boot record's total with its spare copy at the new
// end, and the two files whose size is the volume's: $Bitmap (one bit per
// cluster) and the sparse $BadClus:$Bad stream. A grow stays inside the room
// $Bitmap already has allocated.
#include "engine/fs/ntfs/zrvntfs.h"
#include <algorithm>
#include <cstring>
#include <vector>

#define NTFS_MFT_BITMAP   6
#define NTFS_MFT_BADCLUS  8

namespace {

// An MFT record read for a change, fixups applied.
struct Rec {
  u32              lsn = 0;
  std::vector<u8>  data;
};

[[nodiscard]] QXRC readRec(u32 nr, Rec *r)
{
  r->lsn = zrvNtfsMft2Lsn(nr);
  if (r->lsn == 0 || r->lsn == L32_NONE) return ZRV_INCONSISTENT;
  r->data.assign(zrvNtfsRecBytes(), 0);
  QXRC rc = zrvtRead(zrvNtfsStore(), r->lsn, ntfs->MftRecSize, r->data.data());
  if (rc) return rc;
  if (zrvNtfsFixupStructure(r->data.data(), r->data.size()) != 0) return ZRV_INCONSISTENT;
  return zrvNtfsFileHdr(r->data.data(), r->data.size()) ? 0 : ZRV_INCONSISTENT;
}

// The record written back with its fixups in place (and its copy in
// $MFTMirr, where the mirror keeps one).
[[nodiscard]] QXRC writeRec(const Rec &r)
{
  NTFS_RECORD rec;
  rec.buf = r.data;
  rec.lsn = r.lsn;
  return zrvNtfsWriteFixMft(&rec);
}

// The non-resident $DATA attribute of the record with the given name ("" for
// the unnamed one) that starts at VCN 0; its offset and length.
NTFS_NONRES *dataAttr(Rec &r, const char *name, size_t *offset, u32 *length)
{
  NTFS_NONRES *found = nullptr;
  const size_t chars = strlen(name);
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(r.data.data(), r.data.size(), 64, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() != NTFS_AT_DATA || !w.a->NonResident || w.a->NameLength != chars) return true;
    const u8 *n = r.data.data() + w.off + w.a->NameOffset.get();
    for (size_t i = 0; i < chars; i++) {
      if (n[2 * i] != (u8)name[i] || n[2 * i + 1] != 0) return true;
    }
    NTFS_NONRES *nr = zrvOnDiskW<NTFS_NONRES>(r.data.data(), r.data.size(), w.off);
    if (nr == nullptr || nr->FirstVcn.get() != 0) return true;
    found = nr;
    *offset = w.off;
    *length = w.len;
    return false;
  });
  return found;
}

// True when the runlist holds sparse runs only (no bad cluster listed).
bool onlySparse(const u8 *runs, size_t bytes)
{
  size_t at = 0;
  while (at < bytes && runs[at] != 0) {
    u32 lenBytes = runs[at] & 0x0F, offBytes = runs[at] >> 4;
    if (offBytes != 0) return false;
    at += 1 + lenBytes;
  }
  return at < bytes;
}

// A runlist of one sparse run of `clusters`, ended by 0.
std::vector<u8> sparseRun(u64 clusters)
{
  std::vector<u8> out(1);
  u64 v = clusters;
  do {
    out.push_back((u8)v);
    v >>= 8;
  } while (v != 0 || (out.back() & 0x80));   // the length is a signed number
  out[0] = (u8)(out.size() - 1);
  out.push_back(0);
  return out;
}

// $Bitmap's size for a volume of `clusters`: whole 8-byte words with a bit
// for each cluster and one for the cluster after them, which holds the spare
// boot record; the bits from there on are set.
u64 bitmapBytes(u64 clusters) { return (clusters + 1 + 63) / 64 * 8; }

// A record in use whose clusters reach past `end` (sectors): with the bitmap
// calling them free (the minimum size came from it), a shrink would cut
// them off. The first such record's number, or NTFS_NOREC.
struct HeldPast {
  u64 end = 0;
  u32 record = NTFS_NOREC;
};
static HeldPast heldPast;

u32 recordHoldsPast(u32 lsn, const char *, u32 record)
{
  u8 type = 0;
  NTFS_EXTENTS ext;
  if (zrvNtfsMftLsn2Alloc(lsn, NTFS_AT_ALL, &type, &ext) != 0) return 0;   // unreadable: nothing known of it
  if (type != NST_FILE && type != NST_DIR && type != NST_EXTFILE && type != NST_EXTDIR) return 0;
  for (u32 i = 0; i < ext.count; i++) {
    const S_SPACE &s = ext.space[i];
    if (s.start == L32_NONE || (s.info & NTFS_RUN_OUTSIDE)) continue;
    if ((u64)s.start + s.size > heldPast.end) {
      heldPast.record = record;
      return 1;
    }
  }
  return 0;
}

struct Plan {
  Rec      bitmap, bad;
  u64      oldClusters = 0, newClusters = 0;
  u64      bitmapRoom = 0;      // clusters the allocated $Bitmap can describe
  NTFS_EXTENTS ext;             // where $Bitmap's data lies
};

// Reads and checks what a change to `size` sectors needs; a message and 231
// when the volume cannot take it.
[[nodiscard]] QXRC planChange(u32 size, Plan *p)
{
  const u32 cs = ntfs->ClustSize;
  const u16 bps = zrvNtfsBps();
  QXRC rc = readRec(NTFS_MFT_BITMAP, &p->bitmap);
  size_t off = 0;
  u32 len = 0;
  NTFS_NONRES *bm = rc == 0 ? dataAttr(p->bitmap, "", &off, &len) : nullptr;
  if (bm == nullptr) {
    QxPrint("\nError: the $Bitmap record cannot be read, nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  p->bitmapRoom = bm->AllocSize.get() ? bm->AllocSize.get() * 8 - 1 : 0;
  u64 held = zrvtGetLogicalSize(zrvNtfsStore());
  p->oldClusters = (held > 1 ? std::min<u64>(ntfsw.TotalSectors, held - 1) : ntfsw.TotalSectors) / cs;
  p->newClusters = (u64)(size - 1) / cs;
  if (p->newClusters > p->bitmapRoom) {
    char most[64] = "";
    zrvtrS4XiB(most, "", (u32)std::min<u64>((p->bitmapRoom + 1) * cs, 0xFFFFFFFFu), bps, "");
    QxPrint("\nError: $Bitmap has room for %llu clusters, a volume of %s; growing it further means "
            "moving it, which is not done here. Nothing changed\n", (unsigned long long)p->bitmapRoom, most);
    return ZRV_BAD_VALUE;
  }
  if (zrvNtfsSpAlloc(p->bitmap.data.data(), p->bitmap.data.size(), NTFS_AT_DATA, &p->ext) != 0 ||
      p->ext.count == 0 || p->ext.outside) {
    QxPrint("\nError: the runs of $Bitmap cannot be followed, nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  if (p->newClusters < p->oldClusters) {
    // the shrink limit comes from the bitmap: a bitmap that calls a file's
    // clusters free would let the shrink cut them off
    heldPast = HeldPast{(u64)p->newClusters * cs, NTFS_NOREC};
    if (zrvNtfsMftItterator(recordHoldsPast, 0, NTFS_NOREC) == ZRV_ABORTED) return ZRV_ABORTED;
    if (heldPast.record != NTFS_NOREC) {
      QxPrint("\nError: MFT record %u holds clusters past the new size that the volume bitmap marks as free; "
              "run CHKDSK /f before a resize. Nothing changed\n", heldPast.record);
      return ZRV_BAD_VALUE;
    }
  }
  rc = readRec(NTFS_MFT_BADCLUS, &p->bad);
  NTFS_NONRES *bad = rc == 0 ? dataAttr(p->bad, "$Bad", &off, &len) : nullptr;
  if (bad == nullptr) {
    QxPrint("\nError: the $BadClus record cannot be read, nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  u32 runs = bad->RunOffset.get();
  if (!onlySparse(p->bad.data.data() + off + runs, len - runs)) {
    QxPrint("\nError: $BadClus lists bad clusters, run CHKDSK /f before a resize. Nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  if (sparseRun(p->newClusters).size() > len - runs) {
    QxPrint("\nError: the $BadClus record has no room for the new size, nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  return 0;
}

// The volume bitmap made to describe `newClusters`: clusters between the old
// and the new count free, the bits past the new count set as the format
// pads them. Written before any record changes.
[[nodiscard]] QXRC writeBitmapBits(Plan &p)
{
  const u32 bps = zrvNtfsBps();
  const u64 bytes = bitmapBytes(p.newClusters);
  const u64 lo = std::min(p.oldClusters, p.newClusters), hi = bytes * 8;
  if (hi <= lo) return 0;
  const u32 first = (u32)(lo / 8 / bps), last = (u32)((bytes - 1) / bps);
  const u32 n = last - first + 1;
  std::vector<u8> buf((size_t)n * bps);
  QXRC rc = zrvSspaceReadFilePart(p.ext.count, p.ext.space, first, n, buf.data());
  if (rc) return rc;
  const u64 base = (u64)first * bps * 8;
  for (u64 c = lo; c < hi; c++) {
    u8 &byte = buf[(c - base) / 8];
    if (c < p.newClusters) byte &= (u8) ~(1u << (c % 8));   // free: checked against the minimum
    else                   byte |= (u8)(1u << (c % 8));
  }
  u32 store = zrvNtfsStore();
  for (u32 i = 0; i < n && rc == 0; i++) {
    u32 lsn = zrvSspaceRsn2Lsn(p.ext.count, p.ext.space, first + i);
    rc = lsn == L32_NONE ? ZRV_INCONSISTENT : zrvtWrite(store, lsn, 1, buf.data() + (size_t)i * bps);
  }
  return rc;
}

// The two records with the sizes of the new volume.
void resizeRecords(Plan &p)
{
  size_t off = 0;
  u32 len = 0;
  NTFS_NONRES *bm = dataAttr(p.bitmap, "", &off, &len);
  u64 bytes = bitmapBytes(p.newClusters);
  bm->DataSize.set(bytes);
  bm->InitSize.set(bytes);
  NTFS_NONRES *bad = dataAttr(p.bad, "$Bad", &off, &len);
  const u64 cbytes = (u64)ntfs->ClustSize * zrvNtfsBps();
  bad->LastVcn.set(p.newClusters - 1);
  bad->AllocSize.set(p.newClusters * cbytes);
  bad->DataSize.set(p.newClusters * cbytes);
  u32 runs = bad->RunOffset.get();
  std::vector<u8> list = sparseRun(p.newClusters);
  u8 *at = p.bad.data.data() + off + runs;
  memset(at, 0, len - runs);
  memcpy(at, list.data(), list.size());
}

}  // namespace

u32 zrvNtfsGrowLimit(void)
{
  Rec r;
  size_t off = 0;
  u32 len = 0;
  NTFS_NONRES *bm = ntfs && readRec(NTFS_MFT_BITMAP, &r) == 0 ? dataAttr(r, "", &off, &len) : nullptr;
  if (bm == nullptr) return 0;
  // a total of (bits - 1) clusters and up to a cluster less one sector,
  // then the spare boot record
  return (u32)std::min<u64>(bm->AllocSize.get() * 8 * ntfs->ClustSize, 0xFFFFFFFFu);
}

u32 zrvNtfsTruncate(u32 size, const S_PARTINFO *)
{
  if (ntfs == nullptr) return ZRV_PENDING;
  u32 store = zrvNtfsStore();
  u16 bps = zrvNtfsBps();
  char text[96] = "";
  zrvtrS4XiB(text, "to a new size of: ", size, bps, "");
  // live data and at least one cluster stay inside, else nothing is written;
  // the minimum counts the spare boot record after the last cluster in use
  if (zrva->FsMinSize == 0 && ntfs->Bm.Size) {
    QXRC rc = zrvNtfsAllocMap("~");
    if (rc) return rc;
  }
  if (ntfs->Bm.Size == 0) {
    QxPrint("\nError: the volume bitmap is not usable, so the clusters in use are not known; nothing changed\n");
    return ZRV_BAD_VALUE;
  }
  if (size < zrva->FsMinSize || size < ntfs->ClustSize + 1) {
    char limit[96] = "";
    zrvtrS4XiB(limit, "", zrva->FsMinSize, bps, "");
    QxPrint("\nError: a size of %u sectors does not hold the data in use (minimum %s), nothing changed\n", size,
            limit);
    return ZRV_BAD_VALUE;
  }
  u64 held = zrvtGetLogicalSize(store);
  if (held != 0 && size > held) {
    QxPrint("\nError: a size of %u sectors is more than the %llu the partition holds, nothing changed\n", size,
            (unsigned long long)held);
    return ZRV_BAD_VALUE;
  }
  Plan plan;
  if (QXRC rc = planChange(size, &plan)) return rc;
  if (!zrva->batch && !QxConfirm(5137, "Resize this NTFS filesystem %s ? [Y/N] : ", text)) return ZRV_NO_CHANGES;
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  // the boot record as it is on disk: Init may have patched the buffer's
  // size fields for its own analysis
  u8 *boot = zrva->boot ? zrva->boot : brec;
  std::vector<u8> sector(bps);
  QXRC rc = zrvtRead(store, 0, 1, sector.data());
  if (rc) return rc;
  Rec oldBitmap = plan.bitmap, oldBad = plan.bad;
  rc = writeBitmapBits(plan);
  if (rc == 0) {
    resizeRecords(plan);
    rc = writeRec(plan.bitmap);
    if (rc == 0) rc = writeRec(plan.bad);
  }
  NTFS_BOOT *b = zrvOnDiskW<NTFS_BOOT>(sector.data(), sector.size());
  if (rc == 0) {
    b->TotalSectors.set(size - 1);
    rc = zrvtWrite(store, 0, 1, sector.data());
  }
  if (rc) {
    // the records go back so that they describe the old size again
    (void)writeRec(oldBitmap);   // after the failure whose rc is returned
    (void)writeRec(oldBad);   // after the failure whose rc is returned
    QxPrint("\nWriting the resized NTFS structures failed, the volume keeps its old size\n");
    return rc;
  }
  rc = zrvtWrite(store, size - 1, 1, sector.data());
  if (rc) return rc;
  memcpy(boot, sector.data(), bps);   // the buffer follows the disk
  ntfsw.TotalSectors = size - 1;
  ntfs->Clusters = (size - 1) / ntfs->ClustSize;
  QxPrint("\nNTFS filesystem resized %s ...\n", text);
  return 0;
}
