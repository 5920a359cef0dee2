// Sector identification and the one-byte sector types: bits 0-6 the letter
// that names the type, bit 7 (ZST_NOSEARCH) its not-searchable form.
#pragma once
#include "support/qxtypes.h"

#define ZST_NOSEARCH     0x80
#define ZST_UNKNOWN      0x48   // 'H', "Unidentified data"

#define ZST_ANY          0x2A   // '*'
#define ZST_KNOWN        0x2B   // '+'
#define ZST_FREE         0x40   // '@'
#define ZST_LVSIG        0x4C   // 'L'
#define ZST_BOOT         0x62   // 'b'
#define ZST_EBR          0x65   // 'e'
#define ZST_LVINF        0x6C   // 'l'
#define ZST_MBR          0x72   // 'r'
#define ZST_END          0xAE   // '.'
#define ZST_FAT32_2      0xB2   // '2'
#define ZST_FAT32_3      0xB3   // '3'
#define ZST_CLEARED_F6   0xB6   // '6'
#define ZST_RESERVED     0xD2   // 'R'
#define ZST_COMPRESSED   0xD4   // 'T'
#define ZST_HEX          0xE8   // 'h'
#define ZST_BOOT_NONSTD  0xEE   // 'n'
#define ZST_TEXT         0xF4   // 't'
#define ZST_NONE         0xFE   // '~'

#define ZST_NAME_SIZE    18     // 17 characters and the NUL

u8    zrvIdentifySector(u32 lsn, u8 *sector);       // sector: at least 512 bytes
u8    zrvIdentifyDiskSector(u32 psn, u8 *sector);   // the generic types only, by PSN
u8    zrvReadIdentifySector(u32 lsn);
char *zrvSectorTypeAsAscii(u8 type, char *text);    // text: ZST_NAME_SIZE bytes
void  zrvShowSectorType(u8 type);
void  zrvSectorTypeInColor(const char *lead, u8 type);
void  zrvDisplaySectorTypes(void);
u32   zrvCheckSum(const u8 *sector);
u32   zrvLocateSignatureSector(u32 start, u32 count, const void *signature, u32 length, u32 offset);
u32   zrvLocateDuplicateSector(u32 lsn, u32 count, u32 length);

// Called here, provided by the sector display.
[[nodiscard]] QXRC  zrvReadAnDisplay(u32 lsn, u8 *type);
