// The BOOT.INI partition index on crafted sectors: the check, the patches in
// place (one and two digits, the timeout that gives up a digit, the second
// ARC path) and sectors whose lines reach the sector end or lack a part.
#include <gtest/gtest.h>
#include "tests/unit/zrvtestutil.h"
#include "engine/commands/zrvcommands.h"

namespace {

// Ends at the opening parenthesis, so that the index and its closing one can follow directly.
const char ARC[] = "multi(0)disk(0)rdisk(0)partition(";

// Both ARC paths get the same index, so a patch of the first alone leaves a difference that can be
// seen.
std::string Ini(const std::string &index, const std::string &before = "timeout=30\r\n", bool second = true)
{
  std::string s = "[boot loader]\r\n" + before + "default=" + ARC + index + ")\\WINDOWS\r\n[operating systems]\r\n";
  if (second) s += std::string(ARC) + index + ")\\WINDOWS=\"Windows XP\" /fastdetect\r\n";
  return s;
}

struct BootIni : StoreTest {
  std::vector<u8> sectorBuf = std::vector<u8>(RBUF_BYTES);
  std::unique_ptr<TempImage> img;
  std::string out;
  void SetUp() override
  {
    StoreTest::SetUp();
    rbuf = sectorBuf.data();
    zrva->batch = 1;
  }
  // The file content in sector 1 of a 4-sector image, the rest `fill`.
  void Load(const std::string &content, u8 fill = 0)
  {
    std::vector<u8> bytes(4 * 512, 0);
    std::fill(bytes.begin() + 512, bytes.begin() + 1024, fill);
    // Content longer than a sector is cut at 512 bytes; after shorter content the fill byte stays.
    memcpy(bytes.data() + 512, content.data(), std::min<size_t>(content.size(), 512));
    img = std::make_unique<TempImage>(bytes);
    ASSERT_EQ(zrvtOpenFile(0, img->Path(), false), 0u);
  }
  // A null or empty index only checks and returns the index found; otherwise the index is patched
  // in. `second` asks for the other ARC path to follow.
  QXRC Run(const char *index, bool second = false)
  {
    Capture c(2);
    QXRC rc = zrvCheckFixNtBootIni(1, index, second);
    out = c.Stop();
    return rc;
  }
  // Read back from the image file, so it shows what was really written and not what a buffer
  // holds.
  std::string Sector() const { return img->Bytes().substr(512, 512); }
};

TEST_F(BootIni, CheckAndPatchTable)
{
  struct Case {
    std::string file;
    const char *index;
    bool second;
    QXRC rc;
    std::string after;     // the file afterwards (prefix), empty: unchanged
  };
  // An index may not change the file's length: 3 in place of 10 is written as 03. Going from 1 to
  // 12 needs one more byte, which the timeout gives up by turning from 30 into 3. A timeout of one
  // digit, a missing one or an index of three digits ends in 207. The first 80 bytes stop before
  // the second path, which keeps its old index unless `second` is set.
  const Case cases[] = {
    {Ini("0"), nullptr, false, 0, ""},                                  // right (no partition: 0)
    {Ini("3"), nullptr, false, 3, ""},                                  // wrong: the index found
    {Ini("3"), "", false, 3, ""},
    {Ini("1"), "2", false, 0, Ini("2").substr(0, 80)},
    {Ini("10"), "3", false, 0, Ini("03").substr(0, 80)},
    {Ini("12"), "47", false, 0, Ini("47").substr(0, 80)},
    {Ini("1"), "12", false, 0, "[boot loader]\r\ntimeout=3\r\ndefault=multi(0)disk(0)rdisk(0)partition(12)\\WINDOWS"},
    {Ini("1", "timeout=5\r\n"), "12", false, 207, ""},
    {Ini("1", ""), "12", false, 207, ""},
    {Ini("1"), "100", false, 207, ""},
    {Ini("1"), "2", true, 0, Ini("2")},                                 // the second ARC path follows
    {Ini("1"), "1", false, 0, ""},                                      // the same: nothing to do
  };
  for (const Case &c : cases) {
    Load(c.file);
    std::string before = Sector();
    EXPECT_EQ(Run(c.index, c.second), c.rc) << c.file << " " << (c.index ? c.index : "-") << "\n" << out;
    if (c.after.empty()) {
      EXPECT_EQ(Sector(), before) << c.file << "\n" << out;
    } else {
      EXPECT_EQ(Sector().substr(0, c.after.size()), c.after) << out;
      EXPECT_EQ(Sector().size(), 512u);
    }
    if (c.rc == 207) {
      EXPECT_NE(out.find("Update in-place of the partition-index is NOT possible!"), std::string::npos);
    }
    // Store 0 has to be free again before the next Load opens a new image in it.
    EXPECT_EQ(zrvtClose(0), 0u);
  }
}

TEST_F(BootIni, TheSecondPathIsLeftWhenBytesMoved)
{
  Load(Ini("1"));
  // The added digit moves the bytes between the timeout and the index, and after that the second
  // path is not patched. The result is still 0, so the message is the only sign that the path
  // keeps partition(1).
  EXPECT_EQ(Run("12", true), 0u) << out;
  EXPECT_NE(out.find("BOOT.INI 2nd occurence of the ARC-path NOT updated yet!"), std::string::npos) << out;
  std::string s = Sector();
  EXPECT_NE(s.find(std::string(ARC) + "1)\\WINDOWS=\"Windows XP\""), std::string::npos);
  EXPECT_NE(s.find("partition(12)\\WINDOWS\r\n"), std::string::npos);
}

TEST_F(BootIni, LinesAtTheSectorEndAreNonStandard)
{
  // Replaces as many bytes as it inserts and cuts the text at the sector end, so the result stays
  // at 512 bytes.
  auto at = [](size_t pos, const std::string &text, char fill) {
    std::string s(512, fill);
    s.replace(pos, std::min(text.size(), 512 - pos), text.substr(0, 512 - pos));
    return s;
  };
  // The first three run into byte 512: from 505 only the seven letters of "default" fit, without
  // the equals sign; 501 + 11 leaves no byte for an index; 500 + 12 leaves none for the closing
  // parenthesis.
  const std::string cases[] = {
    at(505, std::string("default=") + ARC + "1)", ' '),                       // "default=" at byte 505
    at(0, "default=multi(0)", 'x').replace(501, 11, ")partition("),           // field past the end
    at(0, "default=multi(0)", 'x').replace(500, 12, ")partition(1"),          // no room for its ')'
    Ini("x"),                                                                 // partition(x)
    Ini("1)").replace(Ini("1)").find("default="), 8, "deflaut="),             // no "default="
    at(0, std::string("[boot loader]\r\ntimeout=30\r\ndefault=") + "multi(0)disk(0)rdisk(0)partition", '('),
  };
  for (const std::string &file : cases) {
    for (const char *index : {(const char *)nullptr, "12"}) {
      // The two shorter files are followed by z and not by zeros, so no zero byte marks the end of
      // their text.
      Load(file, 'z');
      std::string before = Sector();
      // An unknown format is no error: the result is 0 for both a check and a patch, and the
      // sector has to stay as it was.
      EXPECT_EQ(Run(index, true), 0u) << out;
      EXPECT_NE(out.find("not found, file has non-standard format!"), std::string::npos) << file << "\n" << out;
      EXPECT_EQ(Sector(), before);
      EXPECT_EQ(zrvtClose(0), 0u);
    }
  }
}

TEST_F(BootIni, AReadOnlyStoreIsNeverReportedUpdated)
{
  std::vector<u8> bytes(4 * 512, 0);
  std::string file = Ini("1");
  memcpy(bytes.data() + 512, file.data(), file.size());
  img = std::make_unique<TempImage>(bytes);
  ASSERT_EQ(zrvtOpenFile(0, img->Path(), false), 0u);
  EXPECT_EQ(zrvtSetReadOnly(0, false, true), 0u);
  // The patch itself would fit, one digit for another, so the failure can only come from the
  // write. It must show in the result, without the message that the index was changed.
  QXRC rc = Run("2");
  EXPECT_NE(rc, 0u) << out;
  EXPECT_EQ(out.find("BOOT.INI default partition index changed"), std::string::npos) << out;
  EXPECT_EQ(Sector().substr(0, file.size()), file);
}

}  // namespace
