// What a partition holds: the modes' probes and labels, and the names read from its boot sector.
#include "engine/partition/zrvpreadpriv.h"
#include "support/ondisk/fat.h"
#include <cctype>
#include <cstring>
#include <strings.h>

static const ZRV_FAT_BOOT *bootOf(const u8 *sector)
{
  return zrvOnDisk<ZRV_FAT_BOOT>(sector, SECTORSIZE);
}

// Case-insensitive search of a text in a byte area.
static bool findText(const u8 *area, size_t length, const char *text, bool anyCase)
{
  size_t n = strlen(text);
  for (size_t i = 0; n <= length && i <= length - n; i++) {
    if (anyCase ? strncasecmp((const char *)area + i, text, n) == 0
                : memcmp(area + i, text, n) == 0) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Recognising what a partition holds

// A mode's probe and label read the disk being scanned (the default store
// while the model is built), never beyond the partition.
[[nodiscard]] static QXRC probeRead(const ZRV_PROBE *p, u32 rel, u32 count, u8 *buf)
{
  if (p == nullptr || buf == nullptr || count == 0 || rel >= p->sectors || count > p->sectors - rel) {
    return ZRV_BAD_VALUE;
  }
  return zrvtReadPsn((u32)(uintptr_t)p->ctx, p->first + rel, count, buf);
}

static ZRV_PROBE probeOf(const S_PARTINFO *p, const u8 *boot)
{
  u32 store = zrvtGetDefaultStore();
  ZRV_PROBE r{};
  r.disk    = p->disknr;
  r.first   = p->basePsn;
  r.sectors = p->sectors;
  r.bps     = zrvtGetSectorSize(store);
  r.boot    = boot;
  r.read    = probeRead;
  r.ctx     = (void *)(uintptr_t)store;
  return r;
}

// The label a mode finds, control characters made visible; false when the
// mode has no label function or the filesystem no label.
static bool modeLabel(const ZRV_MODE_OPS *ops, const ZRV_PROBE *probe, S_PARTINFO *p)
{
  char label[64] = "";
  if (ops == nullptr || ops->volumeLabel == nullptr || !ops->volumeLabel(probe, label, sizeof label)) {
    return false;
  }
  label[sizeof label - 1] = 0;
  zrvVisibleName(p->label, sizeof p->label, label);
  return true;
}

// The mode whose record claims the partition's type (its hidden variant
// counts as the type), NULL when none does.
static const ZRV_MODE_OPS *typeOwner(const S_PARTINFO *p)
{
  return zrvModeForPartType(zrvPartTypeVisible(p->entry.type));
}

// The label from the mode that claims the partition's type.
static void typeLabel(S_PARTINFO *p, const u8 *boot)
{
  ZRV_PROBE probe = probeOf(p, boot);
  modeLabel(typeOwner(p), &probe, p);
}

// A partition of a type that a mode claims, where that mode has a probe:
// the probe names it and the mode's label function alone labels it. False
// when no such mode recognises it.
static bool ownerProbe(S_PARTINFO *p, const u8 *boot)
{
  const ZRV_MODE_OPS *ops = typeOwner(p);
  if (ops == nullptr || ops->probe == nullptr) return false;
  ZRV_PROBE probe = probeOf(p, boot);
  char name[sizeof p->fsform] = "";
  if (!ops->probe(&probe, name, sizeof name)) return false;
  name[sizeof name - 1] = 0;
  zrvVisibleName(p->fsform, sizeof p->fsform, name);
  p->label[0] = 0;
  modeLabel(ops, &probe, p);
  return true;
}

// The first mode whose probe recognises the partition names its format,
// and gives its label when it has one: the Linux filesystems are asked
// first, so that a boot sector in their unused first sector does not name it.
static bool probeModes(S_PARTINFO *p, const u8 *boot)
{
  QxTraceScope trace("probeModes");
  ZRV_PROBE probe = probeOf(p, boot);
  for (bool native : {true, false}) {
    for (const ZRV_MODE_NAME *m = zrvHookModeNames(); m != nullptr && m->name != nullptr; m++) {
      if (m->ops == nullptr || m->ops->probe == nullptr || m->ops->linuxNative != native) continue;
      char name[sizeof p->fsform] = "";
      if (!m->ops->probe(&probe, name, sizeof name)) continue;
      name[sizeof name - 1] = 0;
      zrvVisibleName(p->fsform, sizeof p->fsform, name);
      modeLabel(m->ops, &probe, p);
      return trace.ok(true);
    }
  }
  return trace.ok(false);
}

static void linuxFsName(S_PARTINFO *p, const u8 *boot)
{
  if (!probeModes(p, boot)) {
    setText(p->fsform, sizeof p->fsform, "unknown");
  }
}

void zrvLinuxNativeInfo(const u8 *boot, S_PARTINFO *p)
{
  QxTraceScope trace("zrvLinuxNativeInfo");
  if (findText(boot, SECTORSIZE, "LILO", false)) {
    setText(p->creatr, sizeof p->creatr, "LILO");
  } else if (findText(boot, SECTORSIZE, "GRUB", false)) {
    setText(p->creatr, sizeof p->creatr, "GRUB");
  } else {
    setText(p->creatr, sizeof p->creatr, "Linux");
  }
  linuxFsName(p, boot);
}

static void gptOrLdm(S_PARTINFO *p, const u8 *table, u16 bps)
{
  bool ldm = strncasecmp((const char *)table + bps, "PRIVHEAD", 8) == 0;
  setText(p->creatr, sizeof p->creatr, ldm ? "W2K/WXP " : "Itanium ");
  setText(p->fsform, sizeof p->fsform, ldm ? "GPT/LDM " : "GPT/EFI ");
  p->warn1 |= ZRV_W1_GPT_LDM;
}

static bool plausibleBps(u16 v)
{
  return v != 0 && v % 512 == 0 && v <= ZRV_MAX_BPS;
}

// A type whose mode needs no probe (FAT12/16): sector size and cluster
// size from the boot sector's BPB, the label from the mode (the root
// directory) when it has one.
static void bpbDetails(S_PARTINFO *p, const u8 *boot)
{
  const ZRV_FAT_BOOT *b = bootOf(boot);
  u16 bps = b->BytesPerSector.get();
  if (plausibleBps(bps)) {
    p->bps = bps;
    p->scluster = b->SectPerCluster;
    typeLabel(p, boot);
  }
}

static void fat32First(S_PARTINFO *p, const u8 *boot)
{
  const ZRV_FAT_BOOT *b = bootOf(boot);
  p->scluster = b->SectPerCluster;
  copyField(p->creatr, sizeof p->creatr, b->OemName, 8);
  copyField(p->label, sizeof p->label, b->f32.Label, 11);
  copyField(p->fsform, sizeof p->fsform, b->f32.Type, 8);
}

static void printableOrUnknown(S_PARTINFO *p)
{
  if (!isprint((u8)p->fsform[0])) {
    setText(p->fsform, sizeof p->fsform, "unknown");
  }
  if (!isprint((u8)p->creatr[0])) {
    setText(p->creatr, sizeof p->creatr, "unknown");
  }
}

// The boot sector carries 0xAA55: name the filesystem by the type.
void bootSectorInfo(S_PARTINFO *p, const u8 *boot, size_t bytes, const u8 *table)
{
  QxTraceScope trace("bootSectorInfo");
  u8 t = zrvPartTypeVisible(p->entry.type);
  const ZRV_FAT_BOOT *b = bootOf(boot);
  copyField(p->fsform, sizeof p->fsform, b->f16.Type, 8);
  if (zrvPartTypeBootGeometry(t)) {
    const ZRV_BOOT_MISMATCH m = zrvBootMismatch(zrvOnDisk<ZRV_BPB>(boot, SECTORSIZE), p);
    if (m.hidden) p->warn2 |= ZRV_W2_HIDDEN_SECTORS;
    if (m.geometry) p->warn2 |= ZRV_W2_BOOT_GEOMETRY;
  }
  switch (t) {
  case 0x0A:
    if (memcmp(b->OemName, "APJ&WN", 6) == 0) {
      if (!(b->ReservedSectors.get() == 30 && b->RootEntries.get() == 0)) {
        p->warn2 |= ZRV_W2_BMGR_W2K;
      }
      if (findText(boot, 500, "I13X", false)) {
        setText(p->creatr, sizeof p->creatr, findText(boot, bytes, "%20s", false) ? "LVM" : "FDISK");
        setText(p->label, sizeof p->label, "I13X-aware");
      } else {
        setText(p->creatr, sizeof p->creatr, "FDISK");
        setText(p->label, sizeof p->label, "MaxCyl:1023");
      }
    } else {
      setText(p->creatr, sizeof p->creatr, "unknown");
      setText(p->label, sizeof p->label, "NotPresent!");
    }
    setText(p->fsform, sizeof p->fsform, "BMGR");
    break;
  case 0x0B: case 0x0C:   // the FAT32 types: their BPB is laid out otherwise
    fat32First(p, boot);
    break;
  case 0x35:
    p->scluster = b->SectPerCluster;
    if (isalpha(b->OemName[0])) {
      copyField(p->creatr, sizeof p->creatr, b->OemName, 8);
    }
    copyField(p->label, sizeof p->label, b->f16.Label, 11);
    break;
  case 0x42: case 0xEE:
    gptOrLdm(p, table, p->bps);
    break;
  case 0x82:
    setText(p->fsform, sizeof p->fsform, "Solaris");
    p->label[0] = 0;
    p->creatr[0] = 0;
    break;
  case 0xA5: case 0xA6:
    setText(p->creatr, sizeof p->creatr, "fdisk");
    setText(p->fsform, sizeof p->fsform, "BSD-FS");
    p->label[0] = 0;
    break;
  case 0xEB:
    setText(p->creatr, sizeof p->creatr, "BeOS");
    setText(p->fsform, sizeof p->fsform, "BeFS");
    if (bytes >= 2u * p->bps) {
      copyField(p->label, sizeof p->label, boot + p->bps, 11);
    } else {
      p->label[0] = 0;
    }
    break;
  default:
    copyField(p->creatr, sizeof p->creatr, b->OemName, 8);
    copyField(p->label, sizeof p->label, b->f16.Label, 11);
    break;
  }

  switch (t) {
  case 0x0A:
    break;
  // The IFS types and their mirror-set forms hold HPFS, NTFS, LILO or FAT32:
  // the boot sector tells which. The record that claims these types (NTFS)
  // gives the label of its own volumes only.
  case 0x07: case 0x87: case 0xC7:
    if (strncasecmp((const char *)b->Jump + 2, "LILO", 4) == 0) {
      setText(p->creatr, sizeof p->creatr, "LILO");
      setText(p->fsform, sizeof p->fsform, "LinuxNatv");
      p->label[0] = 0;
      break;
    }
    if (strncasecmp((const char *)b->f32.Type, "FAT32", 5) == 0) {
      fat32First(p, boot);
      printableOrUnknown(p);
      break;
    }
    if (plausibleBps(b->BytesPerSector.get())) {
      p->bps = b->BytesPerSector.get();
    }
    if (strncasecmp(p->creatr, "NTFS", 4) == 0) {
      p->scluster = b->SectPerCluster;
      setText(p->fsform, sizeof p->fsform, p->creatr);
      setText(p->creatr, sizeof p->creatr, "Win NT");
      // The boot sector holds no NTFS label; what stood at 0x2B is no name.
      p->label[0] = 0;
      typeLabel(p, boot);
      break;
    }
    printableOrUnknown(p);
    break;
  case 0x35:
    p->scluster = b->SectPerCluster;
    break;
  default:
    if (typeOwner(p) != nullptr && typeOwner(p)->probe == nullptr) {
      bpbDetails(p, boot);
      break;
    }
    ownerProbe(p, boot);
    printableOrUnknown(p);
    break;
  }
  if (p->scluster == 0) {
    p->scluster = 1;
  }
}

void noBootSectorInfo(S_PARTINFO *p, const u8 *boot, const u8 *table)
{
  QxTraceScope trace("noBootSectorInfo");
  if (ownerProbe(p, boot)) return;
  switch (p->entry.type) {
  case 0x84:
    setText(p->creatr, sizeof p->creatr, "system--");
    setText(p->fsform, sizeof p->fsform, "MEM-dump");
    break;
  case 0x42: case 0xEE:
    gptOrLdm(p, table, p->bps);
    break;
  case 0x82:
    setText(p->creatr, sizeof p->creatr, "Linux");
    setText(p->fsform, sizeof p->fsform, "SWAP");
    break;
  default:
    setText(p->creatr, sizeof p->creatr, "unknown");
    setText(p->fsform, sizeof p->fsform, "-");
    p->warn1 |= ZRV_W1_BOOTSECTOR;
    break;
  }
}
