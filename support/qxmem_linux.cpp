// Large work buffers: 2 MiB aligned and marked for huge pages.
#include "support/qxmem.h"
#include <cstring>
#include <sys/mman.h>

#define QXMEM_HUGE ((size_t)2 << 20)

void *QxBulkAlloc(size_t bytes)
{
  if (bytes == 0) bytes = 1;
  size_t size = (bytes + QXMEM_HUGE - 1) / QXMEM_HUGE * QXMEM_HUGE;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // A hint: without it, small pages. What is left past the last whole large
  // page stays in small ones, else its first use takes a whole large page.
  const size_t whole = bytes / QXMEM_HUGE * QXMEM_HUGE;
  if (whole > 0) madvise(p, whole, MADV_HUGEPAGE);
  if (whole < size) madvise((u8 *)p + whole, size - whole, MADV_NOHUGEPAGE);
  return p;
}

void QxBulkFree(void *p, size_t bytes)
{
  if (p == nullptr) return;
  if (bytes == 0) bytes = 1;
  munmap(p, (bytes + QXMEM_HUGE - 1) / QXMEM_HUGE * QXMEM_HUGE);
}

const void *QxMemFind(const void *hay, size_t n, const void *needle, size_t len)
{
  if (len == 0 || len > n) return nullptr;
  return memmem(hay, n, needle, len);
}
