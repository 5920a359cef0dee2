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

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

// The filter 64 places a step where the processor has the wider vectors; the
// rest goes to the common filter.
__attribute__((target("avx2"))) static const void *findAvx2(const u8 *h, size_t n, const u8 *p, size_t len)
{
  const size_t last = n - len;
  const __m256i first = _mm256_set1_epi8((char)p[0]), end = _mm256_set1_epi8((char)p[len - 1]);
  size_t at = 0;
  for (; at + 63 <= last; at += 64) {
    const u8 *a = h + at, *b = h + at + len - 1;
    __m256i lo = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)a), first),
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)b), end));
    __m256i hi = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(a + 32)), first),
                                  _mm256_cmpeq_epi8(_mm256_loadu_si256((const __m256i *)(b + 32)), end));
    u64 mask = (u32)_mm256_movemask_epi8(lo) | (u64)(u32)_mm256_movemask_epi8(hi) << 32;
    while (mask) {
      const u32 k = (u32)__builtin_ctzll(mask);
      if (memcmp(a + k + 1, p + 1, len - 2) == 0) return a + k;
      mask &= mask - 1;
    }
  }
  return QxMemFindVector(h + at, n - at, p, len);
}

const void *QxMemFind(const void *hay, size_t n, const void *needle, size_t len)
{
  static const bool wide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (len < 2 || len > n || !wide) return QxMemFindVector(hay, n, needle, len);
  return findAvx2((const u8 *)hay, n, (const u8 *)needle, len);
}
#else
const void *QxMemFind(const void *hay, size_t n, const void *needle, size_t len)
{
  return QxMemFindVector(hay, n, needle, len);
}
#endif
