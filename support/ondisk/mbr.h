// The partition-table sector (MBR and EBR) and its four entries.
#pragma once
#include "support/ondisk/le.h"

#define ZRV_BOOT_SIGNATURE 0xAA55   // the last two bytes of a boot or table sector

#pragma pack(push, 1)
// One partition-table entry, 16 bytes.
struct ZRV_PT_ENTRY {
  u8   status;      // 0x80 active
  u8   startHead;
  u8   startSec;    // bits 0-5 sector, bits 6-7 cylinder bits 8-9
  u8   startCyl;
  u8   type;
  u8   endHead;
  u8   endSec;
  u8   endCyl;
  le32 relStart;    // first sector, relative to the table's base
  le32 sectors;
};
ZRV_ONDISK_SIZE(ZRV_PT_ENTRY, 16);
ZRV_ONDISK_AT(ZRV_PT_ENTRY, type, 4);
ZRV_ONDISK_AT(ZRV_PT_ENTRY, relStart, 8);
ZRV_ONDISK_AT(ZRV_PT_ENTRY, sectors, 12);

// The master boot record.
struct ZRV_MBR {
  u8           code[440];
  le32         ntSignature;   // 0x1B8: the disk signature some systems write
  le16         reserved;
  ZRV_PT_ENTRY entry[4];      // 0x1BE
  le16         signature;     // 0x1FE: ZRV_BOOT_SIGNATURE
};
ZRV_ONDISK_SIZE(ZRV_MBR, 512);
ZRV_ONDISK_AT(ZRV_MBR, ntSignature, 0x1B8);
ZRV_ONDISK_AT(ZRV_MBR, entry, 0x1BE);
ZRV_ONDISK_AT(ZRV_MBR, signature, 0x1FE);

// An extended boot record: a table sector of the extended partition's chain,
// with the boot manager's menu entry of its logical partition.
struct ZRV_EBR {
  u8           code[0x18A];
  u8           bmFlag;        // 0x18A: bit 0 set when on the boot manager's menu
  char         bmName[8];     // 0x18B: the menu name
  u8           bmNameEnd;     // 0x193: 0
  u8           unused[0x1BE - 0x194];
  ZRV_PT_ENTRY entry[4];      // 0x1BE
  le16         signature;     // 0x1FE
};
ZRV_ONDISK_SIZE(ZRV_EBR, 512);
ZRV_ONDISK_AT(ZRV_EBR, bmFlag, 0x18A);
ZRV_ONDISK_AT(ZRV_EBR, bmName, 0x18B);
ZRV_ONDISK_AT(ZRV_EBR, entry, 0x1BE);
ZRV_ONDISK_AT(ZRV_EBR, signature, 0x1FE);
#pragma pack(pop)
