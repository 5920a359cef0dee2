// The physical disks of a Windows host are found by its disk layer, not by
// probing device names.
#include "engine/core/zrvmedia.h"

bool zrvLinuxDeviceExists(const char *)
{
  return false;
}

void zrvPhysCandidates(std::vector<std::string> *names)
{
  names->clear();
}
