// Engine functions whose own files have not landed yet. Each entry here has
// a minimal body in zrvpending.cpp; the file that really provides a function
// deletes its entry from both files.
#pragma once
#include "qxtypes.h"

// Facts of the current store that the shell and the rc texts show; the store
// layer replaces these by reads of its records (zrva->SINF, sti[]).
const char *zrvtCurrentFsName(void);
u32         zrvtCurrentLastAccessed(void);

// Command arguments: CHS style from -c.
u32         zrvGetChsStyle(u32 option, uintptr_t handle);

// Progress and the GUI protocol on standard output.
bool        zrvGuiStdOut(void);
void        zrvGuiStdMessage(const char *text);

// Status line after each interactive command.
void        zrvQxPrintStatusLine(QXRC rc);
