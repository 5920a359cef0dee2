// FAT mode: the help lines, Init (slots, layout, cache, EA file, FAT
// compare), Close and the directory-entry view of the LsnInfo slot.
#include "engine/fs/fat/zrvfat.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include <cstdlib>
#include <cstring>


// The mode's one state record: `fat` and FsModeInfo point at its anchor
// while the mode is active, `fatw` names its working values.
static struct {
  fat_anchor anchor;
  S_FATWORK  work;
} fatState;

fat_anchor *fat = nullptr;
S_FATWORK  &fatw = fatState.work;

void zrvFatResetState(void)
{
  zrvFatEaTerminate(&fatState.anchor.EaData);
  fatState.anchor = fat_anchor{};
  fatState.work = S_FATWORK{};
}

const ZRV_MODE_OPS zrvFatMode = {
  .name         = "FAT",
  .id           = ZRV_MODE_FAT,
  .help         = fat_txt,
  .commands     = &zrvFatCommands,
  .unknownRc    = ZRV_PENDING,
  .volumeLabel  = zrvFatVolumeLabel,
  .partTypes    = {0x01, 0x04, 0x06, 0x86, 0xC6},
  .analysis     = "FAT",
  .bootGeometry = true,
  .bootName     = zrvFatBootName,
  .bootIniTypes = {0x04, 0x06, 0x0B, 0x0C, 0x0E},
  .listLocation = zrvFatListLocation,
  .FsCommand    = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose      = zrvCloseSlot<zrvFatClose>,
  .FsIdent      = zrvIdentSlot<zrvFatIdent>,
  .FsTypes      = zrvTypesSlot<zrvFatTypes>,
  .FsStype      = zrvStypeSlot<zrvFatStype>,
  .FsDispl      = zrvDisplSlot<zrvFatDispl>,
  .FsAllocated  = zrvAllocatedSlot<zrvFatAllocated>,
  .FsSetAlloc   = zrvSetAllocSlot<zrvFatSetAlloc>,
  .FsFileInfo   = zrvFileInfoSlot<zrvFatFileInfo>,
  .FsFindPath   = zrvFindPathSlot<zrvFatFindPath>,
  .FsSltBuild   = zrvSltBuildSlot<zrvFatSltBuild>,
  .FsDispError  = zrvDispErrorSlot<zrvFatDispError>,
  .FsLsnInfo    = zrvLsnInfoSlot<zrvFatLsnInfo>,
  .FsItterator  = zrvItteratorSlot<zrvFatItterator>,
  .FsFileSaveAs = zrvFileSaveAsSlot<zrvFatFileSaveAs>,
  .FsTruncate   = zrvTruncateSlot<zrvFatTruncate>,
  .FsAllocMap   = zrvAllocMapSlot<zrvFatAllocMap>,
  .FsCl2Lsn     = zrvCl2LsnSlot<zrvFatCl2Lsn>,
  .FsLsn2Cl     = zrvLsn2ClSlot<zrvFatLsn2Cl>,
  .FsAllocSpan  = zrvAllocSpanSlot<zrvFatAllocSpan>,
};

QXRC zrvFatInit(const char *fsname)
{
  QxTraceScope trace("zrvFatInit");
  zrvFatResetState();
  fat = &fatState.anchor;
  zrvInstallMode(&zrvFatMode, fat);
  QXRC rc = zrvFatLayout(fsname ? fsname : "FAT");
  return trace.rc(rc);
}

QXRC zrvFatClose(void)
{
  return zrvFsCloseState("zrvFatClose", [] {
    zrvFatResetState();
    fat = nullptr;
  });
}

QXRC zrvFatLsnInfo(u32 v)
{
  if (fat == nullptr || (v & LIXTRA) == 0) return ZRV_PENDING;
  // on a volume of more than 0x08000000 sectors a sector of the volume wins
  if (v < fat->VolSectors) return ZRV_PENDING;
  nav.xtra = v;
  return zrvFatShowDetails(LI2LSN(v), LI2INF(v));
}
