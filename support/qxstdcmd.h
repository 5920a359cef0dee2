// The support library's standard commands (log, trace, set, say, ...).
#pragma once
#include "support/qxtypes.h"
#include "support/qxcmd.h"

[[nodiscard]] QXRC QxStdCommand(void);   // reads handle 3; 222 = not a standard command
extern const QX_CMDTABLE qxStdCommands;
char QxSetPriority(char letter);
// Makes the drive of that letter current: false on a platform without
// drive letters, else true with rc 0 or 15 (a body per platform).
bool QxChangeDrive(char letter, QXRC *rc);

// Keyboard type-ahead flag ("set type"); remembered only.
void QxSetTypeAhead(bool on);
bool QxGetTypeAhead(void);
