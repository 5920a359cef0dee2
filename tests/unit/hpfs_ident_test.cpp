// HPFS sector identification by a table of crafted sectors, with and without
// a loaded superblock; the type names and the code-page side effect.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/hpfs/zrvhpfs.h"
#include <algorithm>

namespace {

using Sector = std::vector<u8>;

constexpr u32 kTotal = 40000;
constexpr u32 kBitmapTable = 20;

// A loaded superblock for the tests that need one; restores "no mode" after.
class HpfsState {
public:
  // Only the fields these tests rely on are filled: the signature, the volume size and the bitmap
  // table's LSN.
  HpfsState()
  {
    memset(&anchor_, 0, sizeof anchor_);
    memset(super_, 0, sizeof super_);
    S_SUPER *s = (S_SUPER *)super_;
    memcpy(s->Signature, sg_super, 8);
    s->TotalSectors.set(kTotal);
    s->BitmapTable.set(kBitmapTable);
    // The anchor points into this same object, and the global points at the anchor, so the object
    // has to stay in place and alive while the engine is called.
    anchor_.super = super_;
    anchor_.cpInfo = L32_NONE;
    hpfs = &anchor_;
  }
  // The global is set to null, not to its former value, so two of these objects must not overlap
  // in one test.
  ~HpfsState() { hpfs = nullptr; }
  hpfs_anchor anchor_;
  u8 super_[512];
};

// Everything but the signature is zero, so a sector is told by these bytes alone. The offset
// serves signatures that do not stand at the start, as in the user-id table.
Sector Sig(const u8 *sig, size_t n, size_t at = 0)
{
  Sector s(512, 0);
  memcpy(&s[at], sig, n);
  return s;
}

// A deleted file fnode that passes every test of the file form.
Sector DeletedFile(u32 firstLsn, u32 parent = 100)
{
  // The signature stays zero, and the other fields have to make the sector recognizable.
  Sector s(512, 0);
  S_FNODE *f = (S_FNODE *)s.data();
  f->NameLength = 4;
  memcpy(f->Name, "GONE", 4);
  f->Parent.set(parent);
  // Free and used entries add up to the 8 extents an fnode holds, and the first free offset of 20
  // is the 8-byte header plus one 12-byte extent. The values have to agree with each other to pass
  // as a deleted file.
  f->FreeEntries = 7;
  f->UsedEntries = 1;
  f->FirstFree.set(20);
  f->Alloc.Leaf[0].Length.set(2);
  f->Alloc.Leaf[0].Lsn.set(firstLsn);
  return s;
}

Sector DeletedDir(u32 block)
{
  Sector s(512, 0);
  // A deleted directory carries a signature of its own, unlike the deleted file above.
  memcpy(s.data(), sg_fd386, 4);
  S_FNODE *f = (S_FNODE *)s.data();
  f->NameLength = 3;
  memcpy(f->Name, "OLD", 3);
  f->Parent.set(200);
  f->DirFlag = 1;
  f->UsedEntries = 1;
  f->Alloc.Leaf[0].Lsn.set(block);
  return s;
}

u8 Ident(u32 lsn, const Sector &s, u32 *rc = nullptr)
{
  // Type starts at 0, so a call that sets no type fails the comparison instead of showing a
  // leftover value.
  u8 type = 0;
  u32 r = zrvHpfsIdent(lsn, &type, s.data());
  if (rc) *rc = r;
  return type;
}

}  // namespace

TEST(HpfsIdent, SignaturesAndEdgeCases)
{
  HpfsState state;
  Sector fnodeDir = Sig(sg_fnode, 4);
  // Byte 55 is the directory flag of an fnode; it alone turns the expected type from 'f' to 'D'.
  fnodeDir[55] = 1;
  // An all-zero sector at LSN 0 seems to hold its own number. It must still come out as 'H', not
  // as a deleted allocation sector.
  Sector deletedAllocAtZero(512, 0);
  Sector deletedAlloc(512, 0);
  ((S_ALLOC *)deletedAlloc.data())->ThisLsn.set(777);
  Sector uitab = Sig(sg_uitab, 4, 4);
  uitab[0] = 5;                       // entries + 1: a zero there would read as a deleted fnode
  Sector beyond = DeletedFile(kTotal + 5);
  Sector badParent = DeletedFile(300, 10);
  // The first extent is made to start at relative sector 9 instead of 0, so the entry can be taken
  // as a node reference, and that reference lies outside the volume.
  Sector nodeRef = DeletedFile(300);
  ((S_FNODE *)nodeRef.data())->Alloc.Leaf[0].RelSector.set(9);
  ((S_FNODE *)nodeRef.data())->Alloc.Node[0].Lsn.set(kTotal + 1);
  struct Case {
    const char *what;
    u32 lsn;
    Sector sector;
    u8 type;
  } cases[] = {
    {"superblock", 16, Sig(sg_super, 8), 's'},
    {"spareblock", 17, Sig(sg_spare, 8), 'p'},
    {"file fnode", 300, Sig(sg_fnode, 4), 'f'},
    {"directory fnode", 300, fnodeDir, 'D'},
    {"directory block", 300, Sig(sg_dirbl, 4), 'd'},
    {"allocation sector", 300, Sig(sg_alloc, 4), 'a'},
    {"code-page data", 300, Sig(sg_cpdat, 4), 'C'},
    {"user-id table", 300, uitab, 0xE9},
    {"deleted file", 300, DeletedFile(500), 'z'},
    {"deleted file, first extent beyond the volume", 300, beyond, 'H'},
    {"deleted file, node reference beyond the volume", 300, nodeRef, 'H'},
    {"deleted file, parent in the reserved area", 300, badParent, 'H'},
    {"deleted directory", 300, DeletedDir(600), 'y'},
    {"deleted directory, block beyond the volume", 300, DeletedDir(kTotal + 1), 'H'},
    {"zero sector at LSN 0", 0, deletedAllocAtZero, 'H'},
    {"zero sector pointing at itself", 777, deletedAlloc, 'Z'},
    {"zero sector elsewhere", 778, deletedAlloc, 'H'},
    {"bitmap table", kBitmapTable, Sector(512, 0x11), 'm'},
    {"bitmap table LSN 0 is never 'm'", 0, Sector(512, 0x11), 'H'},
  };
  for (const Case &c : cases) {
    u32 rc = 0;
    u8 t = Ident(c.lsn, c.sector, &rc);
    EXPECT_EQ(t, c.type) << c.what;
    // 'H' stands for a sector that was not identified, and it goes together with ZRV_PENDING; a
    // recognized type returns 0.
    EXPECT_EQ(rc, t == 'H' ? ZRV_PENDING : 0u) << c.what;
  }
}

TEST(HpfsIdent, BitmapTableNeedsASuperblock)
{
  // The test needs the state without a superblock, so an object left alive by an earlier test
  // would spoil it.
  ASSERT_EQ(hpfs, nullptr);
  // The 0x11 filling matches no signature, so the position is all that can identify this sector,
  // and that position comes from the superblock.
  EXPECT_EQ(Ident(kBitmapTable, Sector(512, 0x11)), 'H');
  HpfsState state;
  EXPECT_EQ(Ident(kBitmapTable, Sector(512, 0x11)), 'm');
}

// The code-page LSN is what fixcp writes: telling a sector's type leaves it.
TEST(HpfsIdent, CodePageInformationLeavesTheCodePageLsnAlone)
{
  HpfsState state;
  // The count differs from the 3 stored in the sector, so a copy made from the sector would show
  // up below.
  hpfs->cpCount = 2;
  Sector s = Sig(sg_cpinf, 4);
  ((S_CPINF *)s.data())->Count.set(3);
  EXPECT_EQ(Ident(0x58, s), 'c');
  EXPECT_EQ(hpfs->cpInfo, L32_NONE);
  EXPECT_EQ(hpfs->cpCount, 2u);
}

TEST(HpfsIdent, TypeNames)
{
  // Names are padded with blanks to 17 characters. Some types are also known with the high bit
  // set: 'A' is 0x41 and 0xC1 has the same name.
  struct Case {
    u8 type;
    const char *name;
  } cases[] = {
    {'s', "HPFS superblock  "}, {'z', "Deleted FileFnode"}, {'Z', "Deleted All-block"},
    {0xC1, "ACL data         "}, {'A', "ACL data         "}, {0xC9, "File data        "},
    {'I', "File data        "}, {0xE9, "HPFS386 User-id  "}, {'m', "Bitmap Tables    "},
  };
  for (const Case &c : cases) {
    char name[ZST_NAME_SIZE] = "";
    EXPECT_EQ(zrvHpfsStype(&c.type, name), 0u) << c.type;
    EXPECT_STREQ(name, c.name);
  }
  // 0xE6 is 'f' with the high bit set, so that bit does not make a known type out of just any
  // letter.
  for (u8 t : {(u8)'q', (u8)0xE6, (u8)'b'}) {
    char name[ZST_NAME_SIZE] = "";
    EXPECT_EQ(zrvHpfsStype(&t, name), (u32)ZRV_PENDING) << t;
  }
}

TEST(HpfsIdent, ErrorBitTexts)
{
  Capture cap;
  zrvHpfsDispError(0x4 | 0x100 | 0x8000 | 0x20000 | 0x1, "> ");
  std::string out = cap.Stop();
  EXPECT_NE(out.find("> Fnode shortname does not match name in directory\n"), std::string::npos);
  EXPECT_NE(out.find("> Incorrect checksum value\n"), std::string::npos);
  EXPECT_NE(out.find("> LSN is too large for current volume\n"), std::string::npos);
  EXPECT_NE(out.find("> LSN points to unreadable or corrupted CP-DATA sector\n"), std::string::npos);
  // Five bits are passed but only four lines come out: bit 0x1 has no text of its own.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 4);
}
