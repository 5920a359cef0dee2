// OS/2 LVM sectors: the information sector (DLAT) at the end of every MBR
// and EBR track, the signature sector at the end of every LVM volume, and
// the drive-link and bad-block feature sectors; their checksum, the matching
// pass of the partition reader, the displays and the editing operation.
#pragma once
#include "engine/core/zrv.h"
#include "engine/partition/zrvpread.h"
#include <bit>
#include <cstddef>

// The records are read by copying whole sectors into them.
static_assert(std::endian::native == std::endian::little, "LVM records are little-endian");

#define ZRV_LVM_NAME      20
#define ZRV_LVM_ENTRIES   4
#define ZRV_LVM_FEATURES  10
#define ZRV_LVM_LINKS     60        // pairs in a drive-link feature sector
#define ZRV_LVM_PAIRS     62        // pairs in a drive-link or BBR table sector
#define ZRV_LVM_DRIVELINK 100       // feature ids
#define ZRV_LVM_BBR       101
#define ZRV_LVM_DISKSERIAL 0x7B3C4A00u   // default disk serial, plus the disk number

extern const char sg_lvinf[8];
extern const char sg_lvsig[8];
extern const char sg_lvrem[8];

#pragma pack(push, 1)
struct S_LVINF {
  char     signature[8];
  u32      crc;
  u32      diskSerial;
  u32      bootDiskSerial;
  u32      installFlags;
  u32      cylinders;
  u32      heads;
  u32      sectors;
  char     diskName[ZRV_LVM_NAME];
  u8       bootFlag;
  u8       fill1[3];
  S_LVPART entries[ZRV_LVM_ENTRIES];
  u8       fill2[212];
};
static_assert(sizeof(S_LVINF) == 512, "LVM information sector");
static_assert(offsetof(S_LVINF, diskName) == 0x24 && offsetof(S_LVINF, entries) == 0x3C, "DLAT layout");

struct S_LVFEAT {
  u32 id;
  u32 primaryPsn;
  u32 secondaryPsn;
  u32 size;
  u16 versionMajor;
  u16 versionMinor;
  u8  active;
  u8  fill[3];
};
static_assert(sizeof(S_LVFEAT) == 24, "LVM feature entry");

struct S_LVSIG {
  char     signature[8];
  u32      crc;
  u32      partSerial;
  u32      firstPsn;
  u32      lastPsn;
  u32      size;
  u32      reserved;
  u32      reportedSize;
  u32      bootDiskSerial;
  u32      volSerial;
  u32      fakeEbrPsn;
  u16      versionMajor;
  u16      versionMinor;
  char     partName[ZRV_LVM_NAME];
  char     volName[ZRV_LVM_NAME];
  S_LVFEAT features[ZRV_LVM_FEATURES];
  char     letter;
  u8       fakeEbrActive;
  char     comment[81];
  char     diskName[ZRV_LVM_NAME];
  u32      sequenceNr;
  u32      nextAggregate;
  u8       fill[69];
};
static_assert(sizeof(S_LVSIG) == 512, "LVM signature sector");
static_assert(offsetof(S_LVSIG, features) == 0x5C && offsetof(S_LVSIG, letter) == 0x14C &&
              offsetof(S_LVSIG, diskName) == 0x19F && offsetof(S_LVSIG, nextAggregate) == 0x1B7,
              "signature layout");

struct S_LVLINK {
  u32 diskSerial;
  u32 partSerial;
};

struct S_LVDLF {
  char     signature[4];
  u32      crc;
  u32      sequenceNr;
  u32      linksInUse;
  S_LVLINK links[ZRV_LVM_LINKS];
  u32      aggregateSerial;
  u32      featureClass;
  u32      topOfClass;
  u32      featureSequenceNr;
};
static_assert(sizeof(S_LVDLF) == 512, "drive-link feature sector");

struct S_LVDLT {
  char     signature[4];
  u32      crc;
  u32      sequenceNr;
  S_LVLINK links[ZRV_LVM_PAIRS];
  u8       fill[4];
};
static_assert(sizeof(S_LVDLT) == 512, "drive-link table sector");

struct S_LVBBF {
  char signature[4];
  u32  crc;
  u32  sequenceNr;
  u32  tableSize;
  u32  entriesInUse;
  u32  sectorsInTable;
  u32  firstReplacement;
  u32  lastReplacement;
  u32  replacementCount;
  u32  globalFlags;
  u32  featureClass;
  u32  topOfClass;
  u32  featureSequenceNr;
  u8   fill[460];
};
static_assert(sizeof(S_LVBBF) == 512, "BBR feature sector");

struct S_LVBBPAIR {
  u32 badSector;
  u32 replacement;
};

struct S_LVBBT {
  char       signature[4];
  u32        crc;
  u32        sequenceNr;
  S_LVBBPAIR pairs[ZRV_LVM_PAIRS];
  u8         fill[4];
};
static_assert(sizeof(S_LVBBT) == 512, "BBR table sector");
#pragma pack(pop)

#define ZRV_LVM_CRC_INFO  offsetof(S_LVINF, crc)    // 8: information and signature sectors
#define ZRV_LVM_CRC_FEAT  offsetof(S_LVDLF, crc)    // 4: feature and table sectors

// Checksum of a 512-byte LVM sector with its field at `crcOffset` taken as 0.
u32  zrvLvmSectorCrc(const u8 *sector, size_t crcOffset);
// Stores the right checksum in the sector.
void zrvLvmSetCrc(u8 *sector, size_t crcOffset);

#define ZRV_OPT_MENU      0x7C      // the long option "menu"

// Reading (zrvlvm.cpp)
// A name field of `field`'s 20 bytes, printable, in dest (at least 21 bytes).
char *zrvLvmVisible(char *dest, size_t size, const char *field);
QXRC zrvPartLvmMatch(u8 *sector, u32 phase, S_CBINFO *cbi);
void zrvMergeLvmDriveInfo(bool preferLvm);

// Displays (zrvlvmshow.cpp)
QXRC zrvFdskLvmInfo(const u8 *sector);
QXRC zrvFdskLvmSign(const u8 *sector);
QXRC zrvFdskLvmDlf(const u8 *sector);
QXRC zrvFdskLvmDlt(const u8 *sector);
QXRC zrvFdskLvmBBf(const u8 *sector);
QXRC zrvFdskLvmBBt(const u8 *sector);
QXRC zrvFdskLvmProcessCRC(u8 *sector, u32 *crcField);
void zrvFdskLvmProcessClass(u32 featureClass, u32 top);
void zrvFdskLvmDisplayClass(const char *label, u32 featureClass, const char *trail);
// The FDISK-mode display of the LVM sector types 'B', 'd', 'D', 'f', 'F';
// 217 for any other type.
QXRC zrvFdskLvmDisplay(u8 type, const u8 *sector);

// Editing (zrvlvmedit.cpp): the operation of the LVM commands, in the
// sector-operation form of the iterators; the header of a new information
// sector; the recovery of an entry from the signature sector (mode 0
// verbose, 1 quiet); the partition serial in a drive-link sector.
QXRC zrvFdskLvmSetInfo(u8 *sector, u32 phase, S_CBINFO *cbi);
void zrvInitLvmDskInfo(u8 *sector, S_DISKINFO *disk, const S_PARTINFO *p);
bool zrvInitInfoFromSig(u8 *sector, int index, u32 mode, const S_PARTINFO *p);
QXRC zrvFdskLvmSetDriveLink(u32 psn, u32 newDisk, u32 newPart, u32 oldPart);

// Commands (zrvlvmcmd.cpp): LVM and LVMSET, LVMSHOW, VCU.
QXRC zrvFdskCmdLvm(const char *word);
QXRC zrvFdskCmdLvmShow(const char *word);
QXRC zrvFdskCmdVcu(const char *word);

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
