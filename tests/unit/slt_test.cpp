// The sector lookup table: the build through a mode's build slot, lookup,
// runs, capacity, split areas, gaps, the cross-check and free space; and the
// names that recovery gives files named on a disk; FAT truncation.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "engine/commands/zrvcommands.h"
#include "engine/slt/zrvslt.h"
#include "engine/fs/fat/zrvfat.h"
#include "support/qxcrc.h"
#include "tests/unit/zrvtestutil.h"
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <vector>

namespace {

std::function<void()> building;          // what the fake mode's build adds
std::vector<u32> allocatedFrom;          // allocated: [from[0], from[1]) and so on
std::string statusWhileBuilding;

// Runs the test's hook in place of a walk over a filesystem, then takes the status text before it
// returns, so a test can check what the table says of itself while it is still being built.
QXRC fakeBuild(void *)
{
  if (building) building();
  char text[32];
  statusWhileBuilding = zrvSlTableStatusString(text);
  return 0;
}

// The list is read in pairs as half-open ranges: with {100, 200} sector 199 is in use and 200 is
// free. An empty list makes each sector free.
u32 fakeAllocated(u32 lsn)
{
  for (size_t i = 0; i + 1 < allocatedFrom.size(); i += 2) {
    if (lsn >= allocatedFrom[i] && lsn < allocatedFrom[i + 1]) return 1;
  }
  return 0;
}

// The runs of fakeAllocated: up to the next boundary of allocatedFrom.
u32 spanCalls = 0;
// Gives the length of the run from lsn that shares one answer, cut at count. With {0, 1, 100, 150,
// 400, 401}, asking for 300 sectors at 200 stops at 400 and returns 200 with the answer 0.
u32 fakeSpan(u32 lsn, u32 count, u32 *answer)
{
  spanCalls++;
  *answer = fakeAllocated(lsn);
  // Kept in 64 bits so that lsn + count cannot wrap for a large count.
  u64 end = (u64)lsn + count;
  for (u32 b : allocatedFrom) {
    // A boundary equal to lsn starts this run and must not end it, or the run would have length 0.
    // Taking the nearest one means the order of the list does not matter.
    if (b > lsn && b < end) end = b;
  }
  return (u32)(end - lsn);
}

// The sectors marked in use, in order; `unmarkable` cannot be.
std::vector<u32> marked;
u32 unmarkable = L32_NONE;
// The sector is recorded before the failure is decided, so a refused sector is also the last one
// in `marked`.
QXRC fakeSetAlloc(u32 lsn, bool set)
{
  if (set) marked.push_back(lsn);
  return lsn == unmarkable ? ZRV_FAILED : 0;
}

// There is no FsAllocSpan here, so the cross-check has to ask sector by sector.
const ZRV_MODE_OPS sltOps = {
  .name = "SLTFAKE", .id = 0, .help = nullptr,
  .FsAllocated = zrvAllocatedSlot<fakeAllocated>, .FsSetAlloc = zrvSetAllocSlot<fakeSetAlloc>,
  .FsSltBuild = zrvSltBuildSlot<fakeBuild>,
};
// Answers the same as sltOps but can also be asked for whole runs; the two must lead to the same
// marks.
const ZRV_MODE_OPS sltOpsSpan = {
  .name = "SLTFAKE", .id = 0, .help = nullptr,
  .FsAllocated = zrvAllocatedSlot<fakeAllocated>, .FsSltBuild = zrvSltBuildSlot<fakeBuild>,
  .FsAllocSpan = zrvAllocSpanSlot<fakeSpan>,
};
// Without FsAllocated the cross-check has nothing to compare the table with.
const ZRV_MODE_OPS sltOpsNoAlloc = {
  .name = "SLTFAKE", .id = 0, .help = nullptr, .FsSltBuild = zrvSltBuildSlot<fakeBuild>,
};

// Drives the table through a fake mode whose behaviour sits in the globals above. Build installs a
// mode and creates the table from a hook, Entries reads the result back, and TearDown undoes both,
// since the table and the globals outlive the fixture.
class Slt : public ::testing::Test {
protected:
  int state = 0;
  u32 progressNext = zrva->progressNext;
  // The hook must be in place before zrvSlTableCreate, because it is called from inside that call
  // through the mode's build slot.
  void Build(std::function<void()> add, const ZRV_MODE_OPS *ops = &sltOps, u32 hint = 0)
  {
    zrvInstallMode(ops, &state);
    zrva->FsSltHint = hint;
    building = std::move(add);
    Capture quiet;
    zrvSlTableCreate(&state);
  }
  void TearDown() override
  {
    // The table goes before the file system it was built from, and the same order is kept wherever
    // a test builds more than once.
    zrvSlTableReset();
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
    zrva->progressNext = progressNext;
    building = nullptr;
    allocatedFrom.clear();
    statusWhileBuilding.clear();
    marked.clear();
    unmarkable = L32_NONE;
  }
  // Walks the indexes from 0 until one is refused, so the result is in table order, which the
  // tests expect to be ascending by start sector.
  std::vector<LSNI> Entries()
  {
    std::vector<LSNI> all;
    LSNI e;
    for (u32 i = 0; zrvSlTableEntry(i, &e); i++) all.push_back(e);
    return all;
  }
};

TEST_F(Slt, FindGivesTheSmallestContainingAreaTheEarlierOnEqualSizes)
{
  // Matches the areas added below, sector 0 included, so that the cross-check has nothing to
  // report.
  allocatedFrom = {0, 1, 100, 200, 300, 310};
  Build([] {
    // The end marker is added first although it lies highest: the order of adding is not the order
    // in the table. It also bounds the last gap, 310 to 399.
    zrvSlTableAdd(400, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
    zrvSlTableAdd(100, 100, 'D', 5, 0);
    zrvSlTableAdd(150, 1, 'x', 6, 0);
    // Same start and same size as 'x', so only the order of adding can decide between them.
    zrvSlTableAdd(150, 1, 'y', 7, 0);
    zrvSlTableAdd(300, 10, 'f', 8, 0);
  });
  ASSERT_EQ(zrvSlTableStatus(nullptr), (u32)ZRV_SLT_READY);
  // Sector 151 lies just past the one-sector areas and falls back to 'D' around them; 250 lies in
  // the gap 200 to 299 and is answered as free space without a reference.
  struct { u32 lsn; bool found; u8 type; u32 ref; } cases[] = {
    {0, true, 'b', L32_NONE}, {100, true, 'D', 5}, {149, true, 'D', 5}, {150, true, 'x', 6},
    {151, true, 'D', 5}, {199, true, 'D', 5}, {250, true, '@', L32_NONE}, {305, true, 'f', 8},
  };
  for (const auto &c : cases) {
    u32 ref = 0, index = 0;
    u8 type = 0;
    EXPECT_EQ(zrvSlTableFind(c.lsn, &ref, &type, &index), c.found) << c.lsn;
    EXPECT_EQ(type, c.type) << c.lsn;
    EXPECT_EQ(ref, c.ref) << c.lsn;
    LSNI e;
    ASSERT_TRUE(zrvSlTableEntry(index, &e));
    EXPECT_LE(e.start, c.lsn);
    LSNI next;
    // The index stands for the last entry that starts at or before the sector, which need not be
    // the area that answered: for 151 the answer is 'D' from 100, but the index has already passed
    // the entries at 150.
    if (zrvSlTableEntry(index + 1, &next)) {
      EXPECT_GT(next.start, c.lsn) << c.lsn;
    }
  }
  // the gaps are free space and the allocation agrees: no errors
  for (const LSNI &e : Entries()) EXPECT_EQ(e.info, 0u) << e.start;
  // Five areas were added by the hook; the sixth entry is the one of type 'b' at sector 0, which
  // the hook did not add.
  EXPECT_EQ(statusWhileBuilding, "SLT: 6 UPD");
  char text[32];
  // The gaps are 1 to 99, 200 to 299 and 310 to 399, filled in after the hook has returned.
  EXPECT_STREQ(zrvSlTableStatusString(text), "SLT: 9");   // and three gaps
  zrvSlTableReset();
  EXPECT_STREQ(zrvSlTableStatusString(text), "");
  EXPECT_FALSE(zrvSlTableFind(150, nullptr, nullptr, nullptr));
}

TEST_F(Slt, TheCrossCheckMarksBothKindsOfDisagreement)
{
  allocatedFrom = {0, 1, 100, 150, 400, 401};     // 150..199 not allocated; 400 allocated
  Build([] { zrvSlTableAdd(100, 100, 'f', 5, 0); zrvSlTableAdd(500, SLT_OPEN, ST_SLT_END, L32_NONE, 0); });
  u32 linkNoAlloc = 0, allocNoLink = 0;
  for (const LSNI &e : Entries()) {
    if (e.start == 100) linkNoAlloc = e.info;
    // Picks the free area that contains sector 400, here 200 to 499. One allocated sector in it is
    // enough to mark the whole entry.
    if (SLT_TYPE(e) == ST_SLT_FREE && e.start <= 400 && 400 < e.start + SLT_SIZE(e)) allocNoLink = e.info;
  }
  // Half of the area 100 to 199 is allocated, and the missing half still marks it.
  EXPECT_EQ(linkNoAlloc, (u32)LINK_NO_ALLOC);
  EXPECT_EQ(allocNoLink, (u32)ALLOC_NO_LINK);
  // without the allocation slot nothing is checked
  zrvSlTableReset();
  // The first mode has to be closed before Build installs the other one; the same disagreement is
  // then built again and must stay unmarked.
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
  Build([] { zrvSlTableAdd(100, 100, 'f', 5, 0); zrvSlTableAdd(500, SLT_OPEN, ST_SLT_END, L32_NONE, 0); },
        &sltOpsNoAlloc);
  for (const LSNI &e : Entries()) EXPECT_EQ(e.info, 0u);
}

TEST_F(Slt, TheCrossCheckTakesRunsWhereTheModeAnswersThem)
{
  // the same marks sector by sector and run by run; a run is asked once
  // for a free area of a million sectors
  for (const ZRV_MODE_OPS *ops : {&sltOps, &sltOpsSpan}) {
    allocatedFrom = {0, 1, 100, 150, 400, 401, 600, 700};
    spanCalls = 0;
    Build([] {
      zrvSlTableAdd(100, 100, 'f', 5, 0);
      zrvSlTableAdd(600, 100, 'f', 6, 0);
      zrvSlTableAdd(1000000, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
    }, ops);
    std::vector<std::pair<u32, u32>> marks;
    for (const LSNI &e : Entries()) marks.emplace_back(e.start, e.info);
    // The area at 100 is only half allocated and the gap 200 to 599 contains the allocated sector
    // 400; the other entries agree with the list.
    std::vector<std::pair<u32, u32>> want = {{0, 0}, {1, 0}, {100, LINK_NO_ALLOC}, {200, ALLOC_NO_LINK},
                                             {600, 0}, {700, 0}, {1000000, 0}};
    EXPECT_EQ(marks, want) << ops->FsAllocSpan;
    if (ops->FsAllocSpan) {
      // The free area 700 to 999999 alone would take almost a million calls if it were asked by
      // sector.
      EXPECT_LT(spanCalls, 20u);
    }
    // TearDown runs once for the whole test, so each round has to clear its own table and mode
    // before the next.
    zrvSlTableReset();
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
  }
}

TEST_F(Slt, RunsCapacityAndLargeAreas)
{
  Build([] {
    zrvSlTableAdd(0x3000000, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
    const u32 items[] = {10, 11, 12, 20};
    // Consecutive items are joined into one entry: 10, 11, 12 become a run of 3, and 20 stays
    // alone.
    zrvSlTableList(items, 4, 1, 'L', 3, 0);
    zrvSlTableAdd(0x100000, 0x2000000, 'Z', 4, 0);    // beyond the 24-bit size field
  });
  std::vector<std::pair<u32, u32>> got;
  for (const LSNI &e : Entries()) {
    if (SLT_TYPE(e) == 'L' || SLT_TYPE(e) == 'Z') got.emplace_back(e.start, SLT_SIZE(e));
  }
  // The large area is cut into pieces of at most 0xFFFFFE sectors. Two of them cover 0x1FFFFFC of
  // the 0x2000000 sectors and leave 4 for the last piece, which starts at 0x20FFFFC.
  std::vector<std::pair<u32, u32>> want = {{10, 3}, {20, 1}, {0x100000, 0xFFFFFE}, {0x10FFFFE, 0xFFFFFE},
                                           {0x20FFFFC, 4}};
  EXPECT_EQ(got, want);
  u32 ref = 0;
  u8 type = 0;
  // This is the last sector of the last piece; the next sector asked for, 0x2100000, already
  // belongs to the gap behind it.
  EXPECT_TRUE(zrvSlTableFind(0x20FFFFF, &ref, &type, nullptr));
  EXPECT_EQ(type, 'Z');
  EXPECT_TRUE(zrvSlTableFind(0x2100000, &ref, &type, nullptr));
  EXPECT_EQ(type, '@');

  // a hint below the minimum gives 4096 entries: the last one never fills
  zrvSlTableReset();
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
  Build([] {
    zrvSlTableAdd(20000, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
    // The 5000 areas are more than the table can take; those that no longer fit are dropped.
    for (u32 i = 0; i < 5000; i++) zrvSlTableAdd(1000 + 2 * i, 1, 'f', i, 0);
  }, &sltOps, 1000);
  u32 count = 0;
  // A table that ran full still ends as ready, though its text said ERR during the build. It has
  // no room left for the gaps either, so the count stays at 4095.
  EXPECT_EQ(zrvSlTableStatus(&count), (u32)ZRV_SLT_READY);
  EXPECT_EQ(count, 4095u);
  EXPECT_EQ(statusWhileBuilding, "SLT: 4095 ERR");

  // a large hint: the table grows as entries come, every one kept in
  // order, up to the hint and no further
  for (u32 hint : {50000u, 9000u}) {
    zrvSlTableReset();
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
    Build([] {
      zrvSlTableAdd(100000, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
      // Each area of 2 sectors is followed by a gap of 1, so the finished table needs about 40,000
      // entries: it fits a hint of 50000 and overflows one of 9000.
      for (u32 i = 0; i < 20000; i++) zrvSlTableAdd(1000 + 3 * i, 2, 'f', i, 0);
    }, &sltOps, hint);
    std::vector<LSNI> all = Entries();
    u32 files = 0;
    bool inOrder = true;
    for (const LSNI &e : all) {
      if (SLT_TYPE(e) != 'f') continue;
      // The reference holds the loop number, so the start can be worked out again from it:
      // reference 7 must start at 1021. An entry lost or moved while the table grows would show up
      // here.
      inOrder = inOrder && e.start == 1000 + 3 * e.ref && SLT_SIZE(e) == 2;
      files++;
    }
    EXPECT_TRUE(inOrder) << hint;
    if (hint == 50000) {
      EXPECT_EQ(files, 20000u);
      EXPECT_EQ(zrvSlTableStatus(&count), (u32)ZRV_SLT_READY);
    } else {
      EXPECT_EQ(all.size(), hint - 1);                 // full at the hint
      EXPECT_EQ(statusWhileBuilding, "SLT: 8999 ERR");
    }
  }
}

TEST_F(Slt, FreeSpaceIsFoundVerifiedAndClaimed)
{
  allocatedFrom = {0, 100, 140, 150, 400, 420};
  Build([] {
    zrvSlTableAdd(1, 99, 'f', 1, 0);
    zrvSlTableAdd(140, 10, 'f', 2, 0);
    zrvSlTableAdd(400, 20, 'f', 3, 0);
    zrvSlTableAdd(1000, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
  });
  // free: 100..139 (40), 150..399 (250), 420..999 (580)
  S_SLTEXTENT ext[4];
  u32 n = 0;
  ASSERT_TRUE(zrvSlTableFindFree(200, 8, 4, &n, ext));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ext[0].start, 150u);                 // the best fit, not the largest
  // No single area has 700 sectors, so two extents are needed.
  ASSERT_TRUE(zrvSlTableFindFree(700, 8, 4, &n, ext));
  EXPECT_EQ(n, 2u);
  // The three free areas have 870 sectors together, so 900 cannot be met however they are
  // combined.
  EXPECT_FALSE(zrvSlTableFindFree(900, 8, 4, &n, ext));
  // The calls in between wrote to n and ext, so the extent has to be looked up again before it is
  // claimed.
  ASSERT_TRUE(zrvSlTableFindFree(200, 8, 4, &n, ext));
  EXPECT_EQ(zrvSlTableAllocate(200, 8, n, 'N', 9, ext), 0u);
  u32 ref = 0;
  u8 type = 0;
  EXPECT_TRUE(zrvSlTableFind(150, &ref, &type, nullptr));
  EXPECT_EQ(type, 'N');
  EXPECT_EQ(ref, 9u);
  // Only 150 to 349 is claimed out of 150 to 399, so the rest of the area must still be free.
  EXPECT_TRUE(zrvSlTableFind(350, &ref, &type, nullptr));
  EXPECT_EQ(type, '@');
  ASSERT_EQ(marked.size(), 200u);                // every sector claimed is marked in use
  EXPECT_EQ(marked.front(), 150u);
  EXPECT_EQ(marked.back(), 349u);
  // a sector the mode cannot mark fails the claim with the mode's rc
  marked.clear();
  unmarkable = 103;
  // The areas left have 40, 50 and 580 sectors, and the exact fit at 100 is chosen.
  ASSERT_TRUE(zrvSlTableFindFree(40, 8, 4, &n, ext));
  EXPECT_EQ(ext[0].start, 100u);
  EXPECT_EQ(zrvSlTableAllocate(40, 8, n, 'N', 9, ext), (QXRC)ZRV_FAILED);
  // Marking stops at the sector that fails: 103 was tried, 104 and later were not.
  EXPECT_EQ(marked, (std::vector<u32>{100, 101, 102, 103}));
}

// A build in another thread (as the Windows build runs it) and a reset from
// this one: the reset waits for the builder, which gives the table up; a
// table that ran full is still being built.
TEST_F(Slt, AResetFromAnotherThreadWaitsForTheBuilder)
{
  u32 progress = zrva->sltProgress;
  // With 10 entries the table is still updating when the reset comes; with 5000 it has already run
  // full.
  for (u32 entries : {10u, 5000u}) {
    zrvInstallMode(&sltOps, &state);
    zrva->FsSltHint = 1000;
    zrva->sltProgress = 0;
    // Set by the builder thread and polled by this one, so it has to be atomic. The hook holds it
    // by reference, which is why the builder is joined before the round ends.
    std::atomic<bool> started{false};
    building = [&] {
      for (u32 i = 0; i < entries; i++) zrvSlTableAdd(1000 + 2 * i, 1, 'f', i, 0);
      // Raised only after the areas are in, so the status text read by the other thread has a
      // settled count.
      started = true;
      while (zrvSlTableStatus(nullptr) != ZRV_SLT_STOPPING) std::this_thread::yield();
      // the walk goes on a little after the stop, as a mode's walk does
      for (u32 i = 0; i < 100; i++) zrvSlTableAdd(50000 + i, 1, 'f', i, 0);
    };
    std::thread builder([this] { zrvSlTableCreate(&state); });
    while (!started) std::this_thread::yield();
    char text[32];
    // The 11 are the 10 added areas and the entry at sector 0.
    EXPECT_STREQ(zrvSlTableStatusString(text), entries < 4095 ? "SLT: 11 UPD" : "SLT: 4095 ERR");
    // The hook leaves its waiting loop only when the status turns to stopping, so this call must
    // announce the stop first and then wait. Without the announcement both threads would wait
    // forever.
    zrvSlTableReset();
    EXPECT_EQ(zrvSlTableStatus(nullptr), (u32)ZRV_SLT_NONE) << entries;
    EXPECT_STREQ(zrvSlTableStatusString(text), "");
    builder.join();
    // Checked again after the join: the areas added after the stop must not bring the table back.
    EXPECT_EQ(zrvSlTableStatus(nullptr), (u32)ZRV_SLT_NONE) << entries;
    EXPECT_FALSE(zrvSlTableFind(1000, nullptr, nullptr, nullptr));
    building = nullptr;
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
  }
  zrva->sltProgress = progress;
}

TEST(RecoverNames, NamesFromADiskBecomeOneSafeComponent)
{
  // Each row has the name from the disk, then the result without and with the Windows rules. Path
  // separators, colons and control bytes are replaced in both; device names, trailing dots or
  // spaces and wildcards only matter for Windows.
  struct { const char *in; const char *linux, *windows; } cases[] = {
    {"README.TXT", "README.TXT", "README.TXT"},
    {"..", "__", "._"},
    {".", "_", "_"},
    {"", "_", "_"},
    {"a/b", "a_b", "a_b"},
    {"..\\..\\x", ".._.._x", ".._.._x"},
    {"C:evil", "C_evil", "C_evil"},
    {"\x01\x1b[2J", "__[2J", "__[2J"},
    {"CON", "CON", "_CON"},
    {"com1.txt", "com1.txt", "_com1.txt"},
    {"NUL .x", "NUL .x", "_NUL .x"},
    {"name. ", "name. ", "name._"},
    {"...", "...", ".._"},
    {"a*b?", "a*b?", "a_b_"},
    {"COM\xb9", "COM\xb9", "_COM\xb9"},
    {"lpt\xb2.txt", "lpt\xb2.txt", "_lpt\xb2.txt"},
    {"COM\xb3 .x", "COM\xb3 .x", "_COM\xb3 .x"},
    {"COM\xb4", "COM\xb4", "COM\xb4"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zrvSafeComponent(c.in, false), c.linux) << c.in;
    EXPECT_EQ(zrvSafeComponent(c.in, true), c.windows) << c.in;
  }
  // Long names are cut to 200 characters.
  EXPECT_EQ(zrvSafeComponent(std::string(300, 'a'), false).size(), 200u);
}

}  // namespace

// ------------------------------------------------------------ truncation

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<u8> ReadAll(const std::filesystem::path &p)
{
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs the real FAT mode on images made with the system's FAT tools.
class FatTruncate : public StoreTest {
protected:
  // The image opened as the default store and its mode started as `fsname`.
  void OpenMode(const std::filesystem::path &img, const char *fsname)
  {
    // The assertions here only leave this method, so a caller has to wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    UseMainBuffers();
    ASSERT_EQ(zrvtOpenFile(0, img.c_str(), false), 0u);
    snprintf(zrva->SINF->fsname, sizeof zrva->SINF->fsname, "%s", fsname);
    Capture quiet;
    ASSERT_EQ(zrvInitFileSystem(), 0u);
  }
};

}  // namespace

TEST_F(FatTruncate, ShrinksWithinTheFatsAndRefusesWhatTheyCannotAddress)
{
  auto dir = TestDir("fattrunc");
  auto img = dir / "v.img";
  auto src = dir / "f.bin";
  WriteFile(src, std::vector<u8>(50000, 0x5A));
  const std::string path = "PATH=$PATH:/usr/sbin:/sbin ";
  // ShellError is compared with an empty string, so a tool that is missing or fails ends the test
  // with its message.
  ASSERT_EQ(ShellError("truncate -s 32M " + img.string() + " && " + path + "mkfs.fat -F 16 -s 2 " + img.string() +
               " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + img.string() + " " + src.string() + " ::/F.BIN"), "");
  ASSERT_NO_FATAL_FAILURE(OpenMode(img, "FAT16"));
  ASSERT_NE(zrva->FsTruncate, nullptr);
  zrva->batch = 1;
  const std::vector<u8> before = ReadAll(img);
  u32 bps = 512;
  // Little-endian fields of the boot sector: the reserved sectors, the sectors per FAT and, below,
  // the number of root directory entries.
  u16 reserved = (u16)(before[14] | before[15] << 8), fatSize = (u16)(before[22] | before[23] << 8);
  u16 rootEntries = (u16)(before[17] | before[18] << 8);
  // The first data sector comes after the reserved sectors, two FATs and the root directory with
  // its 32 bytes per entry.
  u32 data = reserved + 2u * fatSize + rootEntries * 32u / bps;
  // A FAT sector has 4096 bits, which is 256 entries of 16 bits, and each entry stands for 2
  // sectors. The first two entries have no cluster, so 2 * 2 sectors are taken off.
  u64 addressable = (u64)data - 2 * 2 + (u64)fatSize * 4096 / 16 * 2;
  QXRC rc;
  {
    // One sector more than the FATs can address.
    Capture quiet;
    rc = zrvFsTruncate((u32)(addressable + 1), nullptr);
  }
  EXPECT_EQ(rc, (QXRC)ZRV_BAD_VALUE);
  {
    Capture quiet;
    rc = zrvFsTruncate(data + 3000 * 2, nullptr);   // below the 4085 clusters of FAT16
  }
  EXPECT_EQ(rc, (QXRC)ZRV_BAD_VALUE);
  EXPECT_TRUE(ReadAll(img) == before) << "a refused size changed the volume";

  const u32 size = data + 6000 * 2;                                // 6000 clusters
  {
    Capture quiet;
    rc = zrvFsTruncate(size, nullptr);
  }
  EXPECT_EQ(rc, 0u);
  const std::vector<u8> after = ReadAll(img);
  // The new size is below 65536 sectors, so it is found in the 16-bit total of the boot sector.
  EXPECT_EQ((u32)(after[19] | after[20] << 8), size);
  EXPECT_EQ(ShellError(path + "fsck.fat -n " + img.string()), "");
  EXPECT_EQ(zrvFsClose(), 0u);
  std::filesystem::remove_all(dir);
}

// A FAT32 of about 160,000 clusters, almost free, with entries in use at
// window and sector edges: the walks that skip free FAT sectors answer as
// an entry-by-entry walk does.
TEST_F(FatTruncate, WalksThatSkipFreeFatSectorsAnswerAsEntryByEntry)
{
  auto dir = TestDir("fatskip");
  auto img = dir / "v.img";
  const std::string path = "PATH=$PATH:/usr/sbin:/sbin ";
  ASSERT_EQ(ShellError("truncate -s 80M " + img.string() + " && " + path + "mkfs.fat -F 32 -s 1 " + img.string() +
                       " >/dev/null"), "");
  std::vector<u8> v = ReadAll(img);
  // Byte offset of the first FAT; the second follows it directly, fatBytes further on.
  u32 fat1 = (u32)(v[14] | v[15] << 8) * 512;
  u32 fatBytes = (u32)(v[36] | v[37] << 8 | v[38] << 16 | v[39] << 24) * 512;
  const std::pair<u32, u32> entries[] = {
    {4095, 0x0FFFFFFF}, {4096, 4097}, {4097, 0x0FFFFFF7},      // across a window edge, a bad one
    {5000, 0x0FFFFFFF}, {70000, 70001}, {70001, 0x0FFFFFFF},
    {90000, 0xF0000000},                                       // only the reserved bits: free
    {150000, 0x0FFFFFFF},
  };
  for (auto [cl, value] : entries) {
    memcpy(&v[fat1 + 4 * (size_t)cl], &value, 4);              // both FATs alike
    memcpy(&v[fat1 + fatBytes + 4 * (size_t)cl], &value, 4);
  }
  WriteFile(img, v);
  ASSERT_NO_FATAL_FAILURE(OpenMode(img, "FAT32"));
  ASSERT_NE(fat, nullptr);
  ASSERT_EQ(fat->FatBits, 32u);
  const u32 maxCl = fat->MaxCluster;
  ASSERT_GT(maxCl, 150000u);
  std::vector<u32> value(maxCl + 1);
  for (u32 cl = 0; cl <= maxCl; cl++) value[cl] = zrvFatValue(cl);
  u32 differ = 0;
  for (u32 cl = 0; cl <= maxCl; cl++) {
    u32 raw;
    // The expected value comes straight from the image bytes. Only the low 28 bits of a FAT32
    // entry count, which is why 0xF0000000 at 90000 must read as 0.
    memcpy(&raw, &v[fat1 + 4 * (size_t)cl], 4);
    if (value[cl] != (raw & 0x0FFFFFFF)) differ++;
  }
  EXPECT_EQ(differ, 0u) << "entries read differ from the FAT on disk";
  EXPECT_EQ(value[90000], 0u);
  EXPECT_EQ(value[4097], FAT_BAD_HI);

  // The starts lie on, just before and just after the entries set above, so a walk that skips one
  // sector too many misses an entry. From 4098, for example, the next one in use is 5000, or none
  // if the walk ends at 4108.
  for (u32 from : {2u, 3u, 4000u, 4095u, 4096u, 4098u, 5001u, 69999u, 70002u, 89999u, 150000u, maxCl}) {
    for (u32 last : {from + 10, from + 5000, maxCl}) {
      u32 want = 0;
      // The plain walk used as the reference; 0 stands for none found, and a last cluster past the
      // end is cut to MaxCluster.
      for (u64 cl = from; cl <= std::min(last, maxCl); cl++) {
        if (value[cl] != 0) {
          want = (u32)cl;
          break;
        }
      }
      EXPECT_EQ(zrvFatNextInUse(from, last), want) << from << ".." << last;
    }
  }
  for (u32 cl : {3u, 4094u, 4096u, 4098u, 5000u, 70000u, 90000u, 149999u, maxCl - 1}) {
    u32 lsn = zrvFatCl2Lsn(cl);
    // With one sector per cluster the neighbouring sectors are the neighbouring clusters. For
    // cluster 3 the first of them lies before the data area, so the system area is asked for too.
    for (u32 at = lsn - 2; at <= lsn + 2; at++) {
      // A value that is no valid answer, so a call that leaves it unset is noticed.
      u32 answer = 0xEEEE;
      u32 run = zrvFatAllocSpan(at, 300000, &answer);
      ASSERT_GE(run, 1u);
      EXPECT_EQ(answer, zrvFatAllocated(at)) << at;
      // Long runs are sampled at about 64 places; the lower limit of 1 keeps the step from being 0
      // for short runs. The last sector is checked separately below, since the sampling can miss
      // it.
      for (u32 step = 0; step < run; step += std::max<u32>(run / 64, 1)) {
        EXPECT_EQ(zrvFatAllocated(at + step), answer) << at << "+" << step;
      }
      EXPECT_EQ(zrvFatAllocated(at + run - 1), answer) << at;
    }
  }
  // the checksum of a window of zeros taken without reading it entry by entry
  u32 crc = 0;
  // Rebuilds the checksum window by window from the values read: each window is padded with zeros
  // to FAT_ENTRIES, and the checksums are joined by XOR.
  for (u64 base = 0; base <= maxCl; base += FAT_ENTRIES) {
    std::vector<u32> window(FAT_ENTRIES, 0);
    for (u32 i = 0; i < FAT_ENTRIES && base + i <= maxCl; i++) window[i] = value[base + i];
    crc ^= QxCrc32(window.data(), FAT_ENTRIES * sizeof(u32));
  }
  EXPECT_EQ(zrvFatCalculateFatCRC(fat->Fat1), crc);
  EXPECT_EQ(zrvFsClose(), 0u);
  std::filesystem::remove_all(dir);
}
