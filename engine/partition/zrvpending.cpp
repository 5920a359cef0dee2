// Minimal bodies of partitioning functions whose own files have not landed
// yet; the file that really provides a function deletes its body here.
#include "zrvpart.h"
#include "engine/commands/zrvcommands.h"

// FDISK commands of later versions answer from their place in the table.
#define ZRV_FDSK_LATER(fn) QXRC fn(const char *word) { return zrvNotYetAvailable(word); }
ZRV_FDSK_LATER(zrvFdskCmdBmp)
ZRV_FDSK_LATER(zrvFdskCmdIbmgr)
ZRV_FDSK_LATER(zrvFdskCmdW2kbm)
ZRV_FDSK_LATER(zrvFdskCmdCreate)
ZRV_FDSK_LATER(zrvFdskCmdDelete)
ZRV_FDSK_LATER(zrvFdskCmdSetlet)
ZRV_FDSK_LATER(zrvFdskCmdFat2os)
ZRV_FDSK_LATER(zrvFdskCmdSettype)
ZRV_FDSK_LATER(zrvFdskCmdFixchs)
ZRV_FDSK_LATER(zrvFdskCmdPlist)
ZRV_FDSK_LATER(zrvFdskCmdPclear)
ZRV_FDSK_LATER(zrvFdskCmdPsave)
ZRV_FDSK_LATER(zrvFdskCmdPrestore)
ZRV_FDSK_LATER(zrvFdskCmdLvmshow)
ZRV_FDSK_LATER(zrvFdskCmdLvm)
ZRV_FDSK_LATER(zrvFdskCmdVcu)
ZRV_FDSK_LATER(zrvFdskCmdNtsign)
ZRV_FDSK_LATER(zrvFdskCmdFixext)
ZRV_FDSK_LATER(zrvFdskCmdCleanup)
ZRV_FDSK_LATER(zrvFdskCmdNewmbr)
ZRV_FDSK_LATER(zrvFdskCmdPt)
ZRV_FDSK_LATER(zrvFdskCmdSetaccess)
ZRV_FDSK_LATER(zrvFdskCmdSetboot)
ZRV_FDSK_LATER(zrvFdskCmdSetname)

// Sector displays of the Apple map and the LVM sectors: the generic display.
QXRC zrvFdskMacDDM(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskMacDPM(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmSign(const u8 *) { return ZRV_PENDING; }
QXRC zrvFdskLvmDlf(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmDlt(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmBBf(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmBBt(const u8 *)  { return ZRV_PENDING; }

// The sector lookup table holds nothing yet.
void zrvSlTableReset(void) {}
