// ReiserFS mode: mode state, Init and Close, the mode's commands.
#include "zrvfs.h"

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

QXRC zrvRsrInit(const char *)
{
  static const ZRV_FSMODE mode = {"zrvRsrInit", zrvRsrCommand, zrvFsCloseMode, rsr_txt, ZRV_MODE_REISER};
  return zrvFsPlugMode(&mode);
}
