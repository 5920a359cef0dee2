// JFS superblock writers: both copies from the first, one copy alone, and
// the commands that change them (dirty, sync, write of the first copy).
#include "engine/fs/jfs/zrvjfs.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

QXRC zrvJfsWriteCopies(const u8 *sector, u32 which)
{
  u32 store = zrvtGetDefaultStore();
  if (!zrvtCheckWriteAccess(store)) return 0;
  // the store may have larger sectors than the superblock image
  std::vector<u8> buf(zrvtGetSectorSize(store) > SECTORSIZE ? zrvtGetSectorSize(store) : SECTORSIZE);
  memcpy(buf.data(), sector, SECTORSIZE);
  QXRC rc = 0;
  QxPrint("Superblock update : ");
  if (which & 1) {
    QxPrint("1st location 0x%2.2x ", JFS_SUPER1_LSN);
    QXRC w = zrvtWrite(store, JFS_SUPER1_LSN, 1, buf.data());
    QxPrint("%s ", w == 0 ? "written" : "failed");
    if (rc == 0) rc = w;
  }
  if (which & 2) {
    QxPrint("2nd location 0x%2.2x ", JFS_SUPER2_LSN);
    QXRC w = zrvtWrite(store, JFS_SUPER2_LSN, 1, buf.data());
    QxPrint("%s ", w == 0 ? "written" : "failed");
    if (rc == 0) rc = w;
  }
  QxPrint("\n");
  return rc;
}

QXRC zrvJfsWriteSuperBlocks(u32 which)
{
  if (jfs == nullptr || jfs->sb == nullptr) return ZRV_FAILED;
  QXRC rc = zrvJfsWriteCopies(jfs->sb, which);
  if (which == 2) {
    // the buffer holds the first copy again
    QXRC r = zrvtRead(zrvtGetDefaultStore(), JFS_SUPER1_LSN, 1, jfs->sb);
    if (rc == 0) rc = r;
  }
  return rc;
}
