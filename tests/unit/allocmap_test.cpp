// The one allocation-map drawing: lines of 64 characters, a short last line
// closed with corners, the walk ending where the store ends, runs of units
// taken whole.
#include <gtest/gtest.h>
#include "tests/unit/zrvtestutil.h"
#include "engine/core/zrvallocmap.h"
#include <regex>

namespace {

struct Case {
  const char *what;
  u64 count, held, perChar;
  u64 usedBelow;              // units below this are in use
  size_t lines, lastWidth;
  u64 used;
};

// The widths follow from min(count, held) divided by perChar: 100 units fill one line of 64 and 36
// of the next, and 130 held of 1000 give 64 + 64 + 2.
const Case cases[] = {
  {"two lines of one unit each", 100, ~0ull, 1, 70, 2, 36, 70},
  {"one full line", 64, ~0ull, 1, 64, 1, 64, 64},
  {"the store ends the walk", 1000, 130, 1, 1000, 3, 2, 130},
  {"groups of four", 256, ~0ull, 4, 2, 1, 64, 2},
  {"nothing held", 50, 0, 1, 50, 0, 0, 0},
  {"runs taken whole", 4096, ~0ull, 64, 0, 1, 64, 0},
};

TEST(AllocMapDraw, LinesClosingAndClamp)
{
  for (const Case &c : cases) {
    u64 asked = 0, past = 0;
    ZRV_ALLOCMAP m;
    m.first = 2;
    m.count = c.count;
    m.held = c.held;
    m.perChar = c.perChar;
    // Eight per unit with the first unit at 2, so the first row has to start at 16, the 00000010
    // checked below.
    m.lineStart = [](u64 unit) { return (u32)(unit * 8); };
    m.run = [&](u64 unit, u64 end, bool *used) -> u64 {
      asked++;
      // Units are numbered from first, so the last one that may be asked for is 2 + min(count,
      // held) - 1.
      if (unit >= 2 + std::min(c.count, c.held)) past++;
      u64 rel = unit - 2;
      *used = rel < c.usedBelow;
      // runs up to the used/free edge, as a bitmap word walk answers
      u64 edge = *used ? 2 + c.usedBelow : end;
      return std::min(end, edge) - unit;
    };
    Capture cap(2);
    ZRV_ALLOCMAP_DONE done = zrvAllocMapDraw(m);
    std::string out = cap.Stop();
    EXPECT_EQ(done.used, c.used) << c.what;
    EXPECT_EQ(done.lastWidth, c.lastWidth) << c.what;
    EXPECT_FALSE(done.aborted) << c.what;
    EXPECT_EQ(past, 0u) << c.what << ": asked beyond the store";
    // One call per character, with two to spare for a group split at the used/free edge: 4096
    // units at 64 each allow 66 calls.
    EXPECT_LE(asked, c.count / c.perChar + 2) << c.what << ": runs were split";
    std::regex row("([0-9A-F]{8})\xb3(.{64})\xb3 *(\\d+)%\n");
    std::vector<std::smatch> rows;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it) {
      rows.push_back(*it);
    }
    ASSERT_EQ(rows.size(), c.lines) << c.what << "\n" << out;
    // The case with nothing held prints no row, so there is no first or last one to look at.
    if (rows.empty()) continue;
    EXPECT_EQ(rows[0][1].str(), "00000010") << c.what;
    std::string last = rows.back()[2].str();
    if (c.lastWidth < ZRV_MAP_WIDTH) {
      EXPECT_EQ(last.back(), '\xd9') << c.what;
    }
    // A width of 36 puts one corner at index 36 and the other at 63. At width 63 only one place is
    // left, and the closing corner takes it.
    if (c.lastWidth < ZRV_MAP_WIDTH - 1) {
      EXPECT_EQ(last[c.lastWidth], '\xda') << c.what;
    }
  }
}

TEST(AllocMapDraw, CountsOnlyWhenNotShown)
{
  ZRV_ALLOCMAP m;
  m.count = 200;
  m.show = false;
  m.lineStart = [](u64 unit) { return (u32)unit; };
  m.run = [](u64, u64 end, bool *used) -> u64 { *used = true; return end; };
  Capture cap;
  ZRV_ALLOCMAP_DONE done = zrvAllocMapDraw(m);
  EXPECT_EQ(cap.Stop(), "");
  EXPECT_EQ(done.used, 200u);
}

}  // namespace
