// Stand-ins for functions that the image commands call and whose own files
// are still being written elsewhere. They are weak, so the real body wins
// wherever it is linked; each entry goes when its real body lands.
#include "zrv.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

#define ZRV_PENDING_BODY __attribute__((weak))

// Dialogs: the question, then one line of standard input; end of input is No.
ZRV_PENDING_BODY bool QxConfirm(u32, const char *fmt, ...)
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  QxPrint("\n%s", text);
  char line[16];
  bool yes = fgets(line, sizeof line, stdin) != nullptr && strchr("YyJj", line[0]) && line[0];
  QxPrint("%c\n", yes ? 'Y' : 'N');
  return yes;
}

ZRV_PENDING_BODY bool QxMessage(bool, u32, const char *fmt, ...)
{
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  QxPrint("\n%s\n", text);
  return true;
}

// Media map, memory virtual disks and the partition model: no disks yet.
ZRV_PENDING_BODY char zrvDid2DiskType(u16) { return 0; }
ZRV_PENDING_BODY u16 zrvDid2RealDiskNr(u16) { return 0; }
ZRV_PENDING_BODY const char *zrvDid2DeviceName(u16) { return ""; }
ZRV_PENDING_BODY QXRC zrvGetIrawGeoHandle(u16, char *, u32 *, u32 *, u32 *, u32 *) { return ZRV_NO_DEVICE; }
ZRV_PENDING_BODY QXRC zrvGetVdiskGeometry(u16, u32 *, u32 *, u32 *) { return ZRV_NO_DEVICE; }
ZRV_PENDING_BODY QXRC zrvReadVdiskSector(u16, u32, u8 *) { return ZRV_NO_DEVICE; }
ZRV_PENDING_BODY QXRC zrvWriteVdiskSector(u16, u32, const u8 *) { return ZRV_NO_DEVICE; }
ZRV_PENDING_BODY QXRC zrvGeoPsn2Chs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s)
{
  u32 track = heads * sectors;
  *c = track ? psn / track : 0;
  *h = sectors && track ? psn % track / sectors : 0;
  *s = sectors && track ? psn % track % sectors + 1 : 0;
  return 0;
}
ZRV_PENDING_BODY u32 zrvGeoChs2Psn(u32 heads, u32 sectors, u32 c, u32 h, u32 s)
{
  return (c * heads + h) * sectors + (s ? s - 1 : 0);
}
ZRV_PENDING_BODY S_PARTINFO *zrvGetPartInfo(u16) { return nullptr; }
ZRV_PENDING_BODY u8 zrvPartInfoType(const S_PARTINFO *) { return 0; }
ZRV_PENDING_BODY const char *zrvPartInfoDrive(const S_PARTINFO *) { return "--"; }
ZRV_PENDING_BODY const char *zrvDiskDevName(u16) { return nullptr; }
ZRV_PENDING_BODY u32 zrvMbrIdentifyDisplay(const u8 *, const char *) { return 0; }
ZRV_PENDING_BODY QXRC zrvInitFileSystem(void) { return 0; }
