// HPFS sector display: every HPFS structure field by field, with the
// navigation values that lead to its related structures.
#include "engine/fs/hpfs/zrvhpfs.h"

u32 zrvHpfsDispl(uintptr_t, uintptr_t, uintptr_t)
{
  return ZRV_PENDING;
}
