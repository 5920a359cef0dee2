// Start-up registration of the calls that go upward: the core's shell,
// mode selection (whose table the partition reader also walks for the
// modes' probes), partition reader, disk selection and sector views.
#include "engine/zrvengine.h"
#include "engine/core/zrv.h"
#include "engine/partition/zrvpart.h"
#include "engine/commands/zrvcommands.h"
#include "engine/commands/image/zrvimage.h"
#include "engine/fs/zrvfs.h"

void zrvRegisterEngine(void)
{
  static const ZRV_CORE_HOOKS core = {
    .genericCommand  = zrvGenericCommand,
    .modeNames       = zrvModeNames,
    .readDiskInfo    = zrvReadDiskInfo,
    .selectDisk      = zrvSelectDisk,
    .bootSector      = zrvBootSector,
    .partitionRecord = zrvPartitionRecord,
    .lvmInfo         = zrvFdskLvmInfo,
    .lvmSign         = zrvFdskLvmSign,
    .mbrIdentify     = zrvMbrIdentifyDisplay,
  };
  static const ZRV_FDSK_SERVICES fdisk = {
    .saveImageAs     = zrvSaveImageAs,
  };
  zrvRegisterCoreHooks(&core);
  zrvRegisterFdskServices(&fdisk);
}
