// FDISK mode: its Init, command handler and commands, their argument
// parsing, and the sector views it offers the sector display.
#pragma once
#include "engine/core/zrv.h"
#include "engine/partition/zrvpread.h"
#include "engine/partition/zrvptable.h"
#include "engine/partition/bootmgr/zrvbootmgr.h"
#include "support/qxfile.h"

// Operations of the table repair commands (zrvfdrepair.cpp)
[[nodiscard]] QXRC        zrvFdskWriteExtChain(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvFdskClearBoot(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvFdskClearSect(u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvFdskFixChs(u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvFixChsEntry(S_PTENTRY *entry, S_CBINFO *cbi);

// DLAT lookup, reboot and table-entry truncation (zrvfdsvc.cpp)
S_PARTINFO *zrvFdskDlatEntry2Part(const S_LVPART *dlatEntry, u16 disk);
[[nodiscard]] u32         zrvRebootSystem(void);     // 1 after starting the helper, else QxReboot's rc
[[nodiscard]] QXRC        zrvFdskTruncate(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// The program's own directory with its trailing separator, "" when unknown.
const char *zrvProgramDir(char *buf, size_t size);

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
  // a logical partition placed exactly as an existing one lies (all three
  // non-zero): its EBR, its first sector and its size, no alignment
  u32  exactEbr;
  u32  exactStart;
  u32  exactSectors;
};
[[nodiscard]] QXRC        zrvFdskCreatePartition(const S_FDSKCREATE *req, u16 *newPid);
[[nodiscard]] QXRC        zrvFdskCreate(S_PARTINFO *area, u8 *sector, u32 phase, S_CBINFO *cbi);

// ---------------------------------------------------------------------------
// FDISK argument parsing (zrvfdargs.cpp)


// Free-space kinds that the location parser accepts
#define ZRV_FS_PRIMARY_KINDS  "\xF1\xF3\xF7\xFB"
#define ZRV_FS_LOGICAL_KINDS  "\xF2\xF3\xF6\xF7\xFA\xFB"

// 0 not found, ZRV_ALL_PARTS all; a number that does not fit is not found
// and, when rc is given, 231 there.
u16         zrvParsePartSpec(const char *text, u16 disk, S_PARTINFO **part, QXRC *rc = nullptr);
// The disk a command works on: zrvGetDiskNumber's answer, refused (231,
// after the message) when the operator named one (the option or `sel`)
// that is no number or no disk of the model; "*" passes as all disks.
[[nodiscard]] QXRC zrvFdskDiskNumber(char option, const char *defSel, const char *sel, u16 *disk);
// "Partition '...' not found", the operator's text made visible; the rc of
// a command that found nothing to act on: parseRc (231 for a number that
// does not fit) or 232.
[[nodiscard]] QXRC zrvFdskPidNotFound(const char *text, QXRC parseRc = 0);
u8          zrvParsePartType(const char *text, S_CBINFO *cbi);
S_PARTINFO *zrvParseLocation(const char *loc, const char *pos, bool primary, S_MCSNUMBER *size);
[[nodiscard]] QXRC        zrvPosition2Fspid(const char *pos, S_DISKINFO *disk, u16 *fspid);
[[nodiscard]] QXRC        zrvParseNewSize(const char *text, bool primary, S_PARTINFO *area, S_MCSNUMBER *size);
[[nodiscard]] QXRC        zrvParsePosition(const char *pos, bool primary, S_PARTINFO *area, u32 *size, S_MCSNUMBER *posRec);
bool        zrvOptionSizeSectors(char option, u32 store, u32 def, u32 *sectors);

// ---------------------------------------------------------------------------
// FDISK mode (zrvfdisk.cpp)

[[nodiscard]] QXRC zrvFdskInit(const char *fsname);
extern const ZRV_MODE_OPS zrvFdskMode;
// The command slot's body: it reads the current command's words.
[[nodiscard]] QXRC zrvFdskCommand(const char *command);
// TRUE for a word that routes to FDISK mode (any leading part of an FDISK
// command word); with forQuit the medium words that keep the engine running
// are not counted.
bool zrvFdskIsFdskCmd(const char *word, u32 forQuit);
extern const char **const fdsk_txt;
extern const QX_CMDTABLE zrvFdskCommands;
extern S_CBINFO fdskCbi;          // the callback record of the current command
// A sector operation wrote a change: the AutoShow command runs afterwards.
void zrvFdskChanged(void);
// After a command that may have written table sectors (zrvTablesWritten
// was `before`): the disk model goes, it is read again on demand; true
// when it went.
bool zrvFdskDropIfWritten(u32 before);
// The phases after the write of a sector operation that changed a partition
// of the disk: phase 2 shows the disk (AutoShow); a later one is a fault.
[[nodiscard]] QXRC zrvFdskShowPhase(u32 phase, u16 disk);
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
[[nodiscard]] QXRC zrvFdskCmdWalk(const char *word);       // DISK, WALK
[[nodiscard]] QXRC zrvFdskCmdMount(const char *word);      // MOUNT, VIRTUAL
[[nodiscard]] QXRC zrvFdskCmdUnmount(const char *word);    // UNMOUNT
// What FDISK commands use of the layers above: registered at start-up.
struct ZRV_FDSK_SERVICES {
  QXRC (*saveImageAs)(u32 start, u32 size, const char *name, u32 flags, u64 limit);
};
void zrvRegisterFdskServices(const ZRV_FDSK_SERVICES *services);
// Partitioning sectors of partitions (zrvfdshow.cpp): PT and PLIST; the
// table sector of one partition (with -r its boot and LVM sectors), and the
// list operation of PLIST for the iterators.
[[nodiscard]] QXRC zrvFdskCmdPt(const char *word);         // PT
[[nodiscard]] QXRC zrvFdskCmdPlist(const char *word);      // PLIST
[[nodiscard]] QXRC zrvFdskPtableRelated(S_PARTINFO *p);
[[nodiscard]] QXRC zrvFdskListPinfo(S_PARTINFO *rec, u8 *sector, u32 phase, S_CBINFO *cbi);

// The FDISK commands of their own Parts are called from the command table
// (zrvfdisk.cpp) with the command word; each reads the current command
// (handle 3) and returns its rc. A row without a handler answers that the
// command is not yet available.

[[nodiscard]] QXRC zrvFdskCmdSetlet(const char *word);     // SETLET
[[nodiscard]] QXRC zrvFdskCmdFixchs(const char *word);     // FIXCHS
[[nodiscard]] QXRC zrvFdskCmdPclear(const char *word);     // PCLEAR
[[nodiscard]] QXRC zrvFdskCmdNtsign(const char *word);     // NTSIGN
[[nodiscard]] QXRC zrvFdskCmdCleanup(const char *word);    // CLEANUP
[[nodiscard]] QXRC zrvFdskCmdNewmbr(const char *word);     // NEWMBR
[[nodiscard]] QXRC zrvFdskCmdCreate(const char *word);     // CR, CREATE
[[nodiscard]] QXRC zrvFdskCmdDelete(const char *word);     // DELETE
[[nodiscard]] QXRC zrvFdskCmdSettype(const char *word);    // SETTYPE
[[nodiscard]] QXRC zrvFdskCmdStatus(const char *word);     // STARTABLE, SETACCESS
[[nodiscard]] QXRC zrvFdskCmdFat2os(const char *word);     // FAT2OS, DOS2OS
[[nodiscard]] QXRC zrvFdskCmdFixext(const char *word);     // FIXEXT
[[nodiscard]] QXRC zrvFdskCmdPsave(const char *word);      // PSAVE
[[nodiscard]] QXRC zrvFdskCmdPrestore(const char *word);   // PRESTORE

// Operations of the commands that change one entry or boot record
// (zrvfdedit.cpp), and the extended-container retype of one disk.
[[nodiscard]] QXRC zrvFdskDelete(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// Deletes one partition as "delete pid disk" does, asking nothing; with
// keepLvm its LVM information stays (as -L-). The model goes when a table
// was written.
[[nodiscard]] QXRC zrvFdskDeletePartition(u16 pid, u16 disk, bool keepLvm);
[[nodiscard]] QXRC zrvFdskSetType(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC zrvFdskSetStatus(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
// Makes a primary partition startable, the others of its disk not (as
// "startable pid" does); asks first unless confirmed or in batch mode. A
// logical one is refused with a message, rc 0 (as the command does).
[[nodiscard]] QXRC zrvFdskSetStartable(S_PARTINFO *p, u32 confirmed);
[[nodiscard]] QXRC zrvFdskFat2Boot(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC zrvFixExtType(u16 disk, u8 oldType, u8 newType);

