// The support library's standard commands (log, trace, set, say, ...).
#pragma once
#include "qxtypes.h"

QXRC QxStdCommand(void);   // reads handle 3; 222 = not a standard command
char QxSetPriority(char letter);
