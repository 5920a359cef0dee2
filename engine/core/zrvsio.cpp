// Geometry, sector-number translation and the one sector I/O path.
#include "engine/core/zrv.h"
#include "engine/core/zrvundo.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

static S_STOREINFO *storeOf(u32 store)
{
  return store < ZRV_STORES ? &sti[store] : nullptr;
}

// Sector numbers are u32 with 0xFFFFFFFF for "none": a 64-bit result that
// does not fit below that is "none" too, never a wrapped number.
static u64 writesAsked = 0;

u64 zrvtWriteCount(void) { return writesAsked; }

static u32 fit32(u64 v) { return v >= L32_NONE ? L32_NONE : (u32)v; }

// A file of less than one sector (an empty image, raw image disk or a file
// opened as a volume) holds no sector: no area, geometry or -Sync gives it
// one, since a write there would grow the file (a disk of no size is
// otherwise taken as unlimited).
static bool holdsNoSector(const S_STOREINFO *si)
{
  return si->Sectors == 0 &&
         (si->storeType == ZRV_ST_IMAGE || si->storeType == ZRV_ST_RAWDISK || si->storeType == ZRV_ST_VOLUME);
}

u32 zrvtPsn2Cyl(u32 store, u32 psn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr || psn == L32_NONE) return L32_NONE;
  u64 hs = (u64)si->geoHeads * si->geoSects;
  return hs ? (u32)(psn / hs) : 0;
}

u32 zrvtPsn2Head(u32 store, u32 psn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return 0;
  u64 hs = (u64)si->geoHeads * si->geoSects;
  if (psn == L32_NONE || hs == 0) return si->geoHeads ? si->geoHeads - 1 : 0;
  return (u32)((psn % hs) / si->geoSects);
}

u32 zrvtPsn2Sector(u32 store, u32 psn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return 0;
  u64 hs = (u64)si->geoHeads * si->geoSects;
  if (psn == L32_NONE || hs == 0) return si->geoSects;
  return (u32)((psn % hs) % si->geoSects + 1);
}

QXRC zrvtPsn2Chs(u32 store, u32 psn, u32 *c, u32 *h, u32 *s)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return ZRV_BAD_VALUE;
  return zrvGeoPsn2Chs(psn, si->geoHeads, si->geoSects, c, h, s);
}

QXRC zrvtPsn2Sys(u32 store, u32 psn, u32 *c, u32 *h, u32 *s)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return ZRV_BAD_VALUE;
  return zrvGeoPsn2Chs(psn, si->sysHeads, si->sysSects, c, h, s);
}

u32 zrvtChs2Psn(u32 store, u32 c, u32 h, u32 s)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return L32_NONE;
  return zrvGeoChs2Psn(si->geoHeads, si->geoSects, c, h, s);
}

u32 zrvtLSN2Psn(u32 store, u32 lsn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr || lsn == L32_NONE) return L32_NONE;
  u64 psn = (u64)si->basePsn + lsn;
  return psn > si->lastPsn ? L32_NONE : fit32(psn);
}

u32 zrvtPsn2LSN(u32 store, u32 psn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr || psn == L32_NONE || psn < si->basePsn || psn > si->lastPsn) return L32_NONE;
  return psn - si->basePsn;
}

u32 zrvtLCN2Psn(u32 store, u32 lcn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr || lcn == L32_NONE) return L32_NONE;
  u32 lsn = fit32((u64)lcn * (si->clusterSize ? si->clusterSize : 1));
  return zrvtLSN2Psn(store, lsn);
}

u32 zrvtPsn2LCN(u32 store, u32 psn)
{
  S_STOREINFO *si = storeOf(store);
  u32 lsn = zrvtPsn2LSN(store, psn);
  if (lsn == L32_NONE) return L32_NONE;
  return lsn / (si->clusterSize ? si->clusterSize : 1);
}

u32 zrvtGeoCylinders(u32 store) { S_STOREINFO *si = storeOf(store); return si ? si->geoCyls : 0; }
u32 zrvtGeoHeads(u32 store)     { S_STOREINFO *si = storeOf(store); return si ? si->geoHeads : 0; }
u32 zrvtGeoSectors(u32 store)   { S_STOREINFO *si = storeOf(store); return si ? si->geoSects : 0; }
u32 zrvtSysCylinders(u32 store) { S_STOREINFO *si = storeOf(store); return si ? si->sysCyls : 0; }
u32 zrvtSysHeads(u32 store)     { S_STOREINFO *si = storeOf(store); return si ? si->sysHeads : 0; }
u32 zrvtSysSectors(u32 store)   { S_STOREINFO *si = storeOf(store); return si ? si->sysSects : 0; }
u16 zrvtGetClusterSize(u32 store) { S_STOREINFO *si = storeOf(store); return si ? si->clusterSize : 1; }
u16 zrvtGetSectorSize(u32 store)  { S_STOREINFO *si = storeOf(store); return si ? si->bpsec : SECTORSIZE; }
u32 zrvtLastPsn(u32 store)      { S_STOREINFO *si = storeOf(store); return si ? si->lastPsn : L32_NONE; }

u32 zrvtSetLastPsn(u32 store, u32 psn)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return L32_NONE;
  u32 old = si->lastPsn;
  si->lastPsn = psn;
  return old;
}

u32 zrvtLogVolHandle(u32 store, bool clear)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return 0;
  u32 old = si->handle;
  if (clear) si->handle = 0;
  return old;
}

void zrvtGeo2Sys(S_STOREINFO *si)
{
  si->sysCyls  = si->geoCyls;
  si->sysHeads = si->geoHeads;
  si->sysSects = si->geoSects;
  si->sysBpsec = si->bpsec;
}

u32 zrvtGetLogicalSize(u32 store)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr || si->lastPsn < si->basePsn) return 0;
  if (holdsNoSector(si)) return 0;
  return fit32((u64)si->lastPsn - si->basePsn + 1);
}

u32 zrvtGetReadableSize(u32 store)
{
  u32 size = zrvtGetLogicalSize(store);
  S_STOREINFO *si = storeOf(store);
  u64 bytes = 0;
  if (si == nullptr || si->handle == 0 || si->bpsec == 0 || zrvDevSize(si->handle, &bytes) != 0) return size;
  u64 end = bytes / si->bpsec;
  if (end <= si->basePsn) return 0;
  return end - si->basePsn < size ? (u32)(end - si->basePsn) : size;
}

u32 zrvtLogicalLimits(u32 store, u32 first, u32 last)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return 0;
  u32 old = si->basePsn;
  si->basePsn = first;
  si->lastPsn = last;
  QX_TRACE(70, "Set base to: %8.8x, end:%8.8x => size:%8.8x\n", first, last, zrvtGetLogicalSize(store));
  return old;
}

// A partition's area on its disk: a table entry may claim more than the
// disk holds, and every bound taken from the store's size must follow the
// disk, not the claim.
u32 zrvtAreaOnDisk(u32 store, u32 first, u32 last)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return 0;
  if (si->Sectors != 0 && si->Sectors != L32_NONE && last >= si->Sectors) {
    last = std::max(first, si->Sectors - 1);
  }
  if (last < first || holdsNoSector(si)) last = first;
  return zrvtLogicalLimits(store, first, last);
}

void zrvtSetClusterSize(u32 store, u16 sectors)
{
  S_STOREINFO *si = storeOf(store);
  if (si) si->clusterSize = sectors;
}

// Whether the store's area can be counted in sectors of another size: it
// must start on a whole sector of that size and hold at least one.
static bool rescalable(const S_STOREINFO *si, u16 old, u16 bps)
{
  if (si->lastPsn < si->basePsn) return true;
  const u64 first = (u64)si->basePsn * old;
  const u64 end = ((u64)si->lastPsn + 1) * old;
  return first % bps == 0 && end / bps > first / bps;
}

// The same bytes counted in sectors of another size: the logical area, the
// object's size and the cylinders. Bytes after the last whole sector of the
// new size are no part of the store (as a partial last sector of a file is
// not): counted as whole sectors they would claim up to 8 times the store's
// real size.
static void rescaleSectors(S_STOREINFO *si, u16 old, u16 bps)
{
  if (si->lastPsn < si->basePsn) return;
  const u64 first = (u64)si->basePsn * old;
  u64 end = ((u64)si->lastPsn + 1) * old;
  u64 size = (u64)si->Sectors * old;
  // A file too large to count in 32 bits of the old size may fit in those of
  // the new one: its size comes from the file again, not from the cap.
  u64 bytes = 0;
  if (si->Sectors == L32_NONE && si->handle != 0 && zrvDevSize(si->handle, &bytes) == 0 && bytes > size) {
    if (end >= size) end = bytes;
    size = bytes;
  }
  si->basePsn = fit32(first / bps);
  si->lastPsn = fit32(end / bps - 1);
  si->Sectors = fit32(size / bps);
  si->lastAccessed = fit32((u64)si->lastAccessed * old / bps);
  const u64 cylinder = (u64)si->geoHeads * si->geoSects;
  if (cylinder) si->geoCyls = fit32((si->Sectors + cylinder - 1) / cylinder);
}

u16 zrvtSetSectorSize(u32 store, u16 bps)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return SECTORSIZE;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) {
    QxPrint("\nWARNING: invalid bytes/sect value %hu, using 512!\n", bps);
    bps = SECTORSIZE;
  }
  const u16 old = si->bpsec ? si->bpsec : SECTORSIZE;
  if (old != bps && !rescalable(si, old, bps)) {
    // Its numbers kept, the area would lie elsewhere on the disk, and a
    // write would land outside it.
    QxPrint("\nWARNING: the area does not start on a whole sector of %hu bytes, keeping %hu!\n", bps, old);
    return old;
  }
  si->bpsec = bps;
  if (old != bps) rescaleSectors(si, old, bps);
  return bps;
}

void zrvResetForcedGeo(u16 disk)
{
  if (disk <= ZRV_MAX_DISKNR) dskForcedGeo[disk] = S_FORCEDGEO{};
}

// The size shown is the store's own when the geometry rounds past its end.
static void showGeometry(const char *what, const char *name, u32 c, u32 h, u32 s, u16 bps, u32 real)
{
  char size[128] = "";
  u64 chs = (u64)c * h * s;
  if (real != 0 && real < chs) chs = real;
  QxPrint("%s %s%s%s Cyl :%6u H:%3u S:%-3u Bps:%-4hu  ", what, CBY, name, CNN, c, h, s, bps);
  QxPrint("%s\n", zrvtrSizeBps(size, "Size : ", fit32(chs), bps, ""));
}

QXRC zrvtDiskGeometry(u32 store, u32 base, u32 cylinders, u32 heads, u32 sectors,
                      u16 bps, bool sync, bool verbose)
{
  QxTraceScope trace("zrvtDiskGeometry");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_BAD_VALUE);
  char name[32] = "";
  zrvtStoreName(store, name);
  name[9] = 0;
  S_FORCEDGEO *forced = &dskForcedGeo[si->DiskId <= ZRV_MAX_DISKNR ? si->DiskId : 0];

  if (cylinders != 0 && cylinders != L32_NONE) {
    if (verbose) QxPrint("%s forcing : cylinders from %5u to %5u\n", name, si->geoCyls, cylinders);
    si->geoCyls = forced->cylinders = cylinders;
  }
  if (heads != 0) {
    if (verbose) QxPrint("%s forcing : heads     from %5u to %5u\n", name, si->geoHeads, heads);
    si->geoHeads = forced->heads = heads;
  }
  if (sectors != 0) {
    if (verbose) QxPrint("%s forcing : sectors   from %5u to %5u\n", name, si->geoSects, sectors);
    si->geoSects = forced->sectors = sectors;
  }
  if (cylinders == L32_NONE) {
    u64 hs = (u64)si->geoHeads * si->geoSects;
    u32 c = (hs == 0 || si->Sectors == 0) ? 0 : fit32((si->Sectors - 1) / hs + 1);
    if (verbose) QxPrint("%s  adjust : cylinders from %5u to %5u\n", name, si->geoCyls, c);
    si->geoCyls = forced->cylinders = c;
  }
  if (bps != 0) {
    u16 old = si->bpsec;
    if (zrvtSetSectorSize(store, bps) == bps) {
      forced->bps = bps;
      if (verbose) QxPrint("%s forcing : bytes/sec from %5u to %5u\n", name, old, bps);
    }
  }
  u64 chs = (u64)si->geoCyls * si->geoHeads * si->geoSects;
  // A forced geometry describes the store; it never makes it larger than
  // what it holds: the sectors past its end are no sectors to read or write.
  if (base != 0 || cylinders != 0 || heads != 0 || sectors != 0) {
    zrvtAreaOnDisk(store, base, chs ? fit32(chs - 1) : 0);
  }
  if (sync) {
    zrvtGeo2Sys(si);
    if (chs > 1 && ((si->Sectors == 0 && !holdsNoSector(si)) || chs < si->Sectors)) si->Sectors = fit32(chs);
  }
  if (verbose) {
    QxPrint("\n");
    showGeometry(" L-Geo", name, si->geoCyls, si->geoHeads, si->geoSects, si->bpsec, si->Sectors);
    if (sync || si->sysCyls != si->geoCyls || si->sysHeads != si->geoHeads ||
        si->sysSects != si->geoSects || si->sysBpsec != si->bpsec) {
      showGeometry(" S-Geo", name, si->sysCyls, si->sysHeads, si->sysSects, si->sysBpsec, si->Sectors);
    }
  }
  QX_TRACE(70, "Resulting geometry : C:%6u  H: %3u  S: %2u  bps:%hu\n",
            si->geoCyls, si->geoHeads, si->geoSects, si->bpsec);
  return trace.rc(0);
}

QXRC zrvtSeekSector(S_STOREINFO *si, u32 handle, u32 sector, u64 *position)
{
  QxTraceScope trace("zrvtSeekSector");
  u32 shift = 9;
  switch (si ? si->bpsec : SECTORSIZE) {
  case 1024: shift = 10; break;
  case 2048: shift = 11; break;
  case 4096: shift = 12; break;
  default:   break;
  }
  u64 pos = (u64)sector << shift;
  QX_TRACE(70, "Seek Hi:%8.8X Lo:%8.8X for sector:%8.8X\n", (u32)(pos >> 32), (u32)pos, sector);
  *position = pos;
  // Transfers are positioned reads and writes; the handle must be live.
  return trace.rc(zrvDevValid(handle) ? 0 : zrvDevRc(EBADF));
}

// The shared read buffers are sized for their sector count at the largest
// sector size; a request that would not fit them is refused.
static bool fitsSharedBuffer(const void *buffer, u64 bytes)
{
  if (buffer != nullptr && buffer == rbuf) return bytes <= RBUF_BYTES;
  if (buffer != nullptr && buffer == brec) return bytes <= BREC_BYTES;
  return true;
}

static void traceData(const void *buffer, u64 bytes)
{
  if (QxTrLevel >= 70) {
    QX_TRACE(70, "CRC32 over %u bytes: %8.8x\n", (u32)bytes, QxCrc32(buffer, (u32)bytes));
  }
  if (QxTrLevel >= 800) {
    QX_TRACE(800, "Hexdump at  %8.8lx size:%3u bytes, of '%s'\n",
              (unsigned long)(uintptr_t)buffer, (u32)bytes, "buffer data");
    QxDisplHexDump((const u8 *)buffer, (u32)bytes);
  }
}

// Virtual disks hold 512-byte sectors; a store sector of a larger size is
// that many of them in a row.
[[nodiscard]] static QXRC vdiskTransfer(S_STOREINFO *si, u32 psn, u32 count, u8 *rbuffer, const u8 *wbuffer)
{
  u16 nr = zrvDid2RealDiskNr(si->DiskId);
  u32 per = si->bpsec / SECTORSIZE;
  if (per == 0) per = 1;
  u64 first = (u64)psn * per;
  u64 n = (u64)count * per;
  if (first + n > L32_NONE) return ZRV_SN_LIMIT;
  for (u64 i = 0; i < n; i++) {
    QXRC rc = rbuffer ? zrvReadVdiskSector(nr, (u32)(first + i), rbuffer + i * SECTORSIZE)
                      : zrvWriteVdiskSector(nr, (u32)(first + i), wbuffer + i * SECTORSIZE);
    if (rc) return rc;
  }
  return 0;
}

// Positions a transfer on the store's own handle: 0 with *pos set,
// ZRV_PENDING when the store takes no transfer (nothing to do), or the seek
// error, reported when `report`.
[[nodiscard]] static QXRC seekTransfer(u32 store, S_STOREINFO *si, u32 psn, const char *what, bool report, u64 *pos)
{
  QXRC rc = zrvtSeekSector(si, si->handle, psn, pos);
  if (rc == 15 || rc == ZRV_PENDING) return ZRV_PENDING;
  if (rc && report) {
    QxPrint("Error %3u seeking : 0x%8.8X for %s - %s\n", rc, psn, what, zrvtStoreDescription1(store, nullptr));
  }
  return rc;
}

// The bytes at pos, tried as often as the operator allows; a short read is
// no success. Each failed try counts in *failed when given.
[[nodiscard]] static QXRC readWhole(u32 handle, u64 pos, void *buffer, size_t bytes, size_t *got, u32 *failed)
{
  QXRC rc = ZRV_READ_FAILED;
  for (u32 attempt = 0; attempt < zrva->readAttempts; attempt++) {
    int err = zrvDevRead(handle, pos, buffer, bytes, got);
    if (err == 0) return *got == bytes ? 0 : ZRV_READ_FAILED;
    if (failed) (*failed)++;
    rc = zrvDevReadRc(err);
  }
  return rc;
}

QXRC zrvtReadLog(u32 store, u32 psn, u32 count, void *buffer)
{
  QxTraceScope trace("zrvtReadLog");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_NO_DEVICE);
  u64 pos = 0;
  QXRC rc = seekTransfer(store, si, psn, "read", zrva->pedantic || (psn != 0 && psn != L32_NONE), &pos);
  if (rc) return trace.rc(rc == ZRV_PENDING ? 0 : rc);
  size_t bytes = (size_t)count * si->bpsec;
  size_t got = 0;
  u32 failed = 0;                                  // the record is packed: no pointer into it
  rc = readWhole(si->handle, pos, buffer, bytes, &got, &failed);
  si->readRetries += failed;
  QX_TRACE(70, "Read %u (= %u sectors), h: %u at LSN %8.8X; got: %u\n",
            (u32)bytes, count, si->handle, psn, (u32)got);
  return trace.rc(rc);
}

// What every write checks first, counted as asked: the store exists and no
// number of the command asking for it was refused (a refused one writes
// nothing).
static QXRC writeStart(u32 store, S_STOREINFO **si)
{
  writesAsked++;
  *si = storeOf(store);
  if (*si == nullptr) return ZRV_NO_DEVICE;
  return QxaNumberRefused() ? ZRV_BAD_VALUE : 0;
}

QXRC zrvtWriteLog(u32 store, u32 psn, u32 count, const void *buffer)
{
  QxTraceScope trace("zrvtWriteLog");
  S_STOREINFO *si = nullptr;
  if (QXRC rc = writeStart(store, &si); rc != 0) return trace.rc(rc);
  u64 pos = 0;
  QXRC rc = seekTransfer(store, si, psn, "write", psn != L32_NONE, &pos);
  if (rc) return trace.rc(rc == ZRV_PENDING ? 0 : rc);
  size_t bytes = (size_t)count * si->bpsec;
  size_t done = 0;
  int err = zrvDevWrite(si->handle, pos, buffer, bytes, &done);
  if (err)                rc = zrvDevWriteRc(err);
  else if (done != bytes) rc = ZRV_NOT_WRITTEN;   // a short write is no success
  QX_TRACE(70, "Write %u (= %u sectors), h: %u at LSN %8.8X; written: %u\n",
            (u32)bytes, count, si->handle, psn, (u32)done);
  return trace.rc(rc);
}

// The first sector of the last transfer that failed, for the rc's message:
// for one refused at the store's end, the first sector past it.
static u64 failedPsn = ZRV_NO_FAILED_PSN;

// Checks the first sector against the store and cuts the count at its end:
// the end of its area, and never past the sectors the store holds, whatever
// area a table entry or a base gave it (a write there would grow an image).
[[nodiscard]] static QXRC limitRequest(S_STOREINFO *si, u32 psn, u32 *count)
{
  u32 last = si->lastPsn;
  if (si->Sectors != 0 && si->Sectors != L32_NONE && si->Sectors - 1 < last) last = si->Sectors - 1;
  if (psn == L32_NONE || psn > last || holdsNoSector(si)) {
    failedPsn = psn;                     // an empty file has none: its first
    return ZRV_SN_LIMIT;
  }
  if ((u64)psn + *count - 1 > last && *count > 0) {
    *count = last - psn + 1;
    QX_TRACE(70, "Nr of sectors to do restricted to: %u (base limit)\n", *count);
  }
  return 0;
}

[[nodiscard]] static QXRC physRead(S_STOREINFO *si, u32 psn, u32 count, void *buffer)
{
  if (si->pdEntry == nullptr || si->pdEntry->handle == 0) return ZRV_NO_DEVICE;
  u64 pos = 0;
  QXRC rc = zrvtSeekSector(si, si->pdEntry->handle, psn, &pos);
  if (rc) return rc;
  size_t bytes = (size_t)count * si->bpsec;
  rc = ZRV_READ_FAILED;
  for (u32 attempt = 0; attempt < zrva->readAttempts; attempt++) {
    size_t got = 0;
    int err = zrvDevRead(si->pdEntry->handle, pos, buffer, bytes, &got);
    if (err == 0) {
      rc = got == bytes ? 0 : ZRV_READ_FAILED;
      break;
    }
    QX_TRACE(70, "read() errno: %d\n", err);
    if (err != EIO && err != EINTR) break;
    si->readRetries++;
  }
  return rc;
}

// Set while a bulk write passes through the one write path.
static bool bulkWrite = false;

u64 zrvtTakeFailedPsn(void)
{
  u64 psn = failedPsn;
  failedPsn = ZRV_NO_FAILED_PSN;
  return psn;
}

void zrvtSetFailedLsn(u32 store, u32 lsn)
{
  if (const S_STOREINFO *si = storeOf(store); si != nullptr) failedPsn = (u64)si->basePsn + lsn;
}

[[nodiscard]] static QXRC physWrite(S_STOREINFO *si, u32 psn, u32 count, const void *buffer)
{
  if (si->pdEntry == nullptr || si->pdEntry->handle == 0) return ZRV_NO_DEVICE;
  u64 pos = 0;
  QXRC rc = zrvtSeekSector(si, si->pdEntry->handle, psn, &pos);
  if (rc) return rc;
  size_t bytes = (size_t)count * si->bpsec;
  size_t done = 0;
  int err = zrvDevWrite(si->pdEntry->handle, pos, buffer, bytes, &done);
  if (err) return zrvDevWriteRc(err);
  return done == bytes ? 0 : ZRV_NOT_WRITTEN;
}

QXRC zrvtReadPsn(u32 store, u32 psn, u32 count, void *buffer)
{
  QxTraceScope trace("zrvtReadPsn");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_NO_DEVICE);
  const u32 asked = count;
  QXRC rc = limitRequest(si, psn, &count);
  if (rc || count == 0) return trace.rc(rc);
  u64 bytes = (u64)count * si->bpsec;
  if (!fitsSharedBuffer(buffer, (u64)asked * si->bpsec)) return trace.rc(ZRV_BAD_VALUE);
  // Sectors asked for but not read (beyond the end, or failing) show as 0xFE.
  if (asked <= ZRV_FILL_MAX) memset(buffer, ZRV_FILL_BYTE, (size_t)asked * si->bpsec);
  switch (si->storeType) {
  case ZRV_ST_PHYSDISK: rc = physRead(si, psn, count, buffer); break;
  case ZRV_ST_VIRTDISK: rc = vdiskTransfer(si, psn, count, (u8 *)buffer, nullptr); break;
  case ZRV_ST_IMAGE:
  case ZRV_ST_VOLUME:
  case ZRV_ST_RAWDISK:  rc = zrvtReadLog(store, psn, count, buffer); break;
  default:              rc = ZRV_NO_DEVICE; break;
  }
  si->lastAccessed = rc == 0 ? psn + count - 1 : psn;
  if (rc != 0) failedPsn = psn;
  traceData(buffer, bytes);
  return trace.rc(rc);
}

QXRC zrvtWritePsn(u32 store, u32 psn, u32 count, const void *buffer)
{
  QxTraceScope trace("zrvtWritePsn");
  S_STOREINFO *si = nullptr;
  if (QXRC rc = writeStart(store, &si); rc != 0) return trace.rc(rc);
  const u32 asked = count;
  QXRC rc = limitRequest(si, psn, &count);
  if (rc || count == 0) return trace.rc(rc);
  if (count != asked) {                  // a write is never cut: none of it is done
    failedPsn = psn + count;
    return trace.rc(ZRV_SN_LIMIT);
  }
  traceData(buffer, (u64)count * si->bpsec);
  if (si->readOnly) {
    si->lastAccessed = psn;
    return trace.rc(ZRV_READ_ONLY);
  }
  if (!bulkWrite) zrvUndoKeep(store, psn, count);
  switch (si->storeType) {
  case ZRV_ST_PHYSDISK: rc = physWrite(si, psn, count, buffer); break;
  case ZRV_ST_VIRTDISK: rc = vdiskTransfer(si, psn, count, nullptr, (const u8 *)buffer); break;
  case ZRV_ST_IMAGE:
  case ZRV_ST_VOLUME:
  case ZRV_ST_RAWDISK:  rc = zrvtWriteLog(store, psn, count, buffer); break;
  default:              rc = ZRV_NO_DEVICE; break;
  }
  // Data now lies where a kept sector was (even a failed write may have
  // reached part of it).
  if (bulkWrite) zrvUndoForget(store, psn, count);
  si->lastAccessed = rc == 0 ? psn + count - 1 : psn;
  if (rc != 0) failedPsn = psn;
  return trace.rc(rc);
}

// The file bytes of whole sectors of an image-file or raw-disk store, by the
// checks of a transfer (of a write with `write`): 0 with the store, the PSN
// and the byte position; ZRV_PENDING when the store has no such file range.
[[nodiscard]] static QXRC fileSectors(u32 store, u32 lsn, u32 count, bool write, S_STOREINFO **out, u32 *psnOut,
                        u64 *pos)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return ZRV_NO_DEVICE;
  if ((si->storeType != ZRV_ST_IMAGE && si->storeType != ZRV_ST_RAWDISK) || count == 0) return ZRV_PENDING;
  u32 psn = zrvtLSN2Psn(store, lsn);
  const u32 asked = count;
  QXRC rc = limitRequest(si, psn, &count);
  if (rc || count == 0) return rc ? rc : ZRV_PENDING;
  if (count != asked) {
    failedPsn = psn + count;
    return ZRV_SN_LIMIT;
  }
  if (write && si->readOnly) return ZRV_READ_ONLY;
  if (write && QxaNumberRefused()) return ZRV_BAD_VALUE;
  if (zrvtSeekSector(si, si->handle, psn, pos) != 0) return ZRV_PENDING;
  *out = si;
  *psnOut = psn;
  return 0;
}

bool zrvtHole(u32 store, u32 lsn, u32 count)
{
  QxTraceScope trace("zrvtHole");
  S_STOREINFO *si = nullptr;
  u32 psn = 0;
  u64 pos = 0;
  if (fileSectors(store, lsn, count, false, &si, &psn, &pos) != 0) return trace.ok(false);
  if (!zrvDevHole(si->handle, pos, (u64)count * si->bpsec)) return trace.ok(false);
  QX_TRACE(70, "Hole of %u sectors, h: %u at PSN %8.8X\n", count, si->handle, psn);
  si->lastAccessed = psn + count - 1;
  return trace.ok(true);
}

bool zrvtUnwritten(u32 store, u32 lsn, u32 count)
{
  S_STOREINFO *si = nullptr;
  u32 psn = 0;
  u64 pos = 0;
  if (fileSectors(store, lsn, count, false, &si, &psn, &pos) != 0) return false;
  return zrvDevUnwritten(si->handle, pos, (u64)count * si->bpsec);
}

QXRC zrvtZero(u32 store, u32 lsn, u32 count)
{
  QxTraceScope trace("zrvtZero");
  writesAsked++;
  S_STOREINFO *si = nullptr;
  u32 psn = 0;
  u64 pos = 0;
  QXRC rc = fileSectors(store, lsn, count, true, &si, &psn, &pos);
  if (rc) return trace.rc(rc);
  if (zrvDevZero(si->handle, pos, (u64)count * si->bpsec) != 0) return trace.rc(ZRV_PENDING);
  zrvUndoForget(store, psn, count);                  // bulk by its kind
  QX_TRACE(70, "Zero %u sectors as a hole, h: %u at PSN %8.8X\n", count, si->handle, psn);
  si->lastAccessed = psn + count - 1;
  return trace.rc(0);
}

// A logical sector past the store's end has no PSN (its translation gave
// 0xFFFFFFFF): the message names the one it would have been.
QXRC zrvtNamePastEnd(u32 store, u32 lsn, QXRC rc)
{
  if (rc != ZRV_SN_LIMIT || (failedPsn != ZRV_NO_FAILED_PSN && failedPsn != L32_NONE)) return rc;
  zrvtSetFailedLsn(store, lsn);
  return rc;
}

QXRC zrvtRead(u32 store, u32 lsn, u32 count, void *buffer)
{
  QxTraceScope trace("zrvtRead");
  return trace.rc(zrvtNamePastEnd(store, lsn, zrvtReadPsn(store, zrvtLSN2Psn(store, lsn), count, buffer)));
}

// The device handle behind a store whose sectors are a range of a file or
// device; 0 for the others (a memory disk keeps a search hint it updates).
static u32 sharedHandle(const S_STOREINFO *si)
{
  switch (si->storeType) {
  case ZRV_ST_PHYSDISK: return si->pdEntry ? si->pdEntry->handle : 0;
  case ZRV_ST_IMAGE:
  case ZRV_ST_VOLUME:
  case ZRV_ST_RAWDISK:  return si->handle;
  default:              return 0;
  }
}

bool zrvtReadsShared(u32 store)
{
  const S_STOREINFO *si = storeOf(store);
  return si != nullptr && sharedHandle(si) != 0;
}

QXRC zrvtReadShared(u32 store, u32 lsn, u32 count, void *buffer)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return ZRV_NO_DEVICE;
  const u32 handle = sharedHandle(si);
  if (handle == 0) return ZRV_PENDING;
  const u32 psn = zrvtLSN2Psn(store, lsn);
  if (psn == L32_NONE || count == 0 || (u64)psn + count - 1 > si->lastPsn) return ZRV_SN_LIMIT;
  if (holdsNoSector(si)) return ZRV_SN_LIMIT;
  u64 pos = 0;
  QXRC rc = zrvtSeekSector(si, handle, psn, &pos);
  if (rc) return rc;
  size_t got = 0;
  return readWhole(handle, pos, buffer, (size_t)count * si->bpsec, &got, nullptr);   // the record left alone
}

QXRC zrvtWrite(u32 store, u32 lsn, u32 count, const void *buffer)
{
  QxTraceScope trace("zrvtWrite");
  return trace.rc(zrvtNamePastEnd(store, lsn, zrvtWritePsn(store, zrvtLSN2Psn(store, lsn), count, buffer)));
}

QXRC zrvtWriteBulk(u32 store, u32 lsn, u32 count, const void *buffer)
{
  QxTraceScope trace("zrvtWriteBulk");
  bulkWrite = true;
  QXRC rc = zrvtNamePastEnd(store, lsn, zrvtWritePsn(store, zrvtLSN2Psn(store, lsn), count, buffer));
  bulkWrite = false;
  return trace.rc(rc);
}

QXRC zrvtWriteRecord(u32 store, u32 lsn, const void *record, size_t len)
{
  const u32 bps = zrvtGetSectorSize(store);
  if (len >= bps) return zrvtWrite(store, lsn, 1, record);
  std::vector<u8> sector(bps);
  if (QXRC rc = zrvtRead(store, lsn, 1, sector.data()); rc != 0) return rc;
  memcpy(sector.data(), record, len);
  return zrvtWrite(store, lsn, 1, sector.data());
}

// CHS arithmetic.
QXRC zrvGeoPsn2Chs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s)
{
  if (heads == 0) heads = 255;
  if (sectors == 0) sectors = 63;
  if (psn == 0xFFFFFFFFu) {
    *c = 0; *h = 0; *s = 1;
    return ZRV_SN_LIMIT;
  }
  u32 cyl = heads * sectors;
  *c = psn / cyl;
  *h = (psn % cyl) / sectors;
  *s = psn % sectors + 1;
  return 0;
}

u32 zrvGeoChs2Psn(u32 heads, u32 sectors, u32 c, u32 h, u32 s)
{
  if (s == 0) s = 1;
  u64 psn = ((u64)c * heads + h) * sectors + (s - 1);
  return psn > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)psn;
}
