// Standard commands of the support library.
#include "qx.h"

QXRC QxStdCommand(void) { return 222; }
