// Writes the NT disk configuration value of a model of fake disks into the
// registry of the system it runs on (a wine prefix): two physical disks and a
// raw image disk, which must not appear in the value.
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvntreg.h"
#include "tests/unit/partmodel.h"
#include <cstdio>

int main()
{
  const partmodel::Part parts[] = {
    {1, 63, 1000, true, 0, "C:", 0},
    {1, 1001, 9000, true, 0, "", 0},
    {1, 1064, 2000, false, 1001, "D:", 0},
    {1, 2001, 3000, true, 0, "E:", 0},
    {1, 3064, 0xF0000000u, false, 3001, "F:", 0},
    {2, 63, 5000, true, 0, "-", 0},
    {3, 63, 5000, true, 0, "G:", 0},
  };
  const u8 types[] = {0x06, 0x05, 0x07, 0x0B, 0x07, 0x04, 0x07};
  const u16 logical[] = {1, 0, 5, 3, 6, 1, 1};
  const char kinds[] = "ppr";
  for (u16 d = 1; d <= 3; d++) {
    pMediaMap[d].kind = (u8)kinds[d - 1];
    pMediaMap[d].nr = d < 3 ? d : 1;
  }
  pMediaMapped = 3;
  partmodel::build(3, 255, 63, 100000, parts, 7);
  for (u16 i = 0; i < 7; i++) {
    zrvPartInfo[i].entry.type = types[i];
    zrvPartInfo[i].bootIniNr = logical[i];
  }
  for (u16 d = 1; d <= 3; d++) zrvDiskInfo[d].ntSignature = 0xA1B2C300u + d;
  if (!ntregDiskKeyFromDisk() || !ntregDiskKeyToReg()) {
    fprintf(stderr, "the value was not written\n");
    return 1;
  }
  return 0;
}
