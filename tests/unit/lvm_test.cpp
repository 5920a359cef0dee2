// OS/2 LVM information in the model: the checksum rule of the sectors, the
// matching of information sectors to partitions, and the merge of LVM
// letters and names into the partition records.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "engine/core/zrv.h"
#include "tests/unit/zrvtestutil.h"
#include "engine/partition/zrvpart.h"
#include "tests/unit/partmodel.h"

using partmodel::Part;

namespace {

// Disk 1: a primary with letter C:, a primary without letter, and a logical
// without letter (its EBR at 40000).
const Part kParts[] = {
  {1, 63, 19999, true, 0, "C:", 0},
  {1, 20000, 29999, true, 0, "--", 0},
  {1, 40063, 59999, false, 40000, "--", 0},
};

struct LvmModelTest : EngineTest {
  void SetUp() override
  {
    EngineTest::SetUp();
    partmodel::build(1, 16, 63, 100, kParts, 3);
    zrva->lvmPresent = 0;
    zrva->lvmBootSerial = 0;
  }
  void TearDown() override
  {
    zrva->lvmPresent = 0;                    // other tests list without LVM
    zrva->lvmBootSerial = 0;
    zrvFreeDiskInfo();
    EngineTest::TearDown();
  }
};

// A 20-byte name field: NUL-padded, no terminator when full.
void name20(char *field, const char *text)
{
  memset(field, 0, ZRV_LVM_NAME);
  memcpy(field, text, strnlen(text, ZRV_LVM_NAME));
}

S_LVPART entry(u32 start, u32 size, char letter, const char *vol, const char *part, u32 partSerial)
{
  S_LVPART e{};
  e.start.set(start);
  e.size.set(size);
  e.letter = letter;
  e.partSerial.set(partSerial);
  e.volSerial.set(vol[0] ? 0x100 + partSerial : 0);
  name20(e.volName, vol);
  name20(e.partName, part);
  return e;
}

void info(u8 *sector, const char *diskName, u32 diskSerial, std::initializer_list<S_LVPART> entries)
{
  S_LVINF inf{};
  memcpy(inf.signature, sg_lvinf, sizeof inf.signature);
  inf.diskSerial.set(diskSerial);
  inf.bootDiskSerial.set(0x55);
  name20(inf.diskName, diskName);
  int i = 0;
  for (const S_LVPART &e : entries) inf.entries[i++] = e;
  memcpy(sector, &inf, sizeof inf);
  zrvLvmSetCrc(sector, ZRV_LVM_CRC_INFO);
}

QXRC match(u8 *sector, u32 sn)
{
  S_CBINFO cbi{};
  cbi.disknr = 1;
  cbi.sn = cbi.thisSn = sn;
  return zrvPartLvmMatch(sector, 1, &cbi);
}

TEST(LvmCrc, SectorChecksumIgnoresItsOwnField)
{
  u8 s[SECTORSIZE] = {};
  memcpy(s, "abc", 3);
  u32 blank = zrvLvmSectorCrc(s, 8);
  memset(s + 8, 0xEE, 4);                    // whatever the field holds
  EXPECT_EQ(zrvLvmSectorCrc(s, 8), blank);
  zrvLvmSetCrc(s, 4);
  u32 stored;
  memcpy(&stored, s + 4, 4);
  u8 zeroed[SECTORSIZE];
  memcpy(zeroed, s, sizeof zeroed);
  memset(zeroed + 4, 0, 4);
  EXPECT_EQ(stored, QxCalculateLvmCrc(zeroed, SECTORSIZE));
}

TEST_F(LvmModelTest, InformationSectorsFillTheModel)
{
  u8 s[SECTORSIZE];
  info(s, "First name", 0x1234, {entry(63, 19937, 'D', "SYS", "Part one", 1), entry(20000, 10000, 'E', "", "Two", 2)});
  EXPECT_EQ(match(s, 62), 0u);
  S_PARTINFO *p1 = zrvGetPartInfo(1), *p2 = zrvGetPartInfo(2), *p3 = zrvGetPartInfo(3);
  EXPECT_EQ(p1->lvmInfo, 1u);
  EXPECT_EQ(p2->lvmInfo, 1u);
  EXPECT_EQ(p3->lvmInfo, 0u);
  EXPECT_STREQ(zrvGetDiskInfo(1)->descr, "First name");
  EXPECT_EQ(zrvGetDiskInfo(1)->lvmDiskSerial, 0x1234u);
  EXPECT_EQ(zrva->lvmPresent, 1u);
  EXPECT_EQ(zrva->lvmBootSerial, 0x55u);

  // A second sector with another disk name and serial marks its partition.
  info(s, "Other name", 0x9999, {entry(40063, 19937, 'F', std::string(20, 'V').c_str(), "Three", 3)});
  match(s, 40062);
  EXPECT_EQ(p3->warn2 & (ZRV_W2_LVM_DISKNAME | ZRV_W2_LVM_DISKSERIAL),
            ZRV_W2_LVM_DISKNAME | ZRV_W2_LVM_DISKSERIAL);
  EXPECT_EQ(p1->warn2 & ZRV_W2_LVM_DISKNAME, 0u);

  zrvMergeLvmDriveInfo(true);
  EXPECT_STREQ(p1->drive, "Cd");             // actual C:, LVM holds D
  EXPECT_STREQ(p2->drive, "-e");             // no letter, LVM holds E
  EXPECT_STREQ(p3->drive, "-f");
  EXPECT_NE(p3->warn2 & ZRV_W2_LVM_VOLNAME20, 0u);   // 20 characters, no terminator
}

TEST_F(LvmModelTest, MergeKeepsCorrelatedLettersAndNamesDriveLinkMembers)
{
  S_PARTINFO *p1 = zrvGetPartInfo(1), *p2 = zrvGetPartInfo(2), *p3 = zrvGetPartInfo(3);
  p1->lvmInfo = p2->lvmInfo = p3->lvmInfo = 1;
  p1->lvm = entry(63, 19937, 'c', "", "", 1);
  p2->lvm = entry(20000, 10000, 'E', "VOL", "", 2);
  p2->lvm.onMenu = 1;
  p3->lvm = entry(40063, 19937, 'E', "", "Named", 3);
  p3->lvm.onMenu = 1;
  p3->driveLinkCount = 3;
  p3->driveLinkIndex = 3;
  zrvMergeLvmDriveInfo(false);
  EXPECT_STREQ(p2->drive, "--");             // without preferLvm nothing changes
  EXPECT_STREQ(p2->blabel, "VOL");           // a volume name on the menu
  EXPECT_STREQ(p3->blabel, "Named");         // no volume: the partition name
  zrvMergeLvmDriveInfo(true);
  EXPECT_STREQ(p1->drive, "C:");             // same letter, any case
  EXPECT_STREQ(p3->drive, "e3");             // third member of a linked volume
}

TEST_F(LvmModelTest, ObsoleteEntriesAndEmptySectorsMatchNothing)
{
  u8 s[SECTORSIZE];
  info(s, "Nothing", 0x1, {});
  match(s, 62);
  EXPECT_EQ(zrvGetDiskInfo(1)->hasLvm, 0u);
  EXPECT_EQ(zrva->lvmPresent, 0u);
  info(s, "Gone", 0x1, {entry(77777, 10, 'G', "", "", 9)});
  Capture cap;
  match(s, 62);
  std::string out = cap.Stop();
  EXPECT_NE(out.find("Obsolete entry 0 in LVM DLAT at 0000003E"), std::string::npos) << out;
  EXPECT_EQ(zrvGetPartInfo(1)->lvmInfo, 0u);
}


// The views of the feature and table sectors: the class line where the
// sector has one, then the CRC check, then the values; the check works on a
// copy, so the sector shown stays as it was, also with a wrong CRC.
template <typename T>
std::vector<u8> lvmSector(void (*fill)(T *), bool rightCrc)
{
  T rec{};
  rec.sequenceNr.set(7);
  fill(&rec);
  std::vector<u8> s(SECTORSIZE, 0);
  memcpy(s.data(), &rec, sizeof rec);
  zrvLvmSetCrc(s.data(), ZRV_LVM_CRC_FEAT);
  if (!rightCrc) s[ZRV_LVM_CRC_FEAT] ^= 0xFF;
  return s;
}

TEST_F(LvmModelTest, FeatureAndTableViewsShowClassCrcAndValuesInOrder)
{
  struct {
    u8 type;
    std::vector<u8> sector;
    std::vector<const char *> lines;   // in this order
  } cases[] = {
    {'d', lvmSector<S_LVDLF>([](S_LVDLF *r) {
       r->featureClass.set(1); r->topOfClass.set(1); r->linksInUse.set(1);
       r->links[0].diskSerial.set(0x11); r->links[0].partSerial.set(0x22);
     }, true),
     {"LVM Feature class :          1 = ", "Aggregate", "Top of Class: Yes", "LVM sectorCRC", "checked, OK",
      "sequence number : 7", " 0: DriveSerial# : 0x00000011,  Part Serial# : 0x00000022"}},
    {'D', lvmSector<S_LVDLT>([](S_LVDLT *r) {
       r->links[0].diskSerial.set(0x11); r->links[0].partSerial.set(0x22);
     }, true),
     {"LVM sectorCRC", "checked, OK", "sequence number : 7", " 0: DriveSerial# : 0x00000011",
      "Nr of links used : 1"}},
    {'f', lvmSector<S_LVBBF>([](S_LVBBF *r) { r->featureClass.set(2); }, false),
     {"LVM Feature class :          2 = ", "Volume", "Top of Class: No", "LVM sectorCRC", "BAD!",
      "sequence number : 7"}},
    {'F', lvmSector<S_LVBBT>([](S_LVBBT *r) {
       r->pairs[0].badSector.set(5); r->pairs[0].replacement.set(9); r->pairs[1].badSector.set(0xFFFFFFFFu);
     }, true),
     {"LVM sectorCRC", "checked, OK", "sequence number : 7", " 0: Bad sector # : 0x00000005,  Replacement sect : "
      "0x00000009", "Nr of links used : 1"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    const std::vector<u8> before = c.sector;
    Capture out;
    EXPECT_EQ(zrvFdskLvmDisplay(c.type, c.sector.data()), 0u);
    const std::string text = out.Text();
    size_t at = 0;
    for (const char *line : c.lines) {
      size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << text;
      at = found + strlen(line);
    }
    EXPECT_EQ(text.find("Feature class") != std::string::npos, c.type == 'd' || c.type == 'f') << text;
    EXPECT_EQ(c.sector, before);
  }
}

}  // namespace
