// Large work buffers: committed pages of the process.
#include "support/qxmem.h"
#include <algorithm>
#include <functional>
#include <windows.h>

void *QxBulkAlloc(size_t bytes)
{
  return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void QxBulkFree(void *p, size_t)
{
  if (p) VirtualFree(p, 0, MEM_RELEASE);
}

const void *QxMemFind(const void *hay, size_t n, const void *needle, size_t len)
{
  if (len == 0 || len > n) return nullptr;
  const u8 *h = (const u8 *)hay, *p = (const u8 *)needle;
  const u8 *at = std::search(h, h + n, std::boyer_moore_horspool_searcher(p, p + len));
  return at == h + n ? nullptr : at;
}
