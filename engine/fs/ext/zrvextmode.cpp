// EXT2/3 and ReiserFS modes: their records, states, Init and Close, and the
// one command each has.
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/zrvfs.h"
#include "engine/slt/zrvslt.h"
#include <cstdlib>
#include <cstring>
#include <iterator>

// Runs two small modes on the same pattern, each with one static state record and a public pointer
// to it. Init resets the record, publishes the pointer, installs the mode and makes the superblock
// the entry LSN; Close resets the record and nulls the pointer, so code using ext or rsr must
// expect null outside the mode. One command table per mode supplies both the help lines and the
// commands. The type and display slots are templates bound to the mode's superblock type or kind.
static ext_anchor extState;
static rsr_anchor rsrState;
ext_anchor *ext = nullptr;
rsr_anchor *rsr = nullptr;

static void resetState(ext_anchor *s, u32 blockSectors)
{
  // The buffer is freed before memset wipes the pointer to it. The static records start zeroed, so
  // the first reset frees null, which does nothing; sb must therefore be null or come from malloc.
  free(s->sb);
  memset(s, 0, sizeof *s);
  s->blockSectors = blockSectors;
}

namespace {

// "super": the superblock, shown as the dispatcher shows a sector.
[[nodiscard]] QXRC showSuper(u32 lsn)
{
  // The type is needed only for the length of the call, so it is a local that the command then
  // drops.
  u8 type = 0;
  return zrvReadAnDisplay(lsn, &type);
}

QXRC cmdExtSuper(const char *) { return showSuper(EXT_SUPER_LSN); }
QXRC cmdRsrSuper(const char *) { return showSuper(RSR_SUPER_LSN); }

// Rows without a name and function are plain help lines; the named row ties the command word to
// its function and its help text.
constexpr QX_CMD extTable[] = {
  {nullptr, 0, nullptr,     ""},
  {nullptr, 0, nullptr,     "Active filesystem : EXT2/3, specific commands are:"},
  {"super", 0, cmdExtSuper, " SUPER           = Display the filesystem SUPERBLOCK sector"},
  {nullptr, 0, nullptr,     ""},
};
constexpr QX_CMD rsrTable[] = {
  {nullptr, 0, nullptr,     ""},
  {nullptr, 0, nullptr,     "Active filesystem : REISER, specific commands are:"},
  {"super", 0, cmdRsrSuper, " SUPER           = Display the filesystem SUPERBLOCK sector"},
  {nullptr, 0, nullptr,     ""},
};
// constinit requires compile-time initialisation, so the help lines are ready before any run-time
// initialiser could read them through ext_txt or rsr_txt.
constinit QX_CMDHELP<std::size(extTable)> extHelp = QxCmdHelp(extTable);
constinit QX_CMDHELP<std::size(rsrTable)> rsrHelp = QxCmdHelp(rsrTable);

}  // namespace

constinit const char **const ext_txt = extHelp.line;
const QX_CMDTABLE zrvExtCommands = QxCmdTableOf("EXT", extTable, true);
constinit const char **const rsr_txt = rsrHelp.line;
const QX_CMDTABLE zrvRsrCommands = QxCmdTableOf("REISER", rsrTable, true);

const ZRV_MODE_OPS zrvExtMode = {
  .name         = "EXT",
  .id           = ZRV_MODE_EXT,
  .help         = ext_txt,
  .commands     = &zrvExtCommands,
  .probe        = zrvExtFsProbe,
  .linuxNative  = true,
  .bootName     = zrvExtBootName,
  .FsCommand    = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose      = zrvCloseSlot<zrvExtClose>,
  .FsIdent      = zrvIdentSlot<zrvSuperIdent<zrvExtSuperType>>,
  .FsTypes      = zrvTypesSlot<zrvSuperTypes<zrvExtSuperType>>,
  .FsStype      = zrvStypeSlot<zrvSuperStype<zrvExtSuperType>>,
  .FsDispl      = zrvDisplSlot<zrvExtKindDisplOf<zrvExtKind>>,
  .FsSltBuild   = zrvSltBuildSlot<zrvExtKindSltOf<zrvExtKind>>,
  .FsFileSaveAs = zrvFileSaveAsSlot<zrvExtFileSaveAs>,
};

const ZRV_MODE_OPS zrvRsrMode = {
  .name         = "REISER",
  .id           = ZRV_MODE_REISER,
  .help         = rsr_txt,
  .commands     = &zrvRsrCommands,
  .probe        = zrvRsrFsProbe,
  .linuxNative  = true,
  .FsCommand    = zrvCommandSlot<zrvFsModeCommand>,
  .FsClose      = zrvCloseSlot<zrvRsrClose>,
  .FsIdent      = zrvIdentSlot<zrvSuperIdent<zrvRsrSuperType>>,
  .FsTypes      = zrvTypesSlot<zrvSuperTypes<zrvRsrSuperType>>,
  .FsStype      = zrvStypeSlot<zrvSuperStype<zrvRsrSuperType>>,
  .FsDispl      = zrvDisplSlot<zrvExtKindDisplOf<zrvRsrKind>>,
  .FsSltBuild   = zrvSltBuildSlot<zrvExtKindSltOf<zrvRsrKind>>,
  .FsFileSaveAs = zrvFileSaveAsSlot<zrvRsrFileSaveAs>,
};

QXRC zrvExtInit(const char *)
{
  QxTraceScope trace("zrvExtInit");
  resetState(&extState, 8);
  // The pointer is set after the reset and before the install, which is given the same record.
  ext = &extState;
  zrvInstallMode(&zrvExtMode, ext);
  zrva->FsEntryLsn = EXT_SUPER_LSN;
  return trace.rc(0);
}

QXRC zrvRsrInit(const char *)
{
  QxTraceScope trace("zrvRsrInit");
  resetState(&rsrState, 2);
  rsr = &rsrState;
  zrvInstallMode(&zrvRsrMode, rsr);
  zrva->FsEntryLsn = RSR_SUPER_LSN;
  return trace.rc(0);
}

QXRC zrvExtClose(void)
{
  return zrvFsCloseState("zrvExtClose", [] {
    // The reset frees a superblock buffer and puts the 8 sectors per block back, leaving the
    // record as Init would.
    resetState(&extState, 8);
    ext = nullptr;
  });
}

QXRC zrvRsrClose(void)
{
  return zrvFsCloseState("zrvRsrClose", [] {
    resetState(&rsrState, 2);
    rsr = nullptr;
  });
}
