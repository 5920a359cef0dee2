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

// The command slot's answer to "?" and "/?": the help lines, rc 0; any other
// word gets `otherRc`.
u32  zrvFsHelpCommand(const char **help, u32 otherRc);
// The command slot of a mode with a command table: "?" and "/?" show its
// help, a word of the table runs the row's handler (a row without one is not
// yet available); any other word, and every word while the mode has no
// state (`active` false), gets `otherRc`.
u32  zrvFsTableCommand(const QX_CMD *table, size_t rows, const char **help, bool active, u32 otherRc);
template <size_t N>
u32  zrvFsTableCommand(const QX_CMD (&table)[N], const char **help, bool active, u32 otherRc)
{
  return zrvFsTableCommand(table, N, help, active, otherRc);
}
// The Ident, Types and Stype slot bodies of a mode whose one sector type is
// its superblock (`letter`): Ident sets the type of a sector that `super`
// says is one, Types lists it under "<mode> specific sector types", Stype
// names it `text`.
u32  zrvFsSuperIdent(uintptr_t type, bool super, u8 letter);
u32  zrvFsSuperTypes(const char *mode, u8 letter);
u32  zrvFsSuperStype(uintptr_t type, uintptr_t name, u8 letter, const char *text);
// The close slot's body of a mode with state: the lookup table is given up,
// `reset` clears the mode's state (and its pointer to it), the anchor gets
// the empty mode; traced under `traceName`.
u32  zrvFsCloseState(const char *traceName, void (*reset)(void));
// A close slot for a mode that keeps no state of its own.
u32  zrvFsCloseMode(uintptr_t, uintptr_t, uintptr_t);
