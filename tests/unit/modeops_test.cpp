// The mode slot record: installing copies every slot and the mode's own
// values, closing leaves the whole mode part at its "no mode" values.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"

#define ZRV_EACH_SLOT(X)                                                       \
  X(FsCommand) X(FsClose) X(FsIdent) X(FsTypes) X(FsStype) X(FsDispl)          \
  X(FsAllocated) X(FsSetAlloc) X(FsFileInfo) X(FsFindPath) X(FsSltBuild)       \
  X(FsDispError) X(FsLsnInfo) X(FsItterator) X(FsFileSaveAs) X(FsTruncate)     \
  X(FsAllocMap) X(FsCl2Lsn) X(FsLsn2Cl) X(FsLsnItterator) X(FsAllocSpan)

// A distinct function per slot, so a slot copied into the wrong field shows.
template <int N> u32 slotFn(uintptr_t, uintptr_t, uintptr_t) { return N; }

static const char *testHelp[] = {"Active filesystem : TEST, specific commands are:", nullptr};

TEST(ModeOps, InstallFillsEverySlotAndCloseEmptiesThem)
{
  int n = 0;
  ZRV_MODE_OPS all{.name = "TEST", .id = ZRV_MODE_JFS, .help = testHelp};
  ZRV_FSFUNC fns[] = {slotFn<0>,  slotFn<1>,  slotFn<2>,  slotFn<3>,  slotFn<4>,
                      slotFn<5>,  slotFn<6>,  slotFn<7>,  slotFn<8>,  slotFn<9>,
                      slotFn<10>, slotFn<11>, slotFn<12>, slotFn<13>, slotFn<14>,
                      slotFn<15>, slotFn<16>, slotFn<17>, slotFn<18>, slotFn<19>,
                      slotFn<20>};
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
