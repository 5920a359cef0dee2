// Stand-ins for engine pieces that are still being written elsewhere; each
// entry goes when its real body lands.
#pragma once
#include "qx.h"

struct S_PARTINFO;

// FDISK mode
QXRC zrvFdskInit(const char *fsname);

// Partition records
u32  zrvPartInfoRelStart(const S_PARTINFO *p);    // relative start of its entry
u32  zrvPartInfoGeoHeads(const S_PARTINFO *p);
u32  zrvPartInfoGeoSectors(const S_PARTINFO *p);
