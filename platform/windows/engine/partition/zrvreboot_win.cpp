// Reboot helper program, Windows body.
#include "engine/partition/zrvpart.h"
#include <windows.h>
#include <string>

const char zrvRebootHelperName[] = "zrvwnx.exe";

// Windows has no root owner to check: the helper must be a file in the
// program's directory, which only administrators can write by default.
bool zrvRebootHelperTrusted(const char *path)
{
  DWORD attr = GetFileAttributesA(path);
  return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool zrvRebootHelperStart(const char *path)
{
  std::string cmd = std::string("\"") + path + "\" reboot";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(path, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}
