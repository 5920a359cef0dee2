// The superblock code the EXT2/3 and ReiserFS modes share: finding the
// superblock at its places, the status line and the end of the volume in
// the SLT, each driven by the mode's EXT_SUPER_KIND.
#include "engine/fs/ext/zrvext.h"
#include "engine/slt/zrvslt.h"
#include <vector>

// Finds, reports and measures a superblock from nothing but the data and functions in an
// EXT_SUPER_KIND. The probe and the SLT build both walk its places in order, stop at a 0 entry and
// take the first place that reads and passes the kind's test; the probe uses the partition's
// reader, the SLT build the default store. Byte 1024 is sector 2, offset 0 with 512-byte sectors,
// but sector 0, offset 1024 with 4096-byte ones. On success *super points into the caller's vector
// and is valid only until that vector changes.
bool zrvExtKindProbe(const EXT_SUPER_KIND &k, const ZRV_PROBE *p, std::vector<u8> &sector, const u8 **super)
{
  if (p == nullptr || p->read == nullptr || p->bps < SECTORSIZE) return false;
  for (u32 byte : k.places) {
    if (byte == 0) break;
    u32 rel = byte / p->bps, off = byte % p->bps;
    if (rel >= p->sectors || off + SECTORSIZE > p->bps) continue;
    sector.assign(p->bps, 0);
    if (p->read(p, rel, 1, sector.data()) == 0 && k.valid(sector.data() + off, p->bps - off)) {
      *super = sector.data() + off;
      return true;
    }
  }
  return false;
}

void zrvExtDisplayStatus(const EXT_SUPER_KIND &k, const char *label, u32 state)
{
  QxPrint("%s%u = ", label, state);
  // Clean means equality, not a bit test: a clean bit combined with an error bit takes the other
  // branch.
  if (state == k.clean) {
    QxPrint("%sUnmounted and clean", CBG);
  } else {
    QxPrint("%s", CBR);
    for (const EXT_STATE_FLAG &f : k.flags) {
      if (f.text != nullptr && (state & f.bit)) QxPrint("%s", f.text);
    }
  }
  QxPrint("%s\n", CNN);
}

QXRC zrvExtKindDispl(const EXT_SUPER_KIND &k, const u8 *type, const u8 *sector)
{
  if (type == nullptr || (*type & 0x7F) != EXT_SUPER_TYPE || sector == nullptr) return ZRV_PENDING;
  zrvExtDisplayStatus(k, "Filesystem status : ", k.state(sector));
  return 0;
}

u32 zrvExtKindSltBuild(const EXT_SUPER_KIND &k)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  u64 end = 0;
  std::vector<u8> sector(bps);
  for (u32 byte : k.places) {
    if (byte == 0) break;
    u32 off = byte % bps;
    if (off + SECTORSIZE <= bps && zrvtRead(store, byte / bps, 1, sector.data()) == 0 &&
        k.valid(sector.data() + off, bps - off)) {
      // Converts 512-byte units to sectors of the store: 8000 units become 1000 sectors of 4096
      // bytes.
      end = k.sectors(sector.data() + off) * SECTORSIZE / bps;
      break;
    }
  }
  // An unknown size (0), or one that does not fit below L32_NONE, is replaced by the end of the
  // store.
  if (end == 0 || end >= L32_NONE) end = zrvtGetLogicalSize(store);
  zrvSlTableAdd((u32)end, 0xFFFFFF, 0xAE, 0, 0);
  return 0;
}
