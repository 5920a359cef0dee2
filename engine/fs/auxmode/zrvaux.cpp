// Auxiliary (AUX) mode: the mode for anything no other mode claims.
#include "zrvaux.h"
#include "engine/fs/zrvfs.h"

const char *aux_txt[] = {
  "Active filesystem : AUXILIARY,  specific commands are:",
  "",
  "none (yet)",
  "",
  nullptr
};

static u32 zrvAuxCommand(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsHelpCommand(aux_txt, ZRV_NOT_COMMAND);
}

// AUX keeps no state and no sector lookup table of its own.
static const ZRV_MODE_OPS auxMode = {
  .name      = "AUX",
  .id        = ZRV_MODE_AUX,
  .help      = aux_txt,
  .FsCommand = zrvAuxCommand,
  .FsClose   = zrvFsCloseMode,
};

QXRC zrvAuxInit(const char *fsname)
{
  QX_TRACE_ENTER("zrvAuxInit");
  zrvInstallMode(&auxMode, nullptr);
  zrva->FsEntryLsn = 0;
  nav.down = 0;
  QxPrint("\nUsing Zarvo generic/auxiliary analysis mode for '%s'\n\n", fsname ? fsname : "");
  QX_TRACE_RETURN("zrvAuxInit", 0);
  return 0;
}
