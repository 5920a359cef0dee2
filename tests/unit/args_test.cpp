// Command arguments: symbolic sector numbers and sizes, units and radix,
// object selections, search strings, buffer sizes, CHS style, frames.
#include "tests/unit/zrvtestutil.h"

namespace {

// Gives each navigation field and list entry a value of its own, so that a wrong result shows
// which one was read. The radix and nav outlive a test, so both are saved before they are changed
// and put back afterwards.
class Args : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    radix_ = QxGetNumberRadix();
    // Under this radix a plain sector number is read as hex and a plain size as decimal: "10"
    // gives 0x10 in SymbolicSectorNumbers but 10 in SymbolicSizes.
    QxSetNumberRadix(0x2A);
    nav_ = nav;
    nav = S_NAV{0x100, 0x200, 0x300, 0x400, 0};
    list_.assign(4, 0);
    // Entry 0 is the count and the sectors follow it, so ".0" means list_[1] and ".3" is already
    // past the end.
    list_[0] = 3; list_[1] = 0xA0; list_[2] = 0xB0; list_[3] = 0xC0;
    zrva->snlist = list_.data();
    // 255 heads of 63 sectors make a cylinder of 16065 sectors, the factor in the expected values
    // for the unit c.
    sti[0].geoHeads = 255; sti[0].geoSects = 63;
  }
  void TearDown() override
  {
    // Commands are stacked, so as many are dropped as Command has pushed.
    while (parsed_ > 0) { QxaDropParsedCommand(false); parsed_--; }
    QxSetNumberRadix(radix_);
    nav = nav_;
    StoreTest::TearDown();
  }
  // Makes the text the current command.
  void Command(const char *text)
  {
    // A failed assertion leaves Command before the count goes up, so TearDown won't drop a command
    // that was never pushed. It doesn't end the calling test.
    ASSERT_EQ(QxaParseCommandString(text, true, nullptr), 0u) << text;
    parsed_++;
  }
  u32 radix_ = 0;
  S_NAV nav_ = {};
  std::vector<u32> list_;
  int parsed_ = 0;
};

TEST_F(Args, SymbolicSectorNumbers)
{
  // Text that gives no sector falls back to the default 0x77. The unit also decides how the digits
  // are read: "10,s" is hex 0x10, while "10,k" is decimal, 10 * 1024 / 512 = 20 sectors.
  struct { const char *text; u32 value; } cases[] = {
    {".", 0x300}, {"$", 0}, {"", 0x77}, {".0", 0xA0}, {".2", 0xC0}, {".3", 0x77}, {".5", 0x77},
    {"this", 0x300}, {"THIS", 0x300}, {"down", 0x200}, {"Up", 0x100}, {"xtra", 0x400},
    {"extra", 0x400}, {"10", 0x10}, {"1f", 0x1F}, {"0t10", 10}, {"0n10", 10}, {"0x10", 16},
    {"0o17", 15}, {"10,s", 0x10}, {"2,c", 2 * 16065}, {"2,h", 126}, {"10,k", 20},
    {"10,m", 20480}, {"1,g", 2097152}, {"3,C", 3 * 16065},
  };
  for (auto &c : cases) EXPECT_EQ(zrvGetSymbolicSN(c.text, 0x77), c.value) << c.text;
  EXPECT_EQ(zrvGetSymbolicSN(nullptr, 0x77), 0x77u);
  zrva->snlist = nullptr;
  EXPECT_EQ(zrvGetSymbolicSN(".0", 0x77), 0x77u);
}

TEST_F(Args, SymbolicSizes)
{
  // With 0xFFFF as the last sector, "$" runs from the base through the end: base 0x1000 gives
  // 0xFFFF - 0x1000 + 1 = 0xF000. "this" counts its own sector as well, so 0x300 from base 0x100
  // gives 0x201. A base beyond either one gives 0, not a wrapped number.
  zrvtLogicalLimits(0, 0, 0xFFFF);
  struct { const char *text; u32 base; u32 value; } cases[] = {
    {".", 0x100, 0x201}, {"this", 0, 0x301}, {".", 0x400, 0},      // "this" below the base
    {"$", 0x1000, 0xF000}, {"all", 0, 0x10000}, {"END", 0x10, 0xFFF0}, {"$", 0x20000, 0},
    {"", 0, 0x77}, {".1", 0, 0xB0}, {".9", 0, 0x77},
    {"10", 0, 10}, {"0x10", 0, 16}, {"10,s", 0, 0x10}, {"10,m", 0, 20480}, {"1,c", 0, 16065},
  };
  for (auto &c : cases) EXPECT_EQ(zrvGetSymbolicSize(c.text, 0x77, 0, c.base), c.value) << c.text << " base " << c.base;
}

TEST_F(Args, UnitsFollowTheStore)
{
  // Byte units divide by the sector size: 10 MiB is 20480 sectors of 512 bytes but 2560 of 4096.
  // The unit c multiplies by heads and sectors, 2 * 16 * 63 = 2016, and an unknown unit leaves the
  // number as it is. 0x50000 cylinders of 16065 sectors come to 5264179200, more than 32 bits
  // hold.
  struct { u32 value; u8 unit; u16 bps; u32 heads, sectors; u32 result; } cases[] = {
    {10, 'm', 512, 255, 63, 20480}, {10, 'm', 4096, 255, 63, 2560}, {10, 'k', 2048, 255, 63, 5},
    {3, 'g', 4096, 255, 63, 786432}, {2, 'c', 512, 16, 63, 2016}, {2, 'h', 512, 16, 32, 64},
    {7, 's', 512, 255, 63, 7}, {7, ' ', 512, 255, 63, 7}, {7, 'x', 512, 255, 63, 7},
    {5000, 'g', 512, 255, 63, L32_NONE},            // beyond 32 bits: no sector
    {0x50000, 'c', 512, 255, 63, L32_NONE},
  };
  for (auto &c : cases) {
    zrvtSetSectorSize(0, c.bps);
    sti[0].geoHeads = c.heads; sti[0].geoSects = c.sectors;
    EXPECT_EQ(zrvApplyNumberUnit(c.value, c.unit, 0), c.result) << c.value << "," << c.unit << " bps " << c.bps;
  }
}

TEST_F(Args, ObjectTypesAndValues)
{
  sti[0].obj.objType = ZRV_OBJ_IMAGE;
  Command("cmd");
  EXPECT_EQ(zrvGetObjectType(0, "dpvi"), ZRV_OT_IMAGE);
  // Starts at a value no case expects, to show that the output is cleared even when the call
  // returns false.
  u32 v = 99;
  EXPECT_FALSE(zrvGetObjectValue(0, "dpvi", &v));
  EXPECT_EQ(v, 0u);
  // A drive such as C: counts as given although its number is 0, while -p:0 counts as not given.
  struct { const char *cmd; u8 type; bool given; u32 value; } cases[] = {
    {"cmd -d:2", ZRV_OT_DISK, true, 2},
    {"cmd -P:7", ZRV_OT_PART, true, 7},
    {"cmd -v:C:", ZRV_OT_VOLUME, true, 0},
    {"cmd -i", ZRV_OT_IMAGE, false, 0},
    {"cmd -p:0", ZRV_OT_PART, false, 0},
    {"cmd -x:3 -d:1", ZRV_OT_NONE, true, 3},     // a letter outside the table decides: none
  };
  for (auto &c : cases) {
    Command(c.cmd);
    // Both cases of the letters are listed so that -P:7 is found too. In the other list x stands
    // first, and -x:3 decides over -d:1.
    const char *letters = strstr(c.cmd, "-x") ? "xdpvi" : "dDpPvViI";
    EXPECT_EQ(zrvGetObjectType(0, letters), c.type) << c.cmd;
    EXPECT_EQ(zrvGetObjectValue(0, letters, &v), c.given) << c.cmd;
    EXPECT_EQ(v, c.value) << c.cmd;
  }
}

TEST_F(Args, ObjectOpenCommands)
{
  struct { const char *cmd; QXRC rc; const char *open; } cases[] = {
    {"x",                    0,                ""},
    {"x -d:3",               0,                "disk -q 3"},
    {"x -p:5",               0,                "part -q 5"},
    {"x -p:C:",              0,                "part -q C:"},
    {"x -v:D:",              0,                "vol D:"},
    {"x -i:disk.img",        0,                "im  disk.img"},
    {"x -i:'my disk.img'",   0,                "im  \"my disk.img\""},
    {"x -p",                 ZRV_NO_CHANGES,   ""},
    {"x -d:0",               ZRV_BAD_VALUE,    ""},
    {"x -v:5",               ZRV_BAD_VALUE,    ""},
    {"x -d:abc",             ZRV_BAD_VALUE,    ""},
    {"x -i:''",              ZRV_BAD_VALUE,    ""},
    {"x -d:1 -p:2",          ZRV_BAD_VALUE,    ""},
  };
  for (auto &c : cases) {
    Command(c.cmd);
    // The junk shows that a refused command empties the buffer and leaves no old text to be run.
    char open[260] = "junk";
    Capture out;
    EXPECT_EQ(zrvGetObjectOpenCmd("dpvi", open), c.rc) << c.cmd;
    EXPECT_STREQ(open, c.open) << c.cmd;
  }
  // Nothing to open counts as done.
  Command("x -p");
  EXPECT_EQ(zrvSetObjectCurrent("dpvi", true), 0u);
}

TEST_F(Args, LongNamesAreRefusedNotCut)
{
  // The name and its NUL alone would fit in 260 bytes; with the four characters of "im  " in
  // front, 258 + 4 + 1 = 263 do not.
  std::string name(258, 'n');
  std::string cmd = "x -i:" + name;
  Command(cmd.c_str());
  char open[260];
  Capture out;
  EXPECT_EQ(zrvGetObjectOpenCmd("i", open), (u32)ZRV_BAD_VALUE);
  EXPECT_STREQ(open, "");
  EXPECT_NE(out.Stop().find("too long"), std::string::npos);
}

TEST_F(Args, SearchStrings)
{
  // Within a value, single quotes enclose hex bytes and double quotes text of two bytes per
  // character, so "Z" becomes Z and a zero byte. A hex number is stored high byte first in 1, 2 or
  // 4 bytes: 0x12345 needs three and gets four, with a leading zero.
  struct { const char *cmd; const char *value; bool mixed; std::string bytes; } cases[] = {
    {"f", "abc", false, "abc"},
    {"f", "ab'0d0a'\"Z\"", false, std::string("ab\r\nZ\0", 6)},
    {"f -a:'x y'", nullptr, false, "x y"},
    {"f -h:'55aa'", nullptr, false, "\x55\xAA"},
    {"f -h:0x55", nullptr, false, "\x55"},
    {"f -h:0x1234", nullptr, false, "\x12\x34"},
    {"f -h:0x12345", nullptr, false, std::string("\x00\x01\x23\x45", 4)},
    {"f -u:AB", nullptr, false, std::string("A\0B\0", 4)},
    {"f -m:\"x'00'\"", nullptr, false, std::string("x\0", 2)},
    {"f", nullptr, false, ""},
  };
  for (auto &c : cases) {
    Command(c.cmd);
    char out[ZRV_MIXED_SIZE];
    u32 n = zrvGetMixedString(c.value, "search", false, c.mixed, out);
    // Compared by length, because several results contain zero bytes that would end a C string.
    EXPECT_EQ(std::string(out, n), c.bytes) << c.cmd << " " << (c.value ? c.value : "");
  }
  Command("f -A:text");
  char out[ZRV_MIXED_SIZE];
  EXPECT_EQ(zrvGetMixedString(nullptr, "search", true, false, out), 4u);
  // A value and an option, or two options, exclude each other.
  Command("f -a:x");
  Capture msg;
  // A refusal returns length 0, just as an empty search does, so only the message tells them
  // apart.
  EXPECT_EQ(zrvGetMixedString("abc", "search", false, false, out), 0u);
  EXPECT_NE(msg.Stop().find("option if a value is specified!"), std::string::npos);
  Command("f -a:x -h:41");
  Capture msg2;
  EXPECT_EQ(zrvGetMixedString(nullptr, "search", false, false, out), 0u);
  EXPECT_NE(msg2.Stop().find("You can only use one of the '-a', '-h', '-u' or '-m' options"), std::string::npos);
}

TEST_F(Args, BufferSizeAndChsStyle)
{
  sti[0].geoSects = 63;
  // The option without a value means one sector, but a value of 0 means the default, here the 63
  // sectors of a track. Only 500 exceeds the limit of 126 and is cut with a warning.
  struct { const char *cmd; u32 size; bool warned; } sizes[] = {
    {"s", 63, false}, {"s -b", 1, false}, {"s -b:0", 63, false}, {"s -b:100", 100, false},
    {"s -b:500", 126, true},
  };
  for (auto &c : sizes) {
    Command(c.cmd);
    Capture out;
    EXPECT_EQ(zrvGetBufferSize(0, 'b', 126), c.size) << c.cmd;
    EXPECT_EQ(out.Stop() == "\nBuffer size for '-b' option limited to 126 sectors\n", c.warned) << c.cmd;
  }
  zrva->chsStyle = 1;
  // An unknown name such as PQ and an option without a value both fall back to the style set
  // above, 1.
  struct { const char *cmd; u32 style; } styles[] = {
    {"c", 1}, {"c -c:MS", 2}, {"c -c:ms", 2}, {"c -c:PQ", 1}, {"c -c:IBM", 0}, {"c -c:2", 2}, {"c -c", 1},
  };
  for (auto &c : styles) {
    Command(c.cmd);
    EXPECT_EQ(zrvGetChsStyle('c', QXA_CUR), c.style) << c.cmd;
  }
  zrva->chsStyle = 0;
}

TEST_F(Args, DiskNumbers)
{
  // The option wins over the selection, even without a value: "-d" with selection "3" gives the
  // default disk 1. An asterisk in either place gives 0xFFFF.
  struct { const char *cmd; const char *sel; u16 disk; } cases[] = {
    {"d", "", 1}, {"d", "3", 3}, {"d", "*", 0xFFFF}, {"d -d:4", "3", 4}, {"d -d", "3", 1},
    {"d -d:*", "", 0xFFFF},
  };
  for (auto &c : cases) {
    Command(c.cmd);
    EXPECT_EQ(zrvGetDiskNumber('d', "1", c.sel, false), c.disk) << c.cmd << " '" << c.sel << "'";
  }
}

// The mode's command slot sees every command first: it records what the
// selection runs and answers it.
std::vector<std::string> ran;
QXRC RecordCommand(const char *text)
{
  ran.push_back(text);
  return 0;
}

TEST_F(Args, PartitionOrVolumeSelection)
{
  zrva->FsCommand = zrvCommandSlot<RecordCommand>;
  // Drives a: and b: are opened as volumes, later letters and other names as partitions, and a
  // name with a space is quoted. A null in the last column means that no command may run.
  struct { const char *cmd; const char *sel; bool quiet; const char *runs; } cases[] = {
    {"x", "a:", false,            "vol   a:"},
    {"x", "B:", true,             "vol  -q B:"},
    {"x", "c:", true,             "part -q c:"},
    {"x", "my part", false,       "part  \"my part\""},
    {"x -p:3", nullptr, true,     "part -q 3"},
    {"x -p:D:", nullptr, false,   "part  D:"},
    {"x -v", nullptr, false,      "vol C:"},
    {"x -v:E:", nullptr, false,   "vol E:"},
    {"x -i:a.img", nullptr, false, "im a.img"},
    {"x", nullptr, false,         nullptr},
    {"x -p:1 -v:C:", nullptr, false, nullptr},   // options exclude each other
    {"x -p:1", "c:", false,       nullptr},      // and a selection
  };
  for (auto &c : cases) {
    Command(c.cmd);
    // The recorder is shared by all cases, so what the previous one ran has to go first.
    ran.clear();
    Capture out;
    zrvSelectPartVol(c.sel, c.quiet);
    std::string text = out.Stop();
    if (c.runs) {
      ASSERT_EQ(ran.size(), 1u) << c.cmd;
      EXPECT_EQ(ran[0], c.runs) << c.cmd;
    } else {
      // The message is evaluated only when the check fails, so ran[0] is not touched while the
      // list is empty.
      EXPECT_TRUE(ran.empty()) << c.cmd << ": " << ran[0];
    }
    // Picks the row that has both an option and a selection; the row with two options has a null
    // selection and is checked below.
    if (strstr(c.cmd, "-p:1") && c.sel) {
      EXPECT_NE(text.find("You can't use the '-p', '-v' or '-i' option if 'part' or 'vol' is specified!\n"),
                std::string::npos) << text;
    }
    if (strstr(c.cmd, "-p:1 -v")) {
      EXPECT_NE(text.find("You can only use one of the '-p', '-v' or '-i' options"), std::string::npos) << text;
    }
  }
  zrva->FsCommand = nullptr;

  // TRUE when a partition or volume is selected afterwards.
  Command("x");
  // Neither a partition number nor a drive, since "--" counts as none. Either one is enough
  // afterwards: a device name with number 0, or number 4 with a blank drive.
  sti[0].obj.partid = 0;
  strcpy(sti[0].obj.drive, "--");
  EXPECT_FALSE(zrvSelectPartVol(nullptr, true));
  strcpy(sti[0].obj.drive, "/dev/sda1");
  EXPECT_TRUE(zrvSelectPartVol(nullptr, true));
  strcpy(sti[0].obj.drive, " ");
  sti[0].obj.partid = 4;
  EXPECT_TRUE(zrvSelectPartVol(nullptr, true));
}

TEST(Frames, RepeatedPieces)
{
  // The pieces are appended to what the buffer holds, so it must be a terminated string
  // beforehand; the ">" has to survive. A repeat count of 0 leaves just the two ends.
  char b[64] = ">";
  EXPECT_STREQ(zrvRstr(b, "  ", "+", "-", 5, "+", "\n"), ">  +-----+\n");
  b[0] = 0;
  EXPECT_STREQ(zrvRstr(b, "", "[", "=", 0, "]", ""), "[]");
}

}  // namespace
