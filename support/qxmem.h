// Large work buffers (several MiB) for bulk data: first use of each page of
// fresh memory costs a fault, so they come in the largest pages the system
// gives. The memory is fresh from the system and reads as zeros.
#pragma once
#include "support/qxtypes.h"

void *QxBulkAlloc(size_t bytes);      // NULL when out of memory
void  QxBulkFree(void *p, size_t bytes);

// The first place of `needle` in `hay` by the widest vector filter the
// processor offers; NULL when it is not there (or len is 0).
const void *QxMemFind(const void *hay, size_t n, const void *needle, size_t len);
// The same with the filter every processor of the platform has (qxmemfind.cpp).
const void *QxMemFindVector(const void *hay, size_t n, const void *needle, size_t len);
