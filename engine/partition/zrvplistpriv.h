// What the partition lists, their warnings and the detail views share.
#pragma once
#include "engine/partition/zrvpart.h"
#include <string>

static inline bool isActivePrimary(const S_PARTINFO *p)
{
  return p->primary && p->entry.status != 0;
}

static inline bool diskSelected(u16 disk, u16 want)
{
  return want == ZRV_ALL_DISKS || want == disk;
}

// zrvplist.cpp: the device name as the detail views show it, and an LVM name field made visible.
const char *deviceName(char *out, size_t size, const S_PARTINFO *p);
std::string lvmName(const char *field);
