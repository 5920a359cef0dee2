// Stores, their records, opening and closing; read-only state and texts.
#include "engine/core/zrv.h"
#include "engine/core/zrvvolume.h"
#include "support/qxplatform.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

// Each store has one fixed record here, reset in place and never moved, so pointers into it such
// as zrva->SINF stay good when the store is closed and reopened.
S_STOREINFO sti[ZRV_STORES];
u32         sti_default = 0;
// Set once zrvtInitStoreInfo has run; before that the records hold nothing that could be closed.
u32         sti_valid   = 0;
// Physical disks are shared through this table, indexed by real disk number. Its handle belongs to
// all stores that point at the entry, and useCount tells how many do.
S_STDENTRY  zrvStd[ZRV_MAX_DISKNR + 1];
S_FORCEDGEO dskForcedGeo[ZRV_MAX_DISKNR + 1];

#define DEFAULT_CYLS   1024
#define DEFAULT_HEADS  255
#define DEFAULT_SECTS  63

// Gives nullptr for a number outside the table, so callers that take a store number from elsewhere
// test the result before they use it.
static S_STOREINFO *storeOf(u32 store)
{
  return store < ZRV_STORES ? &sti[store] : nullptr;
}

// Caps instead of wrapping: a 3 TiB disk has 6442450944 sectors of 512 bytes, which a plain cast
// would turn into 2147483648; here it becomes L32_NONE.
static u32 fit32(u64 v) { return v >= L32_NONE ? L32_NONE : (u32)v; }

static void copyText(char *dest, size_t size, const char *src)
{
  snprintf(dest, size, "%s", src ? src : "");
}

// Whole sectors of 512 bytes in a byte count: a partial last sector is not
// part of the store (its reads would come back short).
static u32 sectorsOf(u64 bytes)
{
  return fit32(bytes / SECTORSIZE);
}

// What of a file lies outside the sectors a store can address.
static void reportUnusedTail(const char *path, u64 bytes)
{
  u64 whole = bytes / SECTORSIZE;
  // A file of 1000 bytes gives one whole sector and a tail of 488 bytes.
  u32 tail = (u32)(bytes % SECTORSIZE);
  // Exactly 2^32-1 sectors still fit, so the message starts one sector above that.
  if (whole > L32_NONE) {
    QxPrint("Size capped       : '%s' holds %llu sectors, only the first %u (2^32-1) can be used\n",
            path, (unsigned long long)whole, L32_NONE);
  }
  if (tail != 0) {
    QxPrint("Partial sector    : the last %u bytes of '%s' are not a whole sector and are not used\n",
            tail, path);
  }
}

// Puts a record back to its unopened defaults without closing anything: a handle still stored in
// it would be lost, and a shared disk's useCount would stay too high. That is why zrvtClose calls
// this as its last step.
void zrvtInitSingleStore(u32 store)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return;
  u32 retries = si->readRetries;           // kept for the whole run
  // Clears the handle, pdEntry and DiskId too. DiskId 0 is what keeps zrvtOpenDisk from taking the
  // store as already open.
  memset(si, 0, sizeof *si);
  si->storeType   = ZRV_ST_UNUSED;
  si->geoCyls     = DEFAULT_CYLS;
  si->geoHeads    = DEFAULT_HEADS;
  si->geoSects    = DEFAULT_SECTS;
  si->bpsec       = SECTORSIZE;
  zrvtGeo2Sys(si);
  si->clusterSize = 1;
  si->basePsn     = 0;
  // No limit is known yet; the open functions replace this and Sectors with the real size.
  si->lastPsn     = L32_NONE;
  si->Sectors     = L32_NONE;
  // A store starts with the engine-wide setting, so one opened after zrvtSwitch2ReadOnly is
  // read-only as well. The open functions may add read-only but do not remove it.
  si->readOnly    = zrva->readOnly;
  si->ignoreLock  = zrva->ignoreLock;
  si->readRetries = retries;
  copyText(si->obj.drive, sizeof si->obj.drive, "--");
  copyText(si->obj.fsname, sizeof si->obj.fsname, "FDISK");
}

void zrvtInitStoreInfo(void)
{
  QxTraceScope trace("zrvtInitStoreInfo");
  for (u32 i = 0; i < ZRV_STORES; i++) {
    // Closing must come before zrvStd is cleared below, because a physical disk's handle and
    // useCount are found only there.
    if (sti_valid) (void)zrvtClose(i);   // what the store held before: its writes were checked as they were made
    zrvtInitSingleStore(i);
  }
  memset(zrvStd, 0, sizeof zrvStd);
  sti_valid = 1;
  // SINF follows the default store: it is set here and in zrvtSetDefaultStore, and has to change
  // together with sti_default.
  zrva->SINF = &sti[sti_default].obj;
}

u32 zrvtGetDefaultStore(void) { return sti_default; }

// Moves the default and SINF together. A number out of range changes neither. Nothing is opened,
// and the filesystem mode is not started again.
QXRC zrvtSetDefaultStore(u32 store)
{
  QxTraceScope trace("zrvtSetDefaultStore");
  if (store >= ZRV_STORES) return trace.rc(ZRV_BAD_VALUE);
  sti_default = store;
  zrva->SINF = &sti[store].obj;
  return trace.rc(0);
}

// Releases what the store holds, by its type, and then resets the record. The rc tells of a
// failing device close, but the store is unused afterwards in any case. Closing an unused store
// does no harm and gives 0.
QXRC zrvtClose(u32 store)
{
  QxTraceScope trace("zrvtClose");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_BAD_VALUE);
  QXRC rc = 0;
  QX_TRACE(30, "Close store %u, type: %d\n", store, (int)si->storeType);
  switch (si->storeType) {
  case ZRV_ST_IMAGE:
  case ZRV_ST_VOLUME:
    // Handle 0 means that no device is held.
    if (si->handle != 0) {
      int err = zrvDevClose(si->handle);
      if (err) rc = zrvDevRc(err);
      if (si->storeType == ZRV_ST_IMAGE) QX_TRACE(70, "Image file, handle %u closed\n", si->handle);
      else                               QX_TRACE(70, "Logical volume, handle %u closed\n", si->handle);
    }
    break;
  case ZRV_ST_PHYSDISK:
    if (si->pdEntry) {
      S_STDENTRY *pd = si->pdEntry;
      // The partition id is kept before the reset below wipes it; only stores on physical disks do
      // this.
      if (si->obj.partid != 0) {
        zrva->autoPid = si->obj.partid;
        QX_TRACE(70, "autoPid set to %2.2hu\n", si->obj.partid);
      }
      QX_TRACE(70, "Store:%u disk:%hu  use:%u  handle:%u\n", store, si->DiskId, pd->useCount, pd->handle);
      // Only the last user closes the device. With two stores on one disk useCount is 2: the first
      // close lowers it to 1 and leaves the handle open, the second closes the handle and sets
      // both to 0, so that the next openPhysical opens the disk anew.
      if (pd->useCount <= 1) {
        if (pd->handle != 0) {
          int err = zrvDevClose(pd->handle);
          if (err) rc = zrvDevRc(err);
          QX_TRACE(70, "Physical disk, handle %u closed\n", pd->handle);
        }
        pd->useCount = 0;
        pd->handle = 0;
      } else {
        pd->useCount--;
        QX_TRACE(70, "Physical disk %hu, useCount: %u  handle: %u\n", si->DiskId, pd->useCount, pd->handle);
      }
      QX_TRACE(70, "Remove link from store %u to disk %hu\n", store, si->DiskId);
      si->pdEntry = nullptr;
    }
    break;
  case ZRV_ST_VIRTDISK: QX_TRACE(70, "Virtual store\n"); break;
  case ZRV_ST_RAWDISK:  QX_TRACE(70, "Partitioned RAW Image\n"); break;   // the slot owns the handle
  case ZRV_ST_UNUSED:   QX_TRACE(70, "Store not in use, empty\n"); break;
  default:              QX_TRACE(70, "Invalid store type!\n"); break;
  }
  // This has to stay last: the switch above needs the type, handle and disk link that it wipes.
  zrvtInitSingleStore(store);
  return trace.rc(rc);
}

// Opens read/write, else read-only (telling so when asked); 0 or an errno.
[[nodiscard]] static int openRwOrRo(S_STOREINFO *si, const char *name, bool tell)
{
  u32 handle = 0;
  int err = zrvDevOpen(name, true, &handle);
  if (err) {
    // The error of this second try is the one reported, since it tells why the device cannot be
    // used at all.
    err = zrvDevOpen(name, false, &handle);
    if (err) return err;
    if (tell) QxPrint("Read-only access  : %s, writing not possible!\n", name);
    // Only ever set here, not cleared after a writable open, so an engine-wide read-only setting
    // survives.
    si->readOnly = 1;
  }
  si->handle = handle;
  return 0;
}

// Opens a file as a store of plain 512-byte sectors. The old content is closed first, so after a
// failure the store is unused rather than back in its former state. The path must not point into
// this store's own record, which the close wipes before the path is used.
QXRC zrvtOpenFile(u32 store, const char *path, bool verbose)
{
  QxTraceScope trace("zrvtOpenFile");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_BAD_VALUE);
  (void)zrvtClose(store);   // what the store held before: its writes were checked as they were made
  // The handle stays local until the size is known as well; up to then a failure needs only the
  // device closed, not the record repaired.
  u32 handle = 0;
  bool readOnly = false;
  int err = zrvDevOpen(path, true, &handle);
  if (err) {
    err = zrvDevOpen(path, false, &handle);
    // True only when the second try worked; when both fail, the error path below returns instead.
    readOnly = err == 0;
  }
  u64 bytes = 0;
  if (err == 0 && (err = zrvDevSize(handle, &bytes)) != 0) {
    (void)zrvDevClose(handle);   // cleanup after the failure whose rc is returned
  }
  if (err) {
    QXRC rc = qxPlatform.fileOpenNoDevice ? (QXRC)ZRV_NO_DEVICE : zrvDevRc(err);
    return trace.rc(rc);
  }
  u32 sectors = sectorsOf(bytes);
  QX_TRACE(70, "Imagesize for '%s': %8.8x = %9.1f MiB\n", path, sectors, (double)bytes / 1048576);
  if (verbose) zrvSizeBps("Size opened image : ", sectors, SECTORSIZE, "\n");
  reportUnusedTail(path, bytes);
  if (readOnly) {
    QxPrint("Read-only access  : %s, writing not possible!\n", path);
    si->readOnly = 1;
  }
  copyText(si->name, sizeof si->name, path);
  si->DiskId      = 0;
  si->storeType   = ZRV_ST_IMAGE;
  si->obj.objType = ZRV_OBJ_IMAGE;
  si->handle      = handle;
  si->Sectors     = sectors;
  // Rounds up, so that the last cylinder may reach past the end of the file: 20480 sectors (10
  // MiB) give 20479 / 16065 + 1 = 2 cylinders. Sectors keeps the exact size.
  si->geoCyls     = sectors ? (sectors - 1) / (DEFAULT_HEADS * DEFAULT_SECTS) + 1 : 0;
  si->geoHeads    = DEFAULT_HEADS;
  si->geoSects    = DEFAULT_SECTS;
  zrvtGeo2Sys(si);
  (void)zrvtDiskGeometry(store, 0, 0, 0, 0, 0, false, verbose);   // an open store: it cannot fail
  // The limit is the number of the last sector, not the count. The test keeps an empty file from
  // wrapping to 2^32-1.
  zrvtLogicalLimits(store, 0, sectors ? sectors - 1 : 0);
  QX_TRACE(70, "Image file '%s' opened, handle: %u\n", path, handle);
  return trace.rc(0);
}

// Opens a volume, read-only if it must, and works out its size from up to three sources: the
// device's byte count, its geometry and, for drive letters, the filesystem. fsname may be null;
// then the filesystem type is not asked. As with zrvtOpenFile, the volume name must not lie in
// this store's record, and a failure leaves the store unused.
QXRC zrvtOpenVolume(u32 store, const char *volume, char *fsname, bool verbose)
{
  QxTraceScope trace("zrvtOpenVolume");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_BAD_VALUE);
  (void)zrvtClose(store);   // what the store held before: its writes were checked as they were made
  if (fsname) {
    // Switched on for this one query only and off again straight after it, so the setting does not
    // reach the calls that follow.
    QxFsAutoFailCriticalErrors(true);
    QxFsType(volume, fsname, nullptr);
    QxFsAutoFailCriticalErrors(false);
  }
  si->Sectors = 0;
  si->bpsec   = 0;
  si->geoCyls = 0;
  char device[ZRV_NAME_SIZE];
  zrvDevVolumePath(volume, device, sizeof device);
  int err = openRwOrRo(si, device, verbose);
  if (err) {
    QXRC rc = qxPlatform.volumeByDrive ? ZRV_NO_DEVICE : zrvDevRc(err);
    // Restores the defaults over the zeros set above and drops any read-only mark.
    zrvtInitSingleStore(store);
    return trace.rc(rc);
  }
  ZRV_VOLSIZE v = {};
  ZRV_DEVGEO geo = {};
  // Zero heads or sectors count as no geometry, even when the call itself succeeded.
  v.haveGeo = (err = zrvDevGeometry(si->handle, &geo)) == 0 && geo.heads && geo.sectors;
  if (v.haveGeo) {
    v.cyls = geo.cylinders;
    v.heads = geo.heads;
    v.sects = geo.sectors;
    v.devBps = geo.bytesPerSector;
    if (geo.hasMedia) {
      v.mediaType = geo.mediaType;
      if (verbose) QxPrint("Volume mediumtype : %hu = %s\n", (u16)geo.mediaType, zrvMediaTypeName(geo.mediaType));
    }
  } else {
    // The call can succeed and still bring a useless geometry; err is 0 then, and EINVAL stands in
    // for it in the trace.
    QX_TRACE(70, "HDIO_GETGEO ioctl handle %u: %s\n", si->handle, strerror(err ? err : EINVAL));
  }
  // The size comes from the byte count where the device tells it; the
  // legacy geometry call has only 16 bits for the cylinders. A drive letter
  // has its filesystem's size besides.
  const bool sized = zrvDevSize(si->handle, &v.devBytes) == 0;
  if (!sized) v.devBytes = 0;
  // Stays as the answer where volumes are not named by drive letter, so that zrvVolumeSize does
  // not take the zero filesystem fields for a size.
  v.spaceRc = ZRV_NO_DEVICE_SIZE;
  if (qxPlatform.volumeByDrive) {
    u64 freeSect = 0;
    v.spaceRc = QxFsSpace(volume, &freeSect, &v.fsTotal, &v.fsBps);
  }
  zrvVolumeSize(&v);
  // The check needs sized: a device that reports too few bytes is emptied, while one that could
  // not report its size keeps what zrvVolumeSize made of the other sources.
  if (sized && v.devBytes < SECTORSIZE && !qxPlatform.volumeByDrive) {
    // a file or device that says it holds less than a sector has none: the
    // default geometry would make a store of 64000 cylinders to write into
    v.sectors = 0;
    v.geoCyls = 0;
  }
  si->storeType   = ZRV_ST_VOLUME;
  si->obj.objType = ZRV_OBJ_VOLUME;
  si->bpsec       = (u16)v.bps;
  si->Sectors     = v.sectors;
  si->geoCyls     = v.geoCyls;
  si->geoHeads    = v.geoHeads;
  si->geoSects    = v.geoSects;
  if (v.corrected) QX_TRACE(70, "Corrected size for this partition: %8.8x\n", si->Sectors);
  QX_TRACE(70, "Logical Volume '%s' opened, handle: %u, sect:%8.8x\n", volume, si->handle, si->Sectors);
  copyText(si->name, sizeof si->name, volume);
  copyText(si->obj.drive, sizeof si->obj.drive, volume);
  zrvtGeo2Sys(si);
  (void)zrvtDiskGeometry(store, 0, 0, 0, 0, 0, false, verbose);   // an open store: it cannot fail
  zrvtLogicalLimits(store, 0, si->Sectors ? si->Sectors - 1 : 0);
  return trace.rc(0);
}

// Opens (or shares) the device of a physical disk and takes its geometry.
[[nodiscard]] static QXRC openPhysical(S_STOREINFO *si, u16 disk, u16 nr, const char *device, bool verbose)
{
  // The tables have ZRV_MAX_DISKNR + 1 entries, so the highest number itself is still valid.
  if (nr > ZRV_MAX_DISKNR) return ZRV_NO_DEVICE;
  si->obj.objType = ZRV_OBJ_DISK;
  si->storeType   = ZRV_ST_PHYSDISK;
  // Set before the device is open, but useCount is raised only by zrvtOpenDisk after success. On
  // failure the caller drops this link, and the count needs no correction.
  si->pdEntry     = &zrvStd[nr];
  // Another store may have the disk open already; then its handle is shared and no second open is
  // made.
  if (si->pdEntry->useCount == 0) {
    u32 opened = 0;
    char path[ZRV_NAME_SIZE];
    zrvDevDiskPath(nr, device, path, sizeof path);
    int err = zrvDevOpen(path, true, &opened);
    si->pdEntry->handle = opened;
    if (err) return zrvDevRc(err);
  }
  u32 handle = si->pdEntry->handle;
  ZRV_DEVGEO geo = {};
  u32 keptBps = 0;                       // Windows keeps what the disk reports
  // Zeros are refused because heads times sectors is a divisor below. Without a usable geometry
  // the store keeps 1024 x 255 x 63 from its reset.
  if (zrvDevGeometry(handle, &geo) == 0 && geo.heads && geo.sectors) {
    u32 reported = SECTORSIZE;
    keptBps = qxPlatform.windows && geo.bytesPerSector ? geo.bytesPerSector : 0;
    if (keptBps == 0 && zrvDevSectorSize(handle, &reported) == 0 && verbose && reported != SECTORSIZE) {
      QxPrint(" Disk %2hu  WARNING : Reported bytes/sector value %s%u%s is non-standard\n"
              "                    and can cause interpretation and other problems.\n"
              "                    Standard sectorsize 512 bytes will be used instead!\n"
              "                    Use the 'geo -bps:%u' command to set this to the\n"
              "                    detected value if you are sure it is correct.\n",
              disk, CBR, reported, CNN, reported);
    }
    si->geoHeads = geo.heads;
    si->geoSects = geo.sectors;
    si->geoCyls  = geo.cylinders;
  } else {
    QX_TRACE(70, "Error getting geo info using ioctl on fd:%u\n", handle);
  }
  si->bpsec = keptBps ? (u16)keptBps : SECTORSIZE;
  // The size of a disk is its byte count; cylinders follow from it.
  u64 bytes = 0;
  if (zrvDevSize(handle, &bytes) == 0 && bytes >= SECTORSIZE) {
    si->Sectors = fit32(bytes / SECTORSIZE);
    // Rounds down, unlike an image: 1000000 sectors at 255 x 63 give 62 full cylinders. Sectors
    // still holds all 1000000, so the rest stays reachable.
    si->geoCyls = si->Sectors / (si->geoHeads * si->geoSects);
  } else {
    // Without a byte count the geometry decides; the defaults alone would give 1024 x 255 x 63 =
    // 16450560 sectors. The product is formed in 64 bits so that it can be capped, not wrapped.
    si->Sectors = fit32((u64)si->geoCyls * si->geoHeads * si->geoSects);
  }
  zrvtGeo2Sys(si);
  return 0;
}

// Attaches a physical ('p'), virtual ('v') or raw image ('r') disk to the store. A failed open
// leaves the store unused. A non-zero rc can also come from the read of the first sector at the
// end, and then the store stays open with its geometry and limits set.
QXRC zrvtOpenDisk(u32 store, u16 disk, bool verbose, bool reopen)
{
  QxTraceScope trace("zrvtOpenDisk");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_BAD_VALUE);
  char kind = zrvDid2DiskType(disk);
  u16 nr = zrvDid2RealDiskNr(disk);
  const char *device = zrvDid2DeviceName(disk);
  QX_TRACE(70, "Reset: %s  disk: %hu disknr %hu  store: %u si->DiskId: %hu using bps:%hu\n",
            reopen ? "YES" : "NO ", disk, nr, store, si->DiskId, si->bpsec);
  // A disk already open in this store is left as it is, with its present limits and geometry. Disk
  // 0 is excluded because reset stores and images carry DiskId 0.
  if (si->DiskId == disk && disk != 0 && !reopen) {
    return trace.rc(0);
  }
  (void)zrvtClose(store);   // what the store held before: its writes were checked as they were made
  QXRC rc = 0;
  u32 c = 0, h = 0, s = 0;
  switch (kind) {
  case 'p':
    // With reopen, a physical disk that another store still shares is not opened again: the close
    // above left useCount over 0, so the existing handle is used.
    rc = openPhysical(si, disk, nr, device, verbose);
    break;
  case 'v':
    si->obj.objType = ZRV_OBJ_DISK;
    si->storeType   = ZRV_ST_VIRTDISK;
    // Neither this type nor the raw image has a system device of its own behind the disk number,
    // so their stores start with lock errors ignored.
    si->ignoreLock  = 1;
    si->bpsec       = SECTORSIZE;
    rc = zrvGetVdiskGeometry(nr, &c, &h, &s);
    if (rc == 0) {
      si->geoCyls = c; si->geoHeads = h; si->geoSects = s;
      si->Sectors = fit32((u64)c * h * s);
      zrvtGeo2Sys(si);
      QX_TRACE(70, "Virtual  disk %hu opened for store %u\n", nr, store);
    }
    break;
  case 'r': {
    si->obj.objType = ZRV_OBJ_DISK;
    si->storeType   = ZRV_ST_RAWDISK;
    si->ignoreLock  = 1;
    si->bpsec       = SECTORSIZE;
    u32 handle = 0;
    rc = zrvGetIrawGeoHandle(nr, si->name, &handle, &c, &h, &s);
    u64 bytes = 0;
    if (rc == 0 && zrvDevSize(handle, &bytes) != 0) rc = ZRV_NO_DEVICE;
    if (rc == 0) {
      si->handle = handle;
      // A file the system let us open only for reading keeps the disk read-only.
      if (!zrvDevWritable(handle)) si->readOnly = 1;
      si->name[ZRV_NAME_SIZE - 1] = 0;
      si->geoCyls = c; si->geoHeads = h; si->geoSects = s;
      // The geometry rounds up to whole cylinders; the disk ends where the file does.
      u64 geoSectors = (u64)c * h * s;
      u64 fileSectors = bytes / SECTORSIZE;
      // A file of 20480 sectors with a geometry of 2 x 255 x 63 = 32130 gets 20480 sectors, so
      // nothing past the end of the file is addressed.
      si->Sectors = fit32(fileSectors < geoSectors ? fileSectors : geoSectors);
      zrvtGeo2Sys(si);
      QX_TRACE(70, "RawImage disk %hu opened for store %u\n", nr, store);
    }
    break;
  }
  default:
    rc = ZRV_NO_DEVICE;
    break;
  }
  if (rc) {
    si->pdEntry = nullptr;            // the shared entry is untouched on failure
    si->handle = 0;
    zrvtInitSingleStore(store);
    return trace.rc(rc);
  }
  if (si->storeType == ZRV_ST_PHYSDISK) {
    // Counted only now that nothing can fail any more; zrvtClose takes it back.
    si->pdEntry->useCount++;
    QX_TRACE(70, "Physical disk %hu = PD%hu opened for store %u, handle %u\n", disk, nr, store, si->pdEntry->handle);
  }
  if (verbose && si->geoSects >= 64) {
    QxPrint(" Disk %2hu  WARNING : Sectors/track value %s%u%s is non-standard and can\n"
            "                    cause CHS related interpretation problems.\n", disk, CBR, si->geoSects, CNN);
  }
  if (verbose && si->bpsec != SECTORSIZE) {
    QxPrint(" Disk %2hu  WARNING : Bytes/sector value %s%hu%s is non-standard and\n"
            "                    can cause interpretation and other problems.\n"
            "                    Use the 'geo -bps:512' command to reset\n"
            "                    this unless you are sure it is correct.\n", disk, CBR, si->bpsec, CNN);
  }
  // Recorded only after success, as the early return above trusts it to mean that this disk is
  // open.
  si->DiskId = disk;
  si->obj.disknr = disk;
  // Must come before the forced values are read below: a reopen drops them, while a plain open
  // applies them again.
  if (reopen) zrvResetForcedGeo(disk);
  // A disk store covers the disk and nothing beyond it.
  zrvtLogicalLimits(store, 0, si->Sectors ? si->Sectors - 1 : 0);
  // Disk numbers beyond the table take entry 0 instead of reading outside it.
  const S_FORCEDGEO f = dskForcedGeo[disk <= ZRV_MAX_DISKNR ? disk : 0];
  // an open store: it cannot fail
  (void)zrvtDiskGeometry(store, 0, f.cylinders, f.heads, f.sectors, f.bps, false, verbose);

  std::vector<u8> local;
  // The shared sector buffer may not exist yet, for instance early in the run; a local one of the
  // largest sector size then takes its place.
  u8 *sector = brec;
  if (sector == nullptr) {
    local.resize(ZRV_MAX_BPS);
    sector = local.data();
  }
  // This rc becomes the function's result, though the store is not closed when the read fails.
  rc = zrvtReadPsn(store, 0, 1, sector);
  if (verbose) {
    if (rc) {
      QxPrint("\nError reading 1st sector (MBR) on physical disk nr %hu = PD%hu\n", disk, nr);
    } else if (QxaOption(QXA_CUR, 'm')) {
      QxPrint(" BIOS Int13 limit : ");
      if (si->geoCyls < 1024) {
        QxPrint("none, no limit\n");
      } else {
        zrvSizeXiB("1024 cylinders, limiting to Size :",
                   fit32((u64)1024 * si->geoHeads * si->geoSects - 1), si->bpsec, "\n");
      }
      zrvHookMbrIdentify(sector, " MBR crc");
      QxPrint("\n");
    }
  }
  return trace.rc(rc);
}

// Refreshes the stores after the partition records have been rebuilt. Until it has run, obj.p in a
// disk store may point at a record that is gone, so it belongs right after such a rebuild.
void zrvtUpdateStoreInfo(bool report)
{
  for (u32 i = 0; i < ZRV_STORES; i++) {
    S_STOREINFO *si = &sti[i];
    bool diskStore = si->storeType == ZRV_ST_PHYSDISK || si->storeType == ZRV_ST_VIRTDISK ||
                     si->storeType == ZRV_ST_RAWDISK;
    // Partition id 0 stands for a disk store without a partition, which has no record to renew.
    if (!diskStore || si->obj.partid == 0) continue;
    // the old records are gone: every disk store takes the new one
    S_PARTINFO *p = zrvGetPartInfo(si->obj.partid);
    si->obj.p = p;
    // A partition that no longer exists leaves obj.p null, and the store keeps its old drive text.
    if (p == nullptr || si->storeType != ZRV_ST_PHYSDISK) continue;
    const char *drive = zrvPartInfoDrive(p);
    // Only a real change goes further, which spares the default store a needless new start of its
    // filesystem mode.
    if (strcmp(drive, si->obj.drive) != 0) {
      copyText(si->obj.drive, sizeof si->obj.drive, drive);
      if (report) QxPrint("\nDrive-letter for partition %2.2hx has changed to '%s'\n", si->obj.partid, drive);
      if (i == sti_default) (void)zrvInitFileSystem();   // the mode shows its own failure; the store stays open
    }
  }
}

// Sets one store's state. Making it writable is refused with ZRV_READ_ONLY when its open handle
// cannot write, and the store is then marked read-only whatever it was before.
QXRC zrvtSetReadOnly(u32 store, bool report, bool readOnly)
{
  QxTraceScope trace("zrvtSetReadOnly");
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return trace.rc(ZRV_BAD_VALUE);
  // A physical disk's handle lives in the shared entry, not in the store; the other types use
  // their own.
  u32 handle = si->pdEntry != nullptr ? si->pdEntry->handle : si->handle;
  if (!readOnly && zrvDevValid(handle) && !zrvDevWritable(handle)) {
    // the disk or file itself was opened read-only (-R, or no write access)
    si->readOnly = 1;
    if (report) {
      QxPrint("%sZarvo     Store %u : Opened read-only, it cannot be made writable; restart without -R\n",
              store == 0 ? "\n" : "", store);
    }
    return trace.rc(ZRV_READ_ONLY);
  }
  si->readOnly = readOnly;
  if (report) {
    QxPrint("%sZarvo     Store %u : Set to Read%s mode.\n", store == 0 ? "\n" : "", store,
            readOnly ? "Only" : "Write");
  }
  return trace.rc(0);
}

// Applies the state to all stores and then to the engine, so stores opened later start with it
// too. It gives 0 even if some store could not be made writable.
QXRC zrvtSwitch2ReadOnly(const char *reason, bool report, bool readOnly)
{
  // a store that stays read-only says so itself
  for (u32 i = 0; i < ZRV_STORES; i++) (void)zrvtSetReadOnly(i, report, readOnly);
  // Looks at the engine's state from before this call, so the reason is shown only on the change
  // to read-only. The assignment below therefore has to stay after it.
  if (reason && readOnly && !zrva->readOnly) {
    QxMessage(!zrva->batch, 0,
              "Access to ALL stores is limited to READONLY for safety now.\n\nReason: %s\n\n"
              "You CAN (temporarily) enable writing by using the '-R-' option on the 'store' or "
              "'disk' command first.", reason);
  }
  zrva->readOnly = readOnly;
  return 0;
}

// The text, when wanted, needs room for 10 characters: each of the four is 9 long plus the NUL. An
// unused store shows blanks, yet the result still gives its flag.
bool zrvtGetReadOnly(u32 store, char *text)
{
  S_STOREINFO *si = storeOf(store);
  const char *t = si == nullptr ? "Invalid! "
                : si->storeType == ZRV_ST_UNUSED ? "         "
                : si->readOnly ? "Read-Only" : "ReadWrite";
  if (text) strcpy(text, t);
  return si ? si->readOnly != 0 : false;
}

// Returns the former value, so that a caller can change the setting for a while and put it back.
// An invalid store gives 0, the same as a setting that was off.
u32 zrvtIgnoreLockErr(u32 store, u32 value)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return 0;
  u32 old = si->ignoreLock;
  si->ignoreLock = value;
  return old;
}

QXRC zrvtLocking(u32 store, u32, bool, bool)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) return ZRV_BAD_VALUE;
  // No lock is taken on disks or volumes; only the bookkeeping is traced.
  QX_TRACE(70, "pdHandle: %hu, LogLock: %u, LockCnt: %u\n",
            (u16)(si->pdEntry ? si->pdEntry->handle : 0), si->LogLock, si->LockCnt);
  return 0;
}

bool zrvtCheckWriteAccess(u32)
{
  return true;      // no lock can fail; read-only stores still refuse writes
}

// Each form is exactly 15 characters wide to keep columns aligned, so buf needs 16. Numbers are
// cut to two digits for that reason: disk 105 shows as 5.
char *zrvtStoreName(u32 store, char *buf)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) {
    sprintf(buf, "Invalid store%2u", store % 100);
    return buf;
  }
  switch (si->storeType) {
  case ZRV_ST_IMAGE:
  case ZRV_ST_VOLUME:
  case ZRV_ST_RAWDISK: {
    if (qxPlatform.volumeByDrive && si->storeType == ZRV_ST_VOLUME) {
      sprintf(buf, "Vol %2.2s         ", si->obj.drive);
      break;
    }
    // Only the part after the last separator is shown, or the whole name when it has none.
    const char *base = strrchr(si->name, qxPlatform.dirSep);
    sprintf(buf, "%-15.15s", base ? base + 1 : si->name);
    break;
  }
  case ZRV_ST_PHYSDISK:
    sprintf(buf, "Disk%2hu         ", (u16)(si->DiskId % 100));
    break;
  default:
    sprintf(buf, "Virt%2hu         ", (u16)(si->DiskId % 100));
    break;
  }
  return buf;
}

// The buffer must hold ZRV_DESCR_SIZE characters. With a null buf the text goes into a static one,
// which the next such call overwrites.
char *zrvtStoreDescription1(u32 store, char *buf)
{
  static char own[ZRV_DESCR_SIZE];
  if (buf == nullptr) buf = own;
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) {
    snprintf(buf, ZRV_DESCR_SIZE, "Invalid store-number: %u!", store);
    return buf;
  }
  // Store 0 is tested first and is called System even when it is the current one;
  // zrvtQueryStoreType tests in the other order.
  const char *who = store == 0 ? "System  : " : store == sti_default ? "Current : " : "Other   : ";
  const S_OBJINFO &o = si->obj;
  u8 ptype = o.p ? zrvPartInfoType(o.p) : 0;
  char what[128];
  const char *part = nullptr, *base = nullptr, *whole = nullptr;
  switch (si->storeType) {
  case ZRV_ST_UNUSED: snprintf(what, sizeof what, "Unused, not assigned yet.     "); break;
  case ZRV_ST_IMAGE:  snprintf(what, sizeof what, "Image, Raw sectors from file  "); break;
  case ZRV_ST_VOLUME:
    snprintf(what, sizeof what, qxPlatform.volumeWhat, o.drive, o.fsname);
    break;
  case ZRV_ST_PHYSDISK:
    part = "Partition"; base = "Pdisk"; whole = "Whole  Physical  disk %hu %-6.6s";
    break;
  case ZRV_ST_VIRTDISK:
    part = "Virt-part"; base = "Vdisk"; whole = "Whole  Virtual   disk %hu %-6.6s";
    break;
  case ZRV_ST_RAWDISK:
    part = "ImagePart"; base = "Idisk"; whole = "Whole RAW Image, disk %hu %-6.6s";
    break;
  default:
    snprintf(what, sizeof what, "Invalid store type %u", (u32)si->storeType);
    break;
  }
  if (part) {
    // The most specific description wins: a partition, then a base sector other than 0, then the
    // whole disk.
    if (o.partid != 0) {
      snprintf(what, sizeof what, "%s %2.2hu type:%2.2hx %2.2s %-6.6s", part, o.partid, (u16)ptype, o.drive, o.fsname);
    } else if (si->basePsn != 0) {
      snprintf(what, sizeof what, "Base 0x%8.8x %s %hu %-6.6s", si->basePsn, base, si->DiskId, o.fsname);
    } else {
      snprintf(what, sizeof what, whole, si->DiskId, o.fsname);
    }
  }
  snprintf(buf, ZRV_DESCR_SIZE, "%s%s", who, what);
  char size[96] = "";
  zrvtrSizeBps(size, " size:", zrvtGetLogicalSize(store), si->bpsec, "");
  // The size is cut to the room left after the description, with one character kept for the NUL.
  strncat(buf, size, ZRV_DESCR_SIZE - strlen(buf) - 1);
  return buf;
}

static char *diskLine(char *buf, u16 disk, bool area)
{
  const char *dev = zrvDiskDevName(disk);
  if (dev == nullptr) {
    snprintf(buf, ZRV_DESCR_SIZE, "Invalid partitioned-media disk number");
  } else if (area) {
    snprintf(buf, ZRV_DESCR_SIZE, "Area of : disk %2hu name = %s", disk, dev);
  } else {
    snprintf(buf, ZRV_DESCR_SIZE, "Disk %2hu : name = %s", disk, dev);
  }
  return buf;
}

// Numbers below ZRV_STORES mean a store, those from there on a disk: ZRV_STORES + 2 describes disk
// 2. The static buffer is separate from the one in zrvtStoreDescription1, so both texts can be
// used together.
char *zrvtStoreDescription2(u32 n, char *buf)
{
  static char own[ZRV_DESCR_SIZE];
  if (buf == nullptr) buf = own;
  if (n >= ZRV_STORES) return diskLine(buf, (u16)(n - ZRV_STORES), false);
  S_STOREINFO *si = &sti[n];
  switch (si->storeType) {
  case ZRV_ST_IMAGE:
    snprintf(buf, ZRV_DESCR_SIZE, "Filename: %.69s", si->name);
    break;
  case ZRV_ST_VOLUME: {
    char d = si->obj.drive[0];
    bool diskette = d == 'a' || d == 'b' || d == 'A' || d == 'B';
    snprintf(buf, ZRV_DESCR_SIZE, "%s %s", si->obj.drive,
             diskette ? "volume access, (simulated) diskette" : "accessed as Volume, not Direct-Disk");
    break;
  }
  case ZRV_ST_PHYSDISK:
  case ZRV_ST_VIRTDISK:
  case ZRV_ST_RAWDISK:
    diskLine(buf, si->obj.disknr ? si->obj.disknr : si->DiskId, si->basePsn != 0);
    break;
  default:
    snprintf(buf, ZRV_DESCR_SIZE, "%38.38s", "");
    break;
  }
  return buf;
}

// Returns the store type, or 255 for an invalid number, when obj is left untouched. Both obj and
// text may be null. The copy in obj shares the partition pointer with the store, so it is no
// longer good once the partition records are rebuilt.
u32 zrvtQueryStoreType(u32 store, S_OBJINFO *obj, char *text)
{
  S_STOREINFO *si = storeOf(store);
  if (si == nullptr) {
    if (text) snprintf(text, ZRV_DESCR_SIZE, "Invalid store-number: %hu", (u16)store);
    return 255;
  }
  if (obj) *obj = si->obj;
  if (text) {
    char descr[ZRV_DESCR_SIZE];
    const char *who = store == sti_default ? "CURRENT =" : store == 0 ? "INTERNAL " : "alternate";
    const char *ro = si->storeType == ZRV_ST_UNUSED ? "Unused" : si->readOnly ? "Read-Only!" : "Read/Write";
    snprintf(text, ZRV_DESCR_SIZE, "%s %s  %s", who, zrvtStoreDescription1(store, descr), ro);
  }
  return si->storeType;
}

static double cylinderMiB(u32 heads, u32 sectors, u16 bps)
{
  // The cast comes first so that the product cannot overflow: 255 x 63 x 512 bytes make 7.84 MiB.
  return (double)heads * sectors * bps / 1048576;
}

void zrvtShowStoreInfo(u32 first)
{
  for (u32 i = first; i < ZRV_STORES; i++) {
    S_STOREINFO *si = &sti[i];
    char text[ZRV_DESCR_SIZE];
    zrvtQueryStoreType(i, nullptr, text);
    QxPrint("%s\n", text);
    if (si->storeType == ZRV_ST_UNUSED) continue;
    QxPrint("Log geometry: Cyl :%6u H:%3u S:%-3u= %4.2f MiB ", si->geoCyls, si->geoHeads, si->geoSects,
            cylinderMiB(si->geoHeads, si->geoSects, si->bpsec));
    // This size is the product of the geometry and may differ from the size of the store's current
    // limits, which is printed further down.
    zrvSizeBps(" Size: ", fit32((u64)si->geoCyls * si->geoHeads * si->geoSects), si->bpsec, "\n");
    // The second geometry is shown only when it differs from the first, for example after a
    // different one was set.
    if (si->sysCyls != si->geoCyls || si->sysHeads != si->geoHeads || si->sysSects != si->geoSects) {
      QxPrint("Sys geometry: Cyl :%6u H:%3u S:%-3u= %4.2f MiB ", si->sysCyls, si->sysHeads, si->sysSects,
              cylinderMiB(si->sysHeads, si->sysSects, si->sysBpsec));
      zrvSizeBps(" Size: ", fit32((u64)si->sysCyls * si->sysHeads * si->sysSects), si->sysBpsec, "\n");
    }
    QxPrint("Last accessed PSN : 0x%8.8x ", si->lastAccessed);
    QxPrint("Base: 0x%8.8x ", si->basePsn);
    zrvSizeBps(" Size: ", zrvtGetLogicalSize(i), si->bpsec, "\n");
    QxPrint("Sectors / cluster : %-3hu        sectorsize :%4hu  Sector read retries : %u\n",
            si->clusterSize, si->bpsec, si->readRetries);
    QxPrint("Locking   handle  : 0x%8.8x lock-count : %u\n", si->LogLock, si->LockCnt);
    if (si->storeType == ZRV_ST_PHYSDISK && si->pdEntry) {
      QxPrint("Phys disk handle  : 0x%8.8x Shared %u times on disk nr: %s%hu%s = '%s'\n",
              si->pdEntry->handle, si->pdEntry->useCount, CBC, si->DiskId, CNN, zrvDid2DeviceName(si->DiskId));
    } else if (si->storeType == ZRV_ST_IMAGE || si->storeType == ZRV_ST_VOLUME || si->storeType == ZRV_ST_RAWDISK) {
      QxPrint(qxPlatform.fileHandle, si->handle, si->storeType == ZRV_ST_VOLUME ? "Drive" : " File", CBC, si->name, CNN);
    }
  }
}
