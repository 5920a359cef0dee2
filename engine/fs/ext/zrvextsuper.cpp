// EXT2/3 superblock: recognition, the probe of the partition reader, the
// sector type, the status display and the end of the volume in the SLT.
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/zrvfs.h"
#include <cstring>
#include <vector>

// Recognises an EXT superblock 1024 bytes into the partition and takes the version, volume size
// and status from it. The kind record hands the test and the field readers to the shared code,
// which does the searching. Identify then tells EXT3 from EXT2 by the journal feature bit, and the
// probe turns that number into a name.
#define EXT_SUPER_BYTE 1024

bool zrvExtSuperValid(const u8 *sector, size_t len)
{
  const S_EXTSUP *sb = zrvOnDisk<S_EXTSUP>(sector, len);
  // The null test must stay first, as the other tests read through sb. The limits on state and
  // block size reject sectors that match the magic by chance.
  return sb != nullptr && sb->Magic.get() == EXT_MAGIC && sb->State.get() <= 7 && sb->LogBlockSize.get() <= 2;
}

u64 zrvExtVolumeSectors(const S_EXTSUP *sb)
{
  u32 log = sb->LogBlockSize.get();
  if (log > 2) return 0;
  // The cast widens the product before it can wrap at 32 bits. With log 1 a block is 2048 bytes,
  // so 1000 blocks give 4000 sectors.
  return (u64)sb->BlocksCount.get() * (1024u << log) / SECTORSIZE;
}

// Only one place is given; the second stays 0, which ends the search.
const EXT_SUPER_KIND zrvExtKind = {
  .places  = {EXT_SUPER_BYTE},
  .valid   = zrvExtSuperValid,
  .sectors = [](const u8 *s) { return zrvExtVolumeSectors(zrvOnDisk<S_EXTSUP>(s, SECTORSIZE)); },
  .state   = [](const u8 *s) { return (u32)zrvOnDisk<S_EXTSUP>(s, SECTORSIZE)->State.get(); },
  .clean   = EXT_STATE_CLEAN,
  .flags   = {{EXT_STATE_ERRORS, "Errors present; "}, {EXT_STATE_ORPHANS, "Orphans being recovered; "}},
};

u32 zrvExtFsIdentify(const ZRV_PROBE *p)
{
  std::vector<u8> sector;
  const u8 *super = nullptr;
  if (!zrvExtKindProbe(zrvExtKind, p, sector, &super)) return 0;
  const S_EXTSUP *sb = zrvOnDisk<S_EXTSUP>(super, SECTORSIZE);
  return (sb->FeatureCompat.get() & EXT_FEATURE_JOURNAL) ? 3 : 2;
}

bool zrvExtFsProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  u32 v = zrvExtFsIdentify(p);
  if (v == 0 || fsname == nullptr || size == 0) return false;
  snprintf(fsname, size, "%s", v == 3 ? "EXT3" : "EXT2");
  return true;
}

bool zrvExtBootName(const u8 *sector, char *name, size_t size)
{
  // Reads bytes 2 to 5, so the sector must not be null and must hold at least 6 bytes.
  if (memcmp(sector + 2, "LILO", 4) != 0) return false;
  snprintf(name, size, "EXT2");
  return true;
}

// ------------------------------------------------------------ the slots

const ZRV_SUPER_TYPE zrvExtSuperType = {"EXT", EXT_SUPER_TYPE, "EXT  superblock  ", zrvExtSuperValid};

QXRC zrvExtFileSaveAs(u32, const char *, const char *)
{
  QxPrint("\nzrvExtFileSaveAs Not implemented yet\n");
  return 0;
}
