// The sector list held by the anchor (element 0 of zrva->snlist is the
// count): every layer that collects sector numbers fills it through these.
#pragma once
#include "support/qxtypes.h"

// Adding and re-initialising fail with 252 when the list is full or not
// enabled (snlEnabled other than 1).
[[nodiscard]] QXRC zrvAdd2List(u32 sn, u32, u32);
[[nodiscard]] QXRC zrvInitList(u32 count, const char *compact, const char *verbose);  // clips, never grows
// Find fills the list with its packed directory-entry form: the sector of
// such an entry is in its low 27 bits. Re-initialising clears the flag.
void zrvSetListPacked(bool packed);
bool zrvListPacked(void);
u32  zrvListSector(u32 value);
