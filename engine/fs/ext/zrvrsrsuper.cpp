// ReiserFS superblock: recognition (at byte 65536, on older volumes at byte
// 8192), the probe of the partition reader, the sector type, the status
// display and the end of the volume in the SLT.
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/zrvfs.h"
#include <cstring>
#include <vector>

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

// the new place first, then the old one
const EXT_SUPER_KIND zrvRsrKind = {
  .places  = {RSR_SUPER_LSN * SECTORSIZE, RSR_OLD_SUPER_LSN * SECTORSIZE},
  .valid   = zrvRsrSuperValid,
  .sectors = [](const u8 *s) { return zrvRsrVolumeSectors(zrvOnDisk<S_RSRSUP>(s, SECTORSIZE)); },
  .state   = [](const u8 *s) { return (u32)zrvOnDisk<S_RSRSUP>(s, SECTORSIZE)->State.get(); },
  .clean   = RSR_STATE_CLEAN,
  .flags   = {{RSR_STATE_ERRORS, "Errors present; "}},
};

u32 zrvRsrFsIdentify(const ZRV_PROBE *p)
{
  std::vector<u8> sector;
  const u8 *super = nullptr;
  if (!zrvExtKindProbe(zrvRsrKind, p, sector, &super)) return 0;
  return zrvRsrFormat(zrvOnDisk<S_RSRSUP>(super, SECTORSIZE));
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

const ZRV_SUPER_TYPE zrvRsrSuperType = {"RSR", EXT_SUPER_TYPE, "RSR  superblock  ", zrvRsrSuperValid};

QXRC zrvRsrFileSaveAs(u32, const char *, const char *)
{
  QxPrint("\nzrvRsrFileSaveAs Not implemented yet\n");
  return 0;
}
