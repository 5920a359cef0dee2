// Engine functions whose own files have not landed yet. Each entry here has
// a minimal body in zrvpending.cpp; the file that really provides a function
// deletes its entry from both files.
#pragma once
#include "qxtypes.h"

// Media map and the disk/partition model.
QXRC        zrvInitMediaMap(u32 max);
QXRC        zrvmUnmountMedium(u16 disk, bool show);
void        zrvFreeDiskInfo(void);

// Progress and the GUI protocol on standard output.
bool        zrvGuiStdOut(void);
void        zrvGuiStdMessage(const char *text);

// Status line after each interactive command.
void        zrvQxPrintStatusLine(QXRC rc);
