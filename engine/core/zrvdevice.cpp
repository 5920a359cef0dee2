// Device handle table over the platform body (or a test's fake).
#include "engine/core/zrvdevice.h"
#include "support/qxstring.h"
#include <cerrno>

struct ZRV_DEVSLOT {
  const ZRV_DEVICE_OPS *ops;     // NULL: free
  intptr_t              sys;
  bool                  write;   // opened for writing
};

static ZRV_DEVSLOT           devSlot[ZRV_DEV_HANDLES];
static const ZRV_DEVICE_OPS *devOps = &zrvDeviceOsOps;

const ZRV_DEVICE_OPS *zrvDevSetOps(const ZRV_DEVICE_OPS *ops)
{
  const ZRV_DEVICE_OPS *old = devOps;
  devOps = ops ? ops : &zrvDeviceOsOps;
  return old;
}

static ZRV_DEVSLOT *slotOf(u32 handle)
{
  if (handle == 0 || handle > ZRV_DEV_HANDLES || devSlot[handle - 1].ops == nullptr) {
    return nullptr;
  }
  return &devSlot[handle - 1];
}

bool zrvDevValid(u32 handle) { return slotOf(handle) != nullptr; }

bool zrvDevWritable(u32 handle)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  return s != nullptr && s->write;
}

u32 zrvDevOpenCount(void)
{
  u32 n = 0;
  for (const ZRV_DEVSLOT &s : devSlot) {
    if (s.ops) n++;
  }
  return n;
}

int zrvDevOpen(const char *name, bool write, u32 *handle)
{
  *handle = 0;
  if (name == nullptr || *name == 0) return ENOENT;
  u32 i = 0;
  while (i < ZRV_DEV_HANDLES && devSlot[i].ops) i++;
  if (i == ZRV_DEV_HANDLES) return EMFILE;
  intptr_t sys = 0;
  int err = devOps->open(name, write, &sys);
  if (err) return err;
  devSlot[i].ops = devOps;
  devSlot[i].sys = sys;
  devSlot[i].write = write;
  *handle = i + 1;
  return 0;
}

int zrvDevClose(u32 handle)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return EBADF;
  int err = s->ops->close(s->sys);
  s->ops = nullptr;
  s->sys = 0;
  return err;
}

int zrvDevSize(u32 handle, u64 *bytes)
{
  *bytes = 0;
  ZRV_DEVSLOT *s = slotOf(handle);
  return s ? s->ops->size(s->sys, bytes) : EBADF;
}

int zrvDevSectorSize(u32 handle, u32 *bps)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  return s ? s->ops->sectorSize(s->sys, bps) : EBADF;
}

int zrvDevGeometry(u32 handle, ZRV_DEVGEO *geo)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  return s ? s->ops->geometry(s->sys, geo) : EBADF;
}

// One call moves everything in the normal case; a body that moves less
// (a signal, a pipe-like device) is called again for the rest, and a call
// that moves nothing ends the transfer (end of the file or device).
int zrvDevRead(u32 handle, u64 position, void *buf, size_t len, size_t *done)
{
  *done = 0;
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return EBADF;
  while (*done < len) {
    size_t n = 0;
    int err = s->ops->read(s->sys, position + *done, (u8 *)buf + *done, len - *done, &n);
    if (err) return err;
    if (n == 0) break;
    *done += n;
  }
  return 0;
}

int zrvDevWrite(u32 handle, u64 position, const void *buf, size_t len, size_t *done)
{
  *done = 0;
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return EBADF;
  if (!s->write) return EROFS;        // opened read-only: the system would refuse it
  while (*done < len) {
    size_t n = 0;
    int err = s->ops->write(s->sys, position + *done, (const u8 *)buf + *done, len - *done, &n);
    if (err) return err;
    if (n == 0) break;
    *done += n;
  }
  return 0;
}

int zrvDevZero(u32 handle, u64 position, u64 len)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return EBADF;
  if (s->ops != &zrvDeviceOsOps) return ENOSYS;   // a fake holds no holes
  return zrvDeviceOsZero(s->sys, position, len);
}

bool zrvDevHole(u32 handle, u64 position, u64 len)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr || s->ops != &zrvDeviceOsOps) return false;   // a fake holds no holes
  return zrvDeviceOsHole(s->sys, position, len);
}

QXRC zrvDevRc(int err)
{
  errno = err;
  return QxRcFromErrno();
}
