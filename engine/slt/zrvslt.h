// Sector lookup table: which filesystem structure holds each sector of the
// current volume, as the active mode's FsSltBuild slot reports it.
#pragma once
#include "engine/core/zrv.h"

// Table status values (zrvSlTableStatus).
#define ZRV_SLT_READY     0
#define ZRV_SLT_BUILDING  1
#define ZRV_SLT_FULL      2
#define ZRV_SLT_STOPPING  3
#define ZRV_SLT_NONE      0xD9

// The status; `count` (may be NULL) gets the number of entries.
u32  zrvSlTableStatus(u32 *count);
// Drops the table: no table afterwards.
void zrvSlTableReset(void);
// True when an entry holds `lsn`: its owner reference and sector type; the
// index of the last entry that starts at or before `lsn` goes to `index`.
bool zrvSlTableFind(u32 lsn, u32 *ref, u8 *type, u32 *index);
// The "id" display of a sector: its allocation and, with a ready table, the
// area that holds it and the owner; `previousRef` (may be NULL) keeps the
// owner shown last, which is not shown again.
QXRC zrvDisplaySltIdInfo(u32 lsn, u32 *previousRef);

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
// Shows `count` entries from `start` (type filter, error mask, verbose);
// returns the index to continue from, 0 at the end; `errors` the errors seen.
u32  zrvSlTableDisplay(u32 start, u32 count, u8 filter, u32 mask, bool verbose, u32 *errors);
// True when free areas of at least `multiple` sectors add up to `size`, in at
// most `maxExtents` extents: their number goes to `count`.
bool zrvSlTableFindFree(u32 size, u32 multiple, u32 maxExtents, u32 *count, S_SLTEXTENT *extents);
// Claims the extents found as entries of `type` owned by `ref`.
void zrvSlTableAllocate(u32 size, u32 multiple, u32 count, u8 type, u32 ref, const S_SLTEXTENT *extents);
