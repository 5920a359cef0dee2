// Recovery of every file of a list: the "File : n of m" status line after
// each file recovered and, while files are skipped, once the refresh
// interval has passed (a clock the test moves).
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "engine/commands/zrvcommands.h"
#include "tests/unit/zrvtestutil.h"
#include <string>
#include <vector>

namespace {

u32 now = 1;
u32 saved = 0;

u32 testClock(void) { return now; }

// Even sectors are files; odd ones do not match the selection. Looking at
// a file takes 100 ms of the test's clock.
QXRC fileInfo(u32 lsn, const char *, char *text)
{
  now += 100;
  if (lsn & 1) return ZRV_TYPE_MISMATCH;
  snprintf(text, ZRV_FILEINFO_SIZE, "\\F%u", lsn);
  return 0;
}

QXRC saveAs(u32, const char *, const char *)
{
  saved++;
  return 0;
}

const ZRV_MODE_OPS recoverOps = {
  .name = "RECFAKE", .id = 0, .help = nullptr, .FsFileInfo = zrvFileInfoSlot<fileInfo>,
  .FsFileSaveAs = zrvFileSaveAsSlot<saveAs>,
};

TEST(RecoverList, StatusAfterEachFileAndWhileSkippingOnceTheIntervalPassed)
{
  int state = 0;
  zrvInstallMode(&recoverOps, &state);
  zrvProgressSetClock(testClock);
  u8 ansiWas = QxGetAnsiMode();
  QxSetAnsiMode(0);                      // not a terminal: one line per refresh
  std::string dir = TestDir("zarvo-recover").string();
  // 1, 3, 5 skipped, 6 saved, 7 skipped
  std::vector<u32> list = {5, 1, 3, 5, 6, 7};
  now = 1;
  saved = 0;
  Capture out(2);
  QXRC rc = zrvRecoverList(list.data(), dir.c_str(), "*", "");
  std::string text = out.Stop();
  QxSetAnsiMode(ansiWas);
  zrvProgressSetClock(nullptr);
  EXPECT_EQ(zrvCloseFileSystem(), 0u);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(saved, 1u);
  // 200 ms after the start at the second file, 100 ms later at the third:
  // too soon; the saved fourth always; the fifth too soon again
  std::vector<std::string> lines;
  for (size_t at = text.find("File  : "); at != std::string::npos; at = text.find("File  : ", at + 1)) {
    lines.push_back(text.substr(at, text.find('\n', at) - at));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"File  :       2 of      5; recovered:      0",
                                              "File  :       4 of      5; recovered:      1"}))
      << text;
  EXPECT_NE(text.find("1 files recovered, 0 failed out of a total of 5."), std::string::npos) << text;
}


// A list whose files lie in the folder "sub": file 6 fails to save. A file
// that fails is counted and the next one taken, whatever the error strategy;
// a target that fails (here "sub" is a plain file) stops the list under 'q'.
u32 failing = 6;

QXRC subInfo(u32 lsn, const char *, char *text)
{
  snprintf(text, ZRV_FILEINFO_SIZE, "\\sub\\F%u", lsn);
  return 0;
}

QXRC saveOrFail(u32 lsn, const char *, const char *)
{
  if (lsn == failing) return ZRV_FAILED;
  saved++;
  return 0;
}

const ZRV_MODE_OPS failingOps = {
  .name = "RECFAIL", .id = 0, .help = nullptr, .FsFileInfo = zrvFileInfoSlot<subInfo>,
  .FsFileSaveAs = zrvFileSaveAsSlot<saveOrFail>,
};

TEST(RecoverList, AFileThatFailsIsCountedAndTheRestSavedATargetThatFailsFollowsTheStrategy)
{
  struct {
    char strategy;
    bool subIsAFile;
    u32  saved;
    const char *summary;
    bool aborted;
  } cases[] = {
    {'q', false, 4, "4 files recovered, 1 failed out of a total of 5.", false},
    {'c', false, 4, "4 files recovered, 1 failed out of a total of 5.", false},
    {'q', true, 0, "0 files recovered, 1 failed out of a total of 5.", true},
    {'i', true, 0, "0 files recovered, 5 failed out of a total of 5.", false},
  };
  int state = 0;
  u32 strategyWas = zrva->eStrategy;
  for (const auto &c : cases) {
    zrvInstallMode(&failingOps, &state);
    std::filesystem::path dir = TestDir("zarvo-recover-fail");
    if (c.subIsAFile) WriteFile(dir / "sub", {1});
    zrva->eStrategy = (u32)c.strategy;
    std::vector<u32> list = {5, 2, 4, 6, 8, 10};
    saved = 0;
    Capture out(2);
    QXRC rc = zrvRecoverList(list.data(), dir.string().c_str(), "*", "");
    std::string text = out.Stop();
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
    std::filesystem::remove_all(dir);
    EXPECT_NE(rc, 0u) << c.strategy << c.subIsAFile;
    EXPECT_EQ(saved, c.saved) << c.strategy << c.subIsAFile << text;
    EXPECT_NE(text.find(c.summary), std::string::npos) << text;
    EXPECT_EQ(text.find("Recovery aborted after a failure") != std::string::npos, c.aborted) << text;
  }
  zrva->eStrategy = strategyWas;
}

}  // namespace
