// HPFS file recovery: the file or directory of an fnode saved below a
// folder of the host, through the generic saver of extent lists (which
// makes every name one safe component and follows no link).
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/commands/zrvcommands.h"
#include <algorithm>
#include <cstring>
#include <vector>

QXRC zrvHpfsFnodeSaveAs(u32 lsn, const char *path, const char *newName)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  if (path == nullptr) path = "";
  if (newName == nullptr) newName = "";
  u16 bps = zrvHpfsBps();
  std::vector<u8> buf(std::max<u16>(bps, HPFS_SECTOR));
  QXRC rc = zrvHpfsRead(lsn, 1, buf.data());
  if (rc) return rc;
  u8 type = zrvIdentifySector(lsn, buf.data());
  bool file = type == HST_FILEFNODE || type == HST_DELFILE;
  if (!file && type != HST_DIRFNODE && type != HST_DELDIR) {
    QxPrint("SaveTo only implemented on Fnode sectors\n");
    return 0;
  }
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), lsn);
  if (fn == nullptr) return ZRV_INCONSISTENT;
  std::string name = newName[0] && newName[0] != '-' ? std::string(newName) : zrvHpfsShortName(fn);
  char lsnText[16];
  snprintf(lsnText, sizeof lsnText, "%8.8X", lsn);
  // the name as the paths of the files in a folder give it: the saver
  // makes both the same safe component
  name = zrvPathComponent(name);
  // the root, a folder without a name, is the target folder itself: the
  // paths of the files below it start there
  if (!file && name.empty() && fn->Parent.get() == lsn) {
    QXRC made = QxMakePath(path[0] ? path : ".");
    if (made == 0 && zrva->Verbosity >= 1) QxPrint("SaveTo '%s' for Fnode LSN : %08X\n", path, lsn);
    return made;
  }
  if (QxaOptionYes(QXA_CUR, 'u')) name = std::string(lsnText) + "_" + name;
  if (zrva->Verbosity >= 1) {
    std::string shown = zrvHpfsVisible((const u8 *)name.data(), (u32)name.size());
    QxPrint("SaveTo '%s' for Fnode LSN : %08X\n", shown.c_str(), lsn);
  }
  if (!file) return zrvSspaceFileSaveAs(0, nullptr, 0, 0, true, path, name.c_str());

  // the extents up to the file size
  u32 size = fn->FileSize.get();
  u64 need = ((u64)size + bps - 1) / bps;
  std::vector<S_SPACE> space;
  u64 have = 0;
  S_HPFSWALK w;
  w.size = size;
  w.extent = [&](u32 rel, u32 count, u32 data) -> QXRC {
    (void)rel;
    u64 n = std::min<u64>(count, need > have ? need - have : 0);
    if (n) space.push_back(S_SPACE{data, (u32)n, (u32)space.size(), 0});
    have += n;
    return 0;
  };
  w.node = [&](u32, const u8 *sector, u8 t) -> QXRC {
    if (sector == nullptr) return ZRV_SN_LIMIT;
    if (t != HST_ALLOC && t != HST_DELALLOC) {
      QxPrint("\nAllocation-sector is damaged, save not possible!\n");
      return ZRV_INCONSISTENT;
    }
    return 0;
  };
  QXRC walk = zrvHpfsWalkFnode(fn, &w);
  if (walk == ZRV_SN_LIMIT) QxPrint("Sector numbers are too large for this HPFS volume!\n");
  // a damaged allocation tree: the data found before the damage is saved,
  // and the file is reported as short, never as recovered
  rc = zrvSspaceFileSaveAs((u32)space.size(), space.data(), type == HST_FILEFNODE ? 0 : 1, size, false, path,
                           name.c_str());
  if (walk && rc == 0) rc = walk;
  if (have < need && (rc == 0 || rc == ZRV_INCONSISTENT)) {
    QxPrint("Only %llu of %u bytes are described by the allocation, the file is incomplete!\n",
            (unsigned long long)std::min<u64>(have * bps, size), size);
    rc = ZRV_INCONSISTENT;
  }
  return rc;
}
