// Image commands: "image" (alias "sim"), "restore" (alias "wrim"), "raw2imz"
// and "imz2raw", and the binding of the image writer and reader to the
// current store.
#include "engine/commands/image/zrvimage.h"
#include "engine/core/zrvdevice.h"
#include "support/qxstream.h"
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <string>

// Help item numbers that the save and the restore prompt hand to QxConfirm.
#define ZIMG_HELP_SAVE    5005
#define ZIMG_HELP_RESTORE 5006

// ---------------------------------------------------------------------------
// The current store as an image object

static u32 storeOf(void *ctx) { return (u32)(uintptr_t)ctx; }

// Each callback finds its store number in the context pointer itself, so no memory stands behind
// it. The end of the request is summed in 64 bits: lsn 0xFFFFFFFF with count 2 gives 0x100000001
// and is refused, where a 32-bit sum would wrap to 1 and pass. A request that reaches past the end
// is refused whole, not shortened.
[[nodiscard]] static QXRC storeRead(void *ctx, u32 lsn, u32 count, u8 *buf)
{
  u32 store = storeOf(ctx);
  if ((u64)lsn + count > zrvtGetLogicalSize(store)) return ZRV_SN_LIMIT;
  return zrvtRead(store, lsn, count, buf);
}

// Refused as a whole when it reaches past the store: a write is never cut.
[[nodiscard]] static QXRC storeWrite(void *ctx, u32 lsn, u32 count, const u8 *buf)
{
  u32 store = storeOf(ctx);
  // An area that ends exactly at the logical size passes: with 100 sectors, lsn 90 and count 10
  // are written, count 11 gives ZRV_SN_LIMIT before anything reaches the store.
  if ((u64)lsn + count > zrvtGetLogicalSize(store)) return ZRV_SN_LIMIT;
  return zrvtWriteBulk(store, lsn, count, buf);
}

// Zeroing keeps to the same limit as a write, checked before the first sector is touched.
[[nodiscard]] static QXRC storeZero(void *ctx, u32 lsn, u32 count)
{
  u32 store = storeOf(ctx);
  if ((u64)lsn + count > zrvtGetLogicalSize(store)) return ZRV_SN_LIMIT;
  return zrvtZero(store, lsn, count);
}

// The answer is a plain yes or no, so an area past the end reads as false and not as an error
// code.
static bool storeHole(void *ctx, u32 lsn, u32 count)
{
  u32 store = storeOf(ctx);
  if ((u64)lsn + count > zrvtGetLogicalSize(store)) return false;
  return zrvtHole(store, lsn, count);
}

// The context is ignored: zrvFsAllocated takes nothing but the sector number.
static u32 storeAllocated(void *, u32 lsn)
{
  return zrvFsAllocated(lsn);
}

// An image-file store grows to the size a restore needs.
[[nodiscard]] static QXRC storeGrow(void *ctx, u32 sectors)
{
  u32 store = storeOf(ctx);
  S_STOREINFO *si = &sti[store];
  // A count of 0 has no last sector: the sum below would give the sector before the base, or wrap
  // around when the base is 0.
  if (si->storeType != ZRV_ST_IMAGE || sectors == 0) return ZRV_BAD_VALUE;
  // The count is taken from the base of the store: base 0x100 with 0x50 sectors makes 0x14F the
  // last sector, and Sectors must then be at least 0x150.
  u64 last = (u64)si->basePsn + sectors - 1;
  if (last >= L32_NONE) return ZRV_SN_LIMIT;
  // Sectors is only raised here, a store that is already larger keeps its value. L32_NONE is no
  // real count and is replaced although it compares as the larger number.
  if (si->Sectors == L32_NONE || si->Sectors < last + 1) si->Sectors = (u32)(last + 1);
  // The limits are a first and a last sector, both inclusive, so last is passed and not last + 1.
  // They cover just the area asked for, also when the store holds more.
  zrvtLogicalLimits(store, si->basePsn, (u32)last);
  return 0;
}

// The explanation of a failed image write names the first sector that did
// not reach the file.
static void storeFailedAt(void *ctx, u32 lsn)
{
  S_STOREINFO *si = &sti[storeOf(ctx)];
  // The lsn counts from the start of the object, lastAccessed from that of the store, so the base
  // is added. The 64-bit sum is capped one below L32_NONE, so it can neither wrap nor turn into
  // that marker.
  si->lastAccessed = (u32)std::min<u64>((u64)si->basePsn + lsn, L32_NONE - 1);
}

// Fills the object that the image writer and reader work on from the default store. It may be used
// only after a return of 0, as the error returns leave before the callbacks are set. The sector
// count is the one at this moment, while the callbacks ask the store for its size on each call and
// so follow a store that has grown.
QXRC zrvImgStoreObject(S_IMGOBJ *o)
{
  QxTraceScope trace("zrvImgStoreObject");
  u32 store = zrvtGetDefaultStore();
  S_STOREINFO *si = &sti[store];
  *o = S_IMGOBJ{};
  if (si->storeType == ZRV_ST_UNUSED) return trace.rc(ZRV_NO_DEVICE);
  char d[ZRV_DESCR_SIZE + 64];
  // The store number travels as the pointer value and storeOf casts it back; it must never be
  // dereferenced or freed.
  o->ctx = (void *)(uintptr_t)store;
  o->bps = zrvtGetSectorSize(store);
  o->sectors = zrvtGetLogicalSize(store);
  o->basePsn = si->basePsn;
  o->bufSectors = zrvGetBufferSize(store, 'b', ZIMG_MAXBUF);
  // The buffer size comes back as a plain number, so a refused one has to be asked for separately,
  // before anything is sized by it.
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  o->imageFile = si->storeType == ZRV_ST_IMAGE;
  // Both description calls share d, which is emptied before each of them. The text is copied into
  // the object because d ends with this function.
  d[0] = 0;
  snprintf(o->desc1, sizeof o->desc1, "%s", zrvtStoreDescription1(store, d));
  d[0] = 0;
  snprintf(o->desc2, sizeof o->desc2, "%s", zrvtStoreDescription2(store, d));
  o->read = storeRead;
  o->write = storeWrite;
  // Without an allocation function for the filesystem the callback stays null, so a user of the
  // object has to test it before a call.
  o->allocated = zrva->FsAllocated ? storeAllocated : nullptr;
  o->grow = storeGrow;
  o->zero = storeZero;
  o->hole = storeHole;
  o->failedAt = storeFailedAt;
  return trace.rc(0);
}

// This and the next three functions bind the store that is current at the time of the call to an
// object on their own stack. When the binding fails, its code is returned and the writer or reader
// is not started.
QXRC zrvSaveImageAs(u32 start, u32 size, const char *name, u32 flags, u64 limit)
{
  QxTraceScope trace("zrvSaveImageAs");
  S_IMGOBJ o;
  QXRC rc = zrvImgStoreObject(&o);
  return trace.rc(rc ? rc : zrvImgSaveAs(&o, start, size, name, flags, limit));
}

// The output values are passed straight on to the writer, so they stay untouched when the store
// cannot be bound.
QXRC zrvSaveImageFile(u32 start, u32 todo, const char *name, u32 flags, u32 fileNr,
                      u64 limit, u64 *total, u32 *lastLsn, u32 *readFails, u32 *used)
{
  QxTraceScope trace("zrvSaveImageFile");
  S_IMGOBJ o;
  QXRC rc = zrvImgStoreObject(&o);
  return trace.rc(rc ? rc : zrvImgSaveFile(&o, start, todo, name, flags, fileNr, limit, total, lastLsn, readFails, used));
}

// The reader behind this goes on to the next numbered file for as long as a file ends with
// ZRV_PENDING, so name is that of the first file.
QXRC zrvWriteImageTo(u32 start, u32 size, u32 flags, const char *name)
{
  QxTraceScope trace("zrvWriteImageTo");
  S_IMGOBJ o;
  QXRC rc = zrvImgStoreObject(&o);
  return trace.rc(rc ? rc : zrvImgWriteTo(&o, start, size, flags, name));
}

// Handles a single file of an image. On entry count holds the size of the whole restore, and it
// comes back as the size the reader ended with. lastLsn starts at start - 1, so with nothing done
// from sector 0 it is 0xFFFFFFFF, and adding 1 wraps back to 0, the next sector to do.
QXRC zrvWriteImageFile(u32 start, u32 todo, u32 flags, const char *name, u32 fileNr,
                       u32 *lastLsn, u32 *count)
{
  QxTraceScope trace("zrvWriteImageFile");
  S_IMGOBJ o;
  QXRC rc = zrvImgStoreObject(&o);
  return trace.rc(rc ? rc : zrvImgWriteFile(&o, start, todo, flags, name, fileNr, lastLsn, count));
}

// ---------------------------------------------------------------------------
// Commands

static const char *cmd_sim[] = {
  "",
  "Save (part of) current store to an IMAGE file",
  "",
  " Usage: IMAGE filename  [firstsector  [size]]",
  "",
  "   filename     = Name of the (first) imagefile, default extension IMG or IMZ",
  "   firstsector  = First sector to save, default 0",
  "   size         = Number of sectors to save, default up to the end",
  "",
  "   -z           = Compressed imagefile (IMZ), default is RAW (IMG)",
  "   -S           = Smart, store only the sectors the filesystem uses",
  "   -A           = Append to an existing RAW imagefile",
  "   -m[:mcs]     = Maximum size per imagefile as mcs-nr, default 650 MiB",
  "   -M           = Media change prompt after each file (on removables)",
  "   -v           = Verbose, list every data block written",
  "   -L           = Leave out the LVM signature area of a partition",
  "   -6           = No CRC-32 and no advanced compression",
  "   -R[-]        = No header in the imagefile (RAW default), -R- with header",
  "   -p-          = No progress display",
  "   -F:first     = First sector, when no firstsector argument is given",
  "   -s:size      = Size in sectors, when no size argument is given",
  "   -D, -P, -V   = Disk, partition or volume to save (object options)",
  "   -I:file      = Image or other file to save",
  "",
  " SIM is a (deprecated) alias for IMAGE",
  "",
  nullptr
};

// The nullptr ends the list; imgUsage passes only the pointer on, without a number of lines.
static const char *cmd_wrim[] = {
  "",
  "Restore an IMAGE file to current store",
  "",
  " Usage: RESTORE  filename  [firstsector  [size]]",
  "",
  "   filename     = Name of the (first) imagefile, default extension IMZ or IMG",
  "   firstsector  = First sector to write, default 0",
  "   size         = Number of sectors to write, default up to the end",
  "",
  "   -t or -~     = Test (verify) the imagefile only, nothing is written",
  "   -c           = Compare the imagefile with the current object",
  "   -v           = Verbose, list every data block read",
  "   -S           = Restore the size recorded in a compressed imagefile",
  "   -L           = Leave out the LVM signature area of a partition",
  "   -F:first     = First sector, when no firstsector argument is given",
  "   -s:size      = Size in sectors, when no size argument is given",
  "   -D, -P, -V   = Disk, partition or volume to write to (object options)",
  "   -I:file      = Image or other file to write to",
  "",
  " WRIM is a (deprecated) alias for RESTORE",
  "",
  nullptr
};

// The image file is the file the object lives in: writing the one would
// destroy the other.
static bool imgIsObjectFile(u32 store, const char *fname)
{
  const S_STOREINFO &si = sti[store];
  // For other store types the name is not compared, and the answer is no.
  if (si.storeType != ZRV_ST_IMAGE && si.storeType != ZRV_ST_RAWDISK) return false;
  if (!QxSameFile(si.name, fname)) return false;
  QxPrint("\nImagefile '%s' is the file of the current object itself!\n", fname);
  return true;
}

// The object options open what they name; without an object the command
// cannot run.
QXRC zrvImageObjectStep(const char *word)
{
  QxTraceScope trace("zrvImageObjectStep");
  // The letters are the object options of the usage texts: -D, -P, -V and -I.
  QXRC rc = zrvSetObjectCurrent("DPVI", true);
  u32 store = zrvtGetDefaultStore();
  // With -? an unused store is let through, so that the usage can still be shown by the step that
  // follows. An object option that failed stops the command even then.
  if (rc != 0 || (sti[store].storeType == ZRV_ST_UNUSED && !QxaOption(QXA_CUR, '?'))) {
    const char *target = QxaOptionStr(QXA_CUR, 'I', nullptr, "");
    bool restoring = strcasecmp(word, "restore") == 0 || strcasecmp(word, "wrim") == 0;
    if (restoring && target[0] != 0 && !QxFileExists(target)) {
      // a restore writes into what exists: say how to make the file
      char vis[ZRV_NAME_SIZE];
      zrvVisibleName(vis, sizeof vis, target);
      QxPrint("\nThe target file '%s' does not exist: %s writes into an existing disk, partition\n"
              "or image file. To make a raw image file from a compressed one use\n"
              "'imz2raw %s %s'; or make an empty file of the right size first.\n",
              vis, word, QxaArgOr(1, "image.imz"), vis);
    } else {
      zrvNoObjectMessage(store, word);
    }
    // With no object option at fault rc is still 0 here, and returning that would let the caller
    // go on without an object.
    return trace.rc(rc ? rc : ZRV_FAILED);
  }
  return trace.rc(0);
}

// Settles the first sector and the size for save and restore. An argument replaces an option and
// an option replaces the default; giving both is refused at the top. The arguments count from the
// command word, so "restore a.imz 0x10 0x20" has an argc of 4.
QXRC zrvImageAreaStep(bool sizeOptionS, S_IMGAREA *a)
{
  QxTraceScope trace("zrvImageAreaStep");
  const u32 argc = QxaGetArgc(QXA_CUR);
  if (argc > 2 && !QxaMutualX(QXA_CUR, 1, "F", "if 'First' is specified", nullptr)) return trace.rc(ZRV_BAD_VALUE);
  // For a restore -S takes the size from the image, which contradicts a size argument, so it is
  // excluded as well. For a save -S means smart and goes with any size.
  if (argc > 3 && !QxaMutualX(QXA_CUR, 1, sizeOptionS ? "sS" : "s", "if 'size'  is specified", nullptr)) {
    return trace.rc(ZRV_BAD_VALUE);
  }
  a->store = zrvtGetDefaultStore();
  u32 objSize = zrvtGetLogicalSize(a->store);
  const S_OBJINFO &obj = sti[a->store].obj;
  // Only the default size shrinks by the reserved area: 1000 sectors with 8 reserved give 992 from
  // sector 0. The last condition keeps the subtraction from reaching 0 or wrapping below it.
  if (QxaOptionYes(QXA_CUR, 'L') && obj.objType == ZRV_OBJ_PART && obj.p != nullptr
      && obj.p->lvmReserved != 0 && objSize > obj.p->lvmReserved) {
    objSize -= obj.p->lvmReserved;
  }
  a->first = 0;
  if (QXA_OPTION *f = QxaGetOption(QXA_CUR, 'F')) {
    // A number may carry a unit and is converted to sectors, a text is looked up as a symbolic
    // sector. An option of another type leaves the first sector at 0.
    if (f->type == QXA_NUMBER)      a->first = zrvApplyNumberUnit(f->value.number, f->unit, a->store);
    else if (f->type == QXA_STRING) a->first = zrvGetSymbolicSN(f->value.string, 0);
  }
  // The first sector has to be final before the size is worked out, as the default size and the
  // symbolic sizes depend on it. In an object of 0x1000 sectors a first sector of 0x400 leaves
  // 0xC00; one at or past the end leaves 0 instead of a wrapped difference.
  if (argc > 2) a->first = zrvGetSymbolicSN(QxaArg(2), a->first);
  // without a size the area runs from the first sector to the end
  a->size = a->first < objSize ? objSize - a->first : 0;
  if (QXA_OPTION *s = QxaGetOption(QXA_CUR, 's')) {
    if (s->type == QXA_NUMBER)      a->size = zrvApplyNumberUnit(s->value.number, s->unit, a->store);
    else if (s->type == QXA_STRING) a->size = zrvGetSymbolicSize(s->value.string, a->size, a->store, a->first);
  }
  if (argc > 3) a->size = zrvGetSymbolicSize(QxaArg(3), a->size, a->store, a->first);
  // a first sector or size refused by its reader reads as 0: nothing runs on it
  return trace.rc(QxaNumberRefused() ? ZRV_BAD_VALUE : 0);
}

// A restore writes nothing unless the whole area lies inside the object:
// the writer would refuse the part past the end only after the rest went in
// (a compare would stop there too). With -S the image's own size counts, and
// an image-file store grows to it.
[[nodiscard]] static QXRC imgRestoreAreaFits(const S_IMGAREA &a, bool hdrSize)
{
  // This is the full logical size, without the deduction that -L makes for the default size.
  const u32 objSize = zrvtGetLogicalSize(a.store);
  if (hdrSize && sti[a.store].storeType == ZRV_ST_IMAGE) return 0;
  // A first sector equal to the size is already outside: 0x1000 sectors end at 0xFFF.
  if (a.first >= objSize) {
    QxPrint("\nFirst sector 0x%8.8X is beyond the end of the object (0x%8.8X sectors)!\n",
            a.first, objSize);
    return ZRV_SN_LIMIT;
  }
  // With 0x100 sectors, first 0xF0 and size 0x20 reach 0x110 and are refused, while size 0x10 just
  // fits. With -S a.size is not what gets restored, so imgWholeImageFits has to judge the length.
  if (!hdrSize && (u64)a.first + a.size > objSize) {
    QxPrint("\nSize 0x%8.8X from sector 0x%8.8X passes the end of the object (0x%8.8X sectors)!\n",
            a.size, a.first, objSize);
    return ZRV_SN_LIMIT;
  }
  return 0;
}

// Without a size the whole image is restored, so it must fit from the first
// sector on: a restore that cannot place all of the image writes nothing.
// A size given by the operator restores that part of the image.
[[nodiscard]] static QXRC imgWholeImageFits(const S_IMGAREA &a, const char *fname, bool hdrSize)
{
  // The size is the third argument, or -s in its place.
  const bool sizeGiven = QxaGetArgc(QXA_CUR) > 3 || QxaOption(QXA_CUR, 's');
  if (sizeGiven && !hdrSize) return 0;
  if (hdrSize && sti[a.store].storeType == ZRV_ST_IMAGE) return 0;   // grows to the image
  u64 image = 0;
  // An image whose sector count can't be determined is not refused here; the run then has to
  // report what doesn't fit.
  if (zrvImgFileSectors(fname, zrvtGetSectorSize(a.store), &image) != 0) return 0;
  const u32 objSize = zrvtGetLogicalSize(a.store);
  // From sector 0x400 of 0x1000 there is room for 0xC00 sectors: an image of 0xC00 passes, one of
  // 0xC01 does not. The count was asked for in the store's own sector size, so both sides use the
  // same unit.
  const u64 room = a.first < objSize ? objSize - a.first : 0;
  if (image <= room) return 0;
  QxPrint("\nImage of 0x%8.8llX sectors does not fit the object from sector 0x%8.8X "
          "(0x%8.8X sectors)!\n", (unsigned long long)image, a.first, objSize);
  return ZRV_SN_LIMIT;
}

// The size to restore comes from the header: without one nothing can be
// placed.
static QXRC imgSizeInHeader(const char *fname)
{
  // Serves a restore with -S, and imz2raw before it creates its output file.
  if (zrvImgFileHasHeader(fname)) return 0;
  QxPrint("\nImagefile %s has no header with the size to restore, -S can not be used!\n", fname);
  return ZRV_BAD_VALUE;
}

// The usage, when asked for or when the file name is missing or a directory.
static bool imgUsage(const char **text, QXRC *rc)
{
  // A return of true means the command is over and rc holds its result: 0 when the usage was asked
  // for, ZRV_FAILED when it stands for a mistake. On false rc is left alone.
  const char *name = QxaArg(1);
  size_t len = strlen(name);
  bool asked = QxaOption(QXA_CUR, '?');
  // a folder ends with any of the host's separators
  const bool folder = len > 0 && strchr(qxPlatform.dirSeps, name[len - 1]) != nullptr;
  if (!asked && !QxaOption(QXA_CUR, '!') && len > 0 && !folder) return false;
  QxShowTxt(text);
  *rc = asked ? 0 : ZRV_FAILED;
  return true;
}

bool zrvImageNameWithExt(const char *name, const char *ext, char *out, size_t size)
{
  if (!QxFnameNamesFile(name)) return false;
  // The 2 covers the dot and the closing zero: "disk" with "imz" needs 4 + 3 + 2 = 9 bytes. The
  // test comes before the copy, so a name that is too long leaves out unchanged.
  if (strlen(name) + strlen(ext) + 2 > size) {
    QxPrint("\nFile name too long: '%s'\n", name);
    return false;
  }
  strcpy(out, name);
  QxFnameExtension(out, ext);
  return true;
}

QXRC zrvImageFileToRead(const char *name, char *out, size_t size)
{
  // The compressed file wins when both exist: "disk" finds disk.imz before disk.img.
  if (!zrvImageNameWithExt(name, "imz", out, size)) return ZRV_BAD_FILENAME;
  if (!QxFileExists(out)) {
    // Built again from name, because out already carries the first extension. The result needs no
    // test: both extensions have three letters, so a name that passed the length check once passes
    // it again.
    zrvImageNameWithExt(name, "img", out, size);
    if (!QxFileExists(out)) {
      QxPrint("\nImagefile %s or .imz not found!\n", out);
      return ZRV_NOT_FOUND;
    }
  }
  return 0;
}

// The file-size limit of -m in bytes, 0 without -m.
static u64 imgLimit(u32 store, u32 bps)
{
  QXA_OPTION *m = QxaGetOption(QXA_CUR, 'm');
  if (m == nullptr) return 0;
  // A bare -m, a value of 0 or one that is not a number leaves this default in place.
  u32 sectors = ZIMG_DEFLIMIT;
  if (m->type == QXA_NUMBER && m->value.number != 0) {
    // A number without a unit is taken in unit 'm'; with one, as in "-m:0x5000,s", its own unit
    // counts.
    sectors = zrvApplyNumberUnit(m->value.number, m->unit == ' ' || m->unit == 0 ? 'm' : m->unit, store);
  }
  // Multiplied in 64 bits, as the limit in bytes can pass what a u32 holds: 0x800000 sectors of
  // 512 bytes are already 4 GiB.
  return (u64)sectors * bps;
}

[[nodiscard]] static QXRC zrvImageSave(void)
{
  QxTraceScope trace("zrvImageSave");
  const char *word = QxaArg(0);
  // The object comes first because the area step measures the store that this step makes current.
  QXRC rc = zrvImageObjectStep(word);
  if (rc) return trace.rc(rc);
  if (imgUsage(cmd_sim, &rc)) return trace.rc(rc);
  S_IMGAREA a;
  if ((rc = zrvImageAreaStep(false, &a)) != 0) return trace.rc(rc);

  const bool z = QxaOptionYes(QXA_CUR, 'z');
  // The header follows the format unless -R says otherwise: a raw file gets none, a compressed one
  // does. -R- clears the flag for a raw file, and -z with -R sets both flags.
  u32 flags = z ? ZIF_COMPRESS : ZIF_NOHEADER;
  if (QxaOptionYes(QXA_CUR, 'v')) flags |= ZIF_LIST;
  if (QxaOptionYes(QXA_CUR, 'S')) flags |= ZIF_SMART;
  if (QxaOption(QXA_CUR, 'R')) {
    if (QxaOptionYes(QXA_CUR, 'R')) flags |= ZIF_NOHEADER;
    else                            flags &= ~ZIF_NOHEADER;
  }
  if (QxaOptionYes(QXA_CUR, 'M')) flags |= ZIF_MEDIA;
  if (QxaOptionYes(QXA_CUR, 'A')) flags |= ZIF_APPEND;
  // Progress is on by default, so only an option that is present and switched off, -p-, sets the
  // flag.
  if (QxaOption(QXA_CUR, 'p') && !QxaOptionYes(QXA_CUR, 'p')) flags |= ZIF_NOPROGRESS;
  if (QxaOptionYes(QXA_CUR, '6')) flags |= ZIF_NOCRC;

  char fname[ZIMG_NAMESIZE];
  if (!zrvImageNameWithExt(QxaArg(1), z ? "imz" : "img", fname, sizeof fname)) return trace.rc(ZRV_BAD_FILENAME);
  // Tested on the finished name with its extension, since that is the file that would be written.
  if (imgIsObjectFile(a.store, fname)) return trace.rc(ZRV_BAD_VALUE);
  const u16 bps = zrvtGetSectorSize(a.store);
  const u64 limit = imgLimit(a.store, bps);

  // In batch mode no question is put and the save starts at once.
  if (!zrva->batch) {
    char limitText[200] = "";
    if (limit) {
      if (flags & ZIF_MEDIA) strcat(limitText, "Prompt for media-changes.  ");
      zrvtrLLXiB(limitText, "Files limited to : ", limit, "\n");
    }
    strcat(limitText, (flags & ZIF_APPEND) ? "Append to imagefile, when it exists.\n\n"
                                           : "Replace imagefile, when it exists.\n\n");
    char sizeText[64] = "";
    zrvtrS4XiB(sizeText, "", a.size, bps, "");
    char d1[ZRV_DESCR_SIZE + 64] = "", d2[ZRV_DESCR_SIZE + 64] = "";
    if (!QxConfirm(ZIMG_HELP_SAVE, "Save from current store:\n%s\n%s\n\n%sSave %s from SN 0x%8.8X to "
                   "%s%simagefile %s ? [Y/N] : ", zrvtStoreDescription1(a.store, d1),
                   zrvtStoreDescription2(a.store, d2), limitText, sizeText, a.first,
                   z ? "compressed " : "", (flags & ZIF_SMART) ? "Smart-" : "", fname)) {
      return trace.rc(ZRV_NO_CHANGES);
    }
  }
  return trace.rc(zrvSaveImageAs(a.first, a.size, fname, flags, limit));
}

[[nodiscard]] static QXRC zrvImageRestore(void)
{
  QxTraceScope trace("zrvImageRestore");
  const char *word = QxaArg(0);
  QXRC rc = zrvImageObjectStep(word);
  if (rc) return trace.rc(rc);
  if (imgUsage(cmd_wrim, &rc)) return trace.rc(rc);
  S_IMGAREA a;
  if ((rc = zrvImageAreaStep(true, &a)) != 0) return trace.rc(rc);

  const char *name = QxaArg(1);
  char fname[ZIMG_NAMESIZE];
  rc = zrvImageFileToRead(name, fname, sizeof fname);
  if (rc == ZRV_NOT_FOUND) QxPrint("\nImagefile %s.im? not found!\n", name);
  if (rc) return trace.rc(rc);

  // Here the image would be read from the very file that the restore writes to.
  if (imgIsObjectFile(a.store, fname)) return trace.rc(ZRV_BAD_VALUE);
  u32 mode = 0;
  if (QxaOptionYes(QXA_CUR, 't') || QxaOptionYes(QXA_CUR, '~')) mode |= ZIR_VERIFY;
  // Compare needs the verify bit too: the reader compares only when both are set, and the verify
  // bit also selects the closing text.
  if (QxaOptionYes(QXA_CUR, 'c')) mode |= ZIR_VERIFY | ZIR_COMPARE;
  if (QxaOptionYes(QXA_CUR, 'v')) mode |= ZIR_LIST;
  if (QxaOptionYes(QXA_CUR, 'S')) mode |= ZIR_HDRSIZE;
  // The mask leaves the other mode bits out, so -t with -v still counts as verify only. A compare
  // does not, because it reads the object and has to stay inside it.
  const bool verifyOnly = (mode & (ZIR_VERIFY | ZIR_COMPARE)) == ZIR_VERIFY;   // the object is not used
  // These three checks come before the question and before the first write, so a refusal leaves
  // the object as it was. The header is checked first because with -S the size depends on it.
  if (!verifyOnly && (mode & ZIR_HDRSIZE) && (rc = imgSizeInHeader(fname)) != 0) return trace.rc(rc);
  if (!verifyOnly && (rc = imgRestoreAreaFits(a, (mode & ZIR_HDRSIZE) != 0)) != 0) return trace.rc(rc);
  if (!verifyOnly && (rc = imgWholeImageFits(a, fname, (mode & ZIR_HDRSIZE) != 0)) != 0) return trace.rc(rc);

  if (!zrva->batch) {
    char sizeText[64];
    if (mode & ZIR_HDRSIZE) snprintf(sizeText, sizeof sizeText, "whole IMZ image contents");
    else                    snprintf(sizeText, sizeof sizeText, "%u sectors", a.size);
    const bool cmp = (mode & ZIR_COMPARE) != 0, ver = (mode & ZIR_VERIFY) != 0;
    char d1[ZRV_DESCR_SIZE + 64] = "", d2[ZRV_DESCR_SIZE + 64] = "";
    if (!QxConfirm(ZIMG_HELP_RESTORE, "%s image-file %s to current store:\n%s\n%s\n\n%s %s to SN %8.8X ? [Y/N] : ",
                   cmp ? "COMPARE" : ver ? "VERIFY" : "RESTORE", fname,
                   zrvtStoreDescription1(a.store, d1), zrvtStoreDescription2(a.store, d2),
                   cmp ? "Compare" : ver ? "Verify" : "Write", sizeText, a.first)) {
      return trace.rc(ZRV_NO_CHANGES);
    }
  }
  if (!zrvtCheckWriteAccess(a.store)) return trace.rc(0);
  rc = zrvWriteImageTo(a.first, a.size, mode, fname);
  if (rc == 0) (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  return trace.rc(rc);
}

[[nodiscard]] static QXRC imgRunComposed(const std::string &cmd, u32 echo)
{
  // The closing zero needs a place as well, so the longest command has ZRV_CMD_LINE - 1
  // characters. A longer one is refused and not cut, since a cut line could name another file or
  // lose an option.
  if (cmd.size() >= ZRV_CMD_LINE) {
    QxPrint("\nFile names too long, the command does not fit in %u characters\n", ZRV_CMD_LINE - 1);
    return ZRV_BAD_FILENAME;
  }
  return zrvMultiCommand(cmd.c_str(), echo, 0, 1);
}

// A name quoted for the shown command line: as an argument, or as the value
// of an option (which stays a text where it begins with a digit or a sign).
static bool imgQuote(const char *name, std::string &out, bool optionValue = false)
{
  // Twice the longest name plus a few bytes leaves room for quoting that doubles every character.
  // The result reaches out only when the quoting worked.
  char q[2 * ZIMG_NAMESIZE + 8];
  if (!(optionValue ? zrvQuoteValue(name, q, sizeof q) : zrvQuoteItem(name, q, sizeof q))) return false;
  out = q;
  return true;
}

// Does its work through the "image" command: the raw file becomes the object, as with -I, and is
// saved whole with -z to the IMZ name.
QXRC zrvCmdRaw2Imz(const char *)
{
  QxTraceScope trace("zrvCmdRaw2Imz");
  const char *word = QxaArg(0);
  const u32 argc = QxaGetArgc(QXA_CUR);
  if (QxaOption(QXA_CUR, '?') || argc < 2) {
    QxPrint("\nCreate a compressed imagefile (IMZ) from a RAW image or other file\n\n"
            " Usage:  %s   RAW-filename  [IMZ-filename]\n\n"
            "   RAW-filename = Filename of uncompressed inputfile\n"
            "   IMZ-filename = Filename of compressed outputfile\n\n"
            "   -m[:mcs]     = Maximum size per imagefile as mcs-nr, default 650 MiB\n"
            "   -M           = Media change prompt after each file (on removables)\n"
            "   -!           = Use dialog to check or specify more options\n", word);
    return trace.rc(argc < 2 && !QxaOption(QXA_CUR, '?') ? ZRV_FAILED : 0);
  }
  char raw[ZIMG_NAMESIZE], imz[ZIMG_NAMESIZE];
  if (!zrvImageNameWithExt(QxaArg(1), "img", raw, sizeof raw)) return trace.rc(ZRV_BAD_FILENAME);
  if (!QxFileExists(raw)) {
    QxPrint("\nRAW image file '%s' not found ...\n", raw);
    return trace.rc(ZRV_NOT_FOUND);
  }
  if (argc > 2) {
    if (!zrvImageNameWithExt(QxaArg(2), "imz", imz, sizeof imz)) return trace.rc(ZRV_BAD_FILENAME);
  } else {
    // Without a second name the output takes the raw file's name with the extension exchanged:
    // disk.img gives disk.imz.
    strcpy(imz, raw);
    QxStripExtension(imz);
    QxFnameExtension(imz, "imz");
  }
  // Two different spellings can still lead to one file, which would be overwritten while it is
  // read.
  if (QxSameFile(raw, imz)) {
    QxPrint("\nThe RAW and the IMZ file are the same file: '%s'\n", raw);
    return trace.rc(ZRV_BAD_VALUE);
  }

  // "image" with the two names as values: the raw file is the object saved
  std::string options = "-z";
  if (QxaOption(QXA_CUR, 'm')) {
    // the limit as asked, in sectors of the raw file: whole MiB would make
    // files larger than a limit below one MiB and cut any other one down
    char limit[40];
    // Multiplying and dividing by SECTORSIZE cancel out, so a limit of 0xA0000 sectors becomes "
    // -m:0xa0000,s". The unit s keeps imgLimit from applying its default unit when "image" reads
    // the option.
    snprintf(limit, sizeof limit, " -m:0x%llx,s",
             (unsigned long long)(imgLimit(zrvtGetDefaultStore(), SECTORSIZE) / SECTORSIZE));
    options += limit;
  }
  if (QxaOptionYes(QXA_CUR, 'M')) options += " -M";
  if (QxaOption(QXA_CUR, '!')) options += " -!";
  const char *values[] = {imz};
  QXRC rc = zrvPushValues("image", values, 1, options.c_str());
  // The raw name is set directly on the pushed command, so it needs no quoting. When that fails,
  // the pushed command has to be dropped here, as it will not be run.
  if (rc == 0 && (rc = QxaSetStringOption(QXA_CUR, 'I', raw)) != 0) QxaDropParsedCommand(false);
  return trace.rc(rc ? rc : zrvRunPushed(1));
}

// Creates an empty raw file and then runs a "restore" command line with that file as its object.
// The checks stand before the creation, so that a refused request leaves no empty file behind.
QXRC zrvCmdImz2Raw(const char *)
{
  QxTraceScope trace("zrvCmdImz2Raw");
  const char *word = QxaArg(0);
  const u32 argc = QxaGetArgc(QXA_CUR);
  if (QxaOption(QXA_CUR, '?') || argc < 2) {
    QxPrint("\nCreate uncompressed (RAW) imagefile from an IMZ compressed one\n\n"
            " Usage:  %s   IMZ-filename  [RAW-filename]\n\n"
            "   IMZ-filename  = Filename of uncompressed inputfile\n"
            "   RAW-filename  = Filename of compressed outputfile\n\n"
            "   -!            = Use dialog to check or specify more options\n", word);
    return trace.rc(argc < 2 && !QxaOption(QXA_CUR, '?') ? ZRV_FAILED : 0);
  }
  const bool dialog = QxaOption(QXA_CUR, '!');
  char imz[ZIMG_NAMESIZE], raw[ZIMG_NAMESIZE];
  if (!zrvImageNameWithExt(QxaArg(1), "imz", imz, sizeof imz)) return trace.rc(ZRV_BAD_FILENAME);
  // With -! a missing input is not refused here, and the header check below is left out as well.
  if (!dialog && !QxFileExists(imz)) {
    QxPrint("\nCompressed image file '%s' not found ...\n", imz);
    return trace.rc(ZRV_NOT_FOUND);
  }
  if (argc > 2) {
    if (!zrvImageNameWithExt(QxaArg(2), "img", raw, sizeof raw)) return trace.rc(ZRV_BAD_FILENAME);
  } else {
    strcpy(raw, imz);
    QxStripExtension(raw);
    QxFnameExtension(raw, "img");
  }
  if (QxSameFile(raw, imz)) {
    QxPrint("\nThe IMZ and the RAW file are the same file: '%s'\n", imz);
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (zrva->readOnly) return trace.rc(ZRV_READ_ONLY);      // the raw file is not even created
  // nor for a file the restore would refuse
  if (QXRC bad = dialog ? 0 : imgSizeInHeader(imz); bad != 0) return trace.rc(bad);
  // Cleared first, so that a failure that sets no errno isn't explained with the reason of some
  // earlier call.
  errno = 0;
  QXRC rc = QxCreateEmptyFile(raw, !zrva->batch);
  if (rc) {
    // Taken at once, because the printing below may change errno.
    const int err = errno;
    if (rc != ZRV_ABORTED) {
      QxPrint("\nRAW image file '%s' can not be created%s%s%s\n", raw, err ? " (" : "", err ? strerror(err) : "",
              err ? ")" : "");
      zrvDevNoteFileError(err, raw);
    }
    return trace.rc(rc);
  }

  // the line is shown as it runs: the names pass through the quoting helper
  std::string qimz, qraw;
  if (!imgQuote(imz, qimz) || !imgQuote(raw, qraw, true)) return trace.rc(ZRV_BAD_FILENAME);
  // For disk.imz the line is in essence "restore disk.imz -I:disk.img -S". The target is still
  // empty, so -S is needed to take the size from the header, to which an image-file store then
  // grows.
  rc = imgRunComposed("restore " + qimz + " -I:" + qraw + " -S" + (dialog ? " -!" : ""), 1);
  (void)zrvMultiCommand("close", 1, 0, 1);   // the restore's rc is the answer
  return trace.rc(rc);
}

// "sim" and "image" save, "wrim" and "restore" restore.
QXRC zrvCmdImage(const char *)
{
  QxTraceScope trace("zrvCmdImage");
  const char *word = QxaArg(0);
  // The two restore words are matched without regard to case; any other word that reaches this
  // handler saves.
  if (strcasecmp(word, "restore") == 0 || strcasecmp(word, "wrim") == 0) return trace.rc(zrvImageRestore());
  return trace.rc(zrvImageSave());
}
