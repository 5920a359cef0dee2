// The byte-string search against std::search: every needle length around
// the vector widths, needles at every place near the ends, and decoys that
// share the needle's first and last byte.
#include <gtest/gtest.h>
#include "support/qxmem.h"
#include <algorithm>
#include <random>
#include <vector>

namespace {

using Find = const void *(*)(const void *, size_t, const void *, size_t);

const u8 *oracle(const std::vector<u8> &hay, const std::vector<u8> &pat)
{
  auto at = std::search(hay.begin(), hay.end(), pat.begin(), pat.end());
  return at == hay.end() ? nullptr : hay.data() + (at - hay.begin());
}

void checkAll(Find find, const char *name)
{
  std::mt19937 rng(7);
  // few distinct bytes, so that first/last-byte candidates are common
  auto fill = [&rng](std::vector<u8> &v, int kinds) {
    for (u8 &b : v) b = (u8)('a' + rng() % kinds);
  };
  for (size_t len : {1, 2, 3, 4, 15, 16, 17, 31, 32, 33, 63, 64, 65, 130}) {
    for (size_t n : {len, len + 1, len + 31, len + 32, len + 63, len + 64, len + 65, (size_t)300}) {
      std::vector<u8> pat(len), hay(n);
      fill(pat, 2);
      for (int kinds : {2, 4, 26}) {
        fill(hay, kinds);
        ASSERT_EQ(find(hay.data(), n, pat.data(), len), oracle(hay, pat))
            << name << " len " << len << " n " << n << " kinds " << kinds;
        // the needle at each of the last 70 places and the first few, in a hay without it
        std::vector<u8> clean(n, 'z');
        for (size_t at = 0; at + len <= n; at++) {
          if (at > 5 && at + len + 70 < n) continue;
          std::vector<u8> h = clean;
          std::copy(pat.begin(), pat.end(), h.begin() + at);
          ASSERT_EQ(find(h.data(), n, pat.data(), len), h.data() + at) << name << " len " << len << " at " << at;
          ASSERT_EQ(find(h.data(), at + len - 1, pat.data(), len), nullptr) << name << " cut len " << len;
          // a decoy before it: first and last byte equal, a middle byte not
          if (len >= 3 && at >= len) {
            std::copy(pat.begin(), pat.end(), h.begin() + at - len);
            h[at - len + len / 2] ^= 0x40;
            ASSERT_EQ(find(h.data(), n, pat.data(), len), oracle(h, pat)) << name << " decoy len " << len;
          }
        }
      }
    }
  }
}

}  // namespace

TEST(MemFind, MatchesStdSearch)
{
  checkAll(QxMemFind, "QxMemFind");
  checkAll(QxMemFindVector, "QxMemFindVector");
}

TEST(MemFind, EmptyAndLongerNeedle)
{
  const u8 hay[4] = {1, 2, 3, 4};
  const u8 pat[5] = {1, 2, 3, 4, 5};
  for (Find f : {QxMemFind, QxMemFindVector}) {
    EXPECT_EQ(f(hay, 4, pat, 0), nullptr);
    EXPECT_EQ(f(hay, 4, pat, 5), nullptr);
    EXPECT_EQ(f(hay, 0, pat, 1), nullptr);
    EXPECT_EQ(f(hay, 4, pat, 4), hay);
  }
}
