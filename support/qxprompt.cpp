// Dialogs and abort polling (first cut).
#include "qx.h"

static u32 pendingAbort = 0;

u32  QxAbort(void) { return pendingAbort; }
void QxSetPendingAbort(void) { pendingAbort = 1; }
void QxCancelAbort(void) { pendingAbort = 0; }
