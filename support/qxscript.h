// Native script runner and external commands.
#pragma once
#include "support/qxtypes.h"
#include <cstdio>

#define QXS_LINE      260   // a script line, substituted, with its end
#define QXS_DESC_SIZE  80   // description buffer of QxsValidateScript

// Runs one command line of the program (the engine passes zrvMultiCommand).
typedef QXRC (*QXS_SUBCOMMAND)(char *cmd, u32 echo, u32 prompt, u32 output);

// Runs a script line by line through the handler; a NULL handler shows the
// usage. The second argument is not used. rc of the last executed line,
// 202 when the script is not found, 5 when it is not trusted (see below).
[[nodiscard]] QXRC QxsNativeRun(const char *name, const char *unused, QXS_SUBCOMMAND handler);
bool QxsValidateScript(const char *name, bool *rexx, char *desc, char *full);

// Replaces "$0".."$9" by the parameters (NULL = absent). FALSE when the
// result would not fit QXS_LINE: such a line is refused, never cut.
bool qxsSubstituteParams(const char *line, const char *const params[10], char *out);

// A script that is found by searching or is the profile runs only when it
// is owned by root, by the user running the engine or by the user who
// started it through sudo, and nobody else may write it.
bool qxsMustBeTrusted(const char *givenName);
bool qxsTrustedScript(FILE *f);

[[nodiscard]] QXRC QxExternalCommand(const char *cmd);
[[nodiscard]] QXRC qxcExecStdOutFile(const char *cmd);   // stdout captured and printed
[[nodiscard]] QXRC qxcSystem(const char *cmd);           // the C library's runner, status decoded
