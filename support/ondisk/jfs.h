// JFS on-disk records: the extent descriptor and the superblock, whose two
// copies stand at byte 32768 (LSN 64) and byte 61440 (LSN 120).
#pragma once
#include "support/ondisk/le.h"

#define JFS_SUPER1_LSN   64
#define JFS_SUPER2_LSN   120
#define JFS_MAGIC        "JFS1"

#pragma pack(push, 1)
// Extent descriptor: the low 24 bits of the first word are the length in
// blocks, its high 8 bits bits 32-39 of the block address; the second word
// holds bits 0-31 of the address.
struct S_PXD {
  le32 lenAddr;
  le32 addr;
  u32 length() const { return lenAddr.get() & 0x00FFFFFFu; }
  u64 address() const { return ((u64)(lenAddr.get() >> 24) << 32) | addr.get(); }
};
ZRV_ONDISK_SIZE(S_PXD, 8);

struct S_JFSUP {
  u8    Magic[4];          // "JFS1"
  le32  Version;
  le32  SizeLo;            // aggregate size in sectors
  le32  SizeHi;            // non-zero: above 2 TiB
  le32  BlockSize;         // bytes
  le16  L2BlockSize;
  le16  L2BlockFactor;
  le32  PhysBlockSize;     // bytes of a sector
  le16  L2PhysBlockSize;
  le16  Pad;
  le32  AgSize;            // allocation group size in blocks
  le32  Flags;
  le32  State;
  le32  Compress;
  S_PXD Ait2;              // secondary aggregate inode table
  S_PXD Aim2;              // secondary aggregate inode map
  le32  LogDev;
  le32  LogSerial;
  S_PXD LogPxd;            // inline log
  S_PXD FsckPxd;           // fsck work area
  le32  Time;              // seconds since 1970
  le32  TimeNsec;
  le32  FsckLogLen;        // blocks
  u8    FsckLog;           // 0 none, 1 first, 2 second
  u8    VolName[11];
  u8    Rest[400];
};
#pragma pack(pop)
ZRV_ONDISK_SIZE(S_JFSUP, 512);
ZRV_ONDISK_AT(S_JFSUP, SizeLo, 8);
ZRV_ONDISK_AT(S_JFSUP, BlockSize, 16);
ZRV_ONDISK_AT(S_JFSUP, PhysBlockSize, 24);
ZRV_ONDISK_AT(S_JFSUP, AgSize, 32);
ZRV_ONDISK_AT(S_JFSUP, Flags, 36);
ZRV_ONDISK_AT(S_JFSUP, State, 40);
ZRV_ONDISK_AT(S_JFSUP, Ait2, 48);
ZRV_ONDISK_AT(S_JFSUP, Aim2, 56);
ZRV_ONDISK_AT(S_JFSUP, LogDev, 64);
ZRV_ONDISK_AT(S_JFSUP, LogSerial, 68);
ZRV_ONDISK_AT(S_JFSUP, LogPxd, 72);
ZRV_ONDISK_AT(S_JFSUP, FsckPxd, 80);
ZRV_ONDISK_AT(S_JFSUP, Time, 88);
ZRV_ONDISK_AT(S_JFSUP, FsckLogLen, 96);
ZRV_ONDISK_AT(S_JFSUP, FsckLog, 100);
ZRV_ONDISK_AT(S_JFSUP, VolName, 101);

// Flag bits
#define JFS_FL_AIX        0x80000000u
#define JFS_FL_OS2        0x40000000u
#define JFS_FL_DCE        0x20000000u
#define JFS_FL_UNICODE    0x00000001u
#define JFS_FL_GCOMMIT    0x00000100u
#define JFS_FL_LAZYCOMMIT 0x00000200u
#define JFS_FL_TMPFS      0x00000400u
#define JFS_FL_INLMOVE    0x00001000u
#define JFS_FL_BADSAIT    0x00010000u
#define JFS_FL_SPARSE     0x00020000u
#define JFS_FL_DASDENABLE 0x00040000u
#define JFS_FL_DASDPRIME  0x00080000u

#pragma pack(push, 1)
// The boot sector a JFS volume carries for OS/2: a BIOS parameter block
// with the fields the engine fills in.
struct S_JFSBOOT {
  u8   Jump[3];
  u8   OemName[8];         // 3
  le16 BytesPerSector;     // 11
  u8   SectPerCluster;     // 13
  le16 ReservedSectors;    // 14
  u8   NrOfFats;           // 16
  le16 RootEntries;        // 17
  le16 Sectors16;          // 19
  u8   MediaType;          // 21
  le16 FatSectors;         // 22
  le16 SectPerTrack;       // 24
  le16 Heads;              // 26
  le32 HiddenSectors;      // 28
  le32 Sectors32;          // 32
  u8   DriveNr;            // 36
  u8   Reserved;           // 37
  u8   ExtSignature;       // 38
  le32 Serial;             // 39
  u8   Label[11];          // 43
  u8   Type[8];            // 54
  u8   Code[448];
  le16 Signature;          // 510: 0xAA55
};
#pragma pack(pop)
ZRV_ONDISK_SIZE(S_JFSBOOT, 512);
ZRV_ONDISK_AT(S_JFSBOOT, SectPerCluster, 13);
ZRV_ONDISK_AT(S_JFSBOOT, Sectors16, 19);
ZRV_ONDISK_AT(S_JFSBOOT, SectPerTrack, 24);
ZRV_ONDISK_AT(S_JFSBOOT, Heads, 26);
ZRV_ONDISK_AT(S_JFSBOOT, HiddenSectors, 28);
ZRV_ONDISK_AT(S_JFSBOOT, Sectors32, 32);
ZRV_ONDISK_AT(S_JFSBOOT, Serial, 39);
ZRV_ONDISK_AT(S_JFSBOOT, Label, 43);
ZRV_ONDISK_AT(S_JFSBOOT, Type, 54);
ZRV_ONDISK_AT(S_JFSBOOT, Signature, 510);
