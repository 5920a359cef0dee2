// HPFS allocation maps: the whole volume with its shrink limit, single band
// and directory-band bitmaps.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/core/zrvallocmap.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// Draws allocation as text maps and works out the limits a resize may use. zrvHpfsAllocMap covers
// the whole volume: while the shared drawer asks for runs, its callback notes the highest sector
// in use, from which the minimum size left in zrva is taken. zrvHpfsReadBitmap shows the band
// bitmaps one by one instead, through zrvHpfsAllocBitmap and zrvHpfsMapSector down to
// zrvHpfsBitmapArea, which draws what was read into rbuf. The band maps and the minimum size rest
// on the table in hpfs->bmt, which the mode's init loads.
#define HPFS_MAP_WIDTH ZRV_MAP_WIDTH

// A band is 16384 sectors and has one 4-byte entry, so LSN 0x9000 lies in band 2 and reads offset
// 8. L32_NONE means no table or no such entry; an unused entry inside the table comes back as 0,
// which callers have to tell apart.
u32 zrvHpfsBandBitmap(u32 lsn)
{
  if (hpfs->bmt == nullptr) return L32_NONE;
  const le32 *e = zrvOnDisk<le32>(hpfs->bmt, hpfsw.bmtBytes, (size_t)(lsn >> 14) * 4);
  return e ? e->get() : L32_NONE;
}

// The band's bitmap has to stay on the volume, so when it lies behind the last used sector the
// size must reach past its 4 sectors: last used 0x5000 with the bitmap at 0x7FFC needs 0x8000.
// With the bitmap in front, 0x5000 needs 0x5001, rounded up to 0x5004.
u32 zrvHpfsMinimumSize(u32 lastUsed, bool report)
{
  u32 t = zrvHpfsTotal();
  u32 m = zrvHpfsBandBitmap(lastUsed);
  if (m == L32_NONE) {
    if (report) QxPrint("WARNING no bitmap table, the volume cannot be shrunk\n");
    return t;
  }
  u64 need = (u64)lastUsed + 1;
  if (lastUsed < m && m < t) need = (u64)m + 4;
  else if (m >= t && report) QxPrint("WARNING bitmap at : 0x%8.8X is in an invalid position!\n", m);
  // the superblock keeps totals in whole groups of 4 sectors
  return (u32)std::min<u64>((need + 3) & ~3ull, 0xFFFFFFFCu);
}

// Bitmap sectors are passed over because zrvHpfsMinimumSize adds the band's bitmap itself. The
// lowest sector tested is 2; with nothing found the answer is 1.
u32 zrvHpfsLastUsed(void)
{
  // sectors beyond the store cannot be in use: a total read from a damaged
  // superblock does not make the walk longer than the store
  for (u32 lsn = zrvHpfsReadLimit(); lsn-- > 2;) {
    if (zrvHpfsAllocated(lsn) == 1 && !zrvInBitMapArea(lsn)) return lsn;
  }
  return 1;
}

QXRC zrvHpfsAllocMap(const char *option)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  if (option == nullptr) option = "";
  u32 t = zrvHpfsTotal();
  u16 bps = zrvHpfsBps();
  u64 group = zrvAllocMapPerChar(t, option);
  bool brief = option[0] == '~';
  zrvProgressInit(0, t, false, "alloc checked", false);
  if (!brief) {
    zrvAllocMapHeading((u32)group, bps);
  }
  QxPrint("        \xda%s\xbf\n", std::string(HPFS_MAP_WIDTH, '\xc4').c_str());
  u32 lastUsed = 1;
  ZRV_ALLOCMAP map;
  map.count = t;
  // a superblock may claim far more than the store holds: the rest counts
  // as not in use
  map.held = zrvHpfsReadLimit();
  map.perChar = group;
  map.lineStart = [](u64 lsn) { return (u32)lsn; };
  map.run = [&](u64 lsn, u64 end, bool *used) -> u64 {
    u32 a = 0;
    // At least 1, or a span of 0 would keep the drawer on the same sector.
    u64 run = std::max<u32>(1, zrvHpfsAllocSpan((u32)lsn, (u32)(end - lsn), &a));
    *used = a == 1;
    // Walks back from the end of a used run to the last sector that is no bitmap: a run 1000 to
    // 1099 whose last 4 sectors are a bitmap gives 1095. It stops at the lastUsed already known.
    for (u64 s = lsn + run; *used && s-- > lsn && s > lastUsed;) {
      if (!zrvInBitMapArea((u32)s)) {
        lastUsed = (u32)s;
        break;
      }
    }
    return run;
  };
  ZRV_ALLOCMAP_DONE done = zrvAllocMapDraw(map);
  u64 used = done.used;
  QxPrint("        \xc0%s\xd9\n", std::string(done.lastWidth, '\xc4').c_str());
  if (!brief) zrvSizeBps("Size for one line : ", (u32)std::min<u64>(group * HPFS_MAP_WIDTH, 0xFFFFFFFFu), bps, "\n");
  zrvSizeBps("Total / Used size : ", t, bps, "");
  if (t != 0) {
    zrva->FsFreeSpace = (u32)(t - used);
    zrvSizeBps(" / ", (u32)used, bps, "");
    QxPrint("% 5.1f%%\n", (double)used * 100.0 / t);
  } else {
    QxPrint("\n");
  }
  zrva->FsMinSize = zrvHpfsMinimumSize(lastUsed, true);
  zrva->FsMaxSize = zrvHpfsGrowLimit();
  zrvSizeBps("Minimum vol. size : ", zrva->FsMinSize, bps, " (for  Resizing)\n");
  zrvProgressTerm();
  return 0;
}

// ------------------------------------------------------------ bitmap maps

u32 zrvHpfsBitmapArea(const u8 *bits, u32 bytes, u32 lsn, u32 base, u32 perBit, u32 perChar, u32 flags)
{
  u16 bps = zrvHpfsBps();
  // A step of 0 would never end the loop below.
  perChar = std::max<u32>(perChar, 1);
  // Flag 1 draws the heading and top edge, flag 2 the bottom edge, so that several bitmaps can
  // share one frame.
  if (flags & 1) {
    zrvLsx("Bitmap sector LSN : ", lsn, CNG, "");
    zrvSizeBps("   Sectors per char: ", perChar * 8 * perBit, bps, "\n");
    QxPrint(" %16.16s = Allocation grade, empty upto fully occupied\n", zrvAllocMapGrades());
    if (perBit == 1) {
      QxPrint("         %-8.8s = HPFS system sectors\n", "SSSSSSSS");
      QxPrint("         %-8.8s = Directory band area\n", "DDDDDDDD");
    }
    QxPrint("        \xda%s\xbf\n", std::string(HPFS_MAP_WIDTH, '\xc4').c_str());
  }
  const S_SUPER *s = zrvHpfsSuper();
  u32 cp = zrvHpfsSpare()->CodePageInfo.get();
  u32 dbStart = s->DirBandStart.get(), dbEnd = s->DirBandEnd.get();
  u32 usedBits = 0;
  std::string line;
  u32 lines = 0;
  for (u32 i = 0; i < bytes; i += perChar) {
    u32 n = std::min(perChar, bytes - i);
    u32 used = 0;
    // A set bit is a free sector, so a byte of 0xF0 counts 4 as used.
    for (u32 j = 0; j < n; j++) used += 8 - zrvHpfsBitCount(bits[i + j]);
    usedBits += used;
    u64 first = base + (u64)i * 8 * perBit;
    u64 last = first + (u64)n * 8 * perBit - 1;
    char c;
    // Only a map with one sector per bit can mark system and directory band areas; S wins over D,
    // and both still count in usedBits.
    if (perBit == 1 && first < cp) c = 'S';
    else if (perBit == 1 && first <= dbEnd && last >= dbStart && dbEnd >= dbStart && dbStart) c = 'D';
    else c = zrvAllocMapChar(used, (u64)n * 8);
    line += c;
    if (line.size() == HPFS_MAP_WIDTH || i + perChar >= bytes) {
      u64 start = base + (u64)lines * HPFS_MAP_WIDTH * 8 * perChar * perBit;
      QxPrint("%08X\xb3%s\xb3\n", (u32)start, line.c_str());
      line.clear();
      lines++;
    }
  }
  if (flags & 2) {
    QxPrint("        \xc0%s\xd9\n", std::string(HPFS_MAP_WIDTH, '\xc4').c_str());
    zrvSizeBps("Size for one line : ", HPFS_MAP_WIDTH * 8 * perChar * perBit, bps, "\n");
    if (flags & 1) {
      zrvSizeBps("Bitmap size:", bytes * 8 * perBit, bps, "");
      zrvSizeBps("  Used: ", usedBits * perBit, bps, "");
      QxPrint("%3u%%\n", bytes ? (u32)((u64)usedBits * 100 / ((u64)bytes * 8)) : 0);
    }
  }
  return usedBits;
}

QXRC zrvHpfsMapSector(u32 lsn, u32 bytes, u32 base, u32 perBit, u32 perChar, u32 flags, u32 *used)
{
  if (used) *used = 0;
  u16 bps = zrvHpfsBps();
  u32 sectors = bytes / bps + 1;
  if (sectors > RBUFSECTORS) sectors = RBUFSECTORS;
  bytes = std::min<u32>(bytes, sectors * bps);
  if (QXRC rc = zrvHpfsRead(lsn, sectors, rbuf); rc != 0) {
    // an unread bitmap drawn as zeros would show its area as allocated
    // or free at random
    QxPrint("\nBitmap at LSN 0x%08X cannot be read, read error %u: its area is not shown\n", lsn, rc);
    return rc;
  }
  u32 n = zrvHpfsBitmapArea(rbuf, bytes, lsn, base, perBit, perChar, flags);
  if (used) *used = n;
  return 0;
}

QXRC zrvHpfsAllocBitmap(const u8 *table, u32 tableBytes, u32 format)
{
  u32 t = zrvHpfsTotal();
  u16 bps = zrvHpfsBps();
  u64 total = 0, used = 0;
  QXRC rc = 0;
  u32 count = tableBytes / 4;
  u32 last = 0;
  // the table is a run of band bitmap LSNs
  auto entry = [&](u32 i) { return zrvOnDisk<le32>(table, tableBytes, (size_t)i * 4)->get(); };
  for (u32 i = 0; i < count; i++) {
    if (entry(i) != 0) last = i;
  }
  for (u32 i = 0; i < count && !QxAbort(); i++) {
    u32 bm = entry(i);
    if (bm == 0) break;
    u32 bytes = HPFS_BITMAP_BYTES;
    // The band holding the end of the volume is cut to its real part: a total of 0x5000 gives
    // 0x200 bytes, the 4096 sectors from 0x4000 on.
    if ((bm >> 14) == (t >> 14)) bytes = (t >> 3) & 0x7FF;
    if (bytes == 0) continue;
    // The band is found from where its bitmap lies, not from the index in the table.
    u32 base = bm & ~(HPFS_BAND - 1);
    u32 flags;
    u32 perChar;
    // Above 5 each band gets its own frame at 16 sectors a character; otherwise the bands share
    // one frame at 256.
    if (format > 5) {
      QxPrint("\n");
      flags = 3;
      perChar = 2;
    } else {
      flags = ((bm >> 14) == 0 ? 1 : 0) | (i == last ? 2 : 0);
      perChar = 32;
    }
    u32 bandUsed = 0;
    QXRC r = zrvHpfsMapSector(bm, bytes, base, 1, perChar, flags, &bandUsed);
    if (r != 0) {
      if (rc == 0) rc = r;        // the other bands are still shown
      continue;
    }
    used += bandUsed;
    total += (u64)bytes * 8;
  }
  zrvSizeBps("Total  size:", (u32)std::min<u64>(total, 0xFFFFFFFFu), bps, "");
  zrvSizeBps("  Used: ", (u32)std::min<u64>(used, 0xFFFFFFFFu), bps, "");
  QxPrint("%3u%%\n", total ? (u32)(used * 100 / total) : 0);
  return rc;
}

QXRC zrvHpfsReadBitmap(u32 format)
{
  if (hpfs->bmt == nullptr) {
    QxPrint("\nThe bitmap table at LSN 0x%08X could not be read, no allocation bitmaps to show\n",
            zrvHpfsSuper()->BitmapTable.get());
    return ZRV_INCONSISTENT;
  }
  u32 table = zrvHpfsSuper()->BitmapTable.get();
  nav.thisLsn = table;
  nav.down = zrvHpfsBandBitmap(0);
  char name[ZST_NAME_SIZE] = "";
  QxPrint("Shown sector  LSN : 0x%s%08X%s = %s", CBG, table, CNN, zrvSectorTypeAsAscii(HST_BITMAPTAB, name));
  QxPrint("HPFS Bitmap indirection table%s\n", "");
  return zrvHpfsAllocBitmap(hpfs->bmt, hpfsw.bmtBytes, format);
}
