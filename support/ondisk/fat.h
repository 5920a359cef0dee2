// FAT table records. The boot sector and directory records of the FAT mode
// are still defined in engine/fs/fat/zrvfat.h.
#pragma once
#include "support/ondisk/le.h"

#pragma pack(push, 1)
// Two 12-bit entries of a FAT12 table packed into three bytes; entry 2k is
// the even one, entry 2k+1 the odd one of pair k. FAT16 and FAT32 entries
// are plain le16 and le32 fields.
struct ZRV_FAT12_PAIR {
  u8 b[3];
  u16 get(bool odd) const
  {
    return odd ? (u16)(b[1] >> 4 | b[2] << 4) : (u16)(b[0] | (b[1] & 0x0F) << 8);
  }
};
ZRV_ONDISK_SIZE(ZRV_FAT12_PAIR, 3);
#pragma pack(pop)
