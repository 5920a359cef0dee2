// A failing body in front of the files the engine reads and writes, for the
// process tests: with the environment variable ZARVO_FAULTS set, the device
// layer's files (disks, raw image disks) and the streams (image files and
// their continuation files, saved and recovered files, psave files) move
// their bytes through one plan of faults. Unset (the normal case) it is never
// installed.
//
//   ZARVO_FAULTS="rule;rule..."  rules:
//     read:first[-last]    a read touching these sectors fails (EIO)
//     write:first[-last]   a write touching them fails (EIO), nothing written
//     short:pos            a write touching pos keeps only what lies before it
//     read:#n, write:#n    the n-th read or write (from 1) fails
//     rshort:#n, short:#n  the n-th read or write comes back short: it moves
//                          the first half of its sectors (nothing of one)
//     stop:#n              the n-th write and every one after it fail: the
//                          disk as a power cut at that write leaves it
//     signal:#n            Ctrl-C is pressed before the n-th write (which
//                          then goes on): SIGINT, or the console's event
//     full:bytes           so many bytes of holes may still get data, then ENOSPC
//     file:suffix          only files whose name ends so (default: all)
//     count:path           each transfer is listed in that file as a line
//                          "R|W n sector sectors name" (n counts the reads or
//                          the writes of the files reached, from 1)
// Positions are 512-byte sectors of the file, or byte offsets with an '@'
// before the number; numbers are decimal or 0x hexadecimal.
#include "engine/core/zrvdevice.h"
#include "support/qxfile.h"
#include "support/qxstream.h"
#include "support/qxterm.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const u64 kPage = 4096;
const u64 kNone = ~(u64)0;

struct Range {
  u64 first, last;      // bytes, inclusive
};

struct Plan {
  std::vector<Range> readErrors, writeErrors;
  std::vector<u64>   shortAt;
  std::vector<u64>   failRead, failWrite, shortRead, shortWrite;   // transfer numbers
  std::vector<u64>   signalWrite;       // Ctrl-C before these writes
  u64                stopWrite = 0;     // this write and all after fail (0: none)
  bool               limited = false;
  u64                room = 0;          // bytes that may still be written
  std::vector<std::string> files;
  FILE              *count = nullptr;
  u64                reads = 0, writes = 0;
  std::mutex         lock;
};

// One file the plan reaches.
struct Target {
  std::string name;
  u64 stopAt = kNone;   // a transfer was cut short here: its rest moves nothing
};

struct FaultHandle {
  intptr_t os;
  Target   target;
};

bool number(const char *&p, u64 *value)
{
  bool bytes = *p == '@';
  if (bytes) p++;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(p, &end, 0);
  if (end == p || errno != 0) return false;
  p = end;
  *value = bytes ? v : v * 512;
  return true;
}

// A rule "kind:#n": the transfer number into its list.
bool numbered(Plan *plan, const std::string &kind, const char *p)
{
  char *end = nullptr;
  unsigned long long n = strtoull(p + 1, &end, 0);
  if (end == p + 1 || *end != 0 || n == 0) return false;
  if (kind == "read") plan->failRead.push_back(n);
  else if (kind == "write") plan->failWrite.push_back(n);
  else if (kind == "rshort") plan->shortRead.push_back(n);
  else if (kind == "short") plan->shortWrite.push_back(n);
  else if (kind == "stop") plan->stopWrite = n;
  else if (kind == "signal") plan->signalWrite.push_back(n);
  else return false;
  return true;
}

// One rule into the plan; false when it is not understood.
bool rule(Plan *plan, const std::string &kind, const char *p)
{
  if (kind == "file") {
    plan->files.emplace_back(p);
    return false;                      // alone it asks for nothing
  }
  if (kind == "count") {
    if (plan->count == nullptr) plan->count = QxCreateFileNoFollow(p);
    if (plan->count != nullptr) setvbuf(plan->count, nullptr, _IOLBF, 0);
    return plan->count != nullptr;
  }
  if (kind == "full") {
    char *end = nullptr;
    plan->room = strtoull(p, &end, 0);
    if (end == p) return false;
    plan->limited = true;
    return true;
  }
  if (*p == '#') return numbered(plan, kind, p);
  u64 first = 0, last = 0;
  bool bytes = *p == '@';
  if (!number(p, &first)) return false;
  last = first + (bytes ? 0 : 511);
  if (*p == '-') {
    p++;
    if (!number(p, &last)) return false;
    if (!bytes) last += 511;
  }
  if (kind == "read") plan->readErrors.push_back({first, last});
  else if (kind == "write") plan->writeErrors.push_back({first, last});
  else if (kind == "short") plan->shortAt.push_back(first);
  else return false;
  return true;
}

// A plan from the variable's text; NULL when it holds no rule it understands.
Plan *parse(const char *text)
{
  Plan *plan = new Plan;
  bool any = false;
  std::string all(text);
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(';', at);
    if (end == std::string::npos) end = all.size();
    std::string item = all.substr(at, end - at);
    at = end + 1;
    size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    if (rule(plan, item.substr(0, colon), item.c_str() + colon + 1)) any = true;
  }
  if (!any) {
    delete plan;
    return nullptr;
  }
  return plan;
}

Plan *plan(void)
{
  static Plan *p = [] {
    const char *text = getenv("ZARVO_FAULTS");
    return text != nullptr && *text ? parse(text) : nullptr;
  }();
  return p;
}

bool touches(const std::vector<Range> &ranges, u64 position, size_t len)
{
  for (const Range &r : ranges) {
    if (len != 0 && position <= r.last && r.first < position + len) return true;
  }
  return false;
}

bool listed(const std::vector<u64> &numbers, u64 n)
{
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

void note(Plan *p, char kind, u64 n, const Target *t, u64 position, size_t len)
{
  if (p->count == nullptr) return;
  u64 sectors = (position % 512 + len + 511) / 512;
  fprintf(p->count, "%c %llu %llu %llu %s\n", kind, (unsigned long long)n,
          (unsigned long long)(position / 512), (unsigned long long)sectors, t->name.c_str());
}

// The first half of a transfer's sectors; a later call for its rest moves
// nothing, so the caller sees it come back short.
void cut(Target *t, u64 position, size_t *len)
{
  size_t keep = *len > 512 ? *len / 1024 * 512 : 0;
  *len = keep;
  t->stopAt = keep ? position + keep : kNone;
}

// The rest of a transfer that was cut short: true when it moves nothing.
bool stopped(Target *t, u64 position)
{
  bool stop = t->stopAt == position;
  t->stopAt = kNone;
  return stop;
}

// What every transfer does first: the rest of one that was cut short moves
// nothing (*n 0); any other gets its number *n, is listed and fails (EIO)
// where the plan says so. The caller holds the plan's lock.
int startTransfer(Plan *p, Target *t, bool write, u64 position, size_t *len, u64 *n)
{
  *n = 0;
  if (stopped(t, position)) {
    *len = 0;
    return 0;
  }
  *n = write ? ++p->writes : ++p->reads;
  note(p, write ? 'W' : 'R', *n, t, position, *len);
  if (write && listed(p->signalWrite, *n)) QxRaiseCtrlC();
  const std::vector<u64> &fail = write ? p->failWrite : p->failRead;
  const std::vector<Range> &errors = write ? p->writeErrors : p->readErrors;
  bool cut = write && p->stopWrite != 0 && *n >= p->stopWrite;
  return cut || listed(fail, *n) || touches(errors, position, *len) ? EIO : 0;
}

// Before a read: EIO, or 0 with *len the bytes that may be read.
int readFault(Target *t, u64 position, size_t *len)
{
  Plan *p = plan();
  std::lock_guard<std::mutex> guard(p->lock);
  u64 n = 0;
  if (int err = startTransfer(p, t, false, position, len, &n); err != 0 || n == 0) return err;
  if (listed(p->shortRead, n)) cut(t, position, len);
  return 0;
}

// Before a write: EIO or ENOSPC, or 0 with *len the bytes that may be
// written. hole(ctx, page) tells whether a page of the file takes room when
// it gets data.
int writeFault(Target *t, u64 position, size_t *len, bool (*hole)(intptr_t, u64), intptr_t ctx)
{
  Plan *p = plan();
  std::lock_guard<std::mutex> guard(p->lock);
  u64 n = 0;
  if (int err = startTransfer(p, t, true, position, len, &n); err != 0 || n == 0) return err;
  size_t keep = *len;
  for (u64 s : p->shortAt) {
    if (s >= position && s < position + keep) keep = (size_t)(s - position);
  }
  if (listed(p->shortWrite, n)) cut(t, position, &keep);
  bool full = false;
  if (p->limited) {
    // As on a full file system: overwriting stored data takes no room, each
    // page of a hole that gets data takes a page.
    u64 room = p->room, end = position + keep;
    for (u64 page = position / kPage * kPage; page < end; page += kPage) {
      if (!hole(ctx, page)) continue;
      if (room < kPage) {
        keep = page > position ? (size_t)(page - position) : 0;
        full = true;
        break;
      }
      room -= kPage;
    }
    p->room = room;
  }
  *len = keep;
  return keep == 0 && full ? ENOSPC : 0;
}

bool reaches(Plan *p, const char *name)
{
  if (p->files.empty()) return true;
  size_t n = strlen(name);
  for (const std::string &f : p->files) {
    if (n >= f.size() && memcmp(name + n - f.size(), f.c_str(), f.size()) == 0) return true;
  }
  return false;
}

// The device body.

[[nodiscard]] int fOpen(const char *name, bool write, intptr_t *sys)
{
  intptr_t os = 0;
  int err = zrvDeviceOsOps.open(name, write, &os);
  if (err) return err;
  *sys = (intptr_t) new FaultHandle{os, Target{name}};
  return 0;
}

FaultHandle *handle(intptr_t sys) { return (FaultHandle *)sys; }
intptr_t os(intptr_t sys) { return handle(sys)->os; }

[[nodiscard]] int fClose(intptr_t sys)
{
  int err = zrvDeviceOsOps.close(os(sys));
  delete handle(sys);
  return err;
}

int fSize(intptr_t sys, u64 *bytes) { return zrvDeviceOsOps.size(os(sys), bytes); }
int fSectorSize(intptr_t sys, u32 *bps) { return zrvDeviceOsOps.sectorSize(os(sys), bps); }
int fGeometry(intptr_t sys, ZRV_DEVGEO *geo) { return zrvDeviceOsOps.geometry(os(sys), geo); }

[[nodiscard]] int fRead(intptr_t sys, u64 position, void *buf, size_t len, size_t *done)
{
  *done = 0;
  int err = readFault(&handle(sys)->target, position, &len);
  if (err || len == 0) return err;
  return zrvDeviceOsOps.read(os(sys), position, buf, len, done);
}

// A page past the file's end takes room too: a write there grows the file.
bool deviceHole(intptr_t os, u64 page)
{
  u64 size = 0;
  if (zrvDeviceOsOps.size(os, &size) == 0 && page >= (size + kPage - 1) / kPage * kPage) return true;
  return zrvDeviceOsHole(os, page, kPage);
}

[[nodiscard]] int fWrite(intptr_t sys, u64 position, const void *buf, size_t len, size_t *done)
{
  *done = 0;
  int err = writeFault(&handle(sys)->target, position, &len, deviceHole, os(sys));
  if (err || len == 0) return err;                 // short: nothing more is taken
  return zrvDeviceOsOps.write(os(sys), position, buf, len, done);
}

const ZRV_DEVICE_OPS faultOps = {fOpen, fClose, fSize, fSectorSize, fGeometry, fRead, fWrite};

// The stream body: a stream writes at its end, where every page is new.

intptr_t sOpen(const char *name)
{
  Plan *p = plan();
  return p != nullptr && reaches(p, name) ? (intptr_t) new Target{name} : 0;
}

void sClose(intptr_t tag) { delete (Target *)tag; }

int sRead(intptr_t tag, u64 position, size_t *len) { return readFault((Target *)tag, position, len); }

bool streamHole(intptr_t size, u64 page) { return page >= ((u64)size + kPage - 1) / kPage * kPage; }

int sWrite(intptr_t tag, u64 position, u64 size, size_t *len)
{
  return writeFault((Target *)tag, position, len, streamHole, (intptr_t)size);
}

const QXSTREAM_FAULTS streamFaults = {sOpen, sClose, sRead, sWrite};

}  // namespace

const ZRV_DEVICE_OPS *zrvDevFaultOpsFor(const char *name)
{
  Plan *p = plan();
  return p != nullptr && reaches(p, name) ? &faultOps : nullptr;
}

bool zrvDevFaultOsHandle(const ZRV_DEVICE_OPS *ops, intptr_t sys, intptr_t *osSys)
{
  if (ops != &faultOps) return false;
  *osSys = os(sys);
  return true;
}

void zrvDevFaultInstall(void)
{
  if (plan() != nullptr) QxStreamSetFaults(&streamFaults);
}
