// JFS mode: the two superblock copies, the volume status, block arithmetic
// and the OS/2 boot sector of a JFS volume. What the mode's files offer each
// other and the engine.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "support/ondisk/jfs.h"

// The mode's state (FsModeInfo points at it while the mode is active).
struct jfs_anchor {
  u32 bootSectors;      // volume size by the boot sector's totals, 0 when it has none
  u32 lastBlock;        // largest block number
  u32 blockSectors;     // sectors per block; 8 when no superblock says otherwise
  u8 *sb;               // the first superblock (one sector)
  // working values, derived at Init
  u32 volSectors;       // volume size: boot total, else from the superblock; never past the store
  u16 bps;              // sector size of the store at Init
};

extern jfs_anchor *jfs;                // NULL while the mode is not active
extern const char **const jfs_txt;
extern const QX_CMDTABLE zrvJfsCommands;
extern const ZRV_MODE_OPS zrvJfsMode;

[[nodiscard]] QXRC zrvJfsInit(const char *fsname);
[[nodiscard]] QXRC zrvJfsClose(void);

// ------------------------------------------------- superblock arithmetic
// Pure functions over one sector (len bytes); safe on any contents.
bool zrvJfsIsSuper(const u8 *sector, size_t len);
// Sectors per block: block size 512..4096 and a power of two over a
// physical block size of 512; 0 for anything else (the caller takes 8).
u32  zrvJfsSuperBlockSectors(const S_JFSUP *sb);
// The volume a superblock describes: its size plus n blocks for each of the
// inline log and the fsck work area.
u64  zrvJfsVolumeSectors(const S_JFSUP *sb, u32 blockSectors);
// Checksum of a superblock with its state, log device and log serial cleared.
u32  zrvJfsStableSum(const u8 *sector);

u32  zrvJfsBlock2LSN(u32 block);
u32  zrvJfsLSN2Block(u32 lsn);

// ----------------------------------------------------------------- views
extern const struct ZRV_SUPER_TYPE zrvJfsSuperType;
[[nodiscard]] QXRC zrvJfsDispl(u32 psn, const u8 *type, const u8 *sector);
[[nodiscard]] QXRC zrvJfsSltBuild(void *state);
[[nodiscard]] QXRC zrvJfsFileSaveAs(u32 lsn, const char *path, const char *name);
[[nodiscard]] QXRC zrvJfsSuperBlock(const S_JFSUP *sb);
void zrvJfsDisplayStatus(const char *label, u32 state);
char *zrvtrSpxd(char *buf, const char *label, u32 blockSectors, const S_PXD *pxd, const char *trailer);
void zrvSpxd(const char *label, u32 blockSectors, const S_PXD *pxd, const char *trailer);

// ------------------------------------------------------------- writers
// which: 1 the first copy, 2 the second, 3 both; rc of the first failure.
[[nodiscard]] QXRC zrvJfsWriteSuperBlocks(u32 which);
// The same for any image of `len` bytes (the second copy changed apart, a
// whole sector the operator edited): only those bytes of each sector change.
[[nodiscard]] QXRC zrvJfsWriteCopies(const u8 *sector, size_t len, u32 which);
// The first superblock read again into jfs->sb (left as it is when the read fails).
[[nodiscard]] QXRC zrvJfsReloadFirst(void);
[[nodiscard]] QXRC zrvJfsMkBootRec(const S_JFSUP *sb);
