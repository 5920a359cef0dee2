// Large work buffers: committed pages of the process.
#include "support/qxmem.h"
#include <windows.h>

void *QxBulkAlloc(size_t bytes)
{
  return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void QxBulkFree(void *p, size_t)
{
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

// The common filter only: this compiler keeps the stack 16-byte aligned
// here, too little for the spills of wider vectors.
const void *QxMemFind(const void *hay, size_t n, const void *needle, size_t len)
{
  return QxMemFindVector(hay, n, needle, len);
}
