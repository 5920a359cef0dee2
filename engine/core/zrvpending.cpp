// Minimal bodies of engine functions whose own files have not landed yet
// (see zrvpending.h). They describe the start-up state: three unused stores,
// no disks mapped, no disk model, no sector lookup table.
#include "zrv.h"
#include "zrvpending.h"
#include <cstdio>
#include <cstring>
#include <ctime>

void zrvtInitStoreInfo(void) {}
u32  zrvtGetDefaultStore(void) { return 0; }

bool zrvtIgnoreLockErr(u32, bool value)
{
  static bool storeIgnoreLock = false;
  bool old = storeIgnoreLock;
  storeIgnoreLock = value;
  return old;
}

char *zrvtStoreDescription1(u32, char *buf)
{
  static char text[80];
  char *out = buf ? buf : text;
  strcpy(out, "System  : Unused, not assigned yet.     ");
  return out;
}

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

QXRC zrvInitMediaMap(u32) { return ZRV_OK; }
QXRC zrvmUnmountMedium(u16, bool) { return ZRV_OK; }
void zrvFreeDiskInfo(void) {}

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

// Number and size formatting
void zrvLsn(const char *lead, u32 value, const char *colour, const char *trailer)
{
  QxPrint("%s%s%08X%s%s", lead, colour, value, CNN, trailer);
}

void zrvSize(const char *lead, u32 sectors, const char *trailer)
{
  QxPrint("%s%.1lf KiB%s", lead, sectors / 2.0, trailer);
}

// Partition records
u32 zrvPartInfoRelStart(const S_PARTINFO *) { return 0; }
u32 zrvPartInfoGeoHeads(const S_PARTINFO *) { return 0; }
u32 zrvPartInfoGeoSectors(const S_PARTINFO *) { return 0; }
