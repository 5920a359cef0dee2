// What the allocation maps of the filesystem modes share: how many units a
// character stands for, the grade characters and the map's heading.
#pragma once
#include "engine/core/zrv.h"

// Units a character stands for when `units` are mapped, by the map option:
// '*' twice the detail, '+' 8 times, '-' half, '~' brief, '1' one unit each;
// anything else about 1024 characters for the whole.
u64  zrvAllocMapPerChar(u64 units, const char *option);
// The nine grade characters from empty to fully occupied, NUL-terminated;
// they differ by platform (the console's code page).
const char *zrvAllocMapGrades(void);
// The character for `used` of `of` units: a blank when none is used.
char zrvAllocMapChar(u64 used, u64 of);
// "Sectors per char" and the grade legend above a map.
void zrvAllocMapHeading(u32 sectorsPerChar, u16 bps);
