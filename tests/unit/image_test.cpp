// Image files: format helpers, round trips of every kind of image, split
// sets, damaged images, and a random-mutation run of the reader.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/commands/image/zrvimage.h"
#include "engine/commands/image/zrvimgpool.h"
#include "support/qxworker.h"
#include "tests/unit/zrvtestutil.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unistd.h>
#include <fstream>
#include <random>
#include <sched.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An object of sectors in memory. Every write is checked against `expect`
// when that is set: the reader must never write data it could not verify.
struct MemDisk {
  u32 bps = 512;
  std::vector<u8> data;
  std::vector<u8> used;                  // smart mode: 1 = allocated; empty: all
  const std::vector<u8> *expect = nullptr;
  u32 failLsn = 0xFFFFFFFF;              // a read that touches it fails
  u32 failWriteLsn = 0xFFFFFFFF;         // a write that touches it fails, nothing written
  u32 abortLsn = 0xFFFFFFFF;             // a read or write that touches it raises the abort, as Esc does
  u32 badWrites = 0;                     // sectors written that differ from expect
  u32 writes = 0;
  bool canGrow = true;
  std::vector<std::pair<u32, u32>> holes;  // [from, to): known zeros (a sparse file's holes)
  u32 holeReads = 0;                     // sectors read inside them
  u32 sectors() const { return (u32)(data.size() / bps); }
};

bool mdHole(void *ctx, u32 lsn, u32 n)
{
  const MemDisk *m = static_cast<const MemDisk *>(ctx);
  for (const auto &h : m->holes) {
    if (lsn >= h.first && (u64)lsn + n <= h.second) return true;
  }
  return false;
}

QXRC mdRead(void *ctx, u32 lsn, u32 n, u8 *buf)
{
  MemDisk *m = static_cast<MemDisk *>(ctx);
  if ((u64)lsn + n > m->sectors()) return ZRV_SN_LIMIT;
  if (m->abortLsn >= lsn && m->abortLsn < lsn + n) QxSetPendingAbort();
  if (m->failLsn >= lsn && m->failLsn < lsn + n) {
    memset(buf, 0xFE, (size_t)n * m->bps);
    return 30;
  }
  for (const auto &h : m->holes) {
    const u32 from = std::max(lsn, h.first), to = std::min(lsn + n, h.second);
    if (from < to) m->holeReads += to - from;
  }
  memcpy(buf, &m->data[(size_t)lsn * m->bps], (size_t)n * m->bps);
  return 0;
}

QXRC mdWrite(void *ctx, u32 lsn, u32 n, const u8 *buf)
{
  MemDisk *m = static_cast<MemDisk *>(ctx);
  if ((u64)lsn + n > m->sectors()) return ZRV_SN_LIMIT;
  if (m->abortLsn >= lsn && m->abortLsn < lsn + n) QxSetPendingAbort();
  if (m->failWriteLsn >= lsn && m->failWriteLsn < lsn + n) return ZRV_NOT_WRITTEN;
  m->writes++;
  for (u32 i = 0; m->expect && i < n; i++) {
    size_t at = (size_t)(lsn + i) * m->bps;
    if (at + m->bps > m->expect->size() || memcmp(buf + (size_t)i * m->bps, &(*m->expect)[at], m->bps) != 0) {
      m->badWrites++;
    }
  }
  memcpy(&m->data[(size_t)lsn * m->bps], buf, (size_t)n * m->bps);
  return 0;
}

u32 mdAllocated(void *ctx, u32 lsn)
{
  MemDisk *m = static_cast<MemDisk *>(ctx);
  return lsn < m->used.size() ? m->used[lsn] : 1;
}

QXRC mdGrow(void *ctx, u32 sectors)
{
  MemDisk *m = static_cast<MemDisk *>(ctx);
  m->data.resize((size_t)sectors * m->bps, 0);
  return 0;
}

S_IMGOBJ objOf(MemDisk &m, u32 bufSect = 63)
{
  S_IMGOBJ o{};
  o.ctx = &m;
  o.bps = (u16)m.bps;
  o.sectors = m.sectors();
  o.bufSectors = bufSect;
  o.imageFile = true;
  snprintf(o.desc1, sizeof o.desc1, "Current : Image, Raw sectors from file");
  snprintf(o.desc2, sizeof o.desc2, "Filename: test.img");
  o.read = mdRead;
  o.write = mdWrite;
  o.allocated = m.used.empty() ? nullptr : mdAllocated;
  o.grow = m.canGrow ? mdGrow : nullptr;
  o.hole = m.holes.empty() ? nullptr : mdHole;
  return o;
}

// Runs of zeros, text, random bytes and one repeated byte, of lengths that
// do not follow the buffers; sectors 63..125 (the second buffer) are zeros.
std::vector<u8> mixedContent(u32 sectors, u32 seed)
{
  std::mt19937 rng(seed);
  std::vector<u8> d((size_t)sectors * 512);
  static const char text[] = "Zarvo test line: the quick brown fox jumps over the lazy dog. 0123456789\n";
  for (u32 at = 0; at < sectors;) {
    u32 len = std::min<u32>(sectors - at, 1 + rng() % 150);
    u8 *p = &d[(size_t)at * 512];
    size_t n = (size_t)len * 512;
    switch (rng() % 4) {
      case 0: memset(p, 0, n); break;
      case 1: for (size_t i = 0; i < n; i++) p[i] = (u8)text[i % (sizeof text - 1)]; break;
      case 2: for (size_t i = 0; i < n; i++) p[i] = (u8)rng(); break;
      default: memset(p, 0xF6, n); break;
    }
    at += len;
  }
  if (sectors > 126) memset(&d[63 * 512], 0, 63 * 512);
  return d;
}

std::vector<u8> randomContent(u32 sectors, u32 seed)
{
  std::mt19937 rng(seed);
  std::vector<u8> d((size_t)sectors * 512);
  for (auto &b : d) b = (u8)rng();
  return d;
}

std::vector<u8> readFile(const fs::path &p)
{
  std::ifstream f(p, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

u32 refCrc32(const u8 *p, size_t n)          // bitwise, independent of the table
{
  u32 c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// An environment variable set for the life of a scope.
struct ScopedEnv {
  std::string name, old;
  bool had;
  ScopedEnv(const char *n, const char *value) : name(n)
  {
    const char *v = getenv(n);
    had = v != nullptr;
    if (had) old = v;
    setenv(n, value, 1);
  }
  ~ScopedEnv()
  {
    if (had) setenv(name.c_str(), old.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

// The number after `lead` in `text`, read in hexadecimal; -1 when absent.
long long hexAfter(const std::string &text, const char *lead, size_t from = 0)
{
  size_t at = text.find(lead, from);
  if (at == std::string::npos) return -1;
  return strtoll(text.c_str() + at + strlen(lead), nullptr, 16);
}

u16 fileU16(const std::vector<u8> &d, size_t at) { return (u16)(d[at] | d[at + 1] << 8); }
u32 fileU32(const std::vector<u8> &d, size_t at)
{
  return (u32)d[at] | (u32)d[at + 1] << 8 | (u32)d[at + 2] << 16 | (u32)d[at + 3] << 24;
}

struct Rec { size_t off; u16 code; u16 len; u32 crc; size_t data; };

// The records of a compressed file, walked independently of the reader.
std::vector<Rec> records(const std::vector<u8> &f, bool header = true)
{
  std::vector<Rec> out;
  size_t at = (header ? 512 : 0) + 8;
  while (at + 4 <= f.size()) {
    Rec r{at, fileU16(f, at), fileU16(f, at + 2), 0, 0};
    bool crc = r.code == ZIC_RAWCRC || r.code == ZIC_LZWCRC || r.code == ZIC_SMARTCRC || (r.code & 0xFF00) == ZIC_RLECRC;
    bool data = r.code == ZIC_RAW || r.code == ZIC_LZW || r.code == ZIC_RAWCRC || r.code == ZIC_LZWCRC;
    if (crc) r.crc = fileU32(f, at + 4);
    r.data = at + (crc ? 8 : 4);
    out.push_back(r);
    at = r.data + (data ? r.len : 0);
  }
  return out;
}

class Image : public EngineTest {
protected:
  void SetUp() override
  {
    EngineTest::SetUp();
    dir = TestDir("zarvo-img-");
    verbosity = zrva->Verbosity;
    batch = zrva->batch;
    strategy = zrva->eStrategy;
    zrva->Verbosity = 0;
    zrva->batch = 1;
    QxCancelAbort();
    if (!freopen("/dev/null", "r", stdin)) FAIL() << "no /dev/null";   // dialogs answer No
  }
  void TearDown() override
  {
    zrva->Verbosity = verbosity;
    zrva->batch = batch;
    zrva->eStrategy = strategy;
    fs::remove_all(dir);
    EngineTest::TearDown();
  }
  std::string file(const char *name) const { return (dir / name).string(); }

  // Saves src whole; returns the rc.
  QXRC save(MemDisk &src, const std::string &name, u32 flags, u64 limit = 0, u32 bufSect = 63)
  {
    S_IMGOBJ o = objOf(src, bufSect);
    Capture c(2);
    QXRC rc = zrvImgSaveAs(&o, 0, src.sectors(), name.c_str(), flags, limit);
    out = c.Text();
    return rc;
  }
  QXRC restore(MemDisk &dst, const std::string &name, u32 flags, u32 start = 0, u32 size = 0, u32 bufSect = 63)
  {
    S_IMGOBJ o = objOf(dst, bufSect);
    Capture c(2);
    QXRC rc = zrvImgWriteTo(&o, start, size ? size : dst.sectors() - start, flags, name.c_str());
    out = c.Text();
    return rc;
  }

  fs::path dir;
  std::string out;
  u32 verbosity = 0, batch = 0, strategy = 0;
};

MemDisk diskOf(const std::vector<u8> &d)
{
  MemDisk m;
  m.data = d;
  return m;
}

MemDisk blank(u32 sectors, u8 fill = 0xA5)
{
  MemDisk m;
  m.data.assign((size_t)sectors * 512, fill);
  return m;
}

bool sectorsAre(const MemDisk &m, u32 first, u32 count, const std::vector<u8> &ref)
{
  return memcmp(&m.data[(size_t)first * 512], &ref[(size_t)first * 512], (size_t)count * 512) == 0;
}

bool sectorsFilled(const MemDisk &m, u32 first, u32 count, u8 fill)
{
  for (size_t i = (size_t)first * 512; i < (size_t)(first + count) * 512; i++) {
    if (m.data[i] != fill) return false;
  }
  return true;
}

} // namespace

// ---------------------------------------------------------------- format

// One worker per processor the engine may run on: a narrower affinity (as
// taskset or a container sets it) gives fewer workers; ZARVO_WORKERS still
// decides when set.
TEST(ImageWorkers, OnePerProcessorTheEngineMayRunOn)
{
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; c++) {
    if (CPU_ISSET(c, &all)) cpus.push_back(c);
  }
  ASSERT_FALSE(cpus.empty());
  ScopedEnv env("ZARVO_WORKERS", "");
  EXPECT_EQ(zrvImgWorkers(), std::min<u32>((u32)cpus.size(), 64));
  for (size_t n : {(size_t)1, (size_t)2}) {
    if (n > cpus.size()) continue;
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t k = 0; k < n; k++) CPU_SET(cpus[k], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    EXPECT_EQ(QxUsableCores(), n);
    EXPECT_EQ(zrvImgWorkers(), n);
    setenv("ZARVO_WORKERS", "3", 1);
    EXPECT_EQ(zrvImgWorkers(), 3u);
    setenv("ZARVO_WORKERS", "", 1);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

// A ring reset with jobs queued and under way: those under way end before
// reset() returns, the queued ones are forgotten, and the ring works again
// from its first slot with the new work.
TEST(ImageWorkers, RingResetDrainsAndStartsClean)
{
  for (u32 workers : {1u, 3u}) {
    SCOPED_TRACE(workers);
    std::atomic<u32> oldRuns{0}, late{0}, newRuns{0};
    std::atomic<bool> reset{false};
    ImgRing ring(workers, 4, [&](u32, u32, u32) {
      oldRuns++;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (reset) late++;                       // ran on past reset()
    });
    ASSERT_EQ(ring.workers(), workers);
    for (int k = 0; k < 4; k++) {
      u32 s;
      ASSERT_TRUE(ring.take(&s, false));
      ring.publish(40);
    }
    u32 s;
    EXPECT_FALSE(ring.take(&s, false));         // every slot in use
    ring.reset([&](u32, u32, u32) { newRuns++; });
    reset = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(late.load(), 0u);
    EXPECT_LT(oldRuns.load(), 160u);            // not all of them ran
    for (u32 round = 0; round < 6; round++) {   // past the end of the ring
      ASSERT_TRUE(ring.take(&s, true));
      EXPECT_EQ(s, round % 4);
      ring.publish(3);
      ASSERT_TRUE(ring.next(&s, true));
      EXPECT_EQ(s, round % 4);
      ring.release();
    }
    EXPECT_EQ(newRuns.load(), 18u);
    EXPECT_FALSE(ring.pending());
  }
}

TEST(ImageFormat, CodeNames)
{
  struct { u16 code; const char *name; } table[] = {
    {0x0000, "Not compressed"}, {0x000C, "LZW compressed"}, {0x0010, "Not compr, CRC"},
    {0x001C, "LZW compr, CRC"}, {0x00B2, "AZ2 compr, CRC"}, {0xEEEE, "Smart-compress"},
    {0xEEFC, "Smart-comp CRC"}, {0xEFEF, "Next-File-Mark"}, {0xFF00, "RLE 0x00 compr"},
    {0xFFF6, "RLE 0xf6 compr"}, {0xFC41, "RLE 0x41 c CRC"}, {0x1234, "Invalid code! "},
    {0xEEED, "Invalid code! "},
  };
  for (auto &t : table) EXPECT_STREQ(zrvImageCode2String(t.code), t.name) << std::hex << t.code;
}

TEST(ImageFormat, RleCompressable)
{
  std::vector<u8> b(63 * 512, 0x41);
  EXPECT_TRUE(zrvRleCompressable(b.data(), 63));
  b[63 * 512 - 1] = 0x40;                         // the very last byte differs
  EXPECT_FALSE(zrvRleCompressable(b.data(), 63));
  EXPECT_TRUE(zrvRleCompressable(b.data(), 62));
  b.assign(512, 0);
  b[1] = 1;                                       // inside the first word
  EXPECT_FALSE(zrvRleCompressable(b.data(), 1));
  std::vector<u8> w(4096, 0xF6);
  EXPECT_TRUE(zrvRleCompressable(w.data(), 1, 4096));
}

TEST(ImageFormat, ContinuationNames)
{
  struct { const char *first; u32 nr; const char *want; } table[] = {
    {"image.imz", 1, "image.imz"},
    {"image.imz", 2, "image.002"},
    {"image.imz", 17, "image.017"},
    {"image.imz", 1000, "image.1000"},
    {"backup.tar.gz", 3, "backup.tar.003"},
    {"noext", 2, "noext.002"},
    {"dir.d/noext", 2, "dir.d/noext.002"},
    {"./x.img", 2, "./x.002"},
  };
  char out[ZIMG_NAMESIZE];
  for (auto &t : table) {
    ASSERT_EQ(zrvImageFileName(t.first, t.nr, out, sizeof out), 0u) << t.first;
    EXPECT_STREQ(out, t.want);
  }
  std::string longName(250, 'a');
  EXPECT_EQ(zrvImageFileName(longName.c_str(), 2, out, sizeof out), 0u);
  longName.assign(257, 'a');
  EXPECT_EQ(zrvImageFileName(longName.c_str(), 2, out, sizeof out), (u32)ZRV_BAD_FILENAME);
  EXPECT_EQ(zrvImageFileName("", 1, out, sizeof out), (u32)ZRV_BAD_FILENAME);
}

TEST_F(Image, HeaderAndRecordLayout)
{
  // buffer 0 random, buffer 1 zeros, then a short buffer of 0x41
  std::vector<u8> d = randomContent(63 + 63 + 10, 1);
  memset(&d[63 * 512], 0, 63 * 512);
  memset(&d[126 * 512], 0x41, 10 * 512);
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("l.imz"), ZIF_COMPRESS), 0u) << out;
  std::vector<u8> f = readFile(file("l.imz"));
  ASSERT_GT(f.size(), 520u);

  EXPECT_EQ(std::string(f.begin(), f.begin() + 16), "ZarvoImageFile #");
  std::string text(reinterpret_cast<const char *>(&f[16]));
  EXPECT_EQ(text.rfind("0001 on ", 0), 0u) << text;
  EXPECT_NE(text.find("\r\nZarvo Linux; version "), std::string::npos) << text;
  EXPECT_NE(text.find("Base at : 0x00000000  Size : 0x00000088  Offset : 0x00000000\r\n\r\n\x1A"),
            std::string::npos) << text;
  EXPECT_EQ(fileU32(f, 448), 1u);                   // file number
  EXPECT_EQ(fileU32(f, 452), 0u);                   // first LSN
  EXPECT_EQ(fileU32(f, 456), (u32)ZIF_COMPRESS);    // flags
  EXPECT_EQ(fileU32(f, 460), 136u);                 // sectors to the end
  EXPECT_EQ(fileU32(f, 464), 63u * 512);            // buffer bytes
  EXPECT_EQ(fileU32(f, 472), 136u);                 // object size
  for (size_t i = 476; i < 512; i++) EXPECT_EQ(f[i], 0) << i;
  EXPECT_EQ(std::string(f.begin() + 512, f.begin() + 518), "Qpack#");
  EXPECT_EQ(fileU16(f, 518), 63u * 512);

  std::vector<Rec> r = records(f);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].code, ZIC_RAWCRC);              // random: not compressible
  EXPECT_EQ(r[0].len, 63u * 512);
  EXPECT_EQ(r[0].crc, refCrc32(&d[0], 63 * 512));
  EXPECT_EQ(0, memcmp(&f[r[0].data], &d[0], 63 * 512));
  EXPECT_EQ(r[1].code, ZIC_RLECRC | 0x00);       // zeros: code, length, CRC, no data
  EXPECT_EQ(r[1].len, 63u * 512);
  EXPECT_EQ(r[1].crc, refCrc32(&d[63 * 512], 63 * 512));
  EXPECT_EQ(r[2].code, ZIC_RLECRC | 0x41);
  EXPECT_EQ(r[2].len, 10u * 512);
  EXPECT_EQ(r[2].off + 8, f.size());             // nothing after the last record

  // without CRCs the same buffers give codes without CRC fields
  ASSERT_EQ(save(src, file("n.imz"), ZIF_COMPRESS | ZIF_NOCRC | ZIF_NOHEADER), 0u);
  std::vector<u8> g = readFile(file("n.imz"));
  std::vector<Rec> rn = records(g, false);
  ASSERT_EQ(rn.size(), 3u);
  EXPECT_EQ(rn[0].code, ZIC_RAW);
  EXPECT_EQ(rn[1].code, ZIC_RLE);
  EXPECT_EQ(rn[2].code, ZIC_RLE | 0x41);
  EXPECT_EQ(g.size(), 8u + 4 + 63 * 512 + 4 + 4);
}

TEST_F(Image, TextCompressesWithLzw)
{
  std::vector<u8> d = mixedContent(63, 3);
  static const char text[] = "line of text for the LZW coder, line of text\n";
  for (size_t i = 0; i < d.size(); i++) d[i] = (u8)text[i % (sizeof text - 1)];
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("t.imz"), ZIF_COMPRESS | ZIF_LIST), 0u) << out;
  std::vector<u8> f = readFile(file("t.imz"));
  std::vector<Rec> r = records(f);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, ZIC_LZWCRC);
  EXPECT_LT(r[0].len, 63u * 512 / 4);
  EXPECT_EQ(r[0].crc, refCrc32(d.data(), d.size()));
  EXPECT_NE(out.find("LSN:00000000; LZW compr, CRC L:"), std::string::npos) << out;

  MemDisk dst = blank(63);
  EXPECT_EQ(restore(dst, file("t.imz"), 0), 0u) << out;
  EXPECT_EQ(dst.data, d);
}

// ---------------------------------------------------------------- round trips

TEST_F(Image, RoundTrips)
{
  struct Case { const char *name; u32 flags; u64 limit; u32 bufSect; u32 readFlags; };
  const Case table[] = {
    {"raw.img",      ZIF_NOHEADER,                         0,      63, 0},
    {"rawhdr.img",   0,                                    0,      63, 0},
    {"c.imz",        ZIF_COMPRESS,                         0,      63, 0},
    {"c6.imz",       ZIF_COMPRESS | ZIF_NOCRC,             0,      63, 0},
    {"cnohdr.imz",   ZIF_COMPRESS | ZIF_NOHEADER,          0,      63, 0},
    {"c16.imz",      ZIF_COMPRESS,                         0,      16, 0},
    {"splitraw.img", ZIF_NOHEADER,                         200000, 63, 0},
    {"splitc.imz",   ZIF_COMPRESS,                         120000, 63, 0},
    {"sizehdr.imz",  ZIF_COMPRESS,                         120000, 63, ZIR_HDRSIZE},
  };
  const u32 n = 1500;
  std::vector<u8> d = mixedContent(n, 7);
  for (const Case &t : table) {
    SCOPED_TRACE(t.name);
    MemDisk src = diskOf(d);
    ASSERT_EQ(save(src, file(t.name), t.flags, t.limit, t.bufSect), 0u) << out;
    if (t.flags == ZIF_NOHEADER && t.limit == 0) {
      EXPECT_EQ(readFile(file(t.name)), d);       // a raw image is the sectors themselves
    }
    if (t.limit) {
      EXPECT_TRUE(fs::exists(dir / (std::string(t.name).substr(0, std::string(t.name).find('.')) + ".002")));
      EXPECT_NE(out.find(" files\n"), std::string::npos) << out;
    }
    MemDisk dst = blank(n);
    dst.expect = &d;
    EXPECT_EQ(restore(dst, file(t.name), t.readFlags, 0, 0, t.bufSect), 0u) << out;
    EXPECT_TRUE(dst.data == d);
    EXPECT_EQ(dst.badWrites, 0u);
    if (t.flags & ZIF_COMPRESS) {                 // verify and compare read it all again
      EXPECT_EQ(restore(dst, file(t.name), ZIR_VERIFY, 0, 0, t.bufSect), 0u) << out;
      EXPECT_NE(out.find("verified without errors"), std::string::npos) << out;
      EXPECT_EQ(restore(dst, file(t.name), ZIR_VERIFY | ZIR_COMPARE, 0, 0, t.bufSect), 0u) << out;
      EXPECT_NE(out.find("selected-object are identical"), std::string::npos) << out;
    }
  }
}

TEST_F(Image, PartialAreaRestoresOnlyThatArea)
{
  std::vector<u8> d = mixedContent(600, 11);
  MemDisk src = diskOf(d);
  S_IMGOBJ o = objOf(src);
  {
    Capture c(2);
    ASSERT_EQ(zrvImgSaveAs(&o, 100, 300, file("p.imz").c_str(), ZIF_COMPRESS, 0), 0u) << c.Text();
  }
  MemDisk dst = blank(600);
  EXPECT_EQ(restore(dst, file("p.imz"), 0, 100, 300), 0u) << out;
  EXPECT_TRUE(sectorsFilled(dst, 0, 100, 0xA5));
  EXPECT_TRUE(sectorsAre(dst, 100, 300, d));
  EXPECT_TRUE(sectorsFilled(dst, 400, 200, 0xA5));

  // restored elsewhere with the size from the header
  MemDisk other = blank(600);
  EXPECT_EQ(restore(other, file("p.imz"), ZIR_HDRSIZE, 200, 0), 0u) << out;
  EXPECT_NE(out.find("Size to restore   : "), std::string::npos) << out;
  EXPECT_TRUE(sectorsFilled(other, 0, 200, 0xA5));
  EXPECT_EQ(0, memcmp(&other.data[200 * 512], &d[100 * 512], 300 * 512));
  EXPECT_TRUE(sectorsFilled(other, 500, 100, 0xA5));
}

TEST_F(Image, SizeFromHeaderGrowsAnEmptyImageFile)
{
  std::vector<u8> d = mixedContent(1000, 5);
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("g.imz"), ZIF_COMPRESS), 0u) << out;
  MemDisk raw = blank(1, 0);                     // an empty image file opens as one sector
  EXPECT_EQ(restore(raw, file("g.imz"), ZIR_HDRSIZE, 0, 1), 0u) << out;
  EXPECT_NE(out.find("Expected RAW size : "), std::string::npos) << out;
  EXPECT_EQ(raw.data, d);

  // a store that cannot grow keeps its size and says so; not all of the
  // image has a place, which is a failure
  MemDisk small = blank(400);
  S_IMGOBJ o = objOf(small);
  o.grow = nullptr;
  Capture c(2);
  EXPECT_EQ(zrvImgWriteTo(&o, 0, 400, ZIR_HDRSIZE, file("g.imz").c_str()), (u32)ZRV_SN_LIMIT) << c.Text();
  EXPECT_NE(c.Text().find("Truncated to      : "), std::string::npos) << c.Text();
  EXPECT_TRUE(sectorsAre(small, 0, 400, d));
}

TEST_F(Image, SmartImageSkipsFreeSpace)
{
  std::vector<u8> d = randomContent(200, 9);
  MemDisk src = diskOf(d);
  src.used.assign(200, 1);
  for (u32 i = 63; i < 126; i++) src.used[i] = 0;  // a whole free buffer
  src.used[5] = src.used[6] = 0;                 // two free sectors in a used one
  ASSERT_EQ(save(src, file("s.imz"), ZIF_COMPRESS | ZIF_SMART), 0u) << out;
  EXPECT_NE(out.find("Smart-image"), std::string::npos) << out;
  EXPECT_NE(out.find("SmartUse optimize : "), std::string::npos) << out;
  std::vector<Rec> r = records(readFile(file("s.imz")));
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[1].code, ZIC_SMARTCRC);
  EXPECT_EQ(r[1].len, 63u * 512);
  EXPECT_EQ(r[1].crc, ZIMG_SMARTCRC);

  MemDisk dst = blank(200);
  EXPECT_EQ(restore(dst, file("s.imz"), 0), 0u) << out;
  EXPECT_TRUE(sectorsAre(dst, 0, 5, d));
  EXPECT_TRUE(sectorsFilled(dst, 5, 2, 0x00));   // free sectors of a used buffer: zeros
  EXPECT_TRUE(sectorsAre(dst, 7, 56, d));
  EXPECT_TRUE(sectorsFilled(dst, 63, 63, 0xA5)); // the free buffer: left alone
  EXPECT_TRUE(sectorsAre(dst, 126, 74, d));

  // comparing the source with its smart image: free sectors count as zeros
  MemDisk again = diskOf(d);
  again.used = src.used;
  EXPECT_EQ(restore(again, file("s.imz"), ZIR_VERIFY | ZIR_COMPARE), 0u) << out;
  EXPECT_NE(out.find("are identical"), std::string::npos) << out;
}

TEST_F(Image, CompareFindsTheDifference)
{
  std::vector<u8> d = mixedContent(300, 13);
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("c.imz"), ZIF_COMPRESS), 0u) << out;
  src.data[200 * 512 + 7] ^= 1;
  EXPECT_EQ(restore(src, file("c.imz"), ZIR_VERIFY | ZIR_COMPARE), (u32)ZRV_TYPE_MISMATCH) << out;
  EXPECT_NE(out.find("does not match object at LSN: 0x000000bd"), std::string::npos) << out;  // buffer at 189
  EXPECT_NE(out.find("are NOT identical"), std::string::npos) << out;
  EXPECT_EQ(src.writes, 0u);
}

TEST_F(Image, SplitFilesKeepTheirLimit)
{
  const u64 limit = 1u << 20;
  std::vector<u8> d = randomContent(5000, 21);   // incompressible: raw records
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("big.imz"), ZIF_COMPRESS, limit), 0u) << out;
  std::vector<std::string> names = {"big.imz", "big.002", "big.003"};
  for (size_t i = 0; i < names.size(); i++) {
    SCOPED_TRACE(names[i]);
    std::vector<u8> f = readFile(dir / names[i]);
    ASSERT_GT(f.size(), 520u);
    EXPECT_LE(f.size(), limit);
    EXPECT_EQ(fileU32(f, 448), i + 1);
    std::vector<Rec> r = records(f);
    if (i + 1 < names.size()) {
      EXPECT_EQ(r.back().code, ZIC_NEXTFILE);
      EXPECT_EQ(r.back().len, i + 1);
      EXPECT_GT(f.size() + 32256 + 8 + 4, limit);   // no room for one more record
    } else {
      EXPECT_NE(r.back().code, ZIC_NEXTFILE);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "big.004"));

  ASSERT_EQ(save(src, file("big.img"), ZIF_NOHEADER, limit), 0u) << out;
  u64 total = 0;
  for (const char *n : {"big.img", "big.002", "big.003"}) {
    u64 s = fs::file_size(dir / n);
    EXPECT_LE(s, limit) << n;
    if (n != std::string("big.003")) {
      EXPECT_EQ(s % (63 * 512), 0u) << n;
    }
    total += s;
  }
  EXPECT_EQ(total, d.size());
}

TEST_F(Image, ReadErrorsFollowTheStrategy)
{
  std::vector<u8> d = mixedContent(300, 17);
  MemDisk src = diskOf(d);
  src.failLsn = 70;
  zrva->eStrategy = 'q';
  EXPECT_EQ(save(src, file("q.img"), ZIF_NOHEADER), 30u) << out;
  zrva->eStrategy = 'i';
  EXPECT_EQ(save(src, file("i.img"), ZIF_NOHEADER), 0u) << out;
  EXPECT_NE(out.find("Read failures  on : 63 sectors, GARBAGE"), std::string::npos) << out;
  std::vector<u8> f = readFile(file("i.img"));
  ASSERT_EQ(f.size(), d.size());
  EXPECT_EQ(0, memcmp(f.data(), d.data(), 63 * 512));          // before the bad buffer
  EXPECT_EQ(0, memcmp(&f[126 * 512], &d[126 * 512], 174 * 512)); // after it
  zrva->eStrategy = 'c';                         // batch mode answers yes
  EXPECT_EQ(save(src, file("c.img"), ZIF_NOHEADER), 0u) << out;
  EXPECT_NE(out.find("Continue saving at: 0x0000007e"), std::string::npos) << out;
}

// The compressed writer and the reader with their work spread over threads:
// each failure ends the run with its rc, whichever thread met it, and what
// is reported done is what went out.
TEST_F(Image, FailuresOfTheThreadedWriterAndReader)
{
  const u32 n = 3000;
  std::vector<u8> d = mixedContent(n, 23);
  for (const char *workers : {"1", "3", "8"}) {
    SCOPED_TRACE(workers);
    ScopedEnv env("ZARVO_WORKERS", workers);

    // a read error with the quit strategy: the records before it are in
    // the file, whole, and restore
    MemDisk src = diskOf(d);
    src.failLsn = 2000;
    zrva->eStrategy = 'q';
    EXPECT_EQ(save(src, file("q.imz"), ZIF_COMPRESS), 30u) << out;
    MemDisk part = blank(n);
    part.expect = &d;
    EXPECT_EQ(restore(part, file("q.imz"), 0), (QXRC)ZRV_WARNINGS) << out;
    const long long got = hexAfter(out, "Imagefile ended after 0x");
    EXPECT_EQ(got, 2000 / 63 * 63) << out;
    EXPECT_TRUE(sectorsAre(part, 0, 2000 / 63 * 63, d));
    EXPECT_EQ(part.badWrites, 0u);

    // a target that refuses a write: nothing after it is written, and the
    // last sector reported done was written right
    src.failLsn = 0xFFFFFFFF;
    ASSERT_EQ(save(src, file("w.imz"), ZIF_COMPRESS), 0u) << out;
    MemDisk dst = blank(n);
    dst.expect = &d;
    dst.failWriteLsn = 1700;
    EXPECT_EQ(restore(dst, file("w.imz"), 0), (QXRC)ZRV_NOT_WRITTEN) << out;
    const long long last = hexAfter(out, "Last sector done  : 0x");
    ASSERT_GE(last, 0) << out;
    EXPECT_LT(last, 1700) << out;
    EXPECT_TRUE(sectorsAre(dst, 0, (u32)last + 1, d));
    EXPECT_TRUE(sectorsFilled(dst, 1700, n - 1700, 0xA5));
    EXPECT_EQ(dst.badWrites, 0u);

    // an image file that cannot take its bytes (written by another thread
    // than the one that reports)
    if (fs::exists("/dev/full")) {
      std::vector<u8> r = randomContent(6000, 5);
      MemDisk big = diskOf(r);
      EXPECT_EQ(save(big, "/dev/full", ZIF_COMPRESS), (QXRC)ZRV_DISK_FULL) << out;
      EXPECT_NE(out.find("Error writing to '/dev/full', written "), std::string::npos) << out;
    }
  }
}

// The record listing of a save names every record at its offset in the
// file, in order, for any number of workers.
TEST_F(Image, SaveListingFollowsTheRecords)
{
  std::vector<u8> d = mixedContent(1200, 29);
  std::string first;
  for (const char *workers : {"1", "8"}) {
    SCOPED_TRACE(workers);
    ScopedEnv env("ZARVO_WORKERS", workers);
    MemDisk src = diskOf(d);
    ASSERT_EQ(save(src, file("l.imz"), ZIF_COMPRESS | ZIF_LIST), 0u) << out;
    std::vector<Rec> recs = records(readFile(file("l.imz")));
    ASSERT_EQ(recs.size(), (1200u + 62) / 63);
    size_t at = 0;
    for (size_t i = 0; i < recs.size(); i++) {
      at = out.find("\nS#:", at);
      ASSERT_NE(at, std::string::npos) << i << out;
      EXPECT_EQ(strtoul(out.c_str() + at + 4, nullptr, 10), i + 1);
      EXPECT_EQ(hexAfter(out, "=", at), (long long)recs[i].off) << i;
      EXPECT_EQ(hexAfter(out, "LSN:", at), (long long)(i * 63)) << i;
      at += 4;
    }
    EXPECT_EQ(out.find("\nS#:", at), std::string::npos);
    std::string listing = out.substr(out.find("\nS#:"), at - out.find("\nS#:"));
    if (first.empty()) first = listing;
    else EXPECT_EQ(listing, first);
  }
}

// Stretches of one byte as long as many buffers (free space) among data,
// the last one ending inside a run of buffers: every worker count writes
// the same file, each such buffer as an RLE record, and it restores; a
// smart image's free stretch the same with its free records.
TEST_F(Image, LongRunsAmongDataKeepTheirOrder)
{
  const u32 n = 9000;
  std::vector<u8> d = mixedContent(n, 41);
  memset(&d[(size_t)1000 * 512], 0, (size_t)3100 * 512);      // zeros over several chunks
  memset(&d[(size_t)4600 * 512], 0xF6, (size_t)2100 * 512);   // another byte
  memset(&d[(size_t)7500 * 512], 0, (size_t)1500 * 512);      // to the end
  std::vector<u8> used(n, 1);
  for (u32 i = 2000; i < 5200; i++) used[i] = 0;
  struct Case { const char *name; u32 flags; };
  for (const Case &t : {Case{"runs", ZIF_COMPRESS}, Case{"smart", ZIF_COMPRESS | ZIF_SMART}}) {
    std::vector<u8> first;
    for (const char *workers : {"1", "3", "8"}) {
      SCOPED_TRACE(std::string(t.name) + " " + workers);
      ScopedEnv env("ZARVO_WORKERS", workers);
      MemDisk src = diskOf(d);
      if (t.flags & ZIF_SMART) src.used = used;
      ASSERT_EQ(save(src, file("r.imz"), t.flags), 0u) << out;
      std::vector<u8> f = readFile(file("r.imz"));
      std::vector<Rec> recs = records(f);
      ASSERT_EQ(recs.size(), (n + 62) / 63);
      for (u32 b = 0; b < recs.size(); b++) {
        const u32 lsn = b * 63;
        const bool smart = t.flags & ZIF_SMART;
        if (smart && lsn >= 2000 && lsn + 63 <= 5200) {
          EXPECT_EQ(recs[b].code, ZIC_SMARTCRC) << b;
        } else if (lsn >= 1000 && lsn + 63 <= 4100) {
          EXPECT_EQ(recs[b].code, ZIC_RLECRC | 0x00) << b;
        } else if (lsn >= (smart ? 5200u : 4600u) && lsn + 63 <= 6700) {
          EXPECT_EQ(recs[b].code, ZIC_RLECRC | 0xF6) << b;
        }
      }
      f.erase(f.begin(), f.begin() + (long)recs[0].off);          // the header holds the time
      if (first.empty()) first = f;
      else EXPECT_TRUE(f == first) << "the records differ from those a single worker writes";
      MemDisk dst = blank(n);
      ASSERT_EQ(restore(dst, file("r.imz"), 0), 0u) << out;
      if (t.flags & ZIF_SMART) {
        EXPECT_TRUE(sectorsAre(dst, 0, 1953, d));
        EXPECT_TRUE(sectorsAre(dst, 5229, n - 5229, d));
      } else {
        EXPECT_TRUE(dst.data == d);
      }
    }
  }
}

// The holes of a sparse object are zeros that need not be read: chunks that
// lie in one are not read at all, and the file is the one its sectors make
// when read.
TEST_F(Image, HolesOfTheObjectAreNotReadAndSaveTheSame)
{
  const u32 n = 9000;
  std::vector<u8> d = mixedContent(n, 43);
  // compressed chunks are 16 buffers of 63 sectors (1008), raw ones 2016:
  // whole chunks, one straddled by two chunks, and the end
  const std::vector<std::pair<u32, u32>> holes = {{1008, 3024}, {4500, 5300}, {8064, n}};
  for (const auto &h : holes) memset(&d[(size_t)h.first * 512], 0, (size_t)(h.second - h.first) * 512);
  std::vector<u8> used(n, 1);
  for (u32 i = 2000; i < 5200; i++) used[i] = 0;
  struct Case { const char *name; u32 flags; const char *workers; u32 holeReads; };
  for (const Case &t : {Case{"raw", 0, "1", 2016 + 800}, Case{"compressed", ZIF_COMPRESS, "1", 800},
                        Case{"compressed", ZIF_COMPRESS, "8", 800},
                        Case{"smart", ZIF_COMPRESS | ZIF_SMART, "3", 0}}) {
    SCOPED_TRACE(std::string(t.name) + " " + t.workers);
    ScopedEnv env("ZARVO_WORKERS", t.workers);
    const char *ext = t.flags & ZIF_COMPRESS ? ".imz" : ".img";
    std::vector<u8> files[2];
    for (int sparse = 0; sparse < 2; sparse++) {
      MemDisk src = diskOf(d);
      if (t.flags & ZIF_SMART) src.used = used;
      if (sparse) src.holes = holes;
      const std::string name = file((std::string(sparse ? "s" : "d") + ext).c_str());
      ASSERT_EQ(save(src, name, t.flags), 0u) << out;
      files[sparse] = readFile(name);
      ASSERT_GT(files[sparse].size(), 512u);                     // the header holds the time
      ASSERT_EQ(std::string(files[sparse].begin(), files[sparse].begin() + 16), "ZarvoImageFile #");
      files[sparse].erase(files[sparse].begin(), files[sparse].begin() + 512);
      if (!sparse) continue;
      if (t.flags & ZIF_SMART) EXPECT_LT(src.holeReads, 800u);   // runs of used buffers
      else EXPECT_EQ(src.holeReads, t.holeReads);
      MemDisk dst = blank(n);
      ASSERT_EQ(restore(dst, name, 0), 0u) << out;
      if (t.flags & ZIF_SMART) {
        EXPECT_TRUE(sectorsAre(dst, 0, 1953, d));
        EXPECT_TRUE(sectorsAre(dst, 5229, n - 5229, d));
      } else {
        EXPECT_TRUE(dst.data == d);
      }
    }
    EXPECT_TRUE(files[0] == files[1]) << "a hole saved other bytes than its zeros read";
  }
}

// ---------------------------------------------------------------- damaged images

TEST_F(Image, DamagedImages)
{
  const u32 n = 700;
  std::vector<u8> d = randomContent(n, 31);      // every record raw with CRC
  memset(&d[63 * 512], 0, 63 * 512);             // record 1: RLE
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("good.imz"), ZIF_COMPRESS), 0u) << out;
  const std::vector<u8> good = readFile(file("good.imz"));
  const std::vector<Rec> r = records(good);
  ASSERT_EQ(r.size(), 12u);
  ASSERT_EQ(r[3].code, ZIC_RAWCRC);

  ASSERT_EQ(save(src, file("split.imz"), ZIF_COMPRESS, 200000), 0u) << out;
  const std::vector<u8> split1 = readFile(file("split.imz"));
  const u32 split1Sectors = (u32)(records(split1).size() - 1) * 63;

  struct Case {
    const char *name;
    std::function<void(std::vector<u8> &)> damage;
    u32 flags;
    QXRC rc;
    const char *message;
    u32 restored;                                // sectors from 0 that hold the image
    u32 untouchedFrom, untouchedCount;           // sectors left as they were
  };
  auto setCode = [&](size_t rec, u16 code) {
    return [=](std::vector<u8> &f) { f[r[rec].off] = (u8)code; f[r[rec].off + 1] = (u8)(code >> 8); };
  };
  const Case table[] = {
    {"flipped data byte",
     [&](std::vector<u8> &f) { f[r[3].data + 1000] ^= 0x10; },
     0, ZRV_WARNINGS, "\nCRC mismatch in imagefile near offset 0x", 189, 189, 63},
    {"flipped CRC of an RLE record",
     [&](std::vector<u8> &f) { f[r[1].off + 5] ^= 0x01; },
     0, ZRV_WARNINGS, "Major warning!    : 1 blocks in the restored image had errors", 63, 63, 63},
    {"bad record code",
     setCode(3, 0x00B2), 0, ZRV_FAILED,
     "\nInvalid data-type 00b2, compressed image seems damaged.\n", 189, 189, n - 189},
    {"bad code in the first record",
     setCode(0, 0x4711), 0, ZRV_FAILED, "Invalid data-type 4711", 0, 0, n},
    {"record longer than a block",
     [&](std::vector<u8> &f) { f[r[2].off + 2] = 0xFF; f[r[2].off + 3] = 0x7F; },
     0, ZRV_FAILED, "\nInvalid data-length 32767, compressed image seems damaged.\n", 126, 126, n - 126},
    {"short record followed by more",
     [&](std::vector<u8> &f) { f[r[1].off + 2] = 0x00; f[r[1].off + 3] = 0x02; },
     0, ZRV_FAILED, "\nInvalid data-length 512, compressed image seems damaged.\n", 63, 63, n - 63},
    {"truncated inside a record",
     [&](std::vector<u8> &f) { f.resize(r[5].data + 100); },
     0, ZRV_WARNINGS, "\nMinor warning     : Imagefile ended after 0x0000013b of 0x000002bc sectors\n",
     315, 315, n - 315},
    {"truncated inside a record, verify",
     [&](std::vector<u8> &f) { f.resize(r[5].data + 100); },
     ZIR_VERIFY, ZRV_WARNINGS, "Imagefile ended after 0x0000013b", 0, 0, n},
    {"truncated at a record boundary",
     [&](std::vector<u8> &f) { f.resize(r[5].off); },
     0, ZRV_WARNINGS, "Imagefile ended after 0x0000013b of 0x000002bc", 315, 315, n - 315},
    {"truncated at a record boundary, verify",   // the header tells the image goes on
     [&](std::vector<u8> &f) { f.resize(r[5].off); },
     ZIR_VERIFY, ZRV_WARNINGS, "Imagefile ended after 0x0000013b of 0x000002bc", 0, 0, n},
    {"truncated inside the header",
     [&](std::vector<u8> &f) { f.resize(515); },
     0, ZRV_WARNINGS, "Imagefile ended after 0x00000000", 0, 0, n},
    {"block size above the buffer",
     [&](std::vector<u8> &f) { f[518] = 0x00; f[519] = 0xFC; },
     0, ZRV_INCONSISTENT, "\nImage blocksize 64512 bytes does not fit the buffer of 63 sectors", 0, 0, n},
    {"record without CRC in an image with CRCs",
     setCode(1, ZIC_RLE), 0, ZRV_FAILED, "\nCRC mismatch in imagefile near offset", 63, 63, n - 63},
  };
  for (const Case &t : table) {
    SCOPED_TRACE(t.name);
    std::vector<u8> f = good;
    t.damage(f);
    WriteFile(dir / "bad.imz", f);
    MemDisk dst = blank(n);
    dst.expect = &d;
    QXRC rc = restore(dst, file("bad.imz"), t.flags);
    EXPECT_EQ(rc, t.rc) << out;
    EXPECT_NE(out.find(t.message), std::string::npos) << out;
    EXPECT_EQ(dst.badWrites, 0u);
    if (t.flags & ZIR_VERIFY) {
      EXPECT_EQ(dst.writes, 0u);
    } else if (t.restored) {
      EXPECT_TRUE(sectorsAre(dst, 0, std::min(t.restored, t.untouchedFrom), d));
    }
    EXPECT_TRUE(sectorsFilled(dst, t.untouchedFrom, t.untouchedCount, 0xA5));
  }

  // a missing continuation file: file 1 is restored, the operator is asked
  // for the next one (No at the end of input), the rest stays as it was
  fs::remove(dir / "split.002");
  MemDisk dst = blank(n);
  dst.expect = &d;
  EXPECT_EQ(restore(dst, file("split.imz"), 0), 2u) << out;
  for (const char *piece : {"split.002\n\nThis required file was not found.",
                            "Retry on changed removable medium now ? [Y/N]: "}) {
    EXPECT_NE(out.find(piece), std::string::npos) << out;   // the dialog wraps the text
  }
  EXPECT_TRUE(sectorsAre(dst, 0, split1Sectors, d));
  EXPECT_TRUE(sectorsFilled(dst, split1Sectors, n - split1Sectors, 0xA5));
  EXPECT_EQ(dst.badWrites, 0u);
}

TEST_F(Image, DamageInAnEarlierFileIsNotLost)
{
  const u32 n = 700;
  std::vector<u8> d = randomContent(n, 41);
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("m.imz"), ZIF_COMPRESS, 200000), 0u) << out;
  std::vector<u8> f = readFile(file("m.imz"));
  f[records(f)[0].data + 5] ^= 0x80;
  WriteFile(dir / "m.imz", f);
  MemDisk dst = blank(n);
  dst.expect = &d;
  EXPECT_EQ(restore(dst, file("m.imz"), 0), (u32)ZRV_WARNINGS) << out;
  EXPECT_TRUE(sectorsFilled(dst, 0, 63, 0xA5));
  EXPECT_TRUE(sectorsAre(dst, 63, n - 63, d));
}

// One set of decoders kept from walk to walk: every walk gives what a walk
// with fresh decoders gives, also after a walk that failed, ran into
// damage, was aborted with records still being decoded, or ran with other
// workers or another block size. Releasing them ends their threads.
TEST_F(Image, KeptDecodersReadEachImageAsFreshOnes)
{
  // small blocks: more records than the ring holds, so that an abort
  // finds records still queued
  const u32 n = 6000;
  std::vector<u8> d = mixedContent(n, 61);
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("good.imz"), ZIF_COMPRESS, 0, 16), 0u) << out;
  ASSERT_EQ(save(src, file("b63.imz"), ZIF_COMPRESS), 0u) << out;
  ASSERT_EQ(save(src, file("nocrc.imz"), ZIF_COMPRESS | ZIF_NOCRC, 0, 16), 0u) << out;
  const std::vector<u8> good = readFile(file("good.imz"));
  const std::vector<Rec> r = records(good);
  ASSERT_GT(r.size(), 20u);
  std::vector<u8> f = good;
  f.resize(r[r.size() / 2].data + 300);
  WriteFile(dir / "cut.imz", f);
  f = good;
  f[r[7].off] = 0xB2;                          // an unknown record code
  WriteFile(dir / "badcode.imz", f);
  f = good;
  for (const Rec &k : r) {
    if (k.code == ZIC_LZWCRC) f[k.data + k.len / 2] ^= 0x40;   // every LZW record fails its CRC
  }
  WriteFile(dir / "flipped.imz", f);

  struct Walk { const char *file; u32 flags; const char *workers; u32 bufSect; u32 abortLsn; u32 failWriteLsn; };
  const u32 none = 0xFFFFFFFF;
  const Walk walks[] = {
    {"good.imz",    0,                         "2", 16, none, none},
    {"cut.imz",     0,                         "2", 16, none, none},
    {"good.imz",    ZIR_VERIFY | ZIR_COMPARE,  "2", 16, none, none},
    {"badcode.imz", 0,                         "2", 16, none, none},
    {"good.imz",    0,                         "2", 16, 500,  none},   // aborted behind the reader
    {"good.imz",    0,                         "2", 16, none, none},
    {"flipped.imz", ZIR_VERIFY,                "2", 16, none, none},
    {"good.imz",    ZIR_VERIFY | ZIR_COMPARE,  "2", 16, 300,  none},   // aborted in order
    {"flipped.imz", 0,                         "2", 16, none, none},
    {"good.imz",    0,                         "2", 16, none, 900},    // the target fails
    {"b63.imz",     0,                         "2", 63, none, none},
    {"good.imz",    0,                         "2", 16, none, none},
    {"nocrc.imz",   ZIR_VERIFY,                "1", 16, none, none},
    {"cut.imz",     ZIR_VERIFY,                "1", 16, none, none},
    {"good.imz",    0,                         "3", 16, none, none},
  };
  auto untimed = [](std::string t) {
    const size_t at = t.find("Elapsed time is");
    return at == std::string::npos ? t : t.substr(0, at);
  };
  struct Result { QXRC rc; std::string text; std::vector<u8> data; u32 badWrites; };
  auto walk = [&](const Walk &w) {
    ScopedEnv env("ZARVO_WORKERS", w.workers);
    MemDisk dst = (w.flags & ZIR_COMPARE) ? diskOf(d) : blank(n);
    dst.expect = &d;
    dst.abortLsn = w.abortLsn;
    dst.failWriteLsn = w.failWriteLsn;
    QXRC rc = restore(dst, file(w.file), w.flags, 0, 0, w.bufSect);
    QxCancelAbort();
    return Result{rc, untimed(out), dst.data, dst.badWrites};
  };
  auto threads = [] { return (long)std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}); };
  struct Release {
    ~Release() { zrvImgKeepDecoders(false); }
  } release;

  // a joined thread's task can linger in /proc for a moment after the join:
  // counts are taken once they settle
  auto settled = [&](long want) {
    long n = threads();
    for (int i = 0; i < 200 && n > want; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      n = threads();
    }
    return n;
  };
  const long before = settled(1);
  zrvImgKeepDecoders(true);
  std::vector<Result> kept;
  for (const Walk &w : walks) kept.push_back(walk(w));
  EXPECT_GT(threads(), before);                // the last walk's threads wait for the next
  zrvImgKeepDecoders(false);
  EXPECT_EQ(settled(before), before);
  for (size_t i = 0; i < std::size(walks); i++) {
    const Walk &w = walks[i];
    SCOPED_TRACE(std::to_string(i) + " " + w.file);
    const Result fresh = walk(w);
    EXPECT_EQ(kept[i].badWrites, 0u);
    EXPECT_EQ(fresh.badWrites, 0u);
    if (w.abortLsn != none) {                  // how far it got depends on the threads
      EXPECT_EQ(kept[i].rc, (QXRC)ZRV_ABORTED) << kept[i].text;
      continue;
    }
    EXPECT_EQ(kept[i].rc, fresh.rc) << kept[i].text;
    EXPECT_EQ(kept[i].text, fresh.text);
    EXPECT_TRUE(kept[i].data == fresh.data);
  }
  EXPECT_EQ(kept[0].rc, 0u) << kept[0].text;   // the rows do what they say
  EXPECT_TRUE(kept[0].data == d);
  EXPECT_NE(kept[1].rc, 0u);
  EXPECT_EQ(kept[3].rc, (QXRC)ZRV_FAILED);
  EXPECT_EQ(kept[9].rc, (QXRC)ZRV_NOT_WRITTEN);
  EXPECT_TRUE(kept[14].data == d);
}

TEST_F(Image, RawImageEnds)
{
  std::vector<u8> d = mixedContent(100, 3);
  WriteFile(dir / "r.img", d);
  MemDisk dst = blank(200);
  // a raw image shorter than the restore ends inside a buffer: warning, and
  // every whole sector read is written
  EXPECT_EQ(restore(dst, file("r.img"), 0), (u32)ZRV_WARNINGS) << out;
  EXPECT_NE(out.find("Imagefile ended after 0x00000064 of 0x000000c8 sectors"), std::string::npos) << out;
  EXPECT_TRUE(sectorsAre(dst, 0, 100, d));
  EXPECT_TRUE(sectorsFilled(dst, 100, 100, 0xA5));
  // verify finds the same end
  EXPECT_EQ(restore(dst, file("r.img"), ZIR_VERIFY), (u32)ZRV_WARNINGS) << out;
  // exactly its size
  MemDisk exact = blank(100);
  EXPECT_EQ(restore(exact, file("r.img"), 0), 0u) << out;
  EXPECT_EQ(exact.data, d);
}

// ---------------------------------------------------------------- fuzz

// Random mutations of valid images: the reader must end with an rc, touch
// nothing outside the image area and, for images with CRCs, never write a
// sector that differs from the original.
TEST_F(Image, ReaderSurvivesRandomMutations)
{
  const u32 n = 200;
  std::vector<u8> d = mixedContent(n, 51);
  MemDisk src = diskOf(d);
  ASSERT_EQ(save(src, file("f.imz"), ZIF_COMPRESS, 0, 16), 0u) << out;
  const std::vector<u8> withCrc = readFile(file("f.imz"));
  ASSERT_EQ(save(src, file("f6.imz"), ZIF_COMPRESS | ZIF_NOCRC, 0, 16), 0u) << out;
  const std::vector<u8> noCrc = readFile(file("f6.imz"));

  // ZARVO_FUZZ_ROUNDS and ZARVO_FUZZ_SEED make longer or other runs by hand
  const char *envRounds = getenv("ZARVO_FUZZ_ROUNDS"), *envSeed = getenv("ZARVO_FUZZ_SEED");
  std::mt19937 rng(envSeed ? (u32)strtoul(envSeed, nullptr, 0) : 20261214u);
  const int rounds = envRounds ? atoi(envRounds) : 800;
  for (int i = 0; i < rounds; i++) {
    const bool crc = i % 3 != 0;
    std::vector<u8> f = crc ? withCrc : noCrc;
    const bool headerToo = i % 10 == 0;
    const size_t from = headerToo ? 0 : 520;
    int muts = 1 + (int)(rng() % 4);
    for (int m = 0; m < muts && f.size() > from + 1; m++) {
      size_t at = from + rng() % (f.size() - from);
      switch (rng() % 6) {
        case 0: f[at] ^= (u8)(1u << (rng() % 8)); break;
        case 1: f[at] = (u8)rng(); break;
        case 2: f.resize(at); break;
        case 3: f.erase(f.begin() + (long)at); break;
        case 4: f.insert(f.begin() + (long)at, (u8)rng()); break;
        default: {
          size_t len = std::min<size_t>(1 + rng() % 64, f.size() - at);
          size_t to = from + rng() % (f.size() - from);
          std::vector<u8> chunk(f.begin() + (long)at, f.begin() + (long)(at + len));
          f.insert(f.begin() + (long)to, chunk.begin(), chunk.end());
        }
      }
    }
    WriteFile(dir / "m.imz", f);
    MemDisk dst = blank(n + 64);
    dst.canGrow = false;
    if (crc && !headerToo) dst.expect = &d;
    QXRC rc = restore(dst, file("m.imz"), i % 7 == 0 ? ZIR_HDRSIZE : 0, 0, n, 16);
    EXPECT_NE(rc, (u32)ZRV_PENDING) << i;
    ASSERT_EQ(dst.badWrites, 0u) << "round " << i << "\n" << out;
    ASSERT_TRUE(sectorsFilled(dst, n, 64, 0xA5)) << "round " << i;
    if (i % 5 == 0) {
      MemDisk v = diskOf(d);
      restore(v, file("m.imz"), ZIR_VERIFY | (i % 2 ? ZIR_COMPARE : 0), 0, n, 16);
      ASSERT_EQ(v.writes, 0u);
    }
  }
}
