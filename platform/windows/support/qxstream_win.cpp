// Image-file streams, Windows body: C runtime file handles.
#include "support/qxstream.h"
#include "support/qx.h"
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <winioctl.h>

[[nodiscard]] QXRC QxStreamOpenBody(QXSTREAM *s, const char *name, QXSTREAM_MODE mode)
{
  int flags = _O_BINARY;
  switch (mode) {
    case QXS_READ:   flags |= _O_RDONLY; break;
    case QXS_CREATE: flags |= _O_WRONLY | _O_CREAT | _O_TRUNC; break;
    case QXS_APPEND: flags |= _O_WRONLY | _O_CREAT; break;
    case QXS_CREATE_NEW: flags |= _O_WRONLY | _O_CREAT | _O_EXCL; break;
  }
  // a file is replaced or appended to under its own name, never through a
  // link to another place
  int fd = -1;
  if (mode != QXS_READ && QxIsLink(name)) {
    errno = ELOOP;
  } else {
    fd = _open(name, flags, _S_IREAD | _S_IWRITE);
  }
  if (fd >= 0 && mode == QXS_APPEND && _lseeki64(fd, 0, SEEK_END) < 0) {
    int err = errno;
    _close(fd);
    errno = err;
    fd = -1;
  }
  s->sys = fd;
  if (fd < 0) {
    // the system's reason, for the message that names the file
    s->err = errno;
    if (errno == EEXIST) return ZRV_FILE_EXISTS;
    return QxRcFromErrno();
  }
  return 0;
}

void QxStreamCloseBody(QXSTREAM *s)
{
  if (s->sys >= 0) _close((int)s->sys);
  s->sys = -1;
}

s64 QxStreamReadSome(QXSTREAM *s, void *buf, size_t n)
{
  return _read((int)s->sys, buf, (unsigned)std::min<size_t>(n, 1u << 30));
}

// The system's reason for a failed write, as the Linux body has it.
static int streamWriteErrno(DWORD e)
{
  switch (e) {
  case ERROR_DISK_FULL:
  case ERROR_HANDLE_DISK_FULL: return ENOSPC;
  case ERROR_WRITE_PROTECT:    return EROFS;
  case ERROR_ACCESS_DENIED:    return EACCES;
  case ERROR_INVALID_HANDLE:   return EBADF;
  default:                     return EIO;
  }
}

// Through the system's own call: the runtime's _write answers -1 for a
// write that the system took only in part (a disk that fills up), so the
// bytes that did reach the file went uncounted and the reason was lost.
s64 QxStreamWriteSome(QXSTREAM *s, const void *buf, size_t n)
{
  HANDLE h = (HANDLE)_get_osfhandle((int)s->sys);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  DWORD done = 0;
  if (!WriteFile(h, buf, (DWORD)std::min<size_t>(n, 1u << 30), &done, nullptr)) {
    if (done > 0) return done;
    errno = streamWriteErrno(GetLastError());
    return -1;
  }
  return done;
}

[[nodiscard]] bool QxStreamSeek(QXSTREAM *s, u64 position)
{
  return _lseeki64((int)s->sys, (s64)position, SEEK_SET) == (s64)position;
}

s64 QxStreamTell(QXSTREAM *s)
{
  return _lseeki64((int)s->sys, 0, SEEK_CUR);
}

bool QxStreamSize(QXSTREAM *s, u64 *bytes)
{
  s64 n = _filelengthi64((int)s->sys);
  if (n < 0) return false;
  *bytes = (u64)n;
  return true;
}

bool QxStreamIsFile(QXSTREAM *s)
{
  struct _stat64 st;
  return _fstat64((int)s->sys, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
}

// The end moved by the system, not by writing zeros as the runtime's
// _chsize_s does: bytes added to a sparse file stay a hole.
[[nodiscard]] bool QxStreamSetSize(QXSTREAM *s, u64 bytes)
{
  HANDLE h = (HANDLE)_get_osfhandle((int)s->sys);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER now{}, zero{}, end{};
  end.QuadPart = (LONGLONG)bytes;
  if (!SetFilePointerEx(h, zero, &now, FILE_CURRENT)) return false;
  bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  return SetFilePointerEx(h, now, nullptr, FILE_BEGIN) && ok;
}

bool QxStreamSetSparse(QXSTREAM *s)
{
  HANDLE h = (HANDLE)_get_osfhandle((int)s->sys);
  DWORD got = 0;
  return h != INVALID_HANDLE_VALUE && DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &got, nullptr);
}
