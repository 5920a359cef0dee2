// The HPFS records decode a volume made by the test generator the way two
// independent readers report it: blkid for the boot sector and the version,
// the tests' own HPFS reader for everything else.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/hpfs/zrvhpfs.h"
#include <filesystem>
#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;

// The script receives this directory as its first argument and adds it to the import path, which
// is how it finds the generator and the reader.
const fs::path e2eDir = fs::path(ZARVO_SOURCE_DIR) / "tests" / "e2e";
const char *const python = "/usr/bin/python3";

// Makes the volume and prints what the reader finds, one key=value a line.
const char *const readerScript = R"(
import sys
sys.path.insert(0, sys.argv[1])
import hpfsgen, hpfsread
v = hpfsgen.make(sys.argv[2], total=40000, hotfix_used=3)
r = hpfsread.Reader(open(sys.argv[2], "rb").read())
j = lambda xs: ",".join(str(x) for x in xs)
out = dict(root=r.root, total=r.total, bitmap_table=r.bitmap_table, bad_list=r.bad_list, bad_count=r.bad_count,
           band=j([r.band_size, r.band_start, r.band_end, r.band_bitmap]),
           volname=r.volname.rstrip(b"\0").decode(), hotfix=j([r.hotfix_list, r.hotfix_used, r.hotfix_max]),
           spare=j([r.spare_used, r.spare_max]), cp=j([r.cp_info, r.cp_count]), codepages=j(r.codepages()),
           sums=j([r.super_sum(), r.spare_sum()]), stored=j([r.super_sum_stored, r.spare_sum_stored]),
           hotfixes=j("%d:%d" % p for p in r.hotfixes()), bandmaps=j(r.band_bitmaps()), cpdata=v.cpdata)
files = r.files()
for path in ("\\README.TXT", "\\BIG.BIN", "\\MANY"):
    f = files[path]
    out[path] = j([f.fnode, f.size, int(f.directory)])
    out[path + " extents"] = j("%d:%d:%d" % e for e in f.extents)
    out[path + " allocs"] = j(f.allocs)
    out[path + " blocks"] = j(f.blocks)
out["root entries"] = j("%s:%d:%d" % e[:3] for e in r.entries(hpfsread.u32(r.sector(r.root), 72)))
for k, val in out.items():
    print("%s=%s" % (k, val))
)";

// Splits at the first equals sign, so a value may hold more of them, and drops lines that have
// none. An empty list arrives as "key=" and is kept as an empty string, the same text Join gives
// for an empty list.
std::map<std::string, std::string> Lines(const std::string &text)
{
  std::map<std::string, std::string> r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return r;
}

// Has to build the same text as the script's j: commas between the parts and none at the ends, as
// in "1,2,3".
std::string Join(const std::vector<std::string> &parts)
{
  std::string s;
  for (const std::string &p : parts) s += (s.empty() ? "" : ",") + p;
  return s;
}

std::string N(u64 v) { return std::to_string(v); }

// One volume for the suite: the generator takes most of the time.
class HpfsVolume : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    // Without python the shared members stay empty, and SetUp then skips each test.
    if (access(python, X_OK) != 0) return;
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("zarvo-hpfsod-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    img_ = dir_ / "h.img";
    fs::path script = dir_ / "read.py";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // python opens the script.
    std::ofstream(script) << readerScript;
    report_ = Lines(ShellOutput(std::string(python) + " " + script.string() + " " + e2eDir.string() + " " + img_.string()));
    // The script creates the image, so it can be read only after the command above has finished.
    std::ifstream f(img_, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(f), {});
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  void SetUp() override
  {
    if (access(python, X_OK) != 0) GTEST_SKIP() << "no " << python;
    // An empty report means that the script failed or printed nothing usable.
    ASSERT_FALSE(report_.empty());
    // 40000 sectors of 512 bytes are 20480000 bytes. Sector() has no bounds check and relies on
    // the image having its full size.
    ASSERT_GE(image_.size(), (size_t)40000 * HPFS_SECTOR);
  }

  // The record at sector `lsn` of the image, bounds-checked.
  template <class T>
  const T *At(u32 lsn, size_t off = 0) const
  {
    // The LSN is widened before the multiplication, as 0x800000 * 512 is already 2^32 and would
    // wrap to 0 in 32 bits. Callers test the result for null before they use it.
    return zrvOnDisk<T>(image_.data(), image_.size(), (size_t)lsn * HPFS_SECTOR + off);
  }
  const u8 *Sector(u32 lsn) const { return image_.data() + (size_t)lsn * HPFS_SECTOR; }

  // What the reader says about one fnode and its tree, through the records.
  std::string Fnode(u32 lsn) const
  {
    // The order is that of the script's list: fnode, size, directory flag. The record is not
    // tested for null here, so callers check the LSN first.
    const S_FNODE *fn = At<S_FNODE>(lsn);
    return N(lsn) + "," + N(fn->FileSize.get()) + "," + N(fn->DirFlag & 1);
  }

  // Static because one volume serves the whole suite. Tests must leave the image as it is, or
  // later ones would read changed sectors.
  static inline fs::path dir_, img_;
  static inline std::map<std::string, std::string> report_;
  static inline std::vector<u8> image_;
};

TEST_F(HpfsVolume, BootSectorAndVersionAsBlkidReportsThem)
{
  // With -p blkid probes the image itself, and the export format gives one KEY=value line for each
  // finding.
  std::string blkid = ShellOutput("blkid -p -o export " + img_.string());
  const S_HPFSBOOT *b = At<S_HPFSBOOT>(0);
  const S_SUPER *s = At<S_SUPER>(HPFS_LSN_SUPER);
  ASSERT_TRUE(b && s);
  EXPECT_TRUE(zrvHpfsBootSector(Sector(0), HPFS_SECTOR));
  // The label is a fixed field padded with blanks and has no terminator, so it is taken by its
  // size and then trimmed. For a field of blanks only, npos + 1 wraps to 0 and the whole text
  // goes.
  std::string label((const char *)b->Label, sizeof b->Label);
  label.erase(label.find_last_not_of(' ') + 1);
  char serial[16];
  // The serial is shown as two halves: 0x1234ABCD becomes 1234-ABCD.
  snprintf(serial, sizeof serial, "%04X-%04X", b->Serial.get() >> 16, b->Serial.get() & 0xFFFF);
  EXPECT_NE(blkid.find("TYPE=hpfs\n"), std::string::npos) << blkid;
  EXPECT_NE(blkid.find("LABEL=" + label + "\n"), std::string::npos) << blkid;
  EXPECT_NE(blkid.find(std::string("UUID=") + serial + "\n"), std::string::npos) << blkid;
  EXPECT_NE(blkid.find("BLOCK_SIZE=" + N(b->BytesPerSector.get()) + "\n"), std::string::npos) << blkid;
  // The line feed belongs to the searched text; without it, version 2 would also be found in a
  // line that says 20.
  EXPECT_NE(blkid.find("VERSION=" + N(s->Version) + "\n"), std::string::npos) << blkid;
  EXPECT_EQ(b->Signature.get(), 0xAA55u);
}

TEST_F(HpfsVolume, SuperAndSpareBlockAsTheReaderReportsThem)
{
  const S_SUPER *s = At<S_SUPER>(HPFS_LSN_SUPER);
  const S_SPARE *p = At<S_SPARE>(HPFS_LSN_SPARE);
  ASSERT_TRUE(s && p);
  EXPECT_EQ(N(s->RootFnode.get()), report_["root"]);
  EXPECT_EQ(N(s->TotalSectors.get()), report_["total"]);
  EXPECT_EQ(N(s->BitmapTable.get()), report_["bitmap_table"]);
  EXPECT_EQ(N(s->BadList.get()), report_["bad_list"]);
  EXPECT_EQ(N(s->BadSectors.get()), report_["bad_count"]);
  // The values must stand in the order of the script's band list, since both sides are compared as
  // one text.
  EXPECT_EQ(Join({N(s->DirBandSize.get()), N(s->DirBandStart.get()), N(s->DirBandEnd.get()),
                  N(s->DirBandBitmap.get())}),
            report_["band"]);
  // A name that fills the field has no zero at its end, so the length is limited to the field.
  EXPECT_EQ(std::string((const char *)s->VolumeName, strnlen((const char *)s->VolumeName, sizeof s->VolumeName)),
            report_["volname"]);
  EXPECT_EQ(Join({N(p->HotFixList.get()), N(p->HotFixUsed.get()), N(p->HotFixMax.get())}), report_["hotfix"]);
  EXPECT_EQ(Join({N(p->SpareDirUsed.get()), N(p->SpareDirMax.get())}), report_["spare"]);
  EXPECT_EQ(Join({N(p->CodePageInfo.get()), N(p->CodePages.get())}), report_["cp"]);
  EXPECT_EQ(Join({N(p->SuperChecksum.get()), N(p->SpareChecksum.get())}), report_["stored"]);
  // the engine's checksum of the sectors agrees with the reader's
  std::vector<u8> spare(Sector(HPFS_LSN_SPARE), Sector(HPFS_LSN_SPARE) + HPFS_SECTOR);
  // The spare block's sum is taken with its checksum field at zero and the dirty bit clear. A copy
  // is changed because the image is shared by the suite.
  zrvOnDiskW<S_SPARE>(spare.data(), spare.size())->SpareChecksum.set(0);
  zrvOnDiskW<S_SPARE>(spare.data(), spare.size())->Status &= (u8)~HPFS_SPARE_DIRTY;
  EXPECT_EQ(Join({N(zrvCheckSum(Sector(HPFS_LSN_SUPER))), N(zrvCheckSum(spare.data()))}), report_["sums"]);

  // hot fixes, band bitmaps, code pages
  const S_HOTFIX *h = At<S_HOTFIX>(p->HotFixList.get());
  ASSERT_NE(h, nullptr);
  std::vector<std::string> fixes;
  for (u32 i = 0; i < p->HotFixUsed.get(); i++) {
    // The list is two arrays in one: the bad sectors first, then their replacements, starting at
    // the maximum count and not at the used count. Entry i therefore belongs to entry HotFixMax +
    // i.
    fixes.push_back(N(h->Lsn[i].get()) + ":" + N(h->Lsn[p->HotFixMax.get() + i].get()));
  }
  EXPECT_EQ(Join(fixes), report_["hotfixes"]);
  std::vector<std::string> maps;
  // The table ends at the first zero entry, or where the image does. The index is turned into a
  // byte offset from the table's start, so the loop can run over a sector boundary.
  for (u32 i = 0; const le32 *e = At<le32>(s->BitmapTable.get(), (size_t)i * 4); i++) {
    if (e->get() == 0) break;
    maps.push_back(N(e->get()));
  }
  EXPECT_EQ(Join(maps), report_["bandmaps"]);
  const S_CPINF *ci = At<S_CPINF>(p->CodePageInfo.get());
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(memcmp(ci->Signature, sg_cpinf, 4), 0);
  std::vector<std::string> pages;
  // The count comes from the disk, and the second limit keeps the index inside the record's array.
  for (u32 i = 0; i < ci->Count.get() && i < HPFS_CPI_MAX; i++) {
    pages.push_back(N(ci->Entry[i].CodePage.get()));
    EXPECT_EQ(N(ci->Entry[i].DataLsn.get()), report_["cpdata"]);
  }
  EXPECT_EQ(Join(pages), report_["codepages"]);
  // the code-page data blocks name the same pages
  const S_CPDAT *cd = At<S_CPDAT>(ci->Entry[0].DataLsn.get());
  ASSERT_NE(cd, nullptr);
  std::vector<std::string> dataPages;
  for (u32 i = 0; i < cd->Count.get() && i < HPFS_CPD_MAX; i++) {
    // Offset[i] counts bytes from the start of the data sector, which is why it goes into the
    // offset argument of At.
    const S_CPDB *db = At<S_CPDB>(ci->Entry[0].DataLsn.get(), cd->Offset[i].get());
    ASSERT_NE(db, nullptr);
    dataPages.push_back(N(db->CodePage.get()));
  }
  // The pages are listed in two places, the information sector and the data blocks, and both have
  // to give the same numbers in the same order.
  EXPECT_EQ(Join(dataPages), report_["codepages"]);
}

TEST_F(HpfsVolume, FnodesAllocationSectorsAndDirectoryBlocksAsTheReaderReportsThem)
{
  // the root directory block's entries
  const S_FNODE *root = At<S_FNODE>(At<S_SUPER>(HPFS_LSN_SUPER)->RootFnode.get());
  ASSERT_NE(root, nullptr);
  // A directory's fnode has no file extents: its first leaf holds the LSN of the topmost directory
  // block.
  u32 top = root->Alloc.Leaf[0].Lsn.get();
  const S_DIRBL *d = At<S_DIRBL>(top);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ThisLsn.get(), top);
  // The low bit marks the topmost block of a directory's tree.
  EXPECT_EQ(d->ChangeCount.get() & 1, 1u);
  std::vector<std::string> entries;
  std::map<std::string, u32> fnodeOf;
  for (u32 off = sizeof(S_DIRBL); off < HPFS_DIRBLOCK;) {
    const S_DIRENT *e = zrvHpfsEntryAt(Sector(top), off);
    ASSERT_NE(e, nullptr) << off;
    // The end entry closes the block and is no file, so the loop leaves before its name is used.
    if (e->Flags & HPFS_DE_END) break;
    // The first entry stands for the parent directory, and the reader's list does not have it.
    if (!(e->Flags & HPFS_DE_FIRST)) {
      std::string name((const char *)e->Name, e->NameLength);
      entries.push_back(name + ":" + N(e->Fnode.get()) + ":" + N(e->FileSize.get()));
      // The cases below find their fnodes through this map, so this loop has to run before them.
      fnodeOf["\\" + name] = e->Fnode.get();
    }
    off += e->Length.get();
  }
  EXPECT_EQ(Join(entries), report_["root entries"]);

  struct Case {
    const char *path;
  } cases[] = {{"\\README.TXT"}, {"\\BIG.BIN"}, {"\\MANY"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // A name that was not found gives LSN 0, the boot sector, and the comparison with the reader's
    // fnode number below then fails.
    u32 lsn = fnodeOf[c.path];
    const S_FNODE *fn = At<S_FNODE>(lsn);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(Fnode(lsn), report_[c.path]);
    std::string p = std::string(c.path).substr(1);
    // An fnode keeps at most the first 15 characters of the name; the leading backslash was cut
    // off above.
    EXPECT_EQ(zrvHpfsShortName(fn), p.substr(0, 15));
    if (fn->DirFlag & 1) {
      // a folder's first block, then the blocks its B-tree points down to
      std::vector<std::string> blocks;
      // The function calls itself, so it needs a named std::function that it can capture by
      // reference. The depth limit ends the descent if damaged pointers form a loop.
      std::function<void(u32, u32)> walk = [&](u32 b, u32 depth) {
        // Noting the block before its children gives parents first, and the comparison depends on
        // that order.
        blocks.push_back(N(b));
        for (u32 off = sizeof(S_DIRBL); off < HPFS_DIRBLOCK && depth < 8;) {
          const S_DIRENT *e = zrvHpfsEntryAt(Sector(b), off);
          ASSERT_NE(e, nullptr);
          // The down pointer is followed before the end test because the end entry can have one
          // too: it leads to the names that sort after the last one in this block. With the two
          // lines swapped, those blocks would be missed.
          if (e->Flags & HPFS_DE_DOWN) walk(zrvHpfsDownPointer(e), depth + 1);
          if (e->Flags & HPFS_DE_END) break;
          off += e->Length.get();
        }
      };
      walk(fn->Alloc.Leaf[0].Lsn.get(), 0);
      EXPECT_EQ(Join(blocks), report_[std::string(c.path) + " blocks"]);
      continue;
    }
    // extents straight from the fnode, or from the allocation sectors below it
    std::vector<std::string> extents, allocs;
    // Collects extents as relative sector, length and LSN, the form the script prints. Calls
    // append to one list, so extents from several allocation sectors stay in file order.
    auto leaves = [&](const S_ALLEAF *l, u32 n) {
      for (u32 i = 0; i < n; i++) {
        extents.push_back(N(l[i].RelSector.get()) + ":" + N(l[i].Length.get()) + ":" + N(l[i].Lsn.get()));
      }
    };
    // With this flag the fnode's entries point to allocation sectors, and the extents are found
    // there; without it they are the extents themselves.
    if (fn->TreeFlags & HPFS_TREE_NODE) {
      for (u32 i = 0; i < fn->UsedEntries && i < HPFS_FN_NODES; i++) {
        u32 at = fn->Alloc.Node[i].Lsn.get();
        allocs.push_back(N(at));
        const S_ALLOC *a = At<S_ALLOC>(at);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->ThisLsn.get(), at);
        // An allocation sector names both itself and its owner, here the fnode that points to it.
        EXPECT_EQ(a->Parent.get(), lsn);
        // The used count is read from the disk, so it is limited to the number of leaves the
        // sector can hold.
        leaves(a->Alloc.Leaf, std::min<u32>(a->UsedEntries, HPFS_AL_LEAFS));
      }
    } else {
      leaves(fn->Alloc.Leaf, std::min<u32>(fn->UsedEntries, HPFS_FN_LEAFS));
    }
    EXPECT_EQ(Join(extents), report_[std::string(c.path) + " extents"]);
    // For a file whose extents fit in the fnode this list is empty, and so must be the reader's.
    EXPECT_EQ(Join(allocs), report_[std::string(c.path) + " allocs"]);
  }
}

}  // namespace

namespace {

// A record asked of a buffer too short for it is refused with a message
// that names the sector; one that fits is the view itself.
TEST(HpfsRecord, ShortBuffersAreRefusedWithAMessage)
{
  std::vector<u8> buf(HPFS_DIRBLOCK, 0);
  // The len field is the size given to the function, not that of the buffer, which has a full
  // directory block in every case.
  struct Case {
    const char *what;
    size_t len, off;
    bool fits;
  } cases[] = {
    {"whole sector", HPFS_SECTOR, 0, true},
    {"one byte short", HPFS_SECTOR - 1, 0, false},
    {"offset pushes it past the end", HPFS_DIRBLOCK, HPFS_DIRBLOCK - HPFS_SECTOR + 1, false},
    {"offset beyond the buffer", HPFS_SECTOR, HPFS_DIRBLOCK, false},
    {"last sector of a block", HPFS_DIRBLOCK, HPFS_DIRBLOCK - HPFS_SECTOR, true},
  };
  for (const Case &c : cases) {
    Capture out;
    // 0x1234 is used only to find the sector number again in the message; it plays no part in the
    // position.
    const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), c.len, 0x1234, c.off);
    std::string text = out.Stop();
    EXPECT_EQ(fn != nullptr, c.fits) << c.what;
    if (c.fits) {
      // The result points into the caller's buffer, so it is valid only as long as that buffer is.
      EXPECT_EQ((const u8 *)fn, buf.data() + c.off) << c.what;
      EXPECT_EQ(text, "") << c.what;
    } else {
      EXPECT_NE(text.find("LSN 0x00001234 cannot hold a 512-byte record"), std::string::npos) << c.what << text;
    }
  }
}

}  // namespace
