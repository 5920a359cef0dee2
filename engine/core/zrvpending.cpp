// Minimal bodies of engine functions whose own files have not landed yet
// (see zrvpending.h and the "called here" lists of zrvstore.h, zrvstype.h and
// zrvargs.h). The file that really provides a function deletes it here.
#include "zrv.h"
#include "zrvpending.h"
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>

// ---- Media map (minimal: physical entries only, no probing) ----
struct PENDING_MAP {
  char kind;
  u16  nr;
  char device[40];
};
static PENDING_MAP pendingMap[ZRV_MAX_DISKNR + 1];
static u16         pendingMapped = 0;

QXRC zrvAddMediaMapping(char kind, u16 nr, const char *device, const char *, bool)
{
  if (pendingMapped >= ZRV_MAX_DISKNR) return ZRV_NOT_FOUND;
  PENDING_MAP &m = pendingMap[++pendingMapped];
  m.kind = kind;
  m.nr = nr % ZRV_MAX_DISKNR;
  snprintf(m.device, sizeof m.device, "%s", device ? device : "");
  zrvResetForcedGeo(pendingMapped);
  return 0;
}

QXRC zrvDelMediaMapping(u16 disk, bool)
{
  if (disk == 0 || disk > pendingMapped) return ZRV_NOT_FOUND;
  if (zrva->SINF && zrva->SINF->disknr == disk) zrvtClose(zrvtGetDefaultStore());
  for (u16 i = disk; i < pendingMapped; i++) pendingMap[i] = pendingMap[i + 1];
  pendingMapped--;
  return 0;
}

u16  zrvGetDiskCount(bool) { return pendingMapped; }
char zrvDid2DiskType(u16 disk) { return disk && disk <= pendingMapped ? pendingMap[disk].kind : 0; }
u16  zrvDid2RealDiskNr(u16 disk) { return disk && disk <= pendingMapped ? pendingMap[disk].nr : 0; }
const char *zrvDid2DeviceName(u16 disk)
{
  return disk && disk <= pendingMapped ? pendingMap[disk].device : "/dev/null";
}

// ---- Raw image disks and memory virtual disks ----
QXRC zrvGetIrawGeoHandle(u16, char *, u32 *, u32 *, u32 *, u32 *) { return ZRV_NO_DEVICE; }
QXRC zrvGetVdiskGeometry(u16, u32 *, u32 *, u32 *) { return ZRV_NO_DEVICE; }
QXRC zrvReadVdiskSector(u16, u32, u8 *) { return ZRV_NO_DEVICE; }
QXRC zrvWriteVdiskSector(u16, u32, const u8 *) { return ZRV_NO_DEVICE; }

// ---- Partition model ----
S_DISKINFO *zrvDiskInfo = nullptr;
S_PARTINFO *zrvGetPartInfo(u16) { return nullptr; }
u8   zrvPartInfoType(const S_PARTINFO *) { return 0; }
const char *zrvPartInfoDrive(const S_PARTINFO *) { return ""; }
const char *zrvDiskDevName(u16 disk) { return disk && disk <= pendingMapped ? pendingMap[disk].device : nullptr; }
QXRC zrvReadDiskInfo(u16) { return ZRV_NO_DEVICE; }

u16 zrvParseDiskSpec(const char *text)
{
  if (strcmp(text, "*") == 0 || strcmp(text, "0") == 0) return 0xFFFF;
  u16 current = zrva->SINF && zrva->SINF->disknr ? zrva->SINF->disknr : 1;
  if (text[0] == '.') return current;
  u16 n = (u16)strtoul(text, nullptr, 10);
  return n ? n : current;
}

// ---- CHS arithmetic of partition-table entries ----
QXRC zrvGeoPsn2Chs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s)
{
  if (heads == 0) heads = 255;
  if (sectors == 0) sectors = 63;
  if (psn == L32_NONE) {
    *c = 0; *h = 0; *s = 1;
    return ZRV_SN_LIMIT;
  }
  u64 hs = (u64)heads * sectors;
  *c = (u32)(psn / hs);
  *h = (u32)((psn % hs) / sectors);
  *s = psn % sectors + 1;
  return 0;
}

u32 zrvGeoChs2Psn(u32 heads, u32 sectors, u32 c, u32 h, u32 s)
{
  u64 psn = ((u64)c * heads + h) * sectors + (s ? s : 1) - 1;
  return psn >= L32_NONE ? L32_NONE : (u32)psn;
}

// ---- MBR code identification ----
u32 zrvMbrIdentifyDisplay(const u8 *sector, const char *lead)
{
  u32 c384 = QxCrc32(sector, 384);
  if (lead) QxPrint("%s %8.8x : 0x%8.8x = %s\n", lead, QxCrc32(sector, 192), c384, "MBR bootcode unknown to Zarvo");
  return c384;
}

// ---- Analysis mode selection, sector display, sector lookup table ----
QXRC zrvInitFileSystem(void) { return 0; }
QXRC zrvReadAnDisplay(u32, u8 *) { return 0; }
u32  zrvSlTableStatus(u32 *count) { if (count) *count = 0; return ZRV_PENDING; }
bool zrvSlTableFind(u32, u32 *ref, u8 *type, u32 *index)
{
  *ref = L32_NONE; *type = ZST_UNKNOWN; *index = L32_NONE;
  return false;
}

// ---- Start-up and shutdown of the media map and the disk model ----
QXRC zrvInitMediaMap(u32) { return ZRV_OK; }
QXRC zrvmUnmountMedium(u16, bool) { return ZRV_OK; }
void zrvFreeDiskInfo(void) {}

// ---- Progress and the GUI protocol on standard output ----
bool zrvGuiStdOut(void)
{
  return zrva->guiInterval != 0 && zrva->stdoutMsg != 0;
}

void zrvGuiStdMessage(const char *text)
{
  if (zrvGuiStdOut()) {
    fputs(text, stdout);
    fputs("\n", stdout);
    fflush(stdout);
  }
  QxPrint("%s\n", text);
}

// ---- Status line for the unused default store ----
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

  u32 store = zrvtGetDefaultStore();
  QxPrint("\n%s Store %s%u%s : Unused : %s%-*s%s    mode=%s%-8.8s%s  %s\n",
          "         ", CNG, store, CNN, CNG, 18, "--", CNN,
          CNM, sti[store].obj.fsname, CNN, when);
  char enter[16];
  if (nav.down == L32_NONE) strcpy(enter, "SLT-page");
  else snprintf(enter, sizeof enter, "%8.8X", nav.down);
  QxPrint("RC:%s%-6u%s <Enter> : %s%s%s u=%s%8.8X%s x=%s%8.8X%s this=%s%8.8X%s  Base=%s%8.8X%s\n",
          CBR, rc, CNN, CBY, enter, CNN, CNC, nav.up, CNN, CNC, nav.xtra, CNN,
          CNC, nav.thisLsn, CNN, CNC, sti[store].basePsn, CNN);
}
