// FDISK mode.
#include "zrv.h"

QXRC zrvFdskInit(const char *) { return ZRV_PENDING; }
