// Engine functions whose own files have not landed yet. Each entry here has
// a minimal body in zrvpending.cpp; the file that really provides a function
// deletes its entry from both files.
#pragma once
#include "qxtypes.h"

// The mode name the status line shows.
const char *zrvtCurrentFsName(void);

// Status line after each interactive command (query values, map, status).
void        zrvQxPrintStatusLine(QXRC rc);

// Sector display: runs of sectors as text or hex.
QXRC        zrvSectorAsAscii(u32 lsn, u32 bytes);
QXRC        zrvSectorAsHex(u32 lsn, u32 bytes);
// The translation line of a PSN: LSN, CHS bytes, cylinder/head/sector, PSN.
void        zrvGeoDispTransPsn(const char *lead, u32 heads, u32 sectors, u32 psn);
