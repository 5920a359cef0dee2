// Generic command dispatcher.
#include "zrv.h"

QXRC zrvGenericCommand(void) { return ZRV_NOT_COMMAND; }
