// HPFS mode: what the mode offers the rest of the engine.
#pragma once
#include "engine/core/zrv.h"

// Plugs the HPFS mode into the anchor (selected by filesystem name).
QXRC zrvHpfsInit(const char *fsname);

// The mode's help lines (FsModeHelp), NULL-terminated.
extern const char *hpfs_txt[];
