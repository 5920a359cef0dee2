// EXT2/3 superblock: recognition, the probe of the partition reader, the
// sector type, the status display and the end of the volume in the SLT.
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include <cstring>
#include <vector>

#define EST_SUPER 's'
#define EXT_SUPER_BYTE 1024

bool zrvExtSuperValid(const u8 *sector, size_t len)
{
  const S_EXTSUP *sb = zrvOnDisk<S_EXTSUP>(sector, len);
  return sb != nullptr && sb->Magic.get() == EXT_MAGIC && sb->State.get() <= 7 && sb->LogBlockSize.get() <= 2;
}

u64 zrvExtVolumeSectors(const S_EXTSUP *sb)
{
  u32 log = sb->LogBlockSize.get();
  if (log > 2) return 0;
  return (u64)sb->BlocksCount.get() * (1024u << log) / SECTORSIZE;
}

// The superblock of the partition, read through the probe's reader; false
// when the partition is too small for it or it is none.
static bool probeSuper(const ZRV_PROBE *p, std::vector<u8> &sector, const S_EXTSUP **sb)
{
  if (p == nullptr || p->read == nullptr || p->bps < SECTORSIZE) return false;
  u32 rel = EXT_SUPER_BYTE / p->bps, off = EXT_SUPER_BYTE % p->bps;
  if (rel >= p->sectors || off + SECTORSIZE > p->bps) return false;
  sector.assign(p->bps, 0);
  if (p->read(p, rel, 1, sector.data()) != 0 || !zrvExtSuperValid(sector.data() + off, p->bps - off)) {
    return false;
  }
  *sb = zrvOnDisk<S_EXTSUP>(sector.data(), sector.size(), off);
  return true;
}

u32 zrvExtFsIdentify(const ZRV_PROBE *p)
{
  std::vector<u8> sector;
  const S_EXTSUP *sb = nullptr;
  if (!probeSuper(p, sector, &sb)) return 0;
  return (sb->FeatureCompat.get() & EXT_FEATURE_JOURNAL) ? 3 : 2;
}

bool zrvExtFsProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  u32 v = zrvExtFsIdentify(p);
  if (v == 0 || fsname == nullptr || size == 0) return false;
  snprintf(fsname, size, "%s", v == 3 ? "EXT3" : "EXT2");
  return true;
}

// ------------------------------------------------------------ the slots

u32 zrvExtIdent(uintptr_t, uintptr_t type, uintptr_t sector)
{
  return zrvFsSuperIdent(type, zrvExtSuperValid((const u8 *)sector, SECTORSIZE), EST_SUPER);
}

u32 zrvExtTypes(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsSuperTypes("EXT", EST_SUPER);
}

u32 zrvExtStype(uintptr_t, uintptr_t type, uintptr_t name)
{
  return zrvFsSuperStype(type, name, EST_SUPER, "EXT  superblock  ");
}

void zrvExtDisplayStatus(const char *label, u32 state)
{
  QxPrint("%s%u = ", label, state);
  if (state == EXT_STATE_CLEAN) {
    QxPrint("%sUnmounted and clean", CBG);
  } else {
    QxPrint("%s", CBR);
    if (state & EXT_STATE_ERRORS) QxPrint("Errors present; ");
    if (state & EXT_STATE_ORPHANS) QxPrint("Orphans being recovered; ");
  }
  QxPrint("%s\n", CNN);
}

u32 zrvExtDispl(uintptr_t, uintptr_t type, uintptr_t sector)
{
  const u8 *t = (const u8 *)type;
  if (t == nullptr || (*t & 0x7F) != EST_SUPER || sector == 0) return ZRV_PENDING;
  zrvExtDisplayStatus("Filesystem status : ", zrvOnDisk<S_EXTSUP>((const u8 *)sector, SECTORSIZE)->State.get());
  return 0;
}

// The end of the volume: from its superblock, else the end of the store.
u32 zrvExtSltBuild(uintptr_t, uintptr_t, uintptr_t)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  u64 end = 0;
  std::vector<u8> sector(bps);
  u32 off = EXT_SUPER_BYTE % bps;
  if (off + SECTORSIZE <= bps && zrvtRead(store, EXT_SUPER_BYTE / bps, 1, sector.data()) == 0 &&
      zrvExtSuperValid(sector.data() + off, bps - off)) {
    end = zrvExtVolumeSectors(zrvOnDisk<S_EXTSUP>(sector.data(), sector.size(), off)) * SECTORSIZE / bps;
  }
  if (end == 0 || end >= L32_NONE) end = zrvtGetLogicalSize(store);
  zrvSlTableAdd((u32)end, 0xFFFFFF, 0xAE, 0, 0);
  return 0;
}

u32 zrvExtDispError(uintptr_t, uintptr_t, uintptr_t) { return 0; }

u32 zrvExtFileSaveAs(uintptr_t, uintptr_t, uintptr_t)
{
  QxPrint("\nzrvExtFileSaveAs Not implemented yet\n");
  return 0;
}

static u32 spb(const ext_anchor *s, u32 dflt) { return s && s->blockSectors ? s->blockSectors : dflt; }

u32 zrvExtBlock2LSN(u32 block)
{
  u64 v = (u64)block * spb(ext, 8);
  return v >= L32_NONE ? L32_NONE : (u32)v;
}
u32 zrvExtLSN2Block(u32 lsn) { return lsn / spb(ext, 8); }
u32 zrvRsrBlock2LSN(u32 block)
{
  u64 v = (u64)block * spb(rsr, 2);
  return v >= L32_NONE ? L32_NONE : (u32)v;
}
u32 zrvRsrLSN2Block(u32 lsn) { return lsn / spb(rsr, 2); }
