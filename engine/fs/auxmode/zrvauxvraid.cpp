// RAID device records: their sector types, names and displays.
#include "engine/fs/auxmode/zrvaux.h"
#include <cstring>

// Recognises a VRAID record by comparing the first 16 bytes of a sector with three signatures, and
// from then on works with the type character found. Ident stores that character; Stype and Displ
// switch on it without looking at the signature again, so the sector passed to Displ must belong
// to the type. Each display prints the common head first, and the two device records then list
// their children. A null sector, or one shorter than 16 bytes, yields 0.
u8 zrvAuxRecordType(const u8 *sector, size_t len)
{
  if (sector == nullptr || len < 16) return 0;
  if (memcmp(sector, VRAID_SIG_PHYS, 16) == 0) return AST_VRPHYS;
  if (memcmp(sector, VRAID_SIG_DEV1, 16) == 0) return AST_VRDEV1;
  if (memcmp(sector, VRAID_SIG_DEV2, 16) == 0) return AST_VRDEV2;
  return 0;
}

QXRC zrvAuxIdent(u32, u8 *type, const u8 *sector)
{
  u8 found = zrvAuxRecordType(sector, SECTORSIZE);
  // A sector that matches no signature still gets a type, 'H', but the return is then ZRV_PENDING,
  // which tells it from a match.
  if (type) *type = found ? found : 'H';
  return found ? 0 : ZRV_PENDING;
}

void zrvAuxTypes(void)
{
  QxPrint("\nAUXILIARY specific sector types\n");
  zrvSectorTypeInColor("", AST_VRPHYS);
  zrvSectorTypeInColor("", AST_VRDEV1);
  zrvSectorTypeInColor("", AST_VRDEV2);
}

QXRC zrvAuxStype(const u8 *type, char *name)
{
  if (type == nullptr) return ZRV_PENDING;
  const char *text = nullptr;
  // The mask drops bit 7, so 0xF0 is named like 'p' (0x70).
  switch (*type & 0x7F) {
  case AST_VRPHYS: text = "VRAID phys device"; break;
  case AST_VRDEV1: text = "VRAID devicetype1"; break;
  case AST_VRDEV2: text = "VRAID devicetype2"; break;
  default:         return ZRV_PENDING;
  }
  // The caller's buffer must hold 18 bytes, as each text has 17 characters and a NUL. With a null
  // name the call only tells whether the type is known.
  if (name) strcpy(name, text);
  return 0;
}

// Text read from the record, control characters made visible.
static const char *visible(char *out, size_t size, const u8 *field, size_t len)
{
  char raw[32] = {};
  // At most 31 bytes are copied, so the last byte of the zeroed array stays 0 and ends the string.
  memcpy(raw, field, len < sizeof raw - 1 ? len : sizeof raw - 1);
  for (size_t i = 0; i < len && i < sizeof raw - 1; i++) {
    // A NUL inside the field would end the text early. As a blank it keeps what follows visible:
    // 'A', 0, 'B' is shown as "A B".
    if (raw[i] == 0) raw[i] = ' ';
  }
  return zrvVisibleName(out, size, raw);
}

static void head(const S_VRHEAD *h)
{
  char text[32];
  QxPrint("VRAID signature   : %-*.*s\n", 16, 16, visible(text, sizeof text, h->Signature, 16));
  QxPrint("      timestamp   : %08X\n", h->Timestamp.get());
  QxPrint("      device id   : %-*.*s\n", 6, 6, visible(text, sizeof text, h->DeviceId, 6));
}

QXRC zrvAuxVraidPh(const S_VRPHYS *rec)
{
  head(&rec->Head);
  zrvSizeBps("      admin space : ", rec->AdminSpace.get(), SECTORSIZE, "\n");
  zrvSizeBps("      part  size  : ", rec->PartSize.get(), SECTORSIZE, "\n");
  QxPrint("      checksum16  : %04hX\n", rec->Checksum.get());
  return 0;
}

template <class R>
static u32 deviceHead(const R *rec, u32 shown)
{
  head(&rec->Head);
  QxPrint("      raid type   : %hu\n", (u16)rec->RaidType);
  QxPrint("      raid flags  : %02hx\n", (u16)rec->RaidFlags);
  QxPrint("      nr children : %hu\n", rec->Children.get());
  QxPrint("      checksum16  : %04hX\n", rec->Checksum.get());
  // The count comes from the disk, so it is capped before it bounds a loop over Child: with shown
  // at 4, a count of 9 gives 4 and a count of 2 gives 2.
  return rec->Children.get() < shown ? rec->Children.get() : shown;
}

QXRC zrvAuxVraidV1(const S_VRDEV1 *rec)
{
  u32 n = deviceHead(rec, VRAID_V1_SHOWN);
  char text[32];
  for (u32 i = 0; i < n && !QxAbort(); i++) {
    const S_VRCHILD1 *c = &rec->Child[i];
    QxPrint("  Child device id : %-*.*s  for child nr: %u\n", 6, 6, visible(text, sizeof text, c->DeviceId, 6), i);
    zrvSizeBps("     child  size  : ", c->Size.get(), SECTORSIZE, "\n");
  }
  return 0;
}

QXRC zrvAuxVraidV2(const S_VRDEV2 *rec)
{
  u32 n = deviceHead(rec, VRAID_V2_SHOWN);
  char text[32];
  // The abort test runs before each child, so a long list can be broken off between two entries;
  // the return is 0 even then.
  for (u32 i = 0; i < n && !QxAbort(); i++) {
    const S_VRCHILD2 *c = &rec->Child[i];
    QxPrint("  Child device id : %-*.*s  for child nr: %u\n", 6, 6, visible(text, sizeof text, c->DeviceId, 6), i);
    zrvSizeBps("     child  size  : ", c->Size.get(), SECTORSIZE, "\n");
    QxPrint("     child flags  : %02hx\n", (u16)c->Flags);
    QxPrint("     child reserv : %02hx\n", (u16)c->Reserved);
    zrvSizeBps("     child valid  : ", c->ValidSize.get(), SECTORSIZE, "\n");
  }
  return 0;
}

// The record handed to the slot is the one shown.
QXRC zrvAuxDispl(u32, const u8 *type, const u8 *s)
{
  if (type == nullptr || s == nullptr) return ZRV_PENDING;
  switch (*type & 0x7F) {
  case AST_VRPHYS: return zrvAuxVraidPh(zrvOnDisk<S_VRPHYS>(s, SECTORSIZE));
  case AST_VRDEV1: return zrvAuxVraidV1(zrvOnDisk<S_VRDEV1>(s, SECTORSIZE));
  case AST_VRDEV2: return zrvAuxVraidV2(zrvOnDisk<S_VRDEV2>(s, SECTORSIZE));
  default:         return ZRV_PENDING;
  }
}
