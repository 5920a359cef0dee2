// NTFS mode: the mode record, the state, Init (sizes, the MFT's extents from
// record 0 or its mirror, the bitmap window) and Close.
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "engine/slt/zrvslt.h"
#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>

// The mode's one state record: `ntfs` and FsModeInfo point at its anchor
// while the mode is active, `ntfsw` names its working values.
static struct {
  ntfs_anchor anchor;
  S_NTFSWORK  work;
} ntfsState;

ntfs_anchor *ntfs = nullptr;
S_NTFSWORK  &ntfsw = ntfsState.work;

static const char ntfsResizeNote[] =
  "If this NTFS partition contains a BOOTABLE Windows system, make sure you have defragmented it and used "
  "'CHKDSK /f' or the similar function from the properties->tools menu in Windows before resizing it!\n\n"
  "Failing to do this MAY result in a non-booting system since the required CHKDSK after resizing might not "
  "complete successfully.\n\nWhen possible, resize from ANOTHER OS like a boot-diskette or CDROM";
// "part -V": the MFT record after the boot sector views
static const char *const ntfsListWords[] = {"d", nullptr};

const ZRV_MODE_OPS zrvNtfsMode = {
  .name           = "NTFS",
  .id             = ZRV_MODE_NTFS,
  .help           = ntfs_txt,
  .commands       = &zrvNtfsCommands,
  .probe          = zrvNtfsProbe,
  .volumeLabel    = zrvNtfsVolumeLabel,
  .bootView       = zrvNtfsBootView,
  .partTypes      = {0x07, 0x87, 0xC7},
  .analysis       = "NTFS",
  .resizeNote     = ntfsResizeNote,
  .growLimit      = "the clusters its $Bitmap has room for; growing beyond means moving $Bitmap, which is not done",
  .listWords      = ntfsListWords,
  .bootGeometry   = true,
  .bootIniTypes   = {0x07},
  .FsCommand      = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose        = zrvCloseSlot<zrvNtfsClose>,
  .FsIdent        = zrvIdentSlot<zrvNtfsIdent>,
  .FsTypes        = zrvTypesSlot<zrvNtfsTypes>,
  .FsStype        = zrvStypeSlot<zrvNtfsStype>,
  .FsDispl        = zrvDisplSlot<zrvNtfsDispl>,
  .FsAllocated    = zrvAllocatedSlot<zrvNtfsAllocated>,
  .FsSetAlloc     = zrvSetAllocSlot<zrvNtfsSetAlloc>,
  .FsFileInfo     = zrvFileInfoSlot<zrvNtfsFileInfo>,
  .FsSltBuild     = zrvSltBuildSlot<zrvNtfsSltBuild>,
  .FsDispError    = zrvDispErrorSlot<zrvNtfsDispError>,
  .FsFileSaveAs   = zrvFileSaveAsSlot<zrvNtfsFileSaveAs>,
  .FsTruncate     = zrvTruncateSlot<zrvNtfsTruncate>,
  .FsAllocMap     = zrvAllocMapSlot<zrvNtfsAllocMap>,
  .FsCl2Lsn       = zrvCl2LsnSlot<zrvNtfsCl2Lsn>,
  .FsLsn2Cl       = zrvLsn2ClSlot<zrvNtfsLsn2Cl>,
  .FsLsnItterator = zrvLsnItteratorSlot<zrvNtfsLsnItterator>,
  .FsAllocSpan    = zrvAllocSpanSlot<zrvNtfsAllocSpan>,
};

// Back to the initial values; what a previous volume left is freed.
static void resetState(void)
{
  ntfs_anchor &a = ntfsState.anchor;
  free(a.MftSpace);
  free(a.Bm.Space);
  free(a.Bm.Buffer);
  memset(&ntfsState, 0, sizeof ntfsState);
  a.ClustSize  = 8;
  a.MftRecords = 16;
  a.MftRecSize = 2;
  a.DirRecSize = 8;
}

void NTFS_EXTENTS::clear()
{
  free(space);
  space = nullptr;
  count = 0;
  dataSize = initSize = 0;
  resident = false;
  resOffset = resLength = 0;
  flags = 0;
  outside = found = false;
}

u32 zrvNtfsV2S(u32 value, u32 spc, u32 bps)
{
  if (value < 0xEF) return value * spc;
  u32 exp = (256 - (value & 0xFF)) % 32;
  s32 size = (s32)(1u << exp);
  return (u32)(size / (s32)(bps ? bps : SECTORSIZE));
}

// Minutes from TZZARVO: a number within a day either way, else 0.
static s32 timeZoneOffset(void)
{
  const char *tz = getenv("TZZARVO");
  if (tz == nullptr) return 0;
  char *end = nullptr;
  errno = 0;
  long v = strtol(tz, &end, 10);
  if (end == tz || *end != 0 || errno != 0 || v < -1440 || v > 1440) {
    QxPrint("Warning: TZZARVO value '%s' is no number of minutes within a day, 0 is used\n",
            zrvNtfsVisible(tz).c_str());
    return 0;
  }
  return (s32)v;
}

// What makes the MFT's runs unusable as the map of its records, or NULL:
// a map that does not hold record 0 where it was read (`at`, L32_NONE when
// read from the mirror), misses system records or gives a sector to two
// records would show other records under their numbers.
static const char *mftLayoutFault(const NTFS_EXTENTS &ext, u64 records, u32 at)
{
  if (ext.space[0].start == L32_NONE) return "its first run holds no sectors";
  if (at != L32_NONE && ext.space[0].start != at) return "its first run does not begin at record 0 itself";
  if (records < 16) return "it maps fewer than the 16 system records";
  std::vector<std::pair<u64, u64>> runs;
  for (u32 i = 0; i < ext.count; i++) {
    if (ext.space[i].start != L32_NONE) runs.emplace_back(ext.space[i].start, ext.space[i].size);
  }
  std::sort(runs.begin(), runs.end());
  for (size_t i = 1; i < runs.size(); i++) {
    if (runs[i - 1].first + runs[i - 1].second > runs[i].first) return "two of its runs hold the same sectors";
  }
  return nullptr;
}

QXRC zrvNtfsMftAlloc(u32 lsn, u8 *record, size_t len)
{
  u32 fix = zrvNtfsFixupStructure(record, len);
  if (memcmp(record, "FILE", 4) != 0 || fix == ZRV_INCONSISTENT) {
    QxPrint("Base MFT at LSN 0x%8.8x has bad fixup structures.\n", lsn);
    return ZRV_INCONSISTENT;
  }
  if (fix != 0) {
    QxPrint("Base MFT at LSN 0x%8.8x has a fixup error for sector: %u\n", lsn, fix - 1);
    return ZRV_INCONSISTENT;
  }
  const NTFS_FILE *h = zrvNtfsFileHdr(record, len);
  u32 recBytes = zrvNtfsRecBytes();
  if (h == nullptr || h->AllocSize.get() != recBytes) {
    QxPrint("MFT at sector 0x%8.8x has a record size of %u bytes, %u expected!\n", lsn,
            h ? h->AllocSize.get() : 0, recBytes);
    return ZRV_INCONSISTENT;
  }
  bool found = false;
  u64 dataSize = 0;
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(record, len, NTFS_MFT_ATTRS, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() == NTFS_AT_DATA && w.a->NonResident) {
      dataSize = zrvOnDisk<NTFS_NONRES>(record, len, w.off)->DataSize.get();
      found = true;
      return false;
    }
    return true;
  });
  if (!found) {
    QxPrint("MFT at sector 0x%8.8x has no resident DATA attribute!\n", lsn);
    return ZRV_INCONSISTENT;
  }
  u64 records = dataSize / recBytes;
  NTFS_EXTENTS ext;
  QXRC rc = zrvNtfsSpAlloc(record, len, NTFS_AT_DATA, &ext);
  if (rc || ext.count == 0 || ext.outside) {
    QxPrint("MFT at sector 0x%8.8x has bad allocation!\n", lsn);
    return ZRV_INCONSISTENT;
  }
  // no more records than the MFT's runs map inside the store, whatever
  // size its DATA attribute claims
  u64 storeEnd = zrvtGetLogicalSize(zrvNtfsStore());
  u64 mapped = 0;
  for (u32 i = 0; i < ext.count; i++) {
    const S_SPACE &r = ext.space[i];
    if (r.start == L32_NONE || r.start >= storeEnd) continue;
    mapped += std::min<u64>(r.size, storeEnd - r.start);
  }
  records = std::min<u64>(records, mapped * zrvNtfsBps() / recBytes);
  if (const char *why = mftLayoutFault(ext, records, lsn == ntfsw.MftLsn ? lsn : L32_NONE)) {
    QxPrint("   MFT layout error : %s\n", why);
    QxPrint("MFT at sector 0x%8.8x has bad allocation!\n", lsn);
    return ZRV_INCONSISTENT;
  }
  ntfs->MftRecords = records > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)records;
  ntfsw.MftLsn = ext.space[0].start;      // record 0 itself, also when read from the mirror
  free(ntfs->MftSpace);
  ntfs->MftSpace = ext.space;
  ntfs->MftChunks = ext.count;
  ext.space = nullptr;
  ext.count = 0;
  QxPrint("Nr of MFT records : 0x%8.8X = %9u decimal   MFT Fragments: %u\n", ntfs->MftRecords, ntfs->MftRecords,
          ntfs->MftChunks);
  return 0;
}

// Reads the window of the bitmap stream at Bm.Start; a window that cannot
// be read whole answers "in use".
void zrvNtfsBitMapWindow(u32 start)
{
  S_NTFSBM &bm = ntfs->Bm;
  bm.Start = start;
  u32 bps = zrvNtfsBps();
  memset(bm.Buffer, 0xFF, (size_t)bm.Size * bps);
  u64 held = 0;
  for (u32 i = 0; i < bm.Chunks; i++) held += bm.Space[i].size;
  u32 n = held > start ? (u32)std::min<u64>(held - start, bm.Size) : 0;
  ntfsw.BmLoaded = n > 0 && zrvSspaceReadFilePart(bm.Chunks, bm.Space, start, n, bm.Buffer) == 0;
  if (!ntfsw.BmLoaded) memset(bm.Buffer, 0xFF, (size_t)bm.Size * bps);
}

// The clusters the mode itself knows to be in use (the boot record, the
// MFT, the bitmap) must be marked so: a bitmap that calls them free is not
// this volume's, and freeing space by it would wipe or cut live data.
static const char *bitmapFreesOwnClusters(void)
{
  const u32 cs = ntfs->ClustSize;
  auto anyFree = [&](const S_SPACE *space, u32 count) {
    for (u32 i = 0; i < count; i++) {
      if (space[i].start == L32_NONE || space[i].size == 0) continue;
      u64 c = space[i].start / cs, end = ((u64)space[i].start + space[i].size + cs - 1) / cs;
      while (c < end) {
        u32 used = 0;
        c += zrvNtfsClusterRun(c, end, &used);
        if (!used) return true;
      }
    }
    return false;
  };
  const S_SPACE boot{0, cs, 0, 0};
  if (anyFree(&boot, 1)) return "the boot record";
  if (anyFree(ntfs->MftSpace, ntfs->MftChunks)) return "the MFT";
  if (anyFree(ntfs->Bm.Space, ntfs->Bm.Chunks)) return "the bitmap itself";
  return nullptr;
}

QXRC zrvNtfsBitMapInit(void)
{
  S_NTFSBM &bm = ntfs->Bm;
  bm.Size = ntfs->ClustSize >= 9 ? ntfs->ClustSize : 8;
  free(bm.Buffer);
  bm.Buffer = (u8 *)calloc(bm.Size, zrvNtfsBps());
  if (bm.Buffer == nullptr) {
    bm.Size = 0;
    return ZRV_ALLOC_ERROR;
  }
  u8 st = 0;
  NTFS_EXTENTS ext;
  QXRC rc = zrvNtfsMftLsn2Alloc(zrvNtfsMft2Lsn(6), NTFS_AT_DATA, &st, &ext);
  if (rc == 0 && (ext.count == 0 || ext.outside)) rc = ZRV_INCONSISTENT;
  if (rc) {
    bm.Size = 0;
    return rc;
  }
  bm.Chunks = ext.count;
  bm.Space = ext.space;
  ext.space = nullptr;
  ext.count = 0;
  zrvNtfsBitMapWindow(0);
  if (const char *whose = bitmapFreesOwnClusters()) {
    QxPrint("The volume bitmap marks clusters of %s as free: it is not used, every cluster counts as in use\n",
            whose);
    bm.Size = 0;
    return ZRV_INCONSISTENT;
  }
  return 0;
}

// Record 0 at an LSN: read and located.
[[nodiscard]] static QXRC mftFrom(u32 lsn)
{
  if (lsn == 0 || lsn == L32_NONE) return ZRV_INCONSISTENT;
  std::vector<u8> rec(zrvNtfsRecBytes());
  QXRC rc = zrvtRead(zrvNtfsStore(), lsn, ntfs->MftRecSize, rec.data());
  if (rc) return rc;
  return zrvNtfsMftAlloc(lsn, rec.data(), rec.size());
}

QXRC zrvNtfsInit(const char *)
{
  QxTraceScope trace("zrvNtfsInit");
  resetState();
  ntfs = &ntfsState.anchor;
  zrvInstallMode(&zrvNtfsMode, ntfs);
  zrva->FsSltHint = ntfs->MftRecords * 16 + 1000;
  u32 store = zrvNtfsStore();
  ntfsw.Bps = zrvtGetSectorSize(store);
  u32 bps = zrvNtfsBps();
  zrva->boot = brec;
  NTFS_BOOT *b = zrvOnDiskW<NTFS_BOOT>(brec, BREC_BYTES);
  ntfs->TzOffset = timeZoneOffset();

  ntfs->ClustSize = zrvNtfsClusterSectors(b->SectPerCluster);
  if (ntfs->ClustSize == 0) ntfs->ClustSize = 8;
  zrvtSetClusterSize(store, (u16)ntfs->ClustSize);
  u64 total = b->TotalSectors.get() & 0xFFFFFFFFull;
  ntfsw.TotalSectors = (u32)total;
  ntfs->Clusters = (u32)(total / ntfs->ClustSize);

  u32 mrs = zrvNtfsV2S(b->MftRecCode.get(), ntfs->ClustSize, bps);
  u32 drs = zrvNtfsV2S(b->IndexCode.get(), ntfs->ClustSize, bps);
  bool wrong = false;
  if (mrs == 0 || mrs > 16) {
    QxPrint("%sMftRecSize wrong%s! : %u, set to 2 sectors for analysis\n", CBR, CNN, mrs);
    mrs = 2;
    b->MftRecCode.set(2 * bps >= 1024 ? (u32)(256 - __builtin_ctz(2 * bps)) : 2);
    wrong = true;
  }
  if (drs == 0 || drs > 64) {
    QxPrint("%sDirRecSize wrong%s! : %u, set to 8 sectors for analysis\n", CBR, CNN, drs);
    drs = 8;
    b->IndexCode.set((u32)(256 - __builtin_ctz(8 * bps)));
    wrong = true;
  }
  ntfs->MftRecSize = (u16)mrs;
  ntfs->DirRecSize = (u16)drs;
  if (wrong) {
    QxPrint("\nDamage could be %srecoverable%s using the %sZarvo 'fixboot'%s command.\n"
            "Note that FIXBOOT from the NT/W2K/XP recovery-console is not the same!\n"
            "It solves different types of problems! You can try that if the Zarvo\n"
            "fixboot does not solve the problem completely ...\n\n", CBG, CNN, CBG, CNN);
  }

  // cluster numbers that do not give a 32-bit LSN count as none
  u64 mft = b->MftCluster.get() * (u64)ntfs->ClustSize;
  u64 mir = b->MirrCluster.get() * (u64)ntfs->ClustSize;
  ntfsw.MftLsn = mft < L32_NONE ? (u32)mft : 0;
  ntfsw.MirLsn = mir < L32_NONE ? (u32)mir : 0;
  QXRC rc;
  if (b->MftCluster.get() == 0) {
    rc = ZRV_INCONSISTENT;
  } else {
    // a position past what a sector number holds fails as one past the
    // store does: the mirror is tried
    rc = mftFrom(ntfsw.MftLsn);
    if (rc) {
      QxPrint("Using base MFT records failed, retrying with MFT copy ...\n");
      free(ntfs->MftSpace);
      ntfs->MftSpace = nullptr;
      ntfs->MftChunks = 0;
      rc = mftFrom(ntfsw.MirLsn);
      if (rc) ntfs->MftRecords = 16;
    }
  }
  zrva->FsSltHint = (u32)std::min<u64>((u64)ntfs->MftRecords * 16 + 1000, 0xFFFFFFFFull);

  if (rc) {
    ntfs->Bm.Size = 0;
  } else if (zrvNtfsBitMapInit() == 0 && QxaOptionYes(QXA_CUR, 'a')) {
    (void)zrvNtfsAllocMap("~");   // its map and limits are shown; the mode is active either way
    zrvShowExpandRoom();
  }
  zrva->FsEntryLsn = zrvNtfsMft2Lsn(5);
  nav.down = 0;
  return trace.rc(rc);
}

QXRC zrvNtfsClose(void)
{
  return zrvFsCloseState("zrvNtfsClose", [] {
    resetState();
    ntfs = nullptr;
  });
}
