// HPFS on-disk records: boot sector, superblock, spareblock, fnode,
// allocation sector, directory block and entry, code pages, user-id table,
// ACL entries, hot-fix and bad-sector lists (EA entries: ea.h). Sectors are
// 512 bytes; LSNs count from the start of the volume.
#pragma once
#include "support/ondisk/ea.h"
#include "support/ondisk/fat.h"
#include "support/ondisk/le.h"

#define HPFS_SECTOR        512
#define HPFS_BAND          16384u   // sectors per band (one bitmap)
#define HPFS_BITMAP_BYTES  2048u    // one band bitmap: 4 sectors
#define HPFS_DIRBLOCK      2048u    // one directory block: 4 sectors
#define HPFS_LSN_SUPER     16u
#define HPFS_LSN_SPARE     17u

// Signatures (byte strings at offset 0; the user-id table's at offset 4).
inline constexpr u8 sg_super[8] = {0x49, 0xE8, 0x95, 0xF9, 0xC5, 0xE9, 0x53, 0xFA};
inline constexpr u8 sg_spare[8] = {0x49, 0x18, 0x91, 0xF9, 0xC5, 0x29, 0x52, 0xFA};
inline constexpr u8 sg_fnode[4] = {0xAE, 0x0A, 0xE4, 0xF7};
inline constexpr u8 sg_fndel[4] = {0x00, 0x00, 0x00, 0x00};
inline constexpr u8 sg_fd386[4] = {0x00, 0x0A, 0xE4, 0xF7};
inline constexpr u8 sg_dirbl[4] = {0xAE, 0x0A, 0xE4, 0x77};
inline constexpr u8 sg_alloc[4] = {0xAE, 0x0A, 0xE4, 0x37};
inline constexpr u8 sg_cpinf[4] = {0xF7, 0x21, 0x45, 0x49};
inline constexpr u8 sg_cpdat[4] = {0xF7, 0x21, 0x45, 0x89};
inline constexpr u8 sg_uitab[4] = {0xFF, 0xFF, 0xFA, 0xFA};

#pragma pack(push, 1)

// Boot sector with its parameter block (sector 0).
struct S_HPFSBOOT {
  u8   Jump[3];
  u8   OemName[8];
  le16 BytesPerSector;    // 0x0B
  u8   SectPerCluster;    // 0x0D
  le16 ReservedSectors;   // 0x0E
  u8   NrOfFats;          // 0x10
  le16 RootEntries;       // 0x11
  le16 Sectors16;         // 0x13
  u8   MediaType;         // 0x15
  le16 FatSectors;        // 0x16
  le16 SectPerTrack;      // 0x18
  le16 Heads;             // 0x1A
  le32 HiddenSectors;     // 0x1C
  le32 Sectors32;         // 0x20
  u8   DriveNr;           // 0x24
  u8   BootLetter;        // 0x25: letter - 'C' + 0x80, 0 none
  u8   ExtSignature;      // 0x26
  le32 Serial;            // 0x27
  u8   Label[11];         // 0x2B
  u8   FsType[8];         // 0x36
  u8   Code[448];         // 0x3E
  le16 Signature;         // 0x1FE: 0xAA55
};
ZRV_ONDISK_SIZE(S_HPFSBOOT, 512);
ZRV_ONDISK_AT(S_HPFSBOOT, Sectors16, 0x13);
ZRV_ONDISK_AT(S_HPFSBOOT, SectPerTrack, 0x18);
ZRV_ONDISK_AT(S_HPFSBOOT, HiddenSectors, 0x1C);
ZRV_ONDISK_AT(S_HPFSBOOT, Sectors32, 0x20);
ZRV_ONDISK_AT(S_HPFSBOOT, BootLetter, 0x25);
ZRV_ONDISK_AT(S_HPFSBOOT, Serial, 0x27);
ZRV_ONDISK_AT(S_HPFSBOOT, Label, 0x2B);
ZRV_ONDISK_AT(S_HPFSBOOT, FsType, 0x36);
ZRV_ONDISK_AT(S_HPFSBOOT, Signature, 0x1FE);

// Superblock (LSN 16).
struct S_SUPER {
  u8   Signature[8];
  u8   Version;           // 8
  u8   FuncVersion;       // 9
  u8   Reserved1[2];
  le32 RootFnode;         // 12
  le32 TotalSectors;      // 16
  le32 BadSectors;        // 20
  le32 BitmapTable;       // 24
  le32 Reserved2;
  le32 BadList;           // 32
  le32 Reserved3;
  le32 ChkdskTime;        // 40
  le32 OptimizeTime;      // 44
  le32 DirBandSize;       // 48
  le32 DirBandStart;      // 52
  le32 DirBandEnd;        // 56
  le32 DirBandBitmap;     // 60
  u8   VolumeName[32];    // 64
  le32 UserIdTable;       // 96
  u8   Reserved4[412];
};
ZRV_ONDISK_SIZE(S_SUPER, 512);
ZRV_ONDISK_AT(S_SUPER, RootFnode, 12);
ZRV_ONDISK_AT(S_SUPER, BitmapTable, 24);
ZRV_ONDISK_AT(S_SUPER, BadList, 32);
ZRV_ONDISK_AT(S_SUPER, OptimizeTime, 44);
ZRV_ONDISK_AT(S_SUPER, DirBandBitmap, 60);
ZRV_ONDISK_AT(S_SUPER, VolumeName, 64);
ZRV_ONDISK_AT(S_SUPER, UserIdTable, 96);

#define HPFS_SPARE_DIRLSNS 101   // spare directory block LSNs that fit the sector

// Spareblock (LSN 17).
struct S_SPARE {
  u8   Signature[8];
  u8   Status;            // 8: 0x01 dirty ...
  u8   Features;          // 9
  u8   MmContiguity;      // 10
  u8   Reserved1;
  le32 HotFixList;        // 12
  le32 HotFixUsed;        // 16
  le32 HotFixMax;         // 20
  le32 SpareDirUsed;      // 24
  le32 SpareDirMax;       // 28
  le32 CodePageInfo;      // 32
  le32 CodePages;         // 36
  le32 SuperChecksum;     // 40
  le32 SpareChecksum;     // 44
  u8   Reserved2[60];
  le32 SpareDir[HPFS_SPARE_DIRLSNS];   // 108
};
ZRV_ONDISK_SIZE(S_SPARE, 512);
ZRV_ONDISK_AT(S_SPARE, HotFixList, 12);
ZRV_ONDISK_AT(S_SPARE, CodePageInfo, 32);
ZRV_ONDISK_AT(S_SPARE, SuperChecksum, 40);
ZRV_ONDISK_AT(S_SPARE, SpareChecksum, 44);
ZRV_ONDISK_AT(S_SPARE, SpareDir, 108);

#define HPFS_SPARE_DIRTY   0x01

// Allocation entries: leaf (an extent) and node (a subtree).
struct S_ALLEAF {
  le32 RelSector;         // first sector of the extent within the file
  le32 Length;            // sectors
  le32 Lsn;
};
ZRV_ONDISK_SIZE(S_ALLEAF, 12);
struct S_ALNODE {
  le32 RelNext;           // relative sector that follows the subtree, 0xFFFFFFFF last
  le32 Lsn;               // allocation sector
};
ZRV_ONDISK_SIZE(S_ALNODE, 8);

#define HPFS_TREE_NODE     0x80
#define HPFS_TREE_FNODE    0x20
#define HPFS_FN_LEAFS      8
#define HPFS_FN_NODES      12
#define HPFS_AL_LEAFS      40
#define HPFS_AL_NODES      60
#define HPFS_RESIDENT_MAX  316u   // bytes of the fnode-resident area

// Fnode.
struct S_FNODE {
  u8   Signature[4];
  u8   History[8];
  u8   NameLength;        // 12
  u8   Name[15];          // 13
  le32 Parent;            // 28
  le32 AclExtSize;        // 32
  le32 AclExtLsn;         // 36
  le16 AclFnSize;         // 40
  u8   Reserved1[2];
  le32 EaExtSize;         // 44
  le32 EaExtLsn;          // 48
  le16 EaFnSize;          // 52
  u8   Reserved2;
  u8   DirFlag;           // 55
  u8   TreeFlags;         // 56
  u8   Reserved3[3];
  u8   FreeEntries;       // 60
  u8   UsedEntries;       // 61
  le16 FirstFree;         // 62
  union {
    S_ALLEAF Leaf[HPFS_FN_LEAFS];
    S_ALNODE Node[HPFS_FN_NODES];
  } Alloc;                // 64
  le32 FileSize;          // 160
  u8   Reserved4[20];
  le16 ResidentOffset;    // 184
  u8   DasdAlert;         // 186
  u8   DasdDelta;         // 187
  le32 DasdLimit;         // 188
  le32 DasdUsage;         // 192
  u8   Resident[HPFS_RESIDENT_MAX];   // 196
};
ZRV_ONDISK_SIZE(S_FNODE, 512);
ZRV_ONDISK_AT(S_FNODE, NameLength, 12);
ZRV_ONDISK_AT(S_FNODE, Parent, 28);
ZRV_ONDISK_AT(S_FNODE, AclFnSize, 40);
ZRV_ONDISK_AT(S_FNODE, EaExtSize, 44);
ZRV_ONDISK_AT(S_FNODE, EaFnSize, 52);
ZRV_ONDISK_AT(S_FNODE, DirFlag, 55);
ZRV_ONDISK_AT(S_FNODE, TreeFlags, 56);
ZRV_ONDISK_AT(S_FNODE, FreeEntries, 60);
ZRV_ONDISK_AT(S_FNODE, Alloc, 64);
ZRV_ONDISK_AT(S_FNODE, FileSize, 160);
ZRV_ONDISK_AT(S_FNODE, DasdAlert, 186);
ZRV_ONDISK_AT(S_FNODE, Resident, 196);

// Allocation sector.
struct S_ALLOC {
  u8   Signature[4];
  le32 ThisLsn;           // 4
  le32 Parent;            // 8
  u8   TreeFlags;         // 12
  u8   Reserved1[3];
  u8   FreeEntries;       // 16
  u8   UsedEntries;       // 17
  le16 FirstFree;         // 18
  union {
    S_ALLEAF Leaf[HPFS_AL_LEAFS];
    S_ALNODE Node[HPFS_AL_NODES];
  } Alloc;                // 20
  u8   Reserved2[12];
};
ZRV_ONDISK_SIZE(S_ALLOC, 512);
ZRV_ONDISK_AT(S_ALLOC, TreeFlags, 12);
ZRV_ONDISK_AT(S_ALLOC, FreeEntries, 16);
ZRV_ONDISK_AT(S_ALLOC, Alloc, 20);

// Directory block header (4 sectors; entries follow from offset 20).
struct S_DIRBL {
  u8   Signature[4];
  le32 FirstFree;         // 4
  le32 ChangeCount;       // 8: bit 0 top block
  le32 Parent;            // 12
  le32 ThisLsn;           // 16
};
ZRV_ONDISK_SIZE(S_DIRBL, 20);
ZRV_ONDISK_AT(S_DIRBL, Parent, 12);
ZRV_ONDISK_AT(S_DIRBL, ThisLsn, 16);

// Directory entry, fixed part; the name follows, the down pointer is the
// last 4 bytes of the entry.
struct S_DIRENT {
  le16 Length;            // 0
  u8   Flags;             // 2
  u8   FatAttrib;         // 3
  le32 Fnode;             // 4
  le32 ModifyTime;        // 8
  le32 FileSize;          // 12
  le32 AccessTime;        // 16
  le32 CreateTime;        // 20
  le32 EaSize;            // 24
  u8   AclCount;          // 28
  u8   CodePage;          // 29
  u8   NameLength;        // 30
  u8   Name[1];           // 31
};
ZRV_ONDISK_SIZE(S_DIRENT, 32);
ZRV_ONDISK_AT(S_DIRENT, Fnode, 4);
ZRV_ONDISK_AT(S_DIRENT, FileSize, 12);
ZRV_ONDISK_AT(S_DIRENT, CodePage, 29);
ZRV_ONDISK_AT(S_DIRENT, NameLength, 30);
ZRV_ONDISK_AT(S_DIRENT, Name, 31);

#define HPFS_DE_FIRST      0x01
#define HPFS_DE_ACL        0x02
#define HPFS_DE_DOWN       0x04
#define HPFS_DE_END        0x08
#define HPFS_DE_EA         0x10
#define HPFS_DE_FIXED      31u     // bytes before the name

// Code-page information sector and its entries.
struct S_CPIB {
  le16 Country;
  le16 CodePage;
  le32 Checksum;
  le32 DataLsn;
  le16 VolumeId;
  le16 DbcsRanges;
};
ZRV_ONDISK_SIZE(S_CPIB, 16);
#define HPFS_CPI_MAX 31
struct S_CPINF {
  u8     Signature[4];
  le32   Count;           // 4
  le32   Reserved;        // 8
  le32   Next;            // 12
  S_CPIB Entry[HPFS_CPI_MAX];   // 16
};
ZRV_ONDISK_SIZE(S_CPINF, 512);
ZRV_ONDISK_AT(S_CPINF, Entry, 16);

// Code-page data sector and one of its blocks.
#define HPFS_CPD_MAX 3
struct S_CPDAT {
  u8   Signature[4];
  le16 Count;             // 4
  le16 Reserved;          // 6
  le32 Checksum[HPFS_CPD_MAX];   // 8
  le16 Offset[HPFS_CPD_MAX];     // 20
};
ZRV_ONDISK_SIZE(S_CPDAT, 26);
ZRV_ONDISK_AT(S_CPDAT, Offset, 20);
struct S_CPDB {
  le16 Country;
  le16 CodePage;
  le16 DbcsRanges;
  u8   Map[128];
};
ZRV_ONDISK_SIZE(S_CPDB, 134);

// User-id table (first of 8 sectors).
#define HPFS_UID_MAX 126
struct S_UITAB {
  le32 Count;             // entries plus one
  u8   Signature[4];      // 4
  u8   Uinf[HPFS_UID_MAX][4];   // 8
};
ZRV_ONDISK_SIZE(S_UITAB, 512);

// ACL entry.
struct S_ACLENT {
  le32 Value;
  u8   Uinf[4];
  le32 R[3];
};
ZRV_ONDISK_SIZE(S_ACLENT, 20);

// Bad-sector list block (4 sectors).
#define HPFS_BADS_PER_BLOCK 511
struct S_BADBLK {
  le32 Next;
  le32 Lsn[HPFS_BADS_PER_BLOCK];
};
ZRV_ONDISK_SIZE(S_BADBLK, 2048);
ZRV_ONDISK_AT(S_BADBLK, Lsn, 4);

// Hot-fix list (4 sectors): the hot-fixed LSNs, then as many replacement
// LSNs, then as many fnodes, each run as long as the spareblock's maximum.
#define HPFS_HOTFIX_LSNS 512
struct S_HOTFIX {
  le32 Lsn[HPFS_HOTFIX_LSNS];
};
ZRV_ONDISK_SIZE(S_HOTFIX, 2048);

#pragma pack(pop)
