// The partition lists (zrvplist.cpp), their warnings (zrvpwarn.cpp) and the
// detail views of a partition (zrvpdetail.cpp).
#pragma once
#include "engine/core/zrv.h"

#define ZRV_WARN_MASK_DEFAULT 0xFFFFFFC0u
u16         zrvShowPartitions(u16 disk);
// The rc of a listing just shown: 244 when there was no disk to list, else 0.
[[nodiscard]] QXRC zrvListingRc(void);
void        zrvShowWarnings(u16 disk);
void        zrvShowPartTable(u16 disk);
void        zrvShowPartSepList(u16 disk);
void        zrvShowPartQueryList(u16 disk);
void        zrvShowFreeSpaceArea(const S_PARTINFO *f, u16 width);
void        zrvShowFreeSpaceSep(const S_PARTINFO *f, const char *sep, const char *eol);
void        zrvShowFreeSpaceQuery(const S_PARTINFO *f, const char *sep, const char *eol);
void        zrvVerboseShowPart(const S_PARTINFO *p);
void        zrvCompactShowPart(const S_PARTINFO *p);
void        zrvShowPartEntry(const char *lead, u8 stype, bool showPid, u32 tablePsn,
                             u32 sectors, const S_PTENTRY *entry);
void        zrvShowPartWarnings(const S_PARTINFO *p, u32 mask);
void        zrvShowDiskWarnings(const S_DISKINFO *d, u32 mask);
// Size in MiB as the lists print it, cut (not rounded) to the given number of
// decimals, so the shown value never exceeds the real one.
char       *zrvSizeMibText(char *out, size_t size, u32 sectors, u16 bps, int width, int decimals);
