// The services of the layers above the core, as registered at start-up.
#include "engine/core/zrvhooks.h"
#include "support/qxrc.h"

// Keeps one table for the whole program and forwards each wrapper call to its entry. A null entry
// yields a fixed answer instead: a return code, zero, or an empty list or text, so callers need no
// null test. Registration has to come before the first call that relies on a real service.
static ZRV_CORE_HOOKS hooks = {};

void zrvRegisterCoreHooks(const ZRV_CORE_HOOKS *h)
{
  // The table is copied whole, so the caller's own may go away afterwards; entries it leaves null
  // drop earlier services, and a null pointer clears them all.
  hooks = h ? *h : ZRV_CORE_HOOKS{};
}

const ZRV_CORE_HOOKS *zrvCoreHooks(void)
{
  return &hooks;
}

QXRC zrvHookGenericCommand(void)
{
  return hooks.genericCommand ? hooks.genericCommand() : ZRV_NOT_COMMAND;
}

QXRC zrvHookReadDiskInfo(u16 verboseDisk)
{
  return hooks.readDiskInfo ? hooks.readDiskInfo(verboseDisk) : ZRV_PENDING;
}

QXRC zrvHookSelectDisk(u16 disk, u32 verbose, u32 resetGeo)
{
  return hooks.selectDisk ? hooks.selectDisk(disk, verbose, resetGeo) : ZRV_NO_DEVICE;
}

QXRC zrvHookBootSector(const u8 *sector)
{
  return hooks.bootSector ? hooks.bootSector(sector) : ZRV_PENDING;
}

QXRC zrvHookPartitionRecord(const u8 *sector, u8 type)
{
  return hooks.partitionRecord ? hooks.partitionRecord(sector, type) : ZRV_PENDING;
}

QXRC zrvHookLvmInfo(const u8 *sector)
{
  return hooks.lvmInfo ? hooks.lvmInfo(sector) : ZRV_PENDING;
}

QXRC zrvHookLvmSign(const u8 *sector)
{
  return hooks.lvmSign ? hooks.lvmSign(sector) : ZRV_PENDING;
}

u32 zrvHookMbrIdentify(const u8 *sector, const char *lead)
{
  return hooks.mbrIdentify ? hooks.mbrIdentify(sector, lead) : 0;
}

QXRC zrvHookSaveUndo(u16 disk, const ZRV_UNDO_SECTOR *sectors, u32 count, char *name, size_t size)
{
  return hooks.saveUndo ? hooks.saveUndo(disk, sectors, count, name, size) : ZRV_PENDING;
}

QXRC zrvHookRereadDisks(void)
{
  return hooks.rereadDisks ? hooks.rereadDisks() : ZRV_PENDING;
}

const ZRV_MODE_NAME *zrvHookModeNames(void)
{
  // Static, because callers keep reading the list after the return.
  static const ZRV_MODE_NAME none[] = {{nullptr, false, nullptr}};
  return hooks.modeNames ? hooks.modeNames : none;
}

char *zrvHookSltStatusText(char *text)
{
  // Cleared first, so the caller gets a valid empty string when no service is registered.
  text[0] = 0;
  return hooks.sltStatusText ? hooks.sltStatusText(text) : text;
}
