// NTFS on-disk records: the boot sector, MFT records and their attributes,
// attribute lists, file names, index roots, index blocks and entries. The
// NTFS mode, the partition reader and the views all read these.
#pragma once
#include "support/ondisk/le.h"

#pragma pack(push, 1)

// Boot sector (the BIOS parameter block part that NTFS uses).
struct NTFS_BOOT {
  u8   Jump[3];
  u8   OemName[8];         // "NTFS    "
  le16 BytesPerSector;     // 0x0B
  u8   SectPerCluster;     // 0x0D
  le16 Reserved;           // 0x0E
  u8   Unused1[5];         // 0x10
  u8   MediaType;          // 0x15
  le16 Unused2;            // 0x16
  le16 SectPerTrack;       // 0x18
  le16 Heads;              // 0x1A
  le32 HiddenSectors;      // 0x1C
  le32 Unused3;            // 0x20
  u8   DriveNr;            // 0x24
  u8   Unused4[3];         // 0x25
  le64 TotalSectors;       // 0x28
  le64 MftCluster;         // 0x30
  le64 MirrCluster;        // 0x38
  le32 MftRecCode;         // 0x40: signed size code in the low byte
  le32 IndexCode;          // 0x44
  le64 Serial;             // 0x48
  le32 Checksum;           // 0x50
  u8   Code[426];          // 0x54
  le16 Signature;          // 0x1FE: 0xAA55
};
ZRV_ONDISK_SIZE(NTFS_BOOT, 512);
ZRV_ONDISK_AT(NTFS_BOOT, SectPerCluster, 0x0D);
ZRV_ONDISK_AT(NTFS_BOOT, SectPerTrack, 0x18);
ZRV_ONDISK_AT(NTFS_BOOT, HiddenSectors, 0x1C);
ZRV_ONDISK_AT(NTFS_BOOT, DriveNr, 0x24);
ZRV_ONDISK_AT(NTFS_BOOT, TotalSectors, 0x28);
ZRV_ONDISK_AT(NTFS_BOOT, MftCluster, 0x30);
ZRV_ONDISK_AT(NTFS_BOOT, MirrCluster, 0x38);
ZRV_ONDISK_AT(NTFS_BOOT, MftRecCode, 0x40);
ZRV_ONDISK_AT(NTFS_BOOT, IndexCode, 0x44);
ZRV_ONDISK_AT(NTFS_BOOT, Signature, 0x1FE);

// Sectors per cluster from the boot sector's byte: up to 0x80 the number
// itself, from 0xF4 on the power-of-two form of clusters past 64 KiB
// (2 to the power 256 - code sectors); 0 and the values between: 0.
inline u32 zrvNtfsClusterSectors(u8 code)
{
  if (code <= 0x80) return code;
  if (code >= 0xF4) return 1u << (256 - code);
  return 0;
}

// A reference to an MFT record: number (48 bits) and sequence.
struct NTFS_REF {
  le32 Record;
  le16 RecordHi;
  le16 Sequence;
};
ZRV_ONDISK_SIZE(NTFS_REF, 8);

// Header of a fixed-up structure (FILE record, INDX block).
struct NTFS_FIXHDR {
  u8   Magic[4];
  le16 FixupOffset;
  le16 FixupCount;         // the sequence value plus one per 512-byte unit
};
ZRV_ONDISK_SIZE(NTFS_FIXHDR, 8);

// MFT record header.
struct NTFS_FILE {
  u8       Magic[4];       // "FILE"
  le16     FixupOffset;    // 0x04
  le16     FixupCount;     // 0x06
  le64     LogSequence;    // 0x08
  le16     Sequence;       // 0x10
  le16     Links;          // 0x12
  le16     AttrOffset;     // 0x14
  le16     Flags;          // 0x16: 1 in use, 2 directory
  le32     UsedSize;       // 0x18
  le32     AllocSize;      // 0x1C
  NTFS_REF Base;           // 0x20
  le16     NextAttrId;     // 0x28
  le16     Align;          // 0x2A
  le32     RecordNr;       // 0x2C: only where the fixup array starts at 0x30 or later
  u8       Rest[4];        // 0x30
};
ZRV_ONDISK_SIZE(NTFS_FILE, 52);
ZRV_ONDISK_AT(NTFS_FILE, RecordNr, 0x2C);
ZRV_ONDISK_AT(NTFS_FILE, Sequence, 0x10);
ZRV_ONDISK_AT(NTFS_FILE, AttrOffset, 0x14);
ZRV_ONDISK_AT(NTFS_FILE, UsedSize, 0x18);
ZRV_ONDISK_AT(NTFS_FILE, Base, 0x20);
ZRV_ONDISK_AT(NTFS_FILE, NextAttrId, 0x28);

// Attribute header, common part.
struct NTFS_ATTR {
  le32 Type;               // 0xFFFFFFFF ends the list
  le32 Length;             // 0x04
  u8   NonResident;        // 0x08
  u8   NameLength;         // 0x09: UTF-16 characters
  le16 NameOffset;         // 0x0A
  le16 Flags;              // 0x0C
  le16 Id;                 // 0x0E
};
ZRV_ONDISK_SIZE(NTFS_ATTR, 16);

struct NTFS_RESIDENT {
  NTFS_ATTR Hdr;
  le32      ValueLength;   // 0x10
  le16      ValueOffset;   // 0x14
  u8        Indexed;       // 0x16
  u8        Pad;
};
ZRV_ONDISK_SIZE(NTFS_RESIDENT, 24);
ZRV_ONDISK_AT(NTFS_RESIDENT, ValueLength, 0x10);
ZRV_ONDISK_AT(NTFS_RESIDENT, ValueOffset, 0x14);

struct NTFS_NONRES {
  NTFS_ATTR Hdr;
  le64      FirstVcn;      // 0x10
  le64      LastVcn;       // 0x18
  le16      RunOffset;     // 0x20
  le16      CompUnit;      // 0x22
  u8        Pad[4];
  le64      AllocSize;     // 0x28
  le64      DataSize;      // 0x30
  le64      InitSize;      // 0x38
};
ZRV_ONDISK_SIZE(NTFS_NONRES, 64);
ZRV_ONDISK_AT(NTFS_NONRES, RunOffset, 0x20);
ZRV_ONDISK_AT(NTFS_NONRES, AllocSize, 0x28);
ZRV_ONDISK_AT(NTFS_NONRES, InitSize, 0x38);

// Attribute list entry.
struct NTFS_ATTRELEM {
  le32     Type;
  le16     Length;         // 0x04
  u8       NameLength;     // 0x06
  u8       NameOffset;     // 0x07
  le64     FirstVcn;       // 0x08
  NTFS_REF Ref;            // 0x10
  le16     Id;             // 0x18
};
ZRV_ONDISK_SIZE(NTFS_ATTRELEM, 26);
ZRV_ONDISK_AT(NTFS_ATTRELEM, Ref, 0x10);

// File name value (also the key of a directory index entry).
struct NTFS_FILENAME {
  NTFS_REF Parent;
  le64     Created;        // 0x08
  le64     Modified;       // 0x10
  le64     RecModified;    // 0x18
  le64     Accessed;       // 0x20
  le64     AllocSize;      // 0x28
  le64     RealSize;       // 0x30
  le32     Flags;          // 0x38
  le32     Reparse;        // 0x3C
  u8       NameLength;     // 0x40
  u8       NameSpace;      // 0x41: 0 POSIX, 1 long, 2 8.3, 3 both
};
ZRV_ONDISK_SIZE(NTFS_FILENAME, 66);
ZRV_ONDISK_AT(NTFS_FILENAME, Flags, 0x38);
ZRV_ONDISK_AT(NTFS_FILENAME, NameLength, 0x40);

struct NTFS_STDINFO {
  le64 Created;
  le64 Modified;
  le64 RecModified;
  le64 Accessed;
  le32 Flags;              // 0x20
};
ZRV_ONDISK_SIZE(NTFS_STDINFO, 36);

struct NTFS_VOLINFO {
  u8   Reserved[8];
  u8   Major;              // 0x08
  u8   Minor;              // 0x09
  le16 Flags;              // 0x0A
};
ZRV_ONDISK_SIZE(NTFS_VOLINFO, 12);

// Index node header: the entries of a root or block.
struct NTFS_IDXNODE {
  le32 EntriesOffset;      // from the node header
  le32 TotalSize;
  le32 AllocSize;
  u8   Flags;
  u8   Pad[3];
};
ZRV_ONDISK_SIZE(NTFS_IDXNODE, 16);

struct NTFS_IDXROOT {
  le32         Type;
  le32         Collation;
  le32         BlockSize;
  u8           ClustersPerBlock;
  u8           Pad[3];
  NTFS_IDXNODE Node;       // 0x10
};
ZRV_ONDISK_SIZE(NTFS_IDXROOT, 32);

// Index block.
struct NTFS_INDX {
  u8           Magic[4];   // "INDX"
  le16         FixupOffset;
  le16         FixupCount;
  le64         LogSequence;
  le64         Vcn;        // 0x10
  NTFS_IDXNODE Node;       // 0x18
};
ZRV_ONDISK_SIZE(NTFS_INDX, 40);
ZRV_ONDISK_AT(NTFS_INDX, Node, 0x18);

// Index entry; a file name value follows as its key.
struct NTFS_IDXENTRY {
  NTFS_REF File;
  le16     Length;         // 0x08
  le16     KeyLength;      // 0x0A
  le32     Flags;          // 0x0C: 1 sub-node, 2 last entry
};
ZRV_ONDISK_SIZE(NTFS_IDXENTRY, 16);

#pragma pack(pop)

// Attribute types.
#define NTFS_AT_STANDARD   0x10
#define NTFS_AT_LIST       0x20
#define NTFS_AT_FILENAME   0x30
#define NTFS_AT_OBJID      0x40
#define NTFS_AT_SECURITY   0x50
#define NTFS_AT_VOLNAME    0x60
#define NTFS_AT_VOLINFO    0x70
#define NTFS_AT_DATA       0x80
#define NTFS_AT_IDXROOT    0x90
#define NTFS_AT_IDXALLOC   0xA0
#define NTFS_AT_BITMAP     0xB0
#define NTFS_AT_END        0xFFFFFFFFu
#define NTFS_AT_ALL        0xFFF

#define NTFS_FILE_INUSE    0x0001
#define NTFS_FILE_DIR      0x0002
#define NTFS_ATTR_COMPRESSED 0x0001
#define NTFS_ATTR_ENCRYPTED  0x4000
#define NTFS_ATTR_SPARSE     0x8000
