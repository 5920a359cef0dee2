// LZW throughput of one thread, the image writer's way: buffer after buffer
// of 32256 bytes, in MB/s of input. Three data sets: generated text, zeros,
// and the machine's own files (up to 32 MiB of /usr/lib/gcc/x86_64-linux-gnu
// and /usr/share/locale, in name order: programs, libraries, catalogues).
// Beside the coder and the expander of today, the coder of sixteen buffers
// at once where the processor has its lanes, the coder as it was before
// (a hash probe of a small table per byte, kept here as it was) and the
// expander of the byte interface (a decode stack per string), on the same
// buffers, and each check that it wrote the same stream.
// Last, the coder on 1, 2, 4 and 8 threads at once.
// "zarvo_bench --write-data DIR" writes the text and the zeros (text.bin,
// zeros.bin) so that other compressors can be measured on the same bytes.
#include <benchmark/benchmark.h>
#include "support/qx.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

typedef std::vector<u8> Bytes;
static const u32 kSize = 32 * 1024;
static const u32 kBuffer = 63 * 512;           // the image writer's buffer
static const size_t kFiles = 32u << 20;

static Bytes benchText()
{
  static const char *words[] = {
    "the", "disk", "sector", "partition", "image", "of", "and", "boot", "record",
    "table", "volume", "is", "a", "to", "cluster", "file", "in", "extended", "with",
    "free", "space", "size", "start", "end", "logical", "primary", "check", "write",
    "directory", "entry", "name", "bytes", "allocation", "bitmap", "read", "error"};
  std::mt19937 rng(2024);
  std::string s;
  while (s.size() < kSize) {
    s += words[rng() % (sizeof words / sizeof *words)];
    u32 r = rng() % 16;
    s += r == 0 ? ".\n" : r == 1 ? ", " : " ";
  }
  return Bytes(s.begin(), s.begin() + kSize);
}

static Bytes machineFiles()
{
  namespace fs = std::filesystem;
  std::vector<fs::path> names;
  for (const char *dir : {"/usr/lib/gcc/x86_64-linux-gnu", "/usr/share/locale"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) names.push_back(it->path());
    }
  }
  std::sort(names.begin(), names.end());
  Bytes all;
  for (const auto &n : names) {
    std::ifstream f(n, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    all.insert(all.end(), b.begin(), b.begin() + (long)std::min(b.size(), kFiles - all.size()));
    if (all.size() >= kFiles) break;
  }
  return all;
}

// 0: text, 1: zeros, 2: the machine's files.
static const Bytes &benchData(int which)
{
  static const Bytes sets[3] = {benchText(), Bytes(kSize, 0), machineFiles()};
  return sets[which];
}

// The buffer coder as it was: the table probe of the byte interface
// without its callbacks.
struct OldCoder {
  static const s32 size = 4799;                // width 12
  u16 codes[size], prefix[size];
  u8 chars[size];

  u32 compress(const u8 *src, u32 srcLen, u8 *dst, u32 dstSize, bool *full)
  {
    const u32 maxWidth = 12, shift = 4;
    memset(codes, 0xFF, sizeof codes);
    u32 width = 9, topCode = 511, outBuf = 0, outBits = 0, pos = 0;
    u32 bytesIn = 0, bytesOut = 0, nextCheck = 100, nextCode = 258, lastRatio = 100;
    *full = false;
    auto output = [&](u32 code) {
      outBuf |= code << (32 - width - outBits);
      outBits += width;
      while (outBits >= 8) {
        if (pos < dstSize) dst[pos++] = (u8)(outBuf >> 24);
        else *full = true;
        outBuf <<= 8;
        outBits -= 8;
        bytesOut++;
      }
    };
    if (srcLen > 0) {
      u32 cur = src[0];
      for (u32 i = 1; i < srcLen; i++) {
        const u32 c = src[i];
        bytesIn++;
        s32 slot = (s32)((c << shift) ^ cur);
        const s32 step = slot == 0 ? 1 : size - slot;
        while (codes[slot] != 0xFFFF && (prefix[slot] != cur || chars[slot] != c)) {
          slot -= step;
          if (slot < 0) slot += size;
        }
        if (codes[slot] != 0xFFFF) {
          cur = codes[slot];
          continue;
        }
        if (nextCode <= topCode) {
          codes[slot] = (u16)nextCode++;
          prefix[slot] = (u16)cur;
          chars[slot] = (u8)c;
        }
        output(cur);
        if (nextCode > topCode) {
          if (width < maxWidth) {
            width++;
            topCode = (1u << width) - 1;
          } else if (bytesIn > nextCheck) {
            u32 ratio = (u32)((u64)bytesOut * 100 / bytesIn);
            if (ratio > lastRatio) {
              output(256);
              width = 9;
              topCode = 511;
              bytesIn = 0;
              bytesOut = 0;
              memset(codes, 0xFF, sizeof codes);
              nextCode = 258;
              lastRatio = 100;
            } else {
              lastRatio = ratio;
            }
            nextCheck = bytesIn + 100;
          }
        }
        cur = c;
        if (*full) break;
      }
      if (!*full) {
        output(cur);
        if (nextCode == topCode && width < maxWidth) width++;
      }
    }
    if (!*full) {
      output(257);
      for (int i = 0; i < 3; i++) output(0);
    }
    return pos;
  }
};

struct Buffers {
  std::vector<const u8 *> src;
  std::vector<u32> len;
  std::vector<Bytes> packed;                   // today's stream, or empty when not compressible
  size_t bytes = 0;
};

static Buffers split(const Bytes &data, QxZipHandle *h)
{
  Buffers b;
  for (size_t at = 0; at < data.size(); at += kBuffer) {
    const u32 n = (u32)std::min<size_t>(kBuffer, data.size() - at);
    b.src.push_back(data.data() + at);
    b.len.push_back(n);
    Bytes out(n);
    u32 len = 0;
    if (QxZipBufCompress(h, 12, data.data() + at, n, out.data(), n, &len) == 0) out.resize(len);
    else out.clear();
    b.packed.push_back(out);
    b.bytes += n;
  }
  return b;
}

static void setCounters(benchmark::State &state, const Buffers &b)
{
  size_t packed = 0;
  for (size_t i = 0; i < b.src.size(); i++) packed += b.packed[i].empty() ? b.len[i] : b.packed[i].size();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.bytes);
  state.counters["MB/s"] = benchmark::Counter((double)b.bytes / 1e6 * (double)state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["ratio"] = (double)packed / (double)b.bytes;
}

// range(0): the data set; range(1): 1 for the coder as it was.
static void BM_LzwCompress(benchmark::State &state)
{
  QxZipHandle *h = nullptr;
  if (QxZipRegister(&h)) { state.SkipWithError("no handle"); return; }
  const Buffers b = split(benchData((int)state.range(0)), h);
  if (b.bytes == 0) { state.SkipWithError("no data"); QxZipTerminate(h); return; }
  const bool old = state.range(1) != 0;
  std::unique_ptr<OldCoder> oc(new OldCoder);
  Bytes out(kBuffer);
  for (size_t i = 0; i < b.src.size(); i++) {      // both write today's streams
    bool full = false;
    u32 len = oc->compress(b.src[i], b.len[i], out.data(), b.len[i], &full);
    if (!full && len < b.len[i] && Bytes(out.begin(), out.begin() + len) != b.packed[i]) {
      state.SkipWithError("the coders wrote other streams");
      QxZipTerminate(h);
      return;
    }
  }
  for (auto _ : state) {
    for (size_t i = 0; i < b.src.size(); i++) {
      u32 len = 0;
      bool full = false;
      if (old) len = oc->compress(b.src[i], b.len[i], out.data(), b.len[i], &full);
      else (void)QxZipBufCompress(h, 12, b.src[i], b.len[i], out.data(), b.len[i], &len);   // timed only
      benchmark::DoNotOptimize(len);
    }
    benchmark::ClobberMemory();
  }
  setCounters(state, b);
  QxZipTerminate(h);
}

static void BM_LzwExpand(benchmark::State &state)
{
  QxZipHandle *h = nullptr;
  if (QxZipRegister(&h)) { state.SkipWithError("no handle"); return; }
  const Buffers b = split(benchData((int)state.range(0)), h);
  const bool old = state.range(1) != 0;
  Bytes out(kBuffer);
  for (auto _ : state) {
    for (size_t i = 0; i < b.src.size(); i++) {
      const Bytes &p = b.packed[i];
      if (p.empty()) continue;
      u32 len = 0;
      QXRC rc;
      if (old) {
        QXZ_BUFCTX src = {p.data(), 0, (u32)p.size(), nullptr, 0, 0};
        QXZ_BUFCTX dst = {nullptr, 0, 0, out.data(), 0, kBuffer};
        rc = QxZipUncompress(h, 12, QxZipBufGetByte, &src, QxZipBufPutByte, &dst);
        len = dst.dstPos;
      } else {
        rc = QxZipBufUncompress(h, 12, p.data(), (u32)p.size(), out.data(), kBuffer, &len);
      }
      if (rc || len != b.len[i]) {
        state.SkipWithError("expand failed");
        QxZipTerminate(h);
        return;
      }
    }
    benchmark::ClobberMemory();
  }
  size_t packedBytes = 0;
  for (size_t i = 0; i < b.src.size(); i++) packedBytes += b.packed[i].empty() ? 0 : b.len[i];
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)packedBytes);
  state.counters["MB/s"] = benchmark::Counter((double)packedBytes / 1e6 * (double)state.iterations(),
                                              benchmark::Counter::kIsRate);
  QxZipTerminate(h);
}

// The coder of sixteen buffers at once, as the image writer runs it where
// the processor has the lanes: whole buffers in groups of sixteen (a short
// last buffer or group goes to the buffer coder, as in the writer), each
// checked once against today's stream.
static void BM_LzwCompressLanes(benchmark::State &state)
{
  QxZipHandle *h = nullptr;
  QxZipLanes *lanes = nullptr;
  if (QxZipLanesWidth() == 0) { state.SkipWithError("no lanes on this processor"); return; }
  if (QxZipRegister(&h) || QxZipLanesOpen(&lanes)) { state.SkipWithError("no handle"); QxZipTerminate(h); return; }
  const Buffers b = split(benchData((int)state.range(0)), h);
  std::vector<Bytes> out(16, Bytes(kBuffer));
  std::vector<u8 *> dst(16);
  for (u32 r = 0; r < 16; r++) dst[r] = out[r].data();
  auto codeAll = [&](bool check) {
    for (size_t i = 0; i < b.src.size(); i += 16) {
      u32 n = (u32)std::min<size_t>(16, b.src.size() - i);
      while (n > 0 && b.len[i + n - 1] != kBuffer) n--;
      u32 len[16];
      QXRC rc[16];
      (void)QxZipLanesCompress(lanes, h, 12, n, &b.src[i], kBuffer, dst.data(), kBuffer, len, rc);   // rc[] holds each
      for (u32 r = 0; check && r < n; r++) {
        const Bytes got = rc[r] == 0 ? Bytes(out[r].begin(), out[r].begin() + len[r]) : Bytes();
        if (got != b.packed[i + r]) return false;
      }
    }
    return true;
  };
  if (!codeAll(true)) {
    state.SkipWithError("the lanes wrote other streams");
  } else {
    for (auto _ : state) {
      codeAll(false);
      benchmark::ClobberMemory();
    }
    setCounters(state, b);
  }
  QxZipLanesClose(lanes);
  QxZipTerminate(h);
}

// The coder on several cores at once, as the image writer runs it: each
// thread codes the machine's files with a handle of its own. Against the
// one-thread rate this shows how much the cores slow each other down (on a
// machine whose cores share their caches and units, well below the sum).
static void BM_LzwCompressThreads(benchmark::State &state)
{
  static const Buffers b = [] {
    QxZipHandle *h = nullptr;
    Buffers r;
    if (QxZipRegister(&h) == 0) r = split(benchData(2), h);
    QxZipTerminate(h);
    return r;
  }();
  QxZipHandle *h = nullptr;
  if (b.bytes == 0 || QxZipRegister(&h)) { state.SkipWithError("no data or no handle"); return; }
  Bytes out(kBuffer);
  for (auto _ : state) {
    for (size_t i = 0; i < b.src.size(); i++) {
      u32 len = 0;
      (void)QxZipBufCompress(h, 12, b.src[i], b.len[i], out.data(), b.len[i], &len);   // timed only
      benchmark::DoNotOptimize(len);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)b.bytes);
  state.counters["MB/s per thread"] = benchmark::Counter((double)b.bytes / 1e6 * (double)state.iterations(),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
  QxZipTerminate(h);
}

BENCHMARK(BM_LzwCompress)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"data", "old"});
BENCHMARK(BM_LzwCompressLanes)->Arg(0)->Arg(2)->ArgNames({"data"});
BENCHMARK(BM_LzwExpand)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"data", "old"});
BENCHMARK(BM_LzwCompressThreads)->ThreadRange(1, 8)->UseRealTime();

static int writeData(const char *dir)
{
  const char *names[] = {"text.bin", "zeros.bin"};
  for (int i = 0; i < 2; i++) {
    std::string path = std::string(dir) + "/" + names[i];
    FILE *f = fopen(path.c_str(), "wb");
    const Bytes &b = benchData(i);
    if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
      fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

int main(int argc, char **argv)
{
  if (argc == 3 && strcmp(argv[1], "--write-data") == 0) return writeData(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
