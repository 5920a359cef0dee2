// Terminal screen and keyboard, Linux body (first cut).
#include "qx.h"

QXRC QxScreenInitialize(void) { return 0; }
void QxScreenTerminate(void) {}
u16  QxScreenCols(void) { return 80; }
u16  QxScreenRows(void) { return 25; }
void QxSetBrightBgMode(bool) {}
