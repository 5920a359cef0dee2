// Minimal bodies of engine functions whose own files have not landed yet
// (see zrvpending.h). They describe the start-up state: three unused stores,
// no disks mapped, no disk model, no sector lookup table.
#include "zrv.h"
#include "zrvpending.h"
#include <cstdio>
#include <cstring>
#include <ctime>

const char *zrvtCurrentFsName(void) { return "FDISK"; }
u32         zrvtCurrentLastAccessed(void) { return 0; }

u32 zrvGetChsStyle(char option, QXA_HANDLE handle)
{
  QXA_OPTION *o = QxaGetOption(handle, option);
  if (o == nullptr) return zrva->chsStyle;
  if (o->type == QXA_NUMBER) return o->value.number;
  if (o->type == QXA_STRING) {
    char c = o->value.string[0];
    if (c == 'M' || c == 'm') return 2;
    if (c == 'P' || c == 'p') return 1;
  }
  return 0;
}


// The status line for the unused default store, the only state that exists
// until the store layer lands.
void zrvQxPrintStatusLine(QXRC rc)
{
  char when[32];
  time_t now = time(nullptr);
  struct tm tmv;
#ifdef _WIN32
  localtime_s(&tmv, &now);
#else
  localtime_r(&now, &tmv);
#endif
  strftime(when, sizeof when, "%d%m%y-%H%M%S", &tmv);

  QxPrint("\n%s Store %s%u%s : Unused : %s%-*s%s    mode=%s%-8.8s%s  %s\n",
          "         ", CNG, zrvtGetDefaultStore(), CNN, CNG, 18, "--", CNN,
          CNM, zrvtCurrentFsName(), CNN, when);
  char enter[16];
  if (nav.down == L32_NONE) strcpy(enter, "SLT-page");
  else snprintf(enter, sizeof enter, "%8.8X", nav.down);
  QxPrint("RC:%s%-6u%s <Enter> : %s%s%s u=%s%8.8X%s x=%s%8.8X%s this=%s%8.8X%s  Base=%s%8.8X%s\n",
          CBR, rc, CNN, CBY, enter, CNN, CNC, nav.up, CNN, CNC, nav.xtra, CNN,
          CNC, nav.thisLsn, CNN, CNC, 0u, CNN);
}

// Command arguments: a value with its unit letter in sectors of the store.
u32 zrvApplyNumberUnit(u32 value, u8 unit, u32 store)
{
  u64 bps = zrvtGetSectorSize(store);
  u64 v = value;
  switch (unit | 0x20) {
  case 'c': v *= (u64)zrvtGeoHeads(store) * zrvtGeoSectors(store); break;
  case 'h': v *= zrvtGeoSectors(store); break;
  case 'k': v = v * 1024 / bps; break;
  case 'm': v = v * 1048576 / bps; break;
  case 'g': v = v * 1048576 / bps * 1024; break;
  default: break;
  }
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v;
}

// Sector display and the sector lookup table.
QXRC zrvReadAnDisplay(u32, u8 *) { return ZRV_PENDING; }
u32  zrvSlTableStatus(u32 *count) { if (count) *count = 0; return ZRV_PENDING; }
bool zrvSlTableFind(u32, u32 *, u8 *, u32 *) { return false; }
