// HPFS file recovery: the file or directory of an fnode saved below a
// folder of the host.
#include "engine/fs/hpfs/zrvhpfs.h"

u32 zrvHpfsFnodeSaveAs(uintptr_t, uintptr_t, uintptr_t)
{
  return ZRV_PENDING;
}
