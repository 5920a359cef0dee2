// IBM boot manager support. This version reads no boot-manager names.
#include "zrvpart.h"

// Boot manager: no partition has a slot in the names table.
bool zrvFdskGetBmiIndex(u16, const S_PTENTRY *, const u8 *, int *index)
{
  if (index != nullptr) {
    *index = -1;
  }
  return false;
}
