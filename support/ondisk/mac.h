// Apple partitioning: the driver descriptor map in block 0 and the
// partition map entries in the blocks after it. Their numbers are
// big-endian, so the records have big-endian field types of their own.
#pragma once
#include "support/ondisk/le.h"

struct be16 {
  u8 b[2];
  u16 get() const { return (u16)((b[0] << 8) | b[1]); }
};
struct be32 {
  u8 b[4];
  u32 get() const { return ((u32)b[0] << 24) | ((u32)b[1] << 16) | ((u32)b[2] << 8) | b[3]; }
};
static_assert(sizeof(be16) == 2 && alignof(be16) == 1);
static_assert(sizeof(be32) == 4 && alignof(be32) == 1);

#pragma pack(push, 1)

#define MAC_MAX_DRIVERS 60   // driver entries that fit in block 0

struct S_MACDRIVER {
  be32 Start;             // first block
  be16 Size;              // blocks
  be16 SysType;           // 6
};
ZRV_ONDISK_SIZE(S_MACDRIVER, 8);

// Driver descriptor map (block 0).
struct S_MACDDM {
  u8          Signature[2];   // "ER"
  be16        BlockSize;      // 2
  be32        Blocks;         // 4
  be16        DevType;        // 8
  be16        DevId;          // 10
  be32        Data;           // 12
  be16        Drivers;        // 16
  S_MACDRIVER Driver[MAC_MAX_DRIVERS];   // 18
  u8          Pad[12];        // 498
  le16        BootSignature;  // 510: 0xAA55 where an MBR shares the block
};
ZRV_ONDISK_SIZE(S_MACDDM, 512);
ZRV_ONDISK_AT(S_MACDDM, Blocks, 4);
ZRV_ONDISK_AT(S_MACDDM, Drivers, 16);
ZRV_ONDISK_AT(S_MACDDM, Driver, 18);
ZRV_ONDISK_AT(S_MACDDM, BootSignature, 510);

// Partition map entry (one block each).
struct S_MACPART {
  u8   Signature[2];      // "PM"
  be16 Pad;               // 2
  be32 MapBlocks;         // 4: entries in the map
  be32 Start;             // 8: first block of the partition
  be32 Size;              // 12: blocks
  u8   Name[32];          // 16
  u8   Type[32];          // 48
  u8   Rest[432];         // 80
};
ZRV_ONDISK_SIZE(S_MACPART, 512);
ZRV_ONDISK_AT(S_MACPART, MapBlocks, 4);
ZRV_ONDISK_AT(S_MACPART, Start, 8);
ZRV_ONDISK_AT(S_MACPART, Name, 16);
ZRV_ONDISK_AT(S_MACPART, Type, 48);

#pragma pack(pop)
