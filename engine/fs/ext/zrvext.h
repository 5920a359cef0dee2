// EXT2/3 and ReiserFS modes: what they offer the rest of the engine.
#pragma once
#include "engine/core/zrv.h"

// Plug the EXT2/3 and the ReiserFS mode into the anchor.
QXRC zrvExtInit(const char *fsname);
QXRC zrvRsrInit(const char *fsname);

// The modes' help lines (FsModeHelp), NULL-terminated.
extern const char *ext_txt[];
extern const char *rsr_txt[];

// The EXT2/3 mode's record and its probe, which names a partition that
// holds EXT2 or EXT3 ("EXT2", "EXT3").
extern const ZRV_MODE_OPS zrvExtMode;
bool zrvExtFsProbe(const ZRV_PROBE *p, char *fsname, size_t size);
