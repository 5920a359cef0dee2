// The FAT mode on a sparse disk of 4 GiB whose structures come from the
// input, as the operator reaches it: the image opened, Init by the width
// the head names, the lookup table with its cross-check, the check
// listing, one file saved, the allocation map, then the FAT display and a
// path. Input: a 4-byte head (an SLT entry pick u16, the filesystem name,
// a spare byte), then records of a sector number (u32), a repeat count (u8)
// and 512 bytes.
#include "tests/fuzz/fuzzstore.h"
#include "support/qxle.h"

namespace {

const u64 kSectors = 8ull << 20;           // 4 GiB
const size_t kRecords = 512;

const char *const names[] = {"FAT", "FAT12", "FAT16", "FAT32", "VFAT", "FAT24"};
const char *const extra[] = {"fatshow 300", "findpath \\SUBDIR\\INNER.TXT", nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool started = (fuzzstore::StartEngine(kSectors), true);
  (void)started;
  if (!fuzzstore::LayRecords(data, size, 4, kRecords)) return 0;
  fuzzstore::RealPath(names[data[2] % (sizeof names / sizeof names[0])], QxLe16(data), extra);
  return 0;
}
