// HPFS mode: mode state, Init and Close, the mode's commands.
#include "zrvhpfs.h"
#include "engine/fs/zrvfs.h"

// Registers the HPFS mode with the engine and supplies its help text. Init installs a mode record,
// and the engine then reaches the command and close handlers through the pointers in it. The text
// array ends with a null pointer, which has to stay the last entry because no length is kept
// beside it.
const char *hpfs_txt[] = {
  "",
  "Active filesystem : HPFS, specific commands are:",
  " \\[path-spec]    = find and show ROOT or file/directory relative to root",
  " ALBIT a [lsn s] = Set/reset allocation bit in bitmap for lsn-range ",
  " BITMAP [xx,s,D] = Show bitmap at LSN xx, size s, in alloc or [D]ir format",
  " CA   [lsn][opt] = Check Allocation integrity for (current) fnode lsn",
  " DELFIND  [name] = Find deleted files, with FNODE containing (partial) name",
  " DIRTY [clean|d] = Make HPFS dirty-bit Clean (avoids CHKDSK) or set it Dirty",
  " DIRMAP          = Show directory band allocation and usage map",
  " FILEFIND [name] = Find normal files, with FNODE containing (partial) name",
  " FINDBASE [t][l] = find the start of an HPFS partition by searching sectors",
  " FINDCP          = find the Codepage info sectors (before FIXCP and FIXSPARE)",
  " FINDROOT  [lsn] = find the Root directory starting at LSN  (before FIXSUPER)",
  " FIXBOOT         = Create HPFS bootsector from template and partition-table",
  " FIXBS   [clear] = Update bad-sector table with LSN's from Zarvo badsec-list",
  " FIXCP     [cpi] = Update spareblock with found LSN for codepage info",
  " FIXCS           = Calculate checksums and write superblock and spare-block",
  " FIXROOT  [root] = Fix superblock using found/given root LSN and partition-info",
  " FIXSUPER [root] = Fix superblock using found/given root LSN and partition-info",
  " FIXSPARE  [cpi] = Fix spareblock using found/given codepage LSN and superblock",
  " GETBS           = Read HPFS bad-sector table into Zarvo badsec-list",
  " HPFSMAP   [all] = Show data-band allocation bitmaps, HPFS specific format",
  " PATH        [n] = Show all path-components for current fnode, upto root",
  " SUPER           = Display the filesystem SPARE and SUPERBLOCK sectors",
  "",
  nullptr
};

// Ignores its three arguments: it hands the help text and ZRV_NOT_COMMAND to the shared help
// routine and returns that routine's answer.
static u32 zrvHpfsCommand(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsHelpCommand(hpfs_txt, ZRV_NOT_COMMAND);
}

// Members not named here are left at their defaults. The record is static because the installed
// mode keeps being used after Init has returned.
static const ZRV_MODE_OPS hpfsMode = {
  .name      = "HPFS",
  .id        = ZRV_MODE_HPFS,
  .help      = hpfs_txt,
  .FsCommand = zrvHpfsCommand,
  .FsClose   = zrvFsCloseMode,
};

// Has no failure path of its own, so it returns 0 once the record is installed; the filesystem
// name is not used.
QXRC zrvHpfsInit(const char *)
{
  QX_TRACE_ENTER("zrvHpfsInit");
  zrvInstallMode(&hpfsMode, nullptr);
  QX_TRACE_RETURN("zrvHpfsInit", 0);
  return 0;
}
