// The HPFS mode on a sparse disk of 4 GiB whose structures come from the
// input, as the operator reaches it: the image opened, Init, the lookup
// table with its cross-check, the check listing, one file saved, the
// allocation map, then the superblock, the directory band map and a
// path looked up.
// Input: a 4-byte head (an SLT entry pick u16, two spare bytes), then
// records of a sector number (u32), a repeat count (u8) and 512 bytes.
#include "tests/fuzz/fuzzstore.h"
#include "support/qxle.h"

namespace {

const u64 kSectors = 8ull << 20;           // 4 GiB
const size_t kRecords = 512;

const char *const extra[] = {"super", "dirmap", "findpath \\DIR1\\FILE2.TXT", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool started = (fuzzstore::StartEngine(kSectors), true);
  (void)started;
  if (!fuzzstore::LayRecords(data, size, 4, kRecords)) return 0;
  fuzzstore::RealPath("HPFS", QxLe16(data), extra);
  return 0;
}
