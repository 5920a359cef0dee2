// EXT2/3 on-disk record: the superblock at byte 1024 of the volume (LSN 2).
#pragma once
#include "support/ondisk/le.h"

// Maps the first 512 bytes of the superblock field by field, with the magic number and flag bits
// that its Magic, State and FeatureCompat fields are compared with.
#define EXT_SUPER_LSN      2
#define EXT_MAGIC          0xEF53
#define EXT_FEATURE_JOURNAL 0x0004u   // compatible feature: has a journal (EXT3)
// State values are separate bits, so mask them: 0x0003 holds both CLEAN and ERRORS.
#define EXT_STATE_CLEAN    0x0001u
#define EXT_STATE_ERRORS   0x0002u
#define EXT_STATE_ORPHANS  0x0004u

#pragma pack(push, 1)
struct S_EXTSUP {
  le32 InodesCount;
  le32 BlocksCount;        // 4
  le32 RBlocksCount;
  le32 FreeBlocks;
  le32 FreeInodes;
  le32 FirstDataBlock;     // 20
  // A shift count, not a byte size: 0 gives 1024, 2 gives 4096.
  le32 LogBlockSize;       // 24: block size = 1024 << this
  le32 LogFragSize;
  le32 BlocksPerGroup;
  le32 FragsPerGroup;
  le32 InodesPerGroup;
  le32 MountTime;
  le32 WriteTime;
  le16 MountCount;
  le16 MaxMountCount;
  le16 Magic;              // 56: 0xEF53
  le16 State;              // 58
  le16 Errors;
  le16 MinorRev;
  le32 LastCheck;
  le32 CheckInterval;
  le32 CreatorOs;
  le32 RevLevel;
  le16 DefResUid;
  le16 DefResGid;
  le32 FirstIno;
  le16 InodeSize;
  le16 BlockGroupNr;
  le32 FeatureCompat;      // 92
  le32 FeatureIncompat;
  le32 FeatureRoCompat;
  u8   Uuid[16];
  u8   VolumeName[16];     // 120
  // Fills the 136 bytes above up to one sector; a field split out here must shrink this array by
  // its size.
  u8   Rest[376];
};
#pragma pack(pop)
ZRV_ONDISK_SIZE(S_EXTSUP, 512);
ZRV_ONDISK_AT(S_EXTSUP, BlocksCount, 4);
ZRV_ONDISK_AT(S_EXTSUP, LogBlockSize, 24);
ZRV_ONDISK_AT(S_EXTSUP, Magic, 56);
ZRV_ONDISK_AT(S_EXTSUP, State, 58);
ZRV_ONDISK_AT(S_EXTSUP, FeatureCompat, 92);
ZRV_ONDISK_AT(S_EXTSUP, VolumeName, 120);
