// EXT2/3 mode: mode state, Init and Close, the mode's commands.
#include "engine/fs/ext/zrvext.h"
#include "support/qxle.h"
#include "engine/fs/zrvfs.h"
#include <cstdio>
#include <vector>

const char *ext_txt[] = {
  "",
  "Active filesystem : EXT2/3, specific commands are:",
  " SUPER           = Display the filesystem SUPERBLOCK sector",
  "",
  nullptr
};

static u32 zrvExtCommand(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsHelpCommand(ext_txt, ZRV_NOT_COMMAND);
}

// An EXT2/3 superblock: the magic, a plausible state and block size.
static bool zrvExtSuperValid(const u8 *sb)
{
  u16 magic = QxLe16(sb + 56);
  u16 state = QxLe16(sb + 58);
  u32 logBlock = QxLe32(sb + 24);
  return magic == 0xEF53 && state <= 7 && logBlock <= 2;
}

// The superblock lies 1024 bytes into the partition, whatever the sector size.
bool zrvExtFsProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  if (p == nullptr || p->bps < 512 || fsname == nullptr || size == 0) return false;
  u32 rel = 1024 / p->bps, off = 1024 % p->bps;
  std::vector<u8> sb(p->bps);
  if (p->read(p, rel, 1, sb.data()) != 0 || !zrvExtSuperValid(sb.data() + off)) return false;
  snprintf(fsname, size, "%s", (sb[off + 92] & 0x04) ? "EXT3" : "EXT2");
  return true;
}

const ZRV_MODE_OPS zrvExtMode = {
  .name      = "EXT",
  .id        = ZRV_MODE_EXT,
  .help      = ext_txt,
  .probe     = zrvExtFsProbe,
  .FsCommand = zrvExtCommand,
  .FsClose   = zrvFsCloseMode,
};

QXRC zrvExtInit(const char *)
{
  QX_TRACE_ENTER("zrvExtInit");
  zrvInstallMode(&zrvExtMode, nullptr);
  QX_TRACE_RETURN("zrvExtInit", 0);
  return 0;
}
