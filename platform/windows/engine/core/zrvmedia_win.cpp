// The physical disks of a Windows host: the system's disks by number, each
// there when it opens for reading and writing.
#include "engine/core/zrvmedia.h"
#include <windows.h>
#include <cstdio>

#define ZRV_WIN_DISKS 32

bool zrvLinuxDeviceExists(const char *name)
{
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

int zrvDeviceRefusal(const char *)
{
  return 0;
}

const char *zrvRefusedDevice(void)
{
  return nullptr;
}

void zrvClearDeviceRefusals(void) {}

void zrvPhysCandidates(std::vector<std::string> *names)
{
  names->clear();
  for (int i = 0; i < ZRV_WIN_DISKS; i++) {
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\PHYSICALDRIVE%d", i);
    names->push_back(name);
  }
}
