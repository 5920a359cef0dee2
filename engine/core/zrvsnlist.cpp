// The sector list: adding to it and re-initialising it.
#include "engine/core/zrv.h"
#include "support/qxstring.h"
#include <cstdio>

// Set when find filled the list with its packed directory-entry form; such
// entries carry flags in their top bits, every other list holds plain
// 32-bit sector numbers.
static bool listPacked = false;

static void setText(char *field, size_t size, const char *text)
{
  snprintf(field, size, "%s", text ? text : "");
}

QXRC zrvAdd2List(u32 sn, u32, u32)
{
  if (zrva->snlist == nullptr || zrva->snlEnabled != 1) return ZRV_FAILED;
  if (zrva->snlist[0] + 1 >= SNLIST_MAX) return ZRV_FAILED;
  zrva->snlist[++zrva->snlist[0]] = sn;
  return 0;
}

QXRC zrvInitList(u32 count, const char *compact, const char *verbose)
{
  if (zrva->snlist == nullptr || zrva->snlEnabled != 1 || count >= SNLIST_MAX) return ZRV_FAILED;
  // A larger count would show entries that were never stored: only clip.
  if (count < zrva->snlist[0]) zrva->snlist[0] = count;
  setText(zrva->snlCompact, sizeof zrva->snlCompact, compact);
  setText(zrva->snlVerbose, sizeof zrva->snlVerbose, verbose);
  setText(zrva->snlMode, sizeof zrva->snlMode, zrva->SINF ? zrva->SINF->fsname : "");
  listPacked = false;
  return 0;
}

void zrvSetListPacked(bool packed) { listPacked = packed; }
bool zrvListPacked(void) { return listPacked; }
u32  zrvListSector(u32 value)
{
  return listPacked ? zrvRefSector(value, zrvtGetSectorSize(zrvtGetDefaultStore())) : value;
}

// 512-byte units per sector (at least 1)
static u32 refUnits(u32 bps) { return bps > 512 ? bps / 512 : 1; }

u32 zrvRefPack(u32 lsn, u32 index, u32 bps)
{
  u32 k = refUnits(bps);
  u32 unit = (u32)((u64)lsn * k + index / 16);
  return (unit & ZRV_REF_MASK) | ZRV_REF_MARK | (index % 16) << 28;
}

u32 zrvRefSector(u32 ref, u32 bps)
{
  return (ref & ZRV_REF_MARK) ? (ref & ZRV_REF_MASK) / refUnits(bps) : ref & ZRV_REF_MASK;
}

u32 zrvRefIndex(u32 ref, u32 bps)
{
  return (ref & ZRV_REF_MARK) ? (ref & ZRV_REF_MASK) % refUnits(bps) * 16 + (ref >> 28) : ref >> 28;
}

u32 zrvRefLastSector(u32 bps) { return ZRV_REF_MASK / refUnits(bps); }

QXRC zrvFileSelRead(const char *text, ZRV_FILESEL *sel)
{
  *sel = ZRV_FILESEL{};
  sel->wildcard = text ? text : "";
  size_t pct = sel->wildcard.rfind('%');
  if (pct == std::string::npos) return 0;
  const char *t = text + pct + 1;
  sel->below = *t == '-';
  if (*t == '-' || *t == '+') t++;
  sel->wildcard.resize(pct);
  return QxaArgNumber(t, 0, 100, &sel->percent);
}

bool zrvFileSelMatches(const ZRV_FILESEL *sel, const char *path, u32 percent)
{
  if (!sel->wildcard.empty() && QxStrWicmp(path, sel->wildcard.c_str()) != 0) return false;
  return sel->below ? percent < sel->percent : percent >= sel->percent;
}

u32 zrvFileSelPercentOk(u32 sectors, u32 failing)
{
  if (sectors == 0) return 100;
  if (failing >= sectors) return 0;             // a count from disk may claim more
  return (u32)(((u64)(sectors - failing) * 200 + 1) / ((u64)sectors * 2));
}
