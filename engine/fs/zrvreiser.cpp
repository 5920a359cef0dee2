// ReiserFS mode: mode state, Init and Close, the mode's commands.
#include "zrvfs.h"
#include <cstring>

const char *rsr_txt[] = {
  "",
  "Active filesystem : REISER, specific commands are:",
  " SUPER           = Display the filesystem SUPERBLOCK sector",
  "",
  nullptr
};

static u32 zrvRsrCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *w = QxaGetArgv(QXA_CUR, 0);
  if (w && (strcmp(w, "?") == 0 || strcmp(w, "/?") == 0)) {
    QxShowTxt(rsr_txt);
    return 0;
  }
  return ZRV_NOT_COMMAND;
}

static u32 zrvRsrClose(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}

QXRC zrvRsrInit(const char *)
{
  QX_TRACE_ENTER("zrvRsrInit");
  zrva->FsCommand  = zrvRsrCommand;
  zrva->FsClose    = zrvRsrClose;
  zrva->FsModeHelp = rsr_txt;
  zrva->FsModeId   = ZRV_MODE_REISER;
  QX_TRACE_RETURN("zrvRsrInit", 0);
  return 0;
}
