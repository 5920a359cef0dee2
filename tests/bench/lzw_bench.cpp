// LZW throughput on a 32 KiB text buffer and on 32 KiB of zeros, in MB/s.
// "zarvo_bench --write-data DIR" writes the two buffers (text.bin,
// zeros.bin) so that other compressors can be measured on the same bytes.
#include <benchmark/benchmark.h>
#include "support/qx.h"
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

typedef std::vector<u8> Bytes;
static const u32 kSize = 32 * 1024;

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

static Bytes benchData(int which)
{
  return which == 0 ? benchText() : Bytes(kSize, 0);
}

static void setCounters(benchmark::State &state, double packed)
{
  state.SetBytesProcessed((int64_t)state.iterations() * kSize);
  state.counters["MB/s"] = benchmark::Counter((double)kSize / 1e6 * (double)state.iterations(),
                                              benchmark::Counter::kIsRate);
  state.counters["ratio"] = packed / kSize;
}

static void BM_LzwCompress(benchmark::State &state)
{
  Bytes in = benchData((int)state.range(0));
  Bytes out(kSize);
  QxZipHandle *h = nullptr;
  if (QxZipRegister(&h)) { state.SkipWithError("no handle"); return; }
  u32 len = 0;
  for (auto _ : state) {
    if (QxZipBufCompress(h, 12, in.data(), kSize, out.data(), kSize, &len)) {
      state.SkipWithError("not compressible");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, len);
  QxZipTerminate(h);
}

static void BM_LzwExpand(benchmark::State &state)
{
  Bytes in = benchData((int)state.range(0));
  Bytes packed(kSize), out(kSize);
  QxZipHandle *h = nullptr;
  if (QxZipRegister(&h)) { state.SkipWithError("no handle"); return; }
  u32 plen = 0, len = 0;
  if (QxZipBufCompress(h, 12, in.data(), kSize, packed.data(), kSize, &plen)) {
    state.SkipWithError("not compressible");
    QxZipTerminate(h);
    return;
  }
  for (auto _ : state) {
    if (QxZipBufUncompress(h, 12, packed.data(), plen, out.data(), kSize, &len) || len != kSize) {
      state.SkipWithError("expand failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  setCounters(state, plen);
  QxZipTerminate(h);
}

// Argument 0: text, 1: zeros.
BENCHMARK(BM_LzwCompress)->Arg(0)->Arg(1);
BENCHMARK(BM_LzwExpand)->Arg(0)->Arg(1);

static int writeData(const char *dir)
{
  const char *names[] = {"text.bin", "zeros.bin"};
  for (int i = 0; i < 2; i++) {
    std::string path = std::string(dir) + "/" + names[i];
    FILE *f = fopen(path.c_str(), "wb");
    Bytes b = benchData(i);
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
