// Stores: the engine's handles on sector-addressable objects (image files,
// volumes, physical disks, memory virtual disks, raw image disks), their
// records, geometry, sector-number translation and the one sector I/O path.
#pragma once
#include "support/qxtypes.h"
#include "support/qxplatform.h"
#include <type_traits>

struct S_PARTINFO;              // partition model

#define ZRV_STORES        3     // sti[0..2]; store 0 is the default at start
#define ZRV_MAX_DISKNR    24    // engine and physical disk numbers 1..24
#define ZRV_MIN_BPS       512
#define ZRV_MAX_BPS       4096  // largest sector size a store ever takes
#define ZRV_NAME_SIZE     260
#define ZRV_DESCR_SIZE    200   // room for a store description text

// storeType
#define ZRV_ST_UNUSED     0
#define ZRV_ST_IMAGE      1     // image file of raw sectors
#define ZRV_ST_VOLUME     2     // logical volume or device
#define ZRV_ST_PHYSDISK   3
#define ZRV_ST_VIRTDISK   4     // memory virtual disk
#define ZRV_ST_RAWDISK    5     // partitioned image file mounted as a disk

// objType
#define ZRV_OBJ_NONE      0
#define ZRV_OBJ_DISK      1
#define ZRV_OBJ_PART      2
#define ZRV_OBJ_VOLUME    3
#define ZRV_OBJ_IMAGE     4
#define ZRV_OBJ_FREE      5     // free-space area of a disk
#define ZRV_OBJ_AREA      6     // sector area set by "base"

// Sector I/O answers beside 245 (ZRV_SN_LIMIT), 244 (ZRV_NO_DEVICE) and
// 219 (ZRV_READ_ONLY).
#define ZRV_READ_FAILED   30
#define ZRV_NOT_WRITTEN   29
#define ZRV_IO_ERROR      1     // no longer given by the transfers: they name the failure
#define ZRV_DISK_FULL     112
#define ZRV_WRITE_PROTECTED 19

#define ZRV_LOCK          1     // zrvtLocking actions
#define ZRV_UNLOCK        0

#define ZRV_FILL_BYTE     0xFE  // pre-fill of reads: unread sectors show as 0xFE
#define ZRV_FILL_MAX      126   // reads of at most this many sectors are pre-filled

// The Windows build keeps type fields as words.
typedef std::conditional_t<QX_WINDOWS, u32, u8> ZRV_TYPEFIELD;

#pragma pack(push, 1)
struct S_OBJINFO {
  ZRV_TYPEFIELD objType;        // ZRV_OBJ_...
  u16         disknr;           // 0 none
  u16         partid;           // 0 whole disk or none
  char        drive[84];        // "C:", a device name, "--" when none
  char        fsname[16];       // mode name, "FDISK" after initialisation
  S_PARTINFO *p;                // selected partition, NULL when none
};

// One entry of the physical-disk handle table: a disk's device is opened once
// and shared by every store on that disk.
struct S_STDENTRY {
  u32 useCount;
  u32 handle;                   // device handle (zrvdevice.h), 0 none
};

struct S_STOREINFO {
  ZRV_TYPEFIELD storeType;      // ZRV_ST_...
  u32         geoCyls;          // logical geometry, used for CHS
  u32         geoHeads;
  u32         geoSects;
  u16         bpsec;            // 512, 1024, 2048 or 4096
  u32         sysCyls;          // what the system reported at open
  u32         sysHeads;
  u32         sysSects;
  u16         sysBpsec;
  u16         DiskId;           // engine disk number of a disk store, else 0
  S_STDENTRY *pdEntry;          // physical disk stores only
  u16         clusterSize;      // sectors per cluster (LCN)
  u32         basePsn;          // PSN of LSN 0
  u32         lastPsn;          // last PSN of the logical area
  u32         lastAccessed;     // PSN last read or written ("this")
  u32         Sectors;          // size of the opened object
  u32         handle;           // device handle of files, volumes, raw disks
  u32         readOnly;
  u32         readRetries;      // failed read attempts since start
  u32         LogLock;
  u32         LockCnt;
  u32         ignoreLock;
  char        name[ZRV_NAME_SIZE];
  S_OBJINFO   obj;
};

// Forced geometry of an engine disk, 0 = not forced.
struct S_FORCEDGEO {
  u32 cylinders;
  u32 heads;
  u32 sectors;
  u16 bps;
};
#pragma pack(pop)

extern S_STOREINFO sti[ZRV_STORES];
extern u32         sti_default;     // the current store
extern u32         sti_valid;       // the stores were initialised
// The physical-disk handle table, indexed by the physical disk number.
// ("std" would collide with namespace std.)
extern S_STDENTRY  zrvStd[ZRV_MAX_DISKNR + 1];
extern S_FORCEDGEO dskForcedGeo[ZRV_MAX_DISKNR + 1];

// Stores, their records, opening and closing (zrvstore.cpp)
void  zrvtInitStoreInfo(void);
void  zrvtInitSingleStore(u32 store);
u32   zrvtGetDefaultStore(void);
[[nodiscard]] QXRC  zrvtSetDefaultStore(u32 store);
[[nodiscard]] QXRC  zrvtOpenVolume(u32 store, const char *volume, char *fsname, bool verbose); // fsname: QXFS_NAME_SIZE
[[nodiscard]] QXRC  zrvtOpenFile(u32 store, const char *path, bool verbose);
[[nodiscard]] QXRC  zrvtOpenDisk(u32 store, u16 disk, bool verbose, bool reopen);
[[nodiscard]] QXRC  zrvtClose(u32 store);
void  zrvtUpdateStoreInfo(bool report);
[[nodiscard]] QXRC  zrvtSwitch2ReadOnly(const char *reason, bool report, bool readOnly);
[[nodiscard]] QXRC  zrvtSetReadOnly(u32 store, bool report, bool readOnly);
bool  zrvtGetReadOnly(u32 store, char *text);          // text: 10 bytes or NULL
u32   zrvtIgnoreLockErr(u32 store, u32 value);          // returns the previous
[[nodiscard]] QXRC  zrvtLocking(u32 store, u32 action, bool force, bool verbose);
bool  zrvtCheckWriteAccess(u32 store);
char *zrvtStoreName(u32 store, char *buf);             // buf: 18 bytes
u32   zrvtQueryStoreType(u32 store, S_OBJINFO *obj, char *text); // text: ZRV_DESCR_SIZE
char *zrvtStoreDescription1(u32 store, char *buf);     // NULL: a static buffer
char *zrvtStoreDescription2(u32 n, char *buf);         // n >= 3: disk n - 3
void  zrvtShowStoreInfo(u32 first);

// Geometry, sector-number translation and sector I/O (zrvsio.cpp).
// PSN/LSN/LCN are u32; 0xFFFFFFFF is "no sector". Results that would fall
// outside the store or wrap the 32-bit range are 0xFFFFFFFF.
u32   zrvtPsn2Cyl(u32 store, u32 psn);
u32   zrvtPsn2Head(u32 store, u32 psn);
u32   zrvtPsn2Sector(u32 store, u32 psn);
[[nodiscard]] QXRC  zrvtPsn2Chs(u32 store, u32 psn, u32 *c, u32 *h, u32 *s);
[[nodiscard]] QXRC  zrvtPsn2Sys(u32 store, u32 psn, u32 *c, u32 *h, u32 *s);
u32   zrvtChs2Psn(u32 store, u32 c, u32 h, u32 s);
u32   zrvtLSN2Psn(u32 store, u32 lsn);
u32   zrvtPsn2LSN(u32 store, u32 psn);
u32   zrvtLCN2Psn(u32 store, u32 lcn);
u32   zrvtPsn2LCN(u32 store, u32 psn);

u32   zrvtGeoCylinders(u32 store);
u32   zrvtGeoHeads(u32 store);
u32   zrvtGeoSectors(u32 store);
u32   zrvtSysCylinders(u32 store);
u32   zrvtSysHeads(u32 store);
u32   zrvtSysSectors(u32 store);
u16   zrvtGetClusterSize(u32 store);
u16   zrvtGetSectorSize(u32 store);
u32   zrvtLastPsn(u32 store);
u32   zrvtSetLastPsn(u32 store, u32 psn);               // returns the old value
u32   zrvtLogVolHandle(u32 store, bool clear);          // returns the handle
void  zrvtGeo2Sys(S_STOREINFO *si);

u32   zrvtLogicalLimits(u32 store, u32 first, u32 last); // returns the old base
u32   zrvtAreaOnDisk(u32 store, u32 first, u32 last);    // limits cut at the disk's end
u32   zrvtGetLogicalSize(u32 store);
// The logical size cut to what the store's file or device really holds: a
// walk over claimed sectors never goes past it.
u32   zrvtGetReadableSize(u32 store);
void  zrvtSetClusterSize(u32 store, u16 sectors);
u16   zrvtSetSectorSize(u32 store, u16 bps);           // returns the value stored
void  zrvResetForcedGeo(u16 disk);
[[nodiscard]] QXRC  zrvtDiskGeometry(u32 store, u32 base, u32 cylinders, u32 heads, u32 sectors,
                       u16 bps, bool sync, bool verbose);

// Sector I/O: count sectors of zrvtGetSectorSize(store) bytes each; the buffer
// must hold count x that size. rc 245 first sector beyond the store, 244 no
// object, 219 read-only, 30 read failed, 29 nothing written.
[[nodiscard]] QXRC  zrvtReadPsn(u32 store, u32 psn, u32 count, void *buffer);
[[nodiscard]] QXRC  zrvtWritePsn(u32 store, u32 psn, u32 count, const void *buffer);
// Zero sectors as a hole where the store is a regular file (an image file or
// a raw image disk): they read back as zeros. ZRV_PENDING when the store
// cannot, and the caller writes the zeros; the checks are those of a write.
[[nodiscard]] QXRC  zrvtZero(u32 store, u32 lsn, u32 count);
// Counts the writes asked of any store: what a mode keeps of what it read
// (the FAT store) is read again once the count has moved.
u64   zrvtWriteCount(void);
// True when the sectors are known to read as zeros without being read: a
// hole in the image file behind the store. False when they may hold data.
bool  zrvtHole(u32 store, u32 lsn, u32 count);
// True when the store is a regular file that holds no data in those sectors
// (past its end or a hole): zrvtZero puts zeros there without overwriting.
bool  zrvtUnwritten(u32 store, u32 lsn, u32 count);
[[nodiscard]] QXRC  zrvtRead(u32 store, u32 lsn, u32 count, void *buffer);
[[nodiscard]] QXRC  zrvtWrite(u32 store, u32 lsn, u32 count, const void *buffer);
// A record of `len` bytes written at the head of one sector: on a store with
// larger sectors the rest of the sector keeps what it held (a sector that
// cannot be read is not written), and no more than `len` bytes are taken.
[[nodiscard]] QXRC  zrvtWriteRecord(u32 store, u32 lsn, const void *record, size_t len);
// A write of bulk data (a copy, a wipe, an image restored): its sectors'
// old contents are not kept for the command's undo (zrvundo.h).
[[nodiscard]] QXRC  zrvtWriteBulk(u32 store, u32 lsn, u32 count, const void *buffer);
// Reads that several threads may make at once (the lanes of a bulk search):
// the sectors zrvtRead gives, all inside the store, but the store's record
// is left alone (no last sector, no retry count, no trace), so the caller
// reports a failure by reading again with zrvtRead. Only for stores that are
// a range of a file or device (zrvtReadsShared); ZRV_PENDING for others.
bool  zrvtReadsShared(u32 store);
[[nodiscard]] QXRC  zrvtReadShared(u32 store, u32 lsn, u32 count, void *buffer);
// The first sector of the last failed read or write (ZRV_NO_FAILED_PSN none);
// taken once, by the message of the rc. One past the store's end is named as
// asked, even past 32 bits: base plus the LSN asked for.
constexpr u64 ZRV_NO_FAILED_PSN = ~0ull;
u64   zrvtTakeFailedPsn(void);
// A command that read a run of sectors again one by one names the failed
// sector its own lines name, not the last one that failed.
void  zrvtSetFailedLsn(u32 store, u32 lsn);
// The rc of a transfer by an LSN that was translated to a PSN before it; a
// refusal past the store's end then names the LSN asked for, not the last
// sector shown.
[[nodiscard]] QXRC  zrvtNamePastEnd(u32 store, u32 lsn, QXRC rc);
[[nodiscard]] QXRC  zrvtReadLog(u32 store, u32 psn, u32 count, void *buffer);
[[nodiscard]] QXRC  zrvtWriteLog(u32 store, u32 psn, u32 count, const void *buffer);
[[nodiscard]] QXRC  zrvtSeekSector(S_STOREINFO *si, u32 handle, u32 sector, u64 *position);

// Called by the store layer, provided by the media map and the memory
// virtual disks.
[[nodiscard]] QXRC  zrvAddMediaMapping(char kind, u16 nr, const char *device, const char *description, bool show);
[[nodiscard]] QXRC  zrvDelMediaMapping(u16 disk, bool show);
u16   zrvGetDiskCount(bool verbose);
char  zrvDid2DiskType(u16 disk);                       // 'p', 'v', 'r', 0
u16   zrvDid2RealDiskNr(u16 disk);
const char *zrvDid2DeviceName(u16 disk);
[[nodiscard]] QXRC  zrvGetIrawGeoHandle(u16 nr, char *name, u32 *handle, u32 *cylinders,
                          u32 *heads, u32 *sectors);   // name: ZRV_NAME_SIZE
[[nodiscard]] QXRC  zrvGetVdiskGeometry(u16 nr, u32 *cylinders, u32 *heads, u32 *sectors);
[[nodiscard]] QXRC  zrvReadVdiskSector(u16 nr, u32 psn, u8 *buffer);        // 512 bytes
[[nodiscard]] QXRC  zrvWriteVdiskSector(u16 nr, u32 psn, const u8 *buffer);

// CHS arithmetic (zrvsio.cpp): heads 0 counts as 255 and sectors 0 as 63 in
// Psn2Chs, which answers 245 for PSN 0xFFFFFFFF; a sector 0 counts as 1.
[[nodiscard]] QXRC  zrvGeoPsn2Chs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s);
u32   zrvGeoChs2Psn(u32 heads, u32 sectors, u32 c, u32 h, u32 s);
