// Host files read and written as a stream of bytes in large requests: the
// image files. One record, with a body per platform (qxstream_linux.cpp,
// platform/windows/support/qxstream_win.cpp); callers have no platform branches.
#pragma once
#include "support/qxtypes.h"
#include <cstddef>

enum QXSTREAM_MODE {
  QXS_READ,            // an existing file, read only
  QXS_CREATE,          // created, or emptied when it exists
  QXS_APPEND,          // created when missing, written at its end
  QXS_CREATE_NEW       // created; fails (80) when the name exists, link or not
};

struct QXSTREAM {
  intptr_t sys = -1;   // the platform's handle, -1 when closed
  intptr_t fault = 0;  // the failing body's tag of this file, 0: none
  int      err = 0;    // errno value of the last failed transfer
};

// 0, or the platform's rc for the failed open (the errno-mapped rc on Linux,
// 110 on Windows). Files are never opened through a symbolic link where they
// are written.
[[nodiscard]] QXRC   QxStreamOpen(QXSTREAM *s, const char *name, QXSTREAM_MODE mode);
void   QxStreamClose(QXSTREAM *s);
// Reads until n bytes or the end of the file: the count read, -1 on an error.
s64    QxStreamRead(QXSTREAM *s, void *buf, size_t n);
// Writes n bytes: the count written, less than n on an error.
size_t QxStreamWrite(QXSTREAM *s, const void *buf, size_t n);
[[nodiscard]] bool   QxStreamSeek(QXSTREAM *s, u64 position);
s64    QxStreamTell(QXSTREAM *s);
bool   QxStreamSize(QXSTREAM *s, u64 *bytes);
// A plain file, where skipped bytes read back as zeros (no device).
bool   QxStreamIsFile(QXSTREAM *s);
// Sets the file's size; bytes added read as zeros and take no space where
// the filesystem keeps holes.
[[nodiscard]] bool   QxStreamSetSize(QXSTREAM *s, u64 bytes);
// Marks a file just created as one whose skipped bytes stay holes, where
// the platform must be told so (Windows); true when it holds holes.
bool   QxStreamSetSparse(QXSTREAM *s);

// The system's reason (an errno value) for the last transfer or size change that
// failed or moved fewer bytes than asked, 0 when none was given; cleared by asking.
int    QxStreamTakeError(QXSTREAM *s);

// A failing body over the streams: the process tests ask for faults at
// chosen transfers of chosen files (the engine installs it at start-up when
// they do). open gives a file's tag, 0 leaving the file alone; before each
// transfer at a byte position read and write answer 0 with *len the bytes
// to move (fewer: the transfer comes back short, 0: it moves nothing), or
// the errno value the transfer fails with. `size` is the file's size.
struct QXSTREAM_FAULTS {
  intptr_t (*open)(const char *name);
  void     (*close)(intptr_t tag);
  int      (*read)(intptr_t tag, u64 position, size_t *len);
  int      (*write)(intptr_t tag, u64 position, u64 size, size_t *len);
};
void   QxStreamSetFaults(const QXSTREAM_FAULTS *faults);

// Asked before a file is opened for writing: false refuses the open (231),
// the check having said why. The engine refuses the files that hold its
// open disks and images, which a write would destroy under it.
typedef bool (*QXSTREAM_WRITECHECK)(const char *name);
void   QxStreamSetWriteCheck(QXSTREAM_WRITECHECK check);
// The check alone, for every other way a file is created or emptied
// (QxCreateEmptyFile, QxCreateFileNoFollow): true when it may be written.
bool   QxWriteAllowed(const char *name);

// The platform body's open and close, behind QxStreamOpen and QxStreamClose.
[[nodiscard]] QXRC QxStreamOpenBody(QXSTREAM *s, const char *name, QXSTREAM_MODE mode);
void   QxStreamCloseBody(QXSTREAM *s);
// The platform body's single transfer of at most 1 GiB, behind the loops of
// QxStreamRead and QxStreamWrite (qxstream.cpp): the bytes moved, 0 at the
// end of the file, -1 on an error (an interrupted call is made again).
s64    QxStreamReadSome(QXSTREAM *s, void *buf, size_t n);
s64    QxStreamWriteSome(QXSTREAM *s, const void *buf, size_t n);
