// Script runner and external commands.
#include "qx.h"

QXRC QxExternalCommand(char *) { return 222; }
