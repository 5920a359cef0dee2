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

// Media map and the disk/partition model.
QXRC        zrvInitMediaMap(u32 max);
QXRC        zrvmUnmountMedium(u16 disk, bool show);
void        zrvFreeDiskInfo(void);

// Status line after each interactive command.
void        zrvQxPrintStatusLine(QXRC rc);

// FDISK mode
QXRC zrvFdskInit(const char *fsname);

// Partition records
u32  zrvPartInfoRelStart(const S_PARTINFO *p);    // relative start of its entry
u32  zrvPartInfoGeoHeads(const S_PARTINFO *p);
u32  zrvPartInfoGeoSectors(const S_PARTINFO *p);
