// Functions of other Parts that the generic commands call and whose own
// files have not landed yet; each has a first body in zrvpending.cpp, and
// the file that really provides a function deletes its entry from both.
#pragma once
#include "zrv.h"

struct S_PARTINFO;
