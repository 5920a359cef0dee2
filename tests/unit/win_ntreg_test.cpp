// NT drive letters against a fake system: the registry value from the
// partition model (bytes written here by hand), the live letters moved to
// match, the CD-ROM letters, and the live letters taken into the model.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvntreg.h"
#include "tests/unit/partmodel.h"
#include "tests/unit/zrvtestutil.h"

namespace {

// ---------------------------------------------------------------- the fake

std::map<std::string, std::vector<u8>> fakeReg;
// Maps a device name such as "C:" to its target. A name has one target at a time, so a new define
// replaces the old one.
std::map<std::string, std::string> fakeDev;
std::vector<std::string> defines;        // "flags name target" of every define
std::string refuseName;                  // a define of this name fails
// Set by a refused define and handed out by lastError; SetUp puts it back to 0.
u32 fakeError = 0;

// A missing value answers 2 and leaves *data as it was, so the caller has to look at the result
// first.
u32 regRead(const char *name, std::vector<u8> *data)
{
  auto it = fakeReg.find(name);
  if (it == fakeReg.end()) return 2;
  *data = it->second;
  return 0;
}

// Replaces the whole value, also when the new one is shorter. The unnamed bool has no effect in
// the fake.
u32 regWrite(const char *name, bool, const u8 *data, u32 len, bool *opened)
{
  *opened = true;
  fakeReg[name] = std::vector<u8>(data, data + len);
  return 0;
}

// Succeeds for a name that is not there, too.
u32 regDelete(const char *name)
{
  fakeReg.erase(name);
  return 0;
}

// PhysicalDrive0 is added as a name that is no drive letter and has no target in fakeDev, so code
// that walks the names must cope with it.
u32 devNames(std::vector<std::string> *names)
{
  names->clear();
  for (auto &d : fakeDev) names->push_back(d.first);
  names->push_back("PhysicalDrive0");
  return 0;
}

u32 devTarget(const char *name, std::string *target)
{
  auto it = fakeDev.find(name);
  if (it == fakeDev.end()) return 2;
  *target = it->second;
  return 0;
}

// Keeps the flags for the log but does not act on them: the target alone decides between defining
// and removing.
u32 devDefine(u32 flags, const char *name, const char *target)
{
  // Logged before the refusal is looked at, so an attempt that fails is on record as well.
  defines.push_back(std::to_string(flags) + " " + name + " " + (target ? target : "(null)"));
  // A refused define leaves fakeDev unchanged and sets the error that the engine can then ask for.
  if (refuseName == name) {
    fakeError = 87;
    return 87;
  }
  // A null or empty target removes the name; another target sets it.
  if (target == nullptr || *target == 0) fakeDev.erase(name);
  else fakeDev[name] = target;
  return 0;
}

u32 lastError(void) { return fakeError; }
// The text ends in CR LF on purpose: RefusedAssignmentIsReportedAsFailed expects a bare line feed
// behind the full stop, so the engine has to drop the CR.
void errorText(u32, char *text, size_t size) { snprintf(text, size, "The parameter is incorrect.\r\n"); }

// The initializers go by position, so their order must match the members of ZRV_NTSYS_OPS.
const ZRV_NTSYS_OPS fake = {regRead, regWrite, regDelete, devNames, devTarget, devDefine, lastError, errorText};

// ---------------------------------------------------------------- expected bytes

void put(std::vector<u8> &b, size_t off, u64 v, int n)
{
  // Writes the n low bytes of v, lowest first. There is no bounds check; expected() sizes the
  // buffer beforehand.
  for (int i = 0; i < n; i++) b[off + i] = (u8)(v >> (8 * i));
}

// One expected partition record. start and length are in bytes, not sectors, and letter 0 stands
// for a partition without a drive letter.
struct Rec { u64 start, length; u8 letter; u16 logical; };

// Builds the value independently of ntregBuildValue, so that a mistake in the engine's layout
// cannot hide in the expectation.
std::vector<u8> expected(const std::vector<std::pair<u32, std::vector<Rec>>> &disks)
{
  size_t parts = 0;
  for (auto &d : disks) parts += d.second.size();
  // 48 bytes up to the first disk, 8 for each disk and 52 for each partition. Two disks with four
  // partitions give 48 + 16 + 208 = 272.
  size_t total = 48 + 8 * disks.size() + 52 * parts;
  std::vector<u8> b(total, 0);
  put(b, 0, 3, 4);
  // The disk information starts at byte 44. The next two fields are its size and the offset of its
  // end, for a value of 272 bytes 228 and 272.
  put(b, 12, 44, 4);
  put(b, 16, total - 44, 4);
  put(b, 20, total, 4);
  put(b, 44, disks.size(), 2);
  size_t off = 48;
  for (auto &d : disks) {
    // The disk entry holds the partition count in its first two bytes and the signature from byte
    // 4 on; its records follow directly, before the next disk.
    put(b, off, d.second.size(), 2);
    put(b, off + 4, d.first, 4);
    off += 8;
    for (const Rec &r : d.second) {
      put(b, off, 4, 4);
      put(b, off + 8, r.start, 8);
      put(b, off + 16, r.length, 8);
      b[off + 40] = r.letter;
      b[off + 41] = 1;
      put(b, off + 42, r.logical, 2);
      put(b, off + 44, 0xFFFF, 2);
      b[off + 48] = 1;
      off += 52;
    }
  }
  return b;
}

// ---------------------------------------------------------------- the model

class NtReg : public EngineTest {
protected:
  // Puts the fake in place and empties what the tests share, since the fake's state is global and
  // would carry over from one test to the next.
  void SetUp() override
  {
    EngineTest::SetUp();
    old = zrvSetNtSystem(&fake);
    fakeReg.clear();
    fakeDev.clear();
    defines.clear();
    refuseName.clear();
    fakeError = 0;
    EXPECT_EQ(zrvInitMediaMap(0), 0u);
  }
  // Goes back in the reverse direction: the previous system first, then the model built by the
  // test, and the base fixture last.
  void TearDown() override
  {
    zrvSetNtSystem(old);
    zrvFreeDiskInfo();
    EXPECT_EQ(zrvInitMediaMap(0), 0u);
    EngineTest::TearDown();
  }

  // kinds has one letter for each disk, in order: p for a physical disk and r for an image disk.
  // types and logical run parallel to parts.
  void model(const char *kinds, const partmodel::Part *parts, u16 count, const u8 *types,
             const u16 *logical)
  {
    partmodel::buildNt(kinds, parts, count, types, logical);
  }

  // The system table that was active before the test; SetUp fills it and TearDown puts it back.
  const ZRV_NTSYS_OPS *old = nullptr;
};

const auto &parts = partmodel::ntSampleParts;
const auto &types = partmodel::ntSampleTypes;
const auto &logical = partmodel::ntSampleLogical;

TEST_F(NtReg, ValueFromTheModel)
{
  model("ppr", parts, 7, types, logical);
  std::vector<ZRV_NTDISK> disks;
  ASSERT_TRUE(ntregModelDisks(&disks));
  std::vector<u8> value;
  ASSERT_TRUE(ntregBuildValue(disks, &value));
  EXPECT_EQ(value.size(), 272u);                 // 3 and 1 records, the image disk none
  // Starts and lengths are sectors times 512; the ull suffix makes the product 64 bits wide, which
  // the last length of the first disk needs.
  auto want = expected({{0xA1B2C301u, {{63 * 512ull, 938 * 512ull, 'C', 1},
                                        {1064 * 512ull, 937 * 512ull, 'D', 5},
                                        {3064 * 512ull, (0xF0000000ull - 3063) * 512, 'F', 6}}},
                        {0xA1B2C302u, {{63 * 512ull, 4938 * 512ull, 0, 1}}}});
  EXPECT_EQ(value, want);
  std::vector<ZRV_NTDISK> back;
  ASSERT_TRUE(ntregParseValue(value.data(), value.size(), &back));
  ASSERT_EQ(back.size(), 2u);
  // The round trip must keep the upper half of the length as well: it is about 2 TB and does not
  // fit into 32 bits.
  EXPECT_EQ(back[0].parts[2].length, (0xF0000000ull - 3063) * 512);
}

TEST_F(NtReg, StartBeyondFourTebibytes)
{
  // Sector 0x200000001 is already past 32 bits; times 512 it is 4 TiB plus 512 bytes, so neither
  // the sector number nor the byte offset may be cut.
  std::vector<ZRV_NTDISK> disks = {{7, {{0x07, 0x200000001ull * 512, 1ull << 40, 'Q', 1, 2}}}};
  std::vector<u8> value;
  ASSERT_TRUE(ntregBuildValue(disks, &value));
  EXPECT_EQ(value, expected({{7, {{0x200000001ull * 512, 1ull << 40, 'Q', 2}}}}));
}

TEST_F(NtReg, MalformedValuesAreRefused)
{
  std::vector<ZRV_NTDISK> disks = {{7, {{0x07, 512, 512, 'Q', 1, 2}, {0x06, 1024, 512, 0, 1, 3}}}};
  std::vector<u8> value;
  ASSERT_TRUE(ntregBuildValue(disks, &value));
  std::vector<ZRV_NTDISK> back;
  // The full value has 48 + 8 + 2 * 52 = 160 bytes. The cuts run from 0 to 154 and so end in the
  // header, the disk entry and both records.
  for (size_t cut = 0; cut < value.size(); cut += 7) {
    EXPECT_FALSE(ntregParseValue(value.data(), cut, &back)) << cut;
  }
  std::vector<u8> bad = value;
  // Turns the offset 44 into 240, past the 160 bytes of the value.
  bad[12] = 0xF0;                                // disk information far beyond the end
  EXPECT_FALSE(ntregParseValue(bad.data(), bad.size(), &back));
  bad = value;
  // Byte 44 is the low byte of the disk count, which goes from 1 to 255.
  bad[44] = 0xFF;                                // more disks than there are
  EXPECT_FALSE(ntregParseValue(bad.data(), bad.size(), &back));
}

TEST_F(NtReg, SyncWritesTheValueAndMovesTheLetters)
{
  model("ppr", parts, 7, types, logical);
  fakeDev["C:"] = "\\Device\\HardDisk0\\Partition1";      // already right
  // Spelled Harddisk here and HardDisk in what the engine defines, so targets must be compared
  // without regard to case.
  fakeDev["X:"] = "\\Device\\Harddisk0\\Partition5";      // D: lives at X:
  fakeDev["F:"] = "\\Device\\CdRom0";                     // F: is taken
  fakeDev["Y:"] = "\\Device\\HardDisk1\\Partition1";      // drive-less partition keeps it
  Capture out;
  ntregSyncDevMapDiskKey();
  EXPECT_NE(out.Text().find("NT registry diskkey created from Zarvo info\n"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("NT drive-letter mapping updated\n"), std::string::npos) << out.Text();
  EXPECT_EQ(fakeReg["Information"].size(), 272u);
  EXPECT_EQ(fakeDev["C:"], "\\Device\\HardDisk0\\Partition1");
  EXPECT_EQ(fakeDev.count("X:"), 0u);
  EXPECT_EQ(fakeDev["D:"], "\\Device\\HardDisk0\\Partition5");
  // The letter wanted by the model wins over the CD-ROM that held it.
  EXPECT_EQ(fakeDev["F:"], "\\Device\\HardDisk0\\Partition6");
  EXPECT_EQ(fakeDev["Y:"], "\\Device\\HardDisk1\\Partition1");
  EXPECT_EQ(fakeDev.count("G:"), 0u);                    // the image disk is no target
  // An entry reads "flags name target", so "C: " would show up even if C: were defined again with
  // the same target.
  for (const std::string &d : defines) EXPECT_EQ(d.find("C: "), std::string::npos) << d;
}

TEST_F(NtReg, ModelWithoutPhysicalDiskLeavesTheHostAlone)
{
  // only an image disk in the model: letters set there are the model's own
  const partmodel::Part image[] = {{1, 63, 5000, true, 0, "K:", 0}};
  const u8 imageType[] = {0x07};
  const u16 imageLogical[] = {1};
  model("r", image, 1, imageType, imageLogical);
  // Three bytes are no well-formed value, so a rewrite could not go unnoticed.
  fakeReg["Information"] = {1, 2, 3};
  fakeDev["X:"] = "\\Device\\Harddisk0\\Partition5";
  Capture out;
  ntregSyncDevMapDiskKey();
  EXPECT_NE(out.Text().find("NT registry diskkey left unchanged"), std::string::npos) << out.Text();
  EXPECT_EQ(out.Text().find("mapping updated"), std::string::npos) << out.Text();
  EXPECT_EQ(fakeReg["Information"], (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(fakeDev["X:"], "\\Device\\Harddisk0\\Partition5");
  // Checks the log and not just the result, since a letter removed and set again would look the
  // same in fakeDev.
  EXPECT_TRUE(defines.empty());
}

TEST_F(NtReg, RefusedAssignmentIsReportedAsFailed)
{
  model("ppr", parts, 7, types, logical);
  refuseName = "D:";
  Capture out;
  ntregSyncDevMapDiskKey();
  EXPECT_NE(out.Text().find("NT drive-letter mapping failed\n"), std::string::npos) << out.Text();
  // One refused letter is enough to withhold the message of success, even though other letters
  // could be set.
  EXPECT_EQ(out.Text().find("updated"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find(" 87 = The parameter is incorrect.\n"), std::string::npos) << out.Text();
}

TEST_F(NtReg, CdromLetters)
{
  fakeDev["E:"] = "\\Device\\HardDisk0\\Partition2";
  fakeDev["R:"] = "\\Device\\CdRom0";
  // The call counts CD-ROMs from 0, while the listing below shows the same drive as CD 1.
  ASSERT_TRUE(ntregModifyCDRomLetter(0, 'E'));
  EXPECT_EQ(fakeDev["E:"], "\\Device\\CdRom0");
  // Taking E: over also gives up R:, the letter the drive had before.
  EXPECT_EQ(fakeDev.count("R:"), 0u);
  // The registry value is named after the device and holds the two characters without a
  // terminating zero.
  EXPECT_EQ(fakeReg["\\Device\\CdRom0"], (std::vector<u8>{'E', ':'}));
  Capture out;
  (void)ntregShowDriveLetters();   // the listing is checked
  EXPECT_NE(out.Text().find("CD 1          E:      CDROM  \\Device\\CdRom0\n"), std::string::npos) << out.Text();
  // A dash takes the letter away and deletes the registry value with it.
  ASSERT_TRUE(ntregModifyCDRomLetter(0, '-'));
  EXPECT_EQ(fakeDev.count("E:"), 0u);
  EXPECT_EQ(fakeReg.count("\\Device\\CdRom0"), 0u);
}

TEST_F(NtReg, MergeTakesTheLiveLetters)
{
  model("ppr", parts, 7, types, logical);
  fakeDev["C:"] = "\\Device\\HardDisk0\\Partition1";
  fakeDev["M:"] = "\\Device\\HardDisk0\\Partition5";
  fakeDev["N:"] = "\\Device\\HardDisk1\\Partition1";
  fakeDev["P:"] = "\\Device\\HardDisk2\\Partition1";      // would be the image disk's
  // Two partitions differ from the model. C: already agrees and is not counted, and P: belongs to
  // a disk that the merge leaves out.
  EXPECT_EQ(zrvMergeDosDeviceMapping(), 2u);
  EXPECT_STREQ(zrvPartInfo[0].drive, "C:");
  // The model's letter stays in front and the differing live letter follows in lower case: D:
  // found at M: gives "Dm". Without a letter in the model, a dash takes its place.
  EXPECT_STREQ(zrvPartInfo[2].drive, "Dm");
  EXPECT_STREQ(zrvPartInfo[5].drive, "-n");
  EXPECT_STREQ(zrvPartInfo[6].drive, "G:");
}

TEST_F(NtReg, DisplaysOfTheValue)
{
  model("ppr", parts, 7, types, logical);
  fakeDev["C:"] = "\\Device\\HardDisk0\\Partition1";
  Capture none;
  // Without a stored value both displays answer 208.
  EXPECT_EQ(ntregShowDiskkey(), 208u);
  EXPECT_EQ(ntregShowDriveLetters(), 208u);
  // The order matters: the first call builds the disk key from the model, the second one stores it
  // in the registry.
  ASSERT_TRUE(ntregDiskKeyFromDisk());
  ASSERT_TRUE(ntregDiskKeyToReg());
  Capture out;
  EXPECT_EQ(ntregShowDriveLetters(), 0u);
  EXPECT_NE(out.Text().find("PD 1    1     C:          0  \\Device\\HardDisk0\\Partition1\n"), std::string::npos)
      << out.Text();
  // D: is in the stored value, but no live device name exists for it in fakeDev.
  EXPECT_NE(out.Text().find("PD 1    2     D:          0  not defined\n"), std::string::npos) << out.Text();
  // A record with letter 0 is listed as dynamic here, and with a dash in the display of the key.
  EXPECT_NE(out.Text().find("PD 2    1   dynamic       2\n"), std::string::npos) << out.Text();
  Capture key;
  EXPECT_EQ(ntregShowDiskkey(), 0u);
  EXPECT_NE(key.Text().find("Number of disks   : 2\n"), std::string::npos) << key.Text();
  EXPECT_NE(key.Text().find(" Disk signature   : A1B2C301      partitions  : 3\n"), std::string::npos) << key.Text();
  EXPECT_NE(key.Text().find("   drive letter   : - "), std::string::npos) << key.Text();
}

TEST_F(NtReg, DosDeviceListing)
{
  fakeDev["C:"] = "\\Device\\HardDisk0\\Partition1";
  fakeDev["Z:"] = "\\??\\unix\\";
  Capture out(2);
  // Empty arguments fall back to '?:' and '*'. The first pattern takes a single character and a
  // colon, which is why PhysicalDrive0 stays out.
  EXPECT_EQ(ntregShowDosDevice("", ""), 0u);
  EXPECT_NE(out.Text().find("DosDevice query result for: '?:' and '*'\n"), std::string::npos);
  EXPECT_NE(out.Text().find("C: = \\Device\\HardDisk0\\Partition1\n"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("Z: = \\??\\unix\\\n"), std::string::npos) << out.Text();
  EXPECT_EQ(out.Text().find("PhysicalDrive0"), std::string::npos) << out.Text();
  Capture only(2);
  (void)ntregShowDosDevice("*", "*partition*");   // the listing is checked
  EXPECT_NE(only.Text().find("C: = "), std::string::npos) << only.Text();
  EXPECT_EQ(only.Text().find("Z: = "), std::string::npos) << only.Text();
}

// The words read their numbers with the engine's one reader: a text that is
// no number, trailing characters or a value past 32 bits is refused (231)
// before the system is asked for anything.
TEST_F(NtReg, WordsReadTheirNumbersWithTheOneReader)
{
  // 4294967297 is 2^32 + 1 and would become the valid drive 1 if it were cut to 32 bits. 33 is a
  // number but no accepted drive, so it brings the usage text and result 0. The last case removes
  // R: with flag 1 before it sets E:, and the first define is the one compared.
  struct {
    const char *command;
    QXRC rc;
    const char *shown;     // part of the output
    const char *defined;   // the one define, "" none
  } cases[] = {
    {"ntcdr x E", 231, "Value 'x' is not a number", ""},
    {"ntcdr 1x E", 231, "Value '1x' is not a number", ""},
    {"ntcdr 4294967297 E", 231, "Value '4294967297' is too large", ""},
    {"ntcdr 33 E", 0, "Usage: ntcdr  CDROM-nr  letter | -", ""},
    {"ntddd 2q Q:", 231, "Value '2q' is not a number", ""},
    {"ntddd 0x2 Q: C:", 0, "", "2 Q: C:"},
    // made; the listing after it answers 208: no disk key in the fake registry
    {"ntcdr 1 E", 208, "CD 1          E:      CDROM", "1 R: "},
  };
  for (const auto &c : cases) {
    fakeDev.clear();
    defines.clear();
    fakeDev["R:"] = "\\Device\\CdRom0";
    ASSERT_EQ(QxaParseCommandString(c.command, true, nullptr), 0u) << c.command;
    Capture out;
    EXPECT_EQ(zrvFdskNtWord(QxaArg(0)), c.rc) << c.command << "\n" << out.Text();
    // An empty text is found at once, so a case with "" makes no demand on the output.
    EXPECT_NE(out.Text().find(c.shown), std::string::npos) << c.command << "\n" << out.Text();
    if (c.defined[0] == 0) {
      EXPECT_TRUE(defines.empty()) << c.command;
    } else {
      ASSERT_FALSE(defines.empty()) << c.command;
      EXPECT_EQ(defines[0], c.defined) << c.command;
    }
    // Releases the command parsed at the top of the loop before the next case parses its own.
    QxaDropParsedCommand(false);
  }
}

TEST_F(NtReg, NoSystemNoWords)
{
  // SetUp still holds the earlier table, so TearDown can undo this as well.
  zrvSetNtSystem(nullptr);
  Capture out;
  EXPECT_EQ(zrvFdskNtWord("ntmap"), 0u);
  EXPECT_EQ(out.Text(), "ntmap command not available in this Zarvo version\n");
  EXPECT_EQ(zrvMergeDosDeviceMapping(), 0u);
}

}  // namespace
