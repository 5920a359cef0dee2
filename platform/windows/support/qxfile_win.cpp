// Volume, file and reboot functions, Windows bodies (drive-letter volumes
// are filled in with the rest of the Windows services).
#include "support/qx.h"
#include <windows.h>
#include <cstring>
#include <string>

static u32 critErrDepth = 0;
static UINT savedErrorMode = 0;

void QxFsAutoFailCriticalErrors(bool enter)
{
  if (enter) {
    if (critErrDepth++ == 0) savedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  } else if (critErrDepth > 0) {
    if (--critErrDepth == 0) SetErrorMode(savedErrorMode);
  }
}

u32 QxFsAutoFailCount(void) { return critErrDepth; }

u32 QxFsVolumes(u32, char *buffer)
{
  if (buffer) *buffer = 0;
  return 0;
}

char *QxFsVolumeLabel(const char *, char *buffer)
{
  strcpy(buffer, "-not-ready-");
  return buffer;
}

void QxFsSetTablePaths(const char *, const char *) {}
bool QxLinuxRootDevice(char *, size_t) { return false; }

bool QxFsType(const char *, char *fsname, char *detail)
{
  if (fsname) strcpy(fsname, "none");
  if (detail) *detail = 0;
  return false;
}

QXRC QxFsSpace(const char *, u64 *, u64 *, u32 *) { return ZRV_NO_DEVICE_SIZE; }

void QxFsShow(const char *lead, const char *device)
{
  char leader[64];
  snprintf(leader, sizeof leader, "%sVolume info on", lead ? lead : "");
  QxPrint("%-18.18s: %s%s%s Not ready, no size info, fs: %s%-8.8s%s\n",
          leader, CBY, device, CNN, CBC, "-", CNN);
}

void QxFsDrivemap(const char *, u32) {}

static bool isDir(const std::string &p)
{
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

QXRC QxMakePath(const char *path)
{
  if (path == nullptr || *path == 0) return 0;
  std::string p(path);
  while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '\\' && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (part.size() == 2 && part[1] == ':') continue;       // a bare drive
    if (part.back() == '\\' || part.back() == '/') continue;
    if (isDir(part)) continue;
    if (GetFileAttributesA(part.c_str()) != INVALID_FILE_ATTRIBUTES) {
      QxPrint("\nCannot create directory, a file '%s' exists  ", part.c_str());
      return ZRV_FILE_EXISTS;
    }
    if (!CreateDirectoryA(part.c_str(), nullptr) && !isDir(part)) return ZRV_MKDIR_FAILED;
  }
  return 0;
}

QXRC QxCreateEmptyFile(const char *path, bool confirm)
{
  if (confirm && QxFileExists(path)) {
    if (!QxConfirm(0, "File '%s' exists, replace ? [Y/N] : ", path)) return ZRV_ABORTED;
  }
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ZRV_CREATE_FAILED;
  CloseHandle(h);
  return 0;
}

FILE *QxCreateFileNoFollow(const char *path)
{
  return fopen(path, "wb");
}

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

QXRC QxFileSeek(intptr_t handle, s64 position, int origin)
{
  LARGE_INTEGER li;
  li.QuadPart = position;
  DWORD method = origin == SEEK_CUR ? FILE_CURRENT : origin == SEEK_END ? FILE_END : FILE_BEGIN;
  if (!SetFilePointerEx((HANDLE)handle, li, nullptr, method)) return (QXRC)GetLastError();
  return 0;
}

// The privileged shutdown comes with the Windows services; until then the
// operator is told to restart.
const QXREBOOT_OPS *QxSetRebootOps(const QXREBOOT_OPS *ops) { return ops; }

QXRC QxReboot(void)
{
  QxPrint("\nAutomatic reboot ");
  QxPrint("not possible, probably insufficient rights:\n");
  QxPrint("Reboot the system manually to complete the function.\n");
  return 0;
}

char QxPathSeparator(void)
{
  return '\\';
}
