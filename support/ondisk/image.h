// The engine's image files: a 512-byte header at the start of each file,
// then either the sectors as they are or, compressed, a "Qpack#" mark and
// records of a head and their data.
#pragma once
#include "support/ondisk/le.h"

#pragma pack(push, 1)
struct ZRV_IMG_HEADER {
  char sig[16];                   // "ZarvoImageFile #", no terminator
  char text[432];                 // NUL-terminated description
  le32 fileNr;                    // 1 for the first file
  le32 firstLsn;                  // first LSN saved in this file
  le32 flags;                     // writer flags
  le32 sectors;                   // sectors from firstLsn to the end of the image
  le32 bufBytes;                  // sectors per buffer x bytes per sector
  le32 basePsn;                   // PSN of the object's sector 0
  le32 objSectors;                // size of the object
  u8   zero[36];
};
ZRV_ONDISK_SIZE(ZRV_IMG_HEADER, 512);
ZRV_ONDISK_AT(ZRV_IMG_HEADER, text, 16);
ZRV_ONDISK_AT(ZRV_IMG_HEADER, fileNr, 448);
ZRV_ONDISK_AT(ZRV_IMG_HEADER, sectors, 460);
ZRV_ONDISK_AT(ZRV_IMG_HEADER, objSectors, 472);

// Start of the compressed part of a file.
struct ZRV_IMG_QPACK {
  char sig[6];                    // "Qpack#"
  le16 blockSize;                 // bytes per record, uncompressed
};
ZRV_ONDISK_SIZE(ZRV_IMG_QPACK, 8);
ZRV_ONDISK_AT(ZRV_IMG_QPACK, blockSize, 6);

// A record's head; the CRC follows only for the codes that carry one.
struct ZRV_IMG_RECORD {
  le16 code;
  le16 length;
  le32 crc;
};
ZRV_ONDISK_SIZE(ZRV_IMG_RECORD, 8);
ZRV_ONDISK_AT(ZRV_IMG_RECORD, length, 2);
ZRV_ONDISK_AT(ZRV_IMG_RECORD, crc, 4);
#pragma pack(pop)
