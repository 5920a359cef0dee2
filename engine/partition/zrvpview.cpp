// Boot sector and partition table views of the sector display: a short form
// of each, and the navigation to the related sectors.
#include "zrvpart.h"
#include <cstdio>
#include <cstring>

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
