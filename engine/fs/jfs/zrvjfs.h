// JFS mode: what the mode offers the rest of the engine.
#pragma once
#include "engine/core/zrv.h"

// Plugs the JFS mode into the anchor (selected by filesystem name).
QXRC zrvJfsInit(const char *fsname);

// The mode's help lines (FsModeHelp), NULL-terminated.
extern const char *jfs_txt[];
