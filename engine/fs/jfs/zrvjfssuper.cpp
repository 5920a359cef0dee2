// JFS superblock: recognition, the block arithmetic taken from it, the
// sector type of the mode and the superblock display.
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include <cstring>
#include <ctime>

// Recognises a JFS superblock by its magic, derives block and volume sizes from it, and prints it.
// Init applies the size functions to a copy it has recognised; block and sector numbers are then
// converted with the factor kept in jfs, or 8 when no mode is open. LSNs that do not fit in 32
// bits become L32_NONE, and sector counts are clamped for printing. The display takes its fields
// from the sector passed in but its block factor from the open mode.
bool zrvJfsIsSuper(const u8 *sector, size_t len)
{
  const S_JFSUP *sb = zrvOnDisk<S_JFSUP>(sector, len);
  return sb != nullptr && memcmp(sb->Magic, JFS_MAGIC, 4) == 0;
}

// Returns 0 for a block layout the mode cannot work with. A power of two shares no bit with the
// number below it, so 4096 passes and gives 8 at 512-byte sectors, while 3000 fails.
u32 zrvJfsSuperBlockSectors(const S_JFSUP *sb)
{
  u32 bsize = sb->BlockSize.get();
  if (sb->PhysBlockSize.get() != SECTORSIZE) return 0;
  if (bsize < 512 || bsize > 4096 || (bsize & (bsize - 1)) != 0) return 0;
  return bsize / SECTORSIZE;
}

// Adds the log and FSCK areas to the size field, the reverse of the subtraction in
// blockArithmetic: 999200 sectors plus 100 blocks of 8 make 1000000.
u64 zrvJfsVolumeSectors(const S_JFSUP *sb, u32 blockSectors)
{
  u64 size = ((u64)sb->SizeHi.get() << 32) | sb->SizeLo.get();
  u64 extra = (u64)blockSectors * ((u64)sb->LogPxd.length() + sb->FsckPxd.length());
  // Compared before adding, since the sum itself could wrap; a size too large saturates.
  return size > ~0ull - extra ? ~0ull : size + extra;
}

// Clears the fields in which the two copies may differ, working on a local copy so the caller's
// buffer keeps them. The sector must hold at least SECTORSIZE bytes.
u32 zrvJfsStableSum(const u8 *sector)
{
  u8 copy[SECTORSIZE];
  memcpy(copy, sector, sizeof copy);
  S_JFSUP *sb = zrvOnDiskW<S_JFSUP>(copy, sizeof copy);
  sb->State.set(0);
  sb->LogDev.set(0);
  sb->LogSerial.set(0);
  return QxHpfsCheckSum(copy);
}

static u32 blockSectors(void) { return jfs && jfs->blockSectors ? jfs->blockSectors : 8; }

u32 zrvJfsBlock2LSN(u32 block)
{
  u64 lsn = (u64)block * blockSectors();
  // At 8 sectors per block, block 100 is LSN 800; block 0x20000000 would be 0x100000000, past 32
  // bits, and gives L32_NONE.
  return lsn >= L32_NONE ? L32_NONE : (u32)lsn;
}

// Rounds down: at 8 sectors per block, LSNs 800 to 807 all lie in block 100.
u32 zrvJfsLSN2Block(u32 lsn) { return lsn / blockSectors(); }

// ------------------------------------------------------------ sector types

#define JST_SUPER 's'

const ZRV_SUPER_TYPE zrvJfsSuperType = {"JFS", JST_SUPER, "JFS  superblock  ", zrvJfsIsSuper};

QXRC zrvJfsDispl(u32, const u8 *type, const u8 *sector)
{
  // Bit 7 of the type is ignored, so 0xF3 is shown like 's' (0x73). ZRV_PENDING tells the caller
  // nothing was displayed.
  if (type == nullptr || (*type & 0x7F) != JST_SUPER || sector == nullptr) return ZRV_PENDING;
  return zrvJfsSuperBlock(zrvOnDisk<S_JFSUP>(sector, SECTORSIZE));
}

QXRC zrvJfsSltBuild(void *)
{
  // the volume ends with the store; a store that is not open holds nothing
  u32 store = zrvtGetDefaultStore();
  u32 held = zrvtQueryStoreType(store, nullptr, nullptr) == ZRV_ST_UNUSED ? 0 : zrvtGetLogicalSize(store);
  // A volSectors of 0 carries no size, so the store's own size stands in.
  u32 end = jfs && jfs->volSectors ? jfs->volSectors : held;
  zrvSlTableAdd(end, 0xFFFFFF, 0xAE, 0, 0);
  return 0;
}

QXRC zrvJfsFileSaveAs(u32, const char *, const char *)
{
  QxPrint("\nzrvJfsFileSaveAs Not implemented yet\n");
  return 0;
}

// --------------------------------------------------------------- display

void zrvJfsDisplayStatus(const char *label, u32 state)
{
  QxPrint("%s%u          = ", label, state);
  if (state == 0) {
    QxPrint("%sUnmounted and clean", CBG);
  } else if (state == 1) {
    QxPrint("%sMounted cleanly", CBG);
  } else {
    QxPrint("%s", CBR);
    // States 0 and 1 were taken above, so bit 0 here comes with a higher bit; state 3 prints
    // "Mounted, but Dirty; ".
    if (state & 1) QxPrint("Mounted, but ");
    if (state & 2) QxPrint("Dirty; ");
    if (state & 4) QxPrint("Log redo failed. CHK needed ");
    if (state & 8) QxPrint("Extend FS in progress. CHK needed");
  }
  QxPrint("%s\n", CNN);
}

// Appends to what buf already holds, so buf must be terminated and have room for the label, the
// numbers and the trailer.
char *zrvtrSpxd(char *buf, const char *label, u32 blockSectors, const S_PXD *pxd, const char *trailer)
{
  u64 addr = pxd->address();
  u32 len = pxd->length();
  sprintf(buf + strlen(buf), "%s0x%02X%08X ", label, (u32)(addr >> 32), (u32)addr);
  sprintf(buf + strlen(buf), "Size: 0x%4.4x blocks = ", len);
  u64 sectors = (u64)len * blockSectors;
  return zrvtrSizeBps(buf, "", sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)sectors, SECTORSIZE, trailer);
}

void zrvSpxd(const char *label, u32 blockSectors, const S_PXD *pxd, const char *trailer)
{
  char line[256] = "";
  QxPrint("%s", zrvtrSpxd(line, label, blockSectors, pxd, trailer));
}

// A size in sectors that came from 64-bit arithmetic on disk values.
static void sizeLine(const char *lead, u64 sectors)
{
  // Clamped because a plain cast would show 0x100000008 sectors as 8.
  zrvSizeBps(lead, sectors > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)sectors, SECTORSIZE, "\n");
}

QXRC zrvJfsSuperBlock(const S_JFSUP *sb)
{
  u32 n = blockSectors();
  u32 version = sb->Version.get();
  QxPrint("Formatted by  JFS : %u          = ", version);
  if (version < 2) QxPrint("I386 %sOS2 %sArc %sWsEB%s\n", CBG, CBY, CBM, CNN);
  else QxPrint("%sNew JFS version!%s, Update time!\n", CBR, CNN);
  zrvJfsDisplayStatus("Filesystem status : ", sb->State.get());
  u32 f = sb->Flags.get();
  if (f & JFS_FL_AIX)        QxPrint("AIX  style naming : %sYes%s\n", CBR, CNN);
  if (f & JFS_FL_OS2)        QxPrint("OS/2 style naming : Yes\n");
  if (f & JFS_FL_DCE)        QxPrint("DCE  style naming : %sYes%s\n", CBR, CNN);
  if (f & JFS_FL_UNICODE)    QxPrint("Unicode    naming : Yes\n");
  if (f & JFS_FL_GCOMMIT)    QxPrint("Group (1)  commit : Yes\n");
  if (f & JFS_FL_LAZYCOMMIT) QxPrint("Lazy       commit : Yes\n");
  if (f & JFS_FL_TMPFS)      QxPrint("Temporary Fsystem : Yes, no commit/Log\n");
  if (f & JFS_FL_INLMOVE)    QxPrint("Inline log status : Being moved!\n");
  if (f & JFS_FL_BADSAIT)    QxPrint("Sec A-Inode table : %sBad%s\n", CBR, CNN);
  if (f & JFS_FL_SPARSE)     QxPrint("Sparse files used : Yes\n");
  if (f & JFS_FL_DASDENABLE) QxPrint("DASD  user limits : Enabled\n");
  if (f & JFS_FL_DASDPRIME)  QxPrint("DASD  CHK on boot : Yes\n");
  // The high word is set from 2^32 sectors on, and the total printed below is the low word alone.
  if (sb->SizeHi.get() != 0) {
    QxPrint("Total sectors HI  : 0x%8.8x %s> 2Tb is unsupported!!%s\n", sb->SizeHi.get(), CBR, CNN);
  }
  sizeLine("Total     sectors : ", sb->SizeLo.get());
  u32 pb = sb->PhysBlockSize.get();
  // A zero sector size on disk prints 0 instead of dividing by zero.
  QxPrint("Sects/block &size : %u = %u bytes\n", pb ? sb->BlockSize.get() / pb : 0, sb->BlockSize.get());
  sizeLine("Aggregate    size : ", (u64)sb->AgSize.get() * n);
  QxPrint("Blocks/ aggregate : %u\n", sb->AgSize.get());
  zrvSpxd("SA InodeTable @Bl : ", n, &sb->Ait2, "\n");
  zrvSpxd("SA Inode map  @Bl : ", n, &sb->Aim2, "\n");
  QxPrint("LOG DeviceAddress : 0x%8.8x   Ser.: 0x%8.8x\n", sb->LogDev.get(), sb->LogSerial.get());
  zrvSpxd("Inline log    @Bl : ", n, &sb->LogPxd, "\n");
  zrvSpxd("FSCK workarea @Bl : ", n, &sb->FsckPxd, "\n");
  sizeLine("Area size FsckLog : ", (u64)sb->FsckLogLen.get() * n);
  QxPrint("Current   FsckLog : %u          = ", sb->FsckLog);
  switch (sb->FsckLog) {
  case 0:  QxPrint("   None\n"); break;
  case 1:  QxPrint("  First one\n"); break;
  case 2:  QxPrint(" Second one\n"); break;
  default: QxPrint("%sIllegal value%s\n", CBR, CNN); break;
  }
  char when[32] = "Never";
  time_t t = (time_t)sb->Time.get();
  if (t != 0) {
    const struct tm *lt = localtime(&t);
    // strftime leaves the buffer's contents unspecified when it returns 0, so the text is
    // replaced.
    if (lt == nullptr || strftime(when, sizeof when, "%a %b %d %H:%M:%S %Y", lt) == 0) strcpy(when, "?");
  }
  QxPrint("Last Update  time : %-24.24s\n", when);
  QxPrint("Last Update  nsec : 0x%8.8x\n", sb->TimeNsec.get());
  char name[12];
  // The twelfth byte stays 0 and terminates a name that fills all 11.
  char raw[12] = {};
  memcpy(raw, sb->VolName, 11);
  QxPrint("FS volume name    : %-11.11s\n", zrvVisibleName(name, sizeof name, raw));
  nav.down = JFS_SUPER2_LSN;
  nav.xtra = JFS_SUPER2_LSN;
  return 0;
}
