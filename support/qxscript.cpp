// Script runner and external commands.
#include "qx.h"

// Until the runner lands: as if the operator declined to run the command.
QXRC QxExternalCommand(char *) { return 0; }
