// The HPFS mode over a memory disk whose sectors come from the input: Init,
// the lookup table build, a path, the tree walk, the allocation check and
// map, and the displays of every structure. Input: a 4-byte head (cylinders
// of 16 x 63 sectors as u16, an fnode pick, a display pick), then records of
// a sector number (u32) and its 512 bytes.
#include "tests/fuzz/fuzz.h"
#include "support/qxle.h"
#include "engine/core/zrvmedia.h"
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/slt/zrvslt.h"
#include "support/qxle.h"
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void command(const char *text)
{
  QxaParseCommandString(text, true, nullptr);
  zrvHpfsCommand(0, (uintptr_t)text, 0);
  QxaDropParsedCommand(false);
}

u32 countAll(u32, u8 *, S_ITTERATOR *record)
{
  (*(u32 *)record->user)++;
  return 0;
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
  const u32 total = cyl * 16 * 63;
  u16 nr = 0;
  if (!FuzzVirtualDisk(cyl, 16, 63, &nr)) return 0;
  std::vector<u32> written;
  for (size_t at = 4; at + 4 + 512 <= size; at += 4 + 512) {
    u32 lsn = QxLe32(data + at) % total;
    zrvWriteVdiskSector(nr, lsn, data + at + 4);
    written.push_back(lsn);
  }
  u32 store = zrvtGetDefaultStore();
  u16 disk = zrvGetDiskCount(false);
  if (zrvtOpenDisk(store, disk, false, false) == 0) {
    zrvtLogicalLimits(store, 0, total - 1);
    QxaParseCommandString("fs -a", true, nullptr);
    snprintf(zrva->SINF->fsname, sizeof zrva->SINF->fsname, "HPFS");
    zrvHpfsInit("HPFS");
    QxaDropParsedCommand(false);
    if (hpfs != nullptr && hpfs->super != nullptr) {
      zrvSlTableCreate(hpfs);
      u32 found = 0;
      zrvHpfsFindPath(0, (uintptr_t)"DIR1\\FILE2.TXT", (uintptr_t)&found);
      u32 count = 0;
      S_ITTERATOR walk{};
      walk.start = hpfs->root;
      walk.callback = countAll;
      walk.user = &count;
      if (hpfs->root != L32_NONE) zrvHpfsItterator(L32_NONE, 0, (uintptr_t)&walk);
      if (!written.empty()) {
        u32 lsn = written[data[2] % written.size()];
        u8 type = 0;
        u32 sectors = 0, failing = 0, first = 0;
        zrvHpfsFnodeCheckAlloc(lsn, "", &type, &sectors, &failing, &first);
        char line[ZRV_FILEINFO_SIZE] = "";
        zrvHpfsFileInfo(lsn, (uintptr_t) "*%-50", (uintptr_t)line);
        u32 shown = written[data[3] % written.size()];
        if (zrvtRead(store, shown, 1, rbuf) == 0) {
          u8 t = zrvIdentifySector(shown, rbuf);
          zrvHpfsDispl(zrvtLSN2Psn(store, shown), (uintptr_t)&t, (uintptr_t)rbuf);
        }
      }
      command("super");
      command("getbs");
      command("hpfsmap");
      command("dirmap");
      if (total < 20000) command("path 18");
      zrvHpfsAllocMap(0, (uintptr_t) "~", 0);
    }
    if (zrva->FsClose) zrva->FsClose(0, 0, 0);
    zrvtClose(store);
  }
  while (zrvGetDiskCount(false) > 0) zrvDelMediaMapping(zrvGetDiskCount(false), false);
  return 0;
}
