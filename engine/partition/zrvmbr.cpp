// MBR boot code identification.
#include "zrvpart.h"

// Boot code identification: only the checksum, the code is unknown.
u32 zrvMbrIdentifyDisplay(const u8 *sector, const char *lead)
{
  u32 c384 = QxCrc32(sector, 384);
  u32 c192 = QxCrc32(sector, 192);
  if (lead != nullptr) {
    QxPrint("%s %8.8x : 0x%8.8x = %s\n", lead, c192, c384, "MBR bootcode unknown to Zarvo");
  }
  return c384;
}
