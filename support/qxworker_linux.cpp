// The processors the process may run on: its affinity mask.
#include "support/qxworker.h"
#include <sched.h>

u32 QxUsableCores(void)
{
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return (u32)n;
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all ? all : 1;
}
