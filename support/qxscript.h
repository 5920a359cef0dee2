// Native script runner and external commands.
#pragma once
#include "qxtypes.h"

// Runs one command line of the program (the engine installs zrvMultiCommand).
typedef QXRC (*QXS_SUBCOMMAND)(char *cmd, u32 echo, u32 prompt, u32 output);

QXRC QxExternalCommand(char *cmd);
