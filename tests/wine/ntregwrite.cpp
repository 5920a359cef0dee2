// Writes the NT disk configuration value of a model of fake disks into the
// registry of the system it runs on (a wine prefix): two physical disks and a
// raw image disk, which must not appear in the value.
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvntreg.h"
#include "tests/unit/partmodel.h"
#include <cstdio>

int main()
{
  partmodel::buildNt("ppr", partmodel::ntSampleParts, 7, partmodel::ntSampleTypes, partmodel::ntSampleLogical);
  if (!ntregDiskKeyFromDisk() || !ntregDiskKeyToReg()) {
    fprintf(stderr, "the value was not written\n");
    return 1;
  }
  return 0;
}
