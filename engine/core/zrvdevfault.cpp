// A failing body of the device layer for the process tests: with the
// environment variable ZARVO_FAULTS set, files opened by the engine read and
// write through the platform body with faults at chosen places. Unset (the
// normal case) it is never installed.
//
//   ZARVO_FAULTS="rule;rule..."  rules:
//     read:first[-last]    a read touching these sectors fails (EIO)
//     write:first[-last]   a write touching them fails (EIO), nothing written
//     short:pos            a write touching pos keeps only what lies before it
//     full:bytes           so many bytes of holes may still get data, then ENOSPC
//     file:suffix          only files whose name ends so (default: all)
// Positions are 512-byte sectors of the file, or byte offsets with an '@'
// before the number; numbers are decimal or 0x hexadecimal.
#include "engine/core/zrvdevice.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const u64 kPage = 4096;

struct Range {
  u64 first, last;      // bytes, inclusive
};

struct Plan {
  std::vector<Range> readErrors, writeErrors;
  std::vector<u64>   shortAt;
  bool               limited = false;
  u64                room = 0;          // bytes that may still be written
  std::vector<std::string> files;
  std::mutex         lock;
};

struct FaultHandle {
  intptr_t os;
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
    std::string rule = all.substr(at, end - at);
    at = end + 1;
    size_t colon = rule.find(':');
    if (colon == std::string::npos) continue;
    std::string kind = rule.substr(0, colon);
    const char *p = rule.c_str() + colon + 1;
    if (kind == "file") {
      plan->files.emplace_back(p);
      continue;
    }
    if (kind == "full") {
      char *end = nullptr;
      plan->room = strtoull(p, &end, 0);
      if (end == p) continue;
      plan->limited = true;
      any = true;
      continue;
    }
    u64 first = 0, last = 0;
    if (!number(p, &first)) continue;
    bool bytes = rule[colon + 1] == '@';
    last = first + (bytes ? 0 : 511);
    if (*p == '-') {
      p++;
      if (!number(p, &last)) continue;
      if (!bytes) last += 511;
    }
    if (kind == "read") plan->readErrors.push_back({first, last});
    else if (kind == "write") plan->writeErrors.push_back({first, last});
    else if (kind == "short") plan->shortAt.push_back(first);
    else continue;
    any = true;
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

int fOpen(const char *name, bool write, intptr_t *sys)
{
  intptr_t os = 0;
  int err = zrvDeviceOsOps.open(name, write, &os);
  if (err) return err;
  *sys = (intptr_t) new FaultHandle{os};
  return 0;
}

intptr_t os(intptr_t sys) { return ((FaultHandle *)sys)->os; }

int fClose(intptr_t sys)
{
  int err = zrvDeviceOsOps.close(os(sys));
  delete (FaultHandle *)sys;
  return err;
}

int fSize(intptr_t sys, u64 *bytes) { return zrvDeviceOsOps.size(os(sys), bytes); }
int fSectorSize(intptr_t sys, u32 *bps) { return zrvDeviceOsOps.sectorSize(os(sys), bps); }
int fGeometry(intptr_t sys, ZRV_DEVGEO *geo) { return zrvDeviceOsOps.geometry(os(sys), geo); }

int fRead(intptr_t sys, u64 position, void *buf, size_t len, size_t *done)
{
  *done = 0;
  if (touches(plan()->readErrors, position, len)) return EIO;
  return zrvDeviceOsOps.read(os(sys), position, buf, len, done);
}

int fWrite(intptr_t sys, u64 position, const void *buf, size_t len, size_t *done)
{
  *done = 0;
  Plan *p = plan();
  std::lock_guard<std::mutex> guard(p->lock);
  if (touches(p->writeErrors, position, len)) return EIO;
  size_t keep = len;
  for (u64 s : p->shortAt) {
    if (s >= position && s < position + keep) keep = (size_t)(s - position);
  }
  bool full = false;
  if (p->limited) {
    // As on a full file system: overwriting stored data takes no room, each
    // page of a hole that gets data takes a page.
    u64 room = p->room, end = position + keep;
    for (u64 page = position / kPage * kPage; page < end; page += kPage) {
      if (!zrvDeviceOsHole(os(sys), page, kPage)) continue;
      if (room < kPage) {
        keep = page > position ? (size_t)(page - position) : 0;
        full = true;
        break;
      }
      room -= kPage;
    }
    p->room = room;
  }
  if (keep == 0) return full ? ENOSPC : 0;   // short: nothing more is taken
  return zrvDeviceOsOps.write(os(sys), position, buf, keep, done);
}

const ZRV_DEVICE_OPS faultOps = {fOpen, fClose, fSize, fSectorSize, fGeometry, fRead, fWrite};

bool endsWith(const char *name, const std::string &suffix)
{
  size_t n = strlen(name);
  return n >= suffix.size() && memcmp(name + n - suffix.size(), suffix.c_str(), suffix.size()) == 0;
}

}  // namespace

const ZRV_DEVICE_OPS *zrvDevFaultOpsFor(const char *name)
{
  Plan *p = plan();
  if (p == nullptr) return nullptr;
  if (p->files.empty()) return &faultOps;
  for (const std::string &f : p->files) {
    if (endsWith(name, f)) return &faultOps;
  }
  return nullptr;
}

bool zrvDevFaultOsHandle(const ZRV_DEVICE_OPS *ops, intptr_t sys, intptr_t *osSys)
{
  if (ops != &faultOps) return false;
  *osSys = os(sys);
  return true;
}
