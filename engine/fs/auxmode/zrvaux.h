// Auxiliary (AUX) mode: the mode for anything no other mode claims.
#pragma once
#include "engine/core/zrv.h"

// Plugs the AUX mode into the anchor.
QXRC zrvAuxInit(const char *fsname);

// The mode's help lines (FsModeHelp), NULL-terminated.
extern const char *aux_txt[];
