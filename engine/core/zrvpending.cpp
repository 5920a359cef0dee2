// Stand-ins for engine core pieces that are still being written elsewhere;
// each entry goes when its real body lands.
#include "zrv.h"

// Number and size formatting
void zrvLsn(const char *lead, u32 value, const char *colour, const char *trailer)
{
  QxPrint("%s%s%08X%s%s", lead, colour, value, CNN, trailer);
}

void zrvSize(const char *lead, u32 sectors, const char *trailer)
{
  QxPrint("%s%.1lf KiB%s", lead, sectors / 2.0, trailer);
}
