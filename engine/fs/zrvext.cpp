// EXT2/3 mode: mode state, Init and Close, the mode's commands.
#include "zrvfs.h"
#include <cstring>

// Plugs the EXT2/3 mode into the anchor: Init stores the command and close handlers, the help text
// and the mode id. The command handler answers "?" and "/?" with that text and returns
// ZRV_NOT_COMMAND for any other word.
const char *ext_txt[] = {
  "",
  "Active filesystem : EXT2/3, specific commands are:",
  " SUPER           = Display the filesystem SUPERBLOCK sector",
  "",
  nullptr
};

static u32 zrvExtCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *w = QxaGetArgv(QXA_CUR, 0);
  if (w && (strcmp(w, "?") == 0 || strcmp(w, "/?") == 0)) {
    QxShowTxt(ext_txt);
    return 0;
  }
  return ZRV_NOT_COMMAND;
}

static u32 zrvExtClose(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}

QXRC zrvExtInit(const char *)
{
  QX_TRACE_ENTER("zrvExtInit");
  zrva->FsCommand  = zrvExtCommand;
  zrva->FsClose    = zrvExtClose;
  zrva->FsModeHelp = ext_txt;
  zrva->FsModeId   = ZRV_MODE_EXT;
  QX_TRACE_RETURN("zrvExtInit", 0);
  return 0;
}
