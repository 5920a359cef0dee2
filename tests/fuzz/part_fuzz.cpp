// The partition reader over a memory disk whose sectors come from the input,
// then every list of what it found. Input: an 8-byte head (cylinders u16,
// heads, sectors per track, list style), then records of a sector number
// (u32) and its 512 bytes.
#include "tests/fuzz/fuzz.h"
#include "support/qxle.h"
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvpart.h"
#include <cstring>

namespace {

const char *const lists[] = {"part", "part -s -w-", "part -v", "part -q", "part -e -w:200"};


void removeDisks()
{
  zrvFreeDiskInfo();
  while (zrvGetDiskCount(false) > 0) (void)zrvDelMediaMapping(zrvGetDiskCount(false), false);   // a disk that is there
  zrvFreeDiskInfo();
  QxaDropParsedCommand(true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = [] {
    FuzzQuietEngine();
    zrvtInitStoreInfo();
    (void)zrvInitMediaMap(0);   // it cannot fail
    return true;
  }();
  (void)quiet;
  if (size < 8 || size > 64 * 516) return 0;
  const u32 cyl = 1 + (data[0] | data[1] << 8) % 4096;
  const u32 heads = 1 + data[2] % 255;
  const u32 sects = 1 + data[3] % 63;
  const char *list = lists[data[4] % (sizeof lists / sizeof lists[0])];
  const u32 total = cyl * heads * sects;

  u16 nr = 0;
  if (!FuzzVirtualDisk(cyl, heads, sects, &nr)) return 0;
  for (size_t at = 8; at + 4 + 512 <= size; at += 4 + 512) {
    // a sector out of range is simply not there
    (void)zrvWriteVdiskSector(nr, QxLe32(data + at) % total, data + at + 4);
  }
  if (QxaParseCommandString(list, true, nullptr) == 0 && zrvReadDiskInfo(0) == 0) {
    zrvShowPartitions(ZRV_ALL_DISKS);
    for (u16 pid = 1; pid <= zrvNrPart; pid++) FUZZ_CHECK(zrvGetPartInfo(pid) != nullptr);
  }
  removeDisks();
  return 0;
}
