// HPFS mode: what the mode's files offer each other and the engine.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "support/ondisk/hpfs.h"
#include <functional>
#include <string>
#include <unordered_set>

// HPFS sector types
#define HST_FILEDATA   0xC9
#define HST_EADATA     0xC5
#define HST_ACLDATA    0xC1
#define HST_MICROFSD   0xC2
#define HST_SUPER      's'
#define HST_SPARE      'p'
#define HST_HOTFIXTAB  0xD5
#define HST_HOTFIXDAT  0xF5
#define HST_BADLIST    0xF8
#define HST_BADSECT    0xD8
#define HST_DIRBLOCK   'd'
#define HST_SPAREDIR   0xD3
#define HST_DIRBAND    0xD0
#define HST_DIRBANDMAP 0xD1
#define HST_DIRFNODE   'D'
#define HST_DELDIR     'y'
#define HST_FILEFNODE  'f'
#define HST_DELFILE    'z'
#define HST_ALLOC      'a'
#define HST_DELALLOC   'Z'
#define HST_CPINFO     'c'
#define HST_CPDATA     'C'
#define HST_USERID     0xE9
#define HST_BITMAPTAB  'm'
#define HST_BITMAP     0xCD

// HPFS error bits of sector lookup table entries
#define HPFS_ERR_SHORTNAME  0x4
#define HPFS_ERR_ROOTFLAG   0x8
#define HPFS_ERR_FNLARGER   0x10
#define HPFS_ERR_FNSMALLER  0x20
#define HPFS_ERR_SIZELARGER 0x40
#define HPFS_ERR_SIZESMALL  0x80
#define HPFS_ERR_CHECKSUM   0x100
#define HPFS_ERR_DIRBLOCK   0x1000
#define HPFS_ERR_FNODE      0x2000
#define HPFS_ERR_ALLOC      0x4000
#define HPFS_ERR_TOOLARGE   0x8000
#define HPFS_ERR_CPINFO     0x10000
#define HPFS_ERR_CPDATA     0x20000

#define HPFS_PATH_MAX       1024   // characters of a path
#define HPFS_PARENT_STEPS   128    // steps up before a parent chain counts as a loop
#define HPFS_TREE_DEPTH     16     // allocation tree levels
#define HPFS_DIR_DEPTH      256    // directory B-tree and folder levels

// ------------------------------------------------------------------- state

struct hpfs_anchor {
  u32  root;               // root fnode, 0xFFFFFFFF not known
  u32  cpInfo;             // first code-page information sector, 0xFFFFFFFF not known
  u32  cpCount;
  u8  *super;              // working superblock (one sector)
  u8  *spr;                // working spareblock (one sector)
  u8  *bmt;                // bitmap table as read
  u8  *bmc;                // one band bitmap (4 sectors)
  u16  cpTable[32];
};

// The mode's working values, kept in its state record beside the anchor.
struct S_HPFSWORK {
  u16        bps;          // bytes per sector of the store at Init
  u32        bmLsn;        // bitmap held by bmc, 0xFFFFFFFF none
  u32        bmtBytes;     // bytes of the bmt buffer
  const u8  *brt;          // boot-sector template of the last fixboot
};

extern hpfs_anchor *hpfs;   // NULL while the mode is not active
extern S_HPFSWORK  &hpfsw;    // the working values of the one state record

// --------------------------------------------------------------- start-up
[[nodiscard]] QXRC zrvHpfsInit(const char *fsname);
[[nodiscard]] QXRC zrvHpfsClose(void);
[[nodiscard]] QXRC zrvHpfsCreateSuper(const S_PARTINFO *p, u8 *super);
[[nodiscard]] QXRC zrvHpfsSuper2Spare(const u8 *super, u8 *spare);
[[nodiscard]] QXRC zrvHpfsSetCodePage(u32 lsn);
[[nodiscard]] QXRC zrvHpfsReadBmTable(void);
extern const char **const hpfs_txt;
extern const QX_CMDTABLE zrvHpfsCommands;
// The mode record (the mode table row names it).
extern const ZRV_MODE_OPS zrvHpfsMode;

inline u32 zrvHpfsStore(void) { return zrvtGetDefaultStore(); }
inline u16 zrvHpfsBps(void) { return hpfsw.bps ? hpfsw.bps : SECTORSIZE; }
// The working superblock and spareblock: buffers of at least one sector.
inline S_SUPER *zrvHpfsSuper(void) { return zrvOnDiskW<S_SUPER>(hpfs->super, HPFS_SECTOR); }
inline S_SPARE *zrvHpfsSpare(void) { return zrvOnDiskW<S_SPARE>(hpfs->spr, HPFS_SECTOR); }
// Says that the `len` bytes read from `lsn` cannot hold a record of `need`
// bytes at `off`.
void zrvHpfsShortRecord(u32 lsn, size_t len, size_t off, size_t need);
// A record at `off` of the `len` bytes read from `lsn`: NULL, and the
// message above, when they cannot hold it.
template <class T>
const T *zrvHpfsRecord(const u8 *buf, size_t len, u32 lsn, size_t off = 0)
{
  const T *r = zrvOnDisk<T>(buf, len, off);
  if (r == nullptr) zrvHpfsShortRecord(lsn, len, off, sizeof(T));
  return r;
}
template <class T>
T *zrvHpfsRecordW(u8 *buf, size_t len, u32 lsn, size_t off = 0)
{
  T *r = zrvOnDiskW<T>(buf, len, off);
  if (r == nullptr) zrvHpfsShortRecord(lsn, len, off, sizeof(T));
  return r;
}
// Total sectors as the superblock says, and that total clamped to the
// store, for what is read.
u32  zrvHpfsTotal(void);
u32  zrvHpfsReadLimit(void);
// Reads `count` sectors at lsn into a buffer of at least count * bps bytes.
[[nodiscard]] QXRC zrvHpfsRead(u32 lsn, u32 count, u8 *buf);
// The one refusal of a writer on a store that may not be written.
[[nodiscard]] QXRC zrvHpfsWriteAccess(void);
// The record's members the partition reader and the views call.
bool zrvHpfsProbe(const ZRV_PROBE *p, char *fsname, size_t size);
bool zrvHpfsVolumeLabel(const ZRV_PROBE *p, char *label, size_t size);
bool zrvHpfsBootView(const u8 *sector, size_t len);
// The sector is an HPFS boot sector (its filesystem type field says so).
bool zrvHpfsBootSector(const u8 *sector, size_t len);

// ------------------------------------------------------------ sector types
[[nodiscard]] QXRC zrvHpfsIdent(u32 lsn, u8 *type, const u8 *sector);
[[nodiscard]] QXRC zrvHpfsStype(const u8 *type, char *name);
void zrvHpfsTypes(void);
void zrvHpfsDispError(u32 flags, const char *lead);

// -------------------------------------------------------- directory blocks
// The valid entry at `off` of a directory block, NULL when the entry does
// not fit the block or its length cannot hold its name.
const S_DIRENT *zrvHpfsEntryAt(const u8 *block, u32 off);
u32  zrvHpfsDownPointer(const S_DIRENT *e);
// The short name of an fnode: its first up to 15 characters, '-' up to
// the full length.
std::string zrvHpfsShortName(const S_FNODE *fn);
// A name read from disk, printable.
std::string zrvHpfsVisible(const u8 *name, u32 length);

// --------------------------------------------------- directories and paths
[[nodiscard]] QXRC zrvHpfsFindPath(bool verbose, const char *path, u32 *found);
bool zrvHpfsFnode2Dirblock(u32 fnode, u32 *lsn);
bool zrvHpfsDirblock2Entry(bool verbose, const char *name, u32 block, u32 *fnode);
// With oneComponent, each name is one component of the path (separators
// inside it replaced): the path a recovery rebuilds below its target.
bool zrvHpfsFnode2Parent(u32 lsn, bool verbose, char *path, u32 *parent, bool oneComponent = false);
bool zrvHpfsFindRootFnode(u32 start, bool verbose, bool search, char *path, u32 *root, bool oneComponent = false);
[[nodiscard]] QXRC zrvHpfsItterator(u32 depth, const char *text, S_ITTERATOR *record);

// ------------------------------------------------ allocation and extents
u32  zrvHpfsAllocated(u32 lsn);
u32  zrvHpfsAllocSpan(u32 lsn, u32 count, u32 *answer);   // FsAllocSpan
bool zrvInBitMapArea(u32 lsn);
[[nodiscard]] QXRC zrvHpfsSetAlloc(u32 lsn, bool set);
// Marks the sectors allocated (set) or free, writing each band bitmap once.
[[nodiscard]] QXRC zrvHpfsSetAllocList(const u32 *lsns, u32 count, bool set);
u32  zrvHpfsBitCount(u8 byte);
[[nodiscard]] QXRC zrvHpfsFnodeCheckAlloc(u32 lsn, const char *options, u8 *type, u32 *sectors, u32 *failing, u32 *first);
[[nodiscard]] u32  zrvHpfsFileInfo(u32 lsn, const char *selection, char *line);
[[nodiscard]] QXRC zrvHpfsAllocMap(const char *option);
[[nodiscard]] QXRC zrvHpfsReadBitmap(u32 format);
[[nodiscard]] QXRC zrvHpfsAllocBitmap(const u8 *table, u32 bytes, u32 format);
[[nodiscard]] QXRC zrvHpfsMapSector(u32 lsn, u32 bytes, u32 base, u32 perBit, u32 perChar, u32 flags,
                                    u32 *used = nullptr);   // *used: the bits in use
u32  zrvHpfsBitmapArea(const u8 *bits, u32 bytes, u32 lsn, u32 base, u32 perBit, u32 perChar, u32 flags);
[[nodiscard]] u32  zrvHpfsTruncate(u32 size, const S_PARTINFO *partition);
// The table's bitmap LSN for the band of `lsn` (L32_NONE without a table).
u32  zrvHpfsBandBitmap(u32 lsn);
// The highest allocated sector outside the band bitmaps (1 when none), and
// the shrink limit that follows from it.
u32  zrvHpfsLastUsed(void);
u32  zrvHpfsMinimumSize(u32 lastUsed, bool report);
// The largest total the bitmap table has room for (no more than the total
// when the table is damaged).
u32  zrvHpfsGrowLimit(void);

// The extents of an fnode's allocation tree, walked with bounds: `extent`
// gets each leaf (relative sector, sectors, LSN), `node` each allocation
// sector met (LSN, the sector, its type) and answers whether to descend.
// A non-zero rc of either ends the walk with it.
struct S_HPFSWALK {
  bool byRel  = true;      // node entries when the first relative sector says so
  bool bySize = true;      // stop once the extents reach the file size
  bool used   = false;     // walk the used entries only (free + used otherwise)
  u32  size   = 0;         // file size in bytes
  // allocation sectors walked before, shared by the walks of one pass so
  // that trees many fnodes point at are read once; NULL: this walk only
  std::unordered_set<u32> *walked = nullptr;
  std::function<QXRC(u32 rel, u32 count, u32 lsn)> extent;
  std::function<QXRC(u32 lsn, const u8 *sector, u8 type)> node;
  u64  covered = 0;        // bytes the extents reach
};
[[nodiscard]] QXRC zrvHpfsWalkFnode(const S_FNODE *fn, S_HPFSWALK *w);

// ------------------------------------------------------------------- SLT
[[nodiscard]] QXRC zrvHpfsSltBuild(void *state);

// ------------------------------------------------- commands and display
[[nodiscard]] QXRC zrvHpfsDispl(u32 psn, const u8 *type, const u8 *sector);
[[nodiscard]] QXRC zrvHpfsSuperSec(const u8 *sector);
[[nodiscard]] QXRC zrvHpfsSpareSec(const u8 *sector);

// ----------------------------------------- recovery, writer, boot sector
[[nodiscard]] QXRC zrvHpfsFnodeSaveAs(u32 lsn, const char *path, const char *name);
[[nodiscard]] QXRC zrvHpfsWriteSuperSpare(void);
[[nodiscard]] QXRC zrvHpfsMkBootRec(const u8 *super, const char *letter);
[[nodiscard]] QXRC zrvHpfsGetBadsecList(u32 *list, u32 maximum);
[[nodiscard]] QXRC zrvHpfsPutBadsecList(u32 *list, u32 maximum);
