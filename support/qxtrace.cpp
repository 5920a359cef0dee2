// Function tracing (first cut: levels only).
#include "qx.h"

u32 QxTrLevel = 0;
u32 QxTrLogOnly = 1;

void QxTraceEnter(const char *) {}
void QxTraceReturn(const char *, QXRC) {}
void QxTraceRetBool(const char *, bool) {}
void QxTraceRetVoid(const char *) {}
