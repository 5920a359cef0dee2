// Function tracing: entry and return lines indented by call depth.
#pragma once
#include "qxtypes.h"

extern u32 QxTrLevel;
extern u32 QxTrLogOnly;

void QxTraceInitMain(int *argc, char ***argv, const char *envVar, const char *logBase);
void QxTraceSetStamp(bool on);
void QxTraceLeader(void);
void QxTraceEnter(const char *name);
void QxTraceReturn(const char *name, QXRC rc);
void QxTraceRetBool(const char *name, bool value);
void QxTraceRetDouble(const char *name, double value);
void QxTraceRetVoid(const char *name);

// Cheap guards for hot paths: nothing but a compare below level 10.
#define QX_TRACE_ENTER(n)    do { if (QxTrLevel >= 10) QxTraceEnter(n); } while (0)
#define QX_TRACE_RETURN(n, rc) do { if (QxTrLevel >= 10) QxTraceReturn(n, rc); } while (0)
#define QX_TRACE_RETBOOL(n, b) do { if (QxTrLevel >= 10) QxTraceRetBool(n, b); } while (0)
#define QX_TRACE_RETVOID(n)  do { if (QxTrLevel >= 10) QxTraceRetVoid(n); } while (0)
