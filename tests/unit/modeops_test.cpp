// The mode slot record: installing copies every slot and the mode's own
// values, closing leaves the whole mode part at its "no mode" values.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include <array>
#include <utility>

// A distinct function per slot, so a slot copied into the wrong field shows.
template <size_t N> u32 slotFn(uintptr_t, uintptr_t, uintptr_t) { return (u32)N; }
template <size_t... N> std::array<ZRV_FSFUNC, sizeof...(N)> slotFns(std::index_sequence<N...>)
{
  return {slotFn<N>...};
}

static const char *testHelp[] = {"Active filesystem : TEST, specific commands are:", nullptr};

TEST(ModeOps, InstallFillsEverySlotAndCloseEmptiesThem)
{
  int n = 0;
  ZRV_MODE_OPS all{.name = "TEST", .id = ZRV_MODE_JFS, .help = testHelp};
  constexpr size_t slots = 0
#define COUNT(s) +1
      ZRV_EACH_SLOT(COUNT)
#undef COUNT
      ;
  const auto fns = slotFns(std::make_index_sequence<slots>{});
#define SET(s) all.s = fns[n++];
  ZRV_EACH_SLOT(SET)
#undef SET
  int state = 0;
  zrva->FsMaxSize = 77;                 // left over from an earlier mode
  zrvInstallMode(&all, &state);

  n = 0;
  // each slot reaches its own function (through the traced stand-in), with
  // tracing off and on
#define CHECK_SET(s) ASSERT_NE(zrva->s, nullptr) << #s;                        \
  EXPECT_EQ(zrva->s(1, 2, 3), (u32)n) << #s;                                   \
  QxTrLevel = 10;                                                              \
  EXPECT_EQ(zrva->s(1, 2, 3), (u32)n) << #s;                                   \
  QxTrLevel = 0;                                                               \
  n++;
  ZRV_EACH_SLOT(CHECK_SET)
#undef CHECK_SET
  EXPECT_EQ(zrva->FsModeId, (u32)ZRV_MODE_JFS);
  EXPECT_EQ(zrva->FsModeHelp, testHelp);
  EXPECT_EQ(zrva->FsModeInfo, &state);
  EXPECT_EQ(zrva->FsMaxSize, 0u);

  zrva->FsEntryLsn = 0x20;
  zrva->FsDirty = 2;
  zrva->FsSltHint = 500;
  zrva->FsMinSize = 9;
  zrva->FsFreeSpace = 9;
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
#define CHECK_NULL(s) EXPECT_EQ(zrva->s, nullptr) << #s;
  ZRV_EACH_SLOT(CHECK_NULL)
#undef CHECK_NULL
  EXPECT_EQ(zrva->FsSltHint, 0u);
  EXPECT_EQ(zrva->FsEntryLsn, 1u);
  EXPECT_EQ(zrva->FsMinSize, 0u);
  EXPECT_EQ(zrva->FsMaxSize, 0u);
  EXPECT_EQ(zrva->FsFreeSpace, 0u);
  EXPECT_EQ(zrva->FsDirty, 1u);
  EXPECT_EQ(zrva->FsModeId, (u32)ZRV_MODE_AUX);
  EXPECT_EQ(zrva->FsModeHelp, nullptr);
  EXPECT_EQ(zrva->FsModeInfo, nullptr);
}
