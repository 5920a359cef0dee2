// Extended-attribute lists as HPFS fnodes and the FAT EA file hold them: a
// run of entries, each a fixed part, the name, a 0 and the value. A value
// held in place starts with its type; an indirect one is a size and an LSN.
#pragma once
#include "support/ondisk/le.h"

#pragma pack(push, 1)

// Entry, fixed part.
struct S_EAENT {
  u8   Flags;             // bits 0-1 indirect, 2-6 must be 0
  u8   NameLength;        // 1
  le16 ValueLength;       // 2
};
ZRV_ONDISK_SIZE(S_EAENT, 4);
ZRV_ONDISK_AT(S_EAENT, ValueLength, 2);
#define EA_INDIRECT       0x03   // flag bits: the value lies elsewhere
#define EA_RESERVED       0x7C   // flag bits that must be 0
#define EA_FIXED          5u     // bytes of an entry beside name and value

// The value of an indirect entry.
struct S_EAIND {
  le32 Size;
  le32 Lsn;               // 4: data (flag 1) or an allocation sector (flag 2)
};
ZRV_ONDISK_SIZE(S_EAIND, 8);
ZRV_ONDISK_AT(S_EAIND, Lsn, 4);

// The type word that opens a value held in place, and each value of a
// multi-valued, multi-typed one.
struct S_EATYPE {
  le16 Type;
};
ZRV_ONDISK_SIZE(S_EATYPE, 2);

// A length-prefixed value (text, binary, icon ...); its bytes follow.
struct S_EAATOM {
  le16 Length;
};
ZRV_ONDISK_SIZE(S_EAATOM, 2);

// Head of a multi-valued value, after its type word; a single-typed one
// has the values' common type next.
struct S_EAMULTI {
  le16 CodePage;
  le16 Count;             // 2
};
ZRV_ONDISK_SIZE(S_EAMULTI, 4);
ZRV_ONDISK_AT(S_EAMULTI, Count, 2);

#pragma pack(pop)

// The name bytes of an entry follow its fixed part.
inline const u8 *zrvEaName(const S_EAENT *e) { return reinterpret_cast<const u8 *>(e + 1); }

// The length of the valid entry at `off` of a list of `size` bytes, 0 when
// there is none: reserved flags set, no name, no value, an indirect value
// that is not a size and an LSN, or an entry running past the list.
inline u32 zrvEaEntryLength(const u8 *list, u32 size, u32 off)
{
  const S_EAENT *e = zrvOnDisk<S_EAENT>(list, size, off);
  if (e == nullptr) return 0;
  u32 v = e->ValueLength.get();
  if ((e->Flags & EA_RESERVED) || e->NameLength == 0 || v == 0 || v > size) return 0;
  if ((e->Flags & EA_INDIRECT) && v != sizeof(S_EAIND)) return 0;
  u64 len = (u64)e->NameLength + v + EA_FIXED;
  return (u64)off + len <= size ? (u32)len : 0;
}
