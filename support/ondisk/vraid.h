// RAID device records: one sector each, told apart by their first 16 bytes.
#pragma once
#include "support/ondisk/le.h"

// Describes RAID device sectors as packed structs that match the disk byte for byte. The three
// 512-byte records share S_VRHEAD at the front, so its signature can be tested before a layout is
// chosen. The size and offset checks at the end hold the structs to their disk positions.
#define VRAID_SIG_PHYS   "PHYSDEVICE      "
#define VRAID_SIG_DEV1   "VRAIDDEVICE     "
#define VRAID_SIG_DEV2   "VRAIDDEVICE2    "
#define VRAID_V1_SHOWN   22      // children a display shows at most
#define VRAID_V2_SHOWN   14

#pragma pack(push, 1)
struct S_VRHEAD {
  // Blank-padded without a closing 0, so all 16 bytes count: the first 11 are the same in both
  // VRAIDDEVICE signatures.
  u8   Signature[16];
  le32 Timestamp;          // 16
  u8   DeviceId[6];        // 20
};

struct S_VRPHYS {
  S_VRHEAD Head;
  le16 AdminSpace;         // 26: sectors
  le32 PartSize;           // 28: sectors
  u8   Rest[478];
  le16 Checksum;           // 510
};

struct S_VRCHILD1 {
  u8   DeviceId[6];
  le32 Size;               // sectors
};

struct S_VRCHILD2 {
  u8   DeviceId[6];
  u8   Flags;
  u8   Reserved;
  le32 ValidSize;          // sectors
  le32 Size;               // sectors
};

struct S_VRDEV1 {
  S_VRHEAD   Head;
  u8         RaidType;     // 26
  u8         RaidFlags;    // 27
  // A disk value that the array does not limit; keep any index into Child below VRAID_V1_SHOWN.
  le16       Children;     // 28
  S_VRCHILD1 Child[VRAID_V1_SHOWN];   // 30
  u8         Rest[260];
  le16       Checksum;     // 510
};

struct S_VRDEV2 {
  S_VRHEAD   Head;
  u8         RaidType;     // 26
  u8         RaidFlags;    // 27
  le16       Children;     // 28
  S_VRCHILD2 Child[VRAID_V2_SHOWN];   // 30
  // 14 children of 16 bytes end at 254, and 256 more reach the checksum at 510.
  u8         Rest[256];
  le16       Checksum;     // 510
};
#pragma pack(pop)
ZRV_ONDISK_SIZE(S_VRHEAD, 26);
ZRV_ONDISK_SIZE(S_VRCHILD1, 10);
ZRV_ONDISK_SIZE(S_VRCHILD2, 16);
ZRV_ONDISK_SIZE(S_VRPHYS, 512);
ZRV_ONDISK_SIZE(S_VRDEV1, 512);
ZRV_ONDISK_SIZE(S_VRDEV2, 512);
ZRV_ONDISK_AT(S_VRPHYS, AdminSpace, 26);
ZRV_ONDISK_AT(S_VRPHYS, PartSize, 28);
ZRV_ONDISK_AT(S_VRDEV1, Children, 28);
ZRV_ONDISK_AT(S_VRDEV1, Child, 30);
ZRV_ONDISK_AT(S_VRDEV2, Child, 30);
ZRV_ONDISK_AT(S_VRDEV2, Checksum, 510);
