// Filesystem modes: each Init plugs its mode into the anchor's slots.
#pragma once
#include "zrv.h"

// Mode Inits, called by the mode selection with the filesystem name; the
// boot record of the object is in zrva->boot (brec) when it could be read.
QXRC zrvFatInit(const char *fsname);
QXRC zrvHpfsInit(const char *fsname);
QXRC zrvNtfsInit(const char *fsname);
QXRC zrvJfsInit(const char *fsname);
QXRC zrvExtInit(const char *fsname);
QXRC zrvRsrInit(const char *fsname);
QXRC zrvAuxInit(const char *fsname);

// What a mode's Init plugs into the anchor: the two slots every mode fills,
// its help lines and its id (zrvfsmode.cpp).
struct ZRV_FSMODE {
  const char  *init;       // the Init's name, for the trace
  ZRV_FSFUNC   command;
  ZRV_FSFUNC   close;
  const char **help;
  u32          modeId;
};
QXRC zrvFsPlugMode(const ZRV_FSMODE *mode);
// The command slot's answer to "?" and "/?": the help lines, rc 0; any other
// word gets `otherRc`.
u32  zrvFsHelpCommand(const char **help, u32 otherRc);
// A close slot for a mode that keeps no state of its own.
u32  zrvFsCloseMode(uintptr_t, uintptr_t, uintptr_t);

// Mode help lines (FsModeHelp), NULL-terminated
extern const char *fat_txt[];
extern const char *hpfs_txt[];
extern const char *ntfs_txt[];
extern const char *jfs_txt[];
extern const char *ext_txt[];
extern const char *rsr_txt[];
extern const char *aux_txt[];

// Probes the partition model uses to name Linux partitions: 0 not found,
// EXT: 2 or 3; ReiserFS: the format 1, 2 or 3.
u32  zrvExtFsIdentify(u32 first, u32 sectors, const u8 *boot);
