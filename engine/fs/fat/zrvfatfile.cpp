// FAT file access for the generic commands: the SLT build, the one-line
// file description, saving a file and the directory-tree walk.
#include "engine/fs/fat/zrvfat.h"
#include "engine/slt/zrvslt.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#define FAT_WALK_DEPTH   65536        // directory levels a walk descends at most
#define FAT_READ_CHUNK   64           // directory sectors per read

namespace {

struct SpaceFree {
  void operator()(S_SPACE *p) const { free(p); }
};
using SpacePtr = std::unique_ptr<S_SPACE, SpaceFree>;

bool isDirType(u8 type)
{
  return type == FST_DIRDATA || type == FST_SUBDIR || type == FST_SUBROOT || type == FST_ROOT;
}

bool inRootDirectory(u32 lsn);

// The sector type of a directory sector, or 'H' for anything else. The root
// is known by its place (FAT12/16) or its chain (FAT32), not by what its
// entries look like: one odd entry must not make it data.
u8 dirSectorType(u32 lsn)
{
  if (inRootDirectory(lsn)) return FST_ROOT;
  return zrvFatDirClusterType(lsn);
}

// An entry that stands for a file or directory with data of its own.
bool walkableEntry(const S_FATDIR *e)
{
  u8 first = e->Name[0];
  if (first == 0 || first == '.' || first == FAT_DELETED) return false;
  if (zrvFatIsLfnSlot(e) || (e->FatAttrib & FAT_ATTR_LABEL)) return false;
  return zrvFatDir2Clust(e) != 0;
}

// ------------------------------------------------------- directory tree walk

// One directory of a tree walk: its extents and where its reading stands.
struct DirLevel {
  SpacePtr space;
  u32      count = 0;
  u32      x = 0;             // extent
  u32      s = 0;             // sector within the extent
  u32      i = 0;             // entry within the sector
  s32      depth = 0;         // levels the walk may still descend (0 or less: all)
};

// What a visit of one entry hands back: a directory to walk into.
struct DirBelow {
  u32      first = 0;         // its first cluster, 0: nothing to walk into
  u32      count = 0;
  SpacePtr space;
};

// Walks a directory tree from the directory of `space` without recursion,
// so that a tree of any depth costs heap, not stack. `visit` gets every
// entry that names data of its own (lsn, index, entry, depth) and may hand
// back the directory to walk into; each directory is walked once: entries
// that lead back to one already walked (a damaged volume) are told, and
// the tree below FAT_WALK_DEPTH levels is told and left (rc 207). A read
// error ends the walk with its rc; so does a visit's non-zero rc.
template <typename V>
[[nodiscard]] QXRC walkTree(u32 count, SpacePtr space, s32 depth, bool dirSectorsOnly, std::set<u32> &dirs, V visit)
{
  u32 bps = zrvFatBps();
  u32 perSector = bps / sizeof(S_FATDIR);
  std::vector<DirLevel> stack;
  stack.push_back(DirLevel{std::move(space), count, 0, 0, 0, depth});
  // a directory's sectors are read many at a time; coming back up from a
  // directory below, the window is read again from where the walk stands
  std::vector<u8> window((size_t)FAT_READ_CHUNK * bps);
  u64 winFirst = 0;
  u32 winCount = 0;
  u64 held = ~0ull;           // the sector whose entries are being read
  bool skip = false;          // it is no directory sector
  QXRC result = 0;
  while (!stack.empty()) {
    DirLevel &d = stack.back();
    if (d.x >= d.count) {
      stack.pop_back();
      continue;
    }
    const S_SPACE &ext = d.space.get()[d.x];
    u64 lsn = (u64)ext.start + d.s;
    if (ext.start == L32_NONE || d.s >= ext.size || lsn >= L32_NONE) {
      d.x++;
      d.s = d.i = 0;
      continue;
    }
    if (held != lsn) {
      if (lsn < winFirst || lsn - winFirst >= winCount) {
        u32 n = (u32)std::min<u64>({(u64)FAT_READ_CHUNK, (u64)ext.size - d.s, (u64)L32_NONE - lsn});
        QXRC rc = zrvtRead(zrvFatStore(), (u32)lsn, n, window.data());
        // a sector further on that cannot be read ends the walk there, not here
        if (rc && n > 1) rc = zrvtRead(zrvFatStore(), (u32)lsn, n = 1, window.data());
        if (rc) return rc;
        winFirst = lsn;
        winCount = n;
      }
      held = lsn;
      skip = dirSectorsOnly && !isDirType(dirSectorType((u32)lsn));
      if (d.i == 0) zrva->progressNext = zrvProgressClock() + 125;
    }
    if (skip || d.i >= perSector) {
      d.s++;
      d.i = 0;
      continue;
    }
    u32 i = d.i++;
    const u8 *sector = window.data() + (size_t)(lsn - winFirst) * bps;
    const S_FATDIR *e = zrvOnDisk<S_FATDIR>(sector, bps, (size_t)i * sizeof(S_FATDIR));
    if (!walkableEntry(e)) continue;
    S_FATDIR entry = *e;
    s32 level = d.depth;
    DirBelow below;
    QXRC rc = visit((u32)lsn, i, &entry, level, &below);
    if (rc) return rc;
    if (below.first == 0) continue;
    char name[16];
    zrvFatEntry2Name(&entry, name);
    if (!dirs.insert(below.first).second) {
      QxPrint("\nWarning: directory '%s' (entry %u at LSN 0x%8.8X) leads to cluster 0x%X, a directory already "
              "walked: not walked again\n", name, i, (u32)lsn, below.first);
      continue;
    }
    if (stack.size() >= FAT_WALK_DEPTH) {
      QxPrint("\nWarning: directory '%s' (entry %u at LSN 0x%8.8X) lies deeper than %u levels: "
              "its contents are not walked\n", name, i, (u32)lsn, FAT_WALK_DEPTH);
      result = ZRV_INCONSISTENT;
      continue;
    }
    stack.push_back(DirLevel{std::move(below.space), below.count, 0, 0, 0, level > 0 ? level - 1 : level});
  }
  return result;
}

// ---------------------------------------------------------------- SLT build

[[nodiscard]] QXRC sltDirectory(u32 count, SpacePtr space, u8 type, u32 ref, u32 flags, u32 rootCluster)
{
  zrvSlTableSpaceAdd(count, space.get(), type, ref, flags);
  std::set<u32> dirs;
  dirs.insert(rootCluster);
  auto visit = [&](u32 lsn, u32 i, const S_FATDIR *e, s32, DirBelow *below) -> QXRC {
    u32 first = zrvFatDir2Clust(e);
    bool dir = (e->FatAttrib & FAT_ATTR_DIR) != 0;
    u32 owner = FAT_REF(lsn, i);
    u8 errors = 0;
    u32 n = 0;
    S_SPACE *raw = nullptr;
    zrvFatAllocChain(first, dir ? 0 : std::max<u32>(e->FileSize.get(), 1), &errors, &n, &raw);
    SpacePtr chain(raw);
    if (dir) {
      zrvSlTableSpaceAdd(n, chain.get(), FST_SUBDIR, owner, errors);
      below->first = first;
      below->count = n;
      below->space = std::move(chain);
    } else {
      u64 bytes = 0;
      for (u32 k = 0; k < n; k++) bytes += (u64)chain.get()[k].size * zrvFatBps();
      // a chain that ended well but holds less than the size: data is missing
      if (errors == 0 && first != 0 && bytes < e->FileSize.get()) errors |= FAT_ERR_SHORT;
      zrvSlTableSpaceAdd(n, chain.get(), FST_FILEDATA, owner, errors);
      // a first cluster outside the volume names no sectors of it
      if (n == 0 && errors && first >= 2 && first <= fat->MaxCluster) {
        zrvSlTableAdd(zrvFatCl2Lsn(first), fat->ClustSize, FST_FILEDATA, owner, errors);
      }
    }
    return zrvSlTableStatus(nullptr) == ZRV_SLT_STOPPING ? ZRV_QUIT : 0;
  };
  return walkTree(count, std::move(space), 0, true, dirs, visit);
}

// ------------------------------------------------------------ file chain

// The chain of a file as far as it reaches: unlike the allocation walk, the
// run that was being built when the chain broke is kept, so that a file
// whose chain ends early is saved up to there. A deleted file has no chain
// left: its data is taken to follow its first cluster while the clusters
// there are free.
u32 saveChain(u32 first, u32 clusters, bool deleted, u8 *errors, std::vector<S_SPACE> &out)
{
  *errors = 0;
  out.clear();
  S_FATSEEN seen;
  zrvFatSeenInit(&seen, clusters);
  u32 cluster = first, taken = 0;
  while (taken < clusters) {
    if (cluster < 2 || cluster > fat->MaxCluster) {
      *errors |= FAT_IS_BAD(cluster) ? FAT_ERR_BAD : FAT_ERR_INVALID;
      break;
    }
    if (!zrvFatSeenAdd(&seen, cluster)) {
      *errors |= FAT_ERR_LONG;
      break;
    }
    u32 lsn = zrvFatCl2Lsn(cluster);
    if (!out.empty() && (u64)out.back().start + out.back().size == lsn) {
      out.back().size += fat->ClustSize;
    } else {
      out.push_back(S_SPACE{lsn, fat->ClustSize, 0, 0});
    }
    taken++;
    if (taken == clusters) break;
    if (deleted) {
      if (cluster >= fat->MaxCluster || zrvFatValue(cluster + 1) != 0) break;
      cluster++;
      continue;
    }
    u32 next = zrvFatValue(cluster);
    if (next >= FAT_EOC) break;
    if (next < 2) {
      *errors |= FAT_ERR_FREE;
      break;
    }
    if (FAT_IS_BAD(next)) {
      *errors |= FAT_ERR_BAD;
      break;
    }
    cluster = next;
    if ((taken & 0xFFF) == 0 && QxAbort()) break;
  }
  return taken;
}

// Whether a sector belongs to the root directory: its area on FAT12/16, the
// extents of its chain on FAT32 (kept with the volume).
bool inRootDirectory(u32 lsn)
{
  if (fat->FatBits != 32) return lsn >= fat->Root && (u64)lsn < (u64)fat->Root + fat->Roots;
  std::vector<S_SPACE> &root = fatw.RootChain;
  if (!fatw.RootChainValid || fatw.RootChainRoot != fat->Root) {
    root.clear();
    u8 errors = 0;
    saveChain(zrvFatLsn2Cl(fat->Root), fat->MaxCluster, false, &errors, root);
    fatw.RootChainValid = true;
    fatw.RootChainRoot = fat->Root;
  }
  for (const S_SPACE &s : root) {
    if (lsn >= s.start && (u64)lsn < (u64)s.start + s.size) return true;
  }
  return false;
}

// Whether a cluster begins a directory: its first entry is the '.' link
// that names the cluster itself.
bool startsDirectory(u32 cluster)
{
  std::vector<u8> sector(zrvFatBps());
  if (zrvtRead(zrvFatStore(), zrvFatCl2Lsn(cluster), 1, sector.data()) != 0) return false;
  const S_FATDIR *e = zrvOnDisk<S_FATDIR>(sector.data(), sector.size());
  return memcmp(e->Name, ".          ", 11) == 0 && (e->FatAttrib & FAT_ATTR_DIR) && zrvFatDir2Clust(e) == cluster;
}

// The cluster whose FAT entry points at `cluster`, 0 when there is none or
// the lookups left (*budget) run out first. A chain written in order has it
// right before.
u32 pointsAt(u32 cluster, u64 *budget)
{
  if (cluster > 2 && zrvFatValue(cluster - 1) == cluster) return cluster - 1;
  for (u32 cl = 2; cl <= fat->MaxCluster && cl >= 2; cl++) {
    if (*budget == 0 || ((cl & 0xFFFF) == 0 && QxAbort())) return 0;
    (*budget)--;
    if (zrvFatValue(cl) == cluster) return cl;
  }
  return 0;
}

// The first cluster of the directory whose chain holds `cluster`: the
// entries in every cluster of a directory belong to one folder. The chain
// is followed back through the FAT (the cluster that points at each), at
// most as far as a directory can reach (65536 entries), and what is found
// is kept for every cluster passed. A chain that leads back into itself,
// runs longer or cannot be followed within the lookups keeps the cluster
// itself.
u32 directoryStart(u32 cluster)
{
  if (fatw.DirStartWrites != zrvtWriteCount()) {
    fatw.DirStart.clear();
    fatw.DirStartWrites = zrvtWriteCount();
    fatw.DirStartBudget = FAT_DIRSTART_LOOKUPS;
  }
  const u32 reach = (u32)(65536ull * sizeof(S_FATDIR) / ((u64)fat->ClustSize * zrvFatBps())) + 1;
  std::vector<u32> passed;
  u32 at = cluster, first = cluster;
  while (true) {
    auto known = fatw.DirStart.find(at);
    if (known != fatw.DirStart.end()) {
      first = known->second;
      break;
    }
    if (passed.size() > reach || std::find(passed.begin(), passed.end(), at) != passed.end()) {
      passed.assign(1, cluster);
      break;
    }
    passed.push_back(at);
    if (startsDirectory(at)) {
      first = at;
      break;
    }
    u32 before = pointsAt(at, &fatw.DirStartBudget);
    if (before == 0) {
      // no cluster points here: a start, unless the lookups ran out
      if (fatw.DirStartBudget == 0) passed.assign(1, cluster);
      else first = at;
      break;
    }
    at = before;
  }
  for (u32 c : passed) fatw.DirStart[c] = first;
  return first;
}

}  // namespace

QXRC zrvFatSltBuild(void *)
{
  if (fat == nullptr || fat->Restricted || fat->CacheFat == nullptr) return ZRV_TYPE_MISMATCH;
  const S_BOOTR *boot = zrvOnDisk<S_BOOTR>(zrva->boot ? zrva->boot : brec, SECTORSIZE);
  zrvSlTableAdd(fat->VolSectors, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
  if (fat->Fat1 > 1) zrvSlTableAdd(1, fat->Fat1 - 1, ZST_RESERVED, L32_NONE, 0);
  u32 fatSize = fat->FatBits == 32 ? boot->f32.FatSectors32.get() : boot->FatSectors16.get();
  if (fatSize == 0) fatSize = fat->FatSectors;
  zrvSlTableAdd(fat->Fat1, fatSize, FST_FAT1, L32_NONE, 0);
  zrvSlTableAdd(fat->Fat2, fatSize, FST_FAT2, L32_NONE, 0);
  // sectors after the last whole cluster belong to no cluster: not free
  // space; a volume that claims more than the store holds ends with the store
  u64 volEnd = std::min<u64>(fat->VolSectors, zrvtGetReadableSize(zrvFatStore()));
  u64 tail = (u64)zrvFatCl2Lsn(fat->MaxCluster) + fat->ClustSize;
  if (tail < volEnd) zrvSlTableAdd((u32)tail, (u32)(volEnd - tail), ZST_RESERVED, L32_NONE, 0);
  u32 count = 0;
  S_SPACE *raw = nullptr;
  u8 errors = 0;
  QXRC rc = zrvDirLsn2Space(fat->Root, &count, &raw, &errors);
  SpacePtr root(raw);
  if (rc) return rc;
  // a damaged root chain (a loop, a free or bad cluster) is an error of the root
  return sltDirectory(count, std::move(root), FST_ROOT, L32_NONE, errors, zrvFatLsn2Cl(fat->Root));
}

u32 zrvFatFileInfo(u32 v, const char *selText, char *lead)
{
  if (fat == nullptr) return ZRV_PENDING;
  u32 index = LI2INF(v);
  u32 lsn = LI2LSN(v);
  u32 bps = zrvFatBps();
  if ((index + 1) * 32 > bps) return ZRV_PENDING;
  std::vector<u8> sector(bps);
  QXRC rc = zrvtRead(zrvFatStore(), lsn, 1, sector.data());
  if (rc) {
    zrvLsx("\nError reading sector : ", lsn, CBR, "\n");
    return rc;
  }
  if (!isDirType(dirSectorType(lsn))) {
    if ((v & LIXTRA) == 0) return ZRV_PENDING;
    // a directory entry named by the list that no longer reads as one: its
    // file cannot be saved, which a recovery counts as a failure
    zrvLsx("\nNo directory entries in sector : ", lsn, CBR, "\n");
    return ZRV_INCONSISTENT;
  }
  const S_FATDIR *e = zrvOnDisk<S_FATDIR>(sector.data(), sector.size(), (size_t)index * 32);
  char name[16];
  zrvFatEntry2Name(e, name);
  bool label = (e->FatAttrib & FAT_ATTR_LABEL) != 0 && !zrvFatIsLfnSlot(e);
  bool dir = (e->FatAttrib & FAT_ATTR_DIR) != 0 && !label;

  std::string path;
  if (inRootDirectory(lsn)) {
    if (!label) path.push_back('\\');
  } else {
    char part[32];
    snprintf(part, sizeof part, "\\%8.8X.DIR\\", zrvFatCl2Lsn(directoryStart(zrvFatLsn2Cl(lsn))));
    path = part;
  }
  // a separator inside a damaged name is no folder: the recovery splits
  // paths at either separator
  for (char *c = name; *c; c++) {
    if (*c == '\\' || *c == '/') *c = '_';
  }
  path += name;
  if (dir) path += "\\";

  // selection: wildcard on the path, then an optional "%" threshold
  ZRV_FILESEL sel;
  if (QXRC rc = zrvFileSelRead(selText, &sel); rc != 0) return rc;   // the command read it already
  const u32 percent = 100;                      // no recovery estimate on FAT
  if (!zrvFileSelMatches(&sel, path.c_str(), percent)) return ZRV_TYPE_MISMATCH;
  u16 eaIndex = fat->FatBits == 32 ? 0 : e->ClusterHi.get();
  bool eaI = QxaOptionYes(QXA_CUR, 'I'), eaE = QxaOptionYes(QXA_CUR, 'e'), cl = QxaOptionYes(QXA_CUR, 'C');
  if (QxaOptionYes(QXA_CUR, 'X') && eaIndex == 0) return ZRV_TYPE_MISMATCH;

  char type = dir ? 'D' : label ? 'L' : ' ';
  u32 clusterBytes = (u32)fat->ClustSize * bps;
  u32 sectors = dir ? fat->ClustSize : label ? 0 : (u32)(((u64)e->FileSize.get() + bps - 1) / bps);
  (void)clusterBytes;
  char column[32] = "";
  if (eaI || eaE) {
    if (eaIndex != 0) {
      u32 rsn = zrvFatEaIndex2Rsn(eaIndex);
      u32 eaLsn = zrvSspaceRsn2Lsn(fat->EaData.Chunks, fat->EaData.Space, rsn);
      if (eaI && cl) snprintf(column, sizeof column, "%8X", rsn / std::max<u16>(fat->ClustSize, 1));
      else if (eaI) snprintf(column, sizeof column, "EA:%5u", eaIndex);
      else if (cl) snprintf(column, sizeof column, "%8X", zrvFatLsn2Cl(eaLsn));
      else snprintf(column, sizeof column, "%8X", eaLsn);
    }
  } else {
    u32 first = zrvFatDir2Clust(e);
    if (first != 0) snprintf(column, sizeof column, "%8X", cl ? first : zrvFatCl2Lsn(first));
  }
  char size[64] = "";
  zrvtrS4XiB(size, "", sectors, bps, "");
  QxPrint("%s%s%c %s%3u%% %s%8.8s %s%s%s%s\n", lead ? lead : "", CNC, type, CBG, percent, CNN, column, size,
          CBY, path.c_str(), CNN);
  if (lead) snprintf(lead, ZRV_FILEINFO_SIZE, "%s", path.c_str());
  return 0;
}

QXRC zrvFatFileSaveAs(u32 ref, const char *dest, const char *newName)
{
  if (fat == nullptr) return ZRV_PENDING;
  S_FATDIR e;
  QXRC rc = zrvLsnInf2Entry(ref, &e);
  if (rc) return rc;
  bool dir = (e.FatAttrib & FAT_ATTR_DIR) != 0;
  bool deleted = e.Name[0] == FAT_DELETED;
  if (e.Name[0] == 0) {
    // a slot never written (the end of the directory): saving it would make
    // an empty file named by its zero bytes
    QxPrint("\nThe entry at 0x%8.8X is unused, not a file: nothing saved\n", ref);
    return ZRV_TYPE_MISMATCH;
  }
  if ((e.FatAttrib & 0x3F) == FAT_ATTR_LFN) {
    QxPrint("\nThe entry at 0x%8.8X is a piece of a long file name, not a file: nothing saved\n", ref);
    return ZRV_TYPE_MISMATCH;
  }
  if (dir && e.Name[0] == '.') {
    // "." and ".." only point back at a folder, saving them would make junk folders
    QxPrint("\nThe entry at 0x%8.8X is the '%s' link of a directory, not a file: nothing saved\n", ref,
            e.Name[1] == '.' ? ".." : ".");
    return ZRV_TYPE_MISMATCH;
  }
  if ((e.FatAttrib & FAT_ATTR_LABEL) != 0 && !dir) {
    // the volume label names no data at all
    char label[32];
    zrvFatEntry2Name(&e, label);
    char vis[64];
    QxPrint("\nThe entry at 0x%8.8X is the volume label '%s', not a file: nothing saved\n", ref,
            zrvVisibleName(vis, sizeof vis, label));
    return ZRV_TYPE_MISMATCH;
  }
  u32 bps = zrvFatBps();
  u64 clusterBytes = (u64)fat->ClustSize * bps;
  u32 first = zrvFatDir2Clust(&e);
  u32 clusters = dir ? 0 : (u32)(((u64)e.FileSize.get() + clusterBytes - 1) / clusterBytes);
  std::vector<S_SPACE> chain;
  u8 errors = 0;
  u32 got = 0;
  if (!dir && clusters > 0) got = saveChain(first, clusters, deleted, &errors, chain);
  // a chain that ends before the size is missing from the saved file, which
  // the save reports as incomplete; no chain error is made up for it
  (void)got;
  char name[32];
  const char *given = newName ? newName : "";
  std::string own;
  if (given[0] == 0 || strcmp(given, "-") == 0) {
    zrvFatEntry2Name(&e, name);
    own = name;
    if (deleted) {
      // FAT overwrites the first letter of a deleted name with its mark
      char vis[64];
      QxPrint("Deleted file name : first letter lost when it was deleted (FAT keeps no copy), "
              "saved as '%s'\n", zrvVisibleName(vis, sizeof vis, name));
    }
  } else {
    own = given;
  }
  if (QxaOptionYes(QXA_CUR, 'u')) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "%8.8X_", ref);
    own = prefix + own;
  }
  S_SPACE *space = chain.empty() ? nullptr : chain.data();
  rc = zrvSspaceFileSaveAs((u32)chain.size(), space, deleted ? 1 : 0, dir ? ZRV_NO_FILESIZE : e.FileSize.get(), dir,
                           dest ? dest : ".", own.c_str());
  if (errors && !dir) {
    zrvFatDispError(errors, "\nWarning: ");
    if (rc == 0) rc = ZRV_INCONSISTENT;
  }
  return rc;
}

QXRC zrvFatItterator(u32 depthValue, const char *, S_ITTERATOR *record)
{
  if (fat == nullptr || record == nullptr) return ZRV_PENDING;
  record->packedRefs = true;
  s32 depth = (s32)depthValue;
  u32 start = fat->Root;
  if (record->start != L32_NONE && (record->start & LIXTRA) && record->start >= fat->VolSectors) {
    S_FATDIR e;
    QXRC rc = zrvLsnInf2Entry(record->start, &e);
    if (rc) return rc;
    u32 cl = zrvFatDir2Clust(&e);
    if ((e.FatAttrib & FAT_ATTR_DIR) == 0) {
      // a file's data read as directory entries would list whatever it holds
      QxPrint("Object at cluster : %8.8X is not a directory\n", cl);
      return 3;
    }
    start = cl == 0 ? fat->Root : zrvFatCl2Lsn(cl);
  }
  u32 count = 0;
  S_SPACE *raw = nullptr;
  QXRC rc = zrvDirLsn2Space(start, &count, &raw);
  SpacePtr space(raw);
  if (rc) return rc;
  std::set<u32> dirs;
  dirs.insert(zrvFatLsn2Cl(start));
  auto visit = [&](u32 lsn, u32 i, const S_FATDIR *e, s32 level, DirBelow *below) -> QXRC {
    if (QxAbort()) return ZRV_ABORTED;
    u8 type = 'H';
    u32 rc = record->callback(FAT_REF(lsn, i), &type, record);
    if (rc) return rc;
    if ((e->FatAttrib & FAT_ATTR_DIR) == 0 || level == 1) return 0;
    u8 errors = 0;
    S_SPACE *raw = nullptr;
    below->first = zrvFatDir2Clust(e);
    zrvFatAllocChain(below->first, 0, &errors, &below->count, &raw);
    below->space.reset(raw);
    return 0;
  };
  return walkTree(count, std::move(space), depth, false, dirs, visit);
}
