// First bodies of functions whose own files have not landed yet (see
// zrvcmdpending.h and zrvcommands.h): the commands of the word table that
// later files provide, which answer that they are not available in this
// version.
#include "zrvcommands.h"
#include "zrvcmdpending.h"
#include "engine/partition/zrvpart.h"
#include <cstring>

// -------------------------------------------- commands of later versions

#define ZRV_LATER(fn) QXRC fn(void) { return zrvNotYetAvailable(QxaGetArgv(QXA_CUR, 0)); }

ZRV_LATER(zrvCmdSpeed)
ZRV_LATER(zrvCmdSaveto)
ZRV_LATER(zrvCmdRecover)
ZRV_LATER(zrvCmdWipeList)
ZRV_LATER(zrvCmdWipeSecure)
ZRV_LATER(zrvCmdFind)
ZRV_LATER(zrvCmdFixhs)
ZRV_LATER(zrvCmdFixpbr)
ZRV_LATER(zrvCmdWipe)
ZRV_LATER(zrvCmdBsfind)
ZRV_LATER(zrvCmdZrvcheck)
ZRV_LATER(zrvCmdZrvdisk)
ZRV_LATER(zrvCmdClone)
ZRV_LATER(zrvCmdQvExpand)
ZRV_LATER(zrvCmdQvGrab)
ZRV_LATER(zrvCmdMove)
ZRV_LATER(zrvCmdResize)
ZRV_LATER(zrvCmdZerofree)
