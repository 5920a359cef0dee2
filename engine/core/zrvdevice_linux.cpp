// Linux body of the device interface: file descriptors, pread/pwrite and
// the block-device ioctls.
#include "engine/core/zrvdevice.h"
#include "support/qxfile.h"
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

[[nodiscard]] static int linOpen(const char *name, bool write, intptr_t *sys)
{
  // a pipe would wait for ever, a folder pass for a disk of its own size
  int fd = QxOpenNoWait(name, write ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return errno;
  struct stat st;
  // Only a folder that fstat confirms is refused. The descriptor is closed first because sys is
  // not set on this path, so no caller could close it later.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return EISDIR;
  }
  *sys = fd;
  return 0;
}

[[nodiscard]] static int linClose(intptr_t sys)
{
  return close((int)sys) == 0 ? 0 : errno;
}

static bool isBlockDevice(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

[[nodiscard]] static int linSize(intptr_t sys, u64 *bytes)
{
  int fd = (int)sys;
  // A block device reports st_size as 0 on Linux, so its length has to come from the driver. A
  // failed fstat also lands in the file branch below, which returns its errno.
  if (isBlockDevice(fd)) {
    u64 n = 0;
    if (ioctl(fd, BLKGETSIZE64, &n) != 0) return errno;
    *bytes = n;
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  *bytes = (u64)st.st_size;
  return 0;
}

[[nodiscard]] static int linSectorSize(intptr_t sys, u32 *bps)
{
  int n = 0;
  if (ioctl((int)sys, BLKSSZGET, &n) != 0) return errno;
  *bps = (u32)n;
  return 0;
}

[[nodiscard]] static int linGeometry(intptr_t sys, ZRV_DEVGEO *geo)
{
  struct hd_geometry g = {};
  // Only the three CHS fields are filled; bytesPerSector and hasMedia keep what the caller's
  // struct holds.
  if (ioctl((int)sys, HDIO_GETGEO, &g) != 0) return errno;
  geo->cylinders = g.cylinders;
  geo->heads     = g.heads;
  geo->sectors   = g.sectors;
  return 0;
}

[[nodiscard]] static int linRead(intptr_t sys, u64 position, void *buf, size_t len, size_t *done)
{
  // pread takes its own offset, so transfers do not depend on the descriptor's file position. At
  // end of file it returns 0, which ends the loop in zrvDevRead.
  ssize_t n = pread((int)sys, buf, len, (off_t)position);
  if (n < 0) return errno;
  *done = (size_t)n;
  return 0;
}

[[nodiscard]] static int linWrite(intptr_t sys, u64 position, const void *buf, size_t len, size_t *done)
{
  ssize_t n = pwrite((int)sys, buf, len, (off_t)position);
  if (n < 0) return errno;
  *done = (size_t)n;
  return 0;
}

int zrvDeviceOsZero(intptr_t sys, u64 position, u64 len)
{
  int fd = (int)sys;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return ENOSYS;
  u64 end = position + len;
  u64 size = (u64)st.st_size;
  // Only the part inside the file can be punched; the rest comes from growing it. With size 1000,
  // position 800 and len 500, end is 1300: 200 bytes are punched here, then ftruncate extends the
  // file to 1300.
  if (position < size) {
    u64 inside = (end < size ? end : size) - position;
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)position, (off_t)inside) != 0) {
      return errno;
    }
  }
  if (end > size && ftruncate(fd, (off_t)end) != 0) return errno;   // grows with zeros
  return 0;
}

bool zrvDeviceOsHole(intptr_t sys, u64 position, u64 len)
{
  int fd = (int)sys;
  struct stat st;
  if (len == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (position + len > (u64)st.st_size) return false;   // a short read, not zeros
  // Transfers are positioned, so moving the file offset here costs nothing.
  off_t data = lseek(fd, (off_t)position, SEEK_DATA);
  if (data < 0) return errno == ENXIO;                   // no data up to the end
  // SEEK_DATA returns the position itself when data starts there, so a hole must reach at least to
  // the end of the range. For position 4096 and len 4096, data at 8192 gives true, data at 4096
  // false.
  return (u64)data >= position + len;
}

bool zrvDeviceOsUnwritten(intptr_t sys, u64 position, u64 len)
{
  struct stat st;
  if (len == 0 || fstat((int)sys, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  u64 size = (u64)st.st_size;
  if (position >= size) return true;
  // Clipped to the file size because zrvDeviceOsHole answers false for a range that runs past the
  // end. With size 1000, position 800 and len 500, only bytes 800 to 999 are tested.
  u64 end = position + len < size ? position + len : size;
  return zrvDeviceOsHole(sys, position, end - position);
}

static_assert(sizeof(off_t) == 8, "byte positions need a 64-bit off_t");

// Positional initializers: the order must match the members of ZRV_DEVICE_OPS.
const ZRV_DEVICE_OPS zrvDeviceOsOps = {
  linOpen, linClose, linSize, linSectorSize, linGeometry, linRead, linWrite
};

void zrvDevVolumeName(const char *name, bool floppy, char *device, size_t size)
{
  if (size == 0) return;
  // With floppy set, "A:" becomes /dev/fd0; without it, the same name becomes /dev/A:.
  if (floppy && (name[0] == 'a' || name[0] == 'A')) {
    snprintf(device, size, "/dev/fd0");
  } else if (name[0] == '/') {
    snprintf(device, size, "%s", name);
  } else {
    snprintf(device, size, "/dev/%s", name);
  }
}

void zrvDevVolumePath(const char *volume, char *device, size_t size)
{
  if (size != 0) snprintf(device, size, "%s", volume);
}

// The disk number is ignored here, since the mapped name already identifies the device.
void zrvDevDiskPath(u16, const char *mapped, char *device, size_t size)
{
  if (size != 0) snprintf(device, size, "%s", mapped);
}
