// Field types of on-disk records. Every record under support/ondisk/ is a
// packed struct built only from these and from byte arrays, so it has
// alignment 1, may lie at any offset of a sector buffer and reads the same
// on any host. Reading and writing a field goes through get() and set():
// never a native integer laid over disk bytes.
#pragma once
#include "support/qxle.h"
#include "support/qxtypes.h"
#include <cstddef>

struct le16 {
  u8 b[2];
  u16  get() const { return QxLe16(b); }
  void set(u16 v) { QxPutLe16(b, v); }
};
struct le32 {
  u8 b[4];
  u32  get() const { return QxLe32(b); }
  void set(u32 v) { QxPutLe32(b, v); }
};
struct le64 {
  u8 b[8];
  u64  get() const { return QxLe64(b); }
  void set(u64 v) { QxPutLe64(b, v); }
};
static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);
static_assert(sizeof(le64) == 8 && alignof(le64) == 1);

// Size and field-offset checks of a record, at compile time.
#define ZRV_ONDISK_SIZE(T, n) \
  static_assert(sizeof(T) == (n) && alignof(T) == 1, #T " has the wrong size")
#define ZRV_ONDISK_AT(T, field, off) \
  static_assert(offsetof(T, field) == (off), #T "." #field " is at the wrong offset")

// A record viewed in a buffer: NULL when the buffer is too short to hold it
// at that offset, so a caller cannot read past what was read from disk.
template <class T>
inline const T *zrvOnDisk(const u8 *buf, size_t len, size_t off = 0)
{
  return (buf != nullptr && off <= len && len - off >= sizeof(T)) ? reinterpret_cast<const T *>(buf + off)
                                                                   : nullptr;
}
template <class T>
inline T *zrvOnDiskW(u8 *buf, size_t len, size_t off = 0)
{
  return (buf != nullptr && off <= len && len - off >= sizeof(T)) ? reinterpret_cast<T *>(buf + off) : nullptr;
}
