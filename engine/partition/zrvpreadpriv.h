// What the partition reader, its probes and its derived facts share: the
// table and boot sector views of a sector and text fields of a record.
#pragma once
#include "engine/partition/zrvpart.h"
#include "support/ondisk/mbr.h"
#include <cstring>

// Every sector the reader looks at is at least SECTORSIZE bytes.
static inline const ZRV_MBR *tableOf(const u8 *sector)
{
  return zrvOnDisk<ZRV_MBR>(sector, SECTORSIZE);
}

static inline bool hasBootSig(const u8 *sector)
{
  return tableOf(sector)->signature.get() == ZRV_BOOT_SIGNATURE;
}

// A PSN computed from on-disk values; what does not fit 32 bits is the
// highest sector, never a wrapped small number.
static inline u32 clampPsn(u64 value)
{
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)value;
}

// Copies `count` bytes of a boot-record field as text into a record field.
static inline void copyField(char *dest, size_t size, const u8 *src, size_t count)
{
  size_t n = count < size - 1 ? count : size - 1;
  memcpy(dest, src, n);
  dest[n] = 0;
  dest[strnlen(dest, n)] = 0;
}

static inline void setText(char *dest, size_t size, const char *text)
{
  size_t n = strnlen(text, size - 1);
  memmove(dest, text, n);
  dest[n] = 0;
}

// zrvprobe.cpp: what a partition holds, named from its boot sector.
void bootSectorInfo(S_PARTINFO *p, const u8 *boot, size_t bytes, const u8 *table);
void noBootSectorInfo(S_PARTINFO *p, const u8 *boot, const u8 *table);
