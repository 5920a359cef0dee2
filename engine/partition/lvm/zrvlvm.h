// OS/2 LVM sectors: the information sector (DLAT) at the end of every MBR
// and EBR track, the signature sector at the end of every LVM volume, and
// the drive-link and bad-block feature sectors; their checksum, the matching
// pass of the partition reader, the displays and the editing operation.
#pragma once
#include "engine/core/zrv.h"
#include "engine/partition/zrvpread.h"
#include "support/ondisk/lvm.h"
#include <cstddef>

#define ZRV_LVM_DRIVELINK 100       // feature ids
#define ZRV_LVM_BBR       101
#define ZRV_LVM_DISKSERIAL 0x7B3C4A00u   // default disk serial, plus the disk number

extern const char sg_lvinf[8];
extern const char sg_lvsig[8];
extern const char sg_lvrem[8];

// The records, defined with the on-disk records.
typedef ZRV_LVM_INFO          S_LVINF;
typedef ZRV_LVM_FEATURE       S_LVFEAT;
typedef ZRV_LVM_SIGNATURE     S_LVSIG;
typedef ZRV_LVM_LINK          S_LVLINK;
typedef ZRV_LVM_DLINK_FEATURE S_LVDLF;
typedef ZRV_LVM_DLINK_TABLE   S_LVDLT;
typedef ZRV_LVM_BBR_FEATURE   S_LVBBF;
typedef ZRV_LVM_BBR_PAIR      S_LVBBPAIR;
typedef ZRV_LVM_BBR_TABLE     S_LVBBT;

#define ZRV_LVM_CRC_INFO  offsetof(S_LVINF, crc)    // 8: information and signature sectors
#define ZRV_LVM_CRC_FEAT  offsetof(S_LVDLF, crc)    // 4: feature and table sectors

// Checksum of a 512-byte LVM sector with its field at `crcOffset` taken as 0.
u32  zrvLvmSectorCrc(const u8 *sector, size_t crcOffset);
// The checksum the sector holds at `crcOffset`.
u32  zrvLvmStoredCrc(const u8 *sector, size_t crcOffset);
// Stores the right checksum in the sector.
void zrvLvmSetCrc(u8 *sector, size_t crcOffset);

#define ZRV_OPT_MENU      0x7C      // the long option "menu"

// Reading (zrvlvm.cpp)
// A name field of `field`'s 20 bytes, printable, in dest (at least 21 bytes).
char *zrvLvmVisible(char *dest, size_t size, const char *field);
[[nodiscard]] QXRC zrvPartLvmMatch(u8 *sector, u32 phase, S_CBINFO *cbi);
// The partition that entry `index` of the information sector at PSN
// `sectorPsn` describes: one whose table lies in that track, named there by
// no earlier entry. NULL for an entry of no partition there (obsolete: a
// partition gone, one of another track, a second entry of one partition).
S_PARTINFO *zrvLvmEntryPart(const S_LVINF *inf, int index, u32 sectorPsn, u16 disk);
void zrvMergeLvmDriveInfo(bool preferLvm);

// Displays (zrvlvmshow.cpp)
[[nodiscard]] QXRC zrvFdskLvmInfo(const u8 *sector);
[[nodiscard]] QXRC zrvFdskLvmSign(const u8 *sector);
[[nodiscard]] QXRC zrvFdskLvmDlf(const u8 *sector);
[[nodiscard]] QXRC zrvFdskLvmDlt(const u8 *sector);
[[nodiscard]] QXRC zrvFdskLvmBBf(const u8 *sector);
[[nodiscard]] QXRC zrvFdskLvmBBt(const u8 *sector);
[[nodiscard]] QXRC zrvFdskLvmProcessCRC(u8 *sector, size_t crcOffset);
void zrvFdskLvmProcessClass(u32 featureClass, u32 top);
void zrvFdskLvmDisplayClass(const char *label, u32 featureClass, const char *trail);
// The FDISK-mode display of the LVM sector types 'B', 'd', 'D', 'f', 'F';
// 217 for any other type.
[[nodiscard]] QXRC zrvFdskLvmDisplay(u8 type, const u8 *sector);

// Editing (zrvlvmedit.cpp): the operation of the LVM commands, in the
// sector-operation form of the iterators; the header of a new information
// sector; the recovery of an entry from the signature sector (mode 0
// verbose, 1 quiet); the partition serial in a drive-link sector.
[[nodiscard]] QXRC zrvFdskLvmSetInfo(u8 *sector, u32 phase, S_CBINFO *cbi);
void zrvInitLvmDskInfo(u8 *sector, S_DISKINFO *disk, const S_PARTINFO *p);
bool zrvInitInfoFromSig(u8 *sector, int index, u32 mode, const S_PARTINFO *p);
[[nodiscard]] QXRC zrvFdskLvmSetDriveLink(u32 psn, u32 newDisk, u32 newPart, u32 oldPart);

// Commands (zrvlvmcmd.cpp): LVM and LVMSET, LVMSHOW, VCU.
[[nodiscard]] QXRC zrvFdskCmdLvm(const char *word);
// The LVM information edit of one partition with a prepared request; in
// batch mode when a larger command runs it as one of its steps.
[[nodiscard]] QXRC zrvLvmSetInfoFor(S_PARTINFO *p, S_CBINFO *cbi, bool batch);
[[nodiscard]] QXRC zrvFdskCmdLvmShow(const char *word);
[[nodiscard]] QXRC zrvFdskCmdVcu(const char *word);

// What VCU keeps of each partition while it rebuilds the LVM information.
#pragma pack(push, 1)
struct S_LVMPRESERVE {
  u8   onMenu;          // 1: the partition had a boot-manager/LVM name
  char letter;          // drive letter, 0 none
  char name[21];
};
static_assert(sizeof(S_LVMPRESERVE) == 23, "VCU record");
#pragma pack(pop)
// One record per PID from 0 to the partition count (index 0 stays empty);
// the caller frees it; NULL without partitions or memory.
S_LVMPRESERVE *zrvLvmVcuPreservation(void);
