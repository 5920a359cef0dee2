// Generic commands that reach the current mode through its slots, run
// through the dispatcher with a small fake mode plugged into the anchor,
// and the sector list operations and data file names.
#include "engine/slt/zrvslt.h"
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/commands/zrvcommands.h"
#include "engine/core/zrvmodeops.h"
#include "tests/unit/zrvtestutil.h"
#include <string>
#include <utility>
#include <vector>

namespace {

// A mode of 4-sector clusters whose cluster 2 starts at LSN 0x100; it knows
// one path and calls back three entries after the start of a walk.
struct FakeMode {
  int state = 0;                             // its state record
  std::vector<std::string> paths;
  std::vector<std::pair<u32, u32>> allocs;   // lsn, set
  std::vector<std::string> mapOptions;
  std::vector<std::pair<u32, std::string>> infos;   // lsn, selection
  std::vector<std::string> leads;
  u32 walkDepth = 0;
};
FakeMode *fake = nullptr;

u32 fakeCl2Lsn(u32 cl) { return 0x100 + (cl - 2) * 4; }
u32 fakeLsn2Cl(u32 lsn)
{
  if (lsn == L32_NONE) return 9;       // the largest cluster
  return lsn < 0x100 ? 0 : (lsn - 0x100) / 4 + 2;
}
QXRC fakeFindPath(bool, const char *path, u32 *out)
{
  std::string p = path;
  fake->paths.push_back(p);
  if (p.empty()) { *out = 5; return 0; }
  if (p == "dir\\file") { *out = 7; return 0; }
  return 3;
}
QXRC fakeFileInfo(u32 lsn, const char *selection, char *lead)
{
  fake->infos.emplace_back(lsn, selection);
  fake->leads.push_back(lead);
  QxPrint("%sfile-of-%X\n", lead, lsn);
  return 0;
}
// sector 0x31 cannot be marked
QXRC fakeSetAlloc(u32 lsn, bool set)
{
  fake->allocs.emplace_back(lsn, (u32)set);
  return lsn == 0x31 ? ZRV_FAILED : 0;
}
QXRC fakeAllocMap(const char *options) { fake->mapOptions.push_back(options); return 0; }
QXRC fakeItterator(u32 depth, const char *, S_ITTERATOR *walk)
{
  fake->walkDepth = depth;
  for (u32 i = 1; i <= 3; i++) {
    u8 type = 'H';
    u32 rc = walk->callback(walk->start + i, &type, walk);
    if (rc) return rc;
  }
  return 0;
}
template <class... A> QXRC declining(A...) { return ZRV_PENDING; }

const ZRV_MODE_OPS fakeOps = {
  .name = "FAKE", .id = 0, .help = nullptr,
  .FsSetAlloc = zrvSetAllocSlot<fakeSetAlloc>, .FsFileInfo = zrvFileInfoSlot<fakeFileInfo>,
  .FsFindPath = zrvFindPathSlot<fakeFindPath>, .FsItterator = zrvItteratorSlot<fakeItterator>,
  .FsAllocMap = zrvAllocMapSlot<fakeAllocMap>, .FsCl2Lsn = zrvCl2LsnSlot<fakeCl2Lsn>,
  .FsLsn2Cl = zrvLsn2ClSlot<fakeLsn2Cl>,
};
// A mode that has the slots but declines every call.
const ZRV_MODE_OPS decliningOps = {
  .name = "FAKE", .id = 0, .help = nullptr,
  .FsSetAlloc = zrvSetAllocSlot<declining<u32, bool>>,
  .FsFindPath = zrvFindPathSlot<declining<bool, const char *, u32 *>>,
  .FsItterator = zrvItteratorSlot<declining<u32, const char *, S_ITTERATOR *>>,
  .FsAllocMap = zrvAllocMapSlot<declining<const char *>>,
};

class ModeCommand : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    UseMainBuffers();
    static u32 list[SNLIST_MAX];
    zrva->snlist = list;
    zrva->snlEnabled = 1;
    list[0] = 0;
    zrva->batch = 1;
    savedNav = nav;
    ASSERT_EQ(zrvtOpenFile(0, image.Path(), false), 0u);
    snprintf(zrva->SINF->fsname, sizeof zrva->SINF->fsname, "FAKE");
    fake = &mode;
  }
  void TearDown() override
  {
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
    fake = nullptr;
    nav = savedNav;
    StoreTest::TearDown();
  }
  void Plug() { zrvInstallMode(&fakeOps, &mode.state); }
  QXRC Run(const char *text)
  {
    Capture cap(2);
    QXRC rc = QxaParseCommandString(text, true, nullptr);
    if (rc == 0) rc = zrvGenericCommand();
    char current[300] = "";
    QxaGetArgString(QXA_CUR, 0, 0xFFFF, sizeof current, current);   // the command as it is now
    now = current;
    QxaDropParsedCommand(false);
    out = cap.Stop();
    return rc;
  }
  bool Has(const std::string &s) const { return out.find(s) != std::string::npos; }

  TempImage image{PatternImage(2048)};
  FakeMode mode;
  S_NAV savedNav;
  std::string out, now;
};

TEST_F(ModeCommand, ClustersGoThroughTheSlots)
{
  Plug();
  nav.thisLsn = 0x10B;
  EXPECT_EQ(Run("cl"), 0u);
  EXPECT_TRUE(Has("Current cluster nr: 0x00000004")) << out;
  EXPECT_EQ(Run("cl2s 3"), 0u);
  EXPECT_TRUE(Has("LSN for ClusterNr :        3 = 00000104")) << out;
  EXPECT_EQ(Run("s2cl 10c"), 0u);
  EXPECT_TRUE(Has("ClusterNr for LSN : 0000010C =        5")) << out;
  // above the largest cluster
  EXPECT_EQ(Run("cl2s a"), (QXRC)ZRV_BAD_VALUE);
  EXPECT_TRUE(Has("Invalid cluster nr: 0x0000000A")) << out;
  // a cluster with a display command becomes that command on its first sector
  EXPECT_EQ(Run("cl 3 h"), (QXRC)ZRV_PENDING);
  EXPECT_EQ(now, "h 0104");
  EXPECT_EQ(Run("cl 4"), (QXRC)ZRV_PENDING);
  EXPECT_EQ(now, "0108");
}

TEST_F(ModeCommand, PathsAreFoundThroughTheSlotAndShown)
{
  Plug();
  struct { const char *cmd; const char *path; QXRC rc; u32 shown; } cases[] = {
    {"\\dir\\file",          "dir\\file", 0, 7},
    {"\\",                   "",          0, 5},
    {"findpath \\dir\\file", "dir\\file", 0, 7},
    {"findpath \\nothere",   "nothere",   3, L32_NONE},
  };
  for (const auto &c : cases) {
    mode.paths.clear();
    nav.thisLsn = 0x55;
    EXPECT_EQ(Run(c.cmd), c.rc) << c.cmd << out;
    ASSERT_EQ(mode.paths.size(), 1u) << c.cmd;
    EXPECT_EQ(mode.paths[0], c.path) << c.cmd;
    if (c.shown != L32_NONE) {
      char heading[64];
      snprintf(heading, sizeof heading, "LSN : 0x%08X", c.shown);
      EXPECT_TRUE(Has(heading)) << c.cmd << out;
      EXPECT_EQ(nav.thisLsn, c.shown) << c.cmd;
    } else {
      EXPECT_EQ(nav.thisLsn, 0x55u) << c.cmd;
    }
  }
}

TEST_F(ModeCommand, FileInfoAllocationBitsAndMap)
{
  Plug();
  EXPECT_EQ(Run("fi 20"), 0u);
  ASSERT_EQ(mode.infos.size(), 1u);
  EXPECT_EQ(mode.infos[0], std::make_pair(0x20u, std::string("*")));
  EXPECT_EQ(mode.leads[0], "SectorNr 00000020 : ");

  EXPECT_EQ(Run("albit s 10 3"), 0u);
  EXPECT_EQ(Run("albit c 20"), 0u);
  std::vector<std::pair<u32, u32>> expected = {{0x10, 1}, {0x11, 1}, {0x12, 1}, {0x20, 0}};
  EXPECT_EQ(mode.allocs, expected);
  EXPECT_TRUE(Has(".\n")) << out;
  // the sector that fails ends the run with its rc: the next one's success must not hide it
  mode.allocs.clear();
  EXPECT_EQ(Run("albit s 30 3"), (QXRC)ZRV_FAILED);
  expected = {{0x30, 1}, {0x31, 1}};
  EXPECT_EQ(mode.allocs, expected);

  EXPECT_EQ(Run("alloc +"), 0u);
  EXPECT_EQ(mode.mapOptions, std::vector<std::string>{"+"});
}

TEST_F(ModeCommand, DirfindWalksFromThePathIntoTheList)
{
  Plug();
  EXPECT_EQ(Run("dirfind 2 \\dir\\file"), 0u);
  EXPECT_EQ(mode.paths, std::vector<std::string>{"dir\\file"});
  EXPECT_EQ(mode.walkDepth, 2u);
  ASSERT_EQ(zrva->snlist[0], 3u);
  EXPECT_EQ(zrva->snlist[1], 8u);
  EXPECT_EQ(zrva->snlist[3], 10u);
  EXPECT_TRUE(Has("Nr of Files Found : 3")) << out;
  EXPECT_STREQ(zrva->snlVerbose, "-f -P");

  // all levels, and the files listed through the file information slot
  EXPECT_EQ(Run("dirfind s -l:*.txt"), (QXRC)ZRV_PENDING);
  EXPECT_EQ(mode.walkDepth, L32_NONE);
  EXPECT_EQ(now, "list *.txt -f");   // arguments first, then the options
  EXPECT_EQ(Run("list -f *.txt"), 0u);
  ASSERT_EQ(mode.infos.size(), 3u);
  EXPECT_EQ(mode.infos[1], std::make_pair(7u, std::string("*.txt")));
  EXPECT_EQ(mode.leads[1], ".00001 = 00000007 : ");
  EXPECT_TRUE(Has("with 3 matching")) << out;
}

TEST_F(ModeCommand, MissingOrDecliningSlotsGiveTheSpecifiedAnswers)
{
  const char *commands[] = {"\\dir", "\\", "findpath x", "dirfind", "alloc", "albit s 5"};
  for (const ZRV_MODE_OPS *ops : {&zrvNoMode, &decliningOps}) {
    zrvInstallMode(ops, &mode.state);
    for (const char *cmd : commands) {
      EXPECT_EQ(Run(cmd), 0u) << cmd;
      EXPECT_TRUE(Has(" not implemented for FAKE yet\n")) << cmd << ": " << out;
    }
  }
  // without a state record albit and slt are not supported at all
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
  for (const char *cmd : {"albit s 5", "slt"}) {
    EXPECT_EQ(Run(cmd), 0u) << cmd;
    EXPECT_TRUE(Has(" command not supported for filesystem FAKE\n")) << cmd << ": " << out;
  }
  // with one, the table is built first: without the mode's build slot it
  // holds the boot sector alone
  zrvInstallMode(&zrvNoMode, &mode.state);
  EXPECT_EQ(Run("slt"), 0u);
  EXPECT_TRUE(Has("SLT-build finished")) << out;
  EXPECT_TRUE(Has("LSN: 00000000  Ref: none")) << out;
  zrvSlTableReset();
  // without cluster slots a cluster is a sector
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
  EXPECT_EQ(Run("cl2s 3"), 0u);
  EXPECT_TRUE(Has("LSN for ClusterNr :        3 = 00000003")) << out;
}

// ------------------------------------------------------------- the list

TEST_F(ModeCommand, ListAddAndInitKeepTheirBounds)
{
  u32 *list = zrva->snlist;
  EXPECT_EQ(zrvAdd2List(7, 0, 0), 0u);
  EXPECT_EQ(zrvAdd2List(8, 0, 0), 0u);
  EXPECT_EQ(list[0], 2u);
  EXPECT_EQ(zrvInitList(5, "-a", "-b"), 0u);       // never grows
  EXPECT_EQ(list[0], 2u);
  EXPECT_STREQ(zrva->snlCompact, "-a");
  EXPECT_STREQ(zrva->snlMode, "FAKE");
  EXPECT_EQ(zrvInitList(1, "-w", "-d"), 0u);
  EXPECT_EQ(list[0], 1u);
  EXPECT_EQ(zrvInitList(SNLIST_MAX, "-w", "-d"), (QXRC)ZRV_FAILED);
  for (u32 blocked : {0u, 2u}) {
    zrva->snlEnabled = blocked;
    EXPECT_EQ(zrvAdd2List(9, 0, 0), (QXRC)ZRV_FAILED);
    EXPECT_EQ(zrvInitList(0, "-w", "-d"), (QXRC)ZRV_FAILED);
    EXPECT_EQ(list[0], 1u);
  }
  zrva->snlEnabled = 1;
  list[0] = SNLIST_MAX - 2;                        // 999997 entries
  EXPECT_EQ(zrvAdd2List(1, 0, 0), 0u);
  EXPECT_EQ(zrvAdd2List(2, 0, 0), (QXRC)ZRV_FAILED);
  EXPECT_EQ(list[0], SNLIST_MAX - 1);
  list[0] = 0;
}

TEST_F(ModeCommand, SortOrdersAndMakesUnique)
{
  struct { std::vector<u32> in; const char *opts; std::vector<u32> out; } cases[] = {
    {{5, 1, 5, 3}, "-u", {5, 3, 1}},
    {{5, 1, 5, 3}, "", {1, 3, 5, 5}},
    {{5, 1, 5, 3}, "u", {1, 3, 5}},
    {{0xFFFFFFFF, 0x80000000, 1}, "", {1, 0x80000000, 0xFFFFFFFF}},
    {{}, "-u", {}},
  };
  for (const auto &c : cases) {
    std::vector<u32> list(1, (u32)c.in.size());
    list.insert(list.end(), c.in.begin(), c.in.end());
    zrvSortSectorList(list.data(), c.opts);
    EXPECT_EQ(std::vector<u32>(list.begin() + 1, list.begin() + 1 + list[0]), c.out) << c.opts;
  }
}

TEST_F(ModeCommand, PackedEntriesAreShownByTheirSector)
{
  EXPECT_EQ(zrvAdd2List(0x18000123, 0, 0), 0u);                  // entry index 1 of directory sector 0x123
  EXPECT_EQ(Run("list -w"), 0u);
  EXPECT_TRUE(Has(" 18000123")) << out;          // a plain list keeps all 32 bits
  zrvSetListPacked(true);
  EXPECT_EQ(Run("list -w"), 0u);
  EXPECT_TRUE(Has(" 00000123")) << out;
  EXPECT_EQ(zrvInitList(0, "-w", "-d"), 0u);
  EXPECT_FALSE(zrvListPacked());
}

TEST(DataFileName, FollowsTheLsnExtension)
{
  struct { const char *lsn; const char *given; const char *data; } cases[] = {
    {"list.lsn", "", "list.bin"},
    {"list.l12", "", "list.b12"},
    {"list.ls7", "", "list.bn7"},
    {"list.l1x", "", "list.bin"},
    {"a.b.lsn", "", "a.bin"},
    {"dir.v2/list.lsn", "", "dir.v2/list.bin"},
    {"list.l12", "other", "other.b12"},
    {"list.lsn", "other.dat", "other.dat"},
  };
  for (const auto &c : cases) {
    char out[ZRV_NAME_SIZE];
    ASSERT_TRUE(zrvDataFileName(c.lsn, c.given, out, sizeof out)) << c.lsn;
    EXPECT_STREQ(out, c.data) << c.lsn << " " << c.given;
  }
  char small[8];
  EXPECT_FALSE(zrvDataFileName("longname.lsn", "", small, sizeof small));
}

}  // namespace

namespace {

TEST_F(ModeCommand, MemTakesNavigationWordsAndDelshowBecomesAList)
{
  nav.up = 0x11;
  nav.down = 0x22;
  nav.xtra = 0x33;
  nav.thisLsn = 0x44;
  for (const char *cmd : {"mem U", "mem D", "mem X", "mem", "mem dead", "mem . 0 2"}) EXPECT_EQ(Run(cmd), 0u) << cmd;
  std::vector<u32> got(zrva->snlist + 1, zrva->snlist + 1 + zrva->snlist[0]);
  EXPECT_EQ(got, (std::vector<u32>{0x11, 0x22, 0x33, 0x44, 0xDEAD, 0x44, 0x45}));
  // index 3 of a longer list keeps three entries and stores the sector as .3
  EXPECT_EQ(Run("mem 99 3"), 0u);
  got.assign(zrva->snlist + 1, zrva->snlist + 1 + zrva->snlist[0]);
  EXPECT_EQ(got, (std::vector<u32>{0x11, 0x22, 0x33, 0x99}));

  struct { const char *cmd; const char *becomes; } rewrites[] = {
    {"delshow", "list *%100 -f"},
    {"delshow *.doc", "list *.doc%100 -f"},
    {"delshow *.doc%50", "list *.doc%50 -f"},
  };
  for (const auto &r : rewrites) {
    EXPECT_EQ(Run(r.cmd), (QXRC)ZRV_PENDING) << r.cmd;
    EXPECT_EQ(now, r.becomes) << r.cmd;
  }
}

}  // namespace

namespace {

TEST_F(ModeCommand, RelativePathsAreResolvedAndTheWorkingDirectoryKept)
{
  namespace fs = std::filesystem;
  Plug();
  fs::path old = fs::current_path();
  fs::path dir = TestDir("zarvo-findpath-");
  fs::create_directory(dir / "sub");
  fs::current_path(dir);
  EXPECT_EQ(Run("findpath sub\\file"), 3u);
  EXPECT_EQ(Run("findpath nosuchdir\\file"), 3u);
  EXPECT_EQ(fs::current_path(), dir);
  fs::current_path(old);
  ASSERT_EQ(mode.paths.size(), 2u);
  EXPECT_EQ(mode.paths[0], (dir / "sub").string() + "\\file");
  EXPECT_EQ(mode.paths[1], "nosuchdir\\file");     // a folder that is not there leaves the path
  fs::remove_all(dir);
}

}  // namespace

// A file selection read once and matched per file: wildcard, threshold at
// least or below, and the share of good sectors from counts a disk gives.
TEST(FileSel, MatchesPathAndThreshold)
{
  struct Case {
    const char *text, *path;
    u32 percent;
    bool match;
  } cases[] = {
    {"", "\\A\\B.TXT", 0, true},
    {"*.TXT", "\\A\\B.TXT", 100, true},
    {"*.DOC", "\\A\\B.TXT", 100, false},
    {"*%50", "\\X", 50, true},
    {"*%+50", "\\X", 49, false},
    {"*%-50", "\\X", 49, true},
    {"*%-50", "\\X", 50, false},
    {"*.TXT%90", "\\A\\B.TXT", 89, false},
  };
  for (const Case &c : cases) {
    ZRV_FILESEL sel;
    ASSERT_EQ(zrvFileSelRead(c.text, &sel), 0u) << c.text;
    EXPECT_EQ(zrvFileSelMatches(&sel, c.path, c.percent), c.match) << c.text << " " << c.path;
  }
  ZRV_FILESEL sel;
  EXPECT_NE(zrvFileSelRead("*%101", &sel), 0u);
  EXPECT_NE(zrvFileSelRead("*%xyz", &sel), 0u);
  EXPECT_EQ(zrvFileSelPercentOk(0, 0), 100u);
  EXPECT_EQ(zrvFileSelPercentOk(4, 1), 75u);
  EXPECT_EQ(zrvFileSelPercentOk(8, 8), 0u);
  EXPECT_EQ(zrvFileSelPercentOk(8, 9), 0u);   // a failing count past the total is all failing
}
