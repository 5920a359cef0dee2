/*
 * Sits between the engine and the platform's device functions, so that a test can make chosen
 * sectors fail. The functions in the ops table get no object; all but Close find their settings
 * through the static current, which Install sets along with the table. A transfer first checks the
 * error sets, then goes on to zrvDeviceOsOps or to the data vector. A handle doesn't say which
 * device opened it, so it follows whatever is current.
 */
#include "tests/support/faultdev.h"
#include <algorithm>
#include <cstring>

FaultDevice *FaultDevice::current = nullptr;

void FaultDevice::Install()
{
  current = this;
  zrvDevSetOps(&ops);
}

void FaultDevice::Remove()
{
  // current stays set, because Read and Write on handles that are still open go through it.
  zrvDevSetOps(nullptr);
}

FaultDevice::~FaultDevice()
{
  // A device installed later has taken over current and must stay installed.
  if (current == this) {
    Remove();
    current = nullptr;
  }
}

namespace {

// The handle of the in-memory disk; no platform body hands it out.
constexpr intptr_t kMemory = -2;

// The first sector of [pos, pos + len) that is in `set`, or UINT64_MAX.
u64 FirstHit(const std::set<u64> &set, u32 bps, u64 pos, size_t len)
{
  if (len == 0 || set.empty()) return UINT64_MAX;
  // The division rounds down, so a range that starts inside a sector includes it: pos 700 with
  // 512-byte sectors searches from sector 1.
  auto it = set.lower_bound(pos / bps);
  return it != set.end() && *it * bps < pos + len ? *it : UINT64_MAX;
}

int Open(const char *name, bool write, intptr_t *sys)
{
  FaultDevice *f = FaultDevice::current;
  f->opened = name;
  if (f->files) {
    int err = zrvDeviceOsOps.open(name, write, sys);
    if (err == 0) f->opens++;
    return err;
  }
  f->opens++;
  *sys = kMemory;
  return 0;
}

int Close(intptr_t sys)         // the device may be gone before its handles
{
  return sys == kMemory ? 0 : zrvDeviceOsOps.close(sys);
}

int Size(intptr_t sys, u64 *bytes)
{
  FaultDevice *f = FaultDevice::current;
  if (f->files) return zrvDeviceOsOps.size(sys, bytes);
  *bytes = f->data.size();
  return 0;
}

int SectorSize(intptr_t, u32 *bps)
{
  *bps = FaultDevice::current->bps;
  return 0;
}

int Geometry(intptr_t sys, ZRV_DEVGEO *geo)
{
  FaultDevice *f = FaultDevice::current;
  if (f->files) return zrvDeviceOsOps.geometry(sys, geo);
  *geo = {1, 255, 63};
  return 0;
}

int Read(intptr_t sys, u64 pos, void *buf, size_t len, size_t *done)
{
  FaultDevice *f = FaultDevice::current;
  f->reads++;
  *done = 0;
  if (FirstHit(f->readErrors, f->bps, pos, len) != UINT64_MAX) return f->err;
  u64 cut = FirstHit(f->shortReads, f->bps, pos, len);
  // With sector 3 in shortReads, a read of 4096 bytes from 0 is cut to 1536; one that starts in
  // sector 3 gets nothing, yet returns 0.
  if (cut != UINT64_MAX) len = cut * f->bps > pos ? (size_t)(cut * f->bps - pos) : 0;
  if (f->files) return len ? zrvDeviceOsOps.read(sys, pos, buf, len, done) : 0;
  size_t n = pos >= f->data.size() ? 0 : std::min(len, (size_t)(f->data.size() - pos));
  if (n) memcpy(buf, f->data.data() + pos, n);
  *done = n;
  return 0;
}

int Write(intptr_t sys, u64 pos, const void *buf, size_t len, size_t *done)
{
  FaultDevice *f = FaultDevice::current;
  f->writes++;
  *done = 0;
  if (FirstHit(f->writeErrors, f->bps, pos, len) != UINT64_MAX) return f->err;
  if (f->files && !f->loseWrites) return zrvDeviceOsOps.write(sys, pos, buf, len, done);
  // With files set this is reached only when writes are lost, and the full length is reported as
  // done.
  size_t n = f->files ? len : pos >= f->data.size() ? 0 : std::min(len, (size_t)(f->data.size() - pos));
  if (n && !f->loseWrites) memcpy(f->data.data() + pos, buf, n);
  *done = n;
  return 0;
}

}  // namespace

const ZRV_DEVICE_OPS FaultDevice::ops = {Open, Close, Size, SectorSize, Geometry, Read, Write};
