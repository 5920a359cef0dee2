// Partitioning: reading the disks into the model (the model itself is the
// core's, engine/core/zrvpmodel.h), the partition lists and FDISK mode.
// The one public header of engine/partition.
#pragma once
#include "engine/partition/zrvpread.h"
#include "engine/partition/zrvplist.h"
#include "engine/partition/zrvfdisk.h"
#include "engine/partition/zrvlvm.h"
