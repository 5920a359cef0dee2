// FDISK mode: its Init, command handler and commands, their argument
// parsing, and the sector views it offers the sector display.
#pragma once
#include "engine/core/zrv.h"
#include "engine/partition/zrvpread.h"
#include "support/qxfile.h"

// Partition table entries and the EBR chain: select a disk in the current
// store, the head of a PSN that starts a track (else 0xFFFFFFFF), the PSN of
// the first EBR of the disk in the current store.
QXRC        zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo);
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
// CHS dummy styles for addresses beyond cylinder 1023
#define ZRV_CHS_IBM         0       // 1023, heads - 1, sectors per track
#define ZRV_CHS_PQ          1       // 1023 with the real head and sector
#define ZRV_CHS_MS          2       // 1023, 255, 63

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

// DLAT lookup, reboot and table-entry truncation (zrvfdsvc.cpp)
S_PARTINFO *zrvFdskDlatEntry2Part(const S_LVPART *dlatEntry, u16 disk);
u32         zrvRebootSystem(void);     // 1 after starting the helper, else QxReboot's rc
QXRC        zrvFdskTruncate(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// The program's own directory with its trailing separator, "" when unknown.
const char *zrvProgramDir(char *buf, size_t size);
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

// ---------------------------------------------------------------------------
// Boot-manager menu names of single partitions (zrvbmname.cpp). A name is
// cut to 8 characters and padded with blanks; NULL deletes the slot of a
// primary, an empty name takes the partition off the menu. `confirmed`
// asks nothing. The slot finder (zrvFdskGetBmiIndex) is declared with the
// reader that uses it.

#define ZRV_BM_NAME_LEN     8
void        zrvBmPadName(const char *name, char *out);    // out: 9 bytes
QXRC        zrvFdskSetPriBm(S_PARTINFO *partition, const char *name, u32 confirmed);
QXRC        zrvFdskSetLogBm(S_PARTINFO *partition, const char *name, u32 confirmed);
QXRC        zrvFdskPriBmName(u8 *table, u32 phase, S_CBINFO *cbi);
QXRC        zrvFdskLogBmName(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);

// ---------------------------------------------------------------------------
// Creating partitions (zrvfdcreate.cpp). A request holds the texts that the
// CR command takes as arguments (sizes and positions as mcs-numbers, such as
// "100", "2048,s", "@63,s" or "-1,c"; location "" or a disk number, or "@id"
// for a free-space id); other layers fill it directly and call
// zrvFdskCreatePartition, which checks everything before the first write,
// drops the partition model after writing and returns the new PID.

#define ZRV_CR_IMAGE_NONE   0   // no -I: a boot-manager partition takes its image
#define ZRV_CR_IMAGE_NAMED  1   // -I:name
#define ZRV_CR_IMAGE_ASK    2   // -I without a name: asked (batch: a default name)
#define ZRV_CR_IMAGE_SKIP   3   // -I-: no image at all
struct S_FDSKCREATE {
  char plt[17];          // "pri" or "log" (first letter counts)
  char type[17];         // hex type or a symbolic name
  char size[17];         // "" or "0": the largest that fits
  char loc[17];
  char pos[17];
  char bmName[17];       // boot-manager menu name, "" none
  u32  preferred;        // preferred table entry 0..3
  u32  active;           // -F
  u32  multi;            // -M: no automatic hiding
  u32  clearBoot;        // -C
  u32  confirmed;        // ask nothing
  u32  image;            // ZRV_CR_IMAGE_*
  char imageName[QX_PATH_SIZE];
};
QXRC        zrvFdskCreatePartition(const S_FDSKCREATE *req, u16 *newPid);
QXRC        zrvFdskCreate(S_PARTINFO *area, u8 *sector, u32 phase, S_CBINFO *cbi);

// ---------------------------------------------------------------------------
// FDISK argument parsing (zrvfdargs.cpp)


// Free-space kinds that the location parser accepts
#define ZRV_FS_PRIMARY_KINDS  "\xF1\xF3\xF7\xFB"
#define ZRV_FS_LOGICAL_KINDS  "\xF2\xF3\xF6\xF7\xFA\xFB"

// 0 not found, ZRV_ALL_PARTS all; a number that does not fit is not found
// and, when rc is given, 231 there.
u16         zrvParsePartSpec(const char *text, u16 disk, S_PARTINFO **part, QXRC *rc = nullptr);
// "Partition '...' not found", the operator's text made visible.
void        zrvFdskPidNotFound(const char *text);
u8          zrvParsePartType(const char *text, S_CBINFO *cbi);
S_PARTINFO *zrvParseLocation(const char *loc, const char *pos, bool primary, S_MCSNUMBER *size);
QXRC        zrvPosition2Fspid(const char *pos, S_DISKINFO *disk, u16 *fspid);
QXRC        zrvParseNewSize(const char *text, bool primary, S_PARTINFO *area, S_MCSNUMBER *size);
QXRC        zrvParsePosition(const char *pos, bool primary, S_PARTINFO *area, u32 *size, S_MCSNUMBER *posRec);
bool        zrvOptionSizeSectors(char option, u32 store, u32 def, u32 *sectors);

// ---------------------------------------------------------------------------
// FDISK mode (zrvfdisk.cpp)

QXRC zrvFdskInit(const char *fsname);
u32  zrvFdskCommand(uintptr_t a1, uintptr_t command, uintptr_t a3);
// TRUE for a word that routes to FDISK mode (any leading part of an FDISK
// command word); with forQuit the medium words that keep the engine running
// are not counted.
bool zrvFdskIsFdskCmd(const char *word, u32 forQuit);
extern const char **const fdsk_txt;
extern S_CBINFO fdskCbi;          // the callback record of the current command
// A sector operation wrote a change: the AutoShow command runs afterwards.
void zrvFdskChanged(void);
// After a command that may have written table sectors (zrvTablesWritten
// was `before`): the disk model goes, it is read again on demand; true
// when it went.
bool zrvFdskDropIfWritten(u32 before);
// The phases after the write of a sector operation that changed a partition
// of the disk: phase 2 shows the disk (AutoShow); a later one is a fault.
QXRC zrvFdskShowPhase(u32 phase, u16 disk);
// The AutoShow command text (ZRV_AUTOSHOW_SIZE bytes), for a command that
// runs others without it.
#define ZRV_AUTOSHOW_SIZE 84
char *zrvFdskAutoShowText(void);
// After a command changed the partitioning of a disk: the AutoShow command
// runs at the end of the FDISK command (limited to that disk for "-r").
void zrvFdskSingleAutoShow(u16 disk);
// TRUE when the command may proceed (a question on Windows 2000/XP).
bool zrvFdskWarningW2KXP(const char *word);

// Disk walk and medium commands (zrvfdlist.cpp)
QXRC zrvFdskCmdWalk(const char *word);       // DISK, WALK
QXRC zrvFdskCmdMount(const char *word);      // MOUNT, VIRTUAL
QXRC zrvFdskCmdUnmount(const char *word);    // UNMOUNT
// IBM boot manager (zrvbmgrcmd.cpp): its commands; the settings sector
// written from a record of 232 bytes in which 0xEE marks "no change"
// (disk 0: the disk of the boot manager; 232 when there is none), shown,
// and made safe from the Windows 2000 disk checker.
QXRC zrvFdskCmdBmp(const char *word);        // BMP
QXRC zrvFdskCmdZrvibmgr(const char *word);   // ZRVIBMGR
QXRC zrvFdskCmdW2kbm(const char *word);      // W2KBM
QXRC zrvFdskCmdSetboot(const char *word);    // SETBOOT
QXRC zrvFdskCmdSetname(const char *word);    // SETNAME
void zrvFdskSetbName(u8 *settings, u32 index, char option, char *question, size_t size);
QXRC zrvFdskSetBootUpdate(u16 disk, const u8 *settings, const char *question);
QXRC zrvFdskSetBootQuery(u16 disk);
void zrvFdskBmInfoDisplay(const u8 *settings);
QXRC zrvFdskBmgrSurviveW2K(u16 disk);
// What FDISK commands use of the layers above: registered at start-up.
struct ZRV_FDSK_SERVICES {
  QXRC (*saveImageAs)(u32 start, u32 size, const char *name, u32 flags, u64 limit);
};
void zrvRegisterFdskServices(const ZRV_FDSK_SERVICES *services);
// Partitioning sectors of partitions (zrvfdshow.cpp): PT and PLIST; the
// table sector of one partition (with -r its boot and LVM sectors), and the
// list operation of PLIST for the iterators.
QXRC zrvFdskCmdPt(const char *word);         // PT
QXRC zrvFdskCmdPlist(const char *word);      // PLIST
QXRC zrvFdskPtableRelated(S_PARTINFO *p);
QXRC zrvFdskListPinfo(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);

// The FDISK commands of their own Parts are called from the command table
// (zrvfdisk.cpp) with the command word; each reads the current command
// (handle 3) and returns its rc. A row without a handler answers that the
// command is not yet available.

QXRC zrvFdskCmdSetlet(const char *word);     // SETLET
QXRC zrvFdskCmdFixchs(const char *word);     // FIXCHS
QXRC zrvFdskCmdPclear(const char *word);     // PCLEAR
QXRC zrvFdskCmdNtsign(const char *word);     // NTSIGN
QXRC zrvFdskCmdCleanup(const char *word);    // CLEANUP
QXRC zrvFdskCmdNewmbr(const char *word);     // NEWMBR
QXRC zrvFdskCmdCreate(const char *word);     // CR, CREATE
QXRC zrvFdskCmdDelete(const char *word);     // DELETE
QXRC zrvFdskCmdSettype(const char *word);    // SETTYPE
QXRC zrvFdskCmdStatus(const char *word);     // STARTABLE, SETACCESS
QXRC zrvFdskCmdFat2os(const char *word);     // FAT2OS, DOS2OS
QXRC zrvFdskCmdFixext(const char *word);     // FIXEXT
QXRC zrvFdskCmdPsave(const char *word);      // PSAVE
QXRC zrvFdskCmdPrestore(const char *word);   // PRESTORE

// Partition save files "name.pdN" (zrvpsave.cpp): save one disk, restore
// (or list, -l) one file onto one disk, and the operations of the two.
QXRC zrvSavePartInfo(u16 disk, const char *baseName, const char *description);
QXRC zrvRestorePartInfo(u16 disk, const char *fileName, const char *types);
QXRC zrvFdskPsaveSect(u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC zrvFdskPsaveBoot(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC zrvRestorePsaveD(u8 *sector, u8 *header, S_CBINFO *cbi);

// Operations of the commands that change one entry or boot record
// (zrvfdedit.cpp), and the extended-container retype of one disk.
QXRC zrvFdskDelete(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// Deletes one partition as "delete pid disk" does, asking nothing; with
// keepLvm its LVM information stays (as -L-). The model goes when a table
// was written.
QXRC zrvFdskDeletePartition(u16 pid, u16 disk, bool keepLvm);
QXRC zrvFdskSetType(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC zrvFdskSetStatus(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// Makes a primary partition startable, the others of its disk not (as
// "startable pid" does); asks first unless confirmed or in batch mode. A
// logical one is refused with a message, rc 0 (as the command does).
QXRC zrvFdskSetStartable(S_PARTINFO *p, u32 confirmed);
QXRC zrvFdskFat2Boot(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
QXRC zrvFixExtType(u16 disk, u8 oldType, u8 newType);

// Boot code identification of an MBR: printed after `lead` (NULL: silent);
// returns the checksum of its first 384 bytes.
u32  zrvMbrIdentifyDisplay(const u8 *sector, const char *lead);
// Boot sector and partition table views of the sector display.
QXRC zrvBootSector(const u8 *sector);
QXRC zrvPartitionRecord(const u8 *sector, u8 type);
// Apple partitioning (zrvmacmap.cpp): the driver descriptor map with the
// partition map, the map entries of the current disk (208: no buffer), and
// one entry in full or as one line.
QXRC zrvFdskMacDDM(const u8 *sector);
QXRC zrvFdskMacPartMap(bool verbose);
QXRC zrvFdskMacDPM(const u8 *entry);
QXRC zrvFdskMacDPMline(u32 number, const u8 *entry);

// FAT boot code per operating system code ('9', 'I', 'P', 'M', 'N', 'O')
// (zrvfatcode.cpp): its name (text: 32 bytes; 231 for an unknown code) and
// the jump, OEM name and boot code put into a 512-byte boot sector (false:
// unknown code).
QXRC zrvMakeFatOsString(char code, char *text);
// The caller makes sure the code fits the volume: FAT32 ('9') code covers
// the bytes from 0x5A on, the others from 0x3E on. A FAT32 boot record is
// told by the boot sector itself (no 16-bit sectors per FAT at 22).
bool zrvInsertFatBootCode(char code, u8 *sector);
bool zrvFatBootIsFat32(const u8 *sector);
