// Number and size formatting: every unit step of the sizes, the hex/decimal
// forms, and the printers printing exactly what their string twins build.
#include "tests/unit/zrvtestutil.h"

namespace {

// The printers append to what the buffer holds, so each helper starts from an empty one. The
// brackets show where the padding begins and ends, and the std::string result is built before the
// buffer goes out of scope.
std::string S4(u32 sectors, u16 bps) { char b[128] = ""; return zrvtrS4XiB(b, "[", sectors, bps, "]"); }
std::string LL(u64 bytes)            { char b[128] = ""; return zrvtrLLXiB(b, "[", bytes, "]"); }
std::string XiB(u32 sectors, u16 bps) { char b[128] = ""; return zrvtrSizeXiB(b, "", sectors, bps, ""); }

struct SizeCase { u32 sectors; u16 bps; const char *text; };

TEST(Format, FourPlacesInEveryUnit)
{
  // The number keeps four columns and the unit moves up when it would need more or lose too much:
  // 9998 sectors are 4999 KiB, while 10000 sectors are 5000 KiB and become 4.88 MiB. MiB lasts
  // longer, up to 9999, and 20480000 sectors (10000 MiB) turn into 9.77 GiB.
  const SizeCase cases[] = {
    {1, 512,          "[ 0.5 KiB]"},
    {1, 0,            "[ 0.5 KiB]"},        // 0 bytes per sector counts as 512
    {199, 512,        "[99.5 KiB]"},
    {200, 512,        "[ 100 KiB]"},
    {9998, 512,       "[4999 KiB]"},
    {10000, 512,      "[4.88 MiB]"},
    {100000, 512,     "[48.8 MiB]"},
    {0x100000, 512,   "[ 512 MiB]"},
    {20477952, 512,   "[9999 MiB]"},
    {20480000, 512,   "[9.77 GiB]"},
    {0x20000000, 512, "[ 256 GiB]"},
    {0x80000000, 512, "[1024 GiB]"},
    {0xFFFFFFFF, 512, "[2048 GiB]"},
    {0xFFFFFFFF, 4096, "[16.0 TiB]"},
    {8, 4096,         "[32.0 KiB]"},
  };
  for (const SizeCase &c : cases) EXPECT_EQ(S4(c.sectors, c.bps), c.text) << c.sectors << " x " << c.bps;
}

TEST(Format, ByteCountsAboveTheSectorRange)
{
  // Sizes are rounded, so two bytes below 2 GiB still read as 2048 MiB. TiB is the last unit: 9999
  // TiB fits the four columns and 10000 TiB gives the overflow text.
  EXPECT_EQ(LL(1536), "[ 1.5 KiB]");
  EXPECT_EQ(LL(0x7FFFFFFE), "[2048 MiB]");
  EXPECT_EQ(LL(1ull << 40), "[1024 GiB]");
  EXPECT_EQ(LL(10000ull << 30), "[9.77 TiB]");
  EXPECT_EQ(LL(100ull << 40), "[ 100 TiB]");
  EXPECT_EQ(LL(9999ull << 40), "[9999 TiB]");
  EXPECT_EQ(LL(10000ull << 40), "[overflow]");
}

TEST(Format, SevenColumnSizes)
{
  // One decimal is kept here, so 9999 sectors give 4999.5 KiB and 10000 give 4.9 MiB. Unlike the
  // four-place form, a sector size of 0 is reported as such and not taken as 512.
  const SizeCase cases[] = {
    {1, 512,           "    0.5 KiB"},
    {9999, 512,        " 4999.5 KiB"},
    {10000, 512,       "    4.9 MiB"},
    {0x100000, 512,    "  512.0 MiB"},
    {204800000, 512,   "   97.7 GiB"},
    {0xFFFFFFFF, 512,  "--MAXIMUM--"},
    {0xFFFFFFFF, 1,    " 4096.0 MiB"},      // not in the GiB range: no maximum mark
    {1234, 0,          "0 (bps = 0)"},
  };
  for (const SizeCase &c : cases) EXPECT_EQ(XiB(c.sectors, c.bps), c.text) << c.sectors;
  // The leading x must survive, which shows that the text is appended to the buffer and does not
  // replace it.
  char b[128] = "x";
  EXPECT_STREQ(zrvtrSizeBps(b, "<", 0x100000, 512, ">"), "x<0x00100000 =   512.0 MiB>");
}

class FormatStore : public StoreTest {};

TEST_F(FormatStore, HexSizeColumns)
{
  // A sector number wider than its field takes over the blanks around the equals sign, so the size
  // still ends in the same column. 0x100 sectors of 512 bytes are 128 KiB; 0xFFFFFFFF is shown as
  // stars.
  struct { u32 sectors; const char *siz4; const char *siz6; } cases[] = {
    {0x100,      "0100 =  128 KiB",      " 000100 =  128 KiB"},
    {0xFFFF,     "FFFF = 32.0 MiB",      " 00FFFF = 32.0 MiB"},
    {0x12345,    "12345 =36.4 MiB",      " 012345 = 36.4 MiB"},
    {0x1234567,  "1234567=9321 MiB",     "1234567  =9321 MiB"},
    {0x2000000,  "2000000=16.0 GiB",     "2000000  =16.0 GiB"},
    {0xFFFFFFFF, "**** = 2048 GiB",      " ****** = 2048 GiB"},
  };
  for (auto &c : cases) {
    char a[128] = "", b[128] = "";
    EXPECT_STREQ(zrvtrSiz4(a, "", c.sectors, ""), c.siz4) << std::hex << c.sectors;
    EXPECT_STREQ(zrvtrSiz6(b, "", c.sectors, ""), c.siz6) << std::hex << c.sectors;
  }
  // The default store's sector size decides.
  zrvtSetSectorSize(0, 2048);
  char b[128] = "";
  // 0x100 sectors of 2048 bytes are 512 KiB, four times the first row of the table above.
  EXPECT_STREQ(zrvtrSiz4(b, "", 0x100, ""), "0100 =  512 KiB");
}

TEST(Format, DecimalAndHexForms)
{
  char b[256];
  // The buffer is emptied before each call because these functions append to it.
  b[0] = 0; EXPECT_STREQ(zrvtrDec8(b, "a", 255, "b"), "a0x000000FF =       255b");
  b[0] = 0; EXPECT_STREQ(zrvtrDecX(b, "a", 0xFFFFFFFF, "b"), "a0xFFFFFFFF = 4294967295b");
  b[0] = 0; EXPECT_STREQ(zrvtrDec4(b, "a", 255, "b"), "a00FF = 255  b");
  // The unit depends on the value: 0x12345678 stays a plain byte count followed by blanks, while
  // 0x140000000 gets twelve hex digits and is shown as 5.00 GiB.
  b[0] = 0; EXPECT_STREQ(zrvtrLL64Gb(b, "a", 0x12345678, "b"), "a0x12345678 =  305419896    b");
  b[0] = 0; EXPECT_STREQ(zrvtrLL64Gb(b, "a", 0x140000000ull, "b"), "a0x000140000000 =   5.00 GiBb");
  u64 huge = 0x2540BE400ull;   // 10 000 000 000 bytes
  // This form takes the value through a pointer and writes its hex digits in lower case.
  // 10000000000 / 2^30 gives 9.31.
  b[0] = 0; EXPECT_STREQ(zrvtrHugeGb(b, "", &huge, ""), "0x0002540be400 =   9.31 GiB");
  // The fourth argument goes right before the digits and CNN right after them, ahead of the tail.
  // In the Lsx form the 0x stands before that argument.
  std::string lsn = std::string("L") + CBG + "0000ABCD" + CNN + "T";
  b[0] = 0; EXPECT_EQ(std::string(zrvtrLsn(b, "L", 0xABCD, CBG, "T")), lsn);
  std::string lsx = std::string("L0x") + CBY + "0000ABCD" + CNN + "T";
  b[0] = 0; EXPECT_EQ(std::string(zrvtrLsx(b, "L", 0xABCD, CBY, "T")), lsx);
}

TEST(Format, FatAttributes)
{
  // Each bit has a fixed column, in the order L A S H R D, and a clear bit leaves a blank: 0x21
  // sets A and R. Bit 0x08 alone is the exception and gives the whole word.
  struct { u8 attr; const char *text; } cases[] = {
    {0x08, " Label"}, {0x00, "      "}, {0x21, " A  R "}, {0x3F, "LASHRD"},
    {0x10, "     D"}, {0x0A, "L  H  "}, {0x06, "  SH  "},
  };
  for (auto &c : cases) {
    char b[16] = "|";
    EXPECT_EQ(std::string(zrvtrFatAttrib(b, c.attr)), std::string("|") + c.text) << (int)c.attr;
  }
}

TEST(Format, DiskMapSizeLabels)
{
  // A size too large for its column gives an empty label: in width 2, 0x4FFF sectors still give
  // 9.9, but 0x5000 sectors are 10 MiB and give nothing. Zero sectors and width 1 are empty too.
  struct { u16 width; u32 sectors; u16 bps; const char *label; } cases[] = {
    {8, 22446, 512,  "10.9    "},      // 10.96 MiB lowered by 0.05
    {5, 22446, 512,  "10.9   "},
    {4, 22446, 512,  "10.9  "},
    {3, 2048, 512,   ".9"},            // 0.95 -> "0.9" loses its zero
    {3, 22631, 512,  "11"},            // "11.0" loses ".0"
    {2, 0x4FFF, 512, "9.9"},
    {2, 0x5000, 512, ""},
    {3, 0x32000, 512, ""},
    {1, 22446, 512,  ""},
    {8, 0, 512,      ""},
    {8, 100, 0,      ".0     "},       // few sectors are not lowered; bps 0 is 512
  };
  for (auto &c : cases) {
    // The array is left unset on purpose of the check: an empty label has to be written as a
    // terminated string as well.
    char out[32];
    EXPECT_STREQ(zrvSizeMb(c.width, c.sectors, c.bps, out), c.label) << c.width << " " << c.sectors;
  }
}

TEST_F(FormatStore, PrintersPrintTheirTwins)
{
  // Capturing starts before the printer runs and ends after it, so the result is the printed text
  // alone.
  auto printed = [](auto print) { Capture c; print(); return c.Stop(); };
  char b[256];
  // zrvSize takes no sector size, while its twin is given 512, so the two agree only while the
  // default store has 512-byte sectors.
  b[0] = 0; EXPECT_EQ(printed([] { zrvSize("s:", 0x100000, "\n"); }), zrvtrS4XiB(b, "s:", 0x100000, 512, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvLLSize("l:", 5ull << 30, "\n"); }), zrvtrLLXiB(b, "l:", 5ull << 30, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvSiz4("4:", 0x1234, "\n"); }), zrvtrSiz4(b, "4:", 0x1234, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvSiz6("6:", 0x1234, "\n"); }), zrvtrSiz6(b, "6:", 0x1234, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvSizeXiB("x:", 77777, 1024, "\n"); }), zrvtrSizeXiB(b, "x:", 77777, 1024, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvSizeBps("p:", 77777, 2048, "\n"); }), zrvtrSizeBps(b, "p:", 77777, 2048, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvDec8("d:", 99, "\n"); }), zrvtrDec8(b, "d:", 99, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvDec4("d:", 99, "\n"); }), zrvtrDec4(b, "d:", 99, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvLsn("n:", 99, CBG, "\n"); }), zrvtrLsn(b, "n:", 99, CBG, "\n"));
  b[0] = 0; EXPECT_EQ(printed([] { zrvLsx("x:", 99, CBR, "\n"); }), zrvtrLsx(b, "x:", 99, CBR, "\n"));
}

}  // namespace
