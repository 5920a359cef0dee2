// Block devices and image files behind one small interface. The stores hold
// u32 device handles (1..ZRV_DEV_HANDLES, 0 = none); each handle remembers the
// body it was opened with, so a test can install a fake for new opens.
#pragma once
#include "support/qxtypes.h"

#define ZRV_DEV_HANDLES 64

struct ZRV_DEVGEO {
  u32 cylinders;
  u32 heads;
  u32 sectors;
  u32 bytesPerSector = 0;   // not reported
  bool hasMedia = false;    // mediaType holds the system's media type
  u32 mediaType = 0;
};

// A platform body (zrvdevice_linux.cpp,
// platform/windows/engine/core/zrvdevice_win.cpp) or a fake. Every function returns 0 or an errno value; `sys` is the body's own
// handle. read/write make one system call and report the bytes moved.
struct ZRV_DEVICE_OPS {
  int (*open)(const char *name, bool write, intptr_t *sys);
  int (*close)(intptr_t sys);
  int (*size)(intptr_t sys, u64 *bytes);          // byte count of disk or file
  int (*sectorSize)(intptr_t sys, u32 *bps);
  int (*geometry)(intptr_t sys, ZRV_DEVGEO *geo);
  int (*read)(intptr_t sys, u64 position, void *buf, size_t len, size_t *done);
  int (*write)(intptr_t sys, u64 position, const void *buf, size_t len, size_t *done);
};

extern const ZRV_DEVICE_OPS zrvDeviceOsOps;      // the platform body
// The platform body's zero range: a regular file gets a hole there (and
// grows to its end), so the bytes read back as zeros without being written;
// anything else answers ENOSYS.
[[nodiscard]] int zrvDeviceOsZero(intptr_t sys, u64 position, u64 len);
// The platform body's hole test: true when len bytes at the position lie in
// a hole of a regular file, so they read back as zeros; false when they may
// hold data, or the body cannot tell.
bool zrvDeviceOsHole(intptr_t sys, u64 position, u64 len);
// True when a regular file holds no data in len bytes at the position: they
// lie past its end or in a hole (zeros can be had there without writing).
bool zrvDeviceOsUnwritten(intptr_t sys, u64 position, u64 len);

// The failing body the process tests ask for through ZARVO_FAULTS (read once,
// zrvdevfault.cpp) for a file of that name, or NULL: the normal case.
const ZRV_DEVICE_OPS *zrvDevFaultOpsFor(const char *name);
// The platform body's handle under a failing body's handle.
bool zrvDevFaultOsHandle(const ZRV_DEVICE_OPS *ops, intptr_t sys, intptr_t *osSys);
// Puts the same plan of faults in front of the image-file streams (at
// start-up; nothing when ZARVO_FAULTS asks for none).
void zrvDevFaultInstall(void);

// Installs the body used by later opens (NULL: the platform body); returns
// the previous one.
const ZRV_DEVICE_OPS *zrvDevSetOps(const ZRV_DEVICE_OPS *ops);

// All return 0 or an errno value (zrvDevRc turns it into an rc).
[[nodiscard]] int   zrvDevOpen(const char *name, bool write, u32 *handle);
[[nodiscard]] int   zrvDevClose(u32 handle);
[[nodiscard]] int   zrvDevSize(u32 handle, u64 *bytes);
[[nodiscard]] int   zrvDevSectorSize(u32 handle, u32 *bps);
[[nodiscard]] int   zrvDevGeometry(u32 handle, ZRV_DEVGEO *geo);
// Moves exactly len bytes at the byte position; fewer bytes (end of the file
// or device) are reported through done with result 0, a failure as errno.
[[nodiscard]] int   zrvDevRead(u32 handle, u64 position, void *buf, size_t len, size_t *done);
[[nodiscard]] int   zrvDevWrite(u32 handle, u64 position, const void *buf, size_t len, size_t *done);
// Makes len bytes at the position read back as zeros without writing them
// (a hole in a regular file); ENOSYS (or another errno) when it cannot, and
// the caller writes the zeros.
[[nodiscard]] int   zrvDevZero(u32 handle, u64 position, u64 len);
// True when len bytes at the position are known to read back as zeros
// without being stored (a hole in a regular file): they need not be read.
bool  zrvDevHole(u32 handle, u64 position, u64 len);
// True when len bytes at the position hold no data of a regular file (past
// its end or in a hole): zeros put there with zrvDevZero overwrite nothing.
bool  zrvDevUnwritten(u32 handle, u64 position, u64 len);
bool  zrvDevValid(u32 handle);
bool  zrvDevWritable(u32 handle);             // opened for writing
u32   zrvDevOpenCount(void);
// True when the path names a file or device that a handle holds open (the
// same file by any name): files the engine creates never replace it.
bool  zrvDevIsOpen(const char *path);
// The check before a file is opened for writing (the streams ask it):
// false, with a message, for a file that a handle holds open, which the
// write would destroy under the engine.
bool  zrvDevWriteCheck(const char *path);
[[nodiscard]] QXRC  zrvDevRc(int err);                         // errno value -> rc
// The rc of a failed read or write: 30 for an I/O error of a read; 112 for a
// full disk, 19 for a read-only one, 29 for any other failed write.
[[nodiscard]] QXRC  zrvDevReadRc(int err);
[[nodiscard]] QXRC  zrvDevWriteRc(int err);
// True for an rc that zrvDevWriteRc gives: a write that failed.
bool  zrvDevWriteFailed(QXRC rc);
// The errno value of the last failed transfer, cleared by asking: the
// system's reason shown with the rc.
int   zrvDevTakeError(void);
// Notes the errno value of a failed transfer that did not go through a
// device handle (an image file's stream), for the same explanation.
void  zrvDevNoteError(int err);
// As zrvDevNoteError for a failed transfer of a file (err 0 for a short
// one): the explanation names the file, not a disk sector. Taking the name
// clears it.
void  zrvDevNoteFileError(int err, const char *name);
bool  zrvDevTakeFailedFile(char *name, size_t size);

// The device a volume name stands for, by the rules of the platform (a body
// each): on Linux a name with a "/" at its start is a path, any other the
// device of that name under /dev, and with `floppy` a name starting with
// "a" or "A" the first floppy drive; on Windows the name as it stands.
void  zrvDevVolumeName(const char *name, bool floppy, char *device, size_t size);
// The device a volume store opens for a volume name: on Linux the name, on
// Windows the device of its drive letter.
void  zrvDevVolumePath(const char *volume, char *device, size_t size);
// The device of the physical disk with the number nr (from 1) whose media-map
// name is `mapped`: on Linux that name, on Windows the system's disk nr - 1.
void  zrvDevDiskPath(u16 nr, const char *mapped, char *device, size_t size);
