// The FAT mode's store of FAT parts: a chain that jumps between the two ends
// of a FAT32 costs about the reads of the same chain in order, on a volume
// made by mkfs.fat whose FATs the test rewrites; the device counts the reads.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/fat/zrvfat.h"
#include "tests/support/faultdev.h"
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

class FatStore : public StoreTest {
protected:
  std::vector<u8> rb = std::vector<u8>(RBUF_BYTES), bb = std::vector<u8>(BREC_BYTES);
  TempImage img;
  FaultDevice dev;

  void TearDown() override
  {
    if (fat) {
      EXPECT_EQ(zrvFatClose(), 0u);
    }
    zrvtInitStoreInfo();
    StoreTest::TearDown();
  }

  // Writes the chains (first cluster, the clusters after it) into both FATs
  // of the 64 MiB FAT32 volume made for the test, then opens it.
  void Open(const std::vector<std::vector<u32>> &chains)
  {
    std::string cmd = std::string("truncate -s 64M ") + img.Path() + " && /usr/sbin/mkfs.fat -F 32 -s 1 " +
                      img.Path() + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    std::fstream f(img.Path(), std::ios::in | std::ios::out | std::ios::binary);
    u8 boot[512];
    f.read((char *)boot, sizeof boot);
    const S_BOOTR *b = zrvOnDisk<S_BOOTR>(boot, sizeof boot);
    ASSERT_NE(b, nullptr);
    u64 fat1 = b->ReservedSectors.get(), size = b->f32.FatSectors32.get();
    for (const auto &chain : chains) {
      for (size_t i = 0; i < chain.size(); i++) {
        u32 next = i + 1 < chain.size() ? chain[i + 1] : 0x0FFFFFFF;
        for (u64 copy = 0; copy < 2; copy++) {
          f.seekp((std::streamoff)((fat1 + copy * size) * 512 + 4ull * chain[i]));
          f.write((const char *)&next, 4);
        }
      }
    }
    f.close();
    dev.files = true;
    dev.Install();
    rbuf = rb.data();
    brec = bb.data();
    ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
    ASSERT_EQ(zrvtRead(0, 0, 2, brec), 0u);
    zrva->batch = 1;
    Capture quiet;
    ASSERT_EQ(zrvFatInit("FAT32"), 0u);
  }

  // Device reads of one walk of the chain from `first` with nothing held.
  u32 WalkReads(u32 first, u32 clusters, u32 extents)
  {
    zrvFatStoreDrop();
    u32 before = dev.reads, count = 0;
    S_SPACE *space = nullptr;
    u8 errors = 0;
    EXPECT_EQ(zrvFatAllocChain(first, 0, &errors, &count, &space), clusters);
    EXPECT_EQ(count, extents);
    EXPECT_EQ(errors, 0);
    free(space);
    return dev.reads - before;
  }
};

TEST_F(FatStore, AChainBetweenTheEndsOfTheFatCostsTheReadsOfOneInOrder)
{
  const u32 n = 16384;                 // four parts of the FAT in order
  std::vector<u32> ordered, alternating;
  for (u32 i = 0; i < n; i++) ordered.push_back(100 + i);
  const u32 top = 120000;              // near the FAT's end (mkfs.fat gives some 130000)
  for (u32 i = 0; i < n / 2; i++) {
    alternating.push_back(40000 + i);
    alternating.push_back(top - i);
  }
  ASSERT_NO_FATAL_FAILURE(Open({ordered, alternating}));
  ASSERT_GT(fat->MaxCluster, top);
  u32 inOrder = WalkReads(100, n, 1);
  u32 jumping = WalkReads(40000, n, n);
  EXPECT_GE(inOrder, 4u);
  EXPECT_LE(jumping * 2, inOrder * 3) << inOrder << " reads in order, " << jumping << " jumping";
  // held, the parts are not read again
  zrvFatStoreDrop();
  u32 count = 0;
  S_SPACE *space = nullptr;
  zrvFatAllocChain(40000, 0, nullptr, &count, &space);
  free(space);
  u32 before = dev.reads;
  zrvFatAllocChain(40000, 0, nullptr, &count, &space);
  free(space);
  EXPECT_EQ(dev.reads, before);
}

TEST_F(FatStore, AWriteToTheStoreDropsWhatWasHeld)
{
  ASSERT_NO_FATAL_FAILURE(Open({{100, 101, 102}}));
  EXPECT_EQ(zrvFatValue(101), 102u);
  // the FAT entry rewritten through the store: the next lookup reads it again
  std::vector<u8> sector(512);
  u32 lsn = fat->CacheLsn + 101 * 4 / 512;
  ASSERT_EQ(zrvtRead(0, lsn, 1, sector.data()), 0u);
  u32 end = 0x0FFFFFFF;
  memcpy(&sector[101 * 4 % 512], &end, 4);
  ASSERT_EQ(zrvtWrite(0, lsn, 1, sector.data()), 0u);
  EXPECT_EQ(zrvFatValue(101), 0x0FFFFFFFu);
}

}  // namespace
