// Reading the partitioning of the disks into the model (zrvpread.cpp), the
// callback record of the partition-table iterators, and the probes of other
// layers that the reader asks.
#pragma once
#include <utility>
#include <vector>
#include "engine/core/zrv.h"

// Builds the model of every disk; a non-zero disk number shows that disk's
// reading.
[[nodiscard]] QXRC        zrvReadDiskInfo(u16 verboseDisk);
// Opens (true) and closes a window in which a build that reports the same
// warnings as the window's build before it prints nothing: one command that
// builds the model several times (a mount and its listing) warns once.
// Windows nest.
void        zrvReaderWarningsOnce(bool open);
// zrvpread.cpp, zrvprobe.cpp and zrvpfacts.cpp: the parts of the build
#define ZRV_RC_TABLE_FULL   98      // the partition table holds its maximum
#define ZRV_RC_NO_MBR       96      // first sector is no partition table
#define ZRV_RC_NO_EBR_SIG   97      // an EBR without its signature
#define ZRV_MAX_EBRS        80      // EBRs read beyond this end the walk
[[nodiscard]] QXRC        zrvReadPartInfo(u16 disk);
[[nodiscard]] QXRC        zrvAddPartInfo(u16 disk, u16 tablenr, u16 entry, u16 ordinal, u32 tablePsn,
                           const u8 *table, S_PARTINFO *ebr);
// The MBR entry of the container whose chain the model holds, -1 for none.
int         zrvWalkedExtEntry(u16 disk);
// The sectors (first, last) of each container entry of the disk whose chain
// is not walked: free areas stop short of them.
const std::vector<std::pair<u32, u32>> &zrvUnwalkedContainers(u16 disk);
S_PARTINFO *zrvAddEbrInfo(u16 disk, u16 tablenr, u16 entry, u32 tablePsn, const u8 *table);
S_PARTINFO *zrvNewEbrInfo(const S_PARTINFO *copy);
[[nodiscard]] bool        zrvInsertInMemEbrChain(u16 disk, S_PARTINFO *old, S_PARTINFO *fresh, S_PARTINFO ***lastSlot);
S_PARTINFO *zrvAddFreeSpaceInfo(S_PARTINFO *next, u16 disk, u32 first, u32 last);
void        zrvLinuxNativeInfo(const u8 *boot, S_PARTINFO *p);
void        zrvSetRelDiskPart(void);
void        zrvCalculateDriveLetters(void);
u16         zrvCorrelateDriveVolumes(void);
void        zrvSetOsFreeSpace(void);
void        zrvAdditionalDiskInfo(void);
void        zrvSetExpandSize(void);

// What a partition holds is named by the modes: the reader walks the mode
// table (zrvHookModeNames) for their probe and volumeLabel.

struct S_CBINFO;
// The LVM information, boot manager and iterator code the reader calls
// (zrvlvm.cpp, zrvbmname.cpp, zrvpiter.cpp).
typedef QXRC (*ZRV_SECTOR_OP)(u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvItteratePlvm(ZRV_SECTOR_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvPartLvmMatch(u8 *sector, u32 phase, S_CBINFO *cbi);
void        zrvMergeLvmDriveInfo(bool preferLvm);
bool        zrvFdskGetBmiIndex(u16 disk, const S_PTENTRY *entry, const u8 *table, int *index);

// ---------------------------------------------------------------------------
// Callback record of the partition-table iterators

struct S_MCSNUMBER;
struct S_CBINFO {
  u16   disknr;
  u32   newMbr;
  u32   newEbr;
  u32   Related;
  u32   useBootSector;
  u32   noWrite;
  u32   verbose;
  u32   Confirmed;
  u32   stopOnSkip;
  u8    ptype;
  u8    ntype;
  u32   Option;
  u32   Flag;
  u32   thisSn;
  u32   sn;
  u32   snCount;
  S_MCSNUMBER *posInfo;
  S_MCSNUMBER *sizeInfo;
  void *partInfo;
  u32   updated;
  char  pname[260];
  u32   flag2;
  u32   flag3;
  u32   state;
  u32   number;
  char  lvmNote[32];
  char  shortName[16];
  char  partName[22];
  char  volName[22];
  // The LVM serials a caller gives as values, as the -lvmsnp, -lvmsnv,
  // -lvmsnd and -lvmsnb options give them (bit 1 << ZRV_SN_... set for each
  // given), and -J: a type 0x35 partition that is an LVM/JFS one.
  u32   serialsGiven;
  u32   serials[4];
  u32   jfsVolume;
  // A sector that cannot be read is named and passed over (as "no changes")
  // instead of ending the walk, the first such rc kept in unreadRc: a save
  // keeps every sector it could read.
  u32   passUnread;
  QXRC  unreadRc;
};
enum { ZRV_SN_PART, ZRV_SN_VOL, ZRV_SN_DISK, ZRV_SN_BOOT };
