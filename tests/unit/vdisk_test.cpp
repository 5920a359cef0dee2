// Memory virtual disks: sparse storage, read-back, zeros, list order, limits.
#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "engine/core/zrvmedia.h"
#include "tests/unit/zrvtestutil.h"

namespace {

// Creates memory disks through the engine calls, writes and reads sectors by number, and compares
// both the data and the bookkeeping in the global zrvvdisk: the node list and the stored, reads,
// writes and found counters. Slots are a shared, limited resource, so make() notes the number of a
// disk it creates and TearDown gives those slots back before the base fixture closes. A disk left
// behind would take one of the 23 slots that the last test fills.
struct VdiskTest : EngineTest {
  std::vector<u16> made;
  // Uses EXPECT because the ASSERT macros need a function that returns void. If creation fails and
  // nr stays 0, TearDown passes on a number that removal refuses, which does no harm.
  u16 make(u32 c, u32 h, u32 s)
  {
    u16 nr = 0;
    EXPECT_EQ(zrvMakeVirtualDisk(c, h, s, &nr), 0u);
    made.push_back(nr);
    return nr;
  }
  void TearDown() override
  {
    for (u16 nr : made) (void)zrvRemoveVirtualDisk(nr);   // a case may have removed some itself
    EngineTest::TearDown();
  }
};

std::vector<u32> listPsns(u16 nr)
{
  std::vector<u32> psns;
  for (S_VDNODE *n = zrvvdisk[nr].first; n != nullptr; n = n->next) psns.push_back(n->psn);
  return psns;
}

TEST_F(VdiskTest, WritesReadBackAndUnwrittenSectorsAreZero)
{
  u16 nr = make(100, 255, 63);
  u8 data[512], back[512];
  // These are the first and last sector of the disk and two between. The pattern starts at psn * 7
  // cut to a byte, here 0, 185, 177 and 181, so data from a wrong sector shows up.
  for (u32 psn : {0u, 63u, 1234567u, 100u * 255 * 63 - 1}) {
    for (int i = 0; i < 512; i++) data[i] = (u8)(psn * 7 + i);
    ASSERT_EQ(zrvWriteVdiskSector(nr, psn, data), 0u);
    memset(back, 0xAA, sizeof back);
    ASSERT_EQ(zrvReadVdiskSector(nr, psn, back), 0u);
    EXPECT_EQ(memcmp(data, back, 512), 0) << psn;
  }
  // Every sector between the written ones reads as zeros, also after the
  // hint moved past it.
  for (u32 psn : {1u, 62u, 64u, 1234566u, 1234568u}) {
    memset(back, 0xAA, sizeof back);
    ASSERT_EQ(zrvReadVdiskSector(nr, psn, back), 0u);
    EXPECT_TRUE(std::all_of(back, back + 512, [](u8 b) { return b == 0; })) << psn;
  }
  // The disk ends at its geometry.
  EXPECT_EQ(zrvReadVdiskSector(nr, 100u * 255 * 63, back), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvWriteVdiskSector(nr, 100u * 255 * 63, data), (u32)ZRV_SN_LIMIT);
}

TEST_F(VdiskTest, ZeroSectorsStoreNothingButOverwriteStoredOnes)
{
  u16 nr = make(10, 16, 63);
  u8 zero[512] = {}, data[512], back[512];
  memset(data, 0x5A, sizeof data);
  ASSERT_EQ(zrvWriteVdiskSector(nr, 50, zero), 0u);
  EXPECT_EQ(u32(zrvvdisk[nr].stored), 1u);             // only the PSN 0 node
  ASSERT_EQ(zrvWriteVdiskSector(nr, 50, data), 0u);
  EXPECT_EQ(u32(zrvvdisk[nr].stored), 2u);
  ASSERT_EQ(zrvWriteVdiskSector(nr, 50, zero), 0u);
  EXPECT_EQ(u32(zrvvdisk[nr].stored), 2u);             // a node is never removed
  ASSERT_EQ(zrvReadVdiskSector(nr, 50, back), 0u);
  EXPECT_EQ(memcmp(back, zero, 512), 0);
  // The first zero write counts as well, although it stored nothing.
  EXPECT_EQ(u32(zrvvdisk[nr].writes), 3u);
  EXPECT_EQ(u32(zrvvdisk[nr].reads), 1u);
  EXPECT_EQ(u32(zrvvdisk[nr].found), 2u);              // the overwrite and the read
}

TEST_F(VdiskTest, ListStaysSortedWhateverTheWriteOrder)
{
  u16 nr = make(10, 16, 63);
  u8 data[512];
  memset(data, 1, sizeof data);
  // New nodes land at the end (10, 600) and between others (5, 7, 6, 599). PSN 0 has had its node
  // since creation, so writing it must not add a second one.
  for (u32 psn : {10u, 5u, 7u, 600u, 6u, 0u, 599u}) ASSERT_EQ(zrvWriteVdiskSector(nr, psn, data), 0u);
  EXPECT_EQ(listPsns(nr), (std::vector<u32>{0, 5, 6, 7, 10, 599, 600}));
}

TEST_F(VdiskTest, ReadsOfANewDiskCountButFindNothing)
{
  u16 nr = make(10, 16, 63);
  u8 back[512];
  ASSERT_EQ(zrvReadVdiskSector(nr, 77, back), 0u);
  EXPECT_EQ(u32(zrvvdisk[nr].reads), 1u);
  EXPECT_EQ(u32(zrvvdisk[nr].found), 0u);
}

TEST_F(VdiskTest, TerabyteDiskWithTenSectorsStaysSmall)
{
  // 1 TiB: 133675 cylinders of 255 x 63 sectors.
  u16 nr = make(133675, 255, 63);
  u8 data[512], back[512];
  for (u32 i = 0; i < 10; i++) {
    u32 psn = i * 200000000u + 1;
    // The fill runs from 1 to 10, because a sector of zeros would get no node and the count of 11
    // would fail.
    memset(data, (int)(i + 1), sizeof data);
    ASSERT_EQ(zrvWriteVdiskSector(nr, psn, data), 0u);
  }
  EXPECT_EQ(u32(zrvvdisk[nr].stored), 11u);
  EXPECT_EQ(listPsns(nr).size(), 11u);
  for (u32 i = 0; i < 10; i++) {
    ASSERT_EQ(zrvReadVdiskSector(nr, i * 200000000u + 1, back), 0u);
    EXPECT_EQ(back[0], (u8)(i + 1));
  }
  ASSERT_EQ(zrvReadVdiskSector(nr, 2147483000u, back), 0u);   // near the end
  EXPECT_EQ(back[0], 0);
}

TEST_F(VdiskTest, TwentyThreeSlotsThenRefusedAndFreedSlotsComeBack)
{
  u16 before = zrvGetVirtualDisks();
  std::vector<u16> got;
  u16 nr;
  while (zrvMakeVirtualDisk(1, 1, 1, &nr) == 0) {
    got.push_back(nr);
    made.push_back(nr);
    // Stops the loop if creation goes on succeeding past the limit.
    ASSERT_LE(got.size(), 23u);
  }
  EXPECT_EQ(before + got.size(), 23u);
  EXPECT_EQ(zrvGetVirtualDisks(), 23u);
  EXPECT_EQ(zrvMakeVirtualDisk(1, 1, 1, &nr), (u32)ZRV_NO_DEVICE);
  ASSERT_EQ(zrvRemoveVirtualDisk(got[3]), 0u);
  EXPECT_EQ(zrvRemoveVirtualDisk(got[3]), (u32)ZRV_NO_DEVICE);
  // The other slots are still taken, so the freed one is the one answer possible.
  EXPECT_EQ(zrvvGetFreeVirtSlot(), got[3]);
  EXPECT_EQ(zrvRemoveVirtualDisk(0), (u32)ZRV_NO_DEVICE);
  EXPECT_EQ(zrvRemoveVirtualDisk(24), (u32)ZRV_NO_DEVICE);
  u8 back[512];
  EXPECT_EQ(zrvReadVdiskSector(got[3], 0, back), (u32)ZRV_NO_DEVICE);
}

}  // namespace
