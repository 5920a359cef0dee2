// The disk and partition model: the records of the disks and partitions
// that the stores address, their lookups, partition types and free-space
// classes. The partition reader (engine/partition) builds it; a lookup that
// finds no model asks the registered reader for one.
#pragma once
#include "support/qxtypes.h"
#include "support/ondisk/mbr.h"
#include "support/ondisk/lvm.h"
#include <cstddef>

// ---------------------------------------------------------------------------
// On-disk records that the model keeps copies of

typedef ZRV_PT_ENTRY  S_PTENTRY;   // one partition-table entry (MBR or EBR)
typedef ZRV_LVM_ENTRY S_LVPART;    // one partition entry of an LVM information sector

// ---------------------------------------------------------------------------
// The model

#define ZRV_MAX_PARTITIONS   80     // the table holds at most this many
#define ZRV_PARTINFO_ROOM    81     // records allocated
#define ZRV_ALL_DISKS        0xFFFF // disk selection "*"
#define ZRV_ALL_PARTS        0xFFFF // partition selection "*"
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

// The fields of the two records, in their order, as lists that give both
// the records below and their packed images in save files: LINK is a list
// link, FIELD(type, name) a value, TEXT(name, size) a character array.
#define ZRV_PARTINFO_FIELDS(LINK, FIELD, TEXT)  \
  FIELD(u16, id)                                \
  FIELD(u16, bootIniNr)                         \
  FIELD(u8, pitype)                             \
  FIELD(S_PTENTRY, entry)                       \
  LINK(ebrLink)                                 \
  LINK(freeLink)                                \
  LINK(freeAfter)                               \
  FIELD(u32, brPsn)                             \
  FIELD(u32, basePsn)                           \
  FIELD(u32, lastPsn)                           \
  FIELD(u32, sectors)                           \
  FIELD(u32, expandSize)                        \
  FIELD(u32, cylSize)                           \
  FIELD(u16, scluster)                          \
  FIELD(u16, bps)                               \
  FIELD(u16, disknr)                            \
  FIELD(u16, tablenr)                           \
  FIELD(u16, partnr)                            \
  FIELD(u32, geoCylinders)                      \
  FIELD(u32, geoHeads)                          \
  FIELD(u32, geoSectors)                        \
  FIELD(u16, sizeClass)                         \
  FIELD(u16, mapCols)                           \
  FIELD(u32, primary)                           \
  FIELD(u32, warn1)                             \
  FIELD(u32, warn2)                             \
  FIELD(u32, bootSum)                           \
  FIELD(u32, osFree)                            \
  TEXT(drive, 16)                               \
  TEXT(label, 16)                               \
  TEXT(creatr, 16)                              \
  TEXT(fsform, 16)                              \
  TEXT(blabel, 21)                              \
  TEXT(bmname, 9)                               \
  FIELD(u32, lvmInfo)                           \
  TEXT(descr, 30)                               \
  FIELD(S_LVPART, lvm)                          \
  FIELD(u32, driveLinkCount)                    \
  FIELD(u32, driveLinkIndex)                    \
  FIELD(u32, lvmReserved)

#define ZRV_DISKINFO_FIELDS(LINK, FIELD, TEXT)  \
  LINK(ebrHead)                                 \
  LINK(freeHead)                                \
  FIELD(u16, primaries)                         \
  FIELD(u16, partitions)                        \
  FIELD(u16, firstPid)                          \
  FIELD(u16, lastPid)                           \
  FIELD(u32, cylinders)                         \
  FIELD(u32, heads)                             \
  FIELD(u32, sectors)                           \
  FIELD(u16, mapSum)                            \
  FIELD(u16, mapWidth)                          \
  FIELD(u16, mapFrees)                          \
  FIELD(u16, mapParts)                          \
  FIELD(u16, freeAreas)                         \
  FIELD(u32, freeSectors)                       \
  FIELD(u32, cylSize)                           \
  FIELD(u32, disksects)                         \
  FIELD(u32, bmgrPsn)                           \
  FIELD(u32, warnings)                          \
  FIELD(u32, ntSignature)                       \
  FIELD(u32, lvmDiskSerial)                     \
  FIELD(u32, lvmBootDiskSerial)                 \
  TEXT(descr, 21)                               \
  FIELD(u16, bps)                               \
  FIELD(u32, accessError)                       \
  TEXT(devName, 40)                             \
  FIELD(u16, disknr)                            \
  FIELD(u32, hasLvm)

#define ZRV_LINK_PTR(name)         S_PARTINFO *name;
#define ZRV_LINK_U32(name)         u32 name;
#define ZRV_FIELD_DECL(type, name) type name;
#define ZRV_TEXT_DECL(name, size)  char name[size];

// One record layout for partitions, EBR links and free areas (pitype).
struct S_PARTINFO {
  ZRV_PARTINFO_FIELDS(ZRV_LINK_PTR, ZRV_FIELD_DECL, ZRV_TEXT_DECL)
};

// One record per disk of the media map, indexed by disk number.
struct S_DISKINFO {
  ZRV_DISKINFO_FIELDS(ZRV_LINK_PTR, ZRV_FIELD_DECL, ZRV_TEXT_DECL)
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
  ZRV_DISKINFO_FIELDS(ZRV_LINK_U32, ZRV_FIELD_DECL, ZRV_TEXT_DECL)
};
static_assert(sizeof(S_DISKINFO_FILE) == 143, "packed disk record");
static_assert(offsetof(S_DISKINFO_FILE, cylinders) == 16, "cylinders at 16");
static_assert(offsetof(S_DISKINFO_FILE, cylSize) == 42, "cylinder size at 42");
static_assert(offsetof(S_DISKINFO_FILE, disksects) == 46, "disk sectors at 46");
static_assert(offsetof(S_DISKINFO_FILE, ntSignature) == 58, "signature at 58");
static_assert(offsetof(S_DISKINFO_FILE, bps) == 91, "bytes per sector at 91");
static_assert(offsetof(S_DISKINFO_FILE, devName) == 97, "device name at 97");

struct S_PARTINFO_FILE {
  ZRV_PARTINFO_FIELDS(ZRV_LINK_U32, ZRV_FIELD_DECL, ZRV_TEXT_DECL)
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
// The partition the current object is, NULL for a disk, volume or image.
S_PARTINFO *zrvSelectedPartition(void);
S_PARTINFO *zrvGetFreeInfo(u16 fspid);
S_PARTINFO *zrvGetFreeAfter(u16 pid);
[[nodiscard]] QXRC        zrvSelectPartition(u16 pid);
u16         zrvDrive2PartId(const char *drive);
u16         zrvLvmSnP2PartId(u16 disk, u32 partSerial);
u16         zrvDiskPsn2PartId(u16 disk, u32 psn);
[[nodiscard]] QXRC        zrvAllocDiskInfo(bool verbose);
void        zrvFreeDiskInfo(void);
int         zrvComparePartInfo(const void *a, const void *b);
u16         zrvSizeClass(u32 sectors);

// Small answers for callers that see the records only by pointer.
u8          zrvPartInfoType(const S_PARTINFO *p);
const char *zrvPartInfoDrive(const S_PARTINFO *p);
// Which fields of a boot sector's BPB disagree with the partition: the
// hidden sectors with its table offset, heads and sectors with the disk
// geometry.
struct ZRV_BPB;
struct ZRV_BOOT_MISMATCH {
  bool hidden;
  bool geometry;
};
ZRV_BOOT_MISMATCH zrvBootMismatch(const ZRV_BPB *b, const S_PARTINFO *p);
const char *zrvDiskDevName(u16 disk);

// ---------------------------------------------------------------------------
// Partition types and free-space classes (zrvptypes.cpp)
#define ZRV_PTYPE_TEXT      9       // characters of a type description
#define ZRV_FS_WASTED       0xF0
#define ZRV_FS_PRIMARY      0xF1
#define ZRV_FS_LOGICAL      0xF2
#define ZRV_FS_PRILOG       0xF3
#define ZRV_FS_LOG_EXTSTART 0xF6
#define ZRV_FS_PRILOG_START 0xF7
#define ZRV_FS_LOG_EXTEND   0xFA
#define ZRV_FS_PRILOG_END   0xFB
#define ZRV_FS_TRACK0       0xFF
// The types with a hidden form (0x1x): FAT and IFS.
bool        zrvPartTypeHidable(u8 type);
// The FAT types (12, 16 and 32 bits), hidden or not.
bool        zrvPartTypeFat(u8 type);
// A type with the hidden bit of a hidable one cleared.
u8          zrvPartTypeVisible(u8 type);
// The types whose boot-sector BPB the partition reader checks against the
// table and the disk geometry (the listing's warnings, the grab's fix); the
// mode start asks the record instead (bootGeometry).
bool        zrvPartTypeBootGeometry(u8 type);
// The Linux types (native, LVM, RAID), whose filesystem the modes' probes name.
bool        zrvPartTypeLinux(u8 type);
bool        zrvPartTypeDescription(u8 type, char *text);   // text: 10 bytes
bool        zrvIsExtendedType(u8 type);
const char *zrvFreeSpaceDescription(u8 fsClass);           // 17 characters
bool        zrvFreeSpaceTypeMatch(u8 fsClass, bool force, bool primary);
void        zrvSetFreeSpaceType(void);
