// Minimal bodies of engine functions whose own files have not landed yet
// (see zrvpending.h). They describe the start-up state: three unused stores,
// no disks mapped, no disk model, no sector lookup table.
#include "zrv.h"
#include "zrvpending.h"
#include <cstdio>
#include <cstring>
#include "engine/partition/zrvpart.h"
#include "engine/fs/zrvfs.h"

// ------------------------------------------------------ sector lookup table

u32  zrvSlTableStatus(u32 *count) { if (count) *count = 0; return ZRV_PENDING; }
bool zrvSlTableFind(u32, u32 *, u8 *, u32 *) { return false; }
void zrvSlTableCreate(void *) {}
u32  zrvSlTableDisplay(u32, u32, u8, u32, bool, u32 *errors) { if (errors) *errors = 0; return 0; }
bool zrvSlTableFindFree(u32, u32, u32, u32 *count, S_SLTEXTENT *) { if (count) *count = 0; return false; }
void zrvSlTableAllocate(u32, u32, u32, u8, u32, const S_SLTEXTENT *) {}
