// Analysis mode selection: one mode is active at a time, chosen by the
// object's filesystem name, which the first sector of the store supplies
// when the object has no usable name of its own.
#include "engine/core/zrv.h"
#include "support/ondisk/fat.h"
#include "engine/core/zrvmodeops.h"
#include "engine/core/zrvhooks.h"
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

bool beginsWith(const char *name, const char *prefix)
{
  return strncasecmp(name, prefix, strlen(prefix)) == 0;
}

// A name that a mode may be chosen by: it begins with a letter and is not
// one of the "no filesystem" markers.
bool usableName(const char *name)
{
  return isalpha((unsigned char)name[0]) && !beginsWith(name, "none");
}

void setName(const char *name)
{
  snprintf(zrva->SINF->fsname, sizeof zrva->SINF->fsname, "%s", name);
}

// Up to `len` bytes of the sector as a name; bytes that would move the
// terminal are shown as '.'.
void bootName(char *out, const u8 *src, u32 len)
{
  u32 i = 0;
  for (; i < len && src[i] != 0; i++) {
    u8 c = src[i];
    out[i] = (c < 0x20 || c == 0x7F) ? '.' : (char)c;
  }
  out[i] = 0;
}

// The filesystem name that a boot sector stands for: the first mode that
// knows the sector names it, else the sector's own type or OEM name.
void bootRecordName(const u8 *sector, char *name, size_t size)
{
  for (const ZRV_MODE_NAME *row = zrvHookModeNames(); row->name != nullptr; row++) {
    if (row->ops != nullptr && row->ops->bootName != nullptr && row->ops->bootName(sector, name, size)) return;
  }
  const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(sector, SECTORSIZE);
  if (b->Jump[0] == 0xB8) {
    snprintf(name, size, "BeFS");
  } else if (b->f16.Type[0] == 0) {
    bootName(name, b->OemName, 8);
  } else {
    bootName(name, b->f16.Type, 8);
  }
}


// The mode start's rule for the boot geometry check: the record of the mode
// says its boot sector carries such a BPB. The partition reader has its own
// rule, by partition type (zrvPartTypeBootGeometry): it warns in the listing
// about partitions no mode is started on.
static bool modeChecksBootGeometry(const ZRV_MODE_NAME *row)
{
  return row != nullptr && row->ops != nullptr && row->ops->bootGeometry;
}

// A partition whose boot sector does not agree with where it lies or with
// the disk geometry may not start from some operating systems.
void checkBootGeometry(const S_PARTINFO *p)
{
  const ZRV_BPB *b = zrvOnDisk<ZRV_BPB>(zrva->boot, SECTORSIZE);
  u32 hidden = b->HiddenSectors.get();
  u16 heads  = b->Heads.get();
  u16 sects  = b->SectPerTrack.get();
  u32 expHidden = p->entry.relStart.get();
  u32 expHeads  = p->geoHeads;
  u32 expSects  = p->geoSectors;
  const ZRV_BOOT_MISMATCH m = zrvBootMismatch(b, p);

  if (m.hidden) {
    QxPrint("\nWarning: The HiddenSectors field 0x%s%8.8x%s in the bootsector does\n"
            "         NOT match the offset in the partition-table 0x%s%8.8x%s!",
            CBR, hidden, CNN, CBG, expHidden, CNN);
  }
  if (m.geometry) {
    QxPrint("\nWarning: The GEO Head/Sectors fields %s%hu/%hu%s in the bootsector\n"
            "         do NOT match the current disk geometry values %s%u/%u%s!",
            CNR, heads, sects, CNN, CNG, expHeads, expSects, CNN);
  }
  if (m.hidden || m.geometry) {
    QxPrint("\nThis may prevent using the partition from some operating systems like\n"
            "OS/2, Arc or windows that check this for consistency. The most likely\n"
            "cause for this is MOVING or CLONING the partition between different\n"
            "primary locations, or between a primary and logical location. Use the\n"
            "FIXPBR command or 'Fix HiddenSectors/Geo value' menu to correct this.\n");
  }
}

// The row of the name table that selects the mode for `name`, or NULL.
const ZRV_MODE_NAME *modeByName(const char *name)
{
  for (const ZRV_MODE_NAME *row = zrvHookModeNames(); row->name != nullptr; row++) {
    if (row->whole ? strcasecmp(name, row->name) == 0 : beginsWith(name, row->name)) return row;
  }
  return nullptr;
}

// Every slot is called through its traced stand-in, so that a trace shows
// each slot call as "FsFileSaveAs(FAT)" wherever the generic code makes it;
// with tracing off the stand-in costs one compare.
enum SlotIndex {
#define SLOT_INDEX(s) SLOT_##s,
  ZRV_EACH_SLOT(SLOT_INDEX)
#undef SLOT_INDEX
  SLOT_COUNT
};

const char *const slotName[SLOT_COUNT] = {
#define SLOT_NAME(s) #s,
  ZRV_EACH_SLOT(SLOT_NAME)
#undef SLOT_NAME
};

ZRV_FSFUNC  installedSlot[SLOT_COUNT];
const char *installedMode = "none";
const ZRV_MODE_OPS *installedOps = nullptr;

template <int I>
u32 tracedSlot(uintptr_t a1, uintptr_t a2, uintptr_t a3)
{
  ZRV_FSFUNC f = installedSlot[I];
  if (QxTrLevel < 10) [[likely]] return f(a1, a2, a3);
  QxTraceScope trace(slotName[I], installedMode);
  return trace.rc(f(a1, a2, a3));
}

template <int I>
ZRV_FSFUNC slot(ZRV_FSFUNC f)
{
  installedSlot[I] = f;
  return f != nullptr ? tracedSlot<I> : nullptr;
}

}  // namespace

const ZRV_MODE_OPS *zrvModeFor(const char *fsname)
{
  const ZRV_MODE_NAME *row = fsname ? modeByName(fsname) : nullptr;
  return row ? row->ops : nullptr;
}

const ZRV_MODE_OPS *zrvModeForPartType(u8 type)
{
  if (type == 0) return nullptr;
  for (const ZRV_MODE_NAME *row = zrvHookModeNames(); row->name != nullptr; row++) {
    if (row->ops == nullptr) continue;
    for (u8 t : row->ops->partTypes) {
      if (t == type) return row->ops;
    }
  }
  return nullptr;
}

const ZRV_MODE_OPS zrvNoMode = {
  .name = "none",
  .id   = ZRV_MODE_AUX,
  .help = nullptr,
};

const ZRV_MODE_OPS *zrvActiveMode(void)
{
  return installedOps ? installedOps : &zrvNoMode;
}

void zrvInstallMode(const ZRV_MODE_OPS *ops, void *info)
{
  installedOps  = ops;
  installedMode = ops->name ? ops->name : "none";
#define INSTALL_SLOT(s) zrva->s = slot<SLOT_##s>(ops->s);
  ZRV_EACH_SLOT(INSTALL_SLOT)
#undef INSTALL_SLOT
  zrva->FsSltHint   = 0;
  zrva->FsEntryLsn  = 1;
  zrva->FsMinSize   = 0;
  zrva->FsMaxSize   = 0;
  zrva->FsFreeSpace = 0;
  zrva->FsDirty     = 1;
  zrva->FsModeId    = ops->id;
  zrva->FsModeHelp  = ops->help;
  zrva->FsModeInfo  = info;
}

QXRC zrvRestartFileSystem(void)
{
  // the partition model (FDISK) and AUX keep no sector-sized state
  if (zrva->FsModeInfo == nullptr || zrva->SINF == nullptr || zrva->FsModeId < ZRV_MODE_HPFS) return 0;
  char name[16];
  snprintf(name, sizeof name, "%s", zrva->SINF->fsname);
  const ZRV_MODE_NAME *row = modeByName(name);
  if (row == nullptr) return 0;
  (void)zrvFsClose();
  snprintf(zrva->SINF->fsname, sizeof zrva->SINF->fsname, "%s", name);
  return row->init(name);
}

QXRC zrvCloseFileSystem(void)
{
  QxTraceScope trace("zrvCloseFileSystem");
  zrvInstallMode(&zrvNoMode, nullptr);
  return trace.rc(0);
}

QXRC zrvInitFileSystem(void)
{
  QxTraceScope trace("zrvInitFileSystem");
  u32        store = zrvtGetDefaultStore();
  S_OBJINFO *obj   = zrva->SINF;
  QXRC       rc;
  bool       bootSector = false;
  char       name[16];
  bool       inPartition = obj->partid != 0 && zrvGetPartInfo(obj->partid) != nullptr;

  zrva->boot = brec;
  QXRC readRc = zrvtRead(store, 0, 2, brec);
  if (readRc != 0) {
    // nothing was read: no mode starts from what the buffer held before
    memset(brec, 0, BREC_BYTES);
    if (readRc != ZRV_NO_DEVICE) QxPrint("\nFirst sector (0) could not be read, no boot record available!\n");
  } else {
    u8 *b = brec;
    u32 size = zrvtGetLogicalSize(store);
    nav.xtra = size ? size - 1 : 0;
    nav.down = 0;

    u8 type = zrvIdentifySector(0, b);
    bool diskStart = zrvtLSN2Psn(store, 0) == 0;
    if ((type == ZST_MBR || type == ZST_EBR || type == 'A') && diskStart) {
      if (!(isalpha((unsigned char)obj->fsname[0]) && strcasecmp(obj->fsname, "unknown") != 0)) {
        if (type == 'A') QxPrint("WARNING: MAC driver description record ...\n");
        if (type == ZST_EBR) QxPrint("WARNING: EBR unexpected at this position ...\n");
        QxPrint("Enabling FS /mode : FDISK ...\n");
        setName("FDISK");
      }
    } else if (type == ZST_COMPRESSED) {
      QxPrint("First sector (0) identified as QxZip# compressed data\n");
      if (!isalpha((unsigned char)obj->fsname[0])) setName("QXZIP");
    } else if (type == ZST_BOOT || type == ZST_BOOT_NONSTD) {
      if (type == ZST_BOOT_NONSTD) QxPrint("Non-standard boot sector detected ...\n");
      bootSector = true;
      if (!inPartition) {
        // a whole disk, an image or a volume: its BPB tells the sector and
        // cluster size
        const ZRV_BPB *bpb = zrvOnDisk<ZRV_BPB>(b, SECTORSIZE);
        zrvtSetSectorSize(store, bpb->BytesPerSector.get());
        if (bpb->SectPerCluster != 0) zrvtSetClusterSize(store, bpb->SectPerCluster);
      }
      char derived[16];
      bootRecordName(b, derived, sizeof derived);
      if (!QxaOptionYes(QXA_CUR, 'q')) {
        QxPrint("Bootsec. checksum : 0x%8.8X\n", QxHpfsCheckSum(b));
      }
      if (!usableName(obj->fsname)) {
        setName(derived);
      } else if (zrva->pedantic && strncasecmp(obj->fsname, derived, strlen(obj->fsname)) != 0) {
        QxPrint("Warning: FS-type '%s' does not match bootrecord info: '%s'\n", obj->fsname, derived);
      }
    } else {
      QxPrint("\nFirst sector (0) is not a valid filesystem BOOT-record!\n");
      if (type == ZST_CLEARED_F6) {
        QxPrint("The first sector seems to be cleared to 0xF6 by FDISK or LVM!\n");
      }
      if (!usableName(obj->fsname)) {
        setName("Binary");
        QxPrint("\nNo filesystem known, using %s mode.\n", obj->fsname);
      }
      memset(b, 0, SECTORSIZE);
    }
  }

  snprintf(name, sizeof name, "%s", obj->fsname);
  const ZRV_MODE_NAME *row = modeByName(name);
  if (row == nullptr) {
    QxPrint("No dedicated analysis module for filesystem: %s%s%s\n", CBM, name, CNN);
    setName("AUX");
    snprintf(name, sizeof name, "%s", obj->fsname);
    row = modeByName(name);
  }
  rc = row ? row->init(name) : ZRV_FAILED;

  if (rc == 0 && bootSector && inPartition && modeChecksBootGeometry(row)) {
    // The record by id: a pointer kept in the object dies with every
    // rebuild of the partition model.
    const S_PARTINFO *part = zrvGetPartInfo(obj->partid);
    if (part != nullptr) checkBootGeometry(part);
  }
  return trace.rc(rc);
}
