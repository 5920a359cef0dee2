// Partitioning: reading the disks into the model (the model itself is the
// core's, engine/core/zrvpmodel.h), the partition lists and tables, and the
// folders fdisk/ (FDISK mode), lvm/ (OS/2 LVM) and bootmgr/ (the boot
// manager), each with its own header. The one header the layers above use.
#pragma once
#include "engine/partition/zrvpread.h"
#include "engine/partition/zrvplist.h"
#include "engine/partition/zrvptable.h"
#include "engine/partition/fdisk/zrvfdisk.h"
#include "engine/partition/lvm/zrvlvm.h"
#include "engine/partition/bootmgr/zrvbootmgr.h"
