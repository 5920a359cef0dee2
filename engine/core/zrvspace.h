// Extent lists: a file's sectors as runs, as the modes build them from their
// allocation structures. The array is allocated zero-filled by whoever builds
// it and freed by whoever holds it last; its count is kept beside it.
#pragma once
#include "support/qxtypes.h"

struct S_SPACE {
  u32 start;     // LSN of the first sector; 0xFFFFFFFF for a sparse run
  u32 size;      // sectors
  u32 index;     // kept by the building mode
  u32 info;      // mode-specific information bits
};
static_assert(sizeof(S_SPACE) == 16);
