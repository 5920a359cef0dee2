// The JFS, EXT and ReiserFS modes on a sparse disk of 4 GiB whose
// structures come from the input, as the operator reaches them: the image
// opened, Init of the mode the head names, the lookup table, the check
// listing, one file saved, the allocation map and the superblock; then the
// superblock arithmetic, the probes and the RAID record displays over the
// first record's sector. Input: a 4-byte head (an SLT entry pick u16, the
// mode, a selector), then records of a sector number (u32), a repeat count
// (u8) and 512 bytes.
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/fuzzstore.h"
#include "support/qxle.h"
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/ext/zrvext.h"
#include "engine/fs/auxmode/zrvaux.h"
#include <cstring>
#include <vector>

namespace {

const u64 kSectors = 8ull << 20;           // 4 GiB
const size_t kRecords = 512;

const char *const modes[] = {"JFS", "EXT3", "REISER"};
const char *const extra[] = {"super", "alloc +", nullptr};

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
  static bool started = (fuzzstore::StartEngine(kSectors), true);
  (void)started;
  if (!fuzzstore::LayRecords(data, size, 4, kRecords)) return 0;
  fuzzstore::RealPath(modes[data[2] % 3], QxLe16(data), extra);

  Input in{};
  memcpy(in.sector, data + 4 + 5, SECTORSIZE);
  const u8 *s = in.sector;

  // JFS: sectors per block only from a sane block size, sizes never wrap
  const S_JFSUP *sb = zrvOnDisk<S_JFSUP>(s, SECTORSIZE);
  u32 n = zrvJfsSuperBlockSectors(sb);
  FUZZ_CHECK(n == 0 || n == 1 || n == 2 || n == 4 || n == 8);
  u64 vol = zrvJfsVolumeSectors(sb, n ? n : 8);
  FUZZ_CHECK(vol >= sb->SizeLo.get());
  zrvJfsStableSum(s);
  if (zrvJfsIsSuper(s, SECTORSIZE)) (void)zrvJfsSuperBlock(sb);   // the display is what is fuzzed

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
  p.sectors = data[3] % 4;
  FUZZ_CHECK(zrvRsrFsIdentify(&p) == 0);

  // RAID records: every display stays inside the sector
  u8 type = zrvAuxRecordType(s, SECTORSIZE);
  if (data[3] & 0x80) type = "pvV"[data[3] % 3];
  switch (type) {
  case AST_VRPHYS: (void)zrvAuxVraidPh((const S_VRPHYS *)s); break;
  case AST_VRDEV1: (void)zrvAuxVraidV1((const S_VRDEV1 *)s); break;
  case AST_VRDEV2: (void)zrvAuxVraidV2((const S_VRDEV2 *)s); break;
  default: break;
  }
  return 0;
}
