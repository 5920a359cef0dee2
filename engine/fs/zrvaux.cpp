// Auxiliary (AUX) mode: the mode for anything no other mode claims.
#include "zrvfs.h"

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

QXRC zrvAuxInit(const char *fsname)
{
  QX_TRACE_ENTER("zrvAuxInit");
  zrva->FsCommand  = zrvAuxCommand;
  zrva->FsClose    = zrvFsCloseMode;   // AUX keeps no SLT of its own
  zrva->FsModeHelp = aux_txt;
  zrva->FsModeInfo = nullptr;
  zrva->FsSltHint  = 0;
  zrva->FsModeId   = ZRV_MODE_AUX;
  zrva->FsEntryLsn = 0;
  nav.down = 0;
  QxPrint("\nUsing Zarvo generic/auxiliary analysis mode for '%s'\n\n", fsname ? fsname : "");
  QX_TRACE_RETURN("zrvAuxInit", 0);
  return 0;
}
