// The unit tests run the engine as the program does: with the services of
// the upper layers registered before the first test.
#include "engine/zrvengine.h"

static const bool engineRegistered = (zrvRegisterEngine(), true);
