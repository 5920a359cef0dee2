// JFS mode: mode state, Init and Close, the mode's commands.
#include "zrvjfs.h"
#include "engine/fs/zrvfs.h"

// Makes JFS the active mode by installing a table of operations that holds the mode's name, id,
// help text and handlers. The command handler ignores its arguments and passes the help lines to
// the shared help routine, with ZRV_NOT_COMMAND as the other argument. Closing is left to the
// shared routine too, and the mode is installed with a null state pointer.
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
  return zrvFsHelpCommand(jfs_txt, ZRV_NOT_COMMAND);
}

static const ZRV_MODE_OPS jfsMode = {
  .name      = "JFS",
  .id        = ZRV_MODE_JFS,
  .help      = jfs_txt,
  .FsCommand = zrvJfsCommand,
  .FsClose   = zrvFsCloseMode,
};

QXRC zrvJfsInit(const char *)
{
  QX_TRACE_ENTER("zrvJfsInit");
  zrvInstallMode(&jfsMode, nullptr);
  QX_TRACE_RETURN("zrvJfsInit", 0);
  return 0;
}
