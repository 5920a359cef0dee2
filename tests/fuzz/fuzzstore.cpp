#include "tests/fuzz/fuzzstore.h"
#include "tests/fuzz/fuzz.h"
#include "engine/core/zrvdevice.h"
#include "engine/slt/zrvslt.h"
#include "engine/core/zrv.h"
#include "support/qxle.h"
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <map>
#include <vector>

namespace fuzzstore {

const char *const kName = "/fuzz/volume.img";

namespace {

constexpr u32 kBps = 512;

// What an input laid: runs of one sector repeated, kept as runs (a filled
// log or a free bitmap costs one record), later runs over earlier ones;
// what the engine wrote goes over both, sector by sector.
struct Laid {
  u64 first;
  u32 count;
  u32 data;                           // offset of its 512 bytes in `bytes`
};

struct Disk {
  u64 sectors = 0;
  std::vector<Laid> runs;             // in the order laid
  std::vector<u32> byFirst;           // indexes into runs, by first sector
  bool sorted = true;
  std::vector<u8> bytes;
  std::map<u64, std::vector<u8>> written;
};

Disk disk;
constexpr u32 kLongestRun = 256;

void SortRuns()
{
  if (disk.sorted) return;
  disk.byFirst.resize(disk.runs.size());
  for (u32 i = 0; i < disk.runs.size(); i++) disk.byFirst[i] = i;
  std::stable_sort(disk.byFirst.begin(), disk.byFirst.end(),
                   [](u32 a, u32 b) { return disk.runs[a].first < disk.runs[b].first; });
  disk.sorted = true;
}

// The sectors [s0, s1) as laid and written, into out (whole sectors).
void Gather(u64 s0, u64 s1, u8 *out)
{
  memset(out, 0, (size_t)(s1 - s0) * kBps);
  SortRuns();
  u64 from = s0 > kLongestRun ? s0 - kLongestRun : 0;
  auto it = std::lower_bound(disk.byFirst.begin(), disk.byFirst.end(), from,
                             [](u32 i, u64 v) { return disk.runs[i].first < v; });
  std::vector<u32> hit;
  for (; it != disk.byFirst.end() && disk.runs[*it].first < s1; ++it) {
    const Laid &r = disk.runs[*it];
    if (r.first + r.count > s0) hit.push_back(*it);
  }
  std::sort(hit.begin(), hit.end());   // the order laid: later runs win
  for (u32 i : hit) {
    const Laid &r = disk.runs[i];
    for (u64 s = std::max(s0, r.first); s < std::min(s1, r.first + r.count); s++) {
      memcpy(out + (size_t)(s - s0) * kBps, &disk.bytes[r.data], kBps);
    }
  }
  for (auto w = disk.written.lower_bound(s0); w != disk.written.end() && w->first < s1; ++w) {
    memcpy(out + (size_t)(w->first - s0) * kBps, w->second.data(), kBps);
  }
}

int Open(const char *, bool, intptr_t *sys)
{
  *sys = 1;
  return 0;
}

int Close(intptr_t) { return 0; }

int Size(intptr_t, u64 *bytes)
{
  *bytes = disk.sectors * kBps;
  return 0;
}

int SectorSize(intptr_t, u32 *bps)
{
  *bps = kBps;
  return 0;
}

int Geometry(intptr_t, ZRV_DEVGEO *geo)
{
  *geo = {(u32)(disk.sectors / (255 * 63)), 255, 63};
  return 0;
}

int Read(intptr_t, u64 pos, void *buf, size_t len, size_t *done)
{
  u64 end = disk.sectors * kBps;
  size_t n = pos >= end ? 0 : (size_t)std::min<u64>(len, end - pos);
  *done = n;
  if (n == 0) return 0;
  u64 s0 = pos / kBps, s1 = (pos + n + kBps - 1) / kBps;
  if (pos % kBps == 0 && n % kBps == 0) {
    Gather(s0, s1, (u8 *)buf);
  } else {
    std::vector<u8> whole((size_t)(s1 - s0) * kBps);
    Gather(s0, s1, whole.data());
    memcpy(buf, whole.data() + pos % kBps, n);
  }
  return 0;
}

int Write(intptr_t, u64 pos, const void *buf, size_t len, size_t *done)
{
  u64 end = disk.sectors * kBps;
  size_t n = pos >= end ? 0 : (size_t)std::min<u64>(len, end - pos);
  const u8 *in = (const u8 *)buf;
  for (u64 at = pos; at < pos + n;) {
    u64 sector = at / kBps, off = at % kBps;
    size_t part = (size_t)std::min<u64>(kBps - off, pos + n - at);
    std::vector<u8> &s = disk.written[sector];
    if (s.empty()) {
      s.resize(kBps);
      if (part < kBps) Gather(sector, sector + 1, s.data());
    }
    memcpy(s.data() + off, in + (at - pos), part);
    at += part;
  }
  *done = n;
  return 0;
}

const ZRV_DEVICE_OPS ops = {Open, Close, Size, SectorSize, Geometry, Read, Write};

}  // namespace

void Install(u64 sectors)
{
  disk.sectors = sectors;
  zrvDevSetOps(&ops);
}

u64 Sectors() { return disk.sectors; }

void Lay(u64 sector, u32 count, const u8 *data)
{
  if (sector >= disk.sectors || count == 0) return;
  count = (u32)std::min<u64>({count, kLongestRun, disk.sectors - sector});
  u32 at = (u32)disk.bytes.size();
  disk.bytes.insert(disk.bytes.end(), data, data + kBps);
  disk.runs.push_back({sector, count, at});
  disk.sorted = false;
}

void Reset()
{
  disk.runs.clear();
  disk.byFirst.clear();
  disk.sorted = true;
  disk.bytes.clear();
  disk.written.clear();
}

u32 Stored() { return (u32)(disk.runs.size() + disk.written.size()); }

bool LayRecords(const u8 *data, size_t size, size_t head, size_t maxRecords)
{
  const size_t rec = 5 + kBps;
  if (size < head + rec || disk.sectors == 0) return false;
  size_t laid = 0;
  for (size_t at = head; at + rec <= size && laid < maxRecords; at += rec, laid++) {
    Lay(QxLe32(data + at) % disk.sectors, data[at + 4] + 1u, data + at + 5);
  }
  return true;
}

namespace {
std::string folder;
}

const std::string &SaveFolder()
{
  if (folder.empty()) {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-fuzz-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) abort();
    folder = templ;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
  }
  return folder;
}

void Clean()
{
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(SaveFolder(), ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

void StartEngine(u64 sectors)
{
  FuzzQuietEngine();
  zrvtInitStoreInfo();
  (void)zrvInitMediaMap(0);   // it cannot fail
  if (!FuzzStartupBuffers()) abort();
  Install(sectors);
  SaveFolder();
}

u32 Run(const char *line)
{
  return zrvMultiCommand(line, 0, 0, 0);
}

namespace {

// The runs the mode's span slot answers agree with its sector answers: at
// places an input laid something, the run's first, middle and last
// sectors answer alike (a run need not be the longest one). A few places
// spread over the input are enough: each costs the mode a walk of its map.
void CheckSpans()
{
  if (zrva->FsAllocSpan == nullptr || zrva->FsAllocated == nullptr) return;
  const size_t kPlaces = 12;
  size_t step = disk.runs.size() / kPlaces + 1;
  for (size_t i = 0; i < disk.runs.size(); i += step) {
    const Laid &r = disk.runs[i];
    for (u64 lsn : {r.first, r.first + r.count}) {
      if (lsn >= 0xFFFFFFFFull) continue;
      u32 answer = 0xEEEE;
      u32 count = (u32)std::min<u64>(0x100000, 0xFFFFFFFFull - lsn);
      // the mode's own answer: the caller would take a run of 0 as 1
      u32 run = zrvSlotCall(zrva->FsAllocSpan, 0, (u32)lsn, count, &answer);
      FUZZ_CHECK(run >= 1 && run <= count);
      u32 first = zrvFsAllocated((u32)lsn);
      FUZZ_CHECK(answer == first);
      if (first == ZRV_SN_LIMIT) continue;
      FUZZ_CHECK(zrvFsAllocated((u32)(lsn + run / 2)) == first);
      FUZZ_CHECK(zrvFsAllocated((u32)(lsn + run - 1)) == first);
    }
  }
}

}  // namespace

void RealPath(const char *mode, u32 pick, const char *const *extra)
{
  char line[1024];
  snprintf(line, sizeof line, "im %s -f-", kName);
  if (Run(line) == 0) {
    snprintf(line, sizeof line, "fs %s", mode);
    Run(line);
    Run("slt");
    CheckSpans();
    u32 count = 0;
    if (zrvSlTableStatus(&count) == 0 && count > 0) {
      Run("check -r-");
      LSNI e{};
      if (zrvSlTableEntry(pick % count, &e)) {
        u32 lsn = e.ref != L32_NONE ? e.ref : e.start;
        snprintf(line, sizeof line, "saveto '%s' 0x%x", SaveFolder().c_str(), lsn);
        Run(line);
      }
    }
    Run("alloc ~");
    for (const char *const *x = extra; x && *x; x++) Run(*x);
  }
  (void)zrvFsClose();   // a mode left always ends in the empty one
  (void)zrvtClose(zrvtGetDefaultStore());   // a store that was only read
  Clean();
  Reset();
}

}  // namespace fuzzstore
