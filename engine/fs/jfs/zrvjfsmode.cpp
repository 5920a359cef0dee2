// JFS mode: the mode record, its state, Init (the two superblock copies
// compared, the block arithmetic, the dirty state) and Close.
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include <cstdlib>
#include <cstring>
#include <vector>

// Runs the JFS mode from Init to Close on one static record that the mode's other files reach
// through jfs. Init clears the record, installs the mode table, reads both superblock copies and
// settles sectors per block, volume size and dirty state from the first. That copy stays in a heap
// buffer owned by the record, while the second lives only long enough to be compared. Later block
// arithmetic divides by blockSectors, so a reset puts 8 there instead of leaving 0.
static jfs_anchor jfsState;
jfs_anchor *jfs = nullptr;

static void resetState(void)
{
  // The buffer is freed before the memset wipes its pointer; a repeated reset then frees null,
  // which does nothing.
  free(jfsState.sb);
  memset(&jfsState, 0, sizeof jfsState);
  jfsState.blockSectors = 8;
}

const ZRV_MODE_OPS zrvJfsMode = {
  .name         = "JFS",
  .id           = ZRV_MODE_JFS,
  .help         = jfs_txt,
  .commands     = &zrvJfsCommands,
  .analysis     = "JFS",
  .bootGeometry = true,
  .FsCommand    = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose      = zrvCloseSlot<zrvJfsClose>,
  .FsIdent      = zrvIdentSlot<zrvSuperIdent<zrvJfsSuperType>>,
  .FsTypes      = zrvTypesSlot<zrvSuperTypes<zrvJfsSuperType>>,
  .FsStype      = zrvStypeSlot<zrvSuperStype<zrvJfsSuperType>>,
  .FsDispl      = zrvDisplSlot<zrvJfsDispl>,
  .FsSltBuild   = zrvSltBuildSlot<zrvJfsSltBuild>,
  .FsFileSaveAs = zrvFileSaveAsSlot<zrvJfsFileSaveAs>,
};

// The larger of the boot sector's 16-bit and 32-bit totals.
static u32 bootTotal(const u8 *boot)
{
  const S_JFSBOOT *b = zrvOnDisk<S_JFSBOOT>(boot, boot ? SECTORSIZE : 0);
  // A total of 0 makes blockArithmetic take the volume size from the superblock instead.
  if (b == nullptr) return 0;
  u32 t16 = b->Sectors16.get();
  u32 t32 = b->Sectors32.get();
  return t16 > t32 ? t16 : t32;
}

// Compares the first copy with the second (sums taken of the second).
static void reportCopies(bool second, u32 sumA, u32 sumB)
{
  QxPrint("\nSuperblocks read  : ");
  // Without a second copy both sums are just 0, so this test must come before the comparisons.
  if (!second) {
    QxPrint("1, 2nd copy unavailable\n");
  } else if (QxHpfsCheckSum(jfs->sb) == sumA) {
    QxPrint("2, exactly equal, wich is unusual\n");
  } else if (zrvJfsStableSum(jfs->sb) == sumB) {
    QxPrint("2, identical, except Status & LogDev/Serial (%sOK%s)\n", CBG, CNN);
  } else {
    QxPrint("2, with more differences then expected (%sSUSPICIOUS%s)\n", CBR, CNN);
  }
}

// Block arithmetic and the size lines, from a valid first copy; without a
// boot total the volume size the superblock describes goes to *claimed.
static void blockArithmetic(u32 *claimed)
{
  const S_JFSUP *sb = zrvOnDisk<S_JFSUP>(jfs->sb, SECTORSIZE);
  u32 n = zrvJfsSuperBlockSectors(sb);
  if (n == 0) {
    QxPrint("%sWarning%s: block size %u with sector size %u is not supported, "
            "using 8 sectors per block\n", CBR, CNN, sb->BlockSize.get(), sb->PhysBlockSize.get());
    // Falling back to 8 keeps the divisions below and in Init from dividing by zero.
    n = 8;
  }
  jfs->blockSectors = n;
  zrvSizeBps("Superblock #sects : ", sb->SizeLo.get(), SECTORSIZE, "\n");
  u64 fromSuper = zrvJfsVolumeSectors(sb, n);
  if (jfs->bootSectors != 0) {
    u64 extra = (u64)n * (sb->LogPxd.length() + sb->FsckPxd.length());
    // The boot total also covers the log and the FSCK area, so both come off and the rest is cut
    // to whole blocks: 1000007 sectors, n = 8 and 100 such blocks give (1000007 - 800) / 8 * 8 =
    // 999200. The comparison stops the unsigned subtraction from wrapping.
    u64 s = extra > jfs->bootSectors ? 0 : (jfs->bootSectors - extra) / n * n;
    if (s != sb->SizeLo.get() || sb->SizeHi.get() != 0) {
      zrvSizeBps("Calculated #sects : ", (u32)s, SECTORSIZE, " (should be equal!)\n");
    }
  } else {
    *claimed = fromSuper > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)fromSuper;
  }
  // Any nonzero state counts as dirty, a plain mounted one (1) included.
  zrva->FsDirty = sb->State.get() != 0 ? 2 : 0;
}

// A failed allocation or read of the first copy sets the return code but does not stop Init: the
// mode stays installed and sizes come from the boot total and 8 sectors per block. Trouble with
// the second copy is only printed.
QXRC zrvJfsInit(const char *)
{
  QxTraceScope trace("zrvJfsInit");
  resetState();
  jfs = &jfsState;
  zrvInstallMode(&zrvJfsMode, jfs);
  zrva->FsEntryLsn = JFS_SUPER1_LSN;

  u32 store = zrvtGetDefaultStore();
  jfs->bps = zrvtGetSectorSize(store);
  jfs->bootSectors = bootTotal(zrva->boot);
  u32 claimed = jfs->bootSectors;

  QXRC rc = 0;
  // The buffer must take one store sector, and a full SECTORSIZE for the checksums when store
  // sectors are smaller.
  size_t room = jfs->bps > SECTORSIZE ? jfs->bps : SECTORSIZE;
  jfs->sb = (u8 *)calloc(1, room);
  if (jfs->sb == nullptr) {
    rc = ZRV_ALLOC_ERROR;
  } else {
    std::vector<u8> second(room);
    bool haveSecond = false;
    u32 sumA = 0, sumB = 0;
    if (zrvtRead(store, JFS_SUPER2_LSN, 1, second.data()) != 0) {
      QxPrint("Error reading 2nd JFS Super-block\n");
    } else if (!zrvJfsIsSuper(second.data(), room)) {
      QxPrint("No 2nd JFS Super-block found at 0x%2.2x\n", JFS_SUPER2_LSN);
    } else {
      haveSecond = true;
      sumA = QxHpfsCheckSum(second.data());
      sumB = zrvJfsStableSum(second.data());
    }
    rc = zrvtRead(store, JFS_SUPER1_LSN, 1, jfs->sb);
    if (rc != 0) {
      QxPrint("Error reading 1st JFS Super-block\n");
    } else if (!zrvJfsIsSuper(jfs->sb, room)) {
      QxPrint("No 1st JFS Super-block found at 0x%2.2x\n", JFS_SUPER1_LSN);
    } else {
      reportCopies(haveSecond, sumA, sumB);
      blockArithmetic(&claimed);
    }
  }
  // A total read from the disk never makes the store larger: the volume the
  // mode works on ends where the store ends.
  u32 held = zrvtQueryStoreType(store, nullptr, nullptr) == ZRV_ST_UNUSED ? 0 : zrvtGetLogicalSize(store);
  jfs->volSectors = claimed < held ? claimed : held;
  if (claimed > held) {
    QxPrint("%sWarning%s: the volume claims 0x%8.8X sectors, the store holds 0x%8.8X only\n",
            CBR, CNN, claimed, held);
  }
  // Works from the claimed size, not from the one cut to the store.
  jfs->lastBlock = claimed / jfs->blockSectors;
  QxPrint("Largest Block  Nr : 0x%8.8X\n", jfs->lastBlock);
  zrvSizeBps("Bootsector #sects : ", jfs->bootSectors, SECTORSIZE, "\n");
  QxPrint("Sectors / block   : %u\n", jfs->blockSectors);
  zrvtSetClusterSize(store, (u16)jfs->blockSectors);
  nav.up   = 0x80;
  nav.xtra = JFS_SUPER2_LSN;
  return trace.rc(rc);
}

QXRC zrvJfsClose(void)
{
  return zrvFsCloseState("zrvJfsClose", [] {
    resetState();
    jfs = nullptr;
  });
}
