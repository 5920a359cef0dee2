// FDISK mode: its Init, command handler and commands, their argument
// parsing, and the sector views it offers the sector display.
#pragma once
#include "engine/core/zrv.h"
#include "zrvpread.h"

// Partition table entries and the EBR chain: select a disk in the current
// store, the head of a PSN that starts a track (else 0xFFFFFFFF), the PSN of
// the first EBR of the disk in the current store.
QXRC        zrvSelectDisk(u16 disk, u32 verbose, u32 resetGeo);
u32         zrvOnTrackBoundary(u32 psn, u32 heads, u32 sectors);
u32         zrvEbrBase(void);

// ---------------------------------------------------------------------------
// FDISK argument parsing (zrvfdargs.cpp)


// Free-space kinds that the location parser accepts
#define ZRV_FS_PRIMARY_KINDS  "\xF1\xF3\xF7\xFB"
#define ZRV_FS_LOGICAL_KINDS  "\xF2\xF3\xF6\xF7\xFA\xFB"

// 0 not found, ZRV_ALL_PARTS all; a number that does not fit is not found
// and, when rc is given, 231 there.
u16         zrvParsePartSpec(const char *text, u16 disk, S_PARTINFO **part, QXRC *rc = nullptr);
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
extern const char *fdsk_txt[];
extern S_CBINFO fdskCbi;          // the callback record of the current command
// After a command changed the partitioning of a disk: the AutoShow command
// runs at the end of the FDISK command (limited to that disk for "-r").
void zrvFdskSingleAutoShow(u16 disk);
// TRUE when the command may proceed (a question on Windows 2000/XP).
bool zrvFdskWarningW2KXP(const char *word);

// Disk walk and medium commands (zrvfdlist.cpp)
QXRC zrvFdskCmdWalk(const char *word);       // DISK, WALK
QXRC zrvFdskCmdMount(const char *word);      // MOUNT, VIRTUAL
QXRC zrvFdskCmdUnmount(const char *word);    // UNMOUNT

// The FDISK commands of their own Parts are called from the command table
// (zrvfdisk.cpp) with the command word; each reads the current command
// (handle 3) and returns its rc. A row without a handler answers that the
// command is not yet available.

// Boot code identification of an MBR: printed after `lead` (NULL: silent);
// returns the checksum of its first 384 bytes.
u32  zrvMbrIdentifyDisplay(const u8 *sector, const char *lead);
// Boot sector and partition table views of the sector display.
QXRC zrvBootSector(const u8 *sector);
QXRC zrvPartitionRecord(const u8 *sector, u8 type);

// FAT boot code per operating system code ('9', 'I', 'P', 'M', 'N', 'O')
// (zrvfatcode.cpp): its name (text: 32 bytes; 231 for an unknown code) and
// the jump, OEM name and boot code put into a 512-byte boot sector (false:
// unknown code).
QXRC zrvMakeFatOsString(char code, char *text);
bool zrvInsertFatBootCode(char code, u8 *sector);
