// The engine's one state record, the navigation record and the sector buffers.
#pragma once
#include "support/qx.h"
#include "support/qxrc.h"

#define SECTORSIZE   512
#define RBUFSECTORS  126
#define BRECSECTORS  8
#define SNLIST_MAX   999999
#define L32_NONE     0xFFFFFFFFu   // "no sector"
// Allocation sizes of rbuf and brec: room for their sector counts at the
// largest sector size a store takes (4096), so a store whose sector size was
// raised can never overflow them.
#define RBUF_BYTES   (RBUFSECTORS * 4096)
#define BREC_BYTES   (BRECSECTORS * 4096)

// Mode function slot: three pointer-sized arguments, a 32-bit result.
typedef u32 (*ZRV_FSFUNC)(uintptr_t a1, uintptr_t a2, uintptr_t a3);

// Mode ids
#define ZRV_MODE_AUX    0
#define ZRV_MODE_FDISK  1
#define ZRV_MODE_HPFS   2
#define ZRV_MODE_NTFS   3
#define ZRV_MODE_FAT    4
#define ZRV_MODE_JFS    5
#define ZRV_MODE_EXT    6
#define ZRV_MODE_REISER 7

struct S_OBJINFO;   // store layer

// The mode slots in their fixed order: the anchor's fields, a mode record's
// slots (zrvmodeops.h) and their installation are all made from this list.
#define ZRV_EACH_SLOT(X)                                                       \
  X(FsCommand) X(FsClose) X(FsIdent) X(FsTypes) X(FsStype) X(FsDispl)          \
  X(FsAllocated) X(FsSetAlloc) X(FsFileInfo) X(FsFindPath) X(FsSltBuild)       \
  X(FsDispError) X(FsLsnInfo) X(FsItterator) X(FsFileSaveAs) X(FsTruncate)     \
  X(FsAllocMap) X(FsCl2Lsn) X(FsLsn2Cl) X(FsLsnItterator) X(FsAllocSpan)

struct zrv_anchor {
#define ZRV_ANCHOR_SLOT(s) ZRV_FSFUNC s;
  ZRV_EACH_SLOT(ZRV_ANCHOR_SLOT)
#undef ZRV_ANCHOR_SLOT

  u32          FsSltHint;
  u32          FsEntryLsn;
  u32          FsMinSize;
  u32          FsMaxSize;
  u32          FsFreeSpace;
  u32          FsDirty;
  u32          FsModeId;
  u32          FsAllocUnread;   // FsAllocated answers "in use" made without the
                                // allocation data (it could not be read)
  const char **FsModeHelp;
  void        *FsModeInfo;

  u8          *boot;
  u32         *snlist;
  char         snlCompact[16];
  char         snlVerbose[16];
  char         snlMode[16];
  S_OBJINFO   *SINF;
  u32          lvmPresent;
  u32          lvmBootSerial;
  u32          snlEnabled;
  u32          zrv_number;
  u16          bmgrDisk;
  u32          bmgrI13X;
  u32          mbrI13X;
  u16          autoPid;
  u32          batch;
  u32          dialogs;
  u32          Verbosity;
  u32          eStrategy;
  u32          readAttempts;
  u32          chsStyle;
  u32          lastRc;
  u32          explainRc;
  u16          dispWidth;
  u32          ignoreLock;
  u32          autoQuit;
  u32          readOnly;
  u32          sltProgress;
  u32          stdoutMsg;
  u32          pedantic;
  u32          progressNext;
  u32          guiInterval;
  u32          dispBytes;
  u32          maxPath;
  const char  *separator;
};

struct S_NAV {
  u32 up;
  u32 down;
  u32 thisLsn;
  u32 xtra;
  u32 sltIndex;
};

extern zrv_anchor *zrva;
extern S_NAV       nav;
extern u8         *rbuf;
extern u8         *brec;

// Room of the leading-text buffer that the FsFileInfo slot receives.
#define ZRV_FILEINFO_SIZE 1024

// The record of the FsItterator slot: the walk starts at `start` (a
// directory-entry reference or LSN as the mode's FsFindPath gives it) and
// calls `callback` for every entry with its reference and an in/out sector
// type letter (starting as 'H'); a non-zero callback rc stops the walk.
struct S_ITTERATOR;
typedef u32 (*ZRV_ITTERCB)(u32 ref, u8 *type, S_ITTERATOR *record);
struct S_ITTERATOR {
  u32         start;
  ZRV_ITTERCB callback;
  void       *user;       // the caller's own data
  bool        packedRefs; // set by the mode: references are packed directory entries
};
