// OS/2 LVM information in the model: the checksum rule of the sectors, the
// matching of information sectors to partitions, and the merge of LVM
// letters and names into the partition records.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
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

} // namespace
