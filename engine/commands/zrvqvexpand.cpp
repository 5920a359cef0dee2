// Image expand: a raw disk image made larger, to a whole number of
// cylinders, with its new sectors zero.
#include "engine/commands/zrvcommands.h"
#include "engine/commands/image/zrvimage.h"
#include <cstdio>
#include <cstring>
#include <vector>

#define EXPAND_MAX_SECTORS 0xFFFFFFFFull    // sector numbers are 32 bits

static void expandUsage(const char *word)
{
  const char *prog = QxGetBaseName(QxaGetArgv(QXA_1ST, 0));
  QxPrint("\nExpand Qenvox standard (RAW) imagefile to a larger size\n\n Usage: %s  filename  newSize  [geoHead  "
          "[geoSect]]\n\n  newSize = desired size in MiB, GiB or Cylinders (mcs-number)\n            default is MiB; "
          "use n,g for GiB, n,c for cylinders\n\n  geoHead = nr of heads   to use for geometry, default 255\n  "
          "geoSect = nr of sectors to use for geometry, default 63\n\n  -t      : test modus, no real expand of the "
          "imagefile\n  -z-     : write last-sector only (leaves garbage in DOS!)\n", word);
  QxPrint("\n Use the '-q -G' switches to surpress normal output, and enable\n error messages and a percentage "
          "progress on STDOUT, to drive\n a GUI frontend progress indicator.  Example invocation:\n\n %s -q -G %s "
          "x:\\vmfile.hdd 3,g\n", prog, word);
}

// A complaint, on standard output too in GUI mode; the shell explains the
// rc after it, so the front end also gets the line of its number.
static void expandMessage(const char *text)
{
  zrvGuiStdMessage(text);
}

// True when the first sector starts with one of the image-file signatures.
static bool imageFileHeader(u32 store)
{
  if (sti[store].Sectors == 0) return false;
  std::vector<u8> first(zrvtGetSectorSize(store), 0);
  if (zrvtRead(store, 0, 1, first.data()) != 0) return false;
  return zrvImgIsHeader(first.data(), first.size()) || zrvImgIsQpack(first.data(), first.size());
}

// A geometry argument: empty or 0 keeps the default; false for anything
// that is not a number of 1 to max.
static bool geometryArg(const char *text, u32 max, u32 *value)
{
  if (text[0] == 0) return true;
  u32 v = 0;
  if (QxaReadNumber(text, QXA_CLASS_OPTION, &v, nullptr) != 0 || v > max) return false;
  if (v != 0) *value = v;
  return true;
}

QXRC zrvCmdQvExpand(const char *word)
{
  QxTraceScope trace("zrvCmdQvExpand");
  const char *a1 = QxaArg(1);
  if (QxaGetArgc(QXA_CUR) < 3 || strcmp(a1, "?") == 0 || strcmp(a1, "-?") == 0 || QxaOption(QXA_CUR, '?')) {
    expandUsage(word);
    return trace.rc(0);
  }
  u32 store = zrvtGetDefaultStore();
  char name[ZRV_NAME_SIZE];
  if (strlen(a1) + 5 > sizeof name) {
    expandMessage("Image file name is too long!");
    return trace.rc(ZRV_BAD_VALUE);
  }
  snprintf(name, sizeof name, "%s", a1);
  QxFnameExtension(name, "hdd");
  // Opened as the current store without choosing a mode, as "im -fs-".
  (void)zrvFsClose();   // a mode left always ends in the empty one
  S_OBJINFO *obj = zrva->SINF;
  obj->p = nullptr;
  obj->disknr = 0;
  obj->partid = 0;
  snprintf(obj->drive, sizeof obj->drive, "--");
  QXRC rc = zrvtOpenFile(store, name, true);
  if (rc != 0) {
    char text[ZRV_NAME_SIZE + 40];
    snprintf(text, sizeof text, "Image file '%s' not found", name);
    expandMessage(text);
    return trace.rc(rc);
  }
  snprintf(obj->drive, sizeof obj->drive, "%.*s", (int)sizeof obj->drive - 1, name);
  // Zeros appended to an image file (headed or compressed) damage it:
  // only a raw disk image grows.
  if (imageFileHeader(store)) {
    char text[ZRV_NAME_SIZE + 80];
    snprintf(text, sizeof text, "Image file '%s' is no RAW image, it starts with an imagefile header", name);
    expandMessage(text);
    return trace.rc(ZRV_BAD_VALUE);
  }

  u32 heads = zrvtGeoHeads(store);
  u32 sectors = zrvtGeoSectors(store);
  u16 bps = zrvtGetSectorSize(store);
  if (!geometryArg(QxaArg(3), 255, &heads) || !geometryArg(QxaArg(4), 63, &sectors) ||
      heads == 0 || sectors == 0) {
    expandMessage("Invalid geometry, heads must be 1 to 255 and sectors 1 to 63");
    return trace.rc(ZRV_BAD_VALUE);
  }
  const char *sizeText = QxaArg(2);
  S_MCSNUMBER size;
  zrvMcsPreset(&size, "");
  // The size must start with a digit: the parser reads any other text as 0.
  if (sizeText[0] < '0' || sizeText[0] > '9' || zrvParseCylinderSize(sizeText, heads, sectors, bps, &size) != 0 ||
      size.value == 0) {
    expandMessage("Invalid new size, give a number of MiB, n,g for GiB or n,c for cylinders");
    return trace.rc(ZRV_BAD_VALUE);
  }
  u64 newSize = (u64)size.value * heads * sectors;
  u32 oldSize = sti[store].Sectors;
  if (newSize > EXPAND_MAX_SECTORS) {
    expandMessage("New size is too large for an image file");
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (newSize <= oldSize) {
    expandMessage("New size is not larger than the current size");
    return trace.rc(ZRV_BAD_VALUE);
  }

  sti[store].Sectors = (u32)newSize;   // the image grows: the geometry takes the new end as the store's
  rc = zrvtDiskGeometry(store, 0, size.value, heads, sectors, 0, true, true);
  if (rc == 0) {
    QxPrint("\nExpanding image to: ");
    zrvSizeBps("", (u32)newSize, bps, "  Please wait ...\n\n");
    if (QxaOption(QXA_CUR, 't') || QxaOption(QXA_CUR, '~')) {
      QxPrint("Just testing!\n");
      QxSleepMsec(2000);
    } else if (QxaOption(QXA_CUR, 'z') && !QxaOptionYes(QXA_CUR, 'z')) {
      std::vector<u8> last(bps, 0);
      rc = zrvtWrite(store, (u32)(newSize - 1), 1, last.data());
    } else {
      static const u8 pattern[16] = {0};
      rc = zrvWipeArea(oldSize, (u32)(newSize - oldSize), true, false, pattern, sizeof pattern);
    }
    QxPrint("\nFinished.\n");
  }
  return trace.rc(rc);
}
