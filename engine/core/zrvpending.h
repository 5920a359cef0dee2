// Engine functions whose own files have not landed yet. Each entry here has
// a minimal body in zrvpending.cpp; the file that really provides a function
// deletes its entry from both files.
#pragma once
#include "qxtypes.h"

// Sector lookup table: what the generic commands call. Until the table is
// built by the modes there is none: creating leaves the status at 217,
// nothing is found free and nothing is shown.
struct S_SLTEXTENT {
  u32 start;
  u32 size;
  u32 index;            // the free-space entry it came from
};
void zrvSlTableCreate(void *modeInfo);
u32  zrvSlTableDisplay(u32 start, u32 count, u8 filter, u32 mask, bool verbose, u32 *errors);
bool zrvSlTableFindFree(u32 size, u32 multiple, u32 maxExtents, u32 *count, S_SLTEXTENT *extents);
void zrvSlTableAllocate(u32 size, u32 multiple, u32 count, u8 type, u32 ref, const S_SLTEXTENT *extents);
