// Filesystem modes: the table that selects a mode by filesystem name and
// what the modes share. Each mode lives in its own folder with its own
// header (fat/, hpfs/, ntfs/, jfs/, ext/ for EXT2/3 and ReiserFS, auxmode/).
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"

// The mode Init for each filesystem name, FDISK's included, in the order
// the names are tried (zrvfsmodes.cpp).
extern const ZRV_MODE_NAME zrvModeNames[];

// The command slot's answer to "?" and "/?": the help lines, rc 0; any other
// word gets `otherRc`.
u32  zrvFsHelpCommand(const char **help, u32 otherRc);
// A close slot for a mode that keeps no state of its own.
u32  zrvFsCloseMode(uintptr_t, uintptr_t, uintptr_t);
