// Auxiliary (AUX) mode: the mode for anything no other mode claims. It
// knows the three RAID device records and guards the resize of a filesystem
// it does not know.
#pragma once
#include "engine/core/zrv.h"
#include "engine/core/zrvmodeops.h"
#include "support/ondisk/vraid.h"

#define AST_VRPHYS 'p'
#define AST_VRDEV1 'v'
#define AST_VRDEV2 'V'

// Plugs the AUX mode into the anchor.
[[nodiscard]] QXRC zrvAuxInit(const char *fsname);

// The mode's help lines (FsModeHelp), NULL-terminated, and its record.
extern const char *aux_txt[];
extern const ZRV_MODE_OPS zrvAuxMode;

// The record type of a sector by its first 16 bytes: 'p', 'v', 'V' or 0.
u8   zrvAuxRecordType(const u8 *sector, size_t len);
// The displays of the three records (one sector each); rc 0.
[[nodiscard]] QXRC zrvAuxVraidPh(const S_VRPHYS *rec);
[[nodiscard]] QXRC zrvAuxVraidV1(const S_VRDEV1 *rec);
[[nodiscard]] QXRC zrvAuxVraidV2(const S_VRDEV2 *rec);

// The slot bodies.
[[nodiscard]] QXRC zrvAuxClose(void);
[[nodiscard]] QXRC zrvAuxIdent(u32 lsn, u8 *type, const u8 *sector);
void zrvAuxTypes(void);
[[nodiscard]] QXRC zrvAuxStype(const u8 *type, char *name);
[[nodiscard]] QXRC zrvAuxDispl(u32 psn, const u8 *type, const u8 *sector);
// Resize of an unknown filesystem: 0 when confirmed (or in batch mode),
// 250 when declined; nothing on disk changes.
[[nodiscard]] u32  zrvAuxTruncate(u32 sectors, const S_PARTINFO *partition);
