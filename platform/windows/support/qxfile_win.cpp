// Volume, path, file and reboot functions, Windows bodies: drive-letter
// volumes, directory creation, file tests and the privileged reboot.
#include "support/qx.h"
#include "support/qxstream.h"
#include <windows.h>
#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <string>

// Serves the portable layer's volume, path, file and reboot calls with Win32 and C runtime
// functions. Volume queries reduce a device name to its drive letter and root, and run with
// critical-error dialogs turned off by a nesting counter, so that an empty drive fails quietly.
// Path creation works folder by folder below the root of the path. Functions that create files
// check for links and ask for write permission before an open that empties the file. The reboot
// goes to a replaceable set of callbacks when one is set, otherwise to the system.
static u32 critErrDepth = 0;
static UINT savedErrorMode = 0;

// Calls nest and must come in pairs: only the outermost enter saves the process error mode and
// only the matching leave restores it. QxFsShow enters (depth 1) and calls QxFsVolumeLabel, which
// enters again (2) and leaves (1), so dialogs stay off for the rest of QxFsShow. A leave at depth
// 0 is ignored.
void QxFsAutoFailCriticalErrors(bool enter)
{
  if (enter) {
    if (critErrDepth++ == 0) savedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  } else if (critErrDepth > 0) {
    if (--critErrDepth == 0) SetErrorMode(savedErrorMode);
  }
}

u32 QxFsAutoFailCount(void) { return critErrDepth; }

static char driveOf(const char *device)
{
  return device != nullptr ? (char)toupper((unsigned char)device[0]) : 0;
}

static void rootOf(const char *device, char root[4])
{
  root[0] = driveOf(device);
  root[1] = ':';
  root[2] = '\\';
  root[3] = 0;
}

// Flag 1 starts the scan at A: instead of C:, flag 2 keeps volumes whose type name begins with LAN
// or REMOTE, flag 4 those beginning with CD. The buffer may be NULL to get the count only;
// otherwise it needs 27 bytes, for 26 letters and the closing zero.
u32 QxFsVolumes(u32 flags, char *buffer)
{
  u32 count = 0;
  DWORD drives = GetLogicalDrives();
  for (int i = (flags & 1) ? 0 : 2; i < 26; i++) {
    if ((drives & (1u << i)) == 0) continue;
    char device[3] = {(char)('A' + i), ':', 0};
    char fsname[QXFS_NAME_SIZE] = "";
    QxFsAutoFailCriticalErrors(true);
    // The result is not tested: a volume that does not answer still gets a name from its drive
    // type, which the filters below use, and one named "none" is listed too.
    QxFsType(device, fsname, nullptr);
    QxFsAutoFailCriticalErrors(false);
    if ((strncmp(fsname, "LAN", 3) == 0 || strncmp(fsname, "REMOTE", 6) == 0) && !(flags & 2)) continue;
    if (strncmp(fsname, "CD", 2) == 0 && !(flags & 4)) continue;
    if (buffer) buffer[count] = device[0];
    count++;
  }
  if (buffer) buffer[count] = 0;
  return count;
}

char *QxFsVolumeLabel(const char *volume, char *buffer)
{
  char root[4], label[MAX_PATH + 1] = "";
  rootOf(volume, root);
  QxFsAutoFailCriticalErrors(true);
  bool ok = GetVolumeInformationA(root, label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  QxFsAutoFailCriticalErrors(false);
  // The buffer must hold QXFS_LABEL_SIZE bytes; a longer label is cut, and a volume that cannot be
  // read gets a placeholder instead of an empty label.
  snprintf(buffer, QXFS_LABEL_SIZE, "%s", ok ? label : "-not-ready-");
  return buffer;
}

void QxFsSetTablePaths(const char *, const char *) {}
bool QxLinuxRootDevice(char *, size_t) { return false; }

// True only when the volume itself answered with its file system name. On false, fsname still gets
// a substitute made from the drive type, so callers that must know the difference need the result.
// Both output pointers may be NULL; fsname needs at least 17 bytes, and detail is always emptied.
bool QxFsType(const char *device, char *fsname, char *detail)
{
  char root[4], name[MAX_PATH + 1] = "";
  rootOf(device, root);
  if (detail) *detail = 0;
  if (GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name)) {
    if (fsname) snprintf(fsname, 17, "%s", name);
    return true;
  }
  if (fsname) {
    switch (GetDriveTypeA(root)) {
    case DRIVE_REMOTE:  strcpy(fsname, "REMOTE "); break;
    case DRIVE_CDROM:   strcpy(fsname, "CDROM  "); break;
    case DRIVE_RAMDISK: strcpy(fsname, "RAMDISK"); break;
    default:            strcpy(fsname, "none"); break;
    }
  }
  return false;
}

[[nodiscard]] QXRC QxFsSpace(const char *device, u64 *freeSect, u64 *totalSect, u32 *bps)
{
  char root[4];
  rootOf(device, root);
  DWORD spc = 0, bytes = 0, freeCl = 0, totalCl = 0;
  if (!GetDiskFreeSpaceA(root, &spc, &bytes, &freeCl, &totalCl)) return ZRV_NO_DEVICE_SIZE;
  // Windows counts in clusters, callers in sectors: 8 sectors per cluster and 1000000 free
  // clusters give 8000000. The cast comes before the multiplication so that the product is formed
  // in 64 bits.
  if (freeSect) *freeSect = (u64)spc * freeCl;
  if (totalSect) *totalSect = (u64)spc * totalCl;
  if (bps) *bps = bytes;
  return 0;
}

void QxFsShow(const char *lead, const char *device)
{
  char leader[64];
  snprintf(leader, sizeof leader, "%sVolume info on", lead ? lead : "");
  char fsname[QXFS_NAME_SIZE] = "";
  char label[QXFS_LABEL_SIZE] = "";
  u64 freeSect = 0, total = 0;
  u32 bps = 0;
  QxFsAutoFailCriticalErrors(true);
  bool known = QxFsType(device, fsname, nullptr);
  QXRC rc = QxFsSpace(device, &freeSect, &total, &bps);
  // The label is asked for only when the size query worked, as only the ready line prints it.
  if (rc == 0) QxFsVolumeLabel(device, label);
  QxFsAutoFailCriticalErrors(false);
  for (char *p = fsname; *p; p++) *p = (char)toupper((unsigned char)*p);
  if (rc == 0) {
    double freeMib = (double)freeSect * bps / 1048576.0;
    double totalMib = (double)total * bps / 1048576.0;
    // One decimal is printed, and taking off 0.05 first makes it round down: 10.07 would print as
    // 10.1, but 10.02 prints as 10.0.
    if (freeSect > 100) freeMib -= 0.05;
    if (total > 100) totalMib -= 0.05;
    QxPrint("%-18.18s: %s%c:%s Free% 9.1lf MiB of% 9.1lf MiB, fs: %s%-8.8s%s  %s%s\n", leader, CBY,
            driveOf(device), CNN, freeMib, totalMib, CBC, fsname, CNN, label, "");
  } else {
    QxPrint("%-18.18s: %s%s%s Not ready, no size info, fs: %s%-8.8s%s\n", leader, CBY, device, CNN, CBC,
            known ? fsname : "-", CNN);
  }
}

void QxFsDrivemap(const char *lead, u32 flags)
{
  char letters[32];
  QxFsVolumes(flags, letters);
  for (const char *l = letters; *l && !QxAbort(); l++) {
    char device[3] = {*l, ':', 0};
    QxFsShow(lead, device);
  }
}

static bool isDir(const std::string &p)
{
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static bool isSep(char c) { return c == '\\' || c == '/'; }

// The length of the part of a path that names its root, never a folder to
// create: "C:", "\\\\server\\share", "\\\\?\\C:", "\\\\?\\UNC\\server\\share".
static size_t rootLength(const std::string &p)
{
  // A start beyond the end is returned unchanged, so the result for a path such as "\\\\srv", with
  // no share, can exceed the path's length; QxMakePath then has nothing to create.
  auto component = [&](size_t at) {            // the end of the component at 'at'
    while (at < p.size() && !isSep(p[at])) at++;
    return at;
  };
  size_t at = 0;
  if (p.size() >= 4 && isSep(p[0]) && isSep(p[1]) && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
    at = 4;                                    // a name for the system as it stands
    // In "\\\\?\\UNC\\srv\\share\\dir" the server starts at 8 and ends at 11, the share runs from
    // 12 to 17, and 17 is returned.
    if (p.compare(at, 3, "UNC") == 0 && (p.size() == at + 3 || isSep(p[at + 3]))) {
      return component(component(at + 4) + 1);
    }
    return p.size() >= at + 2 && p[at + 1] == ':' ? at + 2 : component(at);
  }
  // In "\\\\srv\\share\\dir" the server ends at 5 and the share at 11. This test must follow the
  // one for "\\\\?\\", which also begins with two separators.
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) return component(component(2) + 1);   // server and share
  if (p.size() >= 2 && p[1] == ':') return 2;
  return 0;
}

[[nodiscard]] QXRC QxMakePath(const char *path)
{
  if (path == nullptr || *path == 0) return 0;
  std::string p(path);
  while (p.size() > 1 && isSep(p.back())) p.pop_back();
  // Each separator after the root, and the end of the path, closes one folder to create.
  // "C:\\a\\b" has root length 2, so i starts at 3, and the parts tried are "C:\\a" at 4 and
  // "C:\\a\\b" at 6. Starting one past the root keeps "C:" itself from being tried.
  for (size_t i = std::max<size_t>(1, rootLength(p) + 1); i <= p.size(); i++) {
    if (i < p.size() && !isSep(p[i])) continue;
    std::string part = p.substr(0, i);
    // A doubled separator leaves a part that ends in one; its folder was handled a step before.
    if (isSep(part.back())) continue;
    if (isDir(part)) continue;
    if (GetFileAttributesA(part.c_str()) != INVALID_FILE_ATTRIBUTES) {
      QxPrint("\nCannot create directory, a file '%s' exists\n", part.c_str());
      return ZRV_FILE_EXISTS;
    }
    // Another process may create the same folder between the test and this call, so a failure
    // counts only if the folder is still not there.
    if (!CreateDirectoryA(part.c_str(), nullptr) && !isDir(part)) {
      // the folder that failed is named and the system's reason kept in the rc
      QXRC rc = GetLastError();
      QxPrint("\nCannot create directory '%s'\n", part.c_str());
      return rc ? rc : ZRV_MKDIR_FAILED;
    }
  }
  return 0;
}

bool QxIsLink(const char *path)
{
  DWORD a = GetFileAttributesA(path);
  // The attributes are those of the path itself, not of a link's target. Any reparse point counts,
  // so directory junctions do too; a path that cannot be queried does not.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool QxFileId(const char *path, QXFILEID *id)
{
  // Access 0 asks only for the file's metadata, and FILE_FLAG_BACKUP_SEMANTICS is what lets a
  // directory be opened. Links are followed, so a link and its target get the same id.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return false;
  id->device = info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves; it identifies a file only together with the volume
  // serial number above.
  id->file = ((u64)info.nFileIndexHigh << 32) | info.nFileIndexLow;
  return true;
}

[[nodiscard]] QXRC QxCreateEmptyFile(const char *path, bool confirm)
{
  if (confirm && QxFileExists(path)) {
    if (!QxConfirm(0, "File '%s' exists, replace ? [Y/N] : ", path)) return ZRV_ABORTED;
  }
  if (QxIsLink(path)) {                  // never written through a link
    errno = ELOOP;
    return ZRV_CREATE_FAILED;
  }
  // Asked before the open, because _O_TRUNC empties an existing file at once; errno is set by hand
  // so that the caller's message has a reason.
  if (!QxWriteAllowed(path)) {
    errno = EEXIST;
    return ZRV_CREATE_FAILED;
  }
  // the runtime's open keeps the system's reason in errno for the message
  int fd = _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return ZRV_CREATE_FAILED;
  _close(fd);
  return 0;
}

// Nothing to remember: a file name here cannot stand for a pipe.
void QxOpenNewCommand(void) {}

// A file name here cannot stand for a pipe that waits for a writer.
FILE *QxFopenNoWait(const char *name, const char *how)
{
  return fopen(name, how);
}

// Refuses in the same cases and with the same errno values as QxCreateEmptyFile, but asks no
// question: an existing file is emptied. The caller closes the stream.
FILE *QxCreateFileNoFollow(const char *path)
{
  if (QxIsLink(path)) {
    errno = ELOOP;
    return nullptr;
  }
  if (!QxWriteAllowed(path)) {
    errno = EEXIST;
    return nullptr;
  }
  return fopen(path, "wb");
}

// True means the name can be opened for reading now, so a directory or a file without read access
// gives false.
bool QxFileExists(const char *name)
{
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool QxFileSize(const char *name, u64 *size)
{
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER li;
  bool ok = GetFileSizeEx(h, &li) != 0;
  CloseHandle(h);
  if (ok && size) *size = (u64)li.QuadPart;
  return ok;
}

[[nodiscard]] QXRC QxFileSeek(intptr_t handle, s64 position, int origin)
{
  LARGE_INTEGER li;
  li.QuadPart = position;
  // An origin other than SEEK_CUR or SEEK_END counts from the start. The position is signed: -512
  // with SEEK_END lands one 512-byte sector before the end.
  DWORD method = origin == SEEK_CUR ? FILE_CURRENT : origin == SEEK_END ? FILE_END : FILE_BEGIN;
  if (!SetFilePointerEx((HANDLE)handle, li, nullptr, method)) return (QXRC)GetLastError();
  return 0;
}

// The reboot runs through the system's shutdown entry, or through the
// seam's signal when a test has set one (tests never reboot the host).
static const QXREBOOT_OPS *rebootOps = nullptr;

// Returns the previous set so that a test can put it back; NULL selects the system's shutdown
// again. The structure is not copied and must outlive its use.
const QXREBOOT_OPS *QxSetRebootOps(const QXREBOOT_OPS *ops)
{
  const QXREBOOT_OPS *old = rebootOps;
  rebootOps = ops;
  return old;
}

static std::string systemMessage(DWORD error)
{
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  return text;
}

typedef LONG(WINAPI *NTSHUTDOWN)(int action);

// Returns 0 on every path, even when no reboot could be started; the printed text is the only
// report.
[[nodiscard]] QXRC QxReboot(void)
{
  QxPrint("\nAutomatic reboot ");
  if (rebootOps != nullptr) {
    if (rebootOps->flush) rebootOps->flush();
    if (rebootOps->signalInit) rebootOps->signalInit();
    QxPrint("Reboot the system manually to complete the function.\n");
    return 0;
  }
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    QxPrint("not possible, probably insufficient rights:\n");
    QxPrint("OpenProcessToken error: %s", systemMessage(GetLastError()).c_str());
    QxPrint("Reboot the system manually to complete the function.\n");
    return 0;
  }
  TOKEN_PRIVILEGES tp = {};
  tp.PrivilegeCount = 1;
  LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &tp.Privileges[0].Luid);
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  // AdjustTokenPrivileges can return success without granting the privilege, and only the last
  // error tells (ERROR_NOT_ALL_ASSIGNED), so it is read before any other call can change it.
  DWORD error = GetLastError();
  if (error != ERROR_SUCCESS) {
    QxPrint("not possible, probably insufficient rights:\n");
    QxPrint("AdjustTokenPrivileges error: %s", systemMessage(error).c_str());
  } else {
    QxFsAutoFailCriticalErrors(true);
    HMODULE ntdll = LoadLibraryA("NTDLL.DLL");
    if (ntdll == nullptr) {
      QxPrint("not possible, NTDLL not available\n");
    } else {
      // The entry is looked up at run time, so a system without it gets a message instead of a
      // program that fails to load.
      NTSHUTDOWN shutdown = (NTSHUTDOWN)(void *)GetProcAddress(ntdll, "NtShutdownSystem");
      if (shutdown == nullptr) {
        QxPrint("not possible, no NtShutDownSystem entrypoint\n");
      } else {
        QxPrint("in progress ...\n");
        QxPrint("Flushing the filesystem, please wait ...\n");
        shutdown(1);
      }
      FreeLibrary(ntdll);
    }
    QxFsAutoFailCriticalErrors(false);
    // Reached when the shutdown was unavailable or its call came back: the privilege is turned off
    // again, so the process does not keep it.
    tp.Privileges[0].Attributes = 0;
    AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
  }
  CloseHandle(token);
  QxPrint("Reboot the system manually to complete the function.\n");
  return 0;
}

char QxPathSeparator(void)
{
  return '\\';
}
