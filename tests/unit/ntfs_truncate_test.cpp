// Shrinking an NTFS volume: the boot record and its spare copy get the new
// total, $Bitmap and $BadClus:$Bad the new size, never below the data in
// use; the oracles still read the volume.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/ntfs/zrvntfs.h"
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

class NtfsTruncate : public StoreTest {
protected:
  // the buffers the program allocates at start-up (the state is put back)
  std::vector<u8> rb = std::vector<u8>(RBUF_BYTES), bb = std::vector<u8>(BREC_BYTES);

  // An 8 MiB volume made by mkntfs with `options`, opened in the NTFS mode.
  void OpenNtfs(TempImage &img, const std::string &options)
  {
    std::string cmd = std::string("truncate -s 8M ") + img.Path() + " && /usr/sbin/mkntfs -q -F -Q -T " + options +
                      img.Path() + " >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    rbuf = rb.data();
    brec = bb.data();
    ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
    ASSERT_EQ(zrvtRead(0, 0, 2, brec), 0u);
    zrva->batch = 1;
    ASSERT_EQ(zrvNtfsInit("NTFS"), 0u);
  }
};

std::vector<u8> sectorAt(const std::string &bytes, u64 lsn)
{
  return std::vector<u8>(bytes.begin() + (long)(lsn * 512), bytes.begin() + (long)(lsn * 512 + 512));
}

TEST_F(NtfsTruncate, WritesBothCopiesOrNothing)
{
  TempImage img;
  ASSERT_NO_FATAL_FAILURE(OpenNtfs(img, "-c 4096 "));
  ASSERT_EQ(zrvNtfsAllocMap("~"), 0u);
  u32 min = zrva->FsMinSize;
  ASSERT_GT(min, 8u);
  ASSERT_LT(min + 64, 16384u);
  std::string before = img.Bytes();

  // below the data in use and the spare boot record after it (which the
  // minimum counts), or below one cluster: refused, nothing written
  for (u32 size : {min - 1, min - 2, 8u, 0u}) {
    EXPECT_EQ(zrvNtfsTruncate(size, nullptr), (u32)ZRV_BAD_VALUE) << size;
    EXPECT_EQ(img.Bytes(), before) << size;
  }

  // what may change: the boot record and its spare, the records of $Bitmap
  // (6) and $BadClus (8), and $Bitmap's data
  u32 n = min + 64;
  std::set<u64> may = {0, n - 1};
  for (u32 rec : {6u, 8u}) {
    for (u32 i = 0; i < ntfs->MftRecSize; i++) may.insert(zrvNtfsMft2Lsn(rec) + i);
  }
  u8 st = 0;
  NTFS_EXTENTS ext;
  ASSERT_EQ(zrvNtfsMftLsn2Alloc(zrvNtfsMft2Lsn(6), NTFS_AT_DATA, &st, &ext), 0u);
  for (u32 i = 0; i < ext.count; i++) {
    for (u32 k = 0; k < ext.space[i].size; k++) may.insert(ext.space[i].start + k);
  }
  ASSERT_EQ(zrvNtfsTruncate(n, nullptr), 0u);
  std::string after = img.Bytes();
  std::vector<u8> first = sectorAt(after, 0), spare = sectorAt(after, n - 1);
  EXPECT_EQ(first, spare);
  EXPECT_EQ(QxLe64(&first[0x28]), (u64)n - 1);
  for (u64 lsn = 0; lsn < after.size() / 512; lsn++) {
    if (may.count(lsn)) continue;
    ASSERT_EQ(sectorAt(after, lsn), sectorAt(before, lsn)) << lsn;
  }
  EXPECT_EQ(zrvNtfsClose(), 0u);
  // the volume ends where the boot record says: ntfs-3g finds it consistent
  std::string part = std::string(img.Path()) + ".part";
  std::string check = "head -c " + std::to_string((u64)n * 512) + " " + img.Path() + " >" + part +
                      " && /usr/sbin/ntfsresize -i -f " + part + " 2>&1 | grep -q 'You might resize'" +
                      " && fsstat " + part + " >/dev/null 2>&1 && /usr/bin/ntfsls -a -s " + part +
                      " | grep -q '\\$MFT'; rc=$?; rm -f " + part + "; exit $rc";
  EXPECT_EQ(system(check.c_str()), 0) << check;
}


// The record iterator keeps its position in the mode's state: a volume
// opened anew starts at record 0, whatever an earlier walk left.
TEST_F(NtfsTruncate, TheRecordIteratorStartsAfreshWithTheMode)
{
  TempImage img;
  ASSERT_NO_FATAL_FAILURE(OpenNtfs(img, ""));
  u32 record = 0;
  u32 first = zrvNtfsLsnItterator(0, nullptr, &record);
  EXPECT_EQ(record, 0u);
  u32 second = zrvNtfsLsnItterator(0, nullptr, &record);
  EXPECT_EQ(record, 1u);
  EXPECT_GT(second, first);
  EXPECT_EQ(zrvNtfsClose(), 0u);
  ASSERT_EQ(zrvtRead(0, 0, 2, brec), 0u);
  ASSERT_EQ(zrvNtfsInit("NTFS"), 0u);
  EXPECT_EQ(zrvNtfsLsnItterator(0, nullptr, &record), first);
  EXPECT_EQ(record, 0u);
  EXPECT_EQ(zrvNtfsClose(), 0u);
}

}  // namespace
