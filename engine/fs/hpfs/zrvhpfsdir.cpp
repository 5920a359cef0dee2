// HPFS directories, paths and tree walks: down a path from the root, up
// from an fnode to the root, and through a directory tree in name order.
// Every walk is bounded: visited sets, depth limits, path lengths.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/commands/zrvcommands.h"
#include <cctype>
#include <cstring>
#include <unordered_set>
#include <vector>

const S_DIRENT *zrvHpfsEntryAt(const u8 *block, u32 off)
{
  const S_DIRENT *e = zrvOnDisk<S_DIRENT>(block, HPFS_DIRBLOCK, off);
  if (e == nullptr) return nullptr;
  u32 len = e->Length.get();
  u32 need = HPFS_DE_FIXED + e->NameLength + ((e->Flags & HPFS_DE_DOWN) ? 4 : 0);
  if (len < sizeof(S_DIRENT) || len < need || (u64)off + len > HPFS_DIRBLOCK) return nullptr;
  return e;
}

u32 zrvHpfsDownPointer(const S_DIRENT *e)
{
  const le32 *down = zrvOnDisk<le32>((const u8 *)e, e->Length.get(), e->Length.get() - 4);
  return down ? down->get() : 0;
}

std::string zrvHpfsShortName(const S_FNODE *fn)
{
  u32 full = fn->NameLength;
  std::string name(full, '-');
  for (u32 i = 0; i < full && i < sizeof fn->Name; i++) name[i] = (char)fn->Name[i];
  // the text ends at a zero among the stored characters (a length byte
  // larger than the name): a zero kept inside would cut every path that
  // holds the name at that point, and the rest of the path with it
  size_t zero = name.find('\0');
  if (zero != std::string::npos) name.resize(zero);
  return name;
}

std::string zrvHpfsVisible(const u8 *name, u32 length)
{
  std::string raw((const char *)name, length);
  std::vector<char> out(4 * length + 8);
  zrvVisibleName(out.data(), out.size(), raw.c_str());
  return out.data();
}

namespace {

u32 bps(void) { return zrvHpfsBps() > HPFS_SECTOR ? zrvHpfsBps() : HPFS_SECTOR; }

// Reads a directory block; false when unreadable or not a directory block.
bool readBlock(u32 lsn, std::vector<u8> &buf, QXRC *rc = nullptr)
{
  buf.assign((size_t)4 * bps(), 0);
  QXRC r = zrvHpfsRead(lsn, 4, buf.data());
  if (rc) *rc = r;
  if (r) return false;
  return zrvIdentifySector(lsn, buf.data()) == HST_DIRBLOCK;
}

// Case-insensitive compare of the wanted name with an entry's name over
// the entry's length: <0 wanted smaller.
int compareName(const char *want, size_t wantLen, const S_DIRENT *e)
{
  for (u32 i = 0; i < e->NameLength; i++) {
    int a = i < wantLen ? toupper((u8)want[i]) : -1;
    int b = toupper(e->Name[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

}  // namespace

bool zrvHpfsFnode2Dirblock(u32 fnode, u32 *lsn)
{
  std::vector<u8> buf(bps());
  if (zrvHpfsRead(fnode, 1, buf.data()) != 0) return false;
  u8 t = zrvIdentifySector(fnode, buf.data());
  if (t != HST_FILEFNODE && t != HST_DELFILE && t != HST_DELDIR && t != HST_DIRFNODE) return false;
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), fnode);
  if (fn == nullptr || (fn->TreeFlags & HPFS_TREE_NODE)) return false;
  u32 n = fn->DirFlag ? 1 : std::min<u32>(fn->UsedEntries, HPFS_FN_LEAFS);
  bool found = false;
  for (u32 i = 0; i < n; i++) {
    if (fn->Alloc.Leaf[i].Length.get() == 0) {
      *lsn = fn->Alloc.Leaf[i].Lsn.get();
      found = true;
    }
  }
  return found;
}

bool zrvHpfsDirblock2Entry(bool verbose, const char *name, u32 block, u32 *fnode)
{
  std::unordered_set<u32> seen;
  size_t wantLen = strlen(name);
  std::vector<u8> buf;
  while (seen.insert(block).second) {
    if (!readBlock(block, buf)) return false;
    u32 next = 0;
    for (u32 off = sizeof(S_DIRBL); off < HPFS_DIRBLOCK;) {
      const S_DIRENT *e = zrvHpfsEntryAt(buf.data(), off);
      if (e == nullptr || e->Length.get() == 0) break;
      int c = compareName(name, wantLen, e);
      if (c < 0 && (e->Flags & HPFS_DE_DOWN)) {
        next = zrvHpfsDownPointer(e);
        if (verbose) QxPrint("%sBtree - DirBl LSN : %08X%s", "\n", next, "");
        break;
      }
      if (c == 0 && wantLen == e->NameLength && !(e->Flags & (HPFS_DE_FIRST | HPFS_DE_END))) {
        *fnode = e->Fnode.get();
        return true;
      }
      if (e->Flags & HPFS_DE_END) return false;
      off += e->Length.get();
    }
    if (next == 0) return false;
    block = next;
  }
  QxPrint("\nDirectory B-tree links of LSN 0x%8.8X form a loop\n", block);
  return false;
}

QXRC zrvHpfsFindPath(bool verbose, const char *path, u32 *result)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  if (path == nullptr) path = "";
  u32 current = hpfs->root;
  *result = current;
  if (verbose) QxPrint("RootDir Fnode LSN : %08X   find path: '%s'\n", current, zrvHpfsVisible((const u8 *)path, (u32)strlen(path)).c_str());
  if (current == L32_NONE || strlen(path) > HPFS_PATH_MAX) return 3;
  std::string rest = path;
  while (!rest.empty() && !QxAbort()) {
    size_t sep = rest.find('\\');
    std::string comp = rest.substr(0, sep);
    rest = sep == std::string::npos ? "" : rest.substr(sep + 1);
    u32 block = 0;
    if (comp.empty() || !zrvHpfsFnode2Dirblock(current, &block)) return 3;
    if (verbose) QxPrint("Base DirBlock LSN : %08X%s", block, "");
    u32 found = 0;
    std::string shown = zrvHpfsVisible((const u8 *)comp.data(), (u32)comp.size());
    if (!zrvHpfsDirblock2Entry(verbose, comp.c_str(), block, &found)) {
      if (verbose) QxPrint(" - Search failed  for '%s'\n", shown.c_str());
      nav.down = block;
      return 3;
    }
    if (verbose) QxPrint(" - Fnode %08X for '%s'\n", found, shown.c_str());
    current = found;
    *result = found;
  }
  return 0;
}

// Puts `text` in front of the path, within its room.
static void prepend(char *path, const std::string &text)
{
  std::string joined = text + path;
  if (joined.size() > HPFS_PATH_MAX) joined.resize(HPFS_PATH_MAX);
  memcpy(path, joined.c_str(), joined.size() + 1);
}

bool zrvHpfsFnode2Parent(u32 lsn, bool verbose, char *path, u32 *parent, bool oneComponent)
{
  *parent = L32_NONE;
  std::vector<u8> buf(bps());
  if (zrvHpfsRead(lsn, 1, buf.data()) != 0) return false;
  u8 t = zrvIdentifySector(lsn, buf.data());
  bool file = t == HST_FILEFNODE || t == HST_DELFILE;
  bool first = path != nullptr && path[0] == 0;
  if (t == HST_DIRFNODE || t == HST_DELDIR || (file && first)) {
    const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), lsn);
    if (fn == nullptr) return false;
    *parent = fn->Parent.get();
    std::string name = zrvHpfsShortName(fn);
    if (oneComponent) name = zrvPathComponent(name);
    if (!file) name += "\\";
    if (verbose) {
      QxPrint("  found Fnode LSN : %08X   %s short-name : %s\n", lsn, file ? "File" : "Dir.",
              zrvHpfsVisible((const u8 *)name.data(), (u32)name.size()).c_str());
    }
    if (path) {
      if (QxaOptionYes(QXA_CUR, 'u') && t != HST_DIRFNODE) {
        char prefix[16];
        snprintf(prefix, sizeof prefix, "%8.8X_", lsn);
        name = prefix + name;
      }
      prepend(path, name);
    }
    if (*parent != lsn) return true;
    if (t == HST_DIRFNODE) return false;        // the root
    // any other fnode that names itself as its parent is a loop: no root
    if (path) {
      char text[24];
      snprintf(text, sizeof text, "\\%8.8X.DIR\\", lsn);
      prepend(path, text);
    }
    *parent = L32_NONE;
    return false;
  }
  if (path && path[0]) {
    char text[24];
    snprintf(text, sizeof text, "\\%8.8X.DIR\\", lsn);
    prepend(path, text);
  }
  *parent = 0;
  return false;
}

bool zrvHpfsFindRootFnode(u32 start, bool verbose, bool search, char *path, u32 *root, bool oneComponent)
{
  if (verbose) zrvLsx("Start search  LSN : ", start, CBG, "\n");
  if (path) path[0] = 0;
  u32 t = zrvHpfsReadLimit();
  zrvProgressInit(start, t > start ? t - start : 0, false, "searched", false);
  u32 lsn = start;
  u32 out = 0;
  u32 steps = 0;
  bool done = false;
  // a chain that comes back to an fnode is a loop; one that does not is a
  // deep tree, followed as deep as the tree walks go
  std::unordered_set<u32> seen;
  bool looped = false;
  while (!done && steps < HPFS_DIR_DEPTH && !(looped && steps >= HPFS_PARENT_STEPS)) {
    if (zrvHpfsFnode2Parent(lsn, verbose, path, &out, oneComponent)) {
      steps++;
      if (!seen.insert(lsn).second) looped = true;
      lsn = out;
      continue;
    }
    if (out >= 2 || !search || QxAbort()) break;
    // no fnode here: go on with the next sector
    if (lsn + 1 >= t) break;
    lsn++;
    if (path) path[0] = 0;
    if (verbose && out == 1 && lsn > 2) {
      QxPrint("%s(invalid/deleted)%s\n", CBR, CNN);
      zrvLsx("Start search  LSN : ", lsn, CBG, "\n");
    }
    zrvProgressShow(lsn, lsn - start, false);
  }
  bool found = false;
  if (looped && steps >= HPFS_PARENT_STEPS) {
    QxPrint("\nSearching from SN : %8.8x aborted after 128 itterations Fnode links\n"
            "seem to form an endless loop.\nTry searching again, using a different startsector.\n",
            start);
  } else if (steps >= HPFS_DIR_DEPTH) {
    QxPrint("\nSearching from SN : %8.8x stopped after %u Fnode links, the tree is deeper than that\n",
            start, steps);
  } else if (lsn == out) {
    *root = out;
    found = true;
  }
  zrvProgressTerm();
  return found;
}

// ------------------------------------------------------------- tree walk

namespace {

struct Walk {
  S_ITTERATOR              *rec;
  std::unordered_set<u32>   fnodes;
  std::unordered_set<u32>   blocks;
  u32                       nesting = 0;
  QXRC                      damage = 0;     // the first damaged part of the tree met
};

// A damaged part of the tree is told and left; the walk goes on with the
// rest, and ends with the rc of the first damage.
void damaged(Walk &w, QXRC rc)
{
  if (w.damage == 0) w.damage = rc;
}

[[nodiscard]] QXRC itterDirBlock(Walk &w, u32 depth, u32 lsn);

[[nodiscard]] QXRC itterFnode(Walk &w, u32 depth, u32 lsn)
{
  if (!w.fnodes.insert(lsn).second) {
    QxPrint("\nFnode 0x%8.8X is reached twice, directory links form a loop\n", lsn);
    damaged(w, ZRV_INCONSISTENT);
    return 0;
  }
  std::vector<u8> buf(bps());
  QXRC rc = zrvHpfsRead(lsn, 1, buf.data());
  if (rc) {
    // one unreadable sector loses its own part of the tree, not the rest
    QxPrint("\nFnode 0x%8.8X cannot be read (error %u): not walked\n", lsn, rc);
    damaged(w, rc);
    return 0;
  }
  u8 t = zrvIdentifySector(lsn, buf.data());
  if (t != HST_FILEFNODE && t != HST_DIRFNODE) {
    QxPrint("\nLSN 0x%8.8X, named by a directory entry, is no fnode: not walked\n", lsn);
    damaged(w, ZRV_TYPE_MISMATCH);
    return 0;
  }
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), lsn);
  if (fn == nullptr) return ZRV_INCONSISTENT;
  u32 first = fn->Alloc.Leaf[0].Lsn.get();
  bool dir = fn->DirFlag != 0 || fn->Parent.get() == lsn;
  rc = w.rec->callback ? w.rec->callback(lsn, &t, w.rec) : 0;
  if (zrvProgressClock() > zrva->progressNext) zrva->progressNext = zrvProgressClock() + 125;
  if (rc == 0 && dir && depth != 1 && !QxAbort()) rc = itterDirBlock(w, depth - 1, first);
  return rc;
}

[[nodiscard]] QXRC itterDirBlock(Walk &w, u32 depth, u32 lsn)
{
  if (!w.blocks.insert(lsn).second) {
    QxPrint("\nDirectory block 0x%8.8X is reached twice, B-tree links form a loop\n", lsn);
    damaged(w, ZRV_INCONSISTENT);
    return 0;
  }
  if (w.nesting >= HPFS_DIR_DEPTH) {
    QxPrint("\nDirectory tree deeper than %u levels at block 0x%8.8X\n", HPFS_DIR_DEPTH, lsn);
    damaged(w, ZRV_INCONSISTENT);
    return 0;
  }
  std::vector<u8> buf;
  QXRC rc = 0;
  if (!readBlock(lsn, buf, &rc)) {
    if (rc) QxPrint("\nDirectory block 0x%8.8X cannot be read (error %u): not walked\n", lsn, rc);
    else QxPrint("\nLSN 0x%8.8X, named as a directory block, is no directory block: not walked\n", lsn);
    damaged(w, rc ? rc : ZRV_TYPE_MISMATCH);
    return 0;
  }
  w.nesting++;
  for (u32 off = sizeof(S_DIRBL); off < HPFS_DIRBLOCK && rc == 0 && !QxAbort();) {
    const S_DIRENT *e = zrvHpfsEntryAt(buf.data(), off);
    if (e == nullptr) {
      // no end entry before it: the entries after it cannot be found
      const le16 *len = zrvOnDisk<le16>(buf.data(), HPFS_DIRBLOCK, off);
      QxPrint("\nDirectory block 0x%8.8X: the entry at offset 0x%X is damaged (length %u), "
              "the entries after it are not walked\n", lsn, off, len ? len->get() : 0);
      damaged(w, ZRV_INCONSISTENT);
      break;
    }
    if (e->Flags & HPFS_DE_DOWN) {
      // the walk goes on after a subtree that could not be walked
      QXRC down = itterDirBlock(w, depth, zrvHpfsDownPointer(e));
      if (down) damaged(w, down);
    }
    if (e->Flags & HPFS_DE_END) break;
    if (!(e->Flags & HPFS_DE_FIRST)) rc = itterFnode(w, depth, e->Fnode.get());
    off += e->Length.get();
  }
  w.nesting--;
  return rc;
}

}  // namespace

QXRC zrvHpfsItterator(u32 depth, const char *, S_ITTERATOR *record)
{
  if (hpfs == nullptr || record == nullptr) return ZRV_PENDING;
  Walk w;
  w.rec = record;
  QXRC rc = itterFnode(w, depth + 1, w.rec->start);
  return rc ? rc : w.damage;
}
