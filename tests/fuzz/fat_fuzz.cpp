// The FAT mode over a memory disk whose sectors come from the input: start-up
// by every width, the root listing, the FAT display, a path, a chain and, on
// small volumes, the root search. Input: a 4-byte head (cylinders of 16 x 63
// sectors as u16, the filesystem name, the cluster to walk), then records of
// a sector number (u32) and its 512 bytes.
#include "tests/fuzz/fuzz.h"
#include "support/qxle.h"
#include "engine/core/zrvmedia.h"
#include "engine/fs/fat/zrvfat.h"
#include <cstdlib>
#include <cstring>

namespace {

const char *const names[] = {"FAT", "FAT12", "FAT16", "FAT32", "VFAT", "FAT24"};


void command(const char *text)
{
  QxaParseCommandString(text, true, nullptr);
  zrvFatCommand(0, (uintptr_t)text, 0);
  QxaDropParsedCommand(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = [] {
    FuzzQuietEngine();
    zrvtInitStoreInfo();
    zrvInitMediaMap(0);
    return FuzzStartupBuffers();
  }();
  (void)quiet;
  if (size < 4 || size > 256 * 516) return 0;
  const u32 cyl = 1 + (data[0] | data[1] << 8) % 128;
  const char *name = names[data[2] % (sizeof names / sizeof names[0])];
  const u32 total = cyl * 16 * 63;

  u16 nr = 0;
  if (!FuzzVirtualDisk(cyl, 16, 63, &nr)) return 0;
  for (size_t at = 4; at + 4 + 512 <= size; at += 4 + 512) {
    zrvWriteVdiskSector(nr, QxLe32(data + at) % total, data + at + 4);
  }
  u32 store = zrvtGetDefaultStore();
  u16 disk = zrvGetDiskCount(false);
  if (zrvtOpenDisk(store, disk, false, false) == 0) {
    zrvtLogicalLimits(store, 0, total - 1);
    QxaParseCommandString("fs", true, nullptr);
    snprintf(zrva->SINF->fsname, sizeof zrva->SINF->fsname, "%s", name);
    if (zrvFatInit(name) == 0 && fat != nullptr) {
      FUZZ_CHECK(fat->ClustSize >= 1);
      FUZZ_CHECK((u64)fat->MaxCluster * fat->FatBits / 8 <= (u64)fat->FatSectors * zrvFatBps() + 8);
      zrvFatDirDisplay(zrvtLSN2Psn(store, fat->Root), FST_ROOT);
      command("fatshow 300");
      char space[32];
      snprintf(space, sizeof space, "space 0x%x", data[3]);
      command(space);
      u32 found = 0;
      zrvFatFindPath(0, (uintptr_t)"SUBDIR\\INNER.TXT", (uintptr_t)&found);
      if (found & LIXTRA) zrvFatLsnInfo(found, 0, 0);
      if (fat->MaxCluster < 5000) command("findroot");
      zrvFatDirtyStatus(false, 0);
    }
    QxaDropParsedCommand(false);
    if (zrva->FsClose) zrva->FsClose(0, 0, 0);
    zrvtClose(store);
  }
  while (zrvGetDiskCount(false) > 0) zrvDelMediaMapping(zrvGetDiskCount(false), false);
  return 0;
}
