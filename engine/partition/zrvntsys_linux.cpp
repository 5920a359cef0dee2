// Linux has no NT registry and no DOS-device table.
#include "engine/partition/zrvntreg.h"

const ZRV_NTSYS_OPS *const zrvNtSystemDefault = nullptr;
