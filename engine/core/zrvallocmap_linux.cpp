// Linux grade characters of the allocation maps: plain text.
#include "engine/core/zrvallocmap.h"

const char *zrvAllocMapGrades(void)
{
  return "-+=**$@#\xdb";
}
