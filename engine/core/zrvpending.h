// Stand-ins for engine core pieces that are still being written elsewhere;
// each entry goes when its real body lands.
#pragma once
#include "qx.h"

// Number and size formatting
void zrvLsn(const char *lead, u32 value, const char *colour, const char *trailer);
void zrvSize(const char *lead, u32 sectors, const char *trailer);
