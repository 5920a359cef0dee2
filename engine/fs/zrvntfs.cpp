// NTFS mode: mode state, Init and Close, the mode's commands.
#include "zrvfs.h"
#include <cstring>

// Plugs the NTFS mode into the anchor. Init fills the command, close, help and mode id fields, and
// from then on commands and the close reach this mode through those pointers. The one text serves
// both the anchor's help field and the "?" answer.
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

static u32 zrvNtfsCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const char *w = QxaGetArgv(QXA_CUR, 0);
  if (w && (strcmp(w, "?") == 0 || strcmp(w, "/?") == 0)) {
    QxShowTxt(ntfs_txt);
    return 0;
  }
  // This return value tells the caller that the word was not handled here; returning 0 instead
  // would make it look like a command that succeeded.
  return ZRV_NOT_COMMAND;
}

static u32 zrvNtfsClose(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}

QXRC zrvNtfsInit(const char *)
{
  QX_TRACE_ENTER("zrvNtfsInit");
  // The name argument is ignored, and Init has no failing path: it sets pointers and the id, and
  // reads nothing from disk.
  zrva->FsCommand  = zrvNtfsCommand;
  zrva->FsClose    = zrvNtfsClose;
  zrva->FsModeHelp = ntfs_txt;
  zrva->FsModeId   = ZRV_MODE_NTFS;
  QX_TRACE_RETURN("zrvNtfsInit", 0);
  return 0;
}
