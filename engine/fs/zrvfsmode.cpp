// What the filesystem modes share: plugging a mode into the anchor, the
// help answer of the command slot, the close of a mode without own state.
#include "zrvfs.h"
#include <cstring>

QXRC zrvFsPlugMode(const ZRV_FSMODE *mode)
{
  QX_TRACE_ENTER(mode->init);
  zrva->FsCommand  = mode->command;
  zrva->FsClose    = mode->close;
  zrva->FsModeHelp = mode->help;
  zrva->FsModeId   = mode->modeId;
  QX_TRACE_RETURN(mode->init, 0);
  return 0;
}

u32 zrvFsHelpCommand(const char **help, u32 otherRc)
{
  const char *w = QxaGetArgv(QXA_CUR, 0);
  if (w && (strcmp(w, "?") == 0 || strcmp(w, "/?") == 0)) {
    QxShowTxt(help);
    return 0;
  }
  return otherRc;
}

u32 zrvFsCloseMode(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}
