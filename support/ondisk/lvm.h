// OS/2 LVM records: the information sector (DLAT) at the end of every MBR
// and EBR track, the signature sector at the end of every LVM volume, and
// the drive-link and bad-block feature sectors.
#pragma once
#include "support/ondisk/le.h"

// Bytes in a name field. The arrays leave no extra byte for a terminator, so a name that fills all
// 20 has no NUL and a read must stop at the field's size.
#define ZRV_LVM_NAME      20
#define ZRV_LVM_ENTRIES   4
#define ZRV_LVM_FEATURES  10
// 16 bytes of fields before the pairs and 16 after them leave 480 of the 512 bytes, and 480 / 8 is
// 60.
#define ZRV_LVM_LINKS     60        // pairs in a drive-link feature sector
// Here only a 12-byte head and 4 bytes of fill surround the pairs: (512 - 16) / 8 is 62.
#define ZRV_LVM_PAIRS     62        // pairs in a drive-link or BBR table sector

#pragma pack(push, 1)
// One partition entry of an information sector, 60 bytes.
struct ZRV_LVM_ENTRY {
  le32            volSerial;
  le32            partSerial;
  le32            size;
  le32            start;
  u8              onMenu;
  u8              installable;
  char            letter;
  u8              reserved;
  // Both names are sized by a literal 20, so a change of ZRV_LVM_NAME does not reach this record.
  char            volName[20];
  char            partName[20];
};
ZRV_ONDISK_SIZE(ZRV_LVM_ENTRY, 60);
ZRV_ONDISK_AT(ZRV_LVM_ENTRY, onMenu, 16);
ZRV_ONDISK_AT(ZRV_LVM_ENTRY, volName, 20);
ZRV_ONDISK_AT(ZRV_LVM_ENTRY, partName, 40);

struct ZRV_LVM_INFO {
  char            signature[8];
  le32            crc;
  le32            diskSerial;
  le32            bootDiskSerial;
  le32            installFlags;
  le32            cylinders;
  le32            heads;
  le32            sectors;
  char            diskName[ZRV_LVM_NAME];
  u8              bootFlag;
  u8              fill1[3];
  // The entries take 4 x 60 = 240 bytes from 0x3C to 0x12C; fill2 pads the remaining 212 to a full
  // sector.
  ZRV_LVM_ENTRY   entries[ZRV_LVM_ENTRIES];
  u8              fill2[212];
};
ZRV_ONDISK_SIZE(ZRV_LVM_INFO, 512);
ZRV_ONDISK_AT(ZRV_LVM_INFO, crc, 8);
ZRV_ONDISK_AT(ZRV_LVM_INFO, diskName, 0x24);
ZRV_ONDISK_AT(ZRV_LVM_INFO, entries, 0x3C);

struct ZRV_LVM_FEATURE {
  le32            id;
  le32            primaryPsn;
  le32            secondaryPsn;
  le32            size;
  le16            versionMajor;
  le16            versionMinor;
  u8              active;
  u8              fill[3];
};
ZRV_ONDISK_SIZE(ZRV_LVM_FEATURE, 24);

struct ZRV_LVM_SIGNATURE {
  char            signature[8];
  le32            crc;
  le32            partSerial;
  le32            firstPsn;
  le32            lastPsn;
  le32            size;
  le32            reserved;
  le32            reportedSize;
  le32            bootDiskSerial;
  le32            volSerial;
  le32            fakeEbrPsn;
  le16            versionMajor;
  le16            versionMinor;
  char            partName[ZRV_LVM_NAME];
  char            volName[ZRV_LVM_NAME];
  // Ten features of 24 bytes run from 0x5C up to letter at 0x14C, so a change to the size or
  // number of features moves every field after them.
  ZRV_LVM_FEATURE features[ZRV_LVM_FEATURES];
  char            letter;
  u8              fakeEbrActive;
  char            comment[81];
  char            diskName[ZRV_LVM_NAME];
  // The 81-byte comment puts this field at the odd offset 0x1B3. That works because le32 is a byte
  // array read through get(), with no alignment needed.
  le32            sequenceNr;
  le32            nextAggregate;
  u8              fill[69];
};
ZRV_ONDISK_SIZE(ZRV_LVM_SIGNATURE, 512);
ZRV_ONDISK_AT(ZRV_LVM_SIGNATURE, features, 0x5C);
ZRV_ONDISK_AT(ZRV_LVM_SIGNATURE, letter, 0x14C);
ZRV_ONDISK_AT(ZRV_LVM_SIGNATURE, diskName, 0x19F);
ZRV_ONDISK_AT(ZRV_LVM_SIGNATURE, nextAggregate, 0x1B7);

struct ZRV_LVM_LINK {
  le32            diskSerial;
  le32            partSerial;
};

struct ZRV_LVM_DLINK_FEATURE {
  char            signature[4];
  le32            crc;
  le32            sequenceNr;
  // A 32-bit count from disk, while links holds 60 pairs: bound an index by ZRV_LVM_LINKS as well
  // as by this value.
  le32            linksInUse;
  ZRV_LVM_LINK    links[ZRV_LVM_LINKS];
  le32            aggregateSerial;
  le32            featureClass;
  le32            topOfClass;
  le32            featureSequenceNr;
};
ZRV_ONDISK_SIZE(ZRV_LVM_DLINK_FEATURE, 512);

// Carries pairs but no count of those in use; linksInUse stands in the feature sector only.
struct ZRV_LVM_DLINK_TABLE {
  char            signature[4];
  le32            crc;
  le32            sequenceNr;
  ZRV_LVM_LINK    links[ZRV_LVM_PAIRS];
  u8              fill[4];
};
ZRV_ONDISK_SIZE(ZRV_LVM_DLINK_TABLE, 512);

struct ZRV_LVM_BBR_FEATURE {
  char            signature[4];
  le32            crc;
  le32            sequenceNr;
  le32            tableSize;
  le32            entriesInUse;
  le32            sectorsInTable;
  le32            firstReplacement;
  le32            lastReplacement;
  le32            replacementCount;
  le32            globalFlags;
  le32            featureClass;
  le32            topOfClass;
  le32            featureSequenceNr;
  // The signature and twelve le32 fields take 52 bytes, so a field added above must come out of
  // this fill.
  u8              fill[460];
};
ZRV_ONDISK_SIZE(ZRV_LVM_BBR_FEATURE, 512);

// Has no size check of its own; a change from 8 bytes shows up in the 512-byte check of the table.
struct ZRV_LVM_BBR_PAIR {
  le32            badSector;
  le32            replacement;
};

struct ZRV_LVM_BBR_TABLE {
  char            signature[4];
  le32            crc;
  le32            sequenceNr;
  ZRV_LVM_BBR_PAIR pairs[ZRV_LVM_PAIRS];
  u8              fill[4];
};
ZRV_ONDISK_SIZE(ZRV_LVM_BBR_TABLE, 512);
#pragma pack(pop)
