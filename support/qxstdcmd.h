// The support library's standard commands (log, trace, set, say, ...).
#pragma once
#include "support/qxtypes.h"

QXRC QxStdCommand(void);   // reads handle 3; 222 = not a standard command
char QxSetPriority(char letter);

// Keyboard type-ahead flag ("set type"); remembered only.
void QxSetTypeAhead(bool on);
bool QxGetTypeAhead(void);
