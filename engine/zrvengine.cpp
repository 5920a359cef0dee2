// Start-up registration of the calls that go upward: the core's shell,
// mode selection (whose table the partition reader also walks for the
// modes' probes), partition reader, disk selection and sector views; the
// tests' faults in front of the image-file streams; and
// the command tables of every layer, for help.
#include "engine/zrvengine.h"
#include "engine/core/zrv.h"
#include "engine/core/zrvdevice.h"
#include "support/qxstream.h"
#include "engine/partition/zrvpart.h"
#include "engine/commands/zrvcommands.h"
#include "engine/commands/image/zrvimage.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"

// The model again from the disks, after the undo wrote sectors back.
[[nodiscard]] static QXRC rereadDisks(void)
{
  zrvDropDiskInfo();
  return zrvReadDiskInfo(0);
}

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
    .saveUndo        = zrvSaveUndoFile,
    .rereadDisks     = rereadDisks,
    .sltStatusText   = zrvSlTableStatusString,
  };
  static const ZRV_FDSK_SERVICES fdisk = {
    .saveImageAs     = zrvSaveImageAs,
  };
  zrvRegisterCoreHooks(&core);
  zrvRegisterFdskServices(&fdisk);
  zrvDevFaultInstall();
  // no file written by a command overwrites an open disk or image
  QxStreamSetWriteCheck(zrvDevWriteCheck);

  // The order in which "help WORD" looks: a generic word before the
  // mode words of the same name.
  QxCmdRegister(&zrvGenericCommands);
  QxCmdRegister(&qxStdCommands);
  QxCmdRegister(&zrvFdskCommands);
  QxCmdRegister(&zrvShellCommands);
  for (const ZRV_MODE_NAME *m = zrvModeNames; m->name != nullptr; m++) {
    if (m->ops != nullptr && m->ops->commands != nullptr) QxCmdRegister(m->ops->commands);
  }
}
