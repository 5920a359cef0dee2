// ReiserFS mode: mode state, Init and Close, the mode's commands.
#include "zrvext.h"
#include "engine/fs/zrvfs.h"

// Provides the REISER mode's help text, a command slot that answers from it and the common close
// slot, all installed by zrvRsrInit with a null state pointer.
const char *rsr_txt[] = {
  "",
  "Active filesystem : REISER, specific commands are:",
  " SUPER           = Display the filesystem SUPERBLOCK sector",
  "",
  nullptr
};

static u32 zrvRsrCommand(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsHelpCommand(rsr_txt, ZRV_NOT_COMMAND);
}

static const ZRV_MODE_OPS rsrMode = {
  .name      = "REISER",
  .id        = ZRV_MODE_REISER,
  .help      = rsr_txt,
  .FsCommand = zrvRsrCommand,
  .FsClose   = zrvFsCloseMode,
};

QXRC zrvRsrInit(const char *)
{
  QX_TRACE_ENTER("zrvRsrInit");
  zrvInstallMode(&rsrMode, nullptr);
  QX_TRACE_RETURN("zrvRsrInit", 0);
  return 0;
}
