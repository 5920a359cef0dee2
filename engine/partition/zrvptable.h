// Partition tables: entries, CHS and the EBR chain, the iterators over
// table and boot sectors, MBR code, partition save files, the Apple map and
// the boot sector views. Used by FDISK mode (fdisk/), the boot manager
// (bootmgr/) and the commands above.
#pragma once
#include "engine/core/zrv.h"
#include "engine/partition/zrvpread.h"
#include "support/qxfile.h"

// Partition table entries and the EBR chain: select a disk in the current
// store, the head of a PSN that starts a track (else 0xFFFFFFFF), the PSN of
// the first EBR of the disk in the current store.
[[nodiscard]] QXRC        zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo);
// The disk as the current store's object, as "disk -q" leaves it; with
// `reopenMode` the open mode is closed and FDISK mode initialised.
[[nodiscard]] QXRC        zrvSelectDiskObject(u16 disk, bool reopenMode);
u32         zrvOnTrackBoundary(u32 psn, u32 heads, u32 sectors);
u32         zrvEbrBase(void);

// ---------------------------------------------------------------------------
// Partition table entries, CHS and the EBR chain (zrvptable.cpp)

#define ZRV_PT_OFFSET       0x1BE   // first entry of an MBR or EBR
#define ZRV_NTSIGN_OFFSET   440     // disk signature in the MBR
#define ZRV_MBR_KEEP_SIGN   6       // disk signature and the word after it
#define ZRV_I13X_OFFSET     0xD5    // marker of boot code that reads beyond cylinder 1023
#define ZRV_EBR_WALK_MAX    256     // bound of every walk over an in-memory EBR chain
#define ZRV_FREE_WALK_MAX   1024    // bound of a walk over a free-space list
// CHS dummy styles for addresses the CHS fields cannot hold (beyond
// cylinder 1023, a head past 255 or a sector past 63)
#define ZRV_CHS_IBM         0       // 1023, heads - 1, sectors per track
#define ZRV_CHS_PQ          1       // 1023 with the real head and sector
#define ZRV_CHS_MS          2       // 1023, 255, 63

u16         zrvLogarithmicSize(u32 sectors);
u32         zrvChsStyle(void);                  // style of the current command (-c)
void        zrvChsDummy(u32 style, u32 heads, u32 sectors, u32 *h, u32 *s);
bool        zrvChsFits(u32 c, u32 h, u32 s);   // the fields of an entry can hold the address
void        zrvPutChs(u8 *chs, u32 c, u32 h, u32 s);        // 3 bytes: head, sector, cylinder
void        zrvGetChs(const u8 *chs, u32 *c, u32 *h, u32 *s);
[[nodiscard]] QXRC        zrvFillPtableEntry(const S_PARTINFO *geo, const S_CBINFO *cbi, S_PTENTRY *entry);
bool        zrvFindPtableEntry(const u8 *sector, u8 type, u32 *index);
u32         zrvVisPrimaries(const u8 *sector);
void        zrvGetEntry(const u8 *sector, u32 index, S_PTENTRY *entry);
void        zrvPutEntry(u8 *sector, u32 index, const S_PTENTRY *entry);
bool        zrvHasTableSignature(const u8 *sector);
u32         zrvPreceedingTable(u32 psn);
[[nodiscard]] QXRC        zrvFdskUpdateExtChain(u16 disk);
// Rewrites the on-disk EBR links from the in-memory chain: 0, 207, or 250
// when the operator declined before anything was written.
[[nodiscard]] QXRC        zrvCleanupExtChain(u16 disk, bool confirmed);
// The links after a logical was made in front of the first EBR (the
// container's start moves to its new EBR): the new EBR first stands in for
// the old first one, so that no other partition drops out of the chain
// between two writes; *done false when the start did not move (the caller
// writes the links itself).
[[nodiscard]] QXRC        zrvWriteGrownChain(u16 disk, S_CBINFO *cbi, bool *done);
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
// The store's sector size when it can size a sector buffer (SECTORSIZE to
// ZRV_MAX_BPS); false for any other.
bool                      zrvBufferSectorSize(u32 store, u16 *bps);
// Selects the disk; its store and a sector size that sizes a sector buffer
// (ZRV_INCONSISTENT when the store's is outside SECTORSIZE..ZRV_MAX_BPS).
[[nodiscard]] QXRC        zrvSelectDiskSectors(u16 disk, u32 *store, u16 *bps);
[[nodiscard]] QXRC        zrvExecOnBootRec(S_PARTINFO *rec, u16 disk, ZRV_BOOTREC_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvExecOnSectors(ZRV_SECTOR_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvItteratePart(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvItteratePmbr(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvItteratePebr(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvProcessPlvm(ZRV_SECTOR_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvItterateFree(ZRV_BOOTREC_OP op, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvItteratePsaved(ZRV_SAVED_OP op, S_CBINFO *cbi);

// MBR code, disk signature and drive letters (zrvmbr.cpp)
#define ZRV_MBR_CODE        440     // boot code bytes that a refresh replaces
#define ZRV_MBR_NEWCODE     445     // bytes a new MBR or a code image provides
extern const u8 zrvMbrTemplate[SECTORSIZE];
[[nodiscard]] QXRC        zrvFdskNewMbr(u16 disk, bool clean);
[[nodiscard]] QXRC        zrvFdskNtSignature(u16 disk, const char *value);
[[nodiscard]] QXRC        zrvSetDriveLetter(S_PARTINFO *p, const char *letter);

// The reboot helper program of the platform (zrvreboot_linux.cpp and
// platform/windows/engine/partition/zrvreboot_win.cpp): its name, the check that it may be run (owned by
// root and not writable by group or others), and its start.
extern const char zrvRebootHelperName[];
bool        zrvRebootHelperTrusted(const char *path);
// Starts the helper with the argument "reboot", no shell; true when it ran.
bool        zrvRebootHelperStart(const char *path);
// Tests replace the start of the helper; NULL restores it.
typedef bool (*ZRV_HELPER_START)(const char *path);
ZRV_HELPER_START zrvSetRebootHelperStart(ZRV_HELPER_START start);

// Partition save files "name.pdN" (zrvpsave.cpp): save one disk, restore
// (or list, -l) one file onto one disk, and the operations of the two.
[[nodiscard]] QXRC zrvSavePartInfo(u16 disk, const char *baseName, const char *description);
[[nodiscard]] QXRC zrvSaveUndoFile(u16 disk, const ZRV_UNDO_SECTOR *sectors, u32 count, char *name, size_t size);
[[nodiscard]] QXRC zrvRestorePartInfo(u16 disk, const char *fileName, const char *types);
[[nodiscard]] QXRC zrvFdskPsaveSect(u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC zrvFdskPsaveBoot(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC zrvRestorePsaveD(u8 *sector, u8 *header, S_CBINFO *cbi);

// Boot code identification of an MBR: printed after `lead` (NULL: silent);
// returns the checksum of its first 384 bytes.
u32  zrvMbrIdentifyDisplay(const u8 *sector, const char *lead);
// Boot sector and partition table views of the sector display.
[[nodiscard]] QXRC zrvBootSector(const u8 *sector);
[[nodiscard]] QXRC zrvPartitionRecord(const u8 *sector, u8 type);
// Apple partitioning (zrvmacmap.cpp): the driver descriptor map with the
// partition map, the map entries of the current disk (208: no buffer), and
// one entry in full or as one line.
[[nodiscard]] QXRC zrvFdskMacDDM(const u8 *sector);
[[nodiscard]] QXRC zrvFdskMacPartMap(bool verbose);
[[nodiscard]] QXRC zrvFdskMacDPM(const u8 *entry);
[[nodiscard]] QXRC zrvFdskMacDPMline(u32 number, const u8 *entry);

// FAT boot code per operating system code ('9', 'I', 'P', 'M', 'N', 'O')
// (zrvfatcode.cpp): its name (text: 32 bytes; 231 for an unknown code) and
// the jump, OEM name and boot code put into a 512-byte boot sector (false:
// unknown code).
[[nodiscard]] QXRC zrvMakeFatOsString(char code, char *text);
// The caller makes sure the code fits the volume: FAT32 ('9') code covers
// the bytes from 0x5A on, the others from 0x3E on. A FAT32 boot record is
// told by the boot sector itself (no 16-bit sectors per FAT at 22).
[[nodiscard]] bool zrvInsertFatBootCode(char code, u8 *sector);
bool zrvFatBootIsFat32(const u8 *sector);
