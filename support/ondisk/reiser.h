// ReiserFS on-disk record: the superblock at byte 65536 (LSN 128), or at
// byte 8192 (LSN 16) on older volumes.
#pragma once
#include "support/ondisk/le.h"

#define RSR_SUPER_LSN      128
#define RSR_OLD_SUPER_LSN  16
#define RSR_MAGIC          "ReIsEr"
#define RSR_STATE_CLEAN    0x0001u
#define RSR_STATE_ERRORS   0x0002u

#pragma pack(push, 1)
struct S_RSRSUP {
  le32 BlockCount;
  le32 FreeBlocks;
  le32 RootBlock;
  u8   Journal[32];        // 12: journal parameters
  le16 BlockSize;          // 44: bytes
  le16 OidMaxSize;
  le16 OidCurSize;
  le16 State;              // 50: 1 unmounted and clean, bit 1 errors
  u8   Magic[6];           // 52: "ReIsEr"
  u8   Format;             // 58: '2' or '3' for the newer formats
  u8   MagicRest[3];
  le16 FsState;            // 62
  le32 HashCode;
  le16 TreeHeight;
  le16 BitmapCount;
  le16 Version;            // 72
  le16 JournalReserved;
  le32 InodeGeneration;
  le32 Flags;
  u8   Uuid[16];
  u8   Label[16];          // 100
  u8   Rest[396];
};
#pragma pack(pop)
ZRV_ONDISK_SIZE(S_RSRSUP, 512);
ZRV_ONDISK_AT(S_RSRSUP, BlockSize, 44);
ZRV_ONDISK_AT(S_RSRSUP, State, 50);
ZRV_ONDISK_AT(S_RSRSUP, Magic, 52);
ZRV_ONDISK_AT(S_RSRSUP, Format, 58);
ZRV_ONDISK_AT(S_RSRSUP, Label, 100);
