// String, number and time utilities: edge cases as tables.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/utsname.h>
#include <vector>

TEST(RcFromErrno, Table)
{
  // Several errno values share one code: ENXIO, ENODEV, ENOTDIR and EISDIR all give 15, so the
  // mapping can't be reversed.
  struct { int err; QXRC rc; } cases[] = {
    {0, 0}, {ENOENT, 2}, {EBADF, 6}, {ENOMEM, 208}, {EACCES, 5}, {EEXIST, 80},
    {ENXIO, 15}, {ENODEV, 15}, {ENOTDIR, 15}, {EISDIR, 15}, {EINVAL, 87}, {ENOSYS, 87},
    {ENFILE, 4}, {EMFILE, 4}, {EFBIG, 29}, {ENOSPC, 112}, {ENAMETOOLONG, 206},
    {EPERM, 31}, {EIO, 31}, {EPIPE, 31},
  };
  for (auto &c : cases) {
    // QxRcFromErrno takes no argument and reads the global errno, so it must be set right before
    // the call, with nothing in between that could change it.
    errno = c.err;
    EXPECT_EQ(QxRcFromErrno(), c.rc) << "errno " << c.err;
  }
}

TEST(StrSize64, Table)
{
  // Units change where the printed figure would pass a limit. 5119897 / 1024 is just under 4999.9
  // and stays KiB, while one byte more goes to MiB. From MiB upwards the limit is 49999.9. Plain
  // bytes hold up to 99999, and negative values stay in bytes whatever their size.
  struct { s64 bytes; const char *text; } cases[] = {
    {0, "    0 bytes"},
    {-5, "   -5 bytes"},
    {-1000000, "-1000000 bytes"},
    {99999, "99999 bytes"},
    {100000, "   97.7 KiB"},
    {5119897, " 4999.9 KiB"},
    {5119898, "    4.9 MiB"},
    {5000000000LL, " 4768.4 MiB"},
    {52428695142LL, "49999.9 MiB"},
    {52428695143LL, "   48.8 GiB"},
    {53686983825817LL, "49999.9 GiB"},
    {53686983825818LL, "   48.8 TiB"},
  };
  for (auto &c : cases) {
    // The preset "S:" shows that the result is appended to what dest already holds.
    char dest[80] = "S:";
    // Both sides are char pointers, so this compares addresses: the call must return dest itself.
    // The text is compared on the next line.
    EXPECT_EQ(qxStrSize64(dest, "[", c.bytes, "]"), dest);
    EXPECT_EQ(std::string(dest), std::string("S:[") + c.text + "]") << c.bytes;
  }
}

TEST(Strip, Table)
{
  // An all-blank string with the same lead and trail character counts its 4 characters once, not
  // twice. Inner blanks stay, and a trail of 0 leaves the end alone, so "xxAxx" loses only its
  // first 2 characters.
  struct { const char *src; char lead, trail; const char *out; u32 removed; } cases[] = {
    {"  abc--", ' ', '-', "abc", 4},
    {"abc", ' ', '-', "abc", 0},
    {"", ' ', '-', "", 0},
    {"    ", ' ', ' ', "", 4},
    {"----", ' ', '-', "", 4},
    {"  a b  ", ' ', ' ', "a b", 4},
    {"xxAxx", 'x', 0, "Axx", 2},
  };
  for (auto &c : cases) {
    char dest[32];
    EXPECT_EQ(QxStrip(dest, c.src, c.lead, c.trail), c.removed) << c.src;
    EXPECT_STREQ(dest, c.out);
    // Source and destination may be the same buffer, and must give the same text and count as a
    // separate copy.
    char inPlace[32];
    strcpy(inPlace, c.src);
    EXPECT_EQ(QxStrip(inPlace, inPlace, c.lead, c.trail), c.removed) << c.src;
    EXPECT_STREQ(inPlace, c.out);
  }
}

TEST(StripAnsiCodes, Table)
{
  // An ESC without a following bracket is ordinary text and stays. A sequence cut off by the end
  // of the string is dropped, and one cut off by a newline is dropped without swallowing the
  // newline.
  struct { const char *in, *out; } cases[] = {
    {"\033[1;32mgreen\033[0m", "green"},
    {"a\033[Kb", "ab"},
    {"\033[1;70Hpos", "pos"},
    {"plain", "plain"},
    {"esc\033 alone", "esc\033 alone"},
    {"cut\033[12", "cut"},
    {"line\033[\nnext\n", "line\nnext\n"},
  };
  for (auto &c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    EXPECT_STREQ(QxStripAnsiCodes(buf), c.out);
  }
}

TEST(Ascii827, Replacements)
{
  char s[] = "\xC4\xB3\xC9z\x80";
  EXPECT_STREQ(QxAscii827(s, 0x80), "-|+zC");
  char t[] = "\xC1\xE1!";
  EXPECT_STREQ(QxAscii827(t, 0), "Aa!");
  // The literal is split because "\x90b" would be read as one hex escape, taking the b as a digit.
  char u[] = "a\xFF\x90" "b";
  EXPECT_STREQ(QxAscii827(u, '?'), "a??b");
}

TEST(SmallHelpers, ReplAreaCopyMemStrSwap)
{
  char path[] = "a.b.c";
  EXPECT_EQ(QxRepl(path, '.', '/'), 2u);
  EXPECT_STREQ(path, "a/b/c");

  u8 area[16] = {};
  // With length 0 the result is true whatever the fill byte: the area holds zeros, not 7.
  EXPECT_TRUE(QxAreaEmpty(area, 0, 7));
  EXPECT_TRUE(QxAreaEmpty(area, sizeof area, 0));
  area[15] = 1;
  EXPECT_FALSE(QxAreaEmpty(area, sizeof area, 0));
  // The nonzero byte sits at index 15, just outside a length of 15.
  EXPECT_TRUE(QxAreaEmpty(area, 15, 0));

  char dest[8] = "keep";
  // A size of 0 or less leaves dest untouched. Otherwise the size includes the terminator, so 4
  // keeps "abc" and 1 gives an empty string. Control characters become dots.
  EXPECT_STREQ(QxCopy(dest, "new", 0), "keep");
  EXPECT_STREQ(QxCopy(dest, "new", -1), "keep");
  EXPECT_STREQ(QxCopy(dest, "abcdefghij", 4), "abc");
  EXPECT_STREQ(QxCopy(dest, "a\tb\x01", 8), "a.b.");
  EXPECT_STREQ(QxCopy(dest, "xyz", 1), "");

  // The buffer has embedded zeros and no terminator, so the search must go by length alone. A
  // match has to fit completely: with 7 bytes the f of "ef" is cut off, and "fx" would need a byte
  // past the end.
  const char buf[] = {'a', 'b', 0, 'c', 'd', 0, 'e', 'f'};
  EXPECT_EQ(QxMemStr(buf, "cd", sizeof buf), buf + 3);
  EXPECT_EQ(QxMemStr(buf, "ef", sizeof buf), buf + 6);
  EXPECT_EQ(QxMemStr(buf, "ef", sizeof buf - 1), nullptr);
  EXPECT_EQ(QxMemStr(buf, "fx", sizeof buf), nullptr);
  EXPECT_EQ(QxMemStr(buf, "abcdefghij", sizeof buf), nullptr);

  EXPECT_EQ(qxSwapUS(0x1234), 0x3412);
  EXPECT_EQ(qxSwapUL(0x12345678u), 0x78563412u);
  // The high bit and the 0xFF byte catch a shift that drags the sign along.
  EXPECT_EQ(qxSwapUL(0xFF000001u), 0x010000FFu);
}

TEST(NumberTexts, Table)
{
  // A comma ends the number, so "12,s" passes as both hex and decimal. Having a prefix is
  // independent of validity: "0o17" has one but is neither hex nor decimal. Empty text counts as
  // valid for both.
  struct { const char *text; bool hex, dec, mcs; } cases[] = {
    {"1f", true, false, false},
    {"0x1F", true, false, true},
    {"0X1f,s", true, false, true},
    {"123", true, true, false},
    {"0t123", false, true, true},
    {"0N42", false, true, true},
    {"12,s", true, true, false},
    {"0o17", false, false, true},
    {"g1", false, false, false},
    {"1g", false, false, false},
    {"0", true, true, false},
    {"0z", false, false, false},
    {"", true, true, false},
  };
  for (auto &c : cases) {
    EXPECT_EQ(qxIsValidHex(c.text), c.hex) << c.text;
    EXPECT_EQ(qxIsValidDec(c.text), c.dec) << c.text;
    EXPECT_EQ(qxHasMcsPrefix(c.text), c.mcs) << c.text;
  }
}

TEST(WinFileTime, Table)
{
  // One second is 10000000 units and fractions are cut off, so 9999999 still gives 0. The zone is
  // in minutes and is added: 120 adds 7200 seconds. A result below zero wraps around in the
  // unsigned type.
  struct { u64 ft; s32 tz; u32 t; } cases[] = {
    {116444736000000000ULL, 0, 0},
    {116444736000000000ULL + 9999999, 0, 0},
    {116444736000000000ULL + 10000000, 0, 1},
    {116444736000000000ULL, 60, 3600},
    {116444736000000000ULL, -60, (u32)-3600},
    {125911584000000000ULL, 0, 946684800},      // 2000-01-01 00:00:00
    {125911584000000000ULL, 120, 946692000},
  };
  for (auto &c : cases) EXPECT_EQ(qxWinFileTime2t(&c.ft, c.tz), c.t) << c.ft;
}

// Lines of a wrapped text as strings; frees the array.
static std::vector<std::string> wrap(const char *text, u32 width, u32 *outWidth = nullptr)
{
  // w goes in as the width limit and comes back as the length of the longest line. n starts at 99
  // so that a count left unset shows up as a mismatch.
  u32 w = width, n = 99;
  char **lines = qxString2Text(text, &w, &n);
  std::vector<std::string> out;
  // On a null result outWidth is not written, so the caller's initial value stands.
  if (lines == nullptr) return out;
  for (char **l = lines; *l; l++) out.push_back(*l);
  EXPECT_EQ(n, out.size());
  if (outWidth) *outWidth = w;
  qxFreeText(lines);
  return out;
}

TEST(String2Text, Wrapping)
{
  std::string longWord(200, 'x');
  u32 w = 0;
  auto lines = wrap(longWord.c_str(), 60, &w);
  // ASSERT rather than EXPECT, because the lines below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 60u);
  EXPECT_EQ(lines[1].size(), 60u);
  EXPECT_EQ(lines[2].size(), 60u);
  EXPECT_EQ(lines[3].size(), 20u);
  EXPECT_EQ(w, 60u);

  // The blank at a break is dropped, and a line may fill the width exactly: "aaa bbb" fits in 7. A
  // final newline adds no extra line, an inner empty line is kept, and width 0 means no wrapping.
  struct { const char *text; u32 width; std::vector<std::string> lines; u32 longest; } cases[] = {
    {"aaa bbb ccc", 7, {"aaa bbb", "ccc"}, 7},
    {"aaa bbb ccc", 5, {"aaa", "bbb", "ccc"}, 3},
    {"aaa bbb ccc", 80, {"aaa bbb ccc"}, 11},
    {"ab\ncd\n\nef", 10, {"ab", "cd", "", "ef"}, 2},
    {"ab\n", 10, {"ab"}, 2},
    {"", 10, {}, 0},
    {"one two three four", 9, {"one two", "three", "four"}, 7},
    {"abc def", 0, {"abc def"}, 7},
  };
  for (auto &c : cases) {
    u32 longest = 0;
    EXPECT_EQ(wrap(c.text, c.width, &longest), c.lines) << c.text << " / " << c.width;
    EXPECT_EQ(longest, c.longest) << c.text;
  }
  u32 wn = 10;
  EXPECT_EQ(qxString2Text(nullptr, &wn, nullptr), nullptr);
}

TEST(String2Text, ManyShortLinesStayInsideTheArray)
{
  // Far more lines than length * 3 / width + 9.
  std::string text(300, '\n');
  // Here that formula gives 300 * 3 / 80 + 9 = 20, against 300 real lines.
  auto lines = wrap(text.c_str(), 80);
  EXPECT_EQ(lines.size(), 300u);
  std::string mixed;
  for (int i = 0; i < 200; i++) mixed += "a\n";
  EXPECT_EQ(wrap(mixed.c_str(), 100).size(), 200u);
}

// Saves an environment variable and puts it back when the scope ends, so changes don't leak into
// other tests.
struct EnvGuard {
  std::string name;
  bool had;
  std::string value;
  explicit EnvGuard(const char *n) : name(n) {
    const char *v = getenv(n);
    // Kept apart from value, since a variable set to an empty string must not be restored as
    // unset.
    had = v != nullptr;
    // A copy is needed because a later setenv or unsetenv may invalidate the pointer from getenv.
    if (had) value = v;
  }
  ~EnvGuard() {
    if (had) setenv(name.c_str(), value.c_str(), 1);
    else unsetenv(name.c_str());
  }
};

TEST(OsVersion, KernelReleaseTable)
{
  EnvGuard term("TERM"), user("LOGNAME");
  setenv("TERM", "xterm", 1);
  setenv("LOGNAME", "fred", 1);
  // The number is major * 10000 + minor * 100 + patch, with absent parts as 0. A patch above 99
  // spills into the minor digits: 4.19.123 gives 40000 + 1900 + 123 = 42023. Suffixes are dropped,
  // and the version is right-aligned in the text.
  struct { const char *release; u32 number; const char *text; } cases[] = {
    {"2.6.11-smp", 20611, "Linux    2.6.11 env TERM=xterm fred on box"},
    {"6.1.0-18-amd64", 60100, "Linux     6.1.0 env TERM=xterm fred on box"},
    {"5.15", 51500, "Linux      5.15 env TERM=xterm fred on box"},
    {"4.19.123+", 42023, "Linux  4.19.123 env TERM=xterm fred on box"},
    {"weird", 0, "Linux           env TERM=xterm fred on box"},
  };
  for (auto &c : cases) {
    char text[QX_OSVERSION_SIZE];
    EXPECT_EQ(qxKernelVersion("Linux", c.release, "box", text), c.number) << c.release;
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(qxKernelVersion("Linux", c.release, "box", nullptr), c.number);
  }
  // The guards above still restore both variables at the end of the test.
  unsetenv("TERM");
  unsetenv("LOGNAME");
  char text[QX_OSVERSION_SIZE];
  qxKernelVersion("Linux", "3.2.1", "box", text);
  EXPECT_STREQ(text, "Linux     3.2.1 env TERM=unknown! someone on box");
  // A long variable cannot overrun the text.
  setenv("TERM", std::string(1000, 't').c_str(), 1);
  qxKernelVersion("Linux", "3.2.1", "box", text);
  // The text is cut to fill the buffer exactly, leaving one byte for the terminator.
  EXPECT_EQ(strlen(text), (size_t)QX_OSVERSION_SIZE - 1);
}

TEST(OsVersion, ThisKernel)
{
  struct utsname id;
  ASSERT_EQ(uname(&id), 0);
  // Zeros stand in for parts that sscanf doesn't find, as with a release of only two numbers.
  unsigned long a = 0, b = 0, c = 0;
  sscanf(id.release, "%lu.%lu.%lu", &a, &b, &c);
  char text[QX_OSVERSION_SIZE];
  EXPECT_EQ(QxOsVersion(text), (u32)(a * 10000 + b * 100 + c));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(text).rfind(std::string(id.sysname) + " ", 0), 0u) << text;
  EXPECT_EQ(QxOsVersion(nullptr), (u32)(a * 10000 + b * 100 + c));
}

TEST(SleepAndVersion, Basics)
{
  auto t0 = std::chrono::steady_clock::now();
  // 1100 ms is a whole second plus a remainder, so losing either part fails the lower bound. The
  // upper bound is loose to allow for a busy machine.
  QxSleepMsec(1100);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 1100);
  EXPECT_LT(ms, 3000);
  EXPECT_GT(strlen(qxVersionString()), 4u);
}
