// What the core calls in the layers above it. The core links to nothing
// above it: the program registers these services at start-up
// (zrvRegisterEngine, engine/zrvengine.h); an entry left empty gets the
// answer of "nothing there" from the wrappers below.
#pragma once
#include "support/qxtypes.h"
#include "engine/core/zrvmodeops.h"
#include "engine/core/zrvundo.h"
#include <cstddef>

struct ZRV_CORE_HOOKS {
  // The generic command dispatcher (engine/commands).
  QXRC (*genericCommand)(void);
  // The mode Init for each filesystem name (engine/fs).
  const ZRV_MODE_NAME *modeNames;
  // The partition reader: builds the model after a mount and when a lookup
  // finds none (engine/partition).
  QXRC (*readDiskInfo)(u16 verboseDisk);
  // Opens an engine disk in the current store as the current object
  // (engine/partition).
  QXRC (*selectDisk)(u16 disk, u32 verbose, u32 resetGeo);
  // The partitioning views of the sector display (engine/partition).
  QXRC (*bootSector)(const u8 *sector);
  QXRC (*partitionRecord)(const u8 *sector, u8 type);
  QXRC (*lvmInfo)(const u8 *sector);
  QXRC (*lvmSign)(const u8 *sector);
  u32  (*mbrIdentify)(const u8 *sector, const char *lead);
  // The sectors of a disk whose write-back failed, into a new save file
  // whose name is returned (engine/partition).
  QXRC (*saveUndo)(u16 disk, const ZRV_UNDO_SECTOR *sectors, u32 count, char *name, size_t size);
  // The partition model read again after sectors were written back.
  QXRC (*rereadDisks)(void);
  // The sector lookup table's status text for the status line, empty
  // without a table (engine/slt).
  char *(*sltStatusText)(char *text);
};

void zrvRegisterCoreHooks(const ZRV_CORE_HOOKS *hooks);
const ZRV_CORE_HOOKS *zrvCoreHooks(void);

// The calls through the registered services: 222 when no dispatcher is
// registered, 217 (the generic display does the work) for a missing view,
// no model without a reader, 244 (nothing opened) without a selector, and
// an empty mode table without modes.
[[nodiscard]] QXRC zrvHookGenericCommand(void);
[[nodiscard]] QXRC zrvHookReadDiskInfo(u16 verboseDisk);
[[nodiscard]] QXRC zrvHookSelectDisk(u16 disk, u32 verbose, u32 resetGeo);
[[nodiscard]] QXRC zrvHookBootSector(const u8 *sector);
[[nodiscard]] QXRC zrvHookPartitionRecord(const u8 *sector, u8 type);
[[nodiscard]] QXRC zrvHookLvmInfo(const u8 *sector);
[[nodiscard]] QXRC zrvHookLvmSign(const u8 *sector);
u32  zrvHookMbrIdentify(const u8 *sector, const char *lead);
[[nodiscard]] QXRC zrvHookSaveUndo(u16 disk, const ZRV_UNDO_SECTOR *sectors, u32 count, char *name, size_t size);
[[nodiscard]] QXRC zrvHookRereadDisks(void);
const ZRV_MODE_NAME *zrvHookModeNames(void);
// The text in `text` (at least 24 bytes), empty without a lookup table.
char *zrvHookSltStatusText(char *text);
