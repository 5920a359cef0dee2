// Terminal screen and keyboard (Linux body in qxterm_linux.cpp).
#pragma once
#include "qxtypes.h"

#define QX_KEY_ESCAPE 0x1B

QXRC QxScreenInitialize(void);
void QxScreenTerminate(void);
u16  QxScreenCols(void);
u16  QxScreenRows(void);
void QxSetBrightBgMode(bool on);
u32  qxwGetKeyEvent(void);           // one key code per key press
bool QxKeyWaiting(void);             // a key can be read now without blocking
