// JFS superblock writers: both copies from the first, one copy alone, and
// the commands that change them (dirty, sync, write of the first copy).
#include "engine/fs/jfs/zrvjfs.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

QXRC zrvJfsWriteCopies(const u8 *sector, size_t len, u32 which)
{
  u32 store = zrvtGetDefaultStore();
  if (!zrvtCheckWriteAccess(store)) return 0;
  QXRC rc = 0;
  QxPrint("Superblock update : ");
  if (which & 1) {
    QxPrint("1st location 0x%2.2x ", JFS_SUPER1_LSN);
    QXRC w = zrvtWriteRecord(store, JFS_SUPER1_LSN, sector, len);
    QxPrint("%s ", w == 0 ? "written" : "failed");
    if (rc == 0) rc = w;
  }
  if (which & 2) {
    QxPrint("2nd location 0x%2.2x ", JFS_SUPER2_LSN);
    QXRC w = zrvtWriteRecord(store, JFS_SUPER2_LSN, sector, len);
    QxPrint("%s ", w == 0 ? "written" : "failed");
    if (rc == 0) rc = w;
  }
  QxPrint("\n");
  return rc;
}

QXRC zrvJfsWriteSuperBlocks(u32 which)
{
  if (jfs == nullptr || jfs->sb == nullptr) return ZRV_FAILED;
  QXRC rc = zrvJfsWriteCopies(jfs->sb, SECTORSIZE, which);
  if (which == 2) {
    // the buffer holds the first copy again
    QXRC r = zrvtRead(zrvtGetDefaultStore(), JFS_SUPER1_LSN, 1, jfs->sb);
    if (rc == 0) rc = r;
  }
  return rc;
}

QXRC zrvJfsReloadFirst(void)
{
  if (jfs == nullptr || jfs->sb == nullptr) return ZRV_FAILED;
  std::vector<u8> sector(jfs->bps > SECTORSIZE ? jfs->bps : SECTORSIZE);
  QXRC rc = zrvtRead(zrvtGetDefaultStore(), JFS_SUPER1_LSN, 1, sector.data());
  if (rc == 0) memcpy(jfs->sb, sector.data(), SECTORSIZE);    // kept as it was when unread
  return rc;
}
