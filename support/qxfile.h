// Volume, path and file utilities; reboot.
#pragma once
#include "support/qxtypes.h"
#include <cstdio>

// Buffer sizes the callers provide (the functions never write more).
#define QX_PATH_SIZE     260   // full names found by the search functions
#define QXFS_NAME_SIZE    32   // filesystem name of QxFsType
#define QXFS_DETAIL_SIZE 160   // detail text of QxFsType ("RW /mount/point")
#define QXFS_LABEL_SIZE   17   // volume label

// Volumes
bool  QxFsSetCritErrHandler(bool install);
void  QxFsAutoFailCriticalErrors(bool enter);
u32   QxFsAutoFailCount(void);                  // current nesting depth
u32   QxFsVolumes(u32 flags, char *buffer);     // drive letters; Linux: "" and 0
char *QxFsVolumeLabel(const char *volume, char *buffer);
void  QxFsDrivemap(const char *lead, u32 flags);
void  QxFsShow(const char *lead, const char *device);
bool  QxFsType(const char *device, char *fsname, char *detail);
[[nodiscard]] QXRC  QxFsSpace(const char *device, u64 *freeSect, u64 *totalSect, u32 *bps);
bool  QxLinuxRootDevice(char *name, size_t size);
[[nodiscard]] QXRC  QxMakePath(const char *path);

// Where the Linux bodies read the mount tables; tests point them at fixtures.
void  QxFsSetTablePaths(const char *mounts, const char *fstab);

// Names and paths
u32   QxMake8dot3(const char *source, char *dest, size_t size);
int   QxStrWcmp(const char *string, const char *pattern);
int   QxStrWicmp(const char *string, const char *pattern);
char *QxUnicAppend(const void *uni, char *ascii, u32 count);   // ascii has room for count more
int   QxUnicStrncmp(const void *uni, const char *ascii, u32 count);
int   QxUnicStrnicmp(const void *uni, const char *ascii, u32 count);
char *QxFnameExtension(char *name, const char *ext);
// False, and says so, for a typed name that names no file: empty, or a
// folder (ending in a separator), which a default extension would turn into
// a hidden ".ext" file in that folder.
bool  QxFnameNamesFile(const char *name);
char *QxStripExtension(char *name);
const char *QxGetBaseName(const char *path);
char *QxStripBaseName(char *path);
// The host's separator of path components ('/' or '\\').
char  QxPathSeparator(void);

// Files
char *QxFindByPath(const char *name, const char *variable, char *buffer, size_t size = QX_PATH_SIZE);
FILE *QxFindAndOpenFile(const char *name, char *pathOut, size_t size = QX_PATH_SIZE);
[[nodiscard]] QXRC  QxCreateEmptyFile(const char *path, bool confirm);
// A file created or emptied and opened for writing ("wb"), never through a
// symbolic link; NULL when it cannot be (a body per platform).
FILE *QxCreateFileNoFollow(const char *path);
// The name is a link (a symbolic link, or any reparse point where the
// system has them): what the engine creates is never made through one.
bool  QxIsLink(const char *path);
// A file the operator named (script, list, image, log, save file), opened
// as open(2) does with `flags`, but never waiting for another process: a
// pipe (FIFO) or socket is refused for reading (a writer may never come),
// a pipe with no reader for writing; the refusal is named. -1 and errno
// when not opened (Linux body).
int   QxOpenNoWait(const char *name, int flags, int mode);
// A new command of the operator's starts: a pipe it names is refused with a
// message once, however often the command tries to open it (a body per
// platform).
void  QxOpenNewCommand(void);
// The same as a stream, for the fopen modes "r", "rb", "r+b", "w", "wb",
// "a" and "ab" (a body per platform).
FILE *QxFopenNoWait(const char *name, const char *how);
// The system's identity of an existing file (its device and file number):
// two names of one file have one identity, whatever case, link or short
// name they use. False when the name is no file.
struct QXFILEID {
  u64 device = 0, file = 0;
  bool operator<(const QXFILEID &o) const { return device != o.device ? device < o.device : file < o.file; }
  bool operator==(const QXFILEID &o) const { return device == o.device && file == o.file; }
};
bool  QxFileId(const char *path, QXFILEID *id);
// Two names for the same existing file, by that identity.
bool  QxSameFile(const char *a, const char *b);
bool  QxFileExists(const char *name);
bool  QxFileSize(const char *name, u64 *size);
[[nodiscard]] QXRC  QxFileSeek(intptr_t handle, s64 position, int origin);   // origin SEEK_SET/CUR/END

// Reboot. The machine-facing steps go through a seam so that tests can
// watch them without ever touching the machine.
struct QXREBOOT_OPS {
  void (*flush)(void);            // write back the filesystems
  void (*sleepMsec)(u32 msec);
  int  (*signalInit)(void);       // ask the init process to reboot; 0 or -1 with errno
};
const QXREBOOT_OPS *QxSetRebootOps(const QXREBOOT_OPS *ops);   // NULL = defaults; returns the old
[[nodiscard]] QXRC  QxReboot(void);
