// HPFS mode: the mode record, Init (superblock, spareblock, bitmap table,
// code pages, with defaults where the disk holds none), Close, and the
// probe and label that the partition reader asks.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/commands/zrvcommands.h"
#include "engine/slt/zrvslt.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

// The mode's one state record: `hpfs` and FsModeInfo point at its anchor
// while the mode is active, `hpfsw` names its working values.
static struct {
  hpfs_anchor anchor;
  S_HPFSWORK  work;
} hpfsState;

hpfs_anchor *hpfs = nullptr;
S_HPFSWORK  &hpfsw = hpfsState.work;

// Runs both before a mode start and at its close. The memset after the frees clears the pointers,
// so a second call frees nothing twice, and the first call finds zeroed static storage.
static void resetState(void)
{
  free(hpfsState.anchor.super);
  free(hpfsState.anchor.spr);
  free(hpfsState.anchor.bmt);
  free(hpfsState.anchor.bmc);
  memset(&hpfsState, 0, sizeof hpfsState);
  hpfsState.anchor.root = L32_NONE;
  hpfsState.anchor.cpInfo = L32_NONE;
  // Each code page index stands for itself until zrvHpfsSetCodePage fills the table.
  for (u16 i = 0; i < 16; i++) hpfsState.anchor.cpTable[i] = i;
  hpfsState.work.bmLsn = L32_NONE;
}

// "part -V": the superblock, the spareblock (LSN 0x11) and its view
static const char *const hpfsListWords[] = {"d", "11", "d", nullptr};

// zrvHpfsInit installs this table. The probe and label entries work from the boot sector they are
// given and do not need hpfs, so they can run while no HPFS mode is active.
const ZRV_MODE_OPS zrvHpfsMode = {
  .name         = "HPFS",
  .id           = ZRV_MODE_HPFS,
  .help         = hpfs_txt,
  .commands     = &zrvHpfsCommands,
  .probe        = zrvHpfsProbe,
  .volumeLabel  = zrvHpfsVolumeLabel,
  .bootView     = zrvHpfsBootView,
  .analysis     = "HPFS",
  .growLimit    = "the bands its bitmap table has room for",
  .listWords    = hpfsListWords,
  .bootGeometry = true,
  .mapColour    = 1,
  .FsCommand    = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose      = zrvCloseSlot<zrvHpfsClose>,
  .FsIdent      = zrvIdentSlot<zrvHpfsIdent>,
  .FsTypes      = zrvTypesSlot<zrvHpfsTypes>,
  .FsStype      = zrvStypeSlot<zrvHpfsStype>,
  .FsDispl      = zrvDisplSlot<zrvHpfsDispl>,
  .FsAllocated  = zrvAllocatedSlot<zrvHpfsAllocated>,
  .FsSetAlloc   = zrvSetAllocSlot<zrvHpfsSetAlloc>,
  .FsFileInfo   = zrvFileInfoSlot<zrvHpfsFileInfo>,
  .FsFindPath   = zrvFindPathSlot<zrvHpfsFindPath>,
  .FsSltBuild   = zrvSltBuildSlot<zrvHpfsSltBuild>,
  .FsDispError  = zrvDispErrorSlot<zrvHpfsDispError>,
  .FsItterator  = zrvItteratorSlot<zrvHpfsItterator>,
  .FsFileSaveAs = zrvFileSaveAsSlot<zrvHpfsFnodeSaveAs>,
  .FsTruncate   = zrvTruncateSlot<zrvHpfsTruncate>,
  .FsAllocMap   = zrvAllocMapSlot<zrvHpfsAllocMap>,
  .FsAllocSpan  = zrvAllocSpanSlot<zrvHpfsAllocSpan>,
};

// Gives 0 while the mode is inactive or has no superblock buffer, so loops bounded by it do
// nothing.
u32 zrvHpfsTotal(void)
{
  return hpfs && hpfs->super ? zrvHpfsSuper()->TotalSectors.get() : 0;
}

// The smaller of the claimed total and the store's size: a total of 0x100000 on a store of 0x8000
// sectors gives 0x8000. A store size of 0 counts as unknown and leaves the total.
u32 zrvHpfsReadLimit(void)
{
  u32 t = zrvHpfsTotal();
  u32 size = zrvtGetLogicalSize(zrvHpfsStore());
  return size && size < t ? size : t;
}

QXRC zrvHpfsRead(u32 lsn, u32 count, u8 *buf)
{
  return zrvtRead(zrvHpfsStore(), lsn, count, buf);
}

QXRC zrvHpfsWriteAccess(void)
{
  u32 store = zrvHpfsStore();
  if (zrvtGetReadOnly(store, nullptr)) {
    QxPrint("\nThe object is read-only, nothing written\n");
    return ZRV_READ_ONLY;
  }
  return zrvtCheckWriteAccess(store) ? 0 : ZRV_NO_CHANGES;
}

// Builds the default superblock in the caller's sector. The root fnode stays 0, which zrvHpfsInit
// then turns into an unknown root. Without a partition the total is 32067, and a given size is cut
// to a multiple of 4.
QXRC zrvHpfsCreateSuper(const S_PARTINFO *p, u8 *sector)
{
  memset(sector, 0, HPFS_SECTOR);
  S_SUPER *s = zrvOnDiskW<S_SUPER>(sector, HPFS_SECTOR);
  if (s == nullptr) return ZRV_INCONSISTENT;
  memcpy(s->Signature, sg_super, sizeof sg_super);
  u32 total = p ? (p->sectors & ~3u) : 32067;
  s->TotalSectors.set(total);
  s->Version = 2;
  s->FuncVersion = 2;
  s->BitmapTable.set(0x14);
  // One more group of 4 sectors for each 0x800000 sectors of volume: a total of 0x1000000 puts the
  // list at 2 * 4 + 28 = 36. The bitmap table in front grows by the same step, as 512 bands take
  // 2048 bytes of entries.
  s->BadList.set((total >> 23) * 4 + 28);
  return 0;
}

QXRC zrvHpfsSuper2Spare(const u8 *super, u8 *spare)
{
  const S_SUPER *s = zrvOnDisk<S_SUPER>(super, HPFS_SECTOR);
  S_SPARE *p = zrvOnDiskW<S_SPARE>(spare, HPFS_SECTOR);
  if (s == nullptr || p == nullptr) return ZRV_INCONSISTENT;
  memset(spare, 0, HPFS_SECTOR);
  memcpy(p->Signature, sg_spare, sizeof sg_spare);
  p->Status = 0x80;
  p->SpareDirMax.set(20);
  p->SpareDirUsed.set(20);
  if (hpfs->cpInfo != 0) {
    p->CodePageInfo.set(hpfs->cpInfo);
    p->CodePages.set(hpfs->cpCount);
  } else {
    p->CodePageInfo.set(0x58);
    p->CodePages.set(2);
  }
  u32 t = s->TotalSectors.get();
  u32 first;
  // Up to 16384 sectors the hotfix list follows the directory band and the spare directory blocks
  // follow the code page sectors; on larger volumes the list follows the bad list and the blocks
  // follow the directory band.
  if (t < 16385) {
    p->HotFixMax.set(40);
    p->HotFixList.set(s->DirBandEnd.get() + 5);
    first = p->CodePageInfo.get() + 4;
  } else {
    p->HotFixMax.set(t < 32769 ? 64 : 100);
    p->HotFixList.set(s->BadList.get() + 4);
    first = s->DirBandEnd.get() + 1;
  }
  // The 20 blocks lie back to back, 4 sectors each: a first of 0x5C puts the last at 0xA8.
  for (u32 i = 0; i < 20; i++) p->SpareDir[i].set(first + 4 * i);
  return 0;
}

QXRC zrvHpfsSetCodePage(u32 lsn)
{
  std::vector<u8> buf(zrvHpfsBps() > HPFS_SECTOR ? zrvHpfsBps() : HPFS_SECTOR);
  QXRC rc = zrvHpfsRead(lsn, 1, buf.data());
  if (rc) return rc;
  if (zrvIdentifySector(lsn, buf.data()) != HST_CPINFO) {
    QxPrint("\nInvalid lsn for CodePage sector, you might want to\n"
            "use the 'findcp' and 'fixcp' commands to fix this\n");
    return ZRV_INCONSISTENT;
  }
  const S_CPINF *ci = zrvHpfsRecord<S_CPINF>(buf.data(), buf.size(), lsn);
  if (ci == nullptr) return ZRV_INCONSISTENT;
  // Nothing is taken over until the sector has proved to be a code page record, so a wrong LSN
  // leaves the earlier table as it was.
  hpfs->cpInfo = lsn;
  hpfs->cpCount = ci->Count.get();
  u32 i = 0;
  for (; i < hpfs->cpCount && i < HPFS_CPI_MAX; i++) hpfs->cpTable[i] = ci->Entry[i].CodePage.get();
  if (i == HPFS_CPI_MAX) {
    QxPrint("Error in CodePage sectors\n");
    return ZRV_INCONSISTENT;
  }
  return 0;
}

// Pointer and size are kept in step: both are cleared first and bmtBytes is set only once memory
// exists, so after a failure zrvHpfsBandBitmap finds no table rather than a stale one. A resize
// calls this again after writing.
QXRC zrvHpfsReadBmTable(void)
{
  free(hpfs->bmt);
  hpfs->bmt = nullptr;
  hpfsw.bmtBytes = 0;
  hpfsw.bmLsn = L32_NONE;
  u32 bps = zrvHpfsBps();
  // the table of the store's own size, whatever total the superblock claims
  u64 bytes = ((u64)zrvHpfsReadLimit() >> 14) * 4 + 8;
  // The 8 extra bytes leave room for a partial last band and a closing 0. A limit of 0x100000
  // gives 64 * 4 + 8 = 264 bytes, so 1 sector of 512.
  u32 sectors = (u32)(bytes / bps + 1);
  hpfs->bmt = (u8 *)calloc(sectors, bps);
  if (hpfs->bmt == nullptr) return ZRV_ALLOC_ERROR;
  hpfsw.bmtBytes = sectors * bps;
  QXRC rc = zrvHpfsRead(zrvHpfsSuper()->BitmapTable.get(), sectors, hpfs->bmt);
  if (rc != 0) {
    // a table not read holds no bitmap LSNs: the mode goes on without one
    free(hpfs->bmt);
    hpfs->bmt = nullptr;
    hpfsw.bmtBytes = 0;
  }
  return rc;
}

// The order matters: the superblock gives the total, root and table LSN, the spareblock the code
// page LSN. Damaged or unreadable parts are reported and replaced by defaults or left out; apart
// from failed memory, the returned code is that of the spareblock read alone.
QXRC zrvHpfsInit(const char *)
{
  QxTraceScope trace("zrvHpfsInit");
  resetState();
  hpfs = &hpfsState.anchor;
  zrvInstallMode(&zrvHpfsMode, hpfs);
  zrva->FsEntryLsn = HPFS_LSN_SUPER;
  u32 store = zrvHpfsStore();
  zrvtSetClusterSize(store, 1);
  hpfsw.bps = zrvtGetSectorSize(store);
  u32 bps = zrvHpfsBps() > HPFS_SECTOR ? zrvHpfsBps() : HPFS_SECTOR;

  hpfs->super = (u8 *)calloc(1, bps);
  hpfs->spr = (u8 *)calloc(1, bps);
  hpfs->bmc = (u8 *)calloc(4, bps);
  if (!hpfs->super || !hpfs->spr || !hpfs->bmc) {
    free(hpfs->super);
    free(hpfs->spr);
    free(hpfs->bmc);
    // Cleared so that resetState does not free the same blocks again.
    hpfs->super = hpfs->spr = hpfs->bmc = nullptr;
    QxPrint("\nError allocating buffer memory\n");
    return trace.rc(ZRV_ALLOC_ERROR);
  }
  if (zrvHpfsRead(HPFS_LSN_SUPER, 1, hpfs->super) != 0) {
    QxPrint("Error reading the HPFS Super-block from disk, possible bad-sector!\n");
  }
  if (zrvIdentifySector(HPFS_LSN_SUPER, hpfs->super) != HST_SUPER) {
    QxPrint("\nNo valid HPFS Super-block found, using defaults\n\n"
            "You might want to use the 'findroot' and 'fixroot'\n"
            "commands to get the correct root-directory value, and\n"
            "to write the now created superblock back to the disk\n");
    // defaults as far as known; an unknown root stays unknown
    (void)zrvHpfsCreateSuper(zrvSelectedPartition(), hpfs->super);
  }
  // a root that is no sector of the volume stays unknown
  u32 t = zrvHpfsTotal();
  u32 root = zrvHpfsSuper()->RootFnode.get();
  hpfs->root = (root != 0 && root < t) ? root : L32_NONE;
  // the table is sized by the volume the store holds, not by a damaged total
  zrva->FsSltHint = zrvHpfsReadLimit() / 4 + 1000;

  if (zrvHpfsReadBmTable() != 0) {
    QxPrint("\nErrors getting bitmap-tables, allocation information unreliable!\n");
  }
  QXRC rc = zrvHpfsRead(HPFS_LSN_SPARE, 1, hpfs->spr);
  if (rc) QxPrint("Error reading the HPFS Spare-block from disk, possible bad-sector!\n");
  if (zrvIdentifySector(HPFS_LSN_SPARE, hpfs->spr) == HST_SPARE) {
    bool dirty = zrvHpfsSpare()->Status & HPFS_SPARE_DIRTY;
    zrva->FsDirty = dirty ? 2 : 0;
    QxPrint("FileSys Dirty bit : %s\n", dirty ? "Dirty" : "Clean");
  } else {
    (void)zrvHpfsSuper2Spare(hpfs->super, hpfs->spr);   // defaults as far as known
    QxPrint("\nNo valid HPFS Spare-block found, using defaults\n"
            "Use the 'FIXSPARE' command to replace the spareblock on the disk too\n\n");
  }
  if (zrvHpfsSetCodePage(zrvHpfsSpare()->CodePageInfo.get()) != 0) {
    QxPrint("\nErrors getting codepage-tables, codepage information unreliable!\n");
  }
  if (QxaOptionYes(QXA_CUR, 'a')) {
    (void)zrvHpfsAllocMap("~");   // its map and limits are shown; the mode is active either way
    zrvShowExpandRoom();
  }
  return trace.rc(rc);
}

// The buffers are freed through the state itself, then hpfs goes to null, on which zrvHpfsTotal
// answers 0 and the allocation map, resize and lookup table build return ZRV_PENDING.
QXRC zrvHpfsClose(void)
{
  return zrvFsCloseState("zrvHpfsClose", [] {
    resetState();
    hpfs = nullptr;
  });
}

void zrvHpfsShortRecord(u32 lsn, size_t len, size_t off, size_t need)
{
  QxPrint("\nThe %u bytes read from LSN 0x%8.8X cannot hold a %u-byte record at offset %u\n", (unsigned)len, lsn,
          (unsigned)need, (unsigned)off);
}

// ------------------------------------------------ probe and volume label

bool zrvHpfsBootSector(const u8 *boot, size_t len)
{
  const S_HPFSBOOT *b = zrvOnDisk<S_HPFSBOOT>(boot, len);
  return b && memcmp(b->FsType, "HPFS    ", 8) == 0;
}

bool zrvHpfsProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  if (p == nullptr || !zrvHpfsBootSector(p->boot, p->bps)) return false;
  snprintf(fsname, size, "HPFS");
  return true;
}

bool zrvHpfsVolumeLabel(const ZRV_PROBE *p, char *label, size_t size)
{
  if (p == nullptr || !zrvHpfsBootSector(p->boot, p->bps)) return false;
  const S_HPFSBOOT *b = zrvOnDisk<S_HPFSBOOT>(p->boot, p->bps);
  // The field has a fixed width and need not end in 0, so its length is given; the loop then
  // strips blanks and zeros from the end. An all-blank label comes back as an empty text with
  // false.
  std::string text((const char *)b->Label, sizeof b->Label);
  while (!text.empty() && (text.back() == ' ' || text.back() == 0)) text.pop_back();
  snprintf(label, size, "%s", text.c_str());
  return !text.empty();
}
