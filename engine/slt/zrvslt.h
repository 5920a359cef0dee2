// Sector lookup table: which filesystem structure holds each sector of the
// current volume, as the active mode's FsSltBuild slot reports it.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvspace.h"

// Table status values (zrvSlTableStatus).
#define ZRV_SLT_READY     0
#define ZRV_SLT_BUILDING  1
#define ZRV_SLT_FULL      2
#define ZRV_SLT_STOPPING  3
#define ZRV_SLT_NONE      0xD9

// One table entry.
struct LSNI {
  u32 start;            // first LSN of the area
  u32 ref;              // owner: 0xFFFFFFFF none, an LSN or a directory-entry reference
  u32 sizeType;         // bits 0-23 the size (0xFFFFFF open-ended), 24-31 the sector type
  u32 info;             // LINK_NO_ALLOC, ALLOC_NO_LINK and the mode's own bits
};
static_assert(sizeof(LSNI) == 16);
#define SLT_SIZE(e)       ((e).sizeType & 0x00FFFFFFu)
#define SLT_TYPE(e)       ((u8)((e).sizeType >> 24))
#define SLT_OPEN          0x00FFFFFFu   // size of an open-ended area
#define LINK_NO_ALLOC     0x01          // in the structures, allocation not set
#define ALLOC_NO_LINK     0x02          // allocation set, in no structure
#define ST_SLT_FREE       '@'           // free space
#define ST_SLT_END        0xAE          // end-of-volume marker, never cross-checked
#define SLT_MIN_ENTRIES   4096

// The status; `count` (may be NULL) gets the number of entries.
u32  zrvSlTableStatus(u32 *count);
// "SLT: n" with " UPD" while building or " ERR" when full; empty without a table.
char *zrvSlTableStatusString(char *text);      // text: at least 24 bytes
// Drops the table: no table afterwards. Waits for a running build to stop.
void zrvSlTableReset(void);
// Adds one area (an area larger than the size field is split); returns the
// entry count. A full table sets the status to full.
u32  zrvSlTableAdd(u32 start, u64 size, u8 type, u32 ref, u32 info);
// One area per chunk, sparse chunks skipped; type 0xFF takes each chunk's
// own type from the low byte of its info word.
u32  zrvSlTableSpaceAdd(u32 count, const S_SPACE *space, u8 type, u32 ref, u32 info);
// One area per run of consecutive items (item + perItem continues a run).
u32  zrvSlTableList(const u32 *items, u32 count, u32 perItem, u8 type, u32 ref, u32 info);
// True when an entry holds `lsn`: the smallest such entry that starts at or
// before it (the earlier on equal sizes); `index` gets the index of the last
// entry that starts at or before `lsn` (0xFFFFFFFF when none).
bool zrvSlTableFind(u32 lsn, u32 *ref, u8 *type, u32 *index);
// The "id" display of a sector: its allocation and, with a ready table, the
// area that holds it and the owner; `previousRef` (may be NULL) keeps the
// owner shown last, which is not shown again.
[[nodiscard]] QXRC zrvDisplaySltIdInfo(u32 lsn, u32 *previousRef);
// A copy of entry `index`; false beyond the table.
bool zrvSlTableEntry(u32 index, LSNI *entry);

// Free space in the table and its allocation, the table display and the
// build, as the generic commands call them.
struct S_SLTEXTENT {
  u32 start;
  u32 size;
  u32 index;            // the free-space entry it came from
};
// Builds the table for the current object through the mode's FsSltBuild
// slot; the status tells the outcome.
void zrvSlTableCreate(void *modeInfo);
// The "slt" command's build with its progress shown: in the command on
// Linux; on Windows in a worker thread while the command waits for it
// (zrvslt_linux.cpp, platform/windows/engine/slt/zrvslt_win.cpp).
void zrvSlTableBuild(void *modeInfo);
// Shows `count` entries from `start` (type filter, error mask, verbose);
// returns the index to continue from, 0 at the end; `errors` the errors seen.
u32  zrvSlTableDisplay(u32 start, u32 count, u8 filter, u32 mask, bool verbose, u32 *errors);
// True when free areas of at least `multiple` sectors add up to `size`, in at
// most `maxExtents` extents: their number goes to `count`.
bool zrvSlTableFindFree(u32 size, u32 multiple, u32 maxExtents, u32 *count, S_SLTEXTENT *extents);
// True when the first min(size, area size) sectors of free entry `index` are
// free by the mode's allocation slot; fills the extent with the area.
bool zrvSlTableCopyFree(u32 size, u32 index, S_SLTEXTENT *extent);
// Claims the extents found as entries of `type` owned by `ref` and marks
// their sectors in use through the mode; the rc of the first that fails.
[[nodiscard]] QXRC zrvSlTableAllocate(u32 size, u32 multiple, u32 count, u8 type, u32 ref, const S_SLTEXTENT *extents);
// Sort comparator: extents descending by size.
int  zrvSpaceCompare(const void *a, const void *b);
