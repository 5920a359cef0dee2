// LZW coder: round trips, the exact stream, the end code at the last code
// width, and the expander on truncated and corrupt streams.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <functional>
#include <unordered_map>
#include <numeric>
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
  EXPECT_EQ(QxZipBufPrepare(nullptr, 12), QXZ_RC_BAD_HANDLE);
  EXPECT_EQ(QxZipBufPrepare(bad, 12), QXZ_RC_BAD_HANDLE);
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
    // The buffer expander copies strings forward from its own output; the
    // byte interface decodes each one on a stack: the same bytes and rc.
    Bytes byByte(room);
    QXZ_BUFCTX src = {s.data(), 0, (u32)s.size(), nullptr, 0, 0};
    QXZ_BUFCTX dst = {nullptr, 0, 0, byByte.data(), 0, (u32)room};
    ASSERT_EQ(QxZipUncompress(z.h, 12, QxZipBufGetByte, &src, QxZipBufPutByte, &dst), rc) << iter;
    byByte.resize(dst.dstPos);
    ASSERT_EQ(byByte, out) << iter;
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

// The callback expander knows no output size: a stream that expands to far
// more than its own length (here 1 MiB of zeros from a few KiB, at every
// width), and one cut short at its end, give the same bytes and rc as the
// buffer expander with room for all.
TEST(Lzw, CallbackExpanderOfAStreamFarLongerThanItself)
{
  Zip z;
  const Bytes zeros(1u << 20, 0);
  for (u32 level : {9u, 12u, 14u}) {
    const Bytes packed = compress(z.h, level, zeros);
    ASSERT_LT(packed.size() * 64, zeros.size()) << level;
    for (const Bytes &s : {packed, Bytes(packed.begin(), packed.end() - 3)}) {
      Bytes want;
      const QXRC rc = expand(z.h, level, s, zeros.size() + 64, &want);
      Bytes got(zeros.size() + 64);
      QXZ_BUFCTX src = {s.data(), 0, (u32)s.size(), nullptr, 0, 0};
      QXZ_BUFCTX dst = {nullptr, 0, 0, got.data(), 0, (u32)got.size()};
      EXPECT_EQ(QxZipUncompress(z.h, level, QxZipBufGetByte, &src, QxZipBufPutByte, &dst), rc) << level;
      got.resize(dst.dstPos);
      EXPECT_EQ(got, want) << level;
    }
  }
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

// ---------------------------------------------------------------------------
// Streams kept from the coder as it was first written: every image file
// ever made holds them, so the coder must write them byte for byte, however
// it searches its table. Fixed inputs, and the SHA-256 and length of each
// stream (whole, and cut where a destination of the source's size ends).

namespace {

struct Sha256 {
  u32 h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  static u32 ror(u32 x, int n) { return x >> n | x << (32 - n); }
  void block(const u8 *p)
  {
    static const u32 k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    u32 w[64];
    for (int i = 0; i < 16; i++) w[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
      u32 s0 = ror(w[i - 15], 7) ^ ror(w[i - 15], 18) ^ (w[i - 15] >> 3);
      u32 s1 = ror(w[i - 2], 17) ^ ror(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      u32 t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      u32 t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  std::string hex(const u8 *p, size_t n)
  {
    size_t i = 0;
    for (; i + 64 <= n; i += 64) block(p + i);
    u8 last[128] = {};
    size_t rest = n - i;
    memcpy(last, p + i, rest);
    last[rest] = 0x80;
    size_t len = rest + 9 <= 64 ? 64 : 128;
    u64 bits = (u64)n * 8;
    for (int k = 0; k < 8; k++) last[len - 1 - k] = (u8)(bits >> (8 * k));
    block(last);
    if (len == 128) block(last + 64);
    char out[65];
    for (int k = 0; k < 8; k++) snprintf(out + 8 * k, 9, "%08x", h[k]);
    return out;
  }
};

std::string sha256(const Bytes &b) { return Sha256().hex(b.data(), b.size()); }

// Bytes laid out as a program file is: a header, code of common instruction
// bytes with small displacements and rising call targets, tables of
// addresses, and a string table; fixed by its seed on every platform.
Bytes programBytes(size_t n, u32 seed)
{
  static const u8 ops[] = {0x48, 0x89, 0x8b, 0xe8, 0x0f, 0x85, 0x84, 0x74, 0x75, 0xc3, 0x55, 0x5d,
                           0x41, 0x83, 0xc4, 0xec, 0x31, 0xc0, 0xff, 0x15, 0x8d, 0x05, 0x90, 0xeb};
  static const char *names[] = {"open", "read", "write", "close", "malloc", "free", "memcpy", "strlen",
                                "printf", "exit", "_start", "main", ".text", ".data", ".bss", "GLIBC_2.2.5"};
  std::mt19937 rng(seed);
  Bytes b = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
  b.resize(64, 0);
  u32 target = 0x401000;
  while (b.size() < n) {
    u32 kind = rng() % 10;
    if (kind < 6) {                                  // a run of instructions
      for (u32 k = 0, m = 4 + rng() % 40; k < m; k++) {
        b.push_back(ops[rng() % sizeof ops]);
        if (rng() % 4 == 0) b.push_back((u8)(rng() % 64 * 8));
        if (rng() % 6 == 0) {
          target += rng() % 512;
          for (int s = 0; s < 32; s += 8) b.push_back((u8)(target >> s));
        }
      }
    } else if (kind < 8) {                           // a table of addresses
      for (u32 k = 0, m = 2 + rng() % 16; k < m; k++) {
        u64 a = 0x400000 + (u64)(rng() % 0x20000) * 8;
        for (int s = 0; s < 64; s += 8) b.push_back((u8)(a >> s));
      }
    } else if (kind < 9) {                           // strings
      for (u32 k = 0, m = 1 + rng() % 8; k < m; k++) {
        const char *s = names[rng() % (sizeof names / sizeof *names)];
        b.insert(b.end(), s, s + strlen(s) + 1);
      }
    } else {                                         // alignment
      while (b.size() % 16) b.push_back(0);
    }
  }
  b.resize(n);
  return b;
}

struct KeptStream {
  const char *input;
  u32 level;
  u32 room;                  // destination size: 0 = ample, 1 = the source's size
  QXRC rc;
  u32 length;
  const char *sha;
};

std::map<std::string, Bytes> keptInputs()
{
  std::map<std::string, Bytes> in;
  in["text"] = textBytes(96 * 1024, 41);
  in["program"] = programBytes(96 * 1024, 42);
  in["zeros"] = Bytes(kImageBuffer, 0);
  in["random"] = randomBytes(kImageBuffer, 43);
  Bytes mix;                                        // stretches of each, unaligned
  std::mt19937 rng(44);
  for (u32 i = 0; mix.size() < 160 * 1024; i++) {
    size_t n = 512 + rng() % 20000;
    Bytes part = i % 4 == 0 ? textBytes(n, i) : i % 4 == 1 ? programBytes(n, i)
               : i % 4 == 2 ? Bytes(n, (u8)(i % 3 ? 0 : 0xF6)) : randomBytes(n, i);
    mix.insert(mix.end(), part.begin(), part.end());
  }
  in["mix"] = mix;
  in["image buffer"] = Bytes(mix.begin() + 40000, mix.begin() + 40000 + kImageBuffer);
  return in;
}

} // namespace

// A handle whose tables were set up ahead (fresh memory, not cleared) codes
// what a plain handle codes, also at another width than the one it was
// set up for and after the shrink check used its table.
TEST(Lzw, APreparedHandleWritesTheSameStreams)
{
  const auto inputs = keptInputs();
  const Bytes &in = inputs.at("image buffer");
  const u32 n = (u32)in.size();
  const struct { u32 prepared, used; } cases[] = {{12, 12}, {9, 9}, {14, 14}, {12, 9}, {9, 13}};
  for (const auto &k : cases) {
    Zip z;
    ASSERT_EQ(QxZipBufPrepare(z.h, k.prepared), 0u);
    EXPECT_FALSE(QxZipBufCannotShrink(z.h, k.used, in.data(), n, n));
    Bytes out(n * 2 + 64);
    u32 len = 0;
    ASSERT_EQ(QxZipBufCompress(z.h, k.used, in.data(), n, out.data(), (u32)out.size(), &len), 0u);
    out.resize(len);
    EXPECT_EQ(out, referenceCompress(in, k.used)) << "prepared " << k.prepared << ", used " << k.used;
  }
}

TEST(Lzw, WritesTheStreamsItAlwaysWrote)
{
  static const KeptStream kept[] = {
    {"text", 12, 0, 0, 25318, "88a7a716108ec4916dbe5bf5d01c7f602fb3f3bc3e2f8971e64df82c53c2911b"},
    {"program", 12, 0, 0, 78389, "f844e8d88c08c44d1948343e705bd1be46ec988d85320c59d02420e873331688"},
    {"program", 12, 1, 0, 78389, "f844e8d88c08c44d1948343e705bd1be46ec988d85320c59d02420e873331688"},
    {"zeros", 12, 0, 0, 290, "ad97a8f47e0f4dd8a72176c0b6b1334bc17cd955c26132a3b69bdb3bbd842ecb"},
    {"random", 12, 0, 223, 44015, "4dc2af027b68314f1803048729ae0755cb3ab552f866ebbfe231af4ab5116b99"},
    {"random", 12, 1, 223, 32256, "c674bc49ee5fb30b6b76dca167fae9ea218099d63d93e5f35078e97e5aea24cd"},
    {"mix", 12, 0, 0, 89597, "244da9135a727edd752f601198c15c8ca8aff39ef15b4d8784c88e5f802519fa"},
    {"image buffer", 12, 0, 0, 22295, "bbaa3b33605114e972a5c1d7eccc7ba82f554b4af1302b7acd7dd8dd53269e24"},
    {"text", 9, 0, 0, 44644, "5da144caedafb2417b7a52ec4a6c6eebca40750cd30cd38c8705444bc724a742"},
    {"text", 10, 0, 0, 26060, "d2dd00dd1fa113746e9704db377f2cc776d775b6d7a686f0b7dc7395e2162c84"},
    {"text", 11, 0, 0, 25076, "84d8b607ca4906a2c6e8f69169d37af36148c49f6ef1af7644fe2f69efb5b6ff"},
    {"text", 13, 0, 0, 24104, "adf6b734c4e52ebfd851f58d1893179f87bf5796a0ee5e246da94f2c5d8af580"},
    {"text", 14, 0, 0, 24021, "46f88fa44508af0d1332613695e08139e8b9715c3638ee091f4622b30110f0ca"},
    {"program", 9, 0, 0, 82261, "3e283d38aa5d77c7cbbbc3df7a13b396d2f85b7e548f6e8caecd5fbc6d79d90a"},
    {"program", 10, 0, 0, 81918, "0c19cf26e4a4fc2f30334ef733681086e5ab0fadc9e3ffd44363362490bba148"},
    {"program", 11, 0, 0, 80486, "e5568f43c40707d4b222dcac38b41c54216b606251773c79a46a37445cb3c390"},
    {"program", 13, 0, 0, 76332, "dafa5a8b8b33511231201bb1c06a7c66e5843b477fa6ab84f35e6e497ef9fc3f"},
    {"program", 14, 0, 0, 75858, "9aab85b535cf12a7c8a98502b9925fac1856d11d502c31f46d9cd7e66c01e6dd"},
    {"mix", 9, 0, 0, 93999, "ab8e5fe16b9f7597d302d0345f81cd35a7d2c2313dca2f8dffc3970c9d960aa0"},
    {"mix", 10, 0, 0, 87083, "92236fbcda3203d5fc1f218c2ec4b4a9003cebd7ccbcbe6bbcf746533b47fb74"},
    {"mix", 11, 0, 0, 88675, "7de1c1cce5d3419bede2697d70440da3f8e7615e57d601c25f667c4773a367f3"},
    {"mix", 13, 0, 0, 93103, "8604bd22551602add0ffb1c6f716a07af43f9527673adc2a5e4e6e47770dd91d"},
    {"mix", 14, 0, 0, 99172, "df25bfea3605d0aa2b03c636de3c1fdbd69427d32c3e89fdf493eb6e3e2903ef"},
  };
  // the digest itself, on one block and on two
  EXPECT_EQ(sha256(Bytes{'a', 'b', 'c', '\n'}), "edeaaff3f1774ad2888673770c6d64097e391bc362d7d6fb34982ddf0efd18cb");
  EXPECT_EQ(sha256(Bytes(100, 'a')), "2816597888e4a0d3a36b82b83316ab32680eb8f00f8cd3b904d681246d285a0e");
  Zip z;
  auto inputs = keptInputs();
  for (const KeptStream &k : kept) {
    const Bytes &in = inputs.at(k.input);
    const u32 n = (u32)in.size();
    const u32 room = k.room ? n : n * 2 + 64;
    Bytes out(room);
    u32 len = 0;
    QXRC rc = QxZipBufCompress(z.h, k.level, in.data(), n, out.data(), room, &len);
    out.resize(len);
    const std::string what = std::string(k.input) + " level " + std::to_string(k.level) +
                             (k.room ? " cut" : "");
    EXPECT_EQ(rc, k.rc) << what;
    EXPECT_EQ(len, k.length) << what;
    EXPECT_EQ(sha256(out), k.sha) << what;
    if (k.room) continue;
    // the same stream from the plain encoder and through the callbacks, and
    // back to the input
    EXPECT_EQ(out, referenceCompress(in, k.level)) << what;
    Bytes cb(room);
    QXZ_BUFCTX src = {in.data(), 0, n, nullptr, 0, 0};
    QXZ_BUFCTX dst = {nullptr, 0, 0, cb.data(), 0, room};
    ASSERT_EQ(QxZipCompress(z.h, k.level, QxZipBufGetByte, &src, QxZipBufPutByte, &dst), 0u) << what;
    cb.resize(dst.dstPos);
    EXPECT_EQ(cb, out) << what;
    Bytes back;
    ASSERT_EQ(expand(z.h, k.level, out, n, &back), 0u) << what;
    EXPECT_EQ(back, in) << what;
  }
}


// The lanes of each width of vectors the processor has: the narrower ones
// ("avx2") and the widest (the same where it has no wider).
class LzwLanes : public testing::TestWithParam<const char *> {
protected:
  void SetUp() override
  {
    if (!QxZipLanesUse(GetParam())) GTEST_SKIP() << "no such lanes on this processor";
  }
  void TearDown() override { QxZipLanesUse(getenv("ZARVO_LANES")); }
};
INSTANTIATE_TEST_SUITE_P(Paths, LzwLanes, testing::Values("avx2", "widest"),
                         [](const testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

// Buffers coded side by side get the streams and answers the buffer coder
// gives each of them: every width of the table, its ratio checks and
// resets, a room that runs out (near its end a lane hands its buffer back),
// fewer buffers than lanes, and what the lanes do not take (too few or too
// many buffers, another width).
TEST_P(LzwLanes, WriteTheBufferCodersStreams)
{
  const u32 width = QxZipLanesWidth();
  EXPECT_EQ(width, 16u);
  const auto inputs = keptInputs();
  const Bytes &mix = inputs.at("mix");
  const struct {
    u32 n, len, level;
    int room;                  // 0 ample, 1 the source's size, 4 a quarter of it
  } cases[] = {
    {16, kImageBuffer, 12, 1}, {16, kImageBuffer, 12, 0}, {16, kImageBuffer, 12, 4}, {3, 1000, 12, 1},
    {16, 17, 12, 0},           {16, 1, 12, 0},            {2, 4099, 12, 1},          {17, 600, 12, 1},
    {16, 5000, 9, 1},          {12, kImageBuffer, 12, 1}, {10, 3000, 12, 0},
  };
  QxZipLanes *lanes = nullptr;
  ASSERT_EQ(QxZipLanesOpen(&lanes), 0u);
  Zip z, ref;
  for (const auto &k : cases) {
    std::vector<Bytes> src(k.n);
    for (u32 r = 0; r < k.n; r++) {
      switch (r % 8) {
        case 0: src[r] = randomBytes(k.len, r); break;
        case 1: src[r] = Bytes(k.len, 0); break;
        case 2: src[r] = textBytes(k.len, r); break;
        case 3: src[r] = programBytes(k.len, r); break;
        default: {
          const size_t at = (size_t)r * 9973 % (mix.size() - k.len);
          src[r] = Bytes(mix.begin() + (long)at, mix.begin() + (long)(at + k.len));
        }
      }
    }
    const u32 room = k.room == 0 ? k.len * 2 + 64 : std::max<u32>(1, k.len / k.room);
    std::vector<Bytes> out(k.n, Bytes(room));
    std::vector<const u8 *> sp(k.n);
    std::vector<u8 *> dp(k.n);
    for (u32 r = 0; r < k.n; r++) {
      sp[r] = src[r].data();
      dp[r] = out[r].data();
    }
    std::vector<u32> len(k.n);
    std::vector<QXRC> rc(k.n);
    ASSERT_EQ(QxZipLanesCompress(lanes, z.h, k.level, k.n, sp.data(), k.len, dp.data(), room, len.data(), rc.data()), 0u);
    // the lanes finish what they begin: a buffer handed back to the buffer
    // coder gets the right stream whatever fault made the lanes give it up
    EXPECT_EQ(QxZipLanesHandedBack(lanes), 0u) << k.n << " x " << k.len << " room " << room;
    for (u32 r = 0; r < k.n; r++) {
      Bytes want(room);
      u32 wantLen = 0;
      const QXRC wantRc = QxZipBufCompress(ref.h, k.level, src[r].data(), k.len, want.data(), room, &wantLen);
      const std::string what = std::to_string(k.n) + " x " + std::to_string(k.len) + " level " +
                               std::to_string(k.level) + " room " + std::to_string(room) + ", buffer " + std::to_string(r);
      EXPECT_EQ(rc[r], wantRc) << what;
      ASSERT_EQ(len[r], wantLen) << what;
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + wantLen, out[r].begin())) << what;
    }
  }
  // Rooms just around a buffer's own stream: the lanes stop a few codes
  // short of the room's end and each buffer goes on alone from there, to
  // its end within the room or to the room's end.
  {
    const Bytes one(mix.begin(), mix.begin() + kImageBuffer);
    Bytes ample(kImageBuffer * 2 + 64);
    u32 need = 0;
    ASSERT_EQ(QxZipBufCompress(ref.h, 12, one.data(), kImageBuffer, ample.data(), (u32)ample.size(), &need), 0u);
    for (u32 room : {need - 9, need - 1, need, need + 1, need + 3, need + 8, need + 20}) {
      std::vector<Bytes> out(12, Bytes(room));
      std::vector<const u8 *> sp(12, one.data());
      std::vector<u8 *> dp(12);
      for (u32 r = 0; r < 12; r++) dp[r] = out[r].data();
      std::vector<u32> len(12);
      std::vector<QXRC> rc(12);
      ASSERT_EQ(QxZipLanesCompress(lanes, z.h, 12, 12, sp.data(), kImageBuffer, dp.data(), room, len.data(), rc.data()), 0u);
      EXPECT_EQ(QxZipLanesHandedBack(lanes), 0u) << "room " << room;
      Bytes want(room);
      u32 wantLen = 0;
      const QXRC wantRc = QxZipBufCompress(ref.h, 12, one.data(), kImageBuffer, want.data(), room, &wantLen);
      for (u32 r = 0; r < 12; r++) {
        EXPECT_EQ(rc[r], wantRc) << "room " << room << " (stream " << need << "), buffer " << r;
        ASSERT_EQ(len[r], wantLen) << "room " << room;
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + wantLen, out[r].begin())) << "room " << room;
      }
    }
  }
  // Sixteen whole buffers through the lanes, each stream the buffer coder's.
  auto sixteenMatch = [&](const std::vector<Bytes> &src, const char *what) {
    std::vector<const u8 *> sp(16);
    std::vector<u8 *> dp(16);
    std::vector<Bytes> out(16, Bytes(kImageBuffer));
    for (u32 r = 0; r < 16; r++) {
      sp[r] = src[r].data();
      dp[r] = out[r].data();
    }
    std::vector<u32> len(16);
    std::vector<QXRC> rc(16);
    ASSERT_EQ(QxZipLanesCompress(lanes, z.h, 12, 16, sp.data(), kImageBuffer, dp.data(), kImageBuffer, len.data(), rc.data()), 0u);
    EXPECT_EQ(QxZipLanesHandedBack(lanes), 0u) << what;
    for (u32 r = 0; r < 16; r++) {
      Bytes want(kImageBuffer);
      u32 wantLen = 0;
      EXPECT_EQ(rc[r], QxZipBufCompress(ref.h, 12, src[r].data(), kImageBuffer, want.data(), kImageBuffer, &wantLen))
          << what << ", buffer " << r;
      ASSERT_EQ(len[r], wantLen) << what << ", buffer " << r;
      EXPECT_TRUE(std::equal(want.begin(), want.begin() + wantLen, out[r].begin())) << what << ", buffer " << r;
    }
  };
  // Three of one byte in a row, the byte's pair new to a fuller and fuller
  // table: the pair's string is added and looked up in the next turn, also
  // when adding it moved other strings.
  {
    std::vector<Bytes> src(16);
    for (u32 r = 0; r < 16; r++) {
      const Bytes text = textBytes(kImageBuffer, 100 + r), noise = randomBytes(kImageBuffer, 200 + r);
      std::vector<u8> order(256);
      std::iota(order.begin(), order.end(), 0);
      std::shuffle(order.begin(), order.end(), std::mt19937(r));
      Bytes &b = src[r];
      for (size_t i = 0, k = 0; b.size() < kImageBuffer; i += 20, k++) {
        b.insert(b.end(), text.begin() + (long)i, text.begin() + (long)i + 12);
        b.insert(b.end(), noise.begin() + (long)i, noise.begin() + (long)i + 5);
        b.insert(b.end(), 3, order[k % 256]);
      }
      b.resize(kImageBuffer);
    }
    ASSERT_NO_FATAL_FAILURE(sixteenMatch(src, "runs of three"));
  }
  // and again with the same lanes, whose tables the last call left full
  std::vector<Bytes> src(16);
  std::vector<const u8 *> sp(16);
  std::vector<u8 *> dp(16);
  std::vector<Bytes> out(16, Bytes(kImageBuffer));
  for (u32 r = 0; r < 16; r++) {
    src[r] = Bytes(mix.begin() + r * 1000, mix.begin() + r * 1000 + kImageBuffer);
    sp[r] = src[r].data();
    dp[r] = out[r].data();
  }
  ASSERT_NO_FATAL_FAILURE(sixteenMatch(src, "tables left full"));
  std::vector<u32> len16(16);
  std::vector<QXRC> rc(16);
  // many calls: the lanes' tables go through all their numbers and start over
  for (u32 call = 0; call < 4200; call++) {
    const u32 len = 300;
    for (u32 r = 0; r < 16; r++) {
      const size_t at = ((size_t)call * 16 + r) * 7919 % (mix.size() - len);
      src[r].assign(mix.begin() + (long)at, mix.begin() + (long)(at + len));
      sp[r] = src[r].data();
    }
    ASSERT_EQ(QxZipLanesCompress(lanes, z.h, 12, 16, sp.data(), len, dp.data(), len, len16.data(), rc.data()), 0u);
    ASSERT_EQ(QxZipLanesHandedBack(lanes), 0u) << call;
    for (u32 r = 0; r < 16; r++) {
      Bytes want(len);
      u32 wantLen = 0;
      ASSERT_EQ(rc[r], QxZipBufCompress(ref.h, 12, src[r].data(), len, want.data(), len, &wantLen)) << call;
      ASSERT_EQ(len16[r], wantLen) << call;
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + wantLen, out[r].begin())) << call << " " << r;
    }
  }
  QxZipLanesClose(lanes);
}
