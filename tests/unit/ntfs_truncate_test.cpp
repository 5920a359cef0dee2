// Shrinking an NTFS volume: the boot record and its spare copy get the new
// total, never below the data in use; the oracles still read the volume.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/ntfs/zrvntfs.h"
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class NtfsTruncate : public StoreTest {};

std::vector<u8> sectorAt(const std::string &bytes, u64 lsn)
{
  return std::vector<u8>(bytes.begin() + (long)(lsn * 512), bytes.begin() + (long)(lsn * 512 + 512));
}

TEST_F(NtfsTruncate, WritesBothCopiesOrNothing)
{
  TempImage img;
  std::string cmd = std::string("truncate -s 8M ") + img.Path() + " && /usr/sbin/mkntfs -q -F -Q -T -c 4096 " +
                    img.Path() + " >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  // the buffers the program allocates at start-up (the state is put back)
  std::vector<u8> rb(RBUF_BYTES), bb(BREC_BYTES);
  rbuf = rb.data();
  brec = bb.data();
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  ASSERT_EQ(zrvtRead(0, 0, 2, brec), 0u);
  zrva->batch = 1;
  ASSERT_EQ(zrvNtfsInit("NTFS"), 0u);
  ASSERT_EQ(zrvNtfsAllocMap(0, (uintptr_t)"~", 0), 0u);
  u32 min = zrva->FsMinSize;
  ASSERT_GT(min, 8u);
  ASSERT_LT(min + 64, 16384u);
  std::string before = img.Bytes();

  // below the data in use, or below one cluster: refused, nothing written
  for (u32 size : {min - 1, 8u, 0u}) {
    EXPECT_EQ(zrvNtfsTruncate(size, 0, 0), (u32)ZRV_BAD_VALUE) << size;
    EXPECT_EQ(img.Bytes(), before) << size;
  }

  u32 n = min + 64;
  ASSERT_EQ(zrvNtfsTruncate(n, 0, 0), 0u);
  std::string after = img.Bytes();
  std::vector<u8> first = sectorAt(after, 0), spare = sectorAt(after, n - 1);
  EXPECT_EQ(first, spare);
  EXPECT_EQ(QxLe64(&first[0x28]), (u64)n - 1);
  // only the two sectors changed
  for (u64 lsn = 0; lsn < after.size() / 512; lsn++) {
    if (lsn == 0 || lsn == n - 1) continue;
    ASSERT_EQ(sectorAt(after, lsn), sectorAt(before, lsn)) << lsn;
  }
  zrvNtfsClose(0, 0, 0);
  std::string check = std::string("fsstat ") + img.Path() + " >/dev/null 2>&1 && /usr/bin/ntfsls -a -s " + img.Path() +
                      " | grep -q '\\$MFT'";
  EXPECT_EQ(system(check.c_str()), 0) << check;
}

}  // namespace
