// The NT registry key "System\Disk" and the DOS-device table of the running
// system, Windows body.
#include "engine/partition/zrvntreg.h"
#include <windows.h>
#include <cstring>

// Gives the partition code its access to one registry key under HKEY_LOCAL_MACHINE and to the
// DOS-device names of the running system. The functions are reached through a table of operations,
// so callers hold no Win32 calls of their own. Those that can fail return 0 or a nonzero Win32
// error; registry calls return their error directly, so reading and writing also store it as the
// thread's last error for a later query.
#define NTREG_DISKKEY "System\\Disk"

[[nodiscard]] static u32 regRead(const char *name, std::vector<u8> *data)
{
  HKEY key;
  LONG err = RegOpenKeyExA(HKEY_LOCAL_MACHINE, NTREG_DISKKEY, 0, KEY_READ, &key);
  if (err != ERROR_SUCCESS) {
    SetLastError((DWORD)err);
    return (u32)err;
  }
  DWORD size = 0, type = 0;
  // The first query gets only the size, the second the data; a value that grew in between fails
  // with ERROR_MORE_DATA, one that shrank is cut to its new size.
  err = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (err == ERROR_SUCCESS) {
    data->assign(size, 0);
    err = RegQueryValueExA(key, name, nullptr, &type, data->data(), &size);
    if (err == ERROR_SUCCESS) data->resize(size);
  }
  RegCloseKey(key);
  if (err != ERROR_SUCCESS) SetLastError((DWORD)err);     // for the message that names it
  return (u32)err;
}

[[nodiscard]] static u32 regWrite(const char *name, bool binary, const u8 *data, u32 len, bool *keyOpened)
{
  HKEY key;
  *keyOpened = false;
  // Opens the key or creates it when missing; *keyOpened then tells a failure to get the key from
  // a failure to set the value.
  LONG err = RegCreateKeyExA(HKEY_LOCAL_MACHINE, NTREG_DISKKEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (err != ERROR_SUCCESS) {
    SetLastError((DWORD)err);
    return (u32)err;
  }
  *keyOpened = true;
  err = RegSetValueExA(key, name, 0, binary ? REG_BINARY : REG_SZ, data, len);
  RegCloseKey(key);
  if (err != ERROR_SUCCESS) SetLastError((DWORD)err);
  return (u32)err;
}

[[nodiscard]] static u32 regDelete(const char *name)
{
  HKEY key;
  LONG err = RegOpenKeyExA(HKEY_LOCAL_MACHINE, NTREG_DISKKEY, 0, KEY_SET_VALUE, &key);
  // Deleting is done when nothing is left to delete, so a missing key, like a missing value below,
  // counts as success.
  if (err == ERROR_FILE_NOT_FOUND) return 0;
  if (err != ERROR_SUCCESS) return (u32)err;
  err = RegDeleteValueA(key, name);
  RegCloseKey(key);
  return err == ERROR_FILE_NOT_FOUND ? 0 : (u32)err;
}

// The whole table, read with a buffer that grows until it fits.
static u32 devNames(std::vector<std::string> *names)
{
  names->clear();
  std::vector<char> buf(16384);
  for (;;) {
    DWORD n = QueryDosDeviceA(nullptr, buf.data(), (DWORD)buf.size());
    if (n != 0) {
      // The names lie one after another, each ended by a zero, with an empty name closing the
      // list: "C:", "NUL", "" yields two entries.
      for (const char *p = buf.data(); p < buf.data() + n && *p; p += strlen(p) + 1) names->push_back(p);
      return 0;
    }
    DWORD err = GetLastError();
    // Doubling from 16 KiB stops at 64 MiB, so the loop ends; a failure without an error code
    // becomes 1, as 0 would mean success.
    if (err != ERROR_INSUFFICIENT_BUFFER || buf.size() >= (64u << 20)) return err ? err : 1;
    buf.resize(buf.size() * 2);
  }
}

static u32 devTarget(const char *name, std::string *target)
{
  char buf[1024];
  DWORD n = QueryDosDeviceA(name, buf, sizeof buf);
  if (n == 0) return GetLastError() ? GetLastError() : 1;
  *target = buf;                          // the first of its targets
  return 0;
}

[[nodiscard]] static u32 devDefine(u32 flags, const char *name, const char *target)
{
  return DefineDosDeviceA(flags, name, target) ? 0 : (GetLastError() ? GetLastError() : 1);
}

static u32 lastError(void) { return GetLastError(); }

static void errorText(u32 error, char *text, size_t size)
{
  if (size == 0) return;
  // Emptied first, so an error number the system has no message for gives an empty text.
  text[0] = 0;
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, (DWORD)size, nullptr);
}

static const ZRV_NTSYS_OPS winNtSystem = {
  regRead, regWrite, regDelete, devNames, devTarget, devDefine, lastError, errorText,
};

const ZRV_NTSYS_OPS *const zrvNtSystemDefault = &winNtSystem;
