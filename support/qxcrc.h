// CRC-32 (image records, FAT compare, MBR code), HPFS checksum, LVM CRC.
#pragma once
#include "support/qxtypes.h"

extern const u32 crc32Table[256];
u32  QxCrc32(const void *buf, u32 len);          // the CPU's instructions where present
u32  QxCrc32Sliced(const void *buf, u32 len);    // the same, portable, eight bytes per step
u32  QxCrc32Bytewise(const void *buf, u32 len);  // the same, one byte per step
u32  QxHpfsCheckSum(const u8 *sector);
void QxCreateLvmCrcTable(void);
u32  QxCalculateLvmCrc(const void *buf, u32 len);
