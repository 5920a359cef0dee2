// Sector lookup table: which filesystem structure holds each sector of the
// current volume, as the active mode's FsSltBuild slot reports it.
#pragma once
#include "engine/core/zrv.h"

// Table status values (zrvSlTableStatus).
#define ZRV_SLT_READY     0
#define ZRV_SLT_BUILDING  1
#define ZRV_SLT_FULL      2
#define ZRV_SLT_STOPPING  3
#define ZRV_SLT_NONE      0xD9

// The status; `count` (may be NULL) gets the number of entries.
u32  zrvSlTableStatus(u32 *count);
// Drops the table: no table afterwards.
void zrvSlTableReset(void);
// True when an entry holds `lsn`: its owner reference and sector type; the
// index of the last entry that starts at or before `lsn` goes to `index`.
bool zrvSlTableFind(u32 lsn, u32 *ref, u8 *type, u32 *index);
// The "id" display of a sector: its allocation and, with a ready table, the
// area that holds it and the owner; `previousRef` (may be NULL) keeps the
// owner shown last, which is not shown again.
QXRC zrvDisplaySltIdInfo(u32 lsn, u32 *previousRef);
