// Windows grade characters of the allocation maps: the console code page's
// dots, blocks and shades.
#include "engine/core/zrvallocmap.h"

const char *zrvAllocMapGrades(void)
{
  return "\xfa\xfe\x16\x04\x04\xb0\xb1\xb2\xdb";
}
