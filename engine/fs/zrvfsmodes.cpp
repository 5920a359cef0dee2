// What the filesystem modes share: the table that selects a mode by name,
// the help answer of the command slot, the close of a mode without state.
#include "engine/fs/zrvfs.h"
#include "engine/partition/zrvpart.h"
#include "engine/fs/fat/zrvfat.h"
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/auxmode/zrvaux.h"
#include <cstring>

const ZRV_MODE_NAME zrvModeNames[] = {
  {"FDISK",  false, zrvFdskInit},
  {"BMGR",   false, zrvFdskInit},
  {"HPFS",   false, zrvHpfsInit},
  {"FAT",    false, zrvFatInit, &zrvFatMode},
  {"VFAT",   false, zrvFatInit, &zrvFatMode},
  {"NTFS",   false, zrvNtfsInit, &zrvNtfsMode},
  {"JFS",    false, zrvJfsInit, &zrvJfsMode},
  {"EXT",    false, zrvExtInit, &zrvExtMode},
  {"REISER", false, zrvRsrInit, &zrvRsrMode},
  {"AUX",    true,  zrvAuxInit, &zrvAuxMode},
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
