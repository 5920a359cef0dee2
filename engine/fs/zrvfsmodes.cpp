// What the filesystem modes share: the table that selects a mode by name,
// the help answer of the command slot, the close of a mode without state.
#include "zrvfs.h"
#include "engine/partition/zrvpart.h"
#include "fat/zrvfat.h"
#include "hpfs/zrvhpfs.h"
#include "ntfs/zrvntfs.h"
#include "jfs/zrvjfs.h"
#include "ext/zrvext.h"
#include "auxmode/zrvaux.h"
#include <cstring>

const ZRV_MODE_NAME zrvModeNames[] = {
  {"FDISK",  false, zrvFdskInit},
  {"BMGR",   false, zrvFdskInit},
  {"HPFS",   false, zrvHpfsInit},
  {"FAT",    false, zrvFatInit},
  {"VFAT",   false, zrvFatInit},
  {"NTFS",   false, zrvNtfsInit},
  {"JFS",    false, zrvJfsInit},
  {"EXT",    false, zrvExtInit},
  {"REISER", false, zrvRsrInit},
  {"AUX",    true,  zrvAuxInit},
  {nullptr,  false, nullptr},
};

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
