// Partition table iterators. The LVM iterator visits no sector in this
// version: no LVM information is read.
#include "zrvpart.h"

QXRC zrvItteratePlvm(ZRV_SECTOR_OP, S_CBINFO *) { return 0; }
