// Image-file streams, Linux body: file descriptors.
#include "support/qxstream.h"
#include "support/qxfile.h"
#include "support/qxstring.h"
#include "support/qxrc.h"
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Backs the image-file streams with a Linux file descriptor kept in s->sys, which the transfers
// and position calls use until close resets it to -1. A failed transfer only leaves its reason in
// errno for the loops in qxstream.cpp to copy, while open and the size change store it in s->err
// themselves. A single transfer may move fewer bytes than asked, and those loops ask again for the
// rest.
static_assert(sizeof(off_t) == 8, "file positions need a 64-bit off_t");

QXRC QxStreamOpenBody(QXSTREAM *s, const char *name, QXSTREAM_MODE mode)
{
  int flags = O_CLOEXEC;
  switch (mode) {
    case QXS_READ:   flags |= O_RDONLY; break;
    case QXS_CREATE: flags |= O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    // Without O_APPEND, which would send each write to the end whatever QxStreamSeek had set; the
    // lseek below moves there once.
    case QXS_APPEND: flags |= O_WRONLY | O_CREAT | O_NOFOLLOW; break;
    case QXS_CREATE_NEW: flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW; break;
  }
  // a pipe would wait for ever, a folder read as nothing at all
  int fd = QxOpenNoWait(name, flags, 0666);
  struct stat st;
  // Linux lets a folder be opened read-only, so it is turned into a failure here; EISDIR becomes
  // rc 15.
  if (fd >= 0 && mode == QXS_READ && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    fd = -1;
  }
  if (fd >= 0 && mode == QXS_APPEND && lseek(fd, 0, SEEK_END) < 0) {
    // close may change errno, so the reason lseek gave is kept across it.
    int err = errno;
    close(fd);
    errno = err;
    fd = -1;
  }
  if (fd < 0) {
    s->sys = -1;
    s->err = errno;
    if (errno == EEXIST) return ZRV_FILE_EXISTS;
    return QxRcFromErrno();
  }
  s->sys = fd;
  return 0;
}

void QxStreamCloseBody(QXSTREAM *s)
{
  if (s->sys >= 0) close((int)s->sys);
  s->sys = -1;
}

s64 QxStreamReadSome(QXSTREAM *s, void *buf, size_t n)
{
  ssize_t r;
  do r = read((int)s->sys, buf, std::min<size_t>(n, 1u << 30)); while (r < 0 && errno == EINTR);
  return r;
}

s64 QxStreamWriteSome(QXSTREAM *s, const void *buf, size_t n)
{
  ssize_t r;
  do r = write((int)s->sys, buf, std::min<size_t>(n, 1u << 30)); while (r < 0 && errno == EINTR);
  return r;
}

bool QxStreamSeek(QXSTREAM *s, u64 position)
{
  return lseek((int)s->sys, (off_t)position, SEEK_SET) == (off_t)position;
}

s64 QxStreamTell(QXSTREAM *s)
{
  return lseek((int)s->sys, 0, SEEK_CUR);
}

bool QxStreamSize(QXSTREAM *s, u64 *bytes)
{
  struct stat st;
  if (fstat((int)s->sys, &st) != 0) return false;
  *bytes = (u64)st.st_size;
  return true;
}

bool QxStreamIsFile(QXSTREAM *s)
{
  struct stat st;
  return fstat((int)s->sys, &st) == 0 && S_ISREG(st.st_mode);
}

bool QxStreamSetSize(QXSTREAM *s, u64 bytes)
{
  int r;
  do r = ftruncate((int)s->sys, (off_t)bytes); while (r < 0 && errno == EINTR);
  if (r != 0) s->err = errno;
  return r == 0;
}

// Bytes skipped by a seek or added by the size are holes here already.
bool QxStreamSetSparse(QXSTREAM *) { return true; }
