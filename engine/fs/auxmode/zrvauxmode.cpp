// Auxiliary (AUX) mode: its record, Init and Close, the help answer and the
// guard of a resize.
#include "engine/fs/auxmode/zrvaux.h"
#include "engine/fs/zrvfs.h"

// Fills a mode record whose slots lead to the VRAID sector functions, the shared command handler
// and a confirmation before a resize. Init installs it with a null state pointer, so Close has
// nothing of its own to release and only closes the filesystem. Init also zeroes the SLT hint, the
// entry LSN and nav.down, so that no position set under an earlier mode remains.
const char *aux_txt[] = {
  "Active filesystem : AUXILIARY,  specific commands are:",
  "",
  "none (yet)",
  "",
  nullptr
};

// AUX keeps no state and no sector lookup table of its own.
QXRC zrvAuxClose(void) { return zrvCloseFileSystem(); }

u32 zrvAuxTruncate(u32 sectors, const S_PARTINFO *)
{
  // Batch mode counts as consent and returns before the prompt, so an unattended run does not stop
  // at the question.
  if (zrva->batch) return 0;
  char size[64] = "";
  zrvtrSizeBps(size, "to a new size of: ", sectors, zrvtGetSectorSize(zrvtGetDefaultStore()), "");
  bool yes = QxConfirm(0, "Resizing an unrecognized filesystem could cause severe damage to the DATA! "
                          "Resize only if the partition is known to be empty, unformatted or the data "
                          "is obsolete\n\nResize this filesystem %s ? [Y/N] : ", size);
  // The answer travels only in the return value; nothing here writes to the disk in either case.
  return yes ? 0 : ZRV_NO_CHANGES;
}

const ZRV_MODE_OPS zrvAuxMode = {
  .name       = "AUX",
  .id         = ZRV_MODE_AUX,
  .help       = aux_txt,
  .FsCommand  = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose    = zrvCloseSlot<zrvAuxClose>,
  .FsIdent    = zrvIdentSlot<zrvAuxIdent>,
  .FsTypes    = zrvTypesSlot<zrvAuxTypes>,
  .FsStype    = zrvStypeSlot<zrvAuxStype>,
  .FsDispl    = zrvDisplSlot<zrvAuxDispl>,
  .FsTruncate = zrvTruncateSlot<zrvAuxTruncate>,
};

QXRC zrvAuxInit(const char *fsname)
{
  QxTraceScope trace("zrvAuxInit");
  zrvInstallMode(&zrvAuxMode, nullptr);
  zrva->FsSltHint  = 0;
  zrva->FsEntryLsn = 0;
  nav.down = 0;
  char name[64];
  QxPrint("\nUsing Zarvo generic/auxiliary analysis mode for '%s'\n\n",
          zrvVisibleName(name, sizeof name, fsname ? fsname : ""));
  return trace.rc(0);
}
