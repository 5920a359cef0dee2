// Minimal bodies of engine functions whose own files have not landed yet
// (see zrvpending.h). They describe the start-up state: three unused stores,
// no disks mapped, no disk model, no sector lookup table.
#include "zrv.h"
#include "zrvpending.h"
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <vector>
#include "engine/partition/zrvpart.h"
#include "engine/fs/zrvfs.h"

const char *zrvtCurrentFsName(void) { return zrva->SINF ? zrva->SINF->fsname : "FDISK"; }
u32         zrvtCurrentLastAccessed(void) { return sti[zrvtGetDefaultStore()].lastAccessed; }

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

// ------------------------------------------------------------ MBR code name

u32 zrvMbrIdentifyDisplay(const u8 *, const char *) { return 0; }

// ---------------------------------------------------- CHS with a geometry

QXRC zrvGeoPsn2Chs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s)
{
  u64 cyl = (u64)heads * sectors;
  if (cyl == 0) { *c = 0; *h = 0; *s = 0; return ZRV_BAD_VALUE; }
  *c = (u32)(psn / cyl);
  *h = (u32)((psn % cyl) / sectors);
  *s = (u32)((psn % cyl) % sectors + 1);
  return 0;
}

u32 zrvGeoChs2Psn(u32 heads, u32 sectors, u32 c, u32 h, u32 s)
{
  u64 psn = ((u64)c * heads + h) * sectors + (s ? s - 1 : 0);
  return psn > 0xFFFFFFFFull ? L32_NONE : (u32)psn;
}

// ------------------------------------------------------ command arguments

u32 zrvApplyNumberUnit(u32 value, u8 unit, u32 store)
{
  u64 bps = zrvtGetSectorSize(store);
  u64 v = value;
  switch (unit | 0x20) {
  case 'c': v *= (u64)zrvtGeoHeads(store) * zrvtGeoSectors(store); break;
  case 'h': v *= zrvtGeoSectors(store); break;
  case 'k': v = v * 1024 / bps; break;
  case 'm': v = v * 1048576 / bps; break;
  case 'g': v = v * 1024 * (1048576 / bps); break;
  default: break;
  }
  return v > 0xFFFFFFFFull ? L32_NONE : (u32)v;
}

u32 zrvGetSymbolicSN(const char *text, u32 def)
{
  if (text == nullptr || text[0] == 0) return def;
  if (strcmp(text, ".") == 0) return nav.thisLsn;
  if (strcmp(text, "$") == 0) return 0;
  if (text[0] == '.' && isdigit((u8)text[1])) {
    u32 n = (u32)strtoul(text + 1, nullptr, 10);
    if (zrva->snlist && n < zrva->snlist[0]) return zrva->snlist[n + 1];
    return def;
  }
  if (strcasecmp(text, "this") == 0) return nav.thisLsn;
  if (strcasecmp(text, "down") == 0) return nav.down;
  if (strcasecmp(text, "up") == 0) return nav.up;
  if (strcasecmp(text, "xtra") == 0 || strcasecmp(text, "extra") == 0) return nav.xtra;
  u8 unit = ' ';
  u32 v = QxaParseNumber(text, QXA_CLASS_SN, &unit);
  return zrvApplyNumberUnit(v, unit, zrvtGetDefaultStore());
}

// ------------------------------------------------- partition model reader
// A first reader of the MBR primaries of every disk, with the filesystem
// name of each partition from its boot sector; EBR chains, free areas,
// drive letters and the checks come with the full reader.

static void pendingText(char *out, size_t room, const u8 *src, size_t len)
{
  size_t i = 0;
  for (; i < len && i + 1 < room && src[i] != 0; i++) {
    u8 c = src[i];
    out[i] = (c < 0x20 || c >= 0x7F) ? '.' : (char)c;
  }
  out[i] = 0;
}

static void pendingFsName(S_PARTINFO *p, const u8 *b, bool readable)
{
  bool sig = readable && b[510] == 0x55 && b[511] == 0xAA;
  u8 t = p->entry.type;
  if (t == 0x11 || t == 0x14 || t == 0x16 || t == 0x17 || t == 0x1B || t == 0x1C || t == 0x1E) t &= 0x0F;
  strcpy(p->creatr, "unknown");
  strcpy(p->fsform, "-");
  if (sig) {
    pendingText(p->creatr, sizeof p->creatr, b + 3, 8);
    pendingText(p->fsform, sizeof p->fsform, b + 0x36, 8);
    if (t == 0x0B || t == 0x0C || strncasecmp((const char *)b + 0x52, "FAT32", 5) == 0) {
      pendingText(p->fsform, sizeof p->fsform, b + 0x52, 8);
    } else if (t == 0x07 && strncasecmp(p->creatr, "NTFS", 4) == 0) {
      strcpy(p->fsform, p->creatr);
      strcpy(p->creatr, "Win NT");
    }
    if (p->fsform[0] == 0 || p->fsform[0] == '.') strcpy(p->fsform, "unknown");
  }
  if (t == 0x83 && strcmp(p->fsform, "unknown") != 0 && !sig) strcpy(p->fsform, "unknown");
  if (t == 0x83) {
    u32 ext = zrvExtFsIdentify(p->basePsn, p->sectors, 0);
    if (ext) snprintf(p->fsform, sizeof p->fsform, "EXT%u", ext);
    strcpy(p->creatr, "Linux");
  }
}

static void pendingReadDisk(u16 disk, u8 *sector)
{
  S_DISKINFO *d = &zrvDiskInfo[disk];
  d->disknr    = disk;
  d->cylinders = zrvtGeoCylinders(0);
  d->heads     = zrvtGeoHeads(0);
  d->sectors   = zrvtGeoSectors(0);
  d->bps       = zrvtGetSectorSize(0);
  d->cylSize   = d->heads * d->sectors;
  d->disksects = d->cylinders * d->cylSize;
  d->bmgrPsn   = ZRV_NO_BMGR;
  snprintf(d->devName, sizeof d->devName, "%s", zrvDid2DeviceName(disk));
  snprintf(d->descr, sizeof d->descr, "%s%hu - ", zrvDid2DiskType(disk) == 'v' ? "Virt" : "Disk", disk);
  if (zrvtReadPsn(0, 0, 1, sector) != 0) return;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return;
  d->ntSignature = sector[440] | sector[441] << 8 | sector[442] << 16 | (u32)sector[443] << 24;
  S_PTENTRY table[4];
  memcpy(table, sector + 446, sizeof table);
  u16 ordinal = 0;
  for (u16 i = 0; i < 4; i++) {
    const S_PTENTRY *e = &table[i];
    bool ext = e->type == 0x05 || e->type == 0x0F || e->type == 0x15 || e->type == 0x85 || e->type == 0x8F;
    if (e->type == 0 || e->relStart == 0 || e->sectors == 0 || ext) continue;
    if (zrvNrPart >= ZRV_MAX_PARTITIONS) break;
    S_PARTINFO *p = &zrvPartInfo[zrvNrPart++];
    memset(p, 0, sizeof *p);
    p->pitype = ZRV_PI_PARTITION;
    p->entry = *e;
    p->disknr = disk;
    p->partnr = i;
    p->bootIniNr = ++ordinal;
    p->primary = 1;
    p->basePsn = e->relStart;
    u64 last = (u64)e->relStart + e->sectors - 1;
    p->lastPsn = last > 0xFFFFFFFEull ? 0xFFFFFFFEu : (u32)last;
    p->sectors = p->lastPsn - p->basePsn + 1;
    p->cylSize = d->cylSize;
    p->scluster = 1;
    p->bps = d->bps;
    p->geoCylinders = d->cylinders;
    p->geoHeads = d->heads;
    p->geoSectors = d->sectors;
    p->sizeClass = zrvSizeClass(p->sectors);
    bool readable = zrvtReadPsn(0, p->basePsn, 1, sector) == 0;
    if (readable && sector[0x0D] != 0 && sector[510] == 0x55 && sector[511] == 0xAA) p->scluster = sector[0x0D];
    pendingFsName(p, sector, readable);
    d->partitions++;
    d->primaries++;
  }
}

QXRC zrvReadDiskInfo(u16 verboseDisk)
{
  QX_TRACE_ENTER("zrvReadDiskInfo");
  u32 current = zrvtGetDefaultStore();
  S_STOREINFO saved = sti[0];
  QXRC rc = zrvAllocDiskInfo(verboseDisk != 0);
  if (rc == 0) {
    std::vector<u8> sector(ZRV_MAX_BPS);
    zrvtInitSingleStore(0);
    zrvtSetDefaultStore(0);
    for (u16 disk = 1; disk <= zrvDisks; disk++) {
      QXRC orc = zrvtOpenDisk(0, disk, verboseDisk == disk || verboseDisk == 0xFFFF, false);
      snprintf(zrvDiskInfo[disk].devName, sizeof zrvDiskInfo[disk].devName, "%s", zrvDid2DeviceName(disk));
      if (orc) {
        zrvDiskInfo[disk].accessError = 1;
        snprintf(zrvDiskInfo[disk].descr, sizeof zrvDiskInfo[disk].descr, "access error:%03u!", orc % 1000);
        continue;
      }
      pendingReadDisk(disk, sector.data());
      zrvtClose(0);
    }
    qsort(zrvPartInfo, zrvNrPart, sizeof(S_PARTINFO), zrvComparePartInfo);
    for (u16 i = 0; i < zrvNrPart; i++) zrvPartInfo[i].id = i + 1;
    for (u16 i = 0; i < zrvNrPart; i++) {
      S_DISKINFO *d = &zrvDiskInfo[zrvPartInfo[i].disknr];
      if (d->firstPid == 0) d->firstPid = i + 1;
      d->lastPid = i + 1;
    }
    zrvtClose(0);
  }
  sti[0] = saved;
  zrvtSetDefaultStore(current);
  QX_TRACE_RETURN("zrvReadDiskInfo", rc);
  return rc;
}
