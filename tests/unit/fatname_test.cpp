// Extent-list translation and the FAT name conversions: pure functions, so
// their edge cases are pinned here as tables.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/fat/zrvfat.h"

namespace {

TEST(Sspace, TranslatesBothWays)
{
  // The second chunk starts at relative sector 8, the length of the first, so relative sector 9 is
  // 500 + (9 - 8) = 501.
  const S_SPACE list[] = {{100, 8, 0, 0}, {500, 4, 0, 0}};
  struct { u32 rsn, lsn; } rows[] = {{0, 100}, {7, 107}, {8, 500}, {9, 501}, {11, 503}};
  for (auto r : rows) {
    EXPECT_EQ(zrvSspaceRsn2Lsn(2, list, r.rsn), r.lsn) << r.rsn;
    EXPECT_EQ(zrvSspaceLsn2Rsn(2, list, r.lsn), r.rsn) << r.lsn;
  }
  // The list holds 8 + 4 = 12 sectors, so relative sector 12 is the first one outside. Sector 108
  // falls in the gap between the chunks and 99 before both.
  EXPECT_EQ(zrvSspaceRsn2Lsn(2, list, 12), L32_NONE);
  EXPECT_EQ(zrvSspaceLsn2Rsn(2, list, 108), L32_NONE);
  EXPECT_EQ(zrvSspaceLsn2Rsn(2, list, 99), L32_NONE);
  EXPECT_EQ(zrvSspaceRsn2Lsn(0, nullptr, 0), L32_NONE);
  // a chunk at the top of the 32-bit range never wraps
  const S_SPACE top[] = {{0xFFFFFFF0u, 0x20, 0, 0}};
  // Start plus length, 0xFFFFFFF0 + 0x20, does not fit in 32 bits. Relative sector 0x0F is the
  // last whose address still does.
  EXPECT_EQ(zrvSspaceRsn2Lsn(1, top, 0x0F), 0xFFFFFFFFu);
  EXPECT_EQ(zrvSspaceRsn2Lsn(1, top, 0x0E), 0xFFFFFFFEu);
}

TEST(Sspace, JoinTakesTheSecondListWhenTheFirstIsEmpty)
{
  // Of the lists used here only the final result is freed: a list given to the join counts as
  // handed over and is not used again.
  S_SPACE *second = (S_SPACE *)calloc(2, sizeof(S_SPACE));
  second[1].start = 42;
  u32 count = 0;
  S_SPACE *out = nullptr;
  ASSERT_EQ(zrvSspaceJoin(0, nullptr, 2, second, &count, &out), 0u);
  EXPECT_EQ(out, second);
  EXPECT_EQ(count, 2u);
  S_SPACE *first = (S_SPACE *)calloc(1, sizeof(S_SPACE));
  first[0].start = 7;
  S_SPACE *joined = nullptr;
  ASSERT_EQ(zrvSspaceJoin(1, first, 2, out, &count, &joined), 0u);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(joined[0].start, 7u);
  // One entry of the first list comes before the second, so the second list's entry 1 is now at
  // index 2.
  EXPECT_EQ(joined[2].start, 42u);
  free(joined);
}

TEST(FatName, EntryFormOfAName)
{
  struct { const char *name, *entry; } rows[] = {
    {"readme.txt", "README  TXT"},
    {"EA DATA. SF", "EA DATA  SF"},
    {"averylongname.text", "AVERYLONTEX"},
    {"noext", "NOEXT      "},
    {".", "           "},
    {"", "           "},
  };
  for (auto r : rows) {
    char entry[12] = "";
    zrvFatName2Entry(r.name, entry);
    // Exactly 11 characters are compared, padding included. A long base is cut to 8 and a long
    // extension to 3: AVERYLON and TEX.
    EXPECT_EQ(std::string(entry, 11), r.entry) << r.name;
  }
}

TEST(FatName, NameOfAnEntry)
{
  struct { const char *raw; u8 attrib; const char *name; } rows[] = {
    {"README  TXT", 0x20, "README.TXT"},
    {"MY DISK    ", 0x08, "MY DISK"},
    {"ZARVOTESTXY", 0x08, "ZARVOTESTXY"},
    {"\xe5" "EADME  TXT", 0x20, "!EADME.TXT"},
    {"SUBDIR     ", 0x10, "SUBDIR"},
    {"A\x1b" "[2J   X  ", 0x20, "A.[2J.X"},     // control characters never reach the screen
  };
  for (auto r : rows) {
    S_FATDIR e = {};
    // The raw name is 11 bytes without a terminator. With attribute 0x08 it stays whole, as in
    // ZARVOTESTXY, and with 0x20 a dot goes before the last three.
    memcpy(e.Name, r.raw, 11);
    e.FatAttrib = r.attrib;
    char name[16];
    EXPECT_STREQ(zrvFatEntry2Name(&e, name), r.name) << r.raw;
  }
}

TEST(FatName, ValidNames)
{
  EXPECT_TRUE(zrvValidFatName("README  TXT", 11));
  EXPECT_TRUE(zrvValidFatName(".          ", 11));
  EXPECT_FALSE(zrvValidFatName("READ*E  TXT", 11));
  // The length is passed because the name holds a NUL: a check that stopped there would see only
  // READ and accept it.
  EXPECT_FALSE(zrvValidFatName("READ\0E  TXT", 11));
  EXPECT_FALSE(zrvValidFatName("A/B     TXT", 11));
}

TEST(FatName, LongNameIsBounded)
{
  S_VFSLOT slot = {};
  for (int i = 0; i < 5; i++) slot.Name0[i].set('a');
  for (int i = 0; i < 6; i++) slot.Name1[i].set('b');
  for (int i = 0; i < 2; i++) slot.Name2[i].set('c');
  char lfn[FAT_LFN_MAX + 1] = "";
  // Each slot carries 5 + 6 + 2 = 13 characters, so 40 of them would make 520, far more than the
  // buffer is meant to take.
  for (int i = 0; i < 40; i++) zrvFatAddLfnSlot(&slot, lfn);
  EXPECT_EQ(strlen(lfn), 260u);                     // 20 slots, the rest dropped
  EXPECT_EQ(std::string(lfn, 13), "aaaaabbbbbbcc");
  // a slot ends at its first NUL
  S_VFSLOT shortSlot = {};
  shortSlot.Name0[0].set('x');
  char one[FAT_LFN_MAX + 1] = "";
  zrvFatAddLfnSlot(&shortSlot, one);
  EXPECT_STREQ(one, "x");
}

}  // namespace
