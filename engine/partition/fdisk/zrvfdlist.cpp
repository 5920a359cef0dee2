// FDISK commands that select and walk a disk and that mount and unmount
// media: DISK, WALK, MOUNT / VIRTUAL, UNMOUNT.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include "support/ondisk/mbr.h"
#include "support/qxstring.h"
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

static const char *cmd_walk[] = {
  "",
  "Select specified disk and display MBR contents, 'walk' shows EBR's too",
  "",
  " Usage: DISK | WALK  [options]  [disk-nr]",
  "",
  "   disk-nr      : disk number to open/show, default is current or first",
  "",
  "   -r           : reset previously forced geometry",
  "   -q           : quiet, select disk, minimal display detail",
  "   -R           : open the disk in Read-only  mode",
  "   -R-          : force the disk in Read-write mode",
  "",
  nullptr
};

#define WALK_MAX_EBRS 81     // a longer chain is taken for a loop

static bool tableSector(u8 type)
{
  return type == ZST_MBR || type == ZST_EBR;
}

// The first link of the table sector just shown (rbuf) when it leads past
// the end of the disk, else L32_NONE: the display leaves nothing to follow
// there, and the chain is broken.
static u32 linkPastDisk(u8 type)
{
  if (!tableSector(type)) {
    return L32_NONE;
  }
  u32 store = zrvtGetDefaultStore();
  u32 tablePsn = zrvtLSN2Psn(store, nav.thisLsn);
  const ZRV_MBR *table = zrvOnDisk<ZRV_MBR>(rbuf, SECTORSIZE);
  for (const ZRV_PT_ENTRY &e : table->entry) {
    if (!zrvIsExtendedType(e.type)) {
      continue;
    }
    // a link in an EBR counts from the first EBR, one in the MBR from 0
    u64 psn = (type == ZST_EBR && tablePsn != 0 ? (u64)zrvEbrBase() : 0) + e.relStart.get();
    if (psn > 0xFFFFFFFFull || zrvtPsn2LSN(store, (u32)psn) == L32_NONE) {
      return psn > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)psn;
    }
  }
  return L32_NONE;
}

// The EBR chain after the MBR shown last; every backward link is a possible
// loop, a link to the same sector or back to the first backward target is one.
// A link past the end of the disk ends it too.
[[nodiscard]] static QXRC walkChain(u8 type)
{
  QXRC rc = 0;
  u32 firstBack = 0;
  bool haveBack = false;
  u32 ebrs = 0;
  if (type == 'A') {
    // An Apple map with a PC table walks as an MBR; one without has no
    // EBR to link to (the sector after it is the partition map)
    if (!zrvHasTableSignature(rbuf)) {
      return 0;
    }
    type = ZST_MBR;
  }
  while (rc == 0 && !QxAbort()) {
    if (nav.down == 0) {
      u32 past = linkPastDisk(type);
      if (past != L32_NONE) {
        QxPrint("\nLink to next  EBR : ");
        zrvLsx("", past, CNG, "\n");
        QxPrint("\nERROR: links to an EBR beyond the end of the disk!\n");
        rc = ZRV_INCONSISTENT;
      }
      break;
    }
    if (tableSector(type)) {
      QxPrint("\nLink to next  EBR : ");
      zrvLsx("", nav.down, CNG, "\n");
      if (nav.down <= nav.thisLsn) {
        if (nav.down == nav.thisLsn) {
          QxPrint("\nERROR: links to same EBR sector, forming illegal logical loop!\n");
          rc = ZRV_INCONSISTENT;
          break;
        }
        if (haveBack && nav.down == firstBack) {
          QxPrint("\nERROR: links BACK to earlier EBR, forming illegal logical loop!\n");
          rc = ZRV_INCONSISTENT;
          break;
        }
        QxPrint("\nWARNING: links BACK to an earlier EBR sector, illegal order!\n");
        if (!haveBack) {
          firstBack = nav.down;
          haveBack = true;
        } else if (zrva->batch ||
                   !QxConfirm(0, "Next EBR at %8.8X is a BACKWARD link from the current EBR %8.8X\n\n"
                                 "Do you want to follow the link anyway, risking a logical loop ? [Y/N] : ",
                              nav.down, nav.thisLsn)) {
          rc = ZRV_INCONSISTENT;
          break;
        }
      }
      if (++ebrs > WALK_MAX_EBRS) {
        u32 cylSize = zrvtGeoHeads(zrvtGetDefaultStore()) * zrvtGeoSectors(zrvtGetDefaultStore());
        QxPrint("Too many EBRs now : %u, possible loop! Last EBR at %8.8X, Cyl:%u\n",
                ebrs, nav.down, cylSize ? nav.down / cylSize : 0);
        rc = ZRV_INCONSISTENT;
        break;
      }
    }
    u8 shown = 0;
    rc = zrvReadAnDisplay(nav.down, &shown);
    type = shown;
    if (rc == 0 && !tableSector(type)) {
      QxPrint("\nShown sector type : %s", CBR);
      zrvShowSectorType(type);
      QxPrint("%s is unexpected, should be MBR or EBR!\n", CNN);
      rc = ZRV_TYPE_MISMATCH;
    }
  }
  return rc;
}

QXRC zrvFdskCmdWalk(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_walk);
    return 0;
  }
  const char *arg = QxaArg(1);
  u64 v = 0;
  // not given or "." is the current disk; any other word must be a number
  if (arg[0] != 0 && arg[0] != '.' && zrvWholeNumber(arg, strlen(arg), 0xFFFF, false, &v) != 0) {
    QxPrint("Invalid disk number: %s\n", arg);
    return ZRV_BAD_VALUE;
  }
  u16 disk = (u16)v;
  if (disk == 0 && arg[0] != '0') {
    disk = zrva->SINF->disknr ? zrva->SINF->disknr : 1;
  } else if (disk > zrvGetDiskCount(false)) {
    // a disk named that is not there: said so, and the mode stays
    QxPrint("Invalid disk number: %s\n", arg);
    zrva->zrv_number = zrvGetDiskCount(false);
    return ZRV_BAD_VALUE;
  }
  QXRC rc = 0;
  if (zrva->FsModeId != ZRV_MODE_FDISK) {
    (void)zrvFsClose();   // a mode left always ends in the empty one
    S_OBJINFO *obj = zrva->SINF;
    obj->p = nullptr;
    obj->disknr = 0;
    obj->partid = 0;
    strcpy(obj->drive, "--");
    strcpy(obj->fsname, "FDISK");
    rc = zrvFdskInit(obj->fsname);
  }
  if (rc == 0) {
    u32 store = zrvtGetDefaultStore();
    rc = zrvSelectDisk(disk, QxaOption(QXA_CUR, 'q') ? 0 : 1, QxaOptionYes(QXA_CUR, 'r') ? 1 : 0);
    if (QxaOption(QXA_CUR, 'R')) {
      (void)zrvtSetReadOnly(store, true, QxaOptionYes(QXA_CUR, 'R'));   // a store that stays read-only says so itself
    }
    if (rc == 0 && !QxaOption(QXA_CUR, 'q')) {
      (void)zrvtDiskGeometry(store, 0, 0, 0, 0, 0, false, true);   // an open store: it cannot fail
      u8 shown = 0;
      rc = zrvReadAnDisplay(0, &shown);
      if (rc == 0 && strcasecmp(word, "walk") == 0) {
        rc = walkChain(shown);
      }
    }
  }
  zrva->zrv_number = zrvGetDiskCount(false);
  return rc;
}

static void mountUsage(const char *word)
{
  QxPrint("\nMount a new partitionable medium (Zarvo 'disk' object)\n\n");
  QxPrint(" Usage: %s  [option  [descr]] | PDxFile | size  [geoHead  [geoSect]]\n\n"
          "  option    = Type and specification for medium to mount:\n\n"
          "              -r:'file' : RAW Image file\n"
          "              -p:device : Disk or other devicename\n"
          "                          descr = Description for physical disk\n"
          "                                 (valid with the -p option only)\n\n"
          "              -v        : Virtual, in memory disk (Zarvo internal)\n\n", word);
  QxPrint("  PDxFile   = PDx filename to be used as template for virtual\n"
          "  size      = Virt size in MiB, or in cylinders for nn,c\n"
          "  geoHead   = Virt nr of heads   to use for geometry, default 255\n"
          "  geoSect   = Virt nr of sectors to use for geometry, default 63\n");
}

// The text value of a name option (-r:'file', -p:device); a number is the
// name as typed in decimal. False when the option has no value.
static bool optionName(char option, char *out, size_t size)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o == nullptr) {
    return false;
  }
  if (o->type == QXA_STRING && o->value.string[0] != 0) {
    snprintf(out, size, "%s", o->value.string);
    return true;
  }
  if (o->type == QXA_NUMBER) {
    snprintf(out, size, "%u", o->value.number);
    return true;
  }
  return false;
}

QXRC zrvFdskCmdMount(const char *word)
{
  u32 argc = QxaGetArgc(QXA_CUR);
  int kinds = 0;
  for (char c : {'p', 'r', 'c', 'v'}) {
    kinds += QxaOption(QXA_CUR, c) ? 1 : 0;
  }
  bool fileOpt = QxaOption(QXA_CUR, 'r') || QxaOption(QXA_CUR, 'c');
  char name[ZRV_DEVICE_MAX];
  if (QxaOption(QXA_CUR, '?')) {
    mountUsage(word);
    return 0;
  }
  // A mount that cannot be made as asked ("-r disk.img" for "-r:disk.img",
  // two kinds at once) mounts nothing: a script must not go on as if the
  // disk were there.
  if (kinds > 1 || (fileOpt && argc > 1) ||
      ((QxaOption(QXA_CUR, 'r') || QxaOption(QXA_CUR, 'p')) &&
       !optionName(QxaOption(QXA_CUR, 'r') ? 'r' : 'p', name, sizeof name))) {
    mountUsage(word);
    return ZRV_BAD_VALUE;
  }
  u16 before = pMediaMapped;
  QXRC rc = 0;
  if (QxaOption(QXA_CUR, 'p')) {
    if (zrvLinuxDeviceExists(name)) {
      rc = zrvAddMediaMapping(ZRV_MEDIA_PHYS, 0, name, QxaArg(1), true);
    } else if (int err = zrvDeviceRefusal(name); err != 0) {
      QxPrint("\nDevice '%s' cannot be opened: %s\n", name, strerror(err));
      errno = err;
      rc = QxRcFromErrno();
    } else {
      QxPrint("\nDevice '%s' does not exist!\n", name);
      rc = ZRV_NOT_FOUND;
    }
  } else if (QxaOption(QXA_CUR, 'r')) {
    rc = zrvmCreateRawImageDisk(name);
  } else if (QxaOption(QXA_CUR, 'c')) {
    QxPrint("\nCompressed images not supported yet ...\n");
  } else {
    rc = zrvmCreateVirtualDisk(argc, QxaArg(1), QxaArg(2), QxaArg(3));
  }
  if (rc == 0 && pMediaMapped > before) {
    if (QxaOption(QXA_CUR, 'o') && !QxaOptionYes(QXA_CUR, 'o')) {
      (void)zrvReadDiskInfo(0);   // the reader shows its errors
      zrvFdskSingleAutoShow(0);
    } else {
      // "part -g" rebuilds the model itself: one build, so its warnings once.
      u16 disks = zrvGetDiskCount(false);
      char option[24], number[8];
      snprintf(option, sizeof option, "-g -d:%hu", disks);
      snprintf(number, sizeof number, "%hu", disks);
      const char *values[] = {number};
      (void)zrvRunTyped("part", nullptr, 0, option, 1);   // the listing after the disk's own rc
      QXRC listed = QxAbort() ? 0 : zrvRunTyped("disk", values, 1, "-q -w-", 1);
      // mounted, but its first sector lies past its end (an image of less
      // than a sector): the mount says so in its rc, as the listing did
      if (listed == ZRV_SN_LIMIT) rc = listed;
    }
  }
  return rc;
}

QXRC zrvFdskCmdUnmount(const char *word)
{
  bool last = QxaOption(QXA_CUR, 'l');
  if (QxaOption(QXA_CUR, '?') || (QxaGetArgc(QXA_CUR) < 2 && !last)) {
    QxPrint("Unmount mapped partionable medium\n\n");
    QxPrint(" Usage: %s  [disk | * | -l]\n\n"
            "  disk = Zarvo id of DISK to unmount\n"
            "  *    = Unmount ALL disks\n"
            "  -l   = Unmount LAST disk\n", word);
    return 0;
  }
  u16 disk = 0;
  if (last) {
    disk = pMediaMapped;
  } else {
    // "*" (or 0) is every disk; anything but a number that names one
    // unmounts nothing.
    const char *arg = QxaArg(1);
    u64 v = 0;
    bool ok = strcmp(arg, "*") == 0 || isdigit((u8)arg[0]);
    for (const char *p = arg; ok && *p && strcmp(arg, "*") != 0; p++) {
      ok = isdigit((u8)*p) && (v = v * 10 + (u64)(*p - '0')) <= 0xFFFF;
    }
    if (!ok) {
      QxPrint("Invalid disk number: %s\n", arg);
      return ZRV_BAD_VALUE;
    }
    disk = (u16)v;
  }
  QxPrint("\n");
  return zrvmUnmountMedium(disk, true);
}

