// OS/2 LVM information sectors. This version reads none: the reader's
// matching finds nothing and merges no names.
#include "zrvpart.h"

// OS/2 LVM: no information sectors are matched, no names merged.
QXRC zrvPartLvmMatch(u8 *, u32, S_CBINFO *) { return 0; }
void zrvMergeLvmDriveInfo(bool) {}
