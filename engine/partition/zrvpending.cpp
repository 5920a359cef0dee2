// Partitioning functions whose own files have not landed yet, under their
// final names. The LVM, boot-manager and filesystem entries answer
// "unknown"; the small geometry and display helpers are whole. The file that
// really provides a function deletes its entry here.
#include "zrvpart.h"
#include "engine/commands/zrvcommands.h"
#include <cstdio>
#include <cstring>

// OS/2 LVM: no information sectors are matched, no names merged.
QXRC zrvPartLvmMatch(u8 *, u32, S_CBINFO *) { return 0; }
void zrvMergeLvmDriveInfo(bool) {}

// Boot manager: no partition has a slot in the names table.
bool zrvFdskGetBmiIndex(u16, const S_PTENTRY *, const u8 *, int *index)
{
  if (index != nullptr) {
    *index = -1;
  }
  return false;
}

// Filesystem probes: label and format unknown.
bool zrvFatRootLabel(const u8 *, u32, char *) { return false; }
bool zrvNtfsVolumeLabel(const u8 *, u32, char *) { return false; }
u32  zrvRsrFsIdentify(u32, u32, const u8 *) { return 0; }

// FDISK commands of later versions answer from their place in the table.
#define ZRV_FDSK_LATER(fn) QXRC fn(const char *word) { return zrvNotYetAvailable(word); }
ZRV_FDSK_LATER(zrvFdskCmdBmp)
ZRV_FDSK_LATER(zrvFdskCmdIbmgr)
ZRV_FDSK_LATER(zrvFdskCmdW2kbm)
ZRV_FDSK_LATER(zrvFdskCmdCreate)
ZRV_FDSK_LATER(zrvFdskCmdDelete)
ZRV_FDSK_LATER(zrvFdskCmdFat2os)
ZRV_FDSK_LATER(zrvFdskCmdSettype)
ZRV_FDSK_LATER(zrvFdskCmdPlist)
ZRV_FDSK_LATER(zrvFdskCmdPsave)
ZRV_FDSK_LATER(zrvFdskCmdPrestore)
ZRV_FDSK_LATER(zrvFdskCmdLvmshow)
ZRV_FDSK_LATER(zrvFdskCmdLvm)
ZRV_FDSK_LATER(zrvFdskCmdVcu)
ZRV_FDSK_LATER(zrvFdskCmdFixext)
ZRV_FDSK_LATER(zrvFdskCmdPt)
ZRV_FDSK_LATER(zrvFdskCmdSetaccess)
ZRV_FDSK_LATER(zrvFdskCmdSetboot)
ZRV_FDSK_LATER(zrvFdskCmdSetname)

// Sector displays of the Apple map and the LVM sectors: the generic display.
QXRC zrvFdskMacDDM(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskMacDPM(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmSign(const u8 *) { return ZRV_PENDING; }
QXRC zrvFdskLvmInfo(const u8 *) { return ZRV_PENDING; }

// Boot sector view: the first 64 bytes, and the navigation to the table
// sector that holds the partition (up) and to the mode's entry sector (down).
QXRC zrvBootSector(const u8 *sector)
{
  QxDisplHexDump(sector, 64);
  QxPrint("\n");
  bool bpb = memcmp(sector + 2, "LILO", 4) != 0 && sector[0] != 0xB8;
  if (bpb) {
    u32 hidden = (u32)sector[28] | ((u32)sector[29] << 8) | ((u32)sector[30] << 16) | ((u32)sector[31] << 24);
    nav.up = nav.thisLsn - hidden;
  }
  nav.down = zrva->FsEntryLsn;
  return 0;
}

// Partition table view: the 64 table bytes and each entry that is used.
QXRC zrvPartitionRecord(const u8 *sector, u8 type)
{
  u32 store = zrvtGetDefaultStore();
  nav.down = 0;
  bool mbr = type == ZST_MBR;
  if (mbr) {
    u32 signature;
    memcpy(&signature, sector + 0x1B8, 4);
    if (signature != 0) {
      QxPrint("MBR informational : 0x%8.8X = Possible NT Disk Administrator disk-signature\n", signature);
    }
    zrvMbrIdentifyDisplay(sector, "MBR crc ");
  }
  QxPrint("Offset   Fl|%sBeginCHS%s|%sTp%s|%s EndCHS %s|%s BR-offset  %s|sectors     %s[%sPartition Table %s]%s\n",
          mbr ? CNG : CNY, CNN, CNC, CNN, CNY, CNN, mbr ? CNY : CNG, CNN, CNC, CNN, CNC, CNN);
  QxDisplayHex("", sector + 0x1BE, 64, 0x1BE);
  u32 tablePsn = zrvtLSN2Psn(store, nav.thisLsn);
  for (u32 i = 0; i < 4; i++) {
    S_PTENTRY e;
    memcpy(&e, sector + 0x1BE + 16 * i, sizeof e);
    static const u8 zero[sizeof e] = {};
    if (memcmp(&e, zero, sizeof e) == 0) continue;
    char lead[32];
    snprintf(lead, sizeof lead, "Partition index %u : ", i);
    zrvShowPartEntry(lead, type, true, tablePsn, zrvtGeoSectors(store), &e);
  }
  return 0;
}
QXRC zrvFdskLvmDlf(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmDlt(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmBBf(const u8 *)  { return ZRV_PENDING; }
QXRC zrvFdskLvmBBt(const u8 *)  { return ZRV_PENDING; }
