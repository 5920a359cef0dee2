// The search for a byte string: a vector filter on its first and last byte
// passes the few places worth a whole comparison, 32 places a step. On
// random data one place in 65536 passes, so the search runs at the speed of
// the loads, well above the library's general search.
#include "support/qxmem.h"
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The places below `last` (the last place the needle fits) one by one.
static const u8 *findPlain(const u8 *h, size_t at, size_t last, const u8 *p, size_t len)
{
  while (at <= last) {
    const u8 *c = (const u8 *)memchr(h + at, p[0], last - at + 1);
    if (c == nullptr) return nullptr;
    if (memcmp(c + 1, p + 1, len - 1) == 0) return c;
    at = (size_t)(c - h) + 1;
  }
  return nullptr;
}

const void *QxMemFindVector(const void *hay, size_t n, const void *needle, size_t len)
{
  if (len == 0 || len > n) return nullptr;
  const u8 *h = (const u8 *)hay, *p = (const u8 *)needle;
  const size_t last = n - len;
  size_t at = 0;
#if defined(__SSE2__)
  if (len >= 2) {
    const __m128i first = _mm_set1_epi8((char)p[0]), end = _mm_set1_epi8((char)p[len - 1]);
    for (; at + 31 <= last; at += 32) {
      const u8 *a = h + at, *b = h + at + len - 1;
      __m128i lo = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)a), first),
                                 _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)b), end));
      __m128i hi = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(a + 16)), first),
                                 _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(b + 16)), end));
      u32 mask = (u32)_mm_movemask_epi8(lo) | (u32)_mm_movemask_epi8(hi) << 16;
      while (mask) {
        const u32 k = (u32)__builtin_ctz(mask);
        if (memcmp(a + k + 1, p + 1, len - 2) == 0) return a + k;
        mask &= mask - 1;
      }
    }
  }
#endif
  return findPlain(h, at, last, p, len);
}
