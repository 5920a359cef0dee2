// FAT mode: mode state, Init and Close, the mode's commands.
#include "zrvfat.h"
#include "engine/fs/zrvfs.h"

// Sets up the FAT mode from a help text, one command handler and the common close function.
// zrvFatInit installs the record that ties them together, with a null state pointer. The handler
// ignores its three arguments and returns what the help routine makes of the text. The text
// carries no count: nullptr marks its end, so new lines belong before it.
const char *fat_txt[] = {
  "",
  "Active filesystem : FAT, specific commands are:",
  "",
  " \\[path-spec]    = find and show ROOT or file/directory relative to root",
  " BOOTINI  [part] = Find the (first) boot.ini file present in the filesystem",
  " DELFIND  [name] = Find deleted files with DIR-entry containing (partial) name",
  " DIRTY   [d|c|#] = Display/set DIRTY, CLEAN  status or numeric flag value #",
  " FATSELECT [fat] = Select fat to be used (cached), fat = 1 or 2; default is 1",
  " FATSHOW  [*|nr] = Display contents of the FAT from memory, [nr]= # of entries",
  " FATSIM  img [f] = Save FAT table contents for FAT 'f' (1 or 2) to an imagefile",
  " FATWRIM img [f] = Restore an imagefile with the FAT table to FAT 'f' (1 or 2)",
  " FILEFIND [name] = Find normal files with DIR-entry containing (partial) name",
  " FINDROOT        = Find and list possible FAT32 root directory clusters/sectors",
  " FIXBOOT  [os|2] = Fix FAT(32) bootsector from P-tables or spares for OS 'os'",
  " SETROOT [s|.nn] = Set FAT32 root directory LSN to sector [s] or listvalue [.nn]",
  " SPACE   [clust] = Show allocation for specified cluster or current LSN 'this'",
  " SUBFIND  [opts] = Find subdirectories (.. entry) from start or current lsn",
  "",
  nullptr
};

static u32 zrvFatCommand(uintptr_t, uintptr_t, uintptr_t)
{
  // ZRV_PENDING is passed here where the AUX and REISER handlers pass ZRV_NOT_COMMAND, so the
  // handlers are not interchangeable.
  return zrvFsHelpCommand(fat_txt, ZRV_PENDING);
}

static const ZRV_MODE_OPS fatMode = {
  .name      = "FAT",
  .id        = ZRV_MODE_FAT,
  .help      = fat_txt,
  .FsCommand = zrvFatCommand,
  .FsClose   = zrvFsCloseMode,
};

QXRC zrvFatInit(const char *)
{
  QX_TRACE_ENTER("zrvFatInit");
  zrvInstallMode(&fatMode, nullptr);
  QX_TRACE_RETURN("zrvFatInit", 0);
  return 0;
}
