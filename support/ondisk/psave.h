// The partition save file: a 512-byte header, then records of a 256-byte
// head and the saved sector.
#pragma once
#include "support/ondisk/le.h"

#define ZRV_PSAVE_TEXT_END   383   // the header's text lies before its 0x1A
#define ZRV_PSAVE_DISKINFO   128   // bytes of the packed disk record
#define ZRV_PSAVE_PARTINFO   208   // bytes of the packed partition record
#define ZRV_PSAVE_HEAD_REST  240   // what the record head says after its first 16 bytes

#pragma pack(push, 1)
struct ZRV_PSAVE_HEADER {
  char text[ZRV_PSAVE_TEXT_END];   // CR LF text lines, a 0 after them
  u8   eof;                        // 383: 0x1A
  u8   diskInfo[ZRV_PSAVE_DISKINFO];
};
ZRV_ONDISK_SIZE(ZRV_PSAVE_HEADER, 512);
ZRV_ONDISK_AT(ZRV_PSAVE_HEADER, eof, 383);
ZRV_ONDISK_AT(ZRV_PSAVE_HEADER, diskInfo, 384);

// The first 8 bytes of the packed disk record hold list links that mean
// nothing in a file. A save seals its file there: "being written" first, the
// record count once every record is on disk, so that a file left by a failed
// or cut save is known before anything is restored from it. Files without
// either mark come from older saves.
#define ZRV_PSAVE_WRITING   0x57505a5a   // the save did not end
#define ZRV_PSAVE_SEALED    0x53505a5a   // `records` records follow the header
struct ZRV_PSAVE_SEAL {
  le32 state;
  le32 records;
};
ZRV_ONDISK_SIZE(ZRV_PSAVE_SEAL, 8);

struct ZRV_PSAVE_HEAD {
  le32 psn;                        // where the sector lies
  le32 count;                      // sectors that follow, always 1
  u8   letter;                     // the sector type letter
  u8   zero[3];
  le32 headRest;                   // ZRV_PSAVE_HEAD_REST
  char text[32];                   // the type name and the PSN
  u8   partInfo[ZRV_PSAVE_PARTINFO];   // boot records: the packed partition record
};
ZRV_ONDISK_SIZE(ZRV_PSAVE_HEAD, 256);
ZRV_ONDISK_AT(ZRV_PSAVE_HEAD, letter, 8);
ZRV_ONDISK_AT(ZRV_PSAVE_HEAD, headRest, 12);
ZRV_ONDISK_AT(ZRV_PSAVE_HEAD, text, 16);
ZRV_ONDISK_AT(ZRV_PSAVE_HEAD, partInfo, 48);
#pragma pack(pop)
