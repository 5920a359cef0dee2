// OS/2 extended-attribute lists: no command shows them yet, so the walk and
// its stops are pinned here on crafted lists.
#include "tests/unit/zrvtestutil.h"
#include "support/ondisk/ea.h"

namespace {

using Bytes = std::vector<u8>;

// Low byte first whatever the host's byte order. Add32 builds on it, so 1234 (0x04D2) goes in as
// D2 04 00 00.
void Add16(Bytes &b, u16 v) { b.push_back((u8)v); b.push_back((u8)(v >> 8)); }
void Add32(Bytes &b, u32 v) { Add16(b, (u16)v); Add16(b, (u16)(v >> 16)); }

// One FEA entry: flags, name, raw value bytes.
void Entry(Bytes &b, u8 flags, const std::string &name, const Bytes &value)
{
  b.push_back(flags);
  // The stored length leaves out the zero that follows the name, so an entry takes 4 + name + 1 +
  // value bytes. The casts cut a name length to 8 bits and a value length to 16, so test data has
  // to stay below those limits.
  b.push_back((u8)name.size());
  Add16(b, (u16)value.size());
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
}

// A type word and a length word come before the text: "abc" makes a 7-byte value.
Bytes Ascii(const std::string &text)
{
  Bytes v;
  Add16(v, 0xFFFD);
  Add16(v, (u16)text.size());
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

std::string Show(const Bytes &list)
{
  // One test asserts that no ESC byte appears in the text at all, so ANSI mode is off while the
  // display is captured and the caller's mode is put back after.
  u8 ansi = QxGetAnsiMode();
  QxSetAnsiMode(0);
  Capture out;
  zrvEaBlockDisplay("EAs", list.data(), (u32)list.size());
  std::string text = out.Stop();
  QxSetAnsiMode(ansi);
  return text;
}

using EaDisplay = EngineTest;

TEST_F(EaDisplay, InlineAsciiAndIndirectEntries)
{
  Bytes list;
  Entry(list, 0x00, ".LONGNAME", Ascii("My File"));
  Bytes indirect;
  // An indirect value is exactly 8 bytes, the size first and then the LSN. The second word is the
  // one that must turn up in the text and in nav.xtra.
  Add32(indirect, 1234);
  Add32(indirect, 0x4711);
  Entry(list, 0x01, ".ICON", indirect);
  nav.xtra = 0;
  std::string text = Show(list);
  EXPECT_NE(text.find(".LONGNAME"), std::string::npos) << text;
  EXPECT_NE(text.find("Ascii : 7     My File\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" EA-Data-LSN : 00004711\n"), std::string::npos) << text;
  EXPECT_EQ(nav.xtra, 0x4711u);
}

TEST_F(EaDisplay, WalkStopsAtBrokenEntries)
{
  struct Case {
    const char *what;
    u8 flags;
    size_t valueLen;
  } cases[] = {
    {"indirect value not 8 bytes", 0x01, 12},
    {"reserved flag bits", 0x04, 4},
    {"empty value", 0x00, 0},
  };
  for (const Case &c : cases) {
    Bytes list;
    // A valid entry goes first, so a missing SECOND shows that the walk stopped there and not that
    // nothing was displayed.
    Entry(list, 0x00, "FIRST", Ascii("a"));
    Entry(list, c.flags, "SECOND", Bytes(c.valueLen, 0x11));
    std::string text = Show(list);
    EXPECT_NE(text.find("FIRST"), std::string::npos) << c.what;
    EXPECT_EQ(text.find("SECOND"), std::string::npos) << c.what << "\n" << text;
  }
}

TEST_F(EaDisplay, EntryRunningPastTheBlockIsNotRead)
{
  Bytes list;
  Entry(list, 0x00, "FIRST", Ascii("a"));
  Entry(list, 0x00, "CUT", Ascii("0123456789"));
  // CUT takes 4 + 3 + 1 + 14 = 22 bytes and 16 are left. Its name is still whole in the list, so
  // only a check of the claimed lengths keeps it out of the text.
  list.resize(list.size() - 6);   // the second entry claims more than is there
  std::string text = Show(list);
  EXPECT_NE(text.find("FIRST"), std::string::npos);
  EXPECT_EQ(text.find("CUT"), std::string::npos) << text;
}

TEST_F(EaDisplay, ControlCharactersInNamesAndTextsAreMadeVisible)
{
  Bytes list;
  Entry(list, 0x00, "A\x1b[2J", Ascii("x\x1b]0;t\x07y"));
  std::string text = Show(list);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  // ESC turns into a dot and the printable rest of the name stays.
  EXPECT_NE(text.find("A.[2J"), std::string::npos) << text;
}

TEST_F(EaDisplay, MultiValueWithNoValuesShowsOnlyItsLine)
{
  Bytes value;
  Add16(value, 0xFFDF);
  Add16(value, 437);
  // The third word is the count shown as nr:0. The value itself is 6 bytes long, so this is not
  // the empty value that ends the walk.
  Add16(value, 0);
  Bytes list;
  Entry(list, 0x00, ".TYPE", value);
  std::string text = Show(list);
  EXPECT_NE(text.find("MultiVal-MultiType,  nr:0    \n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Ea-value as"), std::string::npos) << text;
}

}  // namespace

namespace {

// The entry walk that the display and the HPFS sector table share: the
// length of a valid entry, 0 where the list is cut or the entry is broken.
TEST(EaEntry, LengthOnlyOfWholeValidEntries)
{
  Bytes one;
  Entry(one, 0x00, "NAME", Ascii("abc"));   // 4 + 4 + 1 + 7 bytes
  Bytes indirect;
  Add32(indirect, 100);
  Add32(indirect, 0x55);
  Bytes ind;
  // 4 + 1 + 1 + 8 = 14 bytes. The flag here is 0x02 where the display test uses 0x01; both go with
  // the 8-byte size and LSN value.
  Entry(ind, 0x02, "X", indirect);
  Bytes two = one;
  Entry(two, 0x00, "B", Ascii("z"));
  struct Case {
    const char *what;
    Bytes list;
    // Kept apart from list.size() so that a case can offer fewer bytes than the entry claims, or
    // an offset beyond them.
    u32 size;     // bytes of the list offered
    u32 off;
    u32 length;
  } cases[] = {
    {"whole entry", one, (u32)one.size(), 0, 16},
    {"last byte missing", one, (u32)one.size() - 1, 0, 0},
    {"fixed part cut", one, 3, 0, 0},
    {"offset at the end", one, (u32)one.size(), (u32)one.size(), 0},
    {"offset past the end", one, (u32)one.size(), 1000, 0},
    {"second entry", two, (u32)two.size(), 16, (u32)two.size() - 16},
    {"indirect size and lsn", ind, (u32)ind.size(), 0, 14},
    {"indirect value cut", ind, (u32)ind.size() - 2, 0, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(zrvEaEntryLength(c.list.data(), c.size, c.off), c.length) << c.what;
  }
}

}  // namespace
