// JFS mode: mode state, Init and Close, the mode's commands.
#include "zrvfs.h"
#include <cstring>

// Plugs the JFS mode into the anchor. Init stores the handlers, the help text and the mode id;
// after that the command slot leads to zrvJfsCommand and the close slot to zrvJfsClose, which
// passes straight on to the general filesystem close.
const char *jfs_txt[] = {
  "",
  "Active filesystem : JFS, specific commands are:",
  " ALLOC     [+|-] = Display allocation map for JFS, more [+] or less [-] detail",
  " BL              = Translate and display 'this' LSN as a block number",
  " BL block  [cmd] = Translate specified block-number to LSN, display using 'cmd'",
  " DIRTY [d|c|m|#] = Display/set DIRTY, CLEAN, MOUNT status or numeric value #",
  " SYNC       1|2  = Sync superblock, copy from 1st or from 2nd instance",
  " FIXBOOT         = Create JFS bootsector from superblock, template and p-table",
  " SUPER           = Display the filesystem SUPERBLOCK sector",
  "",
  nullptr
};

static u32 zrvJfsCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *w = QxaGetArgv(QXA_CUR, 0);
  if (w && (strcmp(w, "?") == 0 || strcmp(w, "/?") == 0)) {
    QxShowTxt(jfs_txt);
    return 0;
  }
  // Reached for a missing word as well as for one that is not a help request, so w must be tested
  // for null before the compares.
  return ZRV_NOT_COMMAND;
}

static u32 zrvJfsClose(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}

QXRC zrvJfsInit(const char *)
{
  QX_TRACE_ENTER("zrvJfsInit");
  zrva->FsCommand  = zrvJfsCommand;
  zrva->FsClose    = zrvJfsClose;
  zrva->FsModeHelp = jfs_txt;
  zrva->FsModeId   = ZRV_MODE_JFS;
  QX_TRACE_RETURN("zrvJfsInit", 0);
  return 0;
}
