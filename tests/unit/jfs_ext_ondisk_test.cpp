// The on-disk records of the superblock-level modes, decoded from volumes
// the real tools made and compared with the tools' own reports; the pure
// arithmetic and recognition of the modes on crafted sectors.
#include <gtest/gtest.h>
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/auxmode/zrvaux.h"
#include <cstdio>
#include <regex>
#include <string>

namespace {

// Returns what the command prints, or an empty string when no pipe can be opened. The exit status
// is dropped, so callers that need it end with "echo $?" and compare with "0\n". The 2>&1 binds to
// the last command in the string: a single tool has its errors in the result, while in "tool; echo
// $?" it only affects the echo.
std::string Sh(const std::string &cmd)
{
  std::string out;
  FILE *p = popen(("PATH=$PATH:/usr/sbin:/sbin " + cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The result has len bytes in every case. What a short or failed read does not fill stays zero, so
// callers can overlay a whole record on it.
std::vector<u8> ReadAt(const std::filesystem::path &f, size_t off, size_t len)
{
  std::ifstream in(f, std::ios::binary);
  in.seekg((std::streamoff)off);
  std::vector<u8> d(len);
  in.read(reinterpret_cast<char *>(d.data()), (std::streamsize)len);
  return d;
}

// Returns the first capture group of the first match. Without a match the answer is "?", which no
// number or label in these tests equals, so a changed report format fails the comparison.
std::string Field(const std::string &text, const std::string &pattern)
{
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string("?");
}

// The file has to exist before it can be resized, and the comma operator guarantees that order.
// The added bytes read as zeros.
void Blank(const std::filesystem::path &f, u64 bytes)
{
  std::filesystem::resize_file((WriteFile(f, {}), f), bytes);
}

}  // namespace

TEST(FsOnDisk, JfsSuperblockAgreesWithTheTool)
{
  auto dir = TestDir("zarvo-jfsod-");
  auto img = dir / "j.img";
  Blank(img, 32u << 20);
  ASSERT_EQ(Sh("mkfs.jfs -q -L ONDISK " + img.string() + " >/dev/null; echo $?"), "0\n");
  std::string tune = Sh("jfs_tune -l " + img.string());
  auto s = ReadAt(img, JFS_SUPER1_LSN * 512, 512);
  const S_JFSUP *sb = zrvOnDisk<S_JFSUP>(s.data(), s.size());
  ASSERT_TRUE(zrvJfsIsSuper(s.data(), s.size()));
  EXPECT_EQ(std::to_string(sb->Version.get()), Field(tune, "JFS version:\\s+(\\d+)"));
  EXPECT_EQ(std::to_string(sb->BlockSize.get()), Field(tune, "Aggregate block size:\\s+(\\d+)"));
  EXPECT_EQ(std::to_string(sb->SizeLo.get()), Field(tune, "Aggregate size:\\s+(\\d+)"));
  EXPECT_EQ(std::to_string(sb->PhysBlockSize.get()), Field(tune, "Physical block size:\\s+(\\d+)"));
  EXPECT_EQ(std::to_string(sb->AgSize.get()), Field(tune, "Allocation group size:\\s+(\\d+)"));
  // ONDISK has six characters, and the explicit length keeps the string from depending on a
  // terminator in the field.
  EXPECT_EQ(std::string((const char *)sb->VolName, 6), Field(tune, "Volume label:\\s+'(\\w+)'"));
  EXPECT_EQ(sb->State.get(), 0u);
  // 4096-byte blocks over 512-byte sectors give 8.
  EXPECT_EQ(zrvJfsSuperBlockSectors(sb), 8u);
  // the superblock, log and fsck area fill the volume
  EXPECT_EQ(zrvJfsVolumeSectors(sb, 8), (32u << 20) / 512);
  std::filesystem::remove_all(dir);
}

TEST(FsOnDisk, ExtSuperblockAgreesWithTheTool)
{
  auto dir = TestDir("zarvo-extod-");
  for (const char *kind : {"ext2", "ext3", "ext4"}) {
    auto img = dir / (std::string(kind) + ".img");
    Blank(img, 8u << 20);
    ASSERT_EQ(Sh(std::string("mke2fs -q -F -t ") + kind + " -L LBL" + kind + " " + img.string() +
                 " >/dev/null; echo $?"), "0\n");
    std::string dump = Sh("dumpe2fs -h " + img.string());
    // The ext superblock starts at byte 1024 for each block size, so it can be read before the
    // block size is known.
    auto s = ReadAt(img, 1024, 512);
    const S_EXTSUP *sb = zrvOnDisk<S_EXTSUP>(s.data(), s.size());
    ASSERT_TRUE(zrvExtSuperValid(s.data(), s.size())) << kind;
    EXPECT_EQ(std::to_string(sb->BlocksCount.get()), Field(dump, "Block count:\\s+(\\d+)")) << kind;
    // The field holds a shift count: 0 means 1024 bytes and 2 means 4096.
    EXPECT_EQ(std::to_string(1024u << sb->LogBlockSize.get()), Field(dump, "Block size:\\s+(\\d+)")) << kind;
    EXPECT_EQ(std::string((const char *)sb->VolumeName), Field(dump, "Filesystem volume name:\\s+(\\S+)")) << kind;
    // The journal bit is compared with the feature list the tool prints, not with the kind, so the
    // test does not depend on which features mke2fs turns on by default.
    bool journal = Field(dump, "Filesystem features:([^\\n]*)").find("has_journal") != std::string::npos;
    EXPECT_EQ((sb->FeatureCompat.get() & EXT_FEATURE_JOURNAL) != 0, journal) << kind;
    // 8 MiB are 16384 sectors of 512 bytes, whatever block size the tool chose.
    EXPECT_EQ(zrvExtVolumeSectors(sb), (8u << 20) / 512) << kind;
  }
  std::filesystem::remove_all(dir);
}

TEST(FsOnDisk, ReiserSuperblockAgreesWithTheTool)
{
  auto dir = TestDir("zarvo-rsrod-");
  auto img = dir / "r.img";
  Blank(img, 16u << 20);
  ASSERT_EQ(Sh("mkreiserfs -ff -q -s 513 -l RLABEL " + img.string() + " >/dev/null; echo $?"), "0\n");
  std::string dbg = Sh("debugreiserfs " + img.string());
  auto s = ReadAt(img, RSR_SUPER_LSN * 512, 512);
  const S_RSRSUP *sb = zrvOnDisk<S_RSRSUP>(s.data(), s.size());
  ASSERT_TRUE(zrvRsrSuperValid(s.data(), s.size()));
  EXPECT_EQ(std::to_string(sb->BlockCount.get()), Field(dbg, "Count of blocks on the device:\\s+(\\d+)"));
  EXPECT_EQ(std::to_string(sb->BlockSize.get()), Field(dbg, "Blocksize:\\s+(\\d+)"));
  // The tool reports the format as 3.6, whereas the record below answers with its own format
  // number, so the two are checked separately.
  EXPECT_EQ(Field(dbg, "of format (\\S+)"), "3.6");
  // the non-standard journal is told by its own format character
  EXPECT_EQ(zrvRsrFormat(sb), 3u);
  EXPECT_EQ(sb->State.get(), RSR_STATE_CLEAN);
  EXPECT_EQ(std::string((const char *)sb->Label), "RLABEL");
  EXPECT_EQ(zrvRsrVolumeSectors(sb), (16u << 20) / 512);
  std::filesystem::remove_all(dir);
}

TEST(FsOnDisk, JfsSectorsPerBlockOnlyFromSaneSizes)
{
  struct Case { u32 bsize, pbsize, spb; };
  // The last number is the expected sectors per block, with 0 for a refused pair. Plain division
  // is not enough: 4096/4096 would give 1 and 4096/1024 would give 4, but a physical size other
  // than 512 is refused. So are 3000, which is no power of two, and 8192 and 256, which lie
  // outside 512 to 4096.
  const Case cases[] = {
    {4096, 512, 8}, {512, 512, 1}, {2048, 512, 4}, {1024, 512, 2},
    {3000, 512, 0}, {8192, 512, 0}, {256, 512, 0}, {0, 512, 0},
    {4096, 0, 0}, {4096, 4096, 0}, {4096, 1024, 0}, {0xFFFFFFFF, 1, 0},
  };
  for (const Case &c : cases) {
    u8 s[512] = {};
    S_JFSUP *sb = (S_JFSUP *)s;
    sb->BlockSize.set(c.bsize);
    sb->PhysBlockSize.set(c.pbsize);
    EXPECT_EQ(zrvJfsSuperBlockSectors(sb), c.spb) << c.bsize << "/" << c.pbsize;
  }
  // the volume size saturates instead of wrapping
  u8 s[512] = {};
  S_JFSUP *sb = (S_JFSUP *)s;
  // With both halves of the size at their maximum, adding the log length would pass 64 bits and
  // wrap to a small number. The expected result is the largest value instead.
  sb->SizeLo.set(0xFFFFFFFF);
  sb->SizeHi.set(0xFFFFFFFF);
  sb->LogPxd.lenAddr.set(0xFFFFFFFF);
  EXPECT_EQ(zrvJfsVolumeSectors(sb, 8), ~0ull);
  // only state, log device and serial are outside the stable sum
  u8 t[512];
  // The copy differs from s only in the fields changed next, so a different sum could come from
  // nothing else.
  memcpy(t, s, sizeof t);
  ((S_JFSUP *)t)->State.set(2);
  ((S_JFSUP *)t)->LogSerial.set(9);
  EXPECT_EQ(zrvJfsStableSum(t), zrvJfsStableSum(s));
  // Byte 101 is zero in s and lies outside the exempt fields, so this single change has to alter
  // the sum.
  t[101] = 'X';
  EXPECT_NE(zrvJfsStableSum(t), zrvJfsStableSum(s));
}

TEST(FsOnDisk, RecognitionOfCraftedSuperblocks)
{
  u8 s[512] = {};
  S_EXTSUP *e = (S_EXTSUP *)s;
  e->Magic.set(EXT_MAGIC);
  e->State.set(1);
  for (u32 log : {0u, 1u, 2u}) {
    e->LogBlockSize.set(log);
    EXPECT_TRUE(zrvExtSuperValid(s, sizeof s)) << log;
  }
  // A shift of 3 would mean 8192-byte blocks, just past the largest accepted size of 4096.
  e->LogBlockSize.set(3);
  EXPECT_FALSE(zrvExtSuperValid(s, sizeof s));
  // The shift goes back to a valid value first, so the next refusal is due to the state alone.
  e->LogBlockSize.set(0);
  e->State.set(8);
  EXPECT_FALSE(zrvExtSuperValid(s, sizeof s));
  EXPECT_FALSE(zrvExtSuperValid(s, 100));          // a short buffer is never read

  u8 r[512] = {};
  S_RSRSUP *rs = (S_RSRSUP *)r;
  memcpy(rs->Magic, "ReIsEr", 6);
  struct Case { u8 format; u32 answer; };
  // The byte after the six fixed letters selects the answer: '2' gives 2, '3' gives 3, and both
  // 'F' and zero give 1.
  for (Case c : {Case{'2', 2}, Case{'3', 3}, Case{'F', 1}, Case{0, 1}}) {
    rs->Format = c.format;
    EXPECT_TRUE(zrvRsrSuperValid(r, sizeof r));
    // The cast prints the format as a number, since one of the cases is a zero byte.
    EXPECT_EQ(zrvRsrFormat(rs), c.answer) << (int)c.format;
  }
  // The format byte was accepted in the last round, so only the changed sixth letter can cause the
  // refusal.
  memcpy(rs->Magic, "ReIsEx", 6);
  EXPECT_FALSE(zrvRsrSuperValid(r, sizeof r));
}

TEST(FsOnDisk, RaidRecordSignatures)
{
  struct Case { const char *sig; u8 type; };
  // All 16 characters count, including the trailing blanks and the case. An X in the last place,
  // lower-case letters or an unknown digit give type 0.
  const Case cases[] = {
    {"PHYSDEVICE      ", 'p'}, {"VRAIDDEVICE     ", 'v'}, {"VRAIDDEVICE2    ", 'V'},
    {"VRAIDDEVICE3    ", 0}, {"VRAIDDEVICE2   X", 0}, {"physdevice      ", 0}, {"PHYSDEVICE", 0},
  };
  for (const Case &c : cases) {
    u8 s[512] = {};
    // The terminator is not copied, but the sector is zeroed. The short PHYSDEVICE is therefore
    // followed by zeros where blanks are required, and is refused.
    memcpy(s, c.sig, strlen(c.sig));
    EXPECT_EQ(zrvAuxRecordType(s, sizeof s), c.type) << c.sig;
  }
}

using AuxMode = EngineTest;

TEST_F(AuxMode, ResizeOfAnUnknownFilesystemAsks)
{
  auto dir = TestDir("zarvo-auxrs-");
  auto answers = dir / "in.txt";
  u32 batch = zrva->batch;
  // Each row holds the typed input, the batch flag and the expected result. Only "y" or batch mode
  // gives 0; "n" gives 250, and so does end of input without batch, which counts as a refusal.
  for (auto [input, isBatch, rc] : {std::tuple{"n\n", 0u, 250u}, std::tuple{"y\n", 0u, 0u},
                                   std::tuple{"", 1u, 0u}, std::tuple{"", 0u, 250u}}) {
    {
      // The stream lives in its own block so that it is flushed and closed before stdin is opened
      // on the file.
      std::ofstream f(answers);
      f << input;
    }
    // Reopening in each round starts at the beginning of the new answer and clears the
    // end-of-input state left by the round before.
    ASSERT_NE(freopen(answers.c_str(), "r", stdin), nullptr);
    zrva->batch = isBatch;
    Capture out(2);
    EXPECT_EQ(zrvAuxTruncate(4096, nullptr), rc) << input << isBatch;
    std::string text = out.Stop();
    // The question has to appear exactly when batch is off; in batch mode the resize goes ahead
    // without it.
    EXPECT_EQ(text.find("Resize this filesystem to a new size of: ") != std::string::npos, !isBatch) << text;
  }
  zrva->batch = batch;
  // Later tests must not read from the answer file, so stdin goes to a source that is at its end
  // at once.
  freopen("/dev/null", "r", stdin);
  std::filesystem::remove_all(dir);
}

TEST(ExtRsrStatus, OneRoutineNamesEachKindsBits)
{
  struct Row {
    const EXT_SUPER_KIND *kind;
    u32 state;
    const char *shown;
  };
  // The state is a set of bits, and the kind supplies their names. State 6 is 2 + 4: ext names
  // both bits, while the Reiser kind has no text for 4 and shows only the errors. Each problem
  // text ends in "; ", the clean text does not.
  const Row rows[] = {
    {&zrvExtKind, 1, "Filesystem status : 1 = Unmounted and clean\n"},
    {&zrvExtKind, 2, "Filesystem status : 2 = Errors present; \n"},
    {&zrvExtKind, 6, "Filesystem status : 6 = Errors present; Orphans being recovered; \n"},
    {&zrvRsrKind, 1, "Filesystem status : 1 = Unmounted and clean\n"},
    {&zrvRsrKind, 6, "Filesystem status : 6 = Errors present; \n"},
  };
  for (const Row &r : rows) {
    // A new capture for each row keeps the text of earlier rows out of the comparison.
    Capture cap(2);
    zrvExtDisplayStatus(*r.kind, "Filesystem status : ", r.state);
    EXPECT_EQ(cap.Stop(), r.shown);
  }
}
