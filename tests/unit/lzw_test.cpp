// LZW coder: round trips, the exact stream, the end code at the last code
// width, and the expander on truncated and corrupt streams.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cstring>
#include <functional>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

typedef std::vector<u8> Bytes;

static const u32 kImageBuffer = 63 * 512;    // the image writer's largest buffer
static const u32 kEngineBuffer = 126 * 512;  // the engine's read buffer

static Bytes textBytes(size_t n, u32 seed = 1)
{
  static const char *words[] = {
    "the", "disk", "sector", "partition", "image", "of", "and", "boot", "record",
    "table", "volume", "is", "a", "to", "cluster", "file", "in", "extended", "with",
    "free", "space", "size", "start", "end", "logical", "primary", "check", "write"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof *words)];
    u32 r = rng() % 16;
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  return Bytes(s.begin(), s.begin() + (long)n);
}

static Bytes randomBytes(size_t n, u32 seed = 7)
{
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &x : b) x = (u8)rng();
  return b;
}

// Every pair of neighbouring bytes differs from every other pair (a de
// Bruijn sequence of order 2): each byte costs the encoder one code.
static Bytes pairwiseDistinct()
{
  Bytes seq;
  std::vector<int> a(3, 0);
  std::function<void(int, int)> db = [&](int t, int p) {
    if (t > 2) {
      if (2 % p == 0) for (int j = 1; j <= p; j++) seq.push_back((u8)a[j]);
    } else {
      a[t] = a[t - p];
      db(t + 1, p);
      for (int j = a[t - p] + 1; j < 256; j++) {
        a[t] = j;
        db(t + 1, t);
      }
    }
  };
  db(1, 1);
  return seq;
}

struct Zip {
  QxZipHandle *h = nullptr;
  Zip() { EXPECT_EQ(QxZipRegister(&h), 0u); }
  ~Zip() { QxZipTerminate(h); }
};

// Compressed stream, whatever its size (223 still leaves the whole stream
// in a destination that is large enough).
static Bytes compress(QxZipHandle *h, u32 level, const Bytes &in)
{
  Bytes out(in.size() * 2 + 64);
  u32 len = 0;
  QXRC rc = QxZipBufCompress(h, level, in.data(), (u32)in.size(), out.data(), (u32)out.size(), &len);
  EXPECT_TRUE(rc == 0 || rc == QXZ_RC_NOT_COMPRESSIBLE) << rc;
  EXPECT_LT(len, out.size());
  out.resize(len);
  return out;
}

static QXRC expand(QxZipHandle *h, u32 level, const Bytes &in, size_t room, Bytes *out)
{
  out->assign(room, 0xEE);
  u32 len = 0;
  QXRC rc = QxZipBufUncompress(h, level, in.data(), (u32)in.size(), out->data(), (u32)room, &len);
  EXPECT_LE(len, room);
  out->resize(len);
  return rc;
}

// An independent encoder: a plain dictionary and a plain bit writer.
static Bytes referenceCompress(const Bytes &in, u32 maxWidth)
{
  Bytes out;
  u64 bits = 0;
  u32 held = 0, width = 9;
  auto emit = [&](u32 code) {
    bits = (bits << width) | code;
    held += width;
    while (held >= 8) {
      out.push_back((u8)(bits >> (held - 8)));
      held -= 8;
    }
  };
  if (in.empty()) {
    for (u32 c : {257u, 0u, 0u, 0u}) emit(c);
    return out;
  }
  std::unordered_map<u32, u32> dict;   // key: prefix code << 8 | byte
  u32 next = 258, top = 511, bytesIn = 0, check = 100, lastRatio = 100;
  size_t outAtReset = 0;
  u32 cur = in[0];
  for (size_t i = 1; i < in.size(); i++) {
    u8 c = in[i];
    bytesIn++;
    auto it = dict.find(cur << 8 | c);
    if (it != dict.end()) { cur = it->second; continue; }
    if (next <= top) dict[cur << 8 | c] = next++;
    emit(cur);
    if (next > top) {
      if (width < maxWidth) {
        width++;
        top = (1u << width) - 1;
      } else if (bytesIn > check) {
        u32 ratio = (u32)((out.size() - outAtReset) * 100 / bytesIn);
        if (ratio > lastRatio) {
          emit(256);
          width = 9; top = 511; bytesIn = 0; next = 258; lastRatio = 100;
          dict.clear();
          outAtReset = out.size();
        } else {
          lastRatio = ratio;
        }
        check = bytesIn + 100;
      }
    }
    cur = c;
  }
  emit(cur);
  if (next == top && width < maxWidth) width++;
  for (u32 c : {257u, 0u, 0u, 0u}) emit(c);
  return out;
}

TEST(Lzw, ExactStreamOfASmallInput)
{
  Zip z;
  Bytes in = {'A', 'B', 'A', 'B', 'A', 'B', 'A'};
  // Codes 65 66 258 260 257 0 0 0, nine bits each, most significant first.
  Bytes want = {0x20, 0x90, 0xA0, 0x50, 0x48, 0x08, 0x00, 0x00, 0x00};
  EXPECT_EQ(compress(z.h, 12, in), want);
  Bytes out;
  EXPECT_EQ(expand(z.h, 12, want, 64, &out), 0u);
  EXPECT_EQ(out, in);
}

struct Input { const char *name; Bytes data; };

static std::vector<Input> inputTable()
{
  std::vector<Input> t;
  t.push_back({"empty", {}});
  t.push_back({"one byte", {0x42}});
  t.push_back({"two bytes", {0x00, 0xFF}});
  t.push_back({"text 32 KiB", textBytes(32768)});
  t.push_back({"text image buffer", textBytes(kImageBuffer, 3)});
  t.push_back({"text engine buffer", textBytes(kEngineBuffer, 5)});
  t.push_back({"zeros image buffer", Bytes(kImageBuffer, 0)});
  t.push_back({"zeros engine buffer", Bytes(kEngineBuffer, 0)});
  t.push_back({"0xF6 run", Bytes(kImageBuffer, 0xF6)});
  t.push_back({"random image buffer", randomBytes(kImageBuffer)});
  t.push_back({"random engine buffer", randomBytes(kEngineBuffer, 9)});
  t.push_back({"distinct pairs", pairwiseDistinct()});
  Bytes runs;
  for (int i = 0; runs.size() < kImageBuffer; i++) runs.insert(runs.end(), (size_t)(1 + i % 300), (u8)(i * 37));
  runs.resize(kImageBuffer);
  t.push_back({"one-byte runs", runs});
  Bytes sectors;   // a typical disk: mostly zeros with some structure
  for (u32 s = 0; s < 63; s++) {
    Bytes sec(512, 0);
    if (s % 7 == 0) { Bytes tx = textBytes(200, s); std::copy(tx.begin(), tx.end(), sec.begin()); }
    sec[510] = 0x55; sec[511] = 0xAA;
    sectors.insert(sectors.end(), sec.begin(), sec.end());
  }
  t.push_back({"sectors", sectors});
  return t;
}

TEST(Lzw, RoundTripsAndMatchesTheReferenceEncoder)
{
  Zip z;
  for (const auto &in : inputTable()) {
    for (u32 level : {12u, 9u, 10u, 11u, 13u, 14u}) {
      Bytes packed = compress(z.h, level, in.data);
      ASSERT_EQ(packed, referenceCompress(in.data, level)) << in.name << " level " << level;
      Bytes out;
      ASSERT_EQ(expand(z.h, level, packed, in.data.size() + 16, &out), 0u) << in.name << " level " << level;
      ASSERT_EQ(out, in.data) << in.name << " level " << level;
    }
  }
}

TEST(Lzw, BufferResults)
{
  Zip z;
  Bytes dst(kImageBuffer);
  u32 len = 12345;
  // Random data does not get shorter.
  Bytes rnd = randomBytes(kImageBuffer);
  EXPECT_EQ(QxZipBufCompress(z.h, 12, rnd.data(), kImageBuffer, dst.data(), kImageBuffer, &len),
            QXZ_RC_NOT_COMPRESSIBLE);
  EXPECT_EQ(len, kImageBuffer);   // stopped at the end of the destination
  // A run of one value, width 12.
  Bytes same(kImageBuffer, 0xE5);
  ASSERT_EQ(QxZipBufCompress(z.h, 12, same.data(), kImageBuffer, dst.data(), kImageBuffer, &len), 0u);
  EXPECT_LT(len, 1000u);
  Bytes out(kImageBuffer);
  u32 outLen = 0;
  ASSERT_EQ(QxZipBufUncompress(z.h, 12, dst.data(), len, out.data(), kImageBuffer, &outLen), 0u);
  EXPECT_EQ(outLen, kImageBuffer);
  EXPECT_EQ(out, same);
  // A result as long as the destination is not compressed either.
  Bytes text = textBytes(4096);
  Bytes packed = compress(z.h, 12, text);
  EXPECT_EQ(QxZipBufCompress(z.h, 12, text.data(), 4096, dst.data(), (u32)packed.size(), &len),
            QXZ_RC_NOT_COMPRESSIBLE);
  EXPECT_EQ(QxZipBufCompress(z.h, 12, text.data(), 4096, dst.data(), (u32)packed.size() + 1, &len), 0u);
  EXPECT_EQ(len, packed.size());
  // An empty source cannot get shorter.
  EXPECT_EQ(QxZipBufCompress(z.h, 12, text.data(), 0, dst.data(), 100, &len), QXZ_RC_NOT_COMPRESSIBLE);
}

TEST(Lzw, InvalidHandles)
{
  Bytes src(100, 1), dst(200);
  u32 len = 99;
  EXPECT_EQ(QxZipBufCompress(nullptr, 12, src.data(), 100, dst.data(), 200, &len), QXZ_RC_BAD_HANDLE);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(QxZipBufUncompress(nullptr, 12, src.data(), 100, dst.data(), 200, &len), QXZ_RC_BAD_HANDLE);
  alignas(16) u8 fake[256] = {};   // no valid signature
  QxZipHandle *bad = (QxZipHandle *)fake;
  EXPECT_EQ(QxZipBufCompress(bad, 12, src.data(), 100, dst.data(), 200, &len), QXZ_RC_BAD_HANDLE);
  EXPECT_EQ(QxZipBufUncompress(bad, 12, src.data(), 100, dst.data(), 200, &len), QXZ_RC_BAD_HANDLE);
  EXPECT_EQ(QxZipCompress(bad, 12, QxZipBufGetByte, nullptr, QxZipBufPutByte, nullptr), QXZ_RC_BAD_HANDLE);
  EXPECT_EQ(QxZipUncompress(nullptr, 12, QxZipBufGetByte, nullptr, QxZipBufPutByte, nullptr), QXZ_RC_BAD_HANDLE);
  QxZipTerminate(nullptr);
  QxZipTerminate(bad);   // left alone
}

TEST(Lzw, OneHandleAcrossWidthsAndDirections)
{
  Zip z;
  Bytes text = textBytes(20000, 11);
  for (u32 level : {12u, 10u, 14u, 9u, 13u, 28u, 16u, 31u, 1u}) {   // the low 4 bits: 9..14
    Bytes packed = compress(z.h, level, text);
    Bytes out;
    ASSERT_EQ(expand(z.h, level, packed, text.size(), &out), 0u) << level;
    ASSERT_EQ(out, text) << level;
  }
  // Levels of 32 and more do nothing.
  EXPECT_EQ(QxZipCompress(z.h, 32, QxZipBufGetByte, nullptr, QxZipBufPutByte, nullptr), 0u);
  EXPECT_EQ(QxZipUncompress(z.h, 40, QxZipBufGetByte, nullptr, QxZipBufPutByte, nullptr), 0u);
}

// The stream ends just as the dictionary fills its last code width: the
// end code must be written in the width the expander reads it with.
TEST(Lzw, EndCodeAtEveryWidthBoundary)
{
  Zip z;
  Bytes seq = pairwiseDistinct();
  for (u32 maxWidth = 9; maxWidth <= 14; maxWidth++) {
    for (u32 w = 9; w <= maxWidth; w++) {
      // n bytes give n codes; the expander's next code is 257 + n at the end.
      size_t boundary = ((size_t)1 << w) - 258;
      for (size_t n = boundary - 3; n <= boundary + 3; n++) {
        Bytes in(seq.begin(), seq.begin() + (long)n);
        Bytes packed = compress(z.h, maxWidth, in);
        Bytes out;
        ASSERT_EQ(expand(z.h, maxWidth, packed, n + 16, &out), 0u) << maxWidth << "/" << n;
        ASSERT_EQ(out, in) << "max width " << maxWidth << ", " << n << " bytes";
      }
    }
  }
}

TEST(Lzw, EndCodeAtLastWidthWithZeros)
{
  // Zeros: the k-th code covers k bytes, so m codes and a final one of r
  // bytes (1 <= r <= m + 1) take m(m+1)/2 + r bytes; the stream ends with
  // the dictionary's next code at the top code when m + 2 + 257 = 2^w.
  Zip z;
  for (u32 w : {9u, 10u}) {
    size_t m = ((size_t)1 << w) - 1 - 257 - 1;
    for (size_t r : {(size_t)1, m / 2, m + 1}) {
      size_t n = m * (m + 1) / 2 + r;
      Bytes in(n, 0);
      Bytes packed = compress(z.h, w, in);
      Bytes out;
      ASSERT_EQ(expand(z.h, w, packed, n + 16, &out), 0u) << w << "/" << n;
      ASSERT_EQ(out.size(), n) << "width " << w;
      ASSERT_EQ(out, in);
    }
  }
}

TEST(Lzw, TruncatedStreamExpandsWhatItHolds)
{
  Zip z;
  Bytes text = textBytes(kImageBuffer, 21);
  Bytes packed = compress(z.h, 12, text);
  for (size_t cut : {(size_t)0, (size_t)1, (size_t)2, (size_t)5, packed.size() / 3, packed.size() / 2,
                     packed.size() - 5, packed.size() - 4}) {
    Bytes part(packed.begin(), packed.begin() + (long)cut);
    Bytes out;
    ASSERT_EQ(expand(z.h, 12, part, kImageBuffer, &out), 0u) << cut;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin())) << cut;
    if (cut > 8) {
      EXPECT_GT(out.size(), 0u);
    }
  }
}

TEST(Lzw, ExpanderRefusesWhatCannotBeRight)
{
  Zip z;
  Bytes out;
  // First code above 255: 258 in nine bits, then the end.
  Bytes badFirst = {0x81, 0x00, 0x00, 0x00, 0x00};
  testing::internal::CaptureStdout();
  EXPECT_EQ(expand(z.h, 12, badFirst, 100, &out), QXZ_RC_CORRUPT);
  // A code beyond the next one: 65 then 300.
  Bytes ahead = {0x20, 0xCA, 0x60, 0x00, 0x00, 0x00};
  EXPECT_EQ(expand(z.h, 12, ahead, 100, &out), QXZ_RC_CORRUPT);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Internal error uncompressing the data!"), std::string::npos) << said;
  EXPECT_NE(said.find("exceeds current table limit"), std::string::npos) << said;
  // A stream that expands beyond the destination.
  Bytes zeros(kImageBuffer, 0);
  Bytes packed = compress(z.h, 12, zeros);
  EXPECT_EQ(expand(z.h, 12, packed, kImageBuffer - 1, &out), QXZ_RC_CORRUPT);
  EXPECT_EQ(out.size(), kImageBuffer - 1);
}

// Random mutations of good streams: an rc or a result, never an access
// outside the buffers (the sanitizer build runs this too).
TEST(Lzw, MutatedStreamsStayInBounds)
{
  Zip z;
  std::vector<Bytes> seeds = {textBytes(kImageBuffer, 31), Bytes(kImageBuffer, 0), pairwiseDistinct(),
                              randomBytes(4000, 5)};
  std::vector<Bytes> streams;
  for (auto &s : seeds) streams.push_back(compress(z.h, 12, s));
  std::mt19937 rng(12345);
  u8 screen = QxScreenState(2);
  QxScreenState(1);   // the expander's complaints are not the point here
  testing::internal::CaptureStdout();
  int corrupt = 0;
  for (int iter = 0; iter < 1500; iter++) {
    Bytes s = streams[(size_t)iter % streams.size()];
    switch (rng() % 5) {
      case 0: for (int k = 0, n = 1 + (int)(rng() % 4); k < n; k++) s[rng() % s.size()] ^= (u8)(1u << (rng() % 8)); break;
      case 1: for (int k = 0, n = 1 + (int)(rng() % 16); k < n; k++) s[rng() % s.size()] = (u8)rng(); break;
      case 2: s.resize(rng() % s.size()); break;
      case 3: { size_t at = rng() % s.size(); Bytes junk = randomBytes(1 + rng() % 64, rng());
                s.insert(s.begin() + (long)at, junk.begin(), junk.end()); break; }
      default: s = randomBytes(1 + rng() % 3000, rng()); break;
    }
    // The reader's buffer, and one far too small.
    size_t room = (iter & 1) ? kEngineBuffer : 1 + rng() % 512;
    Bytes out;
    QXRC rc = expand(z.h, 12, s, room, &out);
    ASSERT_TRUE(rc == 0 || rc == QXZ_RC_CORRUPT) << rc;
    if (rc) corrupt++;
  }
  testing::internal::GetCapturedStdout();
  QxScreenState(screen);
  EXPECT_GT(corrupt, 100);
  // The handle still works afterwards.
  Bytes text = textBytes(5000, 77);
  Bytes out;
  ASSERT_EQ(expand(z.h, 12, compress(z.h, 12, text), 5000, &out), 0u);
  EXPECT_EQ(out, text);
}

TEST(Lzw, CallbackInterface)
{
  Zip z;
  Bytes text = textBytes(3000, 4);
  QXZ_BUFCTX in = {text.data(), 0, (u32)text.size(), nullptr, 0, 0};
  Bytes packed(4000);
  QXZ_BUFCTX pk = {nullptr, 0, 0, packed.data(), 0, (u32)packed.size()};
  ASSERT_EQ(QxZipCompress(z.h, 12, QxZipBufGetByte, &in, QxZipBufPutByte, &pk), 0u);
  packed.resize(pk.dstPos);
  EXPECT_EQ(packed, referenceCompress(text, 12));
  // The expander can run without a receiver.
  QXZ_BUFCTX rd = {packed.data(), 0, (u32)packed.size(), nullptr, 0, 0};
  EXPECT_EQ(QxZipUncompress(z.h, 12, QxZipBufGetByte, &rd, nullptr, nullptr), 0u);
}

// The buffer coder runs without a call per byte: it must give the stream of
// the callback coder, and stop where that one stops when the destination
// runs full, at every size of the destination.
TEST(Lzw, BufferCoderMatchesTheCallbackCoder)
{
  Zip z;
  Bytes mixed = textBytes(20000, 8);
  Bytes rnd = randomBytes(20000, 3);
  mixed.insert(mixed.end(), rnd.begin(), rnd.end());     // a ratio that gets worse: clear codes
  std::vector<Input> inputs = inputTable();
  inputs.push_back({"text then random", mixed});
  for (const auto &in : inputs) {
    const u32 n = (u32)in.data.size();
    for (u32 room : {n + 64, n, n / 2 + 1, n / 4 + 3, 1u}) {
      Bytes a(room + 8, 0xEE), b(room + 8, 0xEE);
      QXZ_BUFCTX src = {in.data.data(), 0, n, nullptr, 0, 0};
      QXZ_BUFCTX dst = {nullptr, 0, 0, a.data(), 0, room};
      QXRC ra = QxZipCompress(z.h, 12, QxZipBufGetByte, &src, QxZipBufPutByte, &dst);
      u32 lenB = 0;
      QXRC rb = QxZipBufCompress(z.h, 12, in.data.data(), n, b.data(), room, &lenB);
      ASSERT_EQ(lenB, dst.dstPos) << in.name << " room " << room;
      ASSERT_EQ(a, b) << in.name << " room " << room;
      if (ra != 0) {
        ASSERT_EQ(rb, QXZ_RC_NOT_COMPRESSIBLE) << in.name << " room " << room;
      }
    }
  }
}

// The image writer asks whether a buffer can shrink before it codes it. A
// yes must never be wrong: whenever the check says the stream takes at
// least `room` bytes, the coder's stream does. Inputs near the edge (random
// bytes of smaller alphabets, random with repeats mixed in) at every width.
TEST(Lzw, CannotShrinkIsNeverWrong)
{
  Zip z;
  struct Named { std::string name; Bytes data; };
  std::vector<Named> inputs;
  for (const auto &in : inputTable()) inputs.push_back({in.name, in.data});
  for (u32 alphabet : {256u, 250u, 240u, 224u, 200u, 160u, 128u, 64u}) {
    std::mt19937 rng(alphabet);
    Bytes b(kImageBuffer);
    for (auto &x : b) x = (u8)(rng() % alphabet);
    inputs.push_back({"alphabet " + std::to_string(alphabet), b});
  }
  for (u32 every : {2u, 5u, 20u}) {                 // random with copies of earlier pairs
    Bytes b = randomBytes(kImageBuffer, every);
    std::mt19937 rng(every);
    for (u32 i = 64; i + 2 < b.size(); i += every) {
      u32 from = rng() % (i - 2);
      b[i] = b[from];
      b[i + 1] = b[from + 1];
    }
    inputs.push_back({"repeats every " + std::to_string(every), b});
  }
  Bytes db = pairwiseDistinct();
  inputs.push_back({"distinct pairs", Bytes(db.begin(), db.begin() + kImageBuffer)});
  Bytes rt = randomBytes(kImageBuffer / 2, 9), tx = textBytes(kImageBuffer / 2, 9);
  Bytes mix = rt;
  mix.insert(mix.end(), tx.begin(), tx.end());
  inputs.push_back({"random then text", mix});
  inputs.push_back({"short random", randomBytes(300, 4)});
  inputs.push_back({"two bytes", Bytes{1, 2}});

  u32 told = 0;
  for (u32 level : {9u, 10u, 11u, 12u, 13u, 14u}) {
    for (const auto &in : inputs) {
      const u32 n = (u32)in.data.size();
      Bytes full = compress(z.h, level, in.data);
      for (u32 room : {n, n - n / 16, n - n / 8, n + n / 16, (u32)full.size(), (u32)full.size() + 1}) {
        if (!QxZipBufCannotShrink(z.h, level, in.data.data(), n, room)) continue;
        told++;
        ASSERT_GE(full.size(), room) << in.name << " level " << level << " room " << room;
        Bytes dst(room);
        u32 len = 0;
        ASSERT_EQ(QxZipBufCompress(z.h, level, in.data.data(), n, dst.data(), room, &len),
                  QXZ_RC_NOT_COMPRESSIBLE) << in.name << " level " << level << " room " << room;
      }
    }
  }
  EXPECT_GT(told, 0u);
  // It tells random data at once, and never text or runs.
  Bytes rnd = randomBytes(kImageBuffer, 21);
  EXPECT_TRUE(QxZipBufCannotShrink(z.h, 12, rnd.data(), kImageBuffer, kImageBuffer));
  Bytes text = textBytes(kImageBuffer);
  EXPECT_FALSE(QxZipBufCannotShrink(z.h, 12, text.data(), kImageBuffer, kImageBuffer));
  Bytes same(kImageBuffer, 0x41);
  EXPECT_FALSE(QxZipBufCannotShrink(z.h, 12, same.data(), kImageBuffer, kImageBuffer));
  EXPECT_FALSE(QxZipBufCannotShrink(z.h, 12, rnd.data(), 0, 0));
  EXPECT_FALSE(QxZipBufCannotShrink(z.h, 40, rnd.data(), kImageBuffer, kImageBuffer));
  EXPECT_FALSE(QxZipBufCannotShrink(nullptr, 12, rnd.data(), kImageBuffer, kImageBuffer));
  // The handle's table outlives its run numbers: after they wrap, earlier
  // runs must not count as repeats.
  for (u32 i = 0; i < 70000; i++) QxZipBufCannotShrink(z.h, 12, rnd.data() + (i % 1000) * 16, 64, 1);
  EXPECT_TRUE(QxZipBufCannotShrink(z.h, 12, rnd.data(), kImageBuffer, kImageBuffer));
}
