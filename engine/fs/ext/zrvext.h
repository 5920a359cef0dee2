// EXT2/3 and ReiserFS modes: what they offer the rest of the engine.
#pragma once
#include "engine/core/zrv.h"

// Plug the EXT2/3 and the ReiserFS mode into the anchor.
QXRC zrvExtInit(const char *fsname);
QXRC zrvRsrInit(const char *fsname);

// The modes' help lines (FsModeHelp), NULL-terminated.
extern const char *ext_txt[];
extern const char *rsr_txt[];

// The probe the partition model uses to name Linux partitions: 0 not EXT,
// 2 EXT2, 3 EXT3.
u32  zrvExtFsIdentify(u32 first, u32 sectors, const u8 *boot);
