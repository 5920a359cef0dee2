// EXT2/3 mode: mode state, Init and Close, the mode's commands.
#include "zrvext.h"
#include "engine/fs/zrvfs.h"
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

static const ZRV_MODE_OPS extMode = {
  .name      = "EXT",
  .id        = ZRV_MODE_EXT,
  .help      = ext_txt,
  .FsCommand = zrvExtCommand,
  .FsClose   = zrvFsCloseMode,
};

QXRC zrvExtInit(const char *)
{
  QX_TRACE_ENTER("zrvExtInit");
  zrvInstallMode(&extMode, nullptr);
  QX_TRACE_RETURN("zrvExtInit", 0);
  return 0;
}

// An EXT2/3 superblock: the magic, a plausible state and block size.
static bool zrvExtSuperValid(const u8 *sb)
{
  u16 magic = (u16)(sb[56] | sb[57] << 8);
  u16 state = (u16)(sb[58] | sb[59] << 8);
  u32 logBlock = (u32)sb[24] | (u32)sb[25] << 8 | (u32)sb[26] << 16 | (u32)sb[27] << 24;
  return magic == 0xEF53 && state <= 7 && logBlock <= 2;
}

u32 zrvExtFsIdentify(u32 first, u32, const u8 *)
{
  u32 store = zrvtGetDefaultStore();
  std::vector<u8> sb(zrvtGetSectorSize(store));
  if (sb.size() < 512 || first > 0xFFFFFFFDu) return 0;
  if (zrvtReadPsn(store, first + 2, 1, sb.data()) != 0 || !zrvExtSuperValid(sb.data())) return 0;
  return (sb[92] & 0x04) ? 3 : 2;
}
