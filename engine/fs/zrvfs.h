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
u32  zrvFsModeCommand(uintptr_t, uintptr_t, uintptr_t);
// A mode whose one sector type is its superblock: `valid` says whether a
// sector is one, `letter` is its type, listed under "<mode> specific sector
// types" and named `text`.
struct ZRV_SUPER_TYPE {
  const char *mode;
  u8          letter;
  const char *text;
  bool      (*valid)(const u8 *sector, size_t len);
};
u32  zrvFsSuperIdent(uintptr_t type, bool super, u8 letter);
u32  zrvFsSuperTypes(const char *mode, u8 letter);
u32  zrvFsSuperStype(uintptr_t type, uintptr_t name, u8 letter, const char *text);
// Its Ident, Types and Stype slots.
template <const ZRV_SUPER_TYPE &T>
u32 zrvSuperIdentSlot(uintptr_t, uintptr_t type, uintptr_t sector)
{
  return zrvFsSuperIdent(type, T.valid((const u8 *)sector, SECTORSIZE), T.letter);
}
template <const ZRV_SUPER_TYPE &T>
u32 zrvSuperTypesSlot(uintptr_t, uintptr_t, uintptr_t)
{
  return zrvFsSuperTypes(T.mode, T.letter);
}
template <const ZRV_SUPER_TYPE &T>
u32 zrvSuperStypeSlot(uintptr_t, uintptr_t type, uintptr_t name)
{
  return zrvFsSuperStype(type, name, T.letter, T.text);
}
// The close slot's body of a mode with state: the lookup table is given up,
// `reset` clears the mode's state (and its pointer to it), the anchor gets
// the empty mode; traced under `traceName`.
[[nodiscard]] u32  zrvFsCloseState(const char *traceName, void (*reset)(void));
// A close slot for a mode that keeps no state of its own.
[[nodiscard]] u32  zrvFsCloseMode(uintptr_t, uintptr_t, uintptr_t);
