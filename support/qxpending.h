// Support-library functions whose own files have not landed yet. Each entry
// here has a minimal body in qxpending.cpp; the file that really provides a
// function deletes its entry from both files.
#pragma once
#include "qxtypes.h"
#include "qxscript.h"

// Script runner: runs a script file line by line through the handler; with a
// NULL handler prints the runner's usage. 202 when the script is not found.
QXRC QxsNativeRun(const char *script, const char *unused, QXS_SUBCOMMAND handler);
// TRUE when the script is found; rexx tells whether its first line is "/*".
bool QxsValidateScript(const char *script, bool *rexx, char *descr, char *fullName);
