// FAT mode (FAT12, FAT16, FAT32 with VFAT long names and OS/2 extended
// attributes): what the mode's files offer each other and the engine.
#pragma once
#include "engine/core/zrv.h"
#include "support/ondisk/fat.h"
#include "engine/commands/zrvcommands.h"
#include <unordered_map>
#include <unordered_set>
#include <vector>

// ------------------------------------------------------------ on-disk records

typedef ZRV_FAT_BOOT    S_BOOTR;     // boot record: parameter block and its tails
typedef ZRV_FAT_DIRENT  S_FATDIR;    // directory entry
typedef ZRV_FAT_LFN     S_VFSLOT;    // long-name slot
typedef ZRV_FAT_EAINDEX S_EAINDEX;   // OS/2 EA file: header sector
typedef ZRV_FAT_EADATA  S_EADATA;    // OS/2 EA file: one EA record

#define FAT_ENTRIES       4096          // entries in the cache window
#define FAT_LFN_MAX       260           // long-name characters (20 slots of 13)
#define FAT_ATTR_LABEL    0x08
#define FAT_ATTR_DIR      0x10
#define FAT_ATTR_LFN      0x0F
#define FAT_DELETED       0xE5

// Cached FAT values, the same for every width.
#define FAT_BAD_LO        0x0FFFFFF6u
#define FAT_BAD_HI        0x0FFFFFF7u
#define FAT_EOC           0x0FFFFFF8u   // this and above: end of chain
#define FAT_IS_BAD(v)     ((v) == FAT_BAD_LO || (v) == FAT_BAD_HI)

// Chain error flags (also SLT info bits).
#define FAT_ERR_FREE      0x04
#define FAT_ERR_BAD       0x08
#define FAT_ERR_INVALID   0x10
#define FAT_ERR_LONG      0x20
#define FAT_ERR_SHORT     0x40   // a file's chain ends before its size

// Directory-entry references (zrvRefPack): the directory sector and the
// entry's index within it, on sectors of any size.
#define LIXTRA            ZRV_REF_MARK
#define LI2LSN(v)         zrvRefSector((v), zrvFatBps())
#define LI2INF(v)         zrvRefIndex((v), zrvFatBps())
#define FAT_REF(lsn, i)   zrvRefPack((lsn), (u32)(i), zrvFatBps())

// FAT sector types
#define FST_FAT1          0xB1
#define FST_FAT2          0xB2
#define FST_FAT12         '3'
#define FST_FAT16         '4'
#define FST_FAT32         '8'
#define FST_ROOT          0xDC
#define FST_SUBROOT       's'
#define FST_SUBDIR        'd'
#define FST_DIRDATA       'D'
#define FST_EADATA        'E'
#define FST_EAINDEX       'A'
#define FST_FILEDATA      0xC9
#define FST_BADSECT       0xD8

// ------------------------------------------------------------------- state

struct S_FATEA {
  u32      Chunks;              // extents of the EA file
  S_SPACE *Space;
  u16      HdrSectors;          // sectors of the index area held in Index
  u8      *Index;
  u8      *Map;                 // Index + 512
  u16      MapSize;             // 16-bit map entries in Map
};

struct fat_anchor {
  u32     Fat1;
  u32     Fat2;
  u32     Root;
  u32     Roots;
  u32     ClBase;
  u32     FatSectors;
  u32     VolSectors;
  u32     MaxCluster;
  u16     ClustSize;
  u32     MaxSize;
  u16     FatBits;
  u32     SpareBoot;
  u32     Restricted;
  u32     CacheLsn;
  u32     CacheBase;
  u32    *CacheFat;
  S_FATEA EaData;
};

#define FAT_STORE_PARTS   1024          // parts of a FAT held at most (16 MiB of entries)
// FAT entries the search for directory starts may read until the next write
// (a few tenths of a second): a damaged FAT cannot make every file cost a scan.
#define FAT_DIRSTART_LOOKUPS 0x4000000ull

// One part of a FAT held in the store: FAT_ENTRIES cached values and which
// of its FAT sectors hold anything (a FAT of a big volume is mostly zeros,
// so walks over it skip free runs a sector at a time).
struct S_FATPART {
  u32              Part = 0;      // part number: first cluster / FAT_ENTRIES
  u32              Used = 0;      // the store's clock at its last use
  bool             Held = false;  // registered in the store's index
  std::vector<u32> Entries = std::vector<u32>(FAT_ENTRIES, 0);
  std::vector<u8>  Sector;        // 1: the part's sector i holds a non-zero byte
  u32              PerSector = 0; // entries per sector; 0: no summary (FAT12)
  bool             Empty = false; // every entry is 0
  bool             Unread = false; // its read failed: the entries read as 0, not known
};

// The mode's working values, kept in its state record beside the anchor and
// reset with it: nothing of a volume outlives it.
struct S_FATWORK {
  u16 Bps = 0;                  // bytes per sector of the store at Init
  s64 ClBase = 0;               // ClBase before narrowing (may lie before LSN 0)
  u32 CacheValid = 0;           // the window holds a loaded part
  u32 DirFirst = 0;             // directory-cluster test: the cluster last examined
  u32 DirLast = 0;
  u8  DirType = 0;
  u32 DirValid = 0;
  // The FAT store: parts of the FAT that CacheLsn names, read once each
  // while they stay; the window (CacheFat) is one of them.
  u32                    StoreLsn = 0;
  u64                    StoreWrites = 0;   // the stores' write count when it was filled
  u32                    StoreClock = 0;
  std::vector<u32>       PartSlot;          // by part number: its slot + 1, 0 when not held
  std::vector<S_FATPART> Parts;             // the slots, at most FAT_STORE_PARTS
  u32                    Current = 0;       // the slot of the window
  std::vector<u8>        ReadBuf;
  // The FAT32 root chain's extents, for the path test of FileInfo.
  std::vector<S_SPACE>   RootChain;
  bool                   RootChainValid = false;   // until the store is dropped
  u32                    RootChainRoot = 0;        // the root it was walked from
  // The first cluster of the directory each directory cluster met belongs
  // to, for the folder a file's entry is saved under; kept until a write.
  std::unordered_map<u32, u32> DirStart;
  u64                    DirStartWrites = 0;
  u64                    DirStartBudget = 0;        // FAT entries its searches may still read
};

extern fat_anchor *fat;          // NULL while the mode is not active
extern S_FATWORK  &fatw;       // the working values of the one state record

// --------------------------------------------------- mode record, start-up
extern const char **const fat_txt;
extern const QX_CMDTABLE zrvFatCommands;
// The mode's record (the mode table's row points at it).
extern const ZRV_MODE_OPS zrvFatMode;
[[nodiscard]] QXRC zrvFatInit(const char *fsname);
[[nodiscard]] QXRC zrvFatClose(void);
[[nodiscard]] QXRC zrvFatLsnInfo(u32 lsn);
// Resets the mode's state to the empty record (Init and Close).
void zrvFatResetState(void);
// The layout (start-up paths and summary), after the slots are filled.
[[nodiscard]] QXRC zrvFatLayout(const char *fsname);
bool zrvFatBootValid(const u8 *boot);
// Whether a boot record about to be written describes a volume of at most
// limit sectors whose FATs match its clusters; why names what does not.
bool zrvFatBootFits(const u8 *sector, u64 limit, const char **why);
inline u32 zrvFatStore(void) { return zrvtGetDefaultStore(); }
inline u16 zrvFatBps(void) { return fatw.Bps ? fatw.Bps : SECTORSIZE; }

// ------------------------------------------ FAT cache and cluster arithmetic
// Makes the store ready for the volume (Init): sized by the FAT, with a cap.
[[nodiscard]] QXRC zrvFatStoreInit(void);
// Forgets every part held (a FAT was written or the limits changed).
void zrvFatStoreDrop(void);
[[nodiscard]] QXRC zrvFatGetFAT(u32 fatLsn, u32 cluster);
u32  zrvFatValue(u32 cluster);
// The entry of a cluster; false when its FAT part cannot be read (value 0):
// such an entry is not known to be free and counts as in use.
[[nodiscard]] bool zrvFatValueKnown(u32 cluster, u32 *value);
// The first cluster from `cluster` to `last` whose FAT entry is not 0, or 0
// when there is none: free runs are skipped a FAT sector at a time.
u32  zrvFatNextInUse(u32 cluster, u32 last);
u32  zrvFatCl2Lsn(u32 cluster);
u32  zrvFatLsn2Cl(u32 lsn);
u32  zrvFatDir2Clust(const S_FATDIR *entry);
// True when lsn is the first sector of a cluster of the data area (2 to
// MaxCluster): the only place a FAT32 root can start. *cluster gets it.
bool zrvFatDataClusterStart(u32 lsn, u32 *cluster);
u32  zrvFatFindReference(u32 cluster);
u32  zrvFatCalculateFatCRC(u32 fatLsn);
u32  zrvFatAllocated(u32 lsn);
u32  zrvFatAllocSpan(u32 lsn, u32 count, u32 *answer);     // FsAllocSpan
[[nodiscard]] QXRC zrvFatSetAlloc(u32 lsn, bool set);
[[nodiscard]] QXRC zrvFatShowFAT(u32 count);

// ------------------------------------------------------------------ chains
// The clusters a chain walk has met: a bitmap over the volume's clusters
// when the walk may meet many of them, else a set of the few it meets, so
// that a walk never costs more than the clusters it can follow.
struct S_FATSEEN {
  std::vector<u64>        bits;
  std::unordered_set<u32> few;
};
// limit: the most clusters the walk follows.
void zrvFatSeenInit(S_FATSEEN *seen, u64 limit);
// True the first time a cluster is met, false when it was met before.
bool zrvFatSeenAdd(S_FATSEEN *seen, u32 cluster);
u32  zrvFatAllocChain(u32 first, u32 maxBytes, u8 *errors, u32 *count, S_SPACE **space);
void zrvFatDispError(u32 flags, const char *prefix);
// errors: the chain's error flags, when given
[[nodiscard]] QXRC zrvDirLsn2Space(u32 lsn, u32 *count, S_SPACE **space, u8 *errors = nullptr);
void zrvFatShowAlloc(u32 cluster);

// ------------------------------------------------------------- directories
u8   zrvFatDirClusterType(u32 lsn);
[[nodiscard]] QXRC zrvFatDirDisplay(u32 psn, u8 type);
u32  zrvFatDirectory(u32 count, const S_SPACE *space);
void zrvFatDirHeader(const char *lead, u32 flag);
void zrvFatShowDirEntry(const S_FATDIR *entry, u32 colour);
void zrvFatShowVfdEntry(const S_FATDIR *entry, const char *lfn, u32 colour);
void zrvFatAddLfnSlot(const S_VFSLOT *slot, char *lfn);   // lfn: FAT_LFN_MAX + 1
bool zrvFatIsLfnSlot(const S_FATDIR *entry);
[[nodiscard]] QXRC zrvFatShowDetails(u32 lsn, u32 index);
bool zrvFatDirSpace2Entry(const char *name, u32 count, const S_SPACE *space, u32 *ref, S_FATDIR *entry);
u32  zrvFatDirUsed(u32 count, const S_SPACE *space);
bool zrvFatRootCandidate(u32 cluster);
u32  zrvFatFindFat32Roots(void);

// ------------------------------------------------------- names and paths
void zrvFatName2Entry(const char *name, char *entry);      // entry: 11 bytes, no NUL
char *zrvFatEntry2Name(const S_FATDIR *entry, char *name); // name: 14 bytes
bool zrvValidFatName(const char *text, u32 length);
// A name read from a disk made printable: control characters become '.'.
char *zrvFatVisible(char *text);
[[nodiscard]] QXRC zrvFatFindPath(bool verbose, const char *path, u32 *found);
[[nodiscard]] QXRC zrvLsnInf2Entry(u32 ref, S_FATDIR *entry);
bool zrvFatRootLabel(const u8 *boot, u32 base, char *label);   // label: 12 bytes
// The same label of a partition the partition reader names (the mode's
// volumeLabel).
bool zrvFatVolumeLabel(const ZRV_PROBE *p, char *label, size_t size);
// The record's boot-sector name ("FAT", "FAT32") and list heading.
bool zrvFatBootName(const u8 *sector, char *name, size_t size);
const char *zrvFatListLocation(void);

// ----------------------------------------------------- extended attributes
[[nodiscard]] QXRC zrvFatEaInit(S_FATEA *ea);
void zrvFatEaTerminate(S_FATEA *ea);
u32  zrvFatEaIndex2Rsn(u16 index);
[[nodiscard]] QXRC zrvFatEAdataDisplay(u32 lsn);
void zrvFatDisplayEA(const S_EADATA *record, u32 length);
[[nodiscard]] QXRC zrvFatDispEAindex(const u8 *sector);

// ------------------------------------------------------------- boot record
[[nodiscard]] QXRC zrvFatMkBootRec(char os);
[[nodiscard]] QXRC zrvFatDirtyStatus(bool set, u32 value, int *status);  // *status: the byte, -1 when not read

// ------------------------------------------------------------ sector types
[[nodiscard]] QXRC zrvFatIdent(u32 lsn, u8 *type, const u8 *sector);
[[nodiscard]] QXRC zrvFatStype(const u8 *type, char *name);
void zrvFatTypes(void);
[[nodiscard]] QXRC zrvFatDispl(u32 psn, const u8 *type, const u8 *sector);

// ----------------------------------- allocation map, truncation, file access
[[nodiscard]] QXRC zrvFatAllocMap(const char *option);
[[nodiscard]] u32  zrvFatTruncate(u32 sectors, const S_PARTINFO *partition);
[[nodiscard]] QXRC zrvFatSltBuild(void *state);
[[nodiscard]] u32  zrvFatFileInfo(u32 value, const char *selection, char *lead);
[[nodiscard]] QXRC zrvFatFileSaveAs(u32 ref, const char *path, const char *name);
[[nodiscard]] QXRC zrvFatItterator(u32 depth, const char *text, S_ITTERATOR *record);
// The largest volume size in sectors that the present FATs can address.
u64  zrvFatAddressable(void);

// ---------------------------------------------------------------- commands
