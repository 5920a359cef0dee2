// One undo for the metadata a command writes. The first time a command
// writes a sector through the store layer (tables, boot-manager names, LVM
// sectors, boot records, superblocks, allocation maps), its old bytes are
// kept; when the command fails they are written back, newest first. Bulk
// data (clone, wipe, image restore) is written with zrvtWriteBulk: it is not
// kept, and a kept sector it overwrites holds data now and is forgotten.
// Commands nest: each level keeps the sectors it wrote first, and passes
// them to the enclosing level when it succeeds.
#pragma once
#include "support/qxtypes.h"
#include <vector>

// A kept sector that could not be written back: handed to the save file
// writer of the partition layer.
struct ZRV_UNDO_SECTOR {
  u32 psn;
  std::vector<u8> data;
};

// The dispatcher: a command starts, and ends with its rc; a failed command
// (failed = true) gets its kept sectors written back.
void zrvUndoBegin(void);
[[nodiscard]] QXRC zrvUndoEnd(QXRC rc, bool failed);
// A command's own failure path: writes back what the running command kept,
// newest first, and forgets it. 0 when every sector went back; else the
// sectors that did not are in a save file and the advice is printed.
[[nodiscard]] QXRC zrvUndoRollback(void);
// The command's new state stands even if it fails later (data was moved
// under it): what it kept so far is forgotten.
void zrvUndoAccept(void);
// The store layer, before a metadata write and after a bulk write.
void zrvUndoKeep(u32 store, u32 psn, u32 count);
void zrvUndoForget(u32 store, u32 psn, u32 count);
