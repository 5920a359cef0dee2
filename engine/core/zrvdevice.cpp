// Device handle table over the platform body (or a test's fake).
#include "engine/core/zrvdevice.h"
#include "support/qxtrace.h"
#include "engine/core/zrvstore.h"
#include "support/qxstring.h"
#include "support/qxoutput.h"
#include "support/qxstream.h"
#include "support/qxfile.h"
#include "engine/core/zrvformat.h"
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <cerrno>

struct ZRV_DEVSLOT {
  const ZRV_DEVICE_OPS *ops;     // NULL: free
  intptr_t              sys;
  bool                  write;   // opened for writing
  std::string           path;    // as opened, made absolute
};

static ZRV_DEVSLOT           devSlot[ZRV_DEV_HANDLES];
static const ZRV_DEVICE_OPS *devOps = &zrvDeviceOsOps;
// of the last failed transfer; a bulk command reads on a second thread
static std::atomic<int>      lastError{0};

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

bool zrvDevIsOpen(const char *path)
{
  for (const ZRV_DEVSLOT &s : devSlot) {
    if (s.ops && !s.path.empty() && QxSameFile(path, s.path.c_str())) return true;
  }
  return false;
}

bool zrvDevWriteCheck(const char *path)
{
  if (!zrvDevIsOpen(path)) return true;
  char vis[ZRV_NAME_SIZE];
  QxPrint("\nFile '%s' holds an open disk or image, it is not written over!\n", zrvVisibleName(vis, sizeof vis, path));
  return false;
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
  QxTraceScope trace("zrvDevOpen");
  *handle = 0;
  if (name == nullptr || *name == 0) return trace.rc(ENOENT);
  u32 i = 0;
  while (i < ZRV_DEV_HANDLES && devSlot[i].ops) i++;
  if (i == ZRV_DEV_HANDLES) return trace.rc(EMFILE);
  const ZRV_DEVICE_OPS *ops = devOps;
  if (ops == &zrvDeviceOsOps) {
    const ZRV_DEVICE_OPS *faults = zrvDevFaultOpsFor(name);
    if (faults != nullptr) ops = faults;
  }
  intptr_t sys = 0;
  int err = ops->open(name, write, &sys);
  if (err) return trace.rc(err);
  devSlot[i].ops = ops;
  devSlot[i].sys = sys;
  devSlot[i].write = write;
  std::error_code ec;
  devSlot[i].path = std::filesystem::absolute(name, ec).string();
  if (ec) devSlot[i].path = name;
  *handle = i + 1;
  return trace.rc(0);
}

int zrvDevClose(u32 handle)
{
  QxTraceScope trace("zrvDevClose");
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return trace.rc(EBADF);
  int err = s->ops->close(s->sys);
  s->ops = nullptr;
  s->sys = 0;
  s->path.clear();
  return trace.rc(err);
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
  QxTraceScope trace("zrvDevRead");
  *done = 0;
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return trace.rc(EBADF);
  while (*done < len) {
    size_t n = 0;
    int err = s->ops->read(s->sys, position + *done, (u8 *)buf + *done, len - *done, &n);
    if (err) return trace.rc(lastError = err);
    if (n == 0) break;
    *done += n;
  }
  return trace.rc(0);
}

int zrvDevWrite(u32 handle, u64 position, const void *buf, size_t len, size_t *done)
{
  QxTraceScope trace("zrvDevWrite");
  *done = 0;
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return trace.rc(EBADF);
  if (!s->write) return trace.rc(EROFS);        // opened read-only: the system would refuse it
  while (*done < len) {
    size_t n = 0;
    int err = s->ops->write(s->sys, position + *done, (const u8 *)buf + *done, len - *done, &n);
    if (err) return trace.rc(lastError = err);
    if (n == 0) break;
    *done += n;
  }
  return trace.rc(0);
}

// The platform body's own handle behind a slot; false for a fake.
static bool osHandle(const ZRV_DEVSLOT *s, intptr_t *sys)
{
  if (s->ops == &zrvDeviceOsOps) {
    *sys = s->sys;
    return true;
  }
  return zrvDevFaultOsHandle(s->ops, s->sys, sys);
}

int zrvDevZero(u32 handle, u64 position, u64 len)
{
  QxTraceScope trace("zrvDevZero");
  ZRV_DEVSLOT *s = slotOf(handle);
  if (s == nullptr) return trace.rc(EBADF);
  intptr_t sys = 0;
  if (!osHandle(s, &sys)) return trace.rc(ENOSYS);   // a fake holds no holes
  return trace.rc(zrvDeviceOsZero(sys, position, len));
}

bool zrvDevHole(u32 handle, u64 position, u64 len)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  intptr_t sys = 0;
  if (s == nullptr || !osHandle(s, &sys)) return false;   // a fake holds no holes
  return zrvDeviceOsHole(sys, position, len);
}

bool zrvDevUnwritten(u32 handle, u64 position, u64 len)
{
  ZRV_DEVSLOT *s = slotOf(handle);
  intptr_t sys = 0;
  if (s == nullptr || !osHandle(s, &sys)) return false;
  return zrvDeviceOsUnwritten(sys, position, len);
}

int zrvDevTakeError(void)
{
  return lastError.exchange(0);
}

void zrvDevNoteError(int err)
{
  if (err != 0) lastError = err;
}

// The file of the last failed stream transfer: the explanation names it in
// place of a disk sector that had no part in the failure.
static std::mutex failedFileLock;
static std::string failedFile;

void zrvDevNoteFileError(int err, const char *name)
{
  zrvDevNoteError(err);
  std::lock_guard<std::mutex> hold(failedFileLock);
  failedFile = name ? name : "";
}

bool zrvDevTakeFailedFile(char *name, size_t size)
{
  std::lock_guard<std::mutex> hold(failedFileLock);
  bool noted = !failedFile.empty();
  snprintf(name, size, "%s", failedFile.c_str());
  failedFile.clear();
  return noted;
}

// A transfer's failure as an rc of the table: the medium's own reasons
// first, anything else as the system's rc.
QXRC zrvDevReadRc(int err)
{
  return err == EIO ? ZRV_READ_FAILED : zrvDevRc(err);
}

bool zrvDevWriteFailed(QXRC rc)
{
  return rc == ZRV_NOT_WRITTEN || rc == ZRV_DISK_FULL || rc == ZRV_WRITE_PROTECTED;
}

QXRC zrvDevWriteRc(int err)
{
  switch (err) {
  case ENOSPC: return ZRV_DISK_FULL;
#ifdef EDQUOT
  case EDQUOT: return ZRV_DISK_FULL;
#endif
  case EROFS:  return ZRV_WRITE_PROTECTED;
  case EIO:
  case EFBIG:  return ZRV_NOT_WRITTEN;
  default:     return zrvDevRc(err);
  }
}

QXRC zrvDevRc(int err)
{
  errno = err;
  return QxRcFromErrno();
}
