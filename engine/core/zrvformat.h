// Number and size formatting: each printer (zrv...) prints lead, value and
// trailer through QxPrint; its string twin (zrvtr...) appends the same text to
// the caller's buffer (which must have room for it) and returns the buffer.
// Sizes are shown in binary units (KiB, MiB, GiB, TiB).
#pragma once
#include "qxtypes.h"

char *zrvtrS4XiB(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail);
void  zrvSize(const char *lead, u32 sectors, const char *trail);
char *zrvtrLLXiB(char *buf, const char *lead, u64 bytes, const char *trail);
void  zrvLLSize(const char *lead, u64 bytes, const char *trail);
char *zrvtrSiz4(char *buf, const char *lead, u32 sectors, const char *trail);
void  zrvSiz4(const char *lead, u32 sectors, const char *trail);
char *zrvtrSiz6(char *buf, const char *lead, u32 sectors, const char *trail);
void  zrvSiz6(const char *lead, u32 sectors, const char *trail);
char *zrvtrSizeXiB(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail);
void  zrvSizeXiB(const char *lead, u32 sectors, u16 bps, const char *trail);
char *zrvtrSizeBps(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail);
void  zrvSizeBps(const char *lead, u32 sectors, u16 bps, const char *trail);
char *zrvtrDec8(char *buf, const char *lead, u32 value, const char *trail);
void  zrvDec8(const char *lead, u32 value, const char *trail);
char *zrvtrDecX(char *buf, const char *lead, u32 value, const char *trail);
char *zrvtrDec4(char *buf, const char *lead, u32 value, const char *trail);
void  zrvDec4(const char *lead, u32 value, const char *trail);
char *zrvtrHugeGb(char *buf, const char *lead, const u64 *bytes, const char *trail);
char *zrvtrLL64Gb(char *buf, const char *lead, u64 bytes, const char *trail);
// colour: an entry of the colour table (CBG, CBY, ...), followed by CNN.
char *zrvtrLsn(char *buf, const char *lead, u32 value, const char *colour, const char *trail);
void  zrvLsn(const char *lead, u32 value, const char *colour, const char *trail);
char *zrvtrLsx(char *buf, const char *lead, u32 value, const char *colour, const char *trail);
void  zrvLsx(const char *lead, u32 value, const char *colour, const char *trail);
char *zrvtrFatAttrib(char *buf, u8 attrib);
// Size label of a disk-map bar `width` columns wide (out: at least 16 bytes).
char *zrvSizeMb(u16 width, u32 sectors, u16 bps, char *out);
// A name read from a disk, made fit for printing: control characters become
// '.', so a label can neither move the terminal nor split a listing line.
char       *zrvVisibleName(char *dest, size_t size, const char *src);
