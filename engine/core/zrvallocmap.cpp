// What the allocation maps of the filesystem modes share.
#include "engine/core/zrvallocmap.h"
#include "engine/core/zrvformat.h"
#include <algorithm>

u64 zrvAllocMapPerChar(u64 units, const char *option)
{
  char o = option ? option[0] : 0;
  if (o == '1') return 1;
  u64 pow = 1;
  while (pow <= units) pow <<= 1;
  u32 shift = 10;
  switch (o) {
  case '*': shift = 9;  break;
  case '+': shift = 13; break;
  case '-': shift = 11; break;
  case '~': shift = 7;  break;
  default:  break;
  }
  return std::max<u64>(pow >> shift, 1);
}

char zrvAllocMapChar(u64 used, u64 of)
{
  if (used == 0 || of == 0) return ' ';
  return zrvAllocMapGrades()[std::min<u64>(used * 8 / of, 8)];
}

void zrvAllocMapHeading(u32 sectorsPerChar, u16 bps)
{
  zrvSizeBps("Sectors per char  : ", sectorsPerChar, bps, "");
  QxPrint(" %16.16s = Allocation grade, empty upto fully occupied\n", zrvAllocMapGrades());
}
