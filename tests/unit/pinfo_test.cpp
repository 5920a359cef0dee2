// The disk and partition model: accessors, lookups, the sort order, the
// packed layouts of partition save files, allocation.
#include <gtest/gtest.h>
#include <cstdlib>
#include <vector>
#include "engine/core/zrv.h"
#include "tests/unit/zrvtestutil.h"
#include "engine/partition/zrvpart.h"
#include "tests/unit/partmodel.h"

using partmodel::Part;

namespace {

// Disk 1: primaries 1 (C:) and 2 (D:, unreadable boot sector), logical 3 (D:)
// whose EBR sits at 40000; free space after it. Disk 2: primary 4 (E:) and
// primary 5 directly behind it, no free space after 5.
const Part kParts[] = {
  {1, 63, 19999, true, 0, "C:", 0},
  {1, 20000, 29999, true, 0, "D:", ZRV_W1_BOOTSECTOR},
  {1, 40063, 59999, false, 40000, "D:", 0},
  {2, 63, 9999, true, 0, "E:", 0},
  {2, 10000, 19999, true, 0, "", 0},
};

struct ModelTest : EngineTest {
  void SetUp() override
  {
    EngineTest::SetUp();
    partmodel::build(2, 16, 63, 100, kParts, 5);
    partmodel::addFree(1, 1, 0, 62, 0xF1);
    partmodel::addFree(1, 3, 30000, 39999, 0xF2);
    partmodel::addFree(1, 6, 60000, 100799, 0xF3);   // last area: zrvNrPart + disk
    partmodel::addFree(2, 4, 0, 62, 0xF1);
  }
  void TearDown() override { zrvFreeDiskInfo(); EngineTest::TearDown(); }
};

TEST_F(ModelTest, IdsOutOfRangeGiveNothing)
{
  EXPECT_EQ(zrvGetPartInfo(0), nullptr);
  EXPECT_EQ(zrvGetPartInfo(6), nullptr);
  ASSERT_NE(zrvGetPartInfo(5), nullptr);
  EXPECT_EQ(zrvGetPartInfo(5)->basePsn, 10000u);
  EXPECT_EQ(zrvGetDiskInfo(0), nullptr);          // element 0 exists but is no disk
  EXPECT_EQ(zrvGetDiskInfo(3), nullptr);
  EXPECT_EQ(zrvGetDiskInfo(2)->disknr, 2u);
  EXPECT_EQ(zrvPartitionableDisks(), 2u);
  EXPECT_EQ(zrvPartitions(), 5u);
}

TEST_F(ModelTest, DriveLetterLookup)
{
  struct { const char *drive; u16 pid; } cases[] = {
    {"C:", 1},
    {"c", 1},          // first character, any case
    {"e:", 4},         // the last partition that has a letter
    {"D:", 3},         // higher PID wins ...
    {"Z:", 0},
    {"", 0},
  };
  for (auto &c : cases) EXPECT_EQ(zrvDrive2PartId(c.drive), c.pid) << c.drive;
  // ... unless it has the unreadable-boot-sector bit: then the next one down
  zrvPartInfo[2].warn1 = ZRV_W1_BOOTSECTOR;
  EXPECT_EQ(zrvDrive2PartId("D:"), 2u);            // every match has the bit: lowest
  zrvPartInfo[1].warn1 = 0;
  EXPECT_EQ(zrvDrive2PartId("D:"), 2u);
}

TEST_F(ModelTest, FreeAreaLookups)
{
  ASSERT_NE(zrvGetFreeInfo(6), nullptr);
  EXPECT_EQ(zrvGetFreeInfo(6)->basePsn, 60000u);
  EXPECT_EQ(zrvGetFreeInfo(4)->disknr, 2u);        // searched over the disks
  EXPECT_EQ(zrvGetFreeInfo(9), nullptr);
  // The area directly after a partition: the one with id PID + 1 ...
  ASSERT_NE(zrvGetFreeAfter(2), nullptr);
  EXPECT_EQ(zrvGetFreeAfter(2)->basePsn, 30000u);
  // ... or for the last one of a disk the trailing area.
  ASSERT_NE(zrvGetFreeAfter(3), nullptr);
  EXPECT_EQ(zrvGetFreeAfter(3)->id, 6u);
  EXPECT_EQ(zrvGetFreeAfter(1), nullptr);          // partition 2 follows directly
  EXPECT_EQ(zrvGetFreeAfter(4), nullptr);
  EXPECT_EQ(zrvGetFreeAfter(5), nullptr);          // disk 2 ends with it
  EXPECT_EQ(zrvGetFreeAfter(0), nullptr);
}

TEST_F(ModelTest, SectorToPartition)
{
  struct { u16 disk; u32 psn; u16 pid; } cases[] = {
    {1, 63, 1}, {1, 19999, 1}, {1, 20000, 2},
    {1, 40000, 3},     // the EBR sector belongs to its logical partition
    {1, 40030, 3},     // so does the gap behind it
    {1, 39999, 0}, {1, 60000, 0}, {1, 0, 0},
    {2, 63, 4}, {2, 19999, 5}, {3, 100, 0},
  };
  for (auto &c : cases) EXPECT_EQ(zrvDiskPsn2PartId(c.disk, c.psn), c.pid) << c.disk << " " << c.psn;
}

TEST_F(ModelTest, LvmSerialLookup)
{
  zrvPartInfo[2].lvmInfo = 1;
  zrvPartInfo[2].lvm.partSerial.set(0x1234);
  zrvPartInfo[4].lvmInfo = 0;
  zrvPartInfo[4].lvm.partSerial.set(0x5678);          // without lvmInfo: not matched
  EXPECT_EQ(zrvLvmSnP2PartId(1, 0x1234), 3u);
  EXPECT_EQ(zrvLvmSnP2PartId(2, 0x1234), 0u);
  EXPECT_EQ(zrvLvmSnP2PartId(2, 0x5678), 0u);
}

TEST(PartInfoSort, ByDiskThenStart)
{
  std::vector<S_PARTINFO> v(4);
  u16 disks[] = {2, 1, 2, 1};
  u32 bases[] = {100, 500, 50, 63};
  for (int i = 0; i < 4; i++) {
    v[i] = S_PARTINFO{};
    v[i].disknr = disks[i];
    v[i].basePsn = bases[i];
  }
  qsort(v.data(), v.size(), sizeof(S_PARTINFO), zrvComparePartInfo);
  EXPECT_EQ(v[0].basePsn, 63u);
  EXPECT_EQ(v[1].basePsn, 500u);
  EXPECT_EQ(v[2].basePsn, 50u);
  EXPECT_EQ(v[3].basePsn, 100u);
  EXPECT_EQ(zrvComparePartInfo(&v[0], &v[0]), 0);
}

TEST(PartInfoSizeClass, OddAndGrowingWithTheSize)
{
  u16 last = 0;
  for (u32 mib : {0u, 1u, 2u, 3u, 4u, 100u, 1000u, 100000u, 2000000u}) {
    u16 c = zrvSizeClass(mib * 2048);
    EXPECT_EQ(c & 1, 1) << mib;
    EXPECT_GE(c, last) << mib;
    last = c;
  }
  EXPECT_EQ(zrvSizeClass(0), 1u);
  EXPECT_EQ(zrvSizeClass(4 * 2048), 5u);
}

TEST(PartInfoPacked, SaveFileOffsetsOfTheDiskRecord)
{
  S_DISKINFO d{};
  d.cylinders = 1000;
  d.heads = 255;
  d.sectors = 63;
  d.cylSize = 16065;
  d.disksects = 16065000;
  d.ntSignature = 0xA1B2C3D4;
  d.bps = 512;
  memcpy(d.devName, "/dev/a-device-name-that-is-long-enough-for-39", 39);
  S_DISKINFO_FILE f;
  zrvPackDiskInfo(&d, &f);
  const u8 *b = reinterpret_cast<const u8 *>(&f);
  auto u32at = [&](int o) { u32 v; memcpy(&v, b + o, 4); return v; };
  // offsets within the record; a save file has it at byte 384
  EXPECT_EQ(u32at(400 - 384), 1000u);
  EXPECT_EQ(u32at(404 - 384), 255u);
  EXPECT_EQ(u32at(408 - 384), 63u);
  EXPECT_EQ(u32at(426 - 384), 16065u);
  EXPECT_EQ(u32at(430 - 384), 16065000u);
  EXPECT_EQ(u32at(442 - 384), 0xA1B2C3D4u);
  EXPECT_EQ(b[475 - 384] | (b[476 - 384] << 8), 512);
  EXPECT_EQ(memcmp(b + 97, "/dev/a-device-name-that-is-long-enough-", 31), 0);
  S_DISKINFO back;
  zrvUnpackDiskInfo(&f, &back);
  EXPECT_EQ(back.cylSize, 16065u);
  EXPECT_EQ(back.devName[39], 0);
}

TEST(PartInfoPacked, PartitionRecordKeepsItsFieldsInOrder)
{
  S_PARTINFO p{};
  p.id = 7;
  p.pitype = ZRV_PI_PARTITION;
  p.entry.type = 0x07;
  p.basePsn = 0x11223344;
  p.lastPsn = 0x55667788;
  snprintf(p.descr, sizeof p.descr, "%s", "Inst-FSys");
  S_PARTINFO_FILE f;
  zrvPackPartInfo(&p, &f);
  const u8 *b = reinterpret_cast<const u8 *>(&f);
  EXPECT_EQ(b[0], 7);
  EXPECT_EQ(b[5 + 4], 0x07);                      // the entry's type byte
  u32 v;
  memcpy(&v, b + 37, 4);
  EXPECT_EQ(v, 0x11223344u);
  memcpy(&v, b + 41, 4);
  EXPECT_EQ(v, 0x55667788u);
  EXPECT_EQ(memcmp(b + 201, "Inst-FS", 7), 0);     // what fits in the 208 saved bytes
}

TEST(PartInfoAlloc, FollowsTheMediaMapAndFreesItsLists)
{
  zrvFreeDiskInfo();
  ASSERT_EQ(zrvGetDiskCount(false), 0u);
  EXPECT_EQ(zrvAllocDiskInfo(false), (u32)ZRV_NO_DEVICE);
  EXPECT_EQ(zrvDiskInfo, nullptr);
  u16 a = 0, b = 0;
  ASSERT_EQ(zrvMakeVirtualDisk(10, 16, 63, &a), 0u);
  ASSERT_EQ(zrvMakeVirtualDisk(10, 16, 63, &b), 0u);
  ASSERT_EQ(zrvAllocDiskInfo(false), 0u);
  EXPECT_EQ(zrvDisks, 2u);
  EXPECT_EQ(zrvNrPart, 0u);
  // lists hang off the disks; freeing takes them along (the sanitizer build
  // reports what stays behind)
  zrvDiskInfo[1].freeHead = partmodel::newFree(1, 1, 0, 99, 0xF3, 16, 63, 10);
  zrvDiskInfo[1].freeHead->freeLink = partmodel::newFree(1, 2, 200, 299, 0xF3, 16, 63, 10);
  zrvDiskInfo[2].ebrHead = partmodel::newFree(2, 0, 0, 99, 0x05, 16, 63, 10);
  zrvDiskInfo[2].ebrHead->ebrLink = partmodel::newFree(2, 0, 100, 199, 0x05, 16, 63, 10);
  zrvFreeDiskInfo();
  EXPECT_EQ(zrvDiskInfo, nullptr);
  EXPECT_EQ(zrvPartInfo, nullptr);
  EXPECT_EQ(zrvDisks, 0u);
  EXPECT_EQ(zrvRemoveVirtualDisk(a), 0u);
  EXPECT_EQ(zrvRemoveVirtualDisk(b), 0u);
}

}  // namespace
