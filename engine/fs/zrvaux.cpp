// Auxiliary (AUX) mode.
#include "zrv.h"

QXRC zrvAuxInit(const char *) { return 0; }
