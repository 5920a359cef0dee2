// Minimal bodies of engine functions whose own files have not landed yet
// (see zrvpending.h). They describe the start-up state: three unused stores,
// no disks mapped, no disk model, no sector lookup table.
#include "zrv.h"
#include "zrvpending.h"
#include <cstdio>
#include <cstring>
#include "engine/partition/zrvpart.h"
#include "engine/fs/zrvfs.h"

const char *zrvtCurrentFsName(void) { return zrva->SINF ? zrva->SINF->fsname : "FDISK"; }


// The status line for the unused default store, the only state that exists
// until the store layer lands.
void zrvQxPrintStatusLine(QXRC rc)
{
  char when[32];
  zrvNowText(when, sizeof when, "%d%m%y-%H%M%S");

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

// ------------------------------------------------------------ sector display

static void pendingHeading(u32 lsn, u32 psn, u8 type)
{
  char name[ZST_NAME_SIZE];
  u32 store = zrvtGetDefaultStore();
  zrvSectorTypeAsAscii(type & 0x7F, name);
  QxPrint("CRC=%8.8x; LSN : 0x%s%08X%s = %s%s%s", zrvCheckSum(rbuf), CBM, lsn, CNN, CBM, name, CNN);
  if (zrva->SINF && zrva->SINF->disknr) {
    u32 c = 0, h = 0, s = 0;
    zrvtPsn2Chs(store, psn, &c, &h, &s);
    QxPrint("%s Cyl%5u H:%3u S:%2u%s", CNY, c, h, s, CNN);
  } else {
    QxPrint("     absolute sector");
  }
  zrvLsn(" ", psn, CNG, "\n");
}

QXRC zrvReadAnDisplay(u32 lsn, u8 *type)
{
  u32 store = zrvtGetDefaultStore();
  u32 psn = zrvtLSN2Psn(store, lsn);
  nav.thisLsn = lsn;
  QXRC rc = zrvtReadPsn(store, psn, 1, rbuf);
  if (rc) return rc;
  nav.down = lsn + 1;
  u8 found = zrvIdentifySector(lsn, rbuf);
  u8 want  = type ? *type : 0;
  u8 used  = (want == 0 || (want & 0x7F) == '~') ? found : want;
  pendingHeading(lsn, psn, used);
  if ((want & 0x7F) != '~') {
    u32 bytes = zrva->dispBytes;
    u32 bps = zrvtGetSectorSize(store);
    if (bytes == 0 || bytes > bps) bytes = bps;
    QxDisplHexDump(rbuf, bytes);
  }
  if (type) *type = used;
  return 0;
}

static QXRC pendingRun(u32 lsn, u32 bytes, bool hex)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  QXRC rc = 0;
  u32 done = 0, rel = 0;
  zrvLsx("Start sector  LSN : ", lsn, CNG, "    ");
  QxPrint("  Size to display : %u bytes\n\n", bytes);
  while (done < bytes && rc == 0 && !QxAbort()) {
    rc = zrvtRead(store, lsn + rel, 1, rbuf);
    if (rc == 0) {
      u32 n = bytes - done < bps ? bytes - done : bps;
      if (hex) {
        if (rel != 0 && rel % 2 == 0) zrvSizeBps("\fSector nr: ", rel, (u16)bps, "\n");
        QxDisplayHex("", rbuf, n, done);
      } else {
        QxDisplAscDump("", rbuf, n);
      }
      done += n;
      rel++;
    }
  }
  nav.down = lsn + rel;
  return rc;
}

QXRC zrvSectorAsAscii(u32 lsn, u32 bytes) { return pendingRun(lsn, bytes, false); }
QXRC zrvSectorAsHex(u32 lsn, u32 bytes) { return pendingRun(lsn, bytes, true); }

// ------------------------------------------------------ sector lookup table

u32  zrvSlTableStatus(u32 *count) { if (count) *count = 0; return ZRV_PENDING; }
bool zrvSlTableFind(u32, u32 *, u8 *, u32 *) { return false; }

void zrvGeoDispTransPsn(const char *lead, u32 heads, u32 sectors, u32 psn)
{
  u32 lsn = zrvtPsn2LSN(zrvtGetDefaultStore(), psn);
  char lsnText[24];
  if (lsn > 0x80000000u && lsn != L32_NONE) snprintf(lsnText, sizeof lsnText, "- 0x%6.6x", 0u - lsn);
  else snprintf(lsnText, sizeof lsnText, "0x%8.8x", lsn);
  u32 c = 0, h = 0, s = 0;
  zrvGeoPsn2Chs(psn, heads, sectors, &c, &h, &s);
  QxPrint("%s%s = %sCHS: %2.2x %2.2x %2.2x %s = ", lead, lsnText, CNC, h & 0xFF,
          (s & 0x3F) | ((c >> 2) & 0xC0), c & 0xFF, CNN);
  QxPrint("%sCyl:%5u H:%3u S:%2u%s %s%8.8x%s\n", CNY, c, h, s, CNN, CNG, psn, CNN);
}
