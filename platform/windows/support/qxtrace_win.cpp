// Windows tracing: one indentation slot per thread id modulo 64.
#include "support/qx.h"
#include <windows.h>

u32 qxTraceThread(void) { return (u32)(GetCurrentThreadId() % 64); }
