// The disk configuration value of the NT registry ("System\Disk",
// "Information"): a header, the disk count, then per disk a description
// followed by one record per partition.
#pragma once
#include "support/ondisk/le.h"

#pragma pack(push, 1)
struct NT_DISKREG_HEADER {
  le32 version;
  le32 checksum;
  u8   dirtyShutdown;
  u8   reserved1[3];
  le32 diskInfoOffset;
  le32 diskInfoSize;
  le32 ftInfoOffset;
  le32 ftInfoSize;
  le32 stripeWidth;
  le32 poolSize;
  le32 nameOffset;
  le32 nameSize;
};
ZRV_ONDISK_SIZE(NT_DISKREG_HEADER, 44);
ZRV_ONDISK_AT(NT_DISKREG_HEADER, diskInfoOffset, 12);
ZRV_ONDISK_AT(NT_DISKREG_HEADER, nameSize, 40);

struct NT_DISKREG_REGISTRY {
  le16 disks;
  le16 reserved;
};
ZRV_ONDISK_SIZE(NT_DISKREG_REGISTRY, 4);

struct NT_DISKREG_DISK {
  le16 partitions;
  le16 reserved;
  le32 signature;
};
ZRV_ONDISK_SIZE(NT_DISKREG_DISK, 8);

struct NT_DISKREG_PART {
  le32 ftType;
  le32 ftState;
  le64 start;              // bytes
  le64 length;             // bytes
  le64 ftLength;
  le64 reserved1;
  u8   driveLetter;        // 0: none
  u8   assignLetter;
  le16 logicalNumber;
  le16 ftGroup;
  le16 ftMember;
  u8   modified;
  u8   reserved2[3];
};
ZRV_ONDISK_SIZE(NT_DISKREG_PART, 52);
ZRV_ONDISK_AT(NT_DISKREG_PART, driveLetter, 40);
ZRV_ONDISK_AT(NT_DISKREG_PART, ftGroup, 44);
ZRV_ONDISK_AT(NT_DISKREG_PART, modified, 48);
#pragma pack(pop)

#define NT_DISKREG_VERSION  3
#define NT_FT_NOT_A_MEMBER  4
