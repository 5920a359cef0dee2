// NTFS mode: what the mode's files offer each other and the engine.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "engine/commands/zrvcommands.h"
#include "support/ondisk/ntfs.h"
#include <string>
#include <vector>

// ------------------------------------------------------------------- state

struct S_NTFSBM {
  u32      Chunks;            // extents of the bitmap's data
  S_SPACE *Space;
  u32      Start;             // relative sector of the stream held in Buffer
  u32      Size;              // sectors in Buffer; 0 = no bitmap
  u8      *Buffer;
};

struct ntfs_anchor {
  u32      Clusters;
  u32      ClustSize;
  u32      MftRecords;
  u16      MftRecSize;
  u16      DirRecSize;
  s32      TzOffset;
  u32      MftChunks;
  S_SPACE *MftSpace;
  S_NTFSBM Bm;
};

// The mode's working values, kept in its state record beside the anchor.
struct S_NTFSWORK {
  u16  Bps;                   // bytes per sector of the store at Init
  u32  MftLsn;                // LSN of the MFT's first cluster
  u32  MirLsn;                // LSN of the mirror's first cluster
  u32  TotalSectors;          // the boot record's total (low 32 bits)
  bool BmLoaded;              // the window holds what was read
  u32  IterRecord;            // iterator cursor: record number
  u32  IterChunk;             // iterator cursor: extent of the MFT list
  u32  IterOffset;            // and the record's sector within that extent
  bool IterStarted;           // the cursor stands on a record already given
};

extern ntfs_anchor *ntfs;     // NULL while the mode is not active
extern S_NTFSWORK  &ntfsw;     // the working values of the one state record
extern const char **const ntfs_txt;
extern const QX_CMDTABLE zrvNtfsCommands;
// The mode's record (the mode table's row points at it).
extern const ZRV_MODE_OPS zrvNtfsMode;

#define NTFS_NOREC       0xFFFFFFFFu
#define NTFS_MAX_ATTRS   30     // attributes walked per record
#define NTFS_MFT_ATTRS   100    // when the MFT itself is located
#define NTFS_LIST_MAX    (256 * 1024)   // bytes of a non-resident attribute list
// S_SPACE info bit: the run lies outside the volume's clusters (or cannot be
// expressed in sector numbers); checks and saves refuse it.
#define NTFS_RUN_OUTSIDE 0x80000000u

// Sector types
#define NST_FILE      'f'
#define NST_DELFILE   'z'
#define NST_DIR       'D'
#define NST_DELDIR    'y'
#define NST_EXTFILE   's'
#define NST_EXTDIR    'S'
#define NST_GHOST     0xDA
#define NST_EMPTY     0xD9
#define NST_BADFIX    0xC6
#define NST_INDX      'd'
#define NST_PASTEND   0xE3
#define NST_FILEDATA  0xC9
#define NST_BADSECT   0xD8

[[nodiscard]] QXRC zrvNtfsInit(const char *fsname);
[[nodiscard]] QXRC zrvNtfsClose(void);
inline u32 zrvNtfsStore(void) { return zrvtGetDefaultStore(); }
inline u16 zrvNtfsBps(void) { return ntfsw.Bps ? ntfsw.Bps : SECTORSIZE; }
inline u32 zrvNtfsRecBytes(void) { return (u32)(ntfs ? ntfs->MftRecSize : 2) * zrvNtfsBps(); }
u32  zrvNtfsV2S(u32 value, u32 spc, u32 bps);
[[nodiscard]] QXRC zrvNtfsMftAlloc(u32 lsn, u8 *record, size_t len);
[[nodiscard]] QXRC zrvNtfsBitMapInit(void);

// ------------------------------------------------ records and attributes

// One MFT record in memory, sized by the mode's record size.
struct NTFS_RECORD {
  std::vector<u8> buf;
  u32 lsn = L32_NONE;
  u8 *data() { return buf.data(); }
  const u8 *data() const { return buf.data(); }
  size_t size() const { return buf.size(); }
};

// 0, 207 (no usable header) or n (512-byte unit n-1 failed the check).
u32  zrvNtfsFixupStructure(u8 *buf, size_t len);
// Reads and checks the record at an LSN: 0 with one of the MFT record types,
// 246 for another type, 207 with NST_BADFIX, or the read rc ('H').
[[nodiscard]] QXRC zrvNtfsReadFixMft(u32 lsn, u8 *type, NTFS_RECORD *rec);
// The MftRecSize sectors of the record at lsn, through the MFT's extents
// (a record may lie in two of them); no fixups applied.
[[nodiscard]] QXRC zrvNtfsReadRecordSectors(u32 lsn, u8 *buf);
// Writes a record read by zrvNtfsReadFixMft back, its fixups put in place.
[[nodiscard]] QXRC zrvNtfsWriteFixMft(const NTFS_RECORD *rec);
// BOOT.INI (zrvntfsbootini.cpp): the file's data of the record at lsn
// checked and patched where it lies, resident or in its clusters.
[[nodiscard]] QXRC zrvNtfsBootIni(u32 lsn, const char *indexText, bool alsoSecond);
#define NTFS_UNIT 512          // fixup units are 512 bytes whatever the sector size

// The record header when the buffer holds one.
const NTFS_FILE *zrvNtfsFileHdr(const u8 *rec, size_t len);

// Walks the attributes of one record (fixups applied): `each` gets the
// attribute and its offset and returns false to stop. 0 at the end marker
// or the bound, 207 ("bad attribute") when one does not lie where it must.
struct NTFS_AWALK {
  const NTFS_ATTR *a;
  size_t           off;       // from the record start
  u32              len;       // attribute length
};
template <typename F>
[[nodiscard]] QXRC zrvNtfsWalkAttrs(const u8 *rec, size_t len, u32 limit, F each);
bool zrvNtfsAttrValue(const u8 *rec, size_t len, const NTFS_AWALK &w, const u8 **value, u32 *vlen);

// The extents of an attribute.
struct NTFS_EXTENTS {
  u32      count = 0;
  S_SPACE *space = nullptr;
  u64      dataSize = 0;      // of the piece at VCN 0
  u64      initSize = 0;      // its initialized size: the bytes past it read as zeros
  bool     resident = false;
  u32      resOffset = 0;     // resident value: offset in the record
  u32      resLength = 0;
  u16      flags = 0;         // the attribute's compressed/encrypted/sparse flags
  bool     outside = false;   // a run lies outside the volume
  bool     found = false;     // an attribute of the type asked for is there (it may be empty)
  void     clear();
  ~NTFS_EXTENTS() { clear(); }
};

// Runlist decoding: the runs in `bytes` bytes from cluster vcn on.
[[nodiscard]] QXRC zrvNtfsAllocChain(const u8 *runlist, u32 bytes, u64 vcn, u64 clusters, u32 info, u32 *count,
                       S_SPACE **chunks);
// The value of an attribute list, resident or read through its runlist.
[[nodiscard]] QXRC zrvNtfsListValue(const u8 *rec, size_t len, const NTFS_AWALK &w, std::vector<u8> &value);
[[nodiscard]] QXRC zrvNtfsSpAlloc(const u8 *rec, size_t len, u32 type, NTFS_EXTENTS *out);
[[nodiscard]] QXRC zrvNtfsMftLsn2Alloc(u32 lsn, u32 type, u8 *st, NTFS_EXTENTS *out);
u8   zrvNtfsStreamType(const u8 *rec, size_t len, u32 lsn, u32 attrType);
u32  zrvNtfsRecordNr(const u8 *rec, size_t len, u32 lsn);

// ------------------------------------------------------------ addressing
u32  zrvNtfsMft2Lsn(u32 n);
u32  zrvNtfsMir2Lsn(u32 n);
u32  zrvNtfsLsn2Mft(u32 lsn);
u32  zrvNtfsCl2Lsn(u32 cluster);
u32  zrvNtfsLsn2Cl(u32 lsn);
u32  zrvNtfsLsnItterator(u32 command, const char *name, u32 *record);
typedef u32 (*NTFS_MFTCB)(u32 lsn, const char *name, u32 record);
u32  zrvNtfsMftItterator(NTFS_MFTCB callback, u32 first, u32 last);

// ------------------------------------------------ names, paths, times
// Characters of a name read from disk made printable.
std::string zrvNtfsVisible(const std::string &in);
std::string zrvNtfsUniName(const u8 *uni, u32 chars);
// A record's name as it stands in a path and as its file is saved: made
// visible, one component.
std::string zrvNtfsComponent(const std::string &name);
[[nodiscard]] QXRC zrvNtfsMft2NameInfo(const u8 *rec, size_t len, bool shortName, u32 *parent, std::string *name);
// With oneComponent, each name is one component of the path (separators
// inside it replaced): the path a recovery rebuilds below its target.
u32  zrvNtfsMft2Parent(u32 lsn, bool verbose, bool shortName, std::string &path, u32 *parent,
                       bool oneComponent = false);
bool zrvNtfsFindRootMft(u32 start, bool verbose, bool shortName, std::string *path, u32 *root);
// The same; with `forward` the search goes on past unreadable records.
bool zrvNtfsFindRoot(u32 start, bool verbose, bool shortName, bool forward, std::string *path, u32 *root,
                     bool oneComponent = false);
char zrvNtfsSeparator(void);
char *zrvNtfsTime2str(u64 t, char *text);       // text: 32 bytes
char *zrvtrNtfsAttrib(char *text, u32 flags);    // appends; text: 160 bytes
[[nodiscard]] QXRC zrvNtfsShowAttrType(const char *lead, u32 type, const char *colour, const char *trailer);

// ------------------------------------------------------------ displays
u32  zrvNtfsDirEntries(const u8 *buf, size_t len, size_t first, size_t end);
[[nodiscard]] QXRC zrvNtfsDispl(u32 psn, const u8 *type, const u8 *sector);
[[nodiscard]] QXRC zrvNtfsMftFile(u8 *rec, size_t len, u32 lsn);
[[nodiscard]] QXRC zrvNtfsDirIndx(u8 *buf, size_t len);
[[nodiscard]] QXRC zrvNtfsAttribValuePart(const u8 *rec, size_t len, u32 type, const u8 *value, u32 vlen);

// ------------------------------------------ allocation, checks, files, SLT
u32  zrvNtfsClusterAlloc(u32 cluster);
u32  zrvNtfsAllocated(u32 lsn);
// The clusters from c (below end, at least one) that share the allocation
// state of c, which goes to *state.
u64  zrvNtfsClusterRun(u64 c, u64 end, u32 *state);
u32  zrvNtfsAllocSpan(u32 lsn, u32 count, u32 *answer);
[[nodiscard]] QXRC zrvNtfsSetAlloc(u32 lsn, bool set);
[[nodiscard]] QXRC zrvNtfsMftRecCheckAlloc(const u8 *rec, size_t len, const char *options, u32 *total, u32 *failing,
                             u32 *first);
[[nodiscard]] QXRC zrvNtfsMftLsnCheckAlloc(u32 lsn, const char *options, u8 *type, u32 *total, u32 *failing, u32 *first);
[[nodiscard]] QXRC zrvNtfsSpDisplay(const u8 *rec, size_t len, u32 type);
[[nodiscard]] QXRC zrvNtfsAllocMap(const char *option);
[[nodiscard]] u32  zrvNtfsTruncate(u32 size, const S_PARTINFO *partition);
// The largest partition the allocated $Bitmap can describe, 0 when unknown.
u32  zrvNtfsGrowLimit(void);
[[nodiscard]] QXRC zrvNtfsFileSaveAs(u32 lsn, const char *dir, const char *name);
[[nodiscard]] u32  zrvNtfsFileInfo(u32 lsn, const char *selection, char *lead);
[[nodiscard]] QXRC zrvNtfsSltBuild(void *state);
void zrvNtfsDispError(u32 bits, const char *lead);

// -------------------------------------------- commands, types, boot record
[[nodiscard]] QXRC zrvNtfsIdent(u32 lsn, u8 *type, const u8 *sector);
void zrvNtfsTypes(void);
[[nodiscard]] QXRC zrvNtfsStype(const u8 *type, char *name);
[[nodiscard]] QXRC zrvNtfsCopySpareBR(void);
bool zrvNtfsValidBootRec(u32 lsn);
bool zrvNtfsProbe(const ZRV_PROBE *p, char *fsname, size_t size);
bool zrvNtfsVolumeLabel(const ZRV_PROBE *p, char *label, size_t size);
// The label walk over a buffer holding MFT record 3 (fixups not applied).
bool zrvNtfsLabelFromRecord(const u8 *rec, size_t len, char *label, size_t size);
bool zrvNtfsBootView(const u8 *sector, size_t len);

// ------------------------------------------------------ template bodies

template <typename F>
[[nodiscard]] QXRC zrvNtfsWalkAttrs(const u8 *rec, size_t len, u32 limit, F each)
{
  const NTFS_FILE *h = zrvNtfsFileHdr(rec, len);
  if (h == nullptr) return ZRV_INCONSISTENT;
  size_t used = h->UsedSize.get();
  if (used > len || used > h->AllocSize.get()) return ZRV_INCONSISTENT;
  size_t off = h->AttrOffset.get();
  for (u32 n = 0; n < limit; n++) {
    if (off > used || used - off < 4) return ZRV_INCONSISTENT;
    const le32 *type = zrvOnDisk<le32>(rec, used, off);
    if (type->get() == NTFS_AT_END) return 0;
    const NTFS_ATTR *a = zrvOnDisk<NTFS_ATTR>(rec, used, off);
    if (a == nullptr) return ZRV_INCONSISTENT;
    u32 alen = a->Length.get();
    u32 need = a->NonResident ? sizeof(NTFS_NONRES) : sizeof(NTFS_RESIDENT);
    if (alen < need || (alen & 7) != 0 || alen > used - off) return ZRV_INCONSISTENT;
    if (a->NameLength && ((u32)a->NameOffset.get() + 2u * a->NameLength > alen)) return ZRV_INCONSISTENT;
    if (a->NonResident) {
      const NTFS_NONRES *nr = zrvOnDisk<NTFS_NONRES>(rec, used, off);
      if (nr->RunOffset.get() >= alen) return ZRV_INCONSISTENT;
    } else {
      const NTFS_RESIDENT *r = zrvOnDisk<NTFS_RESIDENT>(rec, used, off);
      if ((u64)r->ValueOffset.get() + r->ValueLength.get() > alen) return ZRV_INCONSISTENT;
    }
    NTFS_AWALK w{a, off, alen};
    if (!each(w)) return 0;
    off += alen;
  }
  return 0;
}
