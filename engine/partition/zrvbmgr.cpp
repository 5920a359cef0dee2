// IBM boot manager support. The menu names of single partitions are in
// zrvbmname.cpp.
#include "engine/partition/zrvpart.h"
