// Win32 console helpers of the Windows screen body.
#pragma once
#include "support/qxtypes.h"
#include <windows.h>

HANDLE QxWinOutputHandle(void);
bool   QxWinScreenInfo(CONSOLE_SCREEN_BUFFER_INFO *info);   // false: no console
void   QxWinSetAttribute(u16 attribute);
SHORT    QxWinCursorCol(void);
SHORT    QxWinCursorRow(void);
void   QxWinGotoXY(s32 column, s32 row);      // kept inside the buffer
void   QxWinClearScreen(void);
void   QxWinClearEol(void);
u32    QxWinWrite(const char *buffer, size_t length);
void   QxWinAnsiWrite(const char *text);
