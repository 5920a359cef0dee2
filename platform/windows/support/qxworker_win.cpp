// The processors the process may run on: its affinity mask.
#include "support/qxworker.h"
#include <windows.h>

u32 QxUsableCores(void)
{
  DWORD_PTR mine = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system) && mine != 0) {
    return (u32)__builtin_popcountll((unsigned long long)mine);
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all ? all : 1;
}
