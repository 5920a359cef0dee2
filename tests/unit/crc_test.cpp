// CRC-32, LVM CRC and HPFS checksum against known vectors and independent
// implementations (a bitwise CRC here, Python's zlib.crc32 as a process).
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

// Bit by bit, no table: an independent reading of the same polynomial.
static u32 bitwiseCrc32(const u8 *p, size_t n)
{
  u32 crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

TEST(Crc32, KnownVectors)
{
  struct { const char *text; u32 crc; } cases[] = {
    {"", 0x00000000},
    {"a", 0xE8B7BE43},
    {"abc", 0x352441C2},
    {"123456789", 0xCBF43926},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (auto &c : cases) {
    u32 len = (u32)strlen(c.text);
    EXPECT_EQ(QxCrc32(c.text, len), c.crc) << c.text;
    // The LVM CRC is the same register, not complemented.
    EXPECT_EQ(QxCalculateLvmCrc(c.text, len), ~c.crc) << c.text;
  }
  EXPECT_EQ(QxCalculateLvmCrc("abc", 3), 0xCADBBE3Du);
  EXPECT_EQ(QxCalculateLvmCrc("", 0), 0xFFFFFFFFu);
}

TEST(Crc32, TableIsTheReflectedPolynomial)
{
  for (u32 n = 0; n < 256; n++) {
    u32 c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    ASSERT_EQ(crc32Table[n], c) << n;
  }
}

TEST(Crc32, MatchesBitwiseReferenceOnRandomBuffers)
{
  std::mt19937 rng(4711);
  for (u32 len : {1u, 7u, 512u, 4096u, 32256u, 64512u}) {
    std::vector<u8> buf(len);
    for (auto &b : buf) b = (u8)rng();
    u32 ref = bitwiseCrc32(buf.data(), len);
    EXPECT_EQ(QxCrc32(buf.data(), len), ref) << len;
    EXPECT_EQ(QxCalculateLvmCrc(buf.data(), len), ~ref) << len;
  }
}

// The sliced form against the bytewise one: every length around the
// eight-byte steps, at every alignment of the start.
TEST(Crc32, SlicedMatchesBytewise)
{
  std::mt19937 rng(2026);
  std::vector<u8> buf(70000);
  for (auto &b : buf) b = (u8)rng();
  for (u32 off = 0; off < 8; off++) {
    for (u32 len = 0; len < 80; len++) {
      ASSERT_EQ(QxCrc32(&buf[off], len), QxCrc32Bytewise(&buf[off], len)) << off << " " << len;
    }
    for (u32 len : {511u, 512u, 4095u, 32256u, 65535u, 69990u}) {
      ASSERT_EQ(QxCrc32(&buf[off], len), QxCrc32Bytewise(&buf[off], len)) << off << " " << len;
      ASSERT_EQ(QxCrc32Bytewise(&buf[off], len), bitwiseCrc32(&buf[off], len)) << len;
    }
  }
  // QxCrc32 takes the CPU's instructions where present (256-byte steps on
  // wide vectors, 64-byte steps, then 16, then the tail); the portable
  // sliced form must agree with all of them.
  for (u32 off = 0; off < 16; off += 3) {
    for (u32 len = 0; len < 800; len++) {
      const u32 ref = QxCrc32Bytewise(&buf[off], len);
      ASSERT_EQ(QxCrc32(&buf[off], len), ref) << off << " " << len;
      ASSERT_EQ(QxCrc32Sliced(&buf[off], len), ref) << off << " " << len;
    }
    for (u32 len : {32256u, 65535u, 69984u}) {
      ASSERT_EQ(QxCrc32Sliced(&buf[off], len), QxCrc32Bytewise(&buf[off], len)) << off << " " << len;
    }
  }
  std::vector<u8> zeros(32256, 0), ones(32256, 0xFF);
  EXPECT_EQ(QxCrc32(zeros.data(), 32256), bitwiseCrc32(zeros.data(), 32256));
  EXPECT_EQ(QxCrc32(ones.data(), 32256), bitwiseCrc32(ones.data(), 32256));
}

TEST(Crc32, MatchesPythonZlib)
{
  const char *python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
  char path[] = "/tmp/zarvo-crcXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::mt19937 rng(99);
  std::vector<u8> buf(100000);
  for (auto &b : buf) b = (u8)rng();
  ASSERT_EQ(write(fd, buf.data(), buf.size()), (ssize_t)buf.size());
  close(fd);
  // Several lengths of the same file: every prefix is a separate check.
  const u32 lens[] = {0, 1, 3, 511, 512, 513, 32256, 100000};
  std::string cmd = std::string(python) + " -c 'import sys,zlib; d=open(sys.argv[1],\"rb\").read();"
                    " print(\" \".join(str(zlib.crc32(d[:int(n)])) for n in sys.argv[2:]))' ";
  cmd += path;
  for (u32 n : lens) cmd += " " + std::to_string(n);
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  for (u32 n : lens) {
    unsigned long expect = 0;
    ASSERT_EQ(fscanf(p, "%lu", &expect), 1);
    EXPECT_EQ(QxCrc32(buf.data(), n), (u32)expect) << n;
    EXPECT_EQ(QxCalculateLvmCrc(buf.data(), n), ~(u32)expect) << n;
  }
  EXPECT_EQ(pclose(p), 0);
  unlink(path);
}

TEST(HpfsCheckSum, Vectors)
{
  u8 sector[512] = {};
  EXPECT_EQ(QxHpfsCheckSum(sector), 0u);
  memcpy(sector, "abc", 3);
  EXPECT_EQ(QxHpfsCheckSum(sector), 0xC58C0061u);
  for (int i = 0; i < 512; i++) sector[i] = (u8)i;
  EXPECT_EQ(QxHpfsCheckSum(sector), 0x89122244u);
  memset(sector, 0xFF, sizeof sector);
  EXPECT_EQ(QxHpfsCheckSum(sector), 0xFFFFFFF0u);
}
