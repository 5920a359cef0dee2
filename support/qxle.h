// Little-endian fields of on-disk and file structures, read and written a
// byte at a time: no alignment is assumed and the host's byte order does
// not matter.
#pragma once
#include "support/qxtypes.h"

inline u16 QxLe16(const u8 *p) { return (u16)(p[0] | (p[1] << 8)); }
inline u32 QxLe32(const u8 *p) { return (u32)QxLe16(p) | ((u32)QxLe16(p + 2) << 16); }
inline u64 QxLe64(const u8 *p) { return (u64)QxLe32(p) | ((u64)QxLe32(p + 4) << 32); }

inline void QxPutLe16(u8 *p, u16 v) { p[0] = (u8)v; p[1] = (u8)(v >> 8); }
inline void QxPutLe32(u8 *p, u32 v) { QxPutLe16(p, (u16)v); QxPutLe16(p + 2, (u16)(v >> 16)); }
inline void QxPutLe64(u8 *p, u64 v) { QxPutLe32(p, (u32)v); QxPutLe32(p + 4, (u32)(v >> 32)); }
