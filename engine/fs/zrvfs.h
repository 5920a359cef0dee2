// Filesystem modes: the table that selects a mode by filesystem name and
// what the modes share. Each mode lives in its own folder with its own
// header (fat/, hpfs/, ntfs/, jfs/, ext/ for EXT2/3 and ReiserFS, auxmode/).
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "support/qxcmd.h"

// The mode Init for each filesystem name, FDISK's included, in the order
// the names are tried (zrvfsmodes.cpp).
extern const ZRV_MODE_NAME zrvModeNames[];

// The command slot of every mode, read from the active mode's record: "?"
// and "/?" show its help, a word of its command table runs the row's
// handler (a row without one is not yet available), any other word gets
// the record's unknownRc.
[[nodiscard]] QXRC zrvFsModeCommand(const char *command);
// A mode whose one sector type is its superblock: `valid` says whether a
// sector is one, `letter` is its type, listed under "<mode> specific sector
// types" and named `text`.
struct ZRV_SUPER_TYPE {
  const char *mode;
  u8          letter;
  const char *text;
  bool      (*valid)(const u8 *sector, size_t len);
};
[[nodiscard]] QXRC zrvFsSuperIdent(u8 *type, bool super, u8 letter);
void zrvFsSuperTypes(const char *mode, u8 letter);
[[nodiscard]] QXRC zrvFsSuperStype(const u8 *type, char *name, u8 letter, const char *text);
// Its Ident, Types and Stype bodies.
template <const ZRV_SUPER_TYPE &T>
QXRC zrvSuperIdent(u32, u8 *type, const u8 *sector)
{
  return zrvFsSuperIdent(type, sector != nullptr && T.valid(sector, SECTORSIZE), T.letter);
}
template <const ZRV_SUPER_TYPE &T>
void zrvSuperTypes(void)
{
  zrvFsSuperTypes(T.mode, T.letter);
}
template <const ZRV_SUPER_TYPE &T>
QXRC zrvSuperStype(const u8 *type, char *name)
{
  return zrvFsSuperStype(type, name, T.letter, T.text);
}
// The close slot's body of a mode with state: the lookup table is given up,
// `reset` clears the mode's state (and its pointer to it), the anchor gets
// the empty mode; traced under `traceName`.
[[nodiscard]] u32  zrvFsCloseState(const char *traceName, void (*reset)(void));
// The close body of a mode that keeps no state of its own.
[[nodiscard]] QXRC zrvFsCloseMode(void);
