// What the filesystem modes share: the table that selects a mode by name,
// the help answer of the command slot, the close of a mode without state.
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include "engine/partition/zrvpart.h"
#include "engine/fs/fat/zrvfat.h"
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/auxmode/zrvaux.h"
#include <cstring>

const ZRV_MODE_NAME zrvModeNames[] = {
  {"FDISK",  false, zrvFdskInit, &zrvFdskMode},
  {"BMGR",   false, zrvFdskInit, &zrvFdskMode},
  {"HPFS",   false, zrvHpfsInit, &zrvHpfsMode},
  {"FAT",    false, zrvFatInit, &zrvFatMode},
  {"VFAT",   false, zrvFatInit, &zrvFatMode},
  {"NTFS",   false, zrvNtfsInit, &zrvNtfsMode},
  {"JFS",    false, zrvJfsInit, &zrvJfsMode},
  {"EXT",    false, zrvExtInit, &zrvExtMode},
  {"REISER", false, zrvRsrInit, &zrvRsrMode},
  {"AUX",    true,  zrvAuxInit, &zrvAuxMode},
  {nullptr,  false, nullptr},
};

u32 zrvFsModeCommand(uintptr_t, uintptr_t, uintptr_t)
{
  const ZRV_MODE_OPS *ops = zrvActiveMode();
  const char *word = QxaGetArgv(QXA_CUR, 0);
  if (word == nullptr) return ops->unknownRc;
  if (strcmp(word, "?") == 0 || strcmp(word, "/?") == 0) {
    QxShowTxt(ops->help);
    return 0;
  }
  if (ops->commands != nullptr) {
    if (const QX_CMD *c = QxCmdFind(ops->commands->rows, ops->commands->count, word)) {
      return QxCmdRun(c, word, zrvNotYetAvailable);
    }
  }
  return ops->unknownRc;
}

u32 zrvFsSuperIdent(uintptr_t type, bool super, u8 letter)
{
  u8 *t = (u8 *)type;
  if (t) *t = super ? letter : 'H';
  return super ? 0 : ZRV_PENDING;
}

u32 zrvFsSuperTypes(const char *mode, u8 letter)
{
  QxPrint("\n%s specific sector types\n", mode);
  zrvSectorTypeInColor("", letter);
  return ZRV_PENDING;
}

u32 zrvFsSuperStype(uintptr_t type, uintptr_t name, u8 letter, const char *text)
{
  u8 *t = (u8 *)type;
  if (t == nullptr || (*t & 0x7F) != letter) return ZRV_PENDING;
  if (name) strcpy((char *)name, text);
  return 0;
}

u32 zrvFsCloseState(const char *traceName, void (*reset)(void))
{
  QxTraceScope trace(traceName);
  zrvSlTableReset();
  reset();
  QXRC rc = zrvCloseFileSystem();
  return trace.rc(rc);
}

u32 zrvFsCloseMode(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvCloseFileSystem();
}
