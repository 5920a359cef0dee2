// QUERY values for scripts, the disk allocation map and the status line the
// shell prints after each interactive command.
#pragma once
#include "support/qxtypes.h"
#include <string>

struct S_PARTINFO;

#define ZRV_QUERY_USAGE 0xFFFFFFFEu   // zrvQueryValue showed the usage

// The mode name the status line shows.
const char *zrvtCurrentFsName(void);
void        zrvQxPrintStatusLine(QXRC rc);

// Prints the value line and returns the value (16 bits), ZRV_QUERY_USAGE
// after the usage for an unknown item.
u32  zrvQueryValue(const char *item, const char *number);
extern const char *zrvQueryUsage[];

// disk 0 or 0xFFFF: all disks; mode '+' verbose, '-' minimal, else normal.
void zrvShowMap(u16 disk, char mode);
void zrvCalcRelativeSizes(void);
void zrvShowDiskMap(u16 disk, char mode);
void zrvShowDiskMapLine(u16 disk, u16 row, char mode);
void zrvAddDiskMapFree(std::string &line, const S_PARTINFO *area, u16 row, char mode);
