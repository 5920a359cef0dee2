// Stand-ins for engine core pieces that are still being written elsewhere;
// each entry goes when its real body lands.
#pragma once
#include "qx.h"
