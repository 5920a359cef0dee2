// A filesystem mode that lives only in this file: its record declares an
// analysis script, a resize slot with its advice and an extra listing word,
// and the generic commands honour each from the record and one table row.
#include <gtest/gtest.h>
#include "tests/unit/zrvtestutil.h"
#include "engine/core/zrvhooks.h"
#include "engine/core/zrvmodeops.h"
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "engine/fs/zrvfs.h"
#include <optional>
#include <vector>

namespace {

const char fakeMagic[] = "FAKEFS01";
struct FakeState {
  u32 truncated;       // sectors the resize slot was asked for
  u16 truncatedPid;    // the partition it was asked about
} fake;

// Compares the 8 magic bytes without the string's closing zero. The name it hands back is the one
// the FAKEFS row in SetUp carries, and that row leads to fakeInit.
bool fakeProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  if (memcmp(p->boot, fakeMagic, 8) != 0) return false;
  snprintf(fsname, size, "FAKEFS");
  return true;
}

// Works from the parsed words, not from its parameter, and answers ZRV_PENDING for anything but
// its own word, a missing word included.
QXRC fakeCommand(const char *)
{
  const char *w = QxaArg(0);
  if (w && strcmp(w, "fakels") == 0) {
    QxPrint("fake listing of %s\n", zrva->SINF->fsname);
    return 0;
  }
  return ZRV_PENDING;
}

// Records the request so the test can check it afterwards; a null partition is recorded as id 0.
QXRC fakeTruncate(u32 size, const S_PARTINFO *part)
{
  fake.truncated = size;
  fake.truncatedPid = part ? part->id : 0;
  return ZRV_FAILED;      // nothing is written: the table stays as it was
}

// The null ends the list. The word has to match the one fakeCommand compares with, or the verbose
// listing finds no taker for it.
const char *const fakeListWords[] = {"fakels", nullptr};

const ZRV_MODE_OPS fakeOps = {
  .name       = "FAKE",
  .id         = 42,
  .probe      = fakeProbe,
  .analysis   = "FAKE",
  .resizeNote = "Fake advice before a resize",
  .listWords  = fakeListWords,
  .FsCommand  = zrvCommandSlot<fakeCommand>,
  .FsClose    = zrvCloseSlot<zrvFsCloseMode>,
  .FsTruncate = zrvTruncateSlot<fakeTruncate>,
};

QXRC fakeInit(const char *)
{
  // The tests see both arguments again: the record's id as FsModeId and the state's address as
  // FsModeInfo.
  zrvInstallMode(&fakeOps, &fake);
  return 0;
}

// A mode for a type that no Linux probe looks at: its record claims the
// type, probes and labels the partition; nothing else names it.
const char fake9fMagic[] = "FAKE9F01";
// The ESC is deliberate: the label must come out as "Nine-F.[2J" both in the partition info and in
// the listing.
const char fake9fLabel[] = "Nine-F\x1b[2J";

bool fake9fProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  if (memcmp(p->boot, fake9fMagic, 8) != 0) return false;
  snprintf(fsname, size, "FAKE9F");
  return true;
}

bool fake9fVolumeLabel(const ZRV_PROBE *p, char *label, size_t size)
{
  // The cast binds before the addition, so the label starts at byte 16 of the boot sector, clear
  // of the magic. At most 15 characters are taken, and an empty label counts as none.
  snprintf(label, size, "%.15s", (const char *)p->boot + 16);
  return label[0] != 0;
}

const ZRV_MODE_OPS fake9fOps = {
  .name        = "FAKE9F",
  .id          = 43,
  .probe       = fake9fProbe,
  .volumeLabel = fake9fVolumeLabel,
  .partTypes   = {0x9F},
  .FsClose     = zrvCloseSlot<zrvFsCloseMode>,
};

QXRC fake9fInit(const char *)
{
  // Shares its state with the other fake mode, so the id, 43 against 42, is what tells the two
  // apart.
  zrvInstallMode(&fake9fOps, &fake);
  return 0;
}

class FakeMode : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    BatchSession();
    fake = {};
    // the engine's table with the fake rows after its own
    table_.emplace([](std::vector<ZRV_MODE_NAME> &rows) {
      rows.push_back({"FAKEFS", false, fakeInit, &fakeOps});
      rows.push_back({"FAKE9F", false, fake9fInit, &fake9fOps});
    });

    dir = TestDir("zarvo-fakemode");
    image = (dir / "disk.img").string();
    // 32768 sectors, 16 MiB. The magics sit on sectors 2048 and 20480, the starts that sfdisk is
    // given below; the two have to be changed together.
    std::vector<u8> d(16u * 2048 * 512, 0);
    memcpy(&d[2048u * 512], fakeMagic, 8);
    memcpy(&d[20480u * 512], fake9fMagic, 8);
    memcpy(&d[20480u * 512 + 16], fake9fLabel, sizeof fake9fLabel);
    WriteFile(image, d);
    // Has to follow WriteFile, which lays down the whole image and would wipe the partition table.
    ASSERT_EQ(ShellError("printf 'label: dos\\n2048,16384,83\\n20480,8192,9f\\n' | /usr/sbin/sfdisk -q " + image), "");
    getcwd(cwd_, sizeof cwd_);
    // The check test puts its script in this folder and expects the result file there too, so the
    // commands run from inside it.
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override
  {
    // The filesystem and disk info go while the fake rows are still in the table, since the
    // selected mode came from them. The folder is left before it is removed.
    EXPECT_EQ(zrvCloseFileSystem(), 0u);
    zrvFreeDiskInfo();
    EXPECT_EQ(chdir(cwd_), 0);
    table_.reset();
    StoreTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  QXRC Run(const std::string &line)
  {
    Capture cap;
    // Each call mounts the image again ahead of its line, so a test can call Run twice without
    // relying on what the first call left open. The output of the earlier call is replaced.
    QXRC rc = zrvMultiCommand(("mount -r:" + image + " # " + line).c_str(), 0, 0, 1);
    out = cap.Stop();
    return rc;
  }
  std::optional<ModeTableSwap> table_;
  char cwd_[4096] = "";
  std::filesystem::path dir;
  std::string image, out;
};

TEST_F(FakeMode, ItsProbeNamesThePartitionAndPartSelectsIt)
{
  EXPECT_EQ(Run("part 1"), 0u) << out;
  EXPECT_EQ(zrva->FsModeId, 42u) << out;
  EXPECT_EQ(zrva->FsModeInfo, &fake);
  EXPECT_STREQ(zrva->SINF->fsname, "FAKEFS");
}

TEST_F(FakeMode, ARecordThatClaimsAnotherTypeProbesLabelsAndListsIt)
{
  EXPECT_EQ(Run("part"), 0u) << out;
  const S_PARTINFO *p = zrvGetPartInfo(2);
  ASSERT_NE(p, nullptr) << out;
  EXPECT_STREQ(p->fsform, "FAKE9F");
  EXPECT_STREQ(p->label, "Nine-F.[2J");
  EXPECT_NE(out.find("FAKE9F"), std::string::npos) << out;
  EXPECT_NE(out.find("Nine-F.[2J"), std::string::npos) << out;
  EXPECT_EQ(Run("part 2"), 0u) << out;
  EXPECT_EQ(zrva->FsModeId, 43u) << out;
  EXPECT_STREQ(zrva->SINF->fsname, "FAKE9F");
}

TEST_F(FakeMode, VerbosePartListingRunsItsExtraWord)
{
  Run("part -V");
  EXPECT_NE(out.find("fake listing of FAKEFS"), std::string::npos) << out;
}

TEST_F(FakeMode, ResizeShowsItsAdviceAndAsksItsSlot)
{
  const std::vector<u8> before = [&] {
    std::ifstream f(image, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(f), {});
  }();
  Run("part 1 # resize 4");
  EXPECT_NE(out.find("Fake advice before a resize"), std::string::npos) << out;
  EXPECT_EQ(fake.truncatedPid, 1u) << out;
  EXPECT_GT(fake.truncated, 0u);
  // 16384 is the sector count sfdisk gave partition 1, so the slot must be asked for a real
  // shrink.
  EXPECT_LT(fake.truncated, 16384u);
  EXPECT_NE(out.find("Filesystem is NOT resized!"), std::string::npos) << out;
  std::ifstream f(image, std::ios::binary);
  EXPECT_TRUE(std::vector<u8>(std::istreambuf_iterator<char>(f), {}) == before);
}

TEST_F(FakeMode, CheckRunsTheScriptItDeclares)
{
  // The unnamed stream closes at the end of the statement, so the script is complete on disk
  // before the command runs. Its name and the result's both carry the record's analysis word,
  // FAKE, and $1 becomes the partition number.
  std::ofstream(dir / "dofake.zrv") << "say fake script for $1\n";
  Run("zrvcheck 1");
  ASSERT_TRUE(std::filesystem::exists(dir / "zrvcFAKE.p01")) << out;
  EXPECT_EQ(out.find("not supported"), std::string::npos) << out;
  std::ifstream f(dir / "zrvcFAKE.p01");
  std::string result((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(result.find("fake script for 1"), std::string::npos) << result;
}

}  // namespace
