// Win32 body of the device interface for image files. Physical disks and
// volumes get their geometry and sector-size queries with their own layer.
#include "engine/core/zrvdevice.h"
#include <cerrno>
#include <cstdio>
#include <windows.h>
#include <winioctl.h>

// Carries out device operations on image files through Win32 handles stored as intptr_t: open
// hands out a handle, the size, geometry and transfer calls use it, and close ends it. These
// return 0 or an errno value, since each failing Win32 code goes through one translation that
// turns unlisted codes into EIO. Callers reach them through the operations table, and the position
// comes with each transfer, so no seek has to come first. The remaining functions decline the
// zeroing and hole shortcuts and build device names.
static int winErrno(DWORD e)
{
  switch (e) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:     return ENOENT;
  case ERROR_ACCESS_DENIED:
  case ERROR_SHARING_VIOLATION:
  case ERROR_WRITE_PROTECT:      return EACCES;
  case ERROR_INVALID_HANDLE:     return EBADF;
  case ERROR_NOT_ENOUGH_MEMORY:
  case ERROR_OUTOFMEMORY:        return ENOMEM;
  case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL:   return ENOSPC;
  case ERROR_NOT_READY:          return ENXIO;
  case ERROR_INVALID_PARAMETER:  return EINVAL;
  case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
  default:                       return EIO;
  }
}

[[nodiscard]] static int wOpen(const char *name, bool write, intptr_t *sys)
{
  DWORD access = GENERIC_READ | (write ? GENERIC_WRITE : 0);
  // OPEN_EXISTING makes a missing image fail with ENOENT instead of creating an empty one; the
  // sharing flags let other handles read and write it meanwhile.
  HANDLE h = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return winErrno(GetLastError());
  *sys = (intptr_t)h;
  return 0;
}

[[nodiscard]] static int wClose(intptr_t sys)
{
  return CloseHandle((HANDLE)sys) ? 0 : winErrno(GetLastError());
}

[[nodiscard]] static int wSize(intptr_t sys, u64 *bytes)
{
  LARGE_INTEGER n;
  if (!GetFileSizeEx((HANDLE)sys, &n)) return winErrno(GetLastError());
  *bytes = (u64)n.QuadPart;
  return 0;
}

[[nodiscard]] static int wGeometry(intptr_t sys, ZRV_DEVGEO *geo)
{
  DISK_GEOMETRY g = {};
  DWORD n = 0;
  if (!DeviceIoControl((HANDLE)sys, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof g, &n, nullptr)) {
    return winErrno(GetLastError());
  }
  geo->cylinders = (u32)g.Cylinders.LowPart;
  geo->heads = g.TracksPerCylinder;
  geo->sectors = g.SectorsPerTrack;
  geo->bytesPerSector = g.BytesPerSector;
  geo->hasMedia = true;
  geo->mediaType = (u32)g.MediaType;
  return 0;
}

[[nodiscard]] static int wSectorSize(intptr_t sys, u32 *bps)
{
  // A local structure takes the geometry, so *bps stays as it was when the query fails.
  ZRV_DEVGEO geo = {};
  int err = wGeometry(sys, &geo);
  if (err == 0) *bps = geo.bytesPerSector;
  return err;
}

// One call per transfer; a single ReadFile/WriteFile moves at most 4 GiB - 1.
static DWORD chunk(size_t len) { return len > 0x7FFFF000u ? 0x7FFFF000u : (DWORD)len; }

// The position travels with each transfer (as pread/pwrite do on Linux):
// threads that share a handle never see each other's file pointer.
static OVERLAPPED at(u64 position)
{
  OVERLAPPED o = {};
  // The 64-bit position is split in two: 0x180000000 gives Offset 0x80000000 and OffsetHigh 1.
  o.Offset = (DWORD)position;
  o.OffsetHigh = (DWORD)(position >> 32);
  return o;
}

[[nodiscard]] static int wRead(intptr_t sys, u64 position, void *buf, size_t len, size_t *done)
{
  OVERLAPPED o = at(position);
  DWORD n = 0;
  if (!ReadFile((HANDLE)sys, buf, chunk(len), &n, &o)) {
    DWORD e = GetLastError();
    // Reading at or past the end is no error: it returns 0 with *done 0, which is how the caller
    // sees the end.
    if (e != ERROR_HANDLE_EOF) return winErrno(e);
  }
  *done = n;
  return 0;
}

[[nodiscard]] static int wWrite(intptr_t sys, u64 position, const void *buf, size_t len, size_t *done)
{
  OVERLAPPED o = at(position);
  DWORD n = 0;
  // One call may write less than len, as chunk() caps it, so the caller must go on from *done.
  if (!WriteFile((HANDLE)sys, buf, chunk(len), &n, &o)) return winErrno(GetLastError());
  *done = n;
  return 0;
}

// Zeros are written on Windows.
int zrvDeviceOsZero(intptr_t, u64, u64)
{
  return ENOSYS;
}

// Holes are not looked for on Windows: everything is read.
bool zrvDeviceOsHole(intptr_t, u64, u64)
{
  return false;
}

bool zrvDeviceOsUnwritten(intptr_t, u64, u64)
{
  return false;
}

// Filled by position, so the order must match the fields of ZRV_DEVICE_OPS; here wSectorSize comes
// before wGeometry.
const ZRV_DEVICE_OPS zrvDeviceOsOps = {
  wOpen, wClose, wSize, wSectorSize, wGeometry, wRead, wWrite
};

void zrvDevVolumeName(const char *name, bool, char *device, size_t size)
{
  if (size != 0) snprintf(device, size, "%s", name);
}

void zrvDevVolumePath(const char *volume, char *device, size_t size)
{
  if (size != 0) snprintf(device, size, "\\\\.\\%c:", volume[0]);
}

void zrvDevDiskPath(u16 nr, const char *, char *device, size_t size)
{
  // Disk numbers count from 1 here and from 0 in Windows: nr 1 gives PHYSICALDRIVE0.
  if (size != 0) snprintf(device, size, "\\\\.\\PHYSICALDRIVE%u", (unsigned)(nr - 1));
}
