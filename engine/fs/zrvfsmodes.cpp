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

// Selects filesystem modes by name and holds the bodies they share. Each row ties a name to an
// Init function and a mode record, so several names can lead to one mode, as FAT and VFAT do; a
// null name ends the table. Once a mode is active, zrvFsModeCommand works from its record alone,
// while the superblock helpers get the type letter and texts from their caller.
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

QXRC zrvFsModeCommand(const char *)
{
  const ZRV_MODE_OPS *ops = zrvActiveMode();
  const char *word = QxaArg(0);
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

QXRC zrvFsSuperIdent(u8 *type, bool super, u8 letter)
{
  // A sector that is no superblock still gets a type, 'H', but the ZRV_PENDING result tells the
  // caller it was not recognised.
  if (type) *type = super ? letter : 'H';
  return super ? 0 : ZRV_PENDING;
}

void zrvFsSuperTypes(const char *mode, u8 letter)
{
  QxPrint("\n%s specific sector types\n", mode);
  zrvSectorTypeInColor("", letter);
}

QXRC zrvFsSuperStype(const u8 *type, char *name, u8 letter, const char *text)
{
  // Bit 7 is masked off, so both forms of the letter match: for 'S' (0x53), 0xD3 is accepted too.
  // A null name makes this a pure test.
  if (type == nullptr || (*type & 0x7F) != letter) return ZRV_PENDING;
  if (name) strcpy(name, text);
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

QXRC zrvFsCloseMode(void)
{
  return zrvCloseFileSystem();
}
