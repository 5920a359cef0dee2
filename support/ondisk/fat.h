// FAT12/16/32 records: the boot sector with its parameter block, the FAT32
// information sector, the directory entry, the long-name slot, and the
// OS/2 extended-attribute file's sectors.
#pragma once
#include "support/ondisk/le.h"

#pragma pack(push, 1)
// The BIOS parameter block that FAT, HPFS, NTFS and other boot sectors share
// (bytes 0..35 of the boot sector).
#define ZRV_BPB_FIELDS                                  \
  u8   Jump[3];                                         \
  u8   OemName[8];                                      \
  le16 BytesPerSector;     /* 11 */                     \
  u8   SectPerCluster;     /* 13 */                     \
  le16 ReservedSectors;    /* 14 */                     \
  u8   NrOfFats;           /* 16 */                     \
  le16 RootEntries;        /* 17 */                     \
  le16 Sectors16;          /* 19 */                     \
  u8   MediaType;          /* 21 */                     \
  le16 FatSectors16;       /* 22 */                     \
  le16 SectPerTrack;       /* 24 */                     \
  le16 Heads;              /* 26 */                     \
  le32 HiddenSectors;      /* 28 */                     \
  le32 Sectors32;          /* 32 */
struct ZRV_BPB {
  ZRV_BPB_FIELDS
};
ZRV_ONDISK_SIZE(ZRV_BPB, 36);
ZRV_ONDISK_AT(ZRV_BPB, BytesPerSector, 11);
ZRV_ONDISK_AT(ZRV_BPB, ReservedSectors, 14);
ZRV_ONDISK_AT(ZRV_BPB, RootEntries, 17);
ZRV_ONDISK_AT(ZRV_BPB, FatSectors16, 22);
ZRV_ONDISK_AT(ZRV_BPB, HiddenSectors, 28);
ZRV_ONDISK_AT(ZRV_BPB, Sectors32, 32);

// Writes a volume total into a parameter block (any boot record with the
// shared fields): the 16-bit field when the total fits it, else the 32-bit
// one; the other field becomes 0.
template <typename BOOT>
inline void zrvBpbSetSectors(BOOT *b, u32 sectors)
{
  b->Sectors16.set(sectors < 0x10000 ? (u16)sectors : 0);
  b->Sectors32.set(sectors < 0x10000 ? 0 : sectors);
}

// Whether a parameter block gives a sector and a cluster size that a volume
// on a store of bps-byte sectors can have: its sector size is the store's and
// a cluster is a power of two sectors, 1 to 128. A boot record that fails
// this is never taken as a layout to write.
template <typename BOOT>
inline bool zrvBpbGeometryFits(const BOOT *b, u32 bps)
{
  u32 spc = b->SectPerCluster;
  return b->BytesPerSector.get() == bps && spc != 0 && spc <= 128 && (spc & (spc - 1)) == 0;
}

// The tail of a FAT12/16 boot sector's parameter block.
struct ZRV_FAT16_EBPB {
  u8   DriveNr;            // 36
  u8   Dirty;              // 37
  u8   ExtSignature;       // 38
  le32 Serial;             // 39
  u8   Label[11];          // 43
  u8   Type[8];            // 54
  u8   Code[448];
};
// The tail of a FAT32 boot sector's parameter block.
struct ZRV_FAT32_EBPB {
  le32 FatSectors32;       // 36
  le16 Flags;              // 40
  le16 Version;            // 42
  le32 RootCluster;        // 44
  le16 FsInfoSector;       // 48
  le16 SpareBoot;          // 50
  u8   Reserved[12];       // 52
  u8   DriveNr;            // 64
  u8   Dirty;              // 65
  u8   ExtSignature;       // 66
  le32 Serial;             // 67
  u8   Label[11];          // 71
  u8   Type[8];            // 82
  u8   Code[420];
};

// A FAT boot sector: the parameter block and the tail of its FAT kind.
struct ZRV_FAT_BOOT {
  ZRV_BPB_FIELDS
  union {
    ZRV_FAT16_EBPB f16;
    ZRV_FAT32_EBPB f32;
  };
  le16 Signature;          // 510: 0xAA55
};
ZRV_ONDISK_SIZE(ZRV_FAT_BOOT, 512);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, Sectors32, 32);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f16.Dirty, 37);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f16.Serial, 39);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f16.Label, 43);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f16.Type, 54);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f32.RootCluster, 44);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f32.FsInfoSector, 48);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f32.Dirty, 65);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f32.Serial, 67);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f32.Label, 71);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, f32.Type, 82);
ZRV_ONDISK_AT(ZRV_FAT_BOOT, Signature, 510);

// The FAT32 information sector (free-cluster count and search hint).
#define ZRV_FSINFO_LEAD   0x41615252u
#define ZRV_FSINFO_STRUCT 0x61417272u
#define ZRV_FSINFO_TRAIL  0xAA550000u
struct ZRV_FAT_FSINFO {
  le32 LeadSig;            // 0: ZRV_FSINFO_LEAD
  u8   Reserved1[480];
  le32 StructSig;          // 484: ZRV_FSINFO_STRUCT
  le32 FreeClusters;       // 488: 0xFFFFFFFF unknown
  le32 NextFree;           // 492: search hint
  u8   Reserved2[12];
  le32 TrailSig;           // 508: ZRV_FSINFO_TRAIL
};
ZRV_ONDISK_SIZE(ZRV_FAT_FSINFO, 512);
ZRV_ONDISK_AT(ZRV_FAT_FSINFO, StructSig, 484);
ZRV_ONDISK_AT(ZRV_FAT_FSINFO, FreeClusters, 488);
ZRV_ONDISK_AT(ZRV_FAT_FSINFO, NextFree, 492);
ZRV_ONDISK_AT(ZRV_FAT_FSINFO, TrailSig, 508);

// An information sector lies at `off` of the buffer: its lead and structure
// signatures.
inline bool zrvFatIsFsInfo(const u8 *buf, size_t len, size_t off = 0)
{
  const ZRV_FAT_FSINFO *i = zrvOnDisk<ZRV_FAT_FSINFO>(buf, len, off);
  return i && i->LeadSig.get() == ZRV_FSINFO_LEAD && i->StructSig.get() == ZRV_FSINFO_STRUCT;
}

// Two 12-bit entries of a FAT12 table packed into three bytes; entry 2k is
// the even one, entry 2k+1 the odd one of pair k.
struct ZRV_FAT12_PAIR {
  u8 b[3];
  u16 get(bool odd) const
  {
    return odd ? (u16)(b[1] >> 4 | b[2] << 4) : (u16)(b[0] | (b[1] & 0x0F) << 8);
  }
  void set(bool odd, u16 v)
  {
    if (odd) {
      b[1] = (u8)((b[1] & 0x0F) | (v & 0x0F) << 4);
      b[2] = (u8)(v >> 4);
    } else {
      b[0] = (u8)v;
      b[1] = (u8)((b[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
  }
};
ZRV_ONDISK_SIZE(ZRV_FAT12_PAIR, 3);

// Directory entry.
struct ZRV_FAT_DIRENT {
  u8   Name[8];
  u8   Ext[3];
  u8   FatAttrib;          // 11
  u8   Reserved;           // 12
  u8   CrtTimeFine;        // 13
  le16 CrtTime;            // 14
  le16 CrtDate;            // 16
  le16 AccDate;            // 18
  le16 ClusterHi;          // 20: FAT32 high word, the OS/2 EA index on FAT12/16
  le16 Time;               // 22
  le16 Date;               // 24
  le16 Cluster;            // 26
  le32 FileSize;           // 28
};
ZRV_ONDISK_SIZE(ZRV_FAT_DIRENT, 32);
ZRV_ONDISK_AT(ZRV_FAT_DIRENT, FatAttrib, 11);
ZRV_ONDISK_AT(ZRV_FAT_DIRENT, ClusterHi, 20);
ZRV_ONDISK_AT(ZRV_FAT_DIRENT, Cluster, 26);
ZRV_ONDISK_AT(ZRV_FAT_DIRENT, FileSize, 28);

// Long-name slot; slots stand in reverse order before their short entry.
struct ZRV_FAT_LFN {
  u8   Id;                 // bits 0-5 the slot number, bit 6 the last slot
  le16 Name0[5];           // 1
  u8   FatAttrib;          // 11: 0x0F
  u8   Type;               // 12: 0
  u8   Checksum;           // 13
  le16 Name1[6];           // 14
  le16 Cluster;            // 26: 0
  le16 Name2[2];           // 28
};
ZRV_ONDISK_SIZE(ZRV_FAT_LFN, 32);
ZRV_ONDISK_AT(ZRV_FAT_LFN, FatAttrib, 11);
ZRV_ONDISK_AT(ZRV_FAT_LFN, Checksum, 13);
ZRV_ONDISK_AT(ZRV_FAT_LFN, Name1, 14);
ZRV_ONDISK_AT(ZRV_FAT_LFN, Name2, 28);

// A directory slot read as a long-name slot: both are the same 32 bytes.
inline const ZRV_FAT_LFN *zrvFatLfnSlot(const ZRV_FAT_DIRENT *e)
{
  return zrvOnDisk<ZRV_FAT_LFN>(reinterpret_cast<const u8 *>(e), e ? sizeof *e : 0);
}

// OS/2 EA file: header sector and one EA record.
struct ZRV_FAT_EAINDEX {
  u8   Signature[2];       // "ED"
  u8   Reserved[30];
  le16 Table[238];         // 32: start cluster offset of each group of 128 indexes
  le16 MaxUsed2;           // 508
  le16 MaxUsed;            // 510
};
ZRV_ONDISK_SIZE(ZRV_FAT_EAINDEX, 512);
ZRV_ONDISK_AT(ZRV_FAT_EAINDEX, Table, 32);
ZRV_ONDISK_AT(ZRV_FAT_EAINDEX, MaxUsed2, 508);

struct ZRV_FAT_EADATA {
  u8   Signature[2];       // "EA"
  le16 Index;              // 2
  le32 Zero;               // 4
  u8   Name[18];           // 8: the owner's file name
  le16 Size;               // 26: bytes of attribute data
  le16 Reserved;           // 28
  u8   Data[2];            // 30: the FEA list
};
ZRV_ONDISK_AT(ZRV_FAT_EADATA, Size, 26);
ZRV_ONDISK_AT(ZRV_FAT_EADATA, Data, 30);
#pragma pack(pop)
