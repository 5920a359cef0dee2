// What the allocation maps of the filesystem modes share: how many units a
// character stands for, the grade characters, the map's heading and the one
// drawing of the map lines.
#pragma once
#include "engine/core/zrv.h"
#include <functional>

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

// Characters in one map line.
#define ZRV_MAP_WIDTH 64

// One allocation map over units (sectors or clusters) of the current mode.
struct ZRV_ALLOCMAP {
  u64  first = 0;             // the first unit mapped
  u64  count = 0;             // the units mapped
  u64  held = ~0ull;          // the units the store holds from `first`: the walk ends there
  u64  perChar = 1;           // units one character stands for
  u32  unitSectors = 1;       // sectors of one unit, for the progress
  bool show = true;           // false: count only, print nothing
  // The mode's answer: how many units from `unit` on (1 to end - unit) are
  // alike, and in *used whether they are in use.
  std::function<u64(u64 unit, u64 end, bool *used)> run;
  // The number a line begins with: the first sector of its first unit.
  std::function<u32(u64 unit)> lineStart;
};
struct ZRV_ALLOCMAP_DONE {
  u64    used = 0;            // units in use
  size_t lastWidth = 0;       // characters of the last line
  bool   aborted = false;     // Escape stopped the walk
};
// Draws the map lines: the first sector, 0xB3, the characters, 0xB3 and the
// line's use in percent; a short last line is closed with 0xDA, 0xC4 and the
// corner 0xD9 up to the full width. Escape stops at a line end or every 64Ki
// units. Frames and totals are the caller's.
ZRV_ALLOCMAP_DONE zrvAllocMapDraw(const ZRV_ALLOCMAP &m);
