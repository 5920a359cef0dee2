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

// Small answers for callers that see the records only by pointer.
u8          zrvPartInfoType(const S_PARTINFO *p);
const char *zrvPartInfoDrive(const S_PARTINFO *p);
u32         zrvPartInfoRelStart(const S_PARTINFO *p);   // relative start of its entry
u32         zrvPartInfoGeoHeads(const S_PARTINFO *p);
u32         zrvPartInfoGeoSectors(const S_PARTINFO *p);
const char *zrvDiskDevName(u16 disk);

// Reading the partitioning of the disks (built with the partition reader).
QXRC        zrvReadDiskInfo(u16 verboseDisk);
// zrvpread.cpp: the parts of the build
#define ZRV_RC_TABLE_FULL   98      // the partition table holds its maximum
#define ZRV_RC_NO_MBR       96      // first sector is no partition table
#define ZRV_RC_NO_EBR_SIG   97      // an EBR without its signature
#define ZRV_MAX_EBRS        80      // EBRs read beyond this end the walk
QXRC        zrvReadPartInfo(u16 disk);
QXRC        zrvAddPartInfo(u16 disk, u16 tablenr, u16 entry, u16 ordinal, u32 tablePsn,
                           const u8 *table, S_PARTINFO *ebr);
S_PARTINFO *zrvAddEbrInfo(u16 disk, u16 tablenr, u16 entry, u32 tablePsn, const u8 *table);
S_PARTINFO *zrvNewEbrInfo(const S_PARTINFO *copy);
bool        zrvInsertInMemEbrChain(u16 disk, S_PARTINFO *old, S_PARTINFO *fresh, S_PARTINFO ***lastSlot);
S_PARTINFO *zrvAddFreeSpaceInfo(S_PARTINFO *next, u16 disk, u32 first, u32 last);
void        zrvLinuxNativeInfo(const u8 *boot, S_PARTINFO *p);
void        zrvSetRelDiskPart(void);
void        zrvCalculateDriveLetters(void);
u16         zrvCorrelateDriveVolumes(void);
void        zrvSetOsFreeSpace(void);
void        zrvAdditionalDiskInfo(void);
void        zrvSetExpandSize(void);
// A name read from a disk, made fit for printing: control characters become
// '.', so a label can neither move the terminal nor split a listing line.
char       *zrvVisibleName(char *dest, size_t size, const char *src);

// zrvptypes.cpp: partition types and free-space classes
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
bool        zrvPartTypeHidable(u8 type);
bool        zrvPartTypeDescription(u8 type, char *text);   // text: 10 bytes
bool        zrvIsExtendedType(u8 type);
const char *zrvFreeSpaceDescription(u8 fsClass);           // 17 characters
bool        zrvFreeSpaceTypeMatch(u8 fsClass, bool force, bool primary);
void        zrvSetFreeSpaceType(void);

// zrvplist.cpp: the partition list and the partition table views
#define ZRV_WARN_MASK_DEFAULT 0xFFFFFFC0u
u16         zrvShowPartitions(u16 disk);
void        zrvShowWarnings(u16 disk);
void        zrvShowPartTable(u16 disk);
void        zrvShowPartSepList(u16 disk);
void        zrvShowPartQueryList(u16 disk);
void        zrvShowFreeSpaceArea(const S_PARTINFO *f, u16 width);
void        zrvShowFreeSpaceSep(const S_PARTINFO *f, const char *sep, const char *eol);
void        zrvShowFreeSpaceQuery(const S_PARTINFO *f, const char *sep, const char *eol);
void        zrvVerboseShowPart(const S_PARTINFO *p);
void        zrvCompactShowPart(const S_PARTINFO *p);
void        zrvShowPartEntry(const char *lead, u8 stype, bool showPid, u32 tablePsn,
                             u32 sectors, const S_PTENTRY *entry);
void        zrvShowPartWarnings(const S_PARTINFO *p, u32 mask);
void        zrvShowDiskWarnings(const S_DISKINFO *d, u32 mask);
// Size in MiB as the lists print it, cut (not rounded) to the given number of
// decimals, so the shown value never exceeds the real one.
char       *zrvSizeMibText(char *out, size_t size, u32 sectors, u16 bps, int width, int decimals);

struct S_CBINFO;
typedef QXRC (*ZRV_SECTOR_OP)(u8 *sector, u32 phase, S_CBINFO *cbi);
// Calls into the LVM, boot manager and filesystem code
// (zrvpending.cpp holds minimal bodies for those not built yet).
QXRC        zrvPartLvmMatch(u8 *sector, u32 phase, S_CBINFO *cbi);
void        zrvMergeLvmDriveInfo(bool preferLvm);
bool        zrvFdskGetBmiIndex(u16 disk, const S_PTENTRY *entry, const u8 *table, int *index);
bool        zrvFatRootLabel(const u8 *boot, u32 base, char *label);    // label: 12 bytes
bool        zrvNtfsVolumeLabel(const u8 *boot, u32 base, char *label); // label: 16 bytes
u32         zrvRsrFsIdentify(u32 first, u32 sectors, const u8 *boot);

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
// Partition table entries, CHS and the EBR chain (zrvptable.cpp)

#define ZRV_PT_OFFSET       0x1BE   // first entry of an MBR or EBR
#define ZRV_NTSIGN_OFFSET   440     // disk signature in the MBR
#define ZRV_I13X_OFFSET     0xD5    // marker of boot code that reads beyond cylinder 1023
#define ZRV_EBR_WALK_MAX    256     // bound of every walk over an in-memory EBR chain
#define ZRV_FREE_WALK_MAX   1024    // bound of a walk over a free-space list
// CHS dummy styles for addresses beyond cylinder 1023
#define ZRV_CHS_IBM         0       // 1023, heads - 1, sectors per track
#define ZRV_CHS_PQ          1       // 1023 with the real head and sector
#define ZRV_CHS_MS          2       // 1023, 255, 63

u32         zrvOnTrackBoundary(u32 psn, u32 heads, u32 sectors);
u16         zrvLogarithmicSize(u32 sectors);
u32         zrvChsStyle(void);                  // style of the current command (-c)
void        zrvChsDummy(u32 style, u32 heads, u32 sectors, u32 *h, u32 *s);
void        zrvPutChs(u8 *chs, u32 c, u32 h, u32 s);        // 3 bytes: head, sector, cylinder
void        zrvGetChs(const u8 *chs, u32 *c, u32 *h, u32 *s);
QXRC        zrvFillPtableEntry(const S_PARTINFO *geo, const S_CBINFO *cbi, S_PTENTRY *entry);
bool        zrvFindPtableEntry(const u8 *sector, u8 type, u32 *index);
u32         zrvVisPrimaries(const u8 *sector);
void        zrvGetEntry(const u8 *sector, u32 index, S_PTENTRY *entry);
void        zrvPutEntry(u8 *sector, u32 index, const S_PTENTRY *entry);
bool        zrvHasTableSignature(const u8 *sector);
// Select a disk in the current store: limits 0 .. whole cylinders, 1-sector clusters.
QXRC        zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo);
u32         zrvEbrBase(void);
u32         zrvPreceedingTable(u32 psn);
QXRC        zrvFdskUpdateExtChain(u16 disk);
// Rewrites the on-disk EBR links from the in-memory chain: 0, 207, or 250
// when the operator declined before anything was written.
QXRC        zrvCleanupExtChain(u16 disk, bool confirmed);
// After tables were written: the model goes and is built again on demand.
void        zrvDropDiskInfo(void);

// ---------------------------------------------------------------------------
// Partition table iterators (zrvpiter.cpp). An operation is called with
// phase 0 (show and decide: non-zero skips, the runner answers 250), phase 1
// (change the buffer: 217 writes it, 0 nothing to write) and phase 2 (after
// the write, or at once with noWrite).

typedef QXRC (*ZRV_BOOTREC_OP)(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);
typedef QXRC (*ZRV_SAVED_OP)(u8 *sectors, u8 *header, S_CBINFO *cbi);
#define ZRV_SAVED_HEADER    256     // section header of a partition save file
#define ZRV_SECTOR_RUN_MAX  (64u * 1048576u)   // bytes one sector run may take

extern u32  zrvTablesWritten;   // sectors the runners and the MBR writers wrote
QXRC        zrvExecOnBootRec(S_PARTINFO *rec, u16 disk, ZRV_BOOTREC_OP op, S_CBINFO *cbi);
QXRC        zrvExecOnSectors(ZRV_SECTOR_OP op, S_CBINFO *cbi);
QXRC        zrvItteratePart(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
QXRC        zrvItteratePmbr(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
QXRC        zrvItteratePebr(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
QXRC        zrvItteratePlvm(ZRV_SECTOR_OP op, S_CBINFO *cbi);
QXRC        zrvProcessPlvm(ZRV_SECTOR_OP op, S_CBINFO *cbi);
QXRC        zrvItterateFree(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
QXRC        zrvItteratePsaved(ZRV_SAVED_OP op, S_CBINFO *cbi);

// Operations of the table repair commands (zrvfdrepair.cpp)
QXRC        zrvFdskWriteExtChain(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC        zrvFdskClearBoot(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC        zrvFdskClearSect(u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC        zrvFdskFixChs(u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC        zrvFixChsEntry(S_PTENTRY *entry, S_CBINFO *cbi);

// MBR code, disk signature and drive letters (zrvmbr.cpp)
#define ZRV_MBR_CODE        440     // boot code bytes that a refresh replaces
#define ZRV_MBR_NEWCODE     445     // bytes a new MBR or a code image provides
extern const u8 zrvMbrTemplate[SECTORSIZE];
QXRC        zrvFdskNewMbr(u16 disk, bool clean);
QXRC        zrvFdskNtSignature(u16 disk, const char *value);
QXRC        zrvSetDriveLetter(S_PARTINFO *p, const char *letter);
u32         zrvMbrIdentifyDisplay(const u8 *sector, const char *lead);

// DLAT lookup, reboot and table-entry truncation (zrvfdsvc.cpp)
S_PARTINFO *zrvFdskDlatEntry2Part(const S_LVPART *dlatEntry, u16 disk);
u32         zrvRebootSystem(void);     // 1 after starting the helper, else QxReboot's rc
QXRC        zrvFdskTruncate(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// The program's own directory with its trailing separator, "" when unknown.
const char *zrvProgramDir(char *buf, size_t size);
// The reboot helper program of the platform (zrvreboot_linux.cpp and
// zrvreboot_windows.cpp): its name, the check that it may be run (owned by
// root and not writable by group or others), and its start.
extern const char zrvRebootHelperName[];
bool        zrvRebootHelperTrusted(const char *path);
// Starts the helper with the argument "reboot", no shell; true when it ran.
bool        zrvRebootHelperStart(const char *path);
// Tests replace the start of the helper; NULL restores it.
typedef bool (*ZRV_HELPER_START)(const char *path);
ZRV_HELPER_START zrvSetRebootHelperStart(ZRV_HELPER_START start);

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
u32  zrvFdskCommand(uintptr_t a1, uintptr_t command, uintptr_t a3);
// TRUE for a word that routes to FDISK mode (any leading part of an FDISK
// command word); with forQuit the medium words that keep the engine running
// are not counted.
bool zrvFdskIsFdskCmd(const char *word, u32 forQuit);
extern const char *fdsk_txt[];
extern S_CBINFO fdskCbi;          // the callback record of the current command
// A sector operation wrote a change: the AutoShow command runs afterwards.
void zrvFdskChanged(void);
// After a command changed the partitioning of a disk: the AutoShow command
// runs at the end of the FDISK command (limited to that disk for "-r").
void zrvFdskSingleAutoShow(u16 disk);
// TRUE when the command may proceed (a question on Windows 2000/XP).
bool zrvFdskWarningW2KXP(const char *word);

// Disk walk and medium commands (zrvfdlist.cpp)
QXRC zrvFdskCmdWalk(const char *word);       // DISK, WALK
QXRC zrvFdskCmdMount(const char *word);      // MOUNT, VIRTUAL
QXRC zrvFdskCmdUnmount(const char *word);    // UNMOUNT

// FDISK commands of their own Parts, called from the command table with the
// command word; each reads the current command (handle 3) and returns its rc.
QXRC zrvFdskCmdBmp(const char *word);        // BMP
QXRC zrvFdskCmdIbmgr(const char *word);      // ZRVIBMGR
QXRC zrvFdskCmdW2kbm(const char *word);      // W2KBM
QXRC zrvFdskCmdCreate(const char *word);     // CR, CREATE
QXRC zrvFdskCmdDelete(const char *word);     // DELETE
QXRC zrvFdskCmdSetlet(const char *word);     // SETLET
QXRC zrvFdskCmdFat2os(const char *word);     // FAT2OS, DOS2OS
QXRC zrvFdskCmdSettype(const char *word);    // SETTYPE
QXRC zrvFdskCmdFixchs(const char *word);     // FIXCHS
QXRC zrvFdskCmdPlist(const char *word);      // PLIST
QXRC zrvFdskCmdPclear(const char *word);     // PCLEAR
QXRC zrvFdskCmdPsave(const char *word);      // PSAVE
QXRC zrvFdskCmdPrestore(const char *word);   // PRESTORE
QXRC zrvFdskCmdLvmshow(const char *word);    // LVMSHOW
QXRC zrvFdskCmdLvm(const char *word);        // LVM, LVMSET
QXRC zrvFdskCmdVcu(const char *word);        // VCU
QXRC zrvFdskCmdNtsign(const char *word);     // NTSIGN
QXRC zrvFdskCmdFixext(const char *word);     // FIXEXT
QXRC zrvFdskCmdCleanup(const char *word);    // CLEANUP
QXRC zrvFdskCmdNewmbr(const char *word);     // NEWMBR
QXRC zrvFdskCmdPt(const char *word);         // PT
QXRC zrvFdskCmdSetaccess(const char *word);  // SETACCESS, STARTABLE
QXRC zrvFdskCmdSetboot(const char *word);    // SETBOOT
QXRC zrvFdskCmdSetname(const char *word);    // SETNAME

// Displays of the FDISK sector types (sector in rbuf); 217 lets the generic
// display show the sector.
QXRC zrvFdskMacDDM(const u8 *sector);
QXRC zrvFdskMacDPM(const u8 *sector);
QXRC zrvFdskLvmSign(const u8 *sector);
QXRC zrvFdskLvmInfo(const u8 *sector);
// Boot sector and partition table views of the sector display.
QXRC zrvBootSector(const u8 *sector);
QXRC zrvPartitionRecord(const u8 *sector, u8 type);
QXRC zrvFdskLvmDlf(const u8 *sector);
QXRC zrvFdskLvmDlt(const u8 *sector);
QXRC zrvFdskLvmBBf(const u8 *sector);
QXRC zrvFdskLvmBBt(const u8 *sector);
