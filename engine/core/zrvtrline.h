// Detail trace lines of the engine core: printed after the trace leader at a
// given trace level, to the log only unless the trace goes to the screen too.
#pragma once
#include "qxtypes.h"
#include "qxtrace.h"

void zrvTraceLine(const char *fmt, ...) QX_PRINTF(1, 2);

#define ZRV_TRACE(level, ...) \
  do { if (QxTrLevel >= (u32)(level)) zrvTraceLine(__VA_ARGS__); } while (0)
