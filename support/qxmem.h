// Large work buffers (several MiB) for bulk data: first use of each page of
// fresh memory costs a fault, so they come in the largest pages the system
// gives. The memory is fresh from the system and reads as zeros.
#pragma once
#include "support/qxtypes.h"

void *QxBulkAlloc(size_t bytes);      // NULL when out of memory
void  QxBulkFree(void *p, size_t bytes);
