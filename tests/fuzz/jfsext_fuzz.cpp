// The superblock-level modes over one sector from the input: the JFS block
// arithmetic and display, the EXT and ReiserFS recognition and probes (the
// probe's reader serves the input at every superblock place) and the RAID
// record displays. Input: one selector byte, then up to 512 bytes of sector.
#include "tests/fuzz/fuzz.h"
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/auxmode/zrvaux.h"
#include <cstring>
#include <vector>

namespace {

struct Input {
  u8 sector[SECTORSIZE];
};

// A partition of 300 sectors whose every sector holds the input.
QXRC readInput(const ZRV_PROBE *p, u32 rel, u32 count, u8 *buf)
{
  if (rel >= p->sectors || count > p->sectors - rel) return ZRV_BAD_VALUE;
  const Input *in = (const Input *)p->ctx;
  for (u32 i = 0; i < count; i++) memcpy(buf + (size_t)i * p->bps, in->sector, SECTORSIZE);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = FuzzQuietEngine();
  (void)quiet;
  if (size < 1) return 0;
  Input in{};
  memcpy(in.sector, data + 1, size - 1 < SECTORSIZE ? size - 1 : SECTORSIZE);
  const u8 *s = in.sector;

  // JFS: sectors per block only from a sane block size, sizes never wrap
  const S_JFSUP *sb = zrvOnDisk<S_JFSUP>(s, SECTORSIZE);
  u32 n = zrvJfsSuperBlockSectors(sb);
  FUZZ_CHECK(n == 0 || n == 1 || n == 2 || n == 4 || n == 8);
  u64 vol = zrvJfsVolumeSectors(sb, n ? n : 8);
  FUZZ_CHECK(vol >= sb->SizeLo.get());
  zrvJfsStableSum(s);
  if (zrvJfsIsSuper(s, SECTORSIZE)) zrvJfsSuperBlock(sb);

  // EXT and ReiserFS: the probes agree with the superblock tests
  ZRV_PROBE p{};
  p.sectors = 300;
  p.bps = SECTORSIZE;
  p.boot = s;
  p.read = readInput;
  p.ctx = &in;
  bool extValid = zrvExtSuperValid(s, SECTORSIZE);
  u32 e = zrvExtFsIdentify(&p);
  FUZZ_CHECK(extValid ? (e == 2 || e == 3) : e == 0);
  if (extValid) FUZZ_CHECK(zrvExtVolumeSectors((const S_EXTSUP *)s) <= 0xFFFFFFFFull * 8);
  bool rsrValid = zrvRsrSuperValid(s, SECTORSIZE);
  u32 r = zrvRsrFsIdentify(&p);
  FUZZ_CHECK(rsrValid ? (r >= 1 && r <= 3) : r == 0);
  char name[16];
  zrvExtFsProbe(&p, name, sizeof name);
  zrvRsrFsProbe(&p, name, sizeof name);
  // a partition too small for the superblock is never read
  p.sectors = data[0] % 4;
  FUZZ_CHECK(zrvRsrFsIdentify(&p) == 0);

  // RAID records: every display stays inside the sector
  u8 type = zrvAuxRecordType(s, SECTORSIZE);
  if (data[0] & 0x80) type = "pvV"[data[0] % 3];
  switch (type) {
  case AST_VRPHYS: zrvAuxVraidPh((const S_VRPHYS *)s); break;
  case AST_VRDEV1: zrvAuxVraidV1((const S_VRDEV1 *)s); break;
  case AST_VRDEV2: zrvAuxVraidV2((const S_VRDEV2 *)s); break;
  default: break;
  }
  return 0;
}
