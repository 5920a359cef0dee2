// Engine functions whose own files have not landed yet. Each entry here has
// a minimal body in zrvpending.cpp; the file that really provides a function
// deletes its entry from both files.
#pragma once
#include "qxtypes.h"

struct S_PARTINFO;

// Facts of the current store that the shell and the rc texts show; the store
// layer replaces these by reads of its records (zrva->SINF, sti[]).
const char *zrvtCurrentFsName(void);
u32         zrvtCurrentLastAccessed(void);

// Status line after each interactive command.
void        zrvQxPrintStatusLine(QXRC rc);

// FDISK mode
QXRC zrvFdskInit(const char *fsname);
