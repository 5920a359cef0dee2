// Linux tracing: the engine is single-threaded, thread number 1.
#include "support/qx.h"

u32 qxTraceThread(void) { return 1; }
