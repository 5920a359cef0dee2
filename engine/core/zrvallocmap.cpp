// What the allocation maps of the filesystem modes share.
#include "engine/core/zrvallocmap.h"
#include "engine/core/zrvformat.h"
#include "engine/core/zrvprogress.h"
#include <algorithm>
#include <string>

// Scales a stretch of units down to grade characters and prints them in lines. zrvAllocMapPerChar
// takes the next power of two above the count before shifting, so 1,000,000 units give 1024 per
// character by default. zrvAllocMapDraw asks the map's run callback for stretches of like units,
// sums the used ones per character and passes full lines to mapLine. Totals and the abort flag
// return in the result.
u64 zrvAllocMapPerChar(u64 units, const char *option)
{
  char o = option ? option[0] : 0;
  if (o == '1') return 1;
  u64 pow = 1;
  while (pow <= units) pow <<= 1;
  u32 shift = 10;
  switch (o) {
  case '*': shift = 9;  break;
  case '+': shift = 13; break;
  case '-': shift = 11; break;
  case '~': shift = 7;  break;
  default:  break;
  }
  return std::max<u64>(pow >> shift, 1);
}

char zrvAllocMapChar(u64 used, u64 of)
{
  if (used == 0 || of == 0) return ' ';
  // Only a full group reaches grade 8; anything used below an eighth still shows grade 0, not a
  // blank: 1 of 1024 gives index 0.
  return zrvAllocMapGrades()[std::min<u64>(used * 8 / of, 8)];
}

void zrvAllocMapHeading(u32 sectorsPerChar, u16 bps)
{
  zrvSizeBps("Sectors per char  : ", sectorsPerChar, bps, "");
  QxPrint(" %16.16s = Allocation grade, empty upto fully occupied\n", zrvAllocMapGrades());
}

// One line: its first sector, the characters and the percentage; a short
// last line closed with corners up to the full width.
static void mapLine(u32 start, const std::string &chars, bool last, u64 used, u64 total)
{
  std::string shown = chars;
  if (last && shown.size() < ZRV_MAP_WIDTH) {
    shown += (char)0xDA;
    while (shown.size() < ZRV_MAP_WIDTH) shown += (char)0xC4;
    // Overwrites the last character, so at 63 characters the single 0xDA just added becomes 0xD9.
    shown.back() = (char)0xD9;
  }
  u32 pct = total ? (u32)(used * 100 / total) : 0;
  QxPrint("%08X%s\xb3%s%s%s\xb3%s%3u%%\n", start, CNC, CNN, shown.c_str(), CNC, CNN, pct);
}

ZRV_ALLOCMAP_DONE zrvAllocMapDraw(const ZRV_ALLOCMAP &m)
{
  ZRV_ALLOCMAP_DONE done;
  const u64 per = std::max<u64>(m.perChar, 1);
  const u64 stop = m.first + std::min(m.count, m.held);
  std::string line;
  u64 lineFirst = m.first, lineUsed = 0, lineTotal = 0;
  for (u64 group = m.first; group < stop && !done.aborted; group += per) {
    if (line.empty()) lineFirst = group;
    const u64 end = std::min(group + per, stop);
    u64 n = 0;
    for (u64 u = group, run = 1; u < end; u += run) {
      if ((u & 0xFFFF) == 0 && u != m.first) {
        if (QxAbort()) {
          done.aborted = true;
          break;
        }
        zrvProgressShow(m.lineStart(u), (u32)std::min<u64>((u - m.first) * m.unitSectors, 0xFFFFFFFFu), false);
      }
      bool used = false;
      // a run never crosses the next 64Ki boundary, where Escape is looked at
      u64 limit = std::min(end, (u | 0xFFFF) + 1);
      // At least 1, or the loop would never move on; at most limit - u, or units of the next
      // character would count here.
      run = std::clamp<u64>(m.run(u, limit, &used), 1, limit - u);
      if (used) n += run;
    }
    done.used += n;
    lineUsed += n;
    lineTotal += end - group;
    line += zrvAllocMapChar(n, per);
    if (line.size() >= ZRV_MAP_WIDTH) {
      if (m.show) mapLine(m.lineStart(lineFirst), line, false, lineUsed, lineTotal);
      // Set here too, since a map ending exactly on a full line skips the block after the loop.
      done.lastWidth = line.size();
      line.clear();
      lineUsed = lineTotal = 0;
      if (QxAbort()) done.aborted = true;
    }
  }
  if (!line.empty()) {
    if (m.show) mapLine(m.lineStart(lineFirst), line, true, lineUsed, lineTotal);
    done.lastWidth = line.size();
  }
  return done;
}
