// Partitioning: the disk and partition model, its lookups, FDISK argument
// parsing and the FDISK mode. The one public header of engine/partition.
#pragma once
#include "zrv.h"

// ---------------------------------------------------------------------------
// On-disk records that the model keeps copies of

#pragma pack(push, 1)
// One partition-table entry (MBR or EBR), 16 bytes.
struct S_PTENTRY {
  u8  status;      // 0x80 active
  u8  startHead;
  u8  startSec;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
  u8  startCyl;
  u8  type;
  u8  endHead;
  u8  endSec;
  u8  endCyl;
  u32 relStart;
  u32 sectors;
};
static_assert(sizeof(S_PTENTRY) == 16, "partition table entry is 16 bytes");

// One partition entry of an LVM information sector (DLAT), 60 bytes.
struct S_LVPART {
  u32  volSerial;
  u32  partSerial;
  u32  size;
  u32  start;
  u8   onMenu;
  u8   installable;
  char letter;
  u8   reserved;
  char volName[20];
  char partName[20];
};
static_assert(sizeof(S_LVPART) == 60, "LVM DLAT entry is 60 bytes");
#pragma pack(pop)

// ---------------------------------------------------------------------------
// The model

#define ZRV_MAX_PARTITIONS   80     // the table holds at most this many
#define ZRV_PARTINFO_ROOM    81     // records allocated
#define ZRV_ALL_DISKS        0xFFFF // disk specification "*"
#define ZRV_ALL_PARTS        0xFFFF // partition specification "*"
#define ZRV_BAD_DISKNR       0xFFFE // a typed disk number that does not fit
#define ZRV_NO_BMGR          0xFFFFFFFFu

// pitype
#define ZRV_PI_PARTITION 0
#define ZRV_PI_EBR       1
#define ZRV_PI_FREE      2

// warn1 bits
#define ZRV_W1_LOGICAL_ACTIVE   0x00000001u
#define ZRV_W1_CROSS_1024       0x00000002u
#define ZRV_W1_BEYOND_1024      0x00000004u
#define ZRV_W1_SCHS_1024        0x00000010u
#define ZRV_W1_ECHS_1024        0x00000020u
#define ZRV_W1_SCHS_MISMATCH    0x00000040u
#define ZRV_W1_ECHS_MISMATCH    0x00000080u
#define ZRV_W1_HIDDEN_ACTIVE    0x00000100u
#define ZRV_W1_ACTIVE_NOT_DISK1 0x00000200u
#define ZRV_W1_EBR_START_CYL    0x00000400u
#define ZRV_W1_EBR_END_CYL      0x00000800u
#define ZRV_W1_BOOTSECTOR       0x00001000u
#define ZRV_W1_PRI_NOT_CYL      0x00002000u
#define ZRV_W1_NOT_HEAD1        0x00004000u
#define ZRV_W1_NOT_CYL_END      0x00008000u
#define ZRV_W1_BMGR_NOT_DISK1   0x00010000u
#define ZRV_W1_NO_BMGR_DISK1    0x00020000u
#define ZRV_W1_BMGR_INACTIVE    0x00040000u
#define ZRV_W1_EBR_ACTIVE       0x00080000u
#define ZRV_W1_LOG_BEFORE_EBR   0x00100000u
#define ZRV_W1_LOG_BEYOND_EBR   0x00200000u
#define ZRV_W1_EBR_BEFORE_EXT   0x00400000u
#define ZRV_W1_EBR_BEYOND_EXT   0x00800000u
#define ZRV_W1_BEYOND_DISK      0x01000000u
#define ZRV_W1_EBR_BEYOND_DISK  0x02000000u
#define ZRV_W1_EXT_TYPE_USED    0x04000000u
#define ZRV_W1_GPT_LDM          0x08000000u
#define ZRV_W1_MULTI_ACTIVE     0x10000000u
#define ZRV_W1_NO_ACTIVE_FIRST  0x20000000u
#define ZRV_W1_NO_ACTIVE        0x40000000u
#define ZRV_W1_OVERLAP          0x80000000u

// warn2 bits
#define ZRV_W2_BMGR_W2K         0x0001u
#define ZRV_W2_LVM_BOOTSERIAL   0x0008u
#define ZRV_W2_LVM_PARTNAME20   0x0100u
#define ZRV_W2_LVM_VOLNAME20    0x0200u
#define ZRV_W2_LVM_DISKNAME     0x0400u
#define ZRV_W2_LVM_DISKSERIAL   0x0800u
#define ZRV_W2_HIDDEN_SECTORS   0x1000u
#define ZRV_W2_BOOT_GEOMETRY    0x2000u

// disk warnings
#define ZRV_DW_LVM_DISKNAME20   0x100u

// One record layout for partitions, EBR links and free areas (pitype).
struct S_PARTINFO {
  u16         id;
  u16         bootIniNr;
  u8          pitype;
  S_PTENTRY   entry;
  S_PARTINFO *ebrLink;
  S_PARTINFO *freeLink;
  S_PARTINFO *freeAfter;
  u32         brPsn;
  u32         basePsn;
  u32         lastPsn;
  u32         sectors;
  u32         expandSize;
  u32         cylSize;
  u16         scluster;
  u16         bps;
  u16         disknr;
  u16         tablenr;
  u16         partnr;
  u32         geoCylinders;
  u32         geoHeads;
  u32         geoSectors;
  u16         sizeClass;
  u16         mapCols;
  u32         primary;
  u32         warn1;
  u32         warn2;
  u32         bootSum;
  u32         osFree;
  char        drive[16];
  char        label[16];
  char        creatr[16];
  char        fsform[16];
  char        blabel[21];
  char        bmname[9];
  u32         lvmInfo;
  char        descr[30];
  S_LVPART    lvm;
  u32         driveLinkCount;
  u32         driveLinkIndex;
  u32         lvmReserved;
};

// One record per disk of the media map, indexed by disk number.
struct S_DISKINFO {
  S_PARTINFO *ebrHead;
  S_PARTINFO *freeHead;
  u16         primaries;
  u16         partitions;
  u16         firstPid;
  u16         lastPid;
  u32         cylinders;
  u32         heads;
  u32         sectors;
  u16         mapSum;
  u16         mapWidth;
  u16         mapFrees;
  u16         mapParts;
  u16         freeAreas;
  u32         freeSectors;
  u32         cylSize;
  u32         disksects;
  u32         bmgrPsn;
  u32         warnings;
  u32         ntSignature;
  u32         lvmDiskSerial;
  u32         lvmBootDiskSerial;
  char        descr[21];
  u16         bps;
  u32         accessError;
  char        devName[40];
  u16         disknr;
  u32         hasLvm;
};

extern S_DISKINFO *zrvDiskInfo;   // [zrvDisks + 1], element 0 holds no disk
extern u16         zrvDisks;
extern S_PARTINFO *zrvPartInfo;   // [ZRV_PARTINFO_ROOM], id = index + 1
extern u16         zrvNrPart;

// ---------------------------------------------------------------------------
// Packed images of the two records as partition save files carry them: the
// list pointers take 4 bytes there and mean nothing.

#pragma pack(push, 1)
struct S_DISKINFO_FILE {
  u32  ebrHead;
  u32  freeHead;
  u16  primaries;
  u16  partitions;
  u16  firstPid;
  u16  lastPid;
  u32  cylinders;          // 16
  u32  heads;              // 20
  u32  sectors;            // 24
  u16  mapSum;
  u16  mapWidth;
  u16  mapFrees;
  u16  mapParts;
  u16  freeAreas;
  u32  freeSectors;
  u32  cylSize;            // 42
  u32  disksects;          // 46
  u32  bmgrPsn;            // 50
  u32  warnings;
  u32  ntSignature;        // 58
  u32  lvmDiskSerial;
  u32  lvmBootDiskSerial;
  char descr[21];
  u16  bps;                // 91
  u32  accessError;
  char devName[40];        // 97
  u16  disknr;
  u32  hasLvm;
};
static_assert(sizeof(S_DISKINFO_FILE) == 143, "packed disk record");
static_assert(offsetof(S_DISKINFO_FILE, cylinders) == 16, "cylinders at 16");
static_assert(offsetof(S_DISKINFO_FILE, cylSize) == 42, "cylinder size at 42");
static_assert(offsetof(S_DISKINFO_FILE, disksects) == 46, "disk sectors at 46");
static_assert(offsetof(S_DISKINFO_FILE, ntSignature) == 58, "signature at 58");
static_assert(offsetof(S_DISKINFO_FILE, bps) == 91, "bytes per sector at 91");
static_assert(offsetof(S_DISKINFO_FILE, devName) == 97, "device name at 97");

struct S_PARTINFO_FILE {
  u16       id;
  u16       bootIniNr;
  u8        pitype;
  S_PTENTRY entry;
  u32       ebrLink;
  u32       freeLink;
  u32       freeAfter;
  u32       brPsn;
  u32       basePsn;
  u32       lastPsn;
  u32       sectors;
  u32       expandSize;
  u32       cylSize;
  u16       scluster;
  u16       bps;
  u16       disknr;
  u16       tablenr;
  u16       partnr;
  u32       geoCylinders;
  u32       geoHeads;
  u32       geoSectors;
  u16       sizeClass;
  u16       mapCols;
  u32       primary;
  u32       warn1;
  u32       warn2;
  u32       bootSum;
  u32       osFree;
  char      drive[16];
  char      label[16];
  char      creatr[16];
  char      fsform[16];
  char      blabel[21];
  char      bmname[9];
  u32       lvmInfo;
  char      descr[30];
  S_LVPART  lvm;
  u32       driveLinkCount;
  u32       driveLinkIndex;
  u32       lvmReserved;
};
static_assert(sizeof(S_PARTINFO_FILE) == 303, "packed partition record");
static_assert(offsetof(S_PARTINFO_FILE, basePsn) == 37, "base PSN at 37");
static_assert(offsetof(S_PARTINFO_FILE, descr) == 201, "description at 201");
#pragma pack(pop)

#define ZRV_DISKINFO_SAVED 128   // bytes of the packed disk record in a save header
#define ZRV_PARTINFO_SAVED 208   // bytes of the packed partition record in a save record

void zrvPackDiskInfo(const S_DISKINFO *d, S_DISKINFO_FILE *f);
void zrvUnpackDiskInfo(const S_DISKINFO_FILE *f, S_DISKINFO *d);
void zrvPackPartInfo(const S_PARTINFO *p, S_PARTINFO_FILE *f);

// ---------------------------------------------------------------------------
// Accessors and lookups (zrvpinfo.cpp); each builds the model when missing.

u16         zrvPartitionableDisks(void);
u16         zrvPartitions(void);
S_DISKINFO *zrvGetDiskInfo(u16 disk);
S_PARTINFO *zrvGetPartInfo(u16 pid);
S_PARTINFO *zrvGetFreeInfo(u16 fspid);
S_PARTINFO *zrvGetFreeAfter(u16 pid);
QXRC        zrvSelectPartition(u16 pid);
u16         zrvDrive2PartId(const char *drive);
u16         zrvLvmSnP2PartId(u16 disk, u32 partSerial);
u16         zrvDiskPsn2PartId(u16 disk, u32 psn);
QXRC        zrvAllocDiskInfo(bool verbose);
void        zrvFreeDiskInfo(void);
int         zrvComparePartInfo(const void *a, const void *b);
u16         zrvSizeClass(u32 sectors);

// Reading the partitioning of the disks (built with the partition reader).
QXRC        zrvReadDiskInfo(u16 verboseDisk);
// Select a disk in the current store (partition table entries and CHS).
QXRC        zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo);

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
};

// ---------------------------------------------------------------------------
// FDISK argument parsing (zrvfdargs.cpp)

// Value record of an mcs-number: prefix, digits, ",format" and ",unit".
struct S_MCSNUMBER {
  u32  value;
  char prefix[16];
  char format[16];
  char unit[16];
};

// Free-space kinds that the location parser accepts
#define ZRV_FS_PRIMARY_KINDS  "\xF1\xF3\xF7\xFB"
#define ZRV_FS_LOGICAL_KINDS  "\xF2\xF3\xF6\xF7\xFA\xFB"

// A typed number that does not fit gives ZRV_BAD_DISKNR, beyond any disk
// count, so range checks refuse it; zrvParseDiskSpecRc also answers 231.
u16         zrvParseDiskSpec(const char *text);
QXRC        zrvParseDiskSpecRc(const char *text, u16 *disk);
// 0 not found, ZRV_ALL_PARTS all; a number that does not fit is not found
// and, when rc is given, 231 there.
u16         zrvParsePartSpec(const char *text, u16 disk, S_PARTINFO **part, QXRC *rc = nullptr);
u8          zrvParsePartType(const char *text, S_CBINFO *cbi);
S_PARTINFO *zrvParseLocation(const char *loc, const char *pos, bool primary, S_MCSNUMBER *size);
QXRC        zrvPosition2Fspid(const char *pos, S_DISKINFO *disk, u16 *fspid);
QXRC        zrvParseNewSize(const char *text, bool primary, S_PARTINFO *area, S_MCSNUMBER *size);
QXRC        zrvParsePosition(const char *pos, bool primary, S_PARTINFO *area, u32 *size, S_MCSNUMBER *posRec);
QXRC        zrvParseNumValue(const char *text, S_MCSNUMBER *rec);
QXRC        zrvParseCylinderSize(const char *text, u32 heads, u32 sectors, u16 bps, S_MCSNUMBER *rec);
bool        zrvOptionSizeSectors(char option, u32 store, u32 def, u32 *sectors);
// mcs-number record preset for sizes ("", "dx", "mkgtchs") and positions.
void        zrvMcsPreset(S_MCSNUMBER *rec, const char *prefixes);

// ---------------------------------------------------------------------------
// FDISK mode (zrvfdisk.cpp)

QXRC zrvFdskInit(const char *fsname);
