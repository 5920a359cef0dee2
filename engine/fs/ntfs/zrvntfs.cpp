// NTFS mode: mode state, Init and Close, the mode's commands.
#include "zrvntfs.h"
#include "engine/fs/zrvfs.h"

// Makes NTFS the engine's active mode: zrvNtfsInit installs ntfsMode, whose command slot hands
// this help list to zrvFsHelpCommand. The nullptr closes the list, so new help lines belong above
// it.
const char *ntfs_txt[] = {
  "",
  "Active filesystem : NTFS, specific commands are:",
  "",
  " BOOTINI  [part] = Find the (first) boot.ini file present in the filesystem",
  " CA   [lsn][opt] = Check Allocation integrity for (current) MFT lsn",
  " DELFIND  [name] = Find deleted files, with MFT containing (partial) name",
  " FILEFIND [name] = Find normal files,  with MFT containing (partial) name",
  " FINDROOT [n][~] = find the Root directory without using the superblock",
  "                   starting the search at LSN [n]; [~] = use 8.3 names",
  " FIXBOOT         = Recover NTFS bootsector from the spare-copy, if available",
  " MFT             = Translate and display 'this' LSN as an MFT record nr",
  " MFT  mft-recnr  = Calculate LSN for MFT record-nr and perform default display",
  " MIR [mft-recnr] = Calculate LSN for MFT-mirror record-nr, do default display",
  " MFTEXT          = Find all external MFT records (continuation for base-MFT)",
  " PATH     [n][~] = Show all path-components for MFT, upto root [use 8.3] name",
  "",
  nullptr
};

// The three arguments are ignored; the result is whatever zrvFsHelpCommand returns when given
// ZRV_NOT_COMMAND.
static u32 zrvNtfsCommand(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsHelpCommand(ntfs_txt, ZRV_NOT_COMMAND);
}

// Slots not named here keep their default initialisation, so a new operation has to be added to
// this record to be reachable through it.
static const ZRV_MODE_OPS ntfsMode = {
  .name      = "NTFS",
  .id        = ZRV_MODE_NTFS,
  .help      = ntfs_txt,
  .FsCommand = zrvNtfsCommand,
  .FsClose   = zrvFsCloseMode,
};

// Passes no state record to the engine, ignores the name and returns 0 in every case.
QXRC zrvNtfsInit(const char *)
{
  QX_TRACE_ENTER("zrvNtfsInit");
  zrvInstallMode(&ntfsMode, nullptr);
  QX_TRACE_RETURN("zrvNtfsInit", 0);
  return 0;
}
