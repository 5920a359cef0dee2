// Little-endian field access: the byte order, the full width of every size
// (high bytes must not be lost to narrower arithmetic) and unaligned places.
#include <gtest/gtest.h>
#include "support/qxle.h"
#include <cstring>

TEST(LittleEndian, ReadsAndWritesEveryWidthAtAnyOffset)
{
  u8 buf[16];
  for (int i = 0; i < 16; i++) buf[i] = (u8)(0xF1 + i);    // high bit set everywhere
  for (int at = 0; at < 4; at++) {                           // aligned and unaligned
    const u8 *p = buf + at;
    u16 v16 = (u16)(p[0] | p[1] << 8);
    u32 v32 = (u32)v16 | (u32)p[2] << 16 | (u32)p[3] << 24;
    u64 v64 = (u64)v32 | (u64)p[4] << 32 | (u64)p[5] << 40 | (u64)p[6] << 48 | (u64)p[7] << 56;
    EXPECT_EQ(QxLe16(p), v16);
    EXPECT_EQ(QxLe32(p), v32);
    EXPECT_EQ(QxLe64(p), v64);

    u8 out[16] = {};
    QxPutLe64(out + at, v64);
    EXPECT_EQ(memcmp(out + at, p, 8), 0);
    QxPutLe32(out + at, 0);
    QxPutLe16(out + at, v16);
    EXPECT_EQ(QxLe64(out + at), (v64 & 0xFFFFFFFF00000000ull) | v16);
  }
  const u8 known[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(QxLe16(known), 0x0201u);
  EXPECT_EQ(QxLe32(known), 0x04030201u);
  EXPECT_EQ(QxLe64(known), 0x8807060504030201ull);
}
