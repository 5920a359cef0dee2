// The boot manager: its settings sector and commands, and the menu names
// of single partitions. The public header of engine/partition/bootmgr.
#pragma once
#include "engine/core/zrv.h"
#include "engine/partition/zrvptable.h"

// Boot-manager menu names of single partitions (zrvbmname.cpp). A name is
// cut to 8 characters and padded with blanks; NULL deletes the slot of a
// primary, an empty name takes the partition off the menu. `confirmed`
// asks nothing. The slot finder (zrvFdskGetBmiIndex) is declared with the
// reader that uses it.

#define ZRV_BM_NAME_LEN     8
void        zrvBmPadName(const char *name, char *out);    // out: 9 bytes
[[nodiscard]] QXRC        zrvFdskSetPriBm(S_PARTINFO *partition, const char *name, u32 confirmed);
[[nodiscard]] QXRC        zrvFdskSetLogBm(S_PARTINFO *partition, const char *name, u32 confirmed);
// A partition made again (moved, expanded) keeps its menu name: `name` (the
// old partition's, "" when it was not on the menu) goes to partition `pid`;
// the partition model is read again.
[[nodiscard]] QXRC        zrvBmCarryName(u16 pid, const char *name);
[[nodiscard]] QXRC        zrvFdskPriBmName(u8 *table, u32 phase, S_CBINFO *cbi);
[[nodiscard]] QXRC        zrvFdskLogBmName(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi);

// Boot manager (zrvbmgrcmd.cpp): its commands; the settings sector
// written from a record of 232 bytes in which 0xEE marks "no change"
// (disk 0: the disk of the boot manager; 232 when there is none), shown,
// and made safe from the Windows 2000 disk checker.
[[nodiscard]] QXRC zrvFdskCmdBmp(const char *word);        // BMP
[[nodiscard]] QXRC zrvFdskCmdZrvibmgr(const char *word);   // ZRVIBMGR
[[nodiscard]] QXRC zrvFdskCmdW2kbm(const char *word);      // W2KBM
[[nodiscard]] QXRC zrvFdskCmdSetboot(const char *word);    // SETBOOT
[[nodiscard]] QXRC zrvFdskCmdSetname(const char *word);    // SETNAME
void zrvFdskSetbName(u8 *settings, u32 index, char option, char *question, size_t size);
[[nodiscard]] QXRC zrvFdskSetBootUpdate(u16 disk, const u8 *settings, const char *question);
[[nodiscard]] QXRC zrvFdskSetBootQuery(u16 disk);
void zrvFdskBmInfoDisplay(const u8 *settings);
[[nodiscard]] QXRC zrvFdskBmgrSurviveW2K(u16 disk);
// The boot manager of a disk holds the sectors first..first+count-1 of the
// disk; false after the message when they lie past the end of the disk or
// of the boot manager's partition.
[[nodiscard]] bool zrvBmSectorsInside(u16 disk, u32 first, u32 count);
