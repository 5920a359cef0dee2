// NTFS addressing: MFT record numbers, clusters and LSNs, and the walk over
// all MFT records with a cursor in the MFT's extents.
#include "engine/fs/ntfs/zrvntfs.h"

// Converts between MFT record numbers, clusters and LSNs, and walks the MFT record by record.
// Where the MFT's extents are loaded, record numbers go through them; otherwise the MFT is taken
// as one run from MftLsn. The walk keeps its single cursor in ntfsw: zrvNtfsMftItterator positions
// and steps it through zrvNtfsLsnItterator, so a callback that starts another walk moves the outer
// one too.
u32 zrvNtfsMft2Lsn(u32 n)
{
  if (ntfs == nullptr) return L32_NONE;
  // Record 0 describes the MFT itself, so it must be found without the extents.
  if (n == 0) return ntfsw.MftLsn ? ntfsw.MftLsn : L32_NONE;
  u64 rsn = (u64)n * ntfs->MftRecSize;
  if (ntfs->MftSpace) {
    if (n >= ntfs->MftRecords || rsn >= L32_NONE) return L32_NONE;
    return zrvSspaceRsn2Lsn(ntfs->MftChunks, ntfs->MftSpace, (u32)rsn);
  }
  u64 lsn = (u64)ntfsw.MftLsn + rsn;
  return ntfsw.MftLsn == 0 || lsn >= L32_NONE ? L32_NONE : (u32)lsn;
}

u32 zrvNtfsMir2Lsn(u32 n)
{
  if (ntfs == nullptr) return L32_NONE;
  u64 lsn = (u64)ntfsw.MirLsn + (u64)n * ntfs->MftRecSize;
  return lsn >= L32_NONE ? L32_NONE : (u32)lsn;
}

// Any sector of a record gives its number: with MftLsn 1000, two-sector records and no extents,
// LSNs 1010 and 1011 both give 5.
u32 zrvNtfsLsn2Mft(u32 lsn)
{
  if (ntfs == nullptr || lsn == L32_NONE || ntfs->MftRecSize == 0) return NTFS_NOREC;
  if (ntfs->MftSpace) {
    u32 rsn = zrvSspaceLsn2Rsn(ntfs->MftChunks, ntfs->MftSpace, lsn);
    if (rsn == L32_NONE) return NTFS_NOREC;
    u32 n = rsn / ntfs->MftRecSize;
    return n < ntfs->MftRecords ? n : NTFS_NOREC;
  }
  if (ntfsw.MftLsn == 0 || lsn < ntfsw.MftLsn) return NTFS_NOREC;
  return (lsn - ntfsw.MftLsn) / ntfs->MftRecSize;
}

u32 zrvNtfsCl2Lsn(u32 cluster)
{
  if (ntfs == nullptr) return L32_NONE;
  u64 lsn = (u64)cluster * ntfs->ClustSize;
  return lsn >= L32_NONE ? L32_NONE : (u32)lsn;
}

u32 zrvNtfsLsn2Cl(u32 lsn)
{
  if (ntfs == nullptr || ntfs->ClustSize == 0) return 0;
  if (lsn == L32_NONE) return ntfs->Clusters;
  return lsn / ntfs->ClustSize;
}

// The cursor: record IterRecord lies at sector IterOffset of extent IterChunk.
static void cursorTo(u32 record)
{
  ntfsw.IterRecord = record;
  ntfsw.IterChunk = 0;
  u64 rsn = (u64)record * ntfs->MftRecSize;
  // With extents of 100 and 60 sectors, two-sector record 55 starts at 110, so the cursor lands on
  // sector 10 of extent 1.
  while (ntfs->MftSpace && ntfsw.IterChunk < ntfs->MftChunks && rsn >= ntfs->MftSpace[ntfsw.IterChunk].size) {
    rsn -= ntfs->MftSpace[ntfsw.IterChunk].size;
    ntfsw.IterChunk++;
  }
  ntfsw.IterOffset = (u32)rsn;
}

static u32 cursorLsn(void)
{
  if (ntfsw.IterRecord >= ntfs->MftRecords) return L32_NONE;
  if (ntfs->MftSpace == nullptr) return zrvNtfsMft2Lsn(ntfsw.IterRecord);
  if (ntfsw.IterChunk >= ntfs->MftChunks) return L32_NONE;
  const S_SPACE &s = ntfs->MftSpace[ntfsw.IterChunk];
  // A sparse extent has no place on disk; IterRecord stays valid, which lets callers tell this
  // from the end.
  if (s.start == L32_NONE) return L32_NONE;
  u64 lsn = (u64)s.start + ntfsw.IterOffset;
  return lsn >= L32_NONE ? L32_NONE : (u32)lsn;
}

static void cursorNext(void)
{
  ntfsw.IterRecord++;
  ntfsw.IterOffset += ntfs->MftRecSize;
  while (ntfs->MftSpace && ntfsw.IterChunk < ntfs->MftChunks &&
         ntfsw.IterOffset >= ntfs->MftSpace[ntfsw.IterChunk].size) {
    // Subtracting keeps the cursor right when a record straddles extents: 98 + 2 in an extent of
    // 99 leaves offset 1 in the next.
    ntfsw.IterOffset -= ntfs->MftSpace[ntfsw.IterChunk].size;
    ntfsw.IterChunk++;
  }
}

u32 zrvNtfsLsnItterator(u32 cmd, const char *, u32 *record)
{
  if (ntfs == nullptr) return L32_NONE;
  u32 lsn = L32_NONE;
  if (cmd == 0xFFFFFFFFu) {
    cursorTo(0);
    ntfsw.IterStarted = true;
    lsn = cursorLsn();
  } else if (cmd == 0xFFFFFFFEu || cmd == 0xFFFFFFFDu) {
    u32 from = record ? *record : 0;
    ntfsw.IterStarted = false;
    if (from == 0 || from == NTFS_NOREC) {
      cursorTo(0);
      ntfsw.IterRecord = NTFS_NOREC;
    } else {
      // The next step advances first, so the cursor goes one before: asked for 40, it stands on
      // 39.
      cursorTo(from - 1);
      ntfsw.IterStarted = true;
    }
  } else {
    if (!ntfsw.IterStarted) {
      cursorTo(0);
      ntfsw.IterStarted = true;
    } else if (ntfsw.IterRecord != NTFS_NOREC) {
      cursorNext();
    }
    if (ntfsw.IterRecord == NTFS_NOREC || ntfsw.IterRecord >= ntfs->MftRecords) {
      // IterStarted stays set, so further steps remain at the end until a command repositions the
      // cursor.
      ntfsw.IterRecord = NTFS_NOREC;
    } else {
      lsn = cursorLsn();
    }
  }
  if (record) *record = ntfsw.IterRecord;
  return lsn;
}

u32 zrvNtfsMftItterator(NTFS_MFTCB callback, u32 first, u32 last)
{
  u32 record = first;
  zrvNtfsLsnItterator(0xFFFFFFFEu, nullptr, &record);
  u32 rc = 0;
  while (rc == 0) {
    if (QxAbort()) {
      rc = ZRV_ABORTED;
      break;
    }
    u32 lsn = zrvNtfsLsnItterator(0, nullptr, &record);
    if (lsn == L32_NONE && record == NTFS_NOREC) break;
    if (record > last) break;
    if (lsn == L32_NONE) continue;               // a sparse or unreachable part of the MFT
    // Without a callback this finds the first reachable record and leaves the cursor on it,
    // skipping the repositioning below.
    if (callback == nullptr) return lsn;
    rc = callback(lsn, "", record);
  }
  u32 end = record;
  // Steps back one, so a later step gives the record the callback stopped at again; after a run to
  // the end, it starts over at record 0.
  zrvNtfsLsnItterator(0xFFFFFFFDu, nullptr, &end);
  return rc;
}
