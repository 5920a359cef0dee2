// Image commands on image-file stores: arguments, options, messages and the
// conversions between raw and compressed images.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/commands/image/zrvimage.h"
#include "engine/commands/zrvcommands.h"
#include <cstdio>
#include <cstring>
#include <filesystem>
#include "tests/unit/zrvtestutil.h"
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened gives an empty vector, since the iterators of a failed stream are at
// their end at once. A missing output therefore shows up as a failed comparison with the expected
// bytes, not as an exception.
std::vector<u8> readFile(const fs::path &p)
{
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Builds test data whose kind changes every 40 sectors and repeats after 160: sectors 0-39 are
// zeros, 40-79 text, 80-119 random bytes and 120-159 the byte 0x5A. The seed is fixed, so two
// calls with the same size return the same bytes.
std::vector<u8> content(u32 sectors)
{
  std::mt19937 rng(77);
  std::vector<u8> d((size_t)sectors * 512, 0);
  for (u32 s = 0; s < sectors; s++) {
    u8 *p = &d[(size_t)s * 512];
    switch (s / 40 % 4) {
      case 0: break;                                        // zeros
      // The literal has 17 characters, so the index 0..16 stays clear of its terminator. The
      // pattern restarts in each sector, which makes the text sectors identical to one another.
      case 1: for (int i = 0; i < 512; i++) p[i] = "text of a sector "[i % 17]; break;
      case 2: for (int i = 0; i < 512; i++) p[i] = (u8)rng(); break;
      default: memset(p, 0x5A, 512); break;
    }
  }
  return d;
}

// Runs image commands inside a temporary directory that is also the current directory, so the
// commands and the file checks can both use bare names. The process-wide settings that it changes
// are saved in SetUp and put back in TearDown; tests may change batch without restoring it.
class ImageCommand : public EngineTest {
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    dir = TestDir("zarvo-imgcmd-");
    old = fs::current_path();
    fs::current_path(dir);
    batch = zrva->batch;
    verbosity = zrva->Verbosity;
    // With batch on, commands run without asking the operator. A test that wants the question sets
    // it to 0 itself.
    zrva->batch = 1;
    zrva->Verbosity = 0;
    UseMainBuffers();
    zrvtInitStoreInfo();
    QxCancelAbort();
    // A question then reads end of input at once instead of waiting at a terminal.
    if (!freopen("/dev/null", "r", stdin)) FAIL() << "no /dev/null";
  }
  void TearDown() override
  {
    zrvtInitStoreInfo();
    zrva->batch = batch;
    zrva->Verbosity = verbosity;
    // The process has to leave the directory before it is deleted, or the next test would start in
    // one that no longer exists.
    fs::current_path(old);
    fs::remove_all(dir);
    EngineTest::TearDown();
  }
  // Runs one command through its handler with the output captured.
  QXRC run(const char *text, QXRC (*handler)(const char *word))
  {
    std::string captured;
    char hb[QX_OUTBUF_SIZE + 16];
    // The lambda captures nothing so that it can serve as a plain function pointer; the string to
    // append to reaches it through the user pointer. The hook refers to locals of this call and
    // must be taken out again before the return.
    QXHOOK h{hb, sizeof hb, [](char *t, void *u) { *static_cast<std::string *>(u) += t; },
             &captured, 1, 0, nullptr, nullptr};
    QxPrintHook(2, 0, &h);
    // The screen state is fetched here so that the same value can be put back after the command.
    u8 screen = QxScreenState(2);
    QxScreenState(1);
    QXRC rc = QxaParseCommandString(text, true, nullptr);
    // After a parse error its code is the result, and neither the handler nor the drop of the
    // parsed command runs.
    if (rc == 0) {
      // The handler gets the command word itself, which is how one handler can serve image, sim
      // and restore.
      rc = handler(QxaArg(0));
      QxaDropParsedCommand(false);
    }
    QxScreenState(screen);
    QxPrintHook(2, 1, &h);
    // Each run replaces the text of the one before, so checks on out must come before the next
    // run.
    out = captured;
    return rc;
  }

  fs::path dir, old;
  std::string out;
  u32 batch = 0, verbosity = 0;
};

} // namespace

TEST_F(ImageCommand, RawToCompressedAndBack)
{
  std::vector<u8> d = content(1000);
  WriteFile("disk.img", d);

  // raw2imz is "image <imz> -I:<raw> -z": the raw file is the object
  ASSERT_EQ(run("image disk -I:disk.img -z", zrvCmdImage), 0u) << out;
  ASSERT_TRUE(fs::exists("disk.imz")) << out;
  EXPECT_NE(out.find("Save image  start : 0x00000000 size 0x000003E8 to disk.imz"), std::string::npos) << out;
  // Of the 1000 sectors six groups of 40 are random, 240 sectors or 24%, and the rest is
  // repetitive. A limit of 75% leaves ample room for overhead, yet fails when the data is merely
  // stored.
  EXPECT_LT(fs::file_size("disk.imz"), d.size() * 3 / 4);

  // imz2raw is an empty raw file and "restore <imz> -I:<raw> -S"
  ASSERT_EQ(QxCreateEmptyFile("back.img", false), 0u);
  ASSERT_EQ(run("restore disk.imz -I:back.img -S", zrvCmdImage), 0u) << out;
  EXPECT_NE(out.find("Expected RAW size : "), std::string::npos) << out;
  // The target began empty, so equality also shows that the restore extended it to the full 512000
  // bytes.
  EXPECT_EQ(readFile("back.img"), d);

  // verify and compare against the raw file
  EXPECT_EQ(run("restore disk -I:disk.img -t", zrvCmdImage), 0u) << out;
  EXPECT_NE(out.find("Imagefile 'disk.imz' verified without errors."), std::string::npos) << out;
  EXPECT_EQ(run("restore disk -I:disk.img -c", zrvCmdImage), 0u) << out;
  EXPECT_NE(out.find("are identical"), std::string::npos) << out;
}

TEST_F(ImageCommand, RawImageAndSplitSet)
{
  // 3000 sectors are 1536000 bytes, more than the 1048576 of one part, so at least 487424 bytes
  // are left for the second file.
  std::vector<u8> d = content(3000);
  WriteFile("src.img", d);
  // a raw image without header is the sectors themselves
  ASSERT_EQ(run("image copy.raw -I:src.img", zrvCmdImage), 0u) << out;
  EXPECT_EQ(readFile("copy.raw"), d);

  // split at 1 MiB: copy.img, copy.002
  ASSERT_EQ(run("image set -I:src.img -m:1", zrvCmdImage), 0u) << out;
  ASSERT_TRUE(fs::exists("set.img"));
  ASSERT_TRUE(fs::exists("set.002"));
  EXPECT_LE(fs::file_size("set.img"), 1u << 20);
  std::vector<u8> whole = readFile("set.img"), second = readFile("set.002");
  whole.insert(whole.end(), second.begin(), second.end());
  // Joining the parts without skipping anything gives the source, so no part carries a header and
  // no third part holds data.
  EXPECT_EQ(whole, d);

  // restored into a file of the right size
  WriteFile("target.img", std::vector<u8>(d.size(), 0xA5));
  ASSERT_EQ(run("restore set -I:target.img", zrvCmdImage), 0u) << out;
  EXPECT_NE(out.find("from 2 files"), std::string::npos) << out;
  // The target was filled with 0xA5, so zero sectors that the restore failed to write would show
  // up here.
  EXPECT_EQ(readFile("target.img"), d);
}

TEST_F(ImageCommand, AreaArguments)
{
  std::vector<u8> d = content(400);
  WriteFile("src.img", d);
  // first and size are sector numbers (hex) and sizes (decimal)
  ASSERT_EQ(run("image part -I:src.img 10 0x20", zrvCmdImage), 0u) << out;
  // The first sector 10 is hex, so 16, and 0x20 is 32 sectors: sectors 16 to 47. The range holds
  // 24 zero sectors and then 8 of text, so a start that is off by a sector moves that border and
  // is noticed.
  EXPECT_EQ(readFile("part.img"), std::vector<u8>(d.begin() + 16 * 512, d.begin() + 48 * 512));
  // The options name the same area in decimal, 16 and 32, and must produce the same file.
  ASSERT_EQ(run("image opts -I:src.img -F:16 -s:32", zrvCmdImage), 0u) << out;
  EXPECT_EQ(readFile("opts.img"), readFile("part.img"));

  // Giving the first sector or the size both as an argument and as an option is refused, even
  // though either form alone is accepted.
  EXPECT_EQ(run("image x -I:src.img 10 -F:3", zrvCmdImage), (u32)ZRV_BAD_VALUE) << out;
  EXPECT_NE(out.find("if 'First' is specified!"), std::string::npos) << out;
  EXPECT_EQ(run("image x -I:src.img 10 20 -s:3", zrvCmdImage), (u32)ZRV_BAD_VALUE) << out;
  EXPECT_NE(out.find("if 'size'  is specified!"), std::string::npos) << out;
  EXPECT_EQ(run("restore part -I:src.img 10 20 -S", zrvCmdImage), (u32)ZRV_BAD_VALUE) << out;
  // The refusals come before the output file is created.
  EXPECT_FALSE(fs::exists("x.img"));
}

TEST_F(ImageCommand, MessagesAndUsage)
{
  // no object in the store
  EXPECT_EQ(run("image x.img", zrvCmdImage), (u32)ZRV_FAILED) << out;
  EXPECT_NE(out.find("\nNo volume, partition or disk opened in default store (0), use the VOL, PART\n"
                     "or DISK cmd to select one before using the 'image' command.!\n"), std::string::npos) << out;
  EXPECT_EQ(run("restore -?", zrvCmdImage), 0u) << out;
  EXPECT_NE(out.find("Restore an IMAGE file to current store"), std::string::npos) << out;
  EXPECT_NE(out.find(" Usage: RESTORE  filename  [firstsector  [size]]"), std::string::npos) << out;

  WriteFile("src.img", content(100));
  // A missing file name shows the usage as a failure, while asking for it with -? returns 0.
  EXPECT_EQ(run("sim -I:src.img", zrvCmdImage), (u32)ZRV_FAILED) << out;   // no file name
  EXPECT_NE(out.find("Save (part of) current store to an IMAGE file"), std::string::npos) << out;
  EXPECT_NE(out.find(" Usage: IMAGE filename  [firstsector  [size]]"), std::string::npos) << out;
  EXPECT_EQ(run("image somedir/ -I:src.img", zrvCmdImage), (u32)ZRV_FAILED) << out;

  EXPECT_EQ(run("restore nothere -I:src.img", zrvCmdImage), (u32)ZRV_NOT_FOUND) << out;
  // A name without extension is looked up as .img and as .imz before the command gives up.
  EXPECT_NE(out.find("\nImagefile nothere.img or .imz not found!\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nImagefile nothere.im? not found!\n"), std::string::npos) << out;

  // only the .img exists: restore takes it
  ASSERT_EQ(run("image only -I:src.img", zrvCmdImage), 0u) << out;
  EXPECT_EQ(run("restore only -I:src.img -t", zrvCmdImage), 0u) << out;
  EXPECT_NE(out.find("from only.img"), std::string::npos) << out;

  // without batch mode the operator is asked; end of input is No
  zrva->batch = 0;
  EXPECT_EQ(run("image asked -I:src.img -z -m", zrvCmdImage), (u32)ZRV_NO_CHANGES) << out;
  EXPECT_NE(out.find("Save from current store:"), std::string::npos) << out;
  EXPECT_NE(out.find("Files limited to : "), std::string::npos) << out;
  EXPECT_NE(out.find("Replace imagefile, when it exists."), std::string::npos) << out;
  EXPECT_NE(out.find("to compressed imagefile asked.imz ?"), std::string::npos) << out;
  // The refused question leaves no file behind, so the answer is read before the image is created.
  EXPECT_FALSE(fs::exists("asked.imz"));
  EXPECT_EQ(run("restore only -I:src.img -c", zrvCmdImage), (u32)ZRV_NO_CHANGES) << out;
  EXPECT_NE(out.find("COMPARE image-file only.img to current store:"), std::string::npos) << out;
}

TEST_F(ImageCommand, TheObjectsOwnFileIsNeverTheImage)
{
  std::vector<u8> d = content(100);
  WriteFile("self.img", d);
  EXPECT_EQ(run("image self -I:self.img", zrvCmdImage), (u32)ZRV_BAD_VALUE) << out;
  EXPECT_NE(out.find("Imagefile 'self.img' is the file of the current object itself!"), std::string::npos) << out;
  // The same file under another spelling must be recognised too; comparing the two names as text
  // would miss it.
  EXPECT_EQ(run("restore ./self.img -I:self.img", zrvCmdImage), (u32)ZRV_BAD_VALUE) << out;
  EXPECT_EQ(readFile("self.img"), d);
}

TEST_F(ImageCommand, SmallerTargetStopsAtItsEnd)
{
  std::vector<u8> d = content(500);
  WriteFile("src.img", d);
  ASSERT_EQ(run("image big -I:src.img -z", zrvCmdImage), 0u) << out;
  WriteFile("small.img", std::vector<u8>(200 * 512, 0xA5));
  // the whole image does not fit: nothing is written
  EXPECT_EQ(run("restore big -I:small.img", zrvCmdImage), (u32)ZRV_SN_LIMIT) << out;
  EXPECT_NE(out.find("Image of 0x000001F4 sectors does not fit the object from sector 0x00000000"),
            std::string::npos) << out;
  // The size check precedes the first write, so even the sectors that would fit keep their filler.
  EXPECT_EQ(readFile("small.img"), std::vector<u8>(200 * 512, 0xA5));
  // the part the operator asks for covers the store, not more
  EXPECT_EQ(run("restore big 0 200 -I:small.img", zrvCmdImage), 0u) << out;
  // The size argument is decimal, so 200 covers the target exactly; read as hex it would be 512
  // sectors.
  std::vector<u8> got = readFile("small.img");
  // The size is asserted first because the comparison below takes as many bytes from d as got
  // holds.
  ASSERT_EQ(got.size(), 200u * 512);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), d.begin()));
}
