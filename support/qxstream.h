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
};

// 0, or the platform's rc for the failed open (the errno-mapped rc on Linux,
// 110 on Windows). Files are never opened through a symbolic link where they
// are written.
QXRC   QxStreamOpen(QXSTREAM *s, const char *name, QXSTREAM_MODE mode);
void   QxStreamClose(QXSTREAM *s);
// Reads until n bytes or the end of the file: the count read, -1 on an error.
s64    QxStreamRead(QXSTREAM *s, void *buf, size_t n);
// Writes n bytes: the count written, less than n on an error.
size_t QxStreamWrite(QXSTREAM *s, const void *buf, size_t n);
bool   QxStreamSeek(QXSTREAM *s, u64 position);
s64    QxStreamTell(QXSTREAM *s);
bool   QxStreamSize(QXSTREAM *s, u64 *bytes);
// A plain file, where skipped bytes read back as zeros (no device).
bool   QxStreamIsFile(QXSTREAM *s);
// Sets the file's size; bytes added read as zeros and take no space where
// the filesystem keeps holes.
bool   QxStreamSetSize(QXSTREAM *s, u64 bytes);

// Two names for the same existing file.
bool   QxSameFile(const char *a, const char *b);

// The platform body's single transfer of at most 1 GiB, behind the loops of
// QxStreamRead and QxStreamWrite (qxstream.cpp): the bytes moved, 0 at the
// end of the file, -1 on an error (an interrupted call is made again).
s64    QxStreamReadSome(QXSTREAM *s, void *buf, size_t n);
s64    QxStreamWriteSome(QXSTREAM *s, const void *buf, size_t n);
