// Functions of other Parts that the generic commands call and whose own
// files have not landed yet; each has a first body in zrvpending.cpp, and
// the file that really provides a function deletes its entry from both.
#pragma once
#include "zrv.h"

struct S_PARTINFO;

// Query values and the disk map
u32  zrvQueryValue(const char *item, const char *number);   // 0xFFFFFFFE after the usage
void zrvShowMap(u16 disk, char mode);
extern const char *zrvQueryUsage[];
