// The slot record of an analysis mode and its installation into the anchor.
//
// How a mode plugs in:
//  - it lives in its own folder under engine/fs/ (FDISK in engine/partition/)
//    with one public header that declares its Init and what else it offers;
//  - it defines one const ZRV_MODE_OPS with designated initialisers: name,
//    id, help and the slots it provides, in the record's order, each the
//    adapter of its typed body (zrvslots.h); a slot it does not provide
//    stays visibly null and the generic code does the work;
//  - its Init resets its one static state record whole, calls
//    zrvInstallMode() with the record and the state, then sets the mode
//    values it knows (FsEntryLsn, FsSltHint, FsMaxSize, FsDirty);
//  - its Close slot resets the same state record whole and ends in
//    zrvCloseFileSystem(), which installs the empty record;
//  - what the generic commands need to know of it (partition types it
//    labels, analysis script, resize advice, extra listing words, boot
//    geometry check) are fields of its record, never lists elsewhere;
//  - one row in the name table (engine/fs/zrvfs.h) selects it by name.
#pragma once
#include "engine/core/zrvanchor.h"
#include "engine/core/zrvslots.h"   // the slots' body types and adapters

struct S_PARTINFO;

// What the partition reader hands a mode's probe and label functions: the
// partition being named, its first sector, and a reader of the disk that is
// being scanned (not the current store), relative to the partition start.
struct ZRV_PROBE {
  u16       disk;       // engine disk number
  u32       first;      // PSN of the partition's first sector
  u32       sectors;    // partition size in sectors
  u16       bps;        // the disk's sector size
  const u8 *boot;       // the partition's first sector (bps bytes)
  // Reads `count` sectors at `rel` sectors from the partition start into
  // buf (count * bps bytes); non-zero rc when out of range or failed.
  QXRC    (*read)(const ZRV_PROBE *p, u32 rel, u32 count, u8 *buf);
  void     *ctx;        // the reader's own
};

struct ZRV_MODE_OPS {
  const char  *name = nullptr;   // the mode's name, as the trace shows it
  u32          id   = 0;         // ZRV_MODE_...
  const char **help = nullptr;   // NULL-terminated help lines (FsModeHelp)
  const QX_CMDTABLE *commands = nullptr;   // its command words and their handlers
  // What the command slot answers for a word the mode does not know.
  u32          unknownRc = ZRV_NOT_COMMAND;

  // Record-only members, not anchor slots: how the partition reader and
  // the views ask a mode about a partition that is not selected. The reader
  // asks the probes about a Linux partition (types 0x83, 0x8E, 0xFD), those
  // of the Linux filesystems first (linuxNative), each group in the table's
  // order: the first that recognises it names it, and its volumeLabel gives
  // the label. A partition of another type gets its label
  // from the volumeLabel of the mode whose partTypes hold that type.
  // probe: true when the partition holds this mode's filesystem; writes the
  // filesystem name the partition list shows ("EXT3", "Reiser2", ...).
  bool (*probe)(const ZRV_PROBE *p, char *fsname, size_t size) = nullptr;
  // linuxNative: a Linux filesystem. Its first sector is no part of it (a
  // boot loader's place), so a boot sector found there does not name such
  // a partition: its superblock further on does.
  bool linuxNative = false;
  // volumeLabel: true with the volume label (control characters made
  // visible by the caller) when the filesystem has one.
  bool (*volumeLabel)(const ZRV_PROBE *p, char *label, size_t size) = nullptr;
  // bootView: the boot-sector display of this filesystem, shown below the
  // generic hex dump of its first 64 bytes; true when it recognised and
  // showed the sector (len: the bytes of the sector buffer).
  bool (*bootView)(const u8 *sector, size_t len) = nullptr;
  // What the generic commands take from the mode instead of asking which
  // mode it is. partTypes: the partition types (0-ended) whose volume label
  // the partition reader asks this mode for.
  u8 partTypes[8] = {};
  // analysis: the filesystem word of the analysis script that "zrvcheck"
  // runs on a partition of this filesystem (do<word>.zrv); NULL: none.
  const char *analysis = nullptr;
  // resizeNote: the advice shown before this filesystem is resized.
  const char *resizeNote = nullptr;
  // growLimit: what sets the largest size the filesystem can grow to
  // (FsMaxSize), named when an expand is refused for it.
  const char *growLimit = nullptr;
  // listWords: the commands (NULL-ended) that "part -V" adds for such a
  // partition after its boot sector views.
  const char *const *listWords = nullptr;
  // bootGeometry: the boot sector carries a BPB whose hidden sectors and
  // geometry must agree with the partition; checked when the mode starts.
  bool bootGeometry = false;
  // bootName: the filesystem name a boot sector stands for, when it is one
  // of this mode's (asked in the table's order when a store opens).
  bool (*bootName)(const u8 *sector, char *name, size_t size) = nullptr;
  // bootIniTypes: the partition types (0-ended) whose volume of this
  // filesystem a Windows boot.ini may name; such a volume has "bootini".
  u8 bootIniTypes[8] = {};
  // listLocation: the heading of the location column of "list -f"; NULL:
  // "SectorNr".
  const char *(*listLocation)(void) = nullptr;
  // superblocks: "findparts" looks for superblocks too while it is active.
  bool superblocks = true;
  // mapColour: the background class of such a partition in the disk map;
  // 0: the class of its type.
  u8 mapColour = 0;

  // The slots, in the anchor's order (ZRV_EACH_SLOT); NULL where the mode
  // has none, else the adapter of the mode's body (zrvslots.h).
#define ZRV_RECORD_SLOT(s) ZRV_FSFUNC s = nullptr;
  ZRV_EACH_SLOT(ZRV_RECORD_SLOT)
#undef ZRV_RECORD_SLOT
};

// The record of "no mode": every slot NULL, id 0, no help.
extern const ZRV_MODE_OPS zrvNoMode;

// The record installed last (zrvNoMode when no mode is active).
const ZRV_MODE_OPS *zrvActiveMode(void);

// Fills the whole mode part of the anchor: the record's slots, id and help,
// `info` as FsModeInfo, and every mode value at its "no mode" start value.
void zrvInstallMode(const ZRV_MODE_OPS *ops, void *info);

// The record of the mode that a filesystem name selects (the name table's
// rule), NULL when no row with a record matches.
const ZRV_MODE_OPS *zrvModeFor(const char *fsname);
// The record of the mode that reads the label of a partition type, or NULL.
const ZRV_MODE_OPS *zrvModeForPartType(u8 type);

// The mode Init that a filesystem name selects (zrvInitFileSystem): a row
// matches a name that begins with `name` (any case), or that is `name` as a
// whole when `whole` is set. The table ends with a row whose name is NULL.
typedef QXRC (*ZRV_MODE_INIT)(const char *fsname);
// `ops` is the mode's record, which the partition reader and the views
// walk for probe, volumeLabel and bootView (NULL: the row adds no probe).
struct ZRV_MODE_NAME {
  const char         *name;
  bool                whole;
  ZRV_MODE_INIT       init;
  const ZRV_MODE_OPS *ops = nullptr;
};
