// The media map: engine disk numbers for physical disks, memory virtual disks
// and raw image disks; raw image disks; creating virtual disks; unmounting.
#include "engine/core/zrvmedia.h"
#include "engine/core/zrvhooks.h"
#include "support/qxplatform.h"
#include "support/ondisk/psave.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

// Keeps the list of disks the engine works on, numbered 1 to pMediaMapped without gaps, and the
// slots that own open image files. Creating an image or virtual disk takes a slot first and then
// adds a map entry holding that slot number. Deleting an entry closes the stores on that disk,
// frees the slot and moves later entries down, so a disk number holds only until a lower or equal
// one is removed. zrvInitMediaMap belongs before the other calls: it empties the map, fills
// placeholder entry 0 and probes for physical disks.
S_MEDIAMAP pMediaMap[ZRV_MAX_DISKS + 1];
u16        pMediaMapped = 0;
u16        zrvPhysDisks = 0;
u16        zrvIrawDisks = 0;
S_IDISK    zrvidisk[ZRV_MEDIA_SLOTS];

// The result always ends in a zero byte: text that is too long is cut to size - 1 characters, and
// a null src gives an empty string.
static void copyText(char *dest, size_t size, const char *src)
{
  snprintf(dest, size, "%s", src ? src : "");
}

// ---------------------------------------------------------------------------
// Map entries

static const char *kindText(u8 kind)
{
  switch (kind) {
  case ZRV_MEDIA_PHYS: return "Phys";
  case ZRV_MEDIA_VIRT: return "Virt";
  case ZRV_MEDIA_IRAW: return "Iraw";
  default:             return "None";
  }
}

static void showMapLine(u16 disk)
{
  const S_MEDIAMAP *e = &pMediaMap[disk];
  QxPrint(" %2hu   %s    %2hu    ", disk, kindText(e->kind), e->nr);
  if (e->kind == ZRV_MEDIA_PHYS) {
    QxPrint("%-16s  %s\n", e->device, e->description);
    return;
  }
  // The columns before the description take 20 characters. With a width of 80, a description over
  // 60 characters is printed as its first 12, two dots and its last 45, so the line takes 79.
  // Since len exceeds width - 20 here, the subtraction for the tail cannot go below zero.
  size_t len = strlen(e->description);
  u32 width = zrva->dispWidth;
  if (width > 35 && len > width - 20) {
    QxPrint("%12.12s..%s\n", e->description, e->description + len - (width - 35));
  } else {
    QxPrint("%s\n", e->description);
  }
}

// The physical number that the device name suggests: the drive letter after
// /dev/hd (1..8) or /dev/sd (9..16), 17..24 for other names, 23 for short ones.
static u16 physNumberFromName(const char *name)
{
  // name[5] and name[7] are read below, so a shorter name must leave here.
  if (strlen(name) < 8) {
    return 23;
  }
  int base = name[5] == 'h' ? 0 : name[5] == 's' ? 8 : 16;
  // /dev/hda gives 1, /dev/sda gives 1 + 8 = 9 and /dev/sdp gives 24, which wraps to 0 and is
  // returned as 24. A digit at this place lies below 'a': /dev/sr0 gives -40, remainder -16, and
  // becomes 8 after 24 is added.
  int n = ((int)(u8)name[7] - 'a' + 1 + base) % 24;
  if (n < 0) {
    n += 24;
  }
  return n == 0 ? 24 : (u16)n;
}

// The physical number in use for another device than `device`; the handle
// table entry of a number belongs to one device only.
static bool physNumberTaken(u16 nr, const char *device)
{
  for (u16 d = 1; d <= pMediaMapped; d++) {
    const S_MEDIAMAP *e = &pMediaMap[d];
    if (e->kind == ZRV_MEDIA_PHYS && e->nr == nr && strcmp(e->device, device) != 0) {
      return true;
    }
  }
  return false;
}

// Settles the number in three steps: the one the same device already has, then the wanted one if
// no other device holds it, then the lowest free one. The entry being added is not yet counted in
// pMediaMapped, so it cannot clash with itself.
static u16 uniquePhysNumber(u16 nr, const char *device)
{
  for (u16 d = 1; d <= pMediaMapped; d++) {          // same device: same number
    const S_MEDIAMAP *e = &pMediaMap[d];
    // An empty device name matches nothing here, so a nameless disk goes on to the search for a
    // free number.
    if (e->kind == ZRV_MEDIA_PHYS && *device && strcmp(e->device, device) == 0) {
      return e->nr;
    }
  }
  if (nr != 0 && !physNumberTaken(nr, device)) {
    return nr;
  }
  for (u16 n = 1; n <= ZRV_MAX_DISKNR; n++) {
    if (!physNumberTaken(n, device)) {
      return n;
    }
  }
  return nr;    // cannot happen: the map never holds more than 24 entries
}

// Appends an entry as disk pMediaMapped + 1 and changes nothing when the map is full or the device
// name is too long. For image and virtual disks nr is the slot, which the caller has already
// filled and must free again if this fails.
QXRC zrvAddMediaMapping(char kind, u16 nr, const char *device, const char *description, bool show)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvAddMediaMapping");
  if (pMediaMapped >= ZRV_MAX_DISKS) {
    rc = ZRV_NOT_FOUND;
  } else if (device != nullptr && strlen(device) >= ZRV_DEVICE_MAX) {
    QxPrint("\nDevice name is too long: '%.60s...'\n", device);
    rc = ZRV_BAD_FILENAME;
  } else {
    u16 disk = pMediaMapped + 1;
    S_MEDIAMAP *e = &pMediaMap[disk];
    *e = S_MEDIAMAP{};
    // The drive type letter is used only to make up a device name when the caller gives none.
    const char *letters = QxaOptionStr(QXA_1ST, 'D', nullptr, "h");
    char letter = (letters && *letters) ? letters[0] : 'h';
    const char *dev = (device && *device) ? device : "";
    if (kind == ZRV_MEDIA_PHYS) {
      zrvPhysDisks++;
      if (nr == 0 && *dev) {
        nr = physNumberFromName(dev);
      }
      // Physical numbers run from 1 to 24, so 24 becomes 0 here and is set back to 24 below; 25
      // becomes 1.
      nr = (u16)(nr % 24);
      if (nr == 0) {
        nr = 24;
      }
      nr = uniquePhysNumber(nr, dev);
    } else {
      // Slots run from 1 to 23, so the remainder leaves a slot number as it is.
      nr = (u16)(nr % 24);
    }
    e->kind = (u8)kind;
    e->nr = nr;
    if (*dev) {
      copyText(e->device, sizeof e->device, dev);
    } else {
      // The drive letter repeats after eight numbers: with 'h', numbers 1 and 9 both give /dev/hda
      // and number 8 gives /dev/hdh. Image and virtual disks get such a made-up name too, as their
      // callers pass no device.
      snprintf(e->device, sizeof e->device, "/dev/%cd%c", letter, 'a' + (nr + 7) % 8);
    }
    if (description && *description) {
      copyText(e->description, sizeof e->description, description);
    } else {
      // Character 5 is the first letter after /dev/, so the wording is judged from the device name
      // alone.
      snprintf(e->description, sizeof e->description, "Physical disk %2hu (%s)", nr,
               e->device[5] == 's' ? "probably SCSI" : "likely IDE/USB/PC-CARD");
    }
    // The count goes up only after the entry is filled, as loops over the map stop at
    // pMediaMapped.
    pMediaMapped = disk;
    if (show) {
      showMapLine(disk);
    }
    zrvResetForcedGeo(disk);
    QX_TRACE(70, "type %c disk:%hu dev:'%s' desc:'%s'\n", kind, nr, e->device, e->description);
  }
  return trace.rc(rc);
}

// Only for these three store types is obj.disknr treated as an engine disk number that has to
// follow changes of the map.
static bool diskStore(const S_STOREINFO *si)
{
  return si->storeType == ZRV_ST_PHYSDISK || si->storeType == ZRV_ST_VIRTDISK ||
         si->storeType == ZRV_ST_RAWDISK;
}

// The order matters: stores are closed while the disk number still means this disk, the partition
// figures are read before anything moves, then the slot is freed, the entries shift down and the
// remaining stores are renumbered.
QXRC zrvDelMediaMapping(u16 disk, bool show)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvDelMediaMapping");
  if (disk == 0 || disk > pMediaMapped) {
    rc = ZRV_NOT_FOUND;
  } else {
    S_MEDIAMAP *e = &pMediaMap[disk];
    if (show) {
      QxPrint("\nRemoving partitionable media mapping for:\n");
      showMapLine(disk);
    }
    QX_TRACE(70, "Delete mapping for did: %hu, disknr:%hu devname:'%s'\n", disk, e->nr, e->device);
    // Every store on this disk goes first, so none keeps a handle that is
    // closed below or reads a slot that another disk takes later.
    for (u32 s = 0; s < ZRV_STORES; s++) {
      if (diskStore(&sti[s]) && (sti[s].DiskId == disk || sti[s].obj.disknr == disk)) {
        (void)zrvtClose(s);   // the mapping goes whatever the close says; writes were checked as made
      }
    }
    // The partitions of this disk leave the model with it: the ids of the
    // later disks' partitions drop by their count.
    u16 gone = 0, lastGone = 0;
    // The disk model may be absent or cover fewer disks than the map. Then gone stays 0 and no
    // partition number is changed below.
    if (zrvDiskInfo != nullptr && disk <= zrvDisks) {
      gone = zrvDiskInfo[disk].partitions;
      lastGone = zrvDiskInfo[disk].lastPid;
    }
    switch (e->kind) {
    // A physical entry has no slot to free, so only its count drops.
    case ZRV_MEDIA_PHYS: zrvPhysDisks--; break;
    case ZRV_MEDIA_IRAW: (void)zrvRemoveRawImageDisk(e->nr); break;   // its slot is in use: it cannot fail
    case ZRV_MEDIA_VIRT: (void)zrvRemoveVirtualDisk(e->nr); break;   // its slot is in use: it cannot fail
    default: break;
    }
    // The forced geometry is indexed by disk number as well and must move with the entry. Deleting
    // disk 2 of 4 moves 3 to 2 and 4 to 3, and the old place 4 is cleared.
    for (u16 d = disk; d < pMediaMapped; d++) {
      pMediaMap[d] = pMediaMap[d + 1];
      dskForcedGeo[d] = dskForcedGeo[d + 1];
    }
    pMediaMap[pMediaMapped] = S_MEDIAMAP{};
    dskForcedGeo[pMediaMapped] = S_FORCEDGEO{};
    pMediaMapped--;
    // Stores on later disks keep their medium: their numbers drop by one.
    for (u32 s = 0; s < ZRV_STORES; s++) {
      // DiskId is corrected for every store, whatever its type, while obj.disknr is corrected only
      // for disk stores.
      if (sti[s].DiskId > disk) {
        sti[s].DiskId--;
      }
      if (diskStore(&sti[s]) && sti[s].obj.disknr > disk) {
        sti[s].obj.disknr--;
        // If the removed disk held partitions 4 and 5, gone is 2 and lastGone is 5: a store on
        // partition 6 now refers to 4, and ids up to 5 stay as they are.
        if (gone != 0 && sti[s].obj.partid > lastGone) {
          sti[s].obj.partid = (u16)(sti[s].obj.partid - gone);
        }
      }
    }
  }
  return trace.rc(rc);
}

// A 0 for first or last means that end of the map. As last is cut to pMediaMapped, a first beyond
// it prints the headings only.
void zrvShowMediaMap(u16 first, u16 last)
{
  if (first == 0) first = 1;
  if (last == 0 || last > pMediaMapped) last = pMediaMapped;
  QxPrint("\nDisk  Zarvo  Disk   Image filename or\n");
  QxPrint(" id   type    nr    Linux device, and optional partionable media description\n");
  QxPrint("====  =====  ====   ===========================================================\n");
  for (u16 d = first; d <= last; d++) {
    showMapLine(d);
  }
  QxPrint("\n");
}

char zrvDid2DiskType(u16 disk)
{
  return (disk >= 1 && disk <= pMediaMapped) ? (char)pMediaMap[disk].kind : 0;
}

u16 zrvDid2RealDiskNr(u16 disk)
{
  return (disk >= 1 && disk <= pMediaMapped) ? pMediaMap[disk].nr : 0;
}

// Never returns null: a number outside the map gives the device of entry 0, which is /dev/null
// once zrvInitMediaMap has run.
const char *zrvDid2DeviceName(u16 disk)
{
  return (disk >= 1 && disk <= pMediaMapped) ? pMediaMap[disk].device : pMediaMap[0].device;
}

// Compares the number only and not the kind, and numbers are counted per kind. When physical disk
// 1 and virtual disk 1 are both mapped, the one with the lower disk number is returned.
u16 zrvRealDiskNr2Did(u16 nr)
{
  for (u16 d = 1; d <= pMediaMapped; d++) {
    if (pMediaMap[d].nr == nr) {
      return d;
    }
  }
  return 0;
}

// On Windows the devices are probed again at each call, so the answer can differ from the map;
// elsewhere the physical entries in the map are counted.
u16 zrvCountPhysicalDisks(void)
{
  if (qxPlatform.windows) {
    return zrvCountLeadingDisks();
  }
  u16 n = 0;
  for (u16 d = 1; d <= pMediaMapped; d++) {
    if (pMediaMap[d].kind == ZRV_MEDIA_PHYS) {
      n++;
    }
  }
  return n;
}

u16 zrvGetPhysicalDisks(void) { return zrvPhysDisks; }
u16 zrvGetPmImageDisks(void)  { return zrvIrawDisks; }

// Adds up the three counters rather than reading pMediaMapped, so a slot that is filled but not
// yet mapped is counted too.
u16 zrvGetDiskCount(bool verbose)
{
  u16 count = (u16)(zrvPhysDisks + zrvVirtDisks + zrvIrawDisks);
  if (verbose) {
    QxPrint("Number of disks   : %s%hu%s", CBY, count, CNN);
    if (zrvVirtDisks != 0 || zrvIrawDisks != 0) {
      QxPrint(", with %s%hu%s physical, %s%hu%s virtual and %s%hu%s images",
              CBY, zrvPhysDisks, CNN, CBY, zrvVirtDisks, CNN, CBY, zrvIrawDisks, CNN);
    }
    QxPrint("\n\n");
  }
  return count;
}

// Both the leading disk count and the start-up probe ask through this pointer, so one replacement
// covers them.
static ZRV_EXISTS_FUNC deviceExists = zrvLinuxDeviceExists;

// Returns the check used until now, so that the caller can put it back later.
ZRV_EXISTS_FUNC zrvSetDeviceExistsCheck(ZRV_EXISTS_FUNC check)
{
  ZRV_EXISTS_FUNC old = deviceExists;
  deviceExists = check ? check : zrvLinuxDeviceExists;
  return old;
}

u16 zrvCountLeadingDisks(void)
{
  std::vector<std::string> names;
  zrvPhysCandidates(&names);
  u16 n = 0;
  for (const std::string &name : names) {
    // If the first, second and fourth candidates exist, the count is 2.
    if (!deviceExists(name.c_str())) {
      break;
    }
    n++;
  }
  return n;
}

void zrvMapNumberedDisks(u32 max)
{
  // The system numbers its disks from 0; the first gap ends them.
  u16 count = max != 0 ? zrvCountLeadingDisks() : 0;
  // No device name is given, so the system's number i decides the entry and the name is made up
  // from it: disk 3 becomes /dev/hdc with the default letter.
  for (u16 i = 1; i <= count && i <= max && pMediaMapped < ZRV_MAX_DISKS; i++) {
    // a disk that cannot be mapped is left out of the list
    (void)zrvAddMediaMapping(ZRV_MEDIA_PHYS, i, nullptr, nullptr, false);
  }
  // The partitioning is read before disk 1 is selected; with an empty map neither step has a disk
  // to work on.
  if (pMediaMapped != 0) {
    (void)zrvHookReadDiskInfo(0);   // the disk list shows a disk that cannot be read
    // A disk that cannot be opened leaves the store empty, as if none was
    // selected; the disk list shows why.
    (void)zrvHookSelectDisk(1, 0, 0);
  }
}

// Rebuilds the map from nothing, with at most max physical disks. On Windows this also reads the
// partitioning and selects disk 1, while on other systems it only fills the map.
QXRC zrvInitMediaMap(u32 max)
{
  QxTraceScope trace("zrvInitMediaMap");
  for (auto &e : pMediaMap) {
    e = S_MEDIAMAP{};
  }
  // zrvDid2DeviceName hands out this name for numbers outside the map.
  strcpy(pMediaMap[0].device, "/dev/null");
  pMediaMapped = 0;
  zrvPhysDisks = 0;
  // Must come before the probing below, as the existence check records the devices it is refused.
  zrvClearDeviceRefusals();
  if (qxPlatform.windows) {
    zrvMapNumberedDisks(max);
    return trace.rc(0);
  }
  // Probed one by one.
  std::vector<std::string> candidates;
  zrvPhysCandidates(&candidates);
  for (const std::string &name : candidates) {
    if (zrvPhysDisks >= max || pMediaMapped >= ZRV_MAX_DISKS) {
      break;
    }
    // Number 0 makes zrvAddMediaMapping derive the number from the name.
    if (deviceExists(name.c_str())) {
      // a disk that cannot be mapped is left out of the list
      (void)zrvAddMediaMapping(ZRV_MEDIA_PHYS, 0, name.c_str(), nullptr, false);
    }
  }
  return trace.rc(0);
}

// Disk 0 stands for all disks. The first error is the one returned, but the remaining disks are
// still unmounted.
QXRC zrvmUnmountMedium(u16 disk, bool show)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvmUnmountMedium");
  if (disk != 0) {
    rc = zrvDelMediaMapping(disk, show);
  } else {
    // Going from the last disk down means no entry has to shift. pMediaMapped is always a valid
    // disk number here, so each round removes one and the loop ends.
    while (pMediaMapped > 0) {            // all of them, the last one first
      QXRC one = zrvDelMediaMapping(pMediaMapped, show);
      if (rc == 0) rc = one;
    }
  }
  if (pMediaMapped == 0) {
    zrvFreeDiskInfo();                    // no disk left: no stale model either
  } else if (rc == 0) {
    (void)zrvHookReadDiskInfo(0);   // the model is rebuilt as far as the disks read
  }
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Raw image disks

u16 zrvmGetFreeIrawSlot(void)
{
  for (u16 nr = 1; nr < ZRV_MEDIA_SLOTS; nr++) {
    if (zrvidisk[nr].handle == 0) {
      return nr;
    }
  }
  return 0;
}

// On success the slot owns the handle until zrvRemoveRawImageDisk closes it; on failure it stays
// with the caller, who must close it. The map is not touched here.
QXRC zrvMakeRawImageDisk(u32 cylinders, u32 heads, u32 sectors, u32 handle, const char *name, u16 *nrOut)
{
  QxTraceScope trace("zrvMakeRawImageDisk");
  QXRC rc = 0;
  u16 nr = zrvmGetFreeIrawSlot();
  // A handle of 0 is refused because it would leave the slot marked as free.
  if (nr == 0 || handle == 0) {
    rc = ZRV_NO_DEVICE;
  } else {
    S_IDISK *d = &zrvidisk[nr];
    d->cylinders = cylinders;
    d->heads     = heads;
    d->sectors   = sectors;
    d->handle    = handle;
    copyText(d->name, sizeof d->name, name);
    zrvIrawDisks++;
    if (nrOut) {
      *nrOut = nr;
    }
  }
  return trace.rc(rc);
}

// Closes the image file and frees the slot but leaves the map alone. For a mapped disk the way in
// is zrvDelMediaMapping, which closes the stores on it first.
QXRC zrvRemoveRawImageDisk(u16 nr)
{
  QxTraceScope trace("zrvRemoveRawImageDisk");
  QXRC rc = 0;
  if (nr == 0 || nr >= ZRV_MEDIA_SLOTS || zrvidisk[nr].handle == 0) {
    rc = ZRV_NO_DEVICE;
  } else {
    QX_TRACE(70, "Closing filehandle: %8.8x\n", zrvidisk[nr].handle);
    (void)zrvDevClose(zrvidisk[nr].handle);   // writes went through the store and were checked there
    zrvidisk[nr] = S_IDISK{};
    zrvIrawDisks--;
  }
  return trace.rc(rc);
}

// Each output may be null, and on failure none is written. nameOut needs room for ZRV_NAME_SIZE
// bytes. The handle still belongs to the slot, so the caller must not close it.
QXRC zrvGetIrawGeoHandle(u16 nr, char *nameOut, u32 *handleOut, u32 *cylindersOut, u32 *headsOut, u32 *sectorsOut)
{
  QX_TRACE(70, "Get info on IRAW disk number: %hu\n", nr);
  if (nr == 0 || nr >= ZRV_MEDIA_SLOTS || zrvidisk[nr].handle == 0) {
    return ZRV_NO_DEVICE;
  }
  const S_IDISK *d = &zrvidisk[nr];
  if (nameOut)      copyText(nameOut, ZRV_NAME_SIZE, d->name);
  if (handleOut)    *handleOut = d->handle;
  if (cylindersOut) *cylindersOut = d->cylinders;
  if (headsOut)     *headsOut = d->heads;
  if (sectorsOut)   *sectorsOut = d->sectors;
  return 0;
}

// Asked before a disk is created, so that a full map is reported before a file is opened or a slot
// taken.
static bool mapFull(void)
{
  if (pMediaMapped < ZRV_MAX_DISKS) {
    return false;
  }
  QxPrint("\nThe media map is full, no more than %u disks can be mounted\n", ZRV_MAX_DISKS);
  return true;
}

// An image file that cannot be used is reported with the system's reason.
[[nodiscard]] static QXRC checkImageFile(const char *path)
{
  struct stat st;
  int err = 0;
  if (stat(path, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  } else {
    FILE *f = QxFopenNoWait(path, "rb");
    if (f == nullptr) {
      // errno is saved at once, as later library calls may change it.
      err = errno;
    } else {
      fclose(f);
    }
  }
  if (err != 0) {
    QxPrint("\nImage file '%s' cannot be opened: %s\n", path, strerror(err));
    return zrvDevRc(err);
  }
  return 0;
}

// Opens the image through store 0 to learn its geometry, moves the open file into a slot and maps
// it. Store 0 is closed afterwards and the earlier default store is selected again, on failure
// too.
QXRC zrvmCreateRawImageDisk(const char *path)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvmCreateRawImageDisk");
  if (mapFull()) {
    rc = ZRV_NOT_FOUND;
  } else if (zrvmGetFreeIrawSlot() == 0) {
    QxPrint("\nNo free RawImage disk slot, at most %u image disks can be mounted\n", ZRV_MEDIA_SLOTS - 1);
    rc = ZRV_NO_DEVICE;
  } else if ((rc = checkImageFile(path)) == 0) {
    u32 current = zrvtGetDefaultStore();
    (void)zrvtSetDefaultStore(0);   // a store number below ZRV_STORES: it cannot fail
    rc = zrvtOpenFile(0, path, true);
    u32 handle = 0, cyl = 0, heads = 0, sects = 0;
    // This is a notice only: the image is still mounted.
    if (rc == 0 && zrvtGetLogicalSize(0) == 0) {
      QxPrint("\nImage file '%s' holds no whole sector: the disk has no sector to read\n", path);
    }
    if (rc == 0) {
      // The slot keeps this handle, so it has to outlive the close of store 0 below.
      handle = zrvtLogVolHandle(0, true);
      QX_TRACE(70, "Stolen  filehandle: %8.8x\n", handle);
      u32 readOnly = 0;
      if (zrva->readOnly && zrvDevOpen(path, false, &readOnly) == 0) {
        (void)zrvDevClose(handle);             // a read-only run keeps the image read-only
        handle = readOnly;
      }
      // The geometry is read while store 0 is still open, as the close comes before the slot is
      // filled.
      cyl   = zrvtGeoCylinders(0);
      heads = zrvtGeoHeads(0);
      sects = zrvtGeoSectors(0);
    } else {
      QxPrint("\nImage file '%s' cannot be opened\n", path);
    }
    (void)zrvtClose(0);   // a store used for reading only: nothing to lose at its close
    (void)zrvtSetDefaultStore(current);   // a store number below ZRV_STORES: it cannot fail
    u16 slot = 0;
    if (rc == 0) {
      // From here the slot owns the handle. If the mapping then fails, removing the slot closes
      // the file as well.
      rc = zrvMakeRawImageDisk(cyl, heads, sects, handle, path, &slot);
      if (rc != 0) {
        (void)zrvDevClose(handle);   // cleanup after the failure whose rc is returned
      }
    }
    if (rc == 0) {
      QxPrint("\nNew RawImage disk : %sI%hu%s created as disknr: %hu with Geo Cyl:%5u H:%3u S:%2u\n",
              CBY, slot, CNN, (u16)(pMediaMapped + 1), cyl, heads, sects);
      rc = zrvAddMediaMapping(ZRV_MEDIA_IRAW, slot, nullptr, path, true);
      if (rc != 0) {
        (void)zrvRemoveRawImageDisk(slot);   // cleanup after the failure whose rc is returned
      }
    }
  }
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Memory virtual disks from a size or a partition save file

bool zrvmTemplateListName(const char *templ, char *out, size_t size)
{
  const char *base = templ;
  for (const char *p = templ; *p; p++) {
    if (*p == '/' || *p == '\\') {
      base = p + 1;
    }
  }
  // The search starts after the last slash or backslash, so a dot in a directory name, as in
  // a.b/disk, is not taken for an extension.
  const char *dot = strrchr(base, '.');
  if (dot == nullptr || strlen(dot + 1) < 2 || strlen(templ) >= size) {
    return false;
  }
  strcpy(out, templ);
  size_t at = (size_t)(dot - templ) + 1;
  out[at] = 's';
  out[at + 1] = 'n';
  return true;
}

static bool parseGeoWord(const char *word, u32 *value)
{
  u64 v = 0;
  if (word == nullptr || *word == 0) {
    return false;
  }
  for (const char *p = word; *p; p++) {
    // The cast keeps characters above 127 from reaching isdigit as negative values, for which it
    // is not defined.
    if (!isdigit((u8)*p)) {
      return false;
    }
    v = v * 10 + (u64)(*p - '0');
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value cannot overflow however long the word is.
    if (v > 0xFFFFFFFFull) {
      return false;
    }
  }
  *value = (u32)v;
  // Zero is refused, since a disk needs at least one head and one sector.
  return v != 0;
}

// Tries the name as given, then with .pd1 to .pd8 added, so "disk" may open disk.pd1. The caller
// closes the file. On failure found holds the last name tried, so it means something only when a
// file is returned.
static FILE *openTemplate(const char *tmpl, char *found, size_t size)
{
  FILE *f = QxFopenNoWait(tmpl, "rb");
  if (f != nullptr) {
    copyText(found, size, tmpl);
    return f;
  }
  for (int n = 1; n <= 8; n++) {
    snprintf(found, size, "%s.pd%d", tmpl, n);
    f = QxFopenNoWait(found, "rb");
    if (f != nullptr) {
      return f;
    }
  }
  return nullptr;
}

// Geometry of a partition save file used as template: 0, 232 not found,
// 207 damaged.
[[nodiscard]] static QXRC readTemplate(const char *tmpl, char *found, size_t size, u32 *c, u32 *h, u32 *s)
{
  FILE *f = openTemplate(tmpl, found, size);
  if (f == nullptr) {
    QxPrint("Virtual template file *.PDx for '%s' not found\n", tmpl);
    return ZRV_NOT_FOUND;
  }
  // Zeroed first, so that a short file is parsed as zeros and not as leftover bytes; the check of
  // got below then rejects it.
  u8 header[512] = {};
  size_t got = fread(header, 1, sizeof header, f);
  fclose(f);

  const ZRV_PSAVE_HEADER *saved = zrvOnDisk<ZRV_PSAVE_HEADER>(header, sizeof header);
  // The saved text need not end in a zero byte, so it is copied into a buffer one byte larger and
  // closed there before sscanf reads it.
  char text[sizeof saved->text + 1];
  memcpy(text, saved->text, sizeof saved->text);
  text[sizeof text - 1] = 0;
  float version = 0;
  // Skips everything up to and including the first semicolon and reads the number after the word
  // version. The number is only traced and does not affect the result.
  if (sscanf(text, "%*[^;]%*c version %f", &version) != 1) {
    version = 5.06f;
  }
  QX_TRACE(70, ".PDX version detected: %2.2lf\n", (double)version);

  S_DISKINFO_FILE di{};
  memcpy(&di, saved->diskInfo, sizeof saved->diskInfo);
  u64 cylSize = (u64)di.heads * di.sectors;
  u64 total = (u64)di.cylinders * di.cylSize;
  // The stored cylinder size must equal heads times sectors, for example 255 * 63 = 16065. Bytes
  // altered in transfer usually break this match. The products are formed in 64 bits, so a large
  // value is seen as too large and does not wrap.
  if (got < sizeof header || cylSize != di.cylSize || di.cylinders == 0 || di.cylSize == 0 ||
      total > 0xFFFFFFFFull) {
    QxPrint("Invalid GEO '%u %u * %u = %u 'in template '%s'\n",
            di.cylinders, di.heads, di.sectors, di.cylSize, found);
    QxPrint("File may be damaged in transport (CR/LF translation ?)\n");
    return ZRV_INCONSISTENT;
  }
  *c = di.cylinders;
  *h = di.heads;
  *s = di.sectors;
  return 0;
}

// Builds a command line around the quoted file name and returns the result of running it. With
// disk 0 the number is left out, and after must bring its own leading space, as in " -data".
[[nodiscard]] static QXRC runQuoted(const char *fmtBefore, u16 disk, const char *file, const char *after)
{
  char quoted[600];
  char cmd[700];
  if (!zrvQuoteItem(file, quoted, sizeof quoted)) {
    QxPrint("\nFile name too long for a command: '%s'\n", file);
    return ZRV_BAD_FILENAME;
  }
  if (disk != 0) {
    snprintf(cmd, sizeof cmd, "%s %hu %s%s", fmtBefore, disk, quoted, after);
  } else {
    snprintf(cmd, sizeof cmd, "%s %s%s", fmtBefore, quoted, after);
  }
  return zrvMultiCommand(cmd, 1, 0, 1);
}

// The first word picks the source: none copies the geometry of the current store, a digit or '?'
// gives a size, and anything else names a template, so a template name that starts with a digit is
// read as a size. A failing restore or import returns its error but leaves the new disk mounted.
QXRC zrvmCreateVirtualDisk(u32 argc, const char *tmpl, const char *heads, const char *sectors)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvmCreateVirtualDisk");
  u32 store = zrvtGetDefaultStore();
  // The current store's geometry is the starting point; heads or sectors not given on the command
  // keep these values.
  u32 c = zrvtGeoCylinders(store);
  u32 h = zrvtGeoHeads(store);
  u32 s = zrvtGeoSectors(store);
  char descr[ZRV_MEDIA_DESCR] = "";
  // Stays empty unless a template is used, and this later decides whether a restore is run.
  char templ[ZRV_NAME_SIZE] = "";
  tmpl    = tmpl ? tmpl : "";
  heads   = heads ? heads : "";
  sectors = sectors ? sectors : "";

  if (mapFull()) {
    rc = ZRV_NOT_FOUND;
  } else if (zrvvGetFreeVirtSlot() == 0) {
    QxPrint("\nNo free virtual disk slot, at most %u virtual disks can be mounted\n", ZRV_MEDIA_SLOTS - 1);
    rc = ZRV_NO_DEVICE;
  } else if (argc < 2) {
    char text[ZRV_DESCR_SIZE] = "";
    snprintf(descr, sizeof descr, "Like : %s", zrvtStoreDescription2(store, text));
  } else if (tmpl[0] == '?' || isdigit((u8)tmpl[0])) {
    char size[96];
    if (tmpl[0] == '?') {
      // '?' asks for the size of the current store, passed on as a sector count: 1000 sectors
      // become "1000,s".
      snprintf(size, sizeof size, "%u,s", zrvtGetLogicalSize(store));
    } else {
      copyText(size, sizeof size, tmpl);
    }
    if ((argc > 2 && !parseGeoWord(heads, &h)) || (argc > 3 && !parseGeoWord(sectors, &s))) {
      QxPrint("\nInvalid geometry for a virtual disk: heads '%s', sectors '%s'\n", heads, sectors);
      rc = ZRV_BAD_VALUE;
    } else {
      S_MCSNUMBER rec;
      zrvMcsPreset(&rec, "");
      rc = zrvParseCylinderSize(size, h, s, ZRV_VSECTOR, &rec);
      c = rec.value;
      if (rc == 0 && c == 0) {
        QxPrint("\nInvalid size for a virtual disk: '%s'\n", tmpl);
        rc = ZRV_BAD_VALUE;
      }
    }
    snprintf(descr, sizeof descr, "Using size/geo : %s %s %s", size, heads, sectors);
  } else {
    rc = readTemplate(tmpl, templ, sizeof templ, &c, &h, &s);
    copyText(descr, sizeof descr, templ);
  }

  // Applies to all three sources. With 255 heads and 63 sectors, 267349 cylinders still pass and
  // 267350 are too many.
  if (rc == 0 && (c == 0 || h == 0 || s == 0 || (u64)c * h * s > 0xFFFFFFFFull)) {
    QxPrint("\nGeometry Cyl:%u H:%u S:%u does not fit a disk of 32-bit sector numbers\n", c, h, s);
    rc = ZRV_BAD_VALUE;
  }
  u16 slot = 0;
  u16 disk = 0;
  if (rc == 0) {
    rc = zrvMakeVirtualDisk(c, h, s, &slot);
  }
  if (rc == 0) {
    disk = zrvGetDiskCount(false);
    QxPrint("\nNew virtual disk  : %sV%hu%s created as disknr: %hu with Geo Cyl:%5u H:%3u S:%2u\n",
            CBY, slot, CNN, disk, c, h, s);
    // Mapped before the restore below, because prestore addresses the disk by its number.
    rc = zrvAddMediaMapping(ZRV_MEDIA_VIRT, slot, nullptr, descr, true);
    if (rc != 0) {
      (void)zrvRemoveVirtualDisk(slot);   // cleanup after the failure whose rc is returned
    } else {
      (void)zrvHookReadDiskInfo(0);   // the model is rebuilt as far as the disks read
    }
  }
  // rc must be 0 as well, since a failed template search leaves its last tried name in templ.
  if (rc == 0 && templ[0] != 0) {
    QxPrint("Run PRESTORE from : %s%s%s to new Virtual disk %sV%hu%s (disk %hu)\n",
            CBG, templ, CNN, CBY, slot, CNN, disk);
    // A restore or import the operator declined answers 0 too; only one
    // that wrote to the disk is told as done.
    u32 writes = zrvGetVdiskWrites(slot);
    rc = runQuoted("prestore -c-", disk, templ, "");
    if (rc == 0) {
      if (zrvGetVdiskWrites(slot) != writes) {
        QxPrint("\nNew virtual disk  : %sV%hu%s (disk %hu) partitions initialized using %s%s%s\n",
                CBY, slot, CNN, disk, CBG, templ, CNN);
      }
      char list[ZRV_NAME_SIZE];
      FILE *f = nullptr;
      // The sector list is optional: without a matching name or a file that opens, the import is
      // skipped and rc stays 0.
      if (zrvmTemplateListName(templ, list, sizeof list) && (f = QxFopenNoWait(list, "rb")) != nullptr) {
        fclose(f);
        QxPrint("Run  IMPORT  from : %s%s%s to new Virtual disk %sV%hu%s (disk %hu)\n",
                CBG, list, CNN, CBY, slot, CNN, disk);
        // Counted afresh, so that sectors written by the restore are not taken for imported ones.
        writes = zrvGetVdiskWrites(slot);
        rc = runQuoted("import", 0, list, " -data");
        if (rc == 0 && zrvGetVdiskWrites(slot) != writes) {
          QxPrint("\nNew virtual disk  : %sV%hu%s (disk %hu) imported sectors from list %s%s%s\n",
                  CBY, slot, CNN, disk, CBG, list, CNN);
        }
      }
    }
    QxPrint("\n");
  }
  return trace.rc(rc);
}
