// Stand-ins for functions that the image commands call and whose own files
// are still being written elsewhere. They are weak, so the real body wins
// wherever it is linked; each entry goes when its real body lands.
#include "zrv.h"

#define ZRV_PENDING_BODY __attribute__((weak))
