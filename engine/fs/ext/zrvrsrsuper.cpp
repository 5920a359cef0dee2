// ReiserFS superblock: recognition (at byte 65536, on older volumes at byte
// 8192), the probe of the partition reader, the sector type, the status
// display and the end of the volume in the SLT.
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include <cstring>
#include <vector>

#define RST_SUPER 's'

bool zrvRsrSuperValid(const u8 *sector, size_t len)
{
  const S_RSRSUP *sb = zrvOnDisk<S_RSRSUP>(sector, len);
  return sb != nullptr && memcmp(sb->Magic, RSR_MAGIC, sizeof sb->Magic) == 0;
}

u32 zrvRsrFormat(const S_RSRSUP *sb)
{
  return sb->Format == '2' ? 2 : sb->Format == '3' ? 3 : 1;
}

u64 zrvRsrVolumeSectors(const S_RSRSUP *sb)
{
  u32 bsize = sb->BlockSize.get();
  if (bsize < SECTORSIZE || bsize > 65536 || (bsize & (bsize - 1)) != 0) return 0;
  return (u64)sb->BlockCount.get() * (bsize / SECTORSIZE);
}

// The superblock of the partition: the new place first, then the old one.
static bool probeSuper(const ZRV_PROBE *p, std::vector<u8> &sector, const S_RSRSUP **sb)
{
  if (p == nullptr || p->read == nullptr || p->bps < SECTORSIZE) return false;
  for (u32 at : {RSR_SUPER_LSN, RSR_OLD_SUPER_LSN}) {
    u32 byte = at * SECTORSIZE;
    u32 rel = byte / p->bps, off = byte % p->bps;
    if (rel >= p->sectors || off + SECTORSIZE > p->bps) continue;
    sector.assign(p->bps, 0);
    if (p->read(p, rel, 1, sector.data()) == 0 && zrvRsrSuperValid(sector.data() + off, p->bps - off)) {
      *sb = zrvOnDisk<S_RSRSUP>(sector.data(), sector.size(), off);
      return true;
    }
  }
  return false;
}

u32 zrvRsrFsIdentify(const ZRV_PROBE *p)
{
  std::vector<u8> sector;
  const S_RSRSUP *sb = nullptr;
  return probeSuper(p, sector, &sb) ? zrvRsrFormat(sb) : 0;
}

bool zrvRsrFsProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  static const char *const names[] = {"", "Reiser", "Reiser2", "Reiser3"};
  u32 v = zrvRsrFsIdentify(p);
  if (v == 0 || fsname == nullptr || size == 0) return false;
  snprintf(fsname, size, "%s", names[v]);
  return true;
}

// ------------------------------------------------------------ the slots

u32 zrvRsrIdent(uintptr_t, uintptr_t type, uintptr_t sector)
{
  return zrvFsSuperIdent(type, zrvRsrSuperValid((const u8 *)sector, SECTORSIZE), RST_SUPER);
}

u32 zrvRsrTypes(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsSuperTypes("RSR", RST_SUPER);
}

u32 zrvRsrStype(uintptr_t, uintptr_t type, uintptr_t name)
{
  return zrvFsSuperStype(type, name, RST_SUPER, "RSR  superblock  ");
}

void zrvRsrDisplayStatus(const char *label, u32 state)
{
  QxPrint("%s%u = ", label, state);
  if (state == RSR_STATE_CLEAN) {
    QxPrint("%sUnmounted and clean", CBG);
  } else {
    QxPrint("%s", CBR);
    if (state & RSR_STATE_ERRORS) QxPrint("Errors present; ");
  }
  QxPrint("%s\n", CNN);
}

u32 zrvRsrDispl(uintptr_t, uintptr_t type, uintptr_t sector)
{
  const u8 *t = (const u8 *)type;
  if (t == nullptr || (*t & 0x7F) != RST_SUPER || sector == 0) return ZRV_PENDING;
  zrvRsrDisplayStatus("Filesystem status : ", zrvOnDisk<S_RSRSUP>((const u8 *)sector, SECTORSIZE)->State.get());
  return 0;
}

// The end of the volume: from its superblock, else the end of the store.
u32 zrvRsrSltBuild(uintptr_t, uintptr_t, uintptr_t)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  u64 end = 0;
  std::vector<u8> sector(bps);
  for (u32 at : {RSR_SUPER_LSN, RSR_OLD_SUPER_LSN}) {
    u32 byte = at * SECTORSIZE, off = byte % bps;
    if (off + SECTORSIZE <= bps && zrvtRead(store, byte / bps, 1, sector.data()) == 0 &&
        zrvRsrSuperValid(sector.data() + off, bps - off)) {
      end = zrvRsrVolumeSectors(zrvOnDisk<S_RSRSUP>(sector.data(), sector.size(), off)) * SECTORSIZE / bps;
      break;
    }
  }
  if (end == 0 || end >= L32_NONE) end = zrvtGetLogicalSize(store);
  zrvSlTableAdd((u32)end, 0xFFFFFF, 0xAE, 0, 0);
  return 0;
}

u32 zrvRsrFileSaveAs(uintptr_t, uintptr_t, uintptr_t)
{
  QxPrint("\nzrvRsrFileSaveAs Not implemented yet\n");
  return 0;
}
