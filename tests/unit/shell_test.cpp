// The shell: separator splitting, quoting and joining of command texts, the
// dispatch through a mode slot with its rc bookkeeping, rc texts.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "tests/unit/zrvtestutil.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- splitting

struct SplitCase {
  const char *text;
  char        sep;
  int         at;     // index of the separator found, -1 for none
};

TEST(ShellSplit, SeparatorOnlyOutsideQuotes)
{
  const SplitCase cases[] = {
    {"a#b",                 '#', 1},
    {"say 'a#b'",           '#', -1},
    {"say \"a#b\"",         '#', -1},
    {"say 'a#b'#quit",      '#', 9},
    {"say \"it's\"#x",      '#', 10},     // the other quote inside a stretch
    {"say it\\'s#x",        '#', 9},      // an escaped quote opens nothing
    {"say 'a\\'#b'#x",      '#', 11},     // an escaped quote inside a stretch
    {"say 'open#end",       '#', -1},     // an open quote runs to the end
    {"no separator",        '#', -1},
    {"#first",              '#', 0},
    {"a+b#c",               '+', 1},
    {"a#b",                 0,   -1},
  };
  for (const SplitCase &c : cases) {
    const char *p = zrvFindSeparator(c.text, c.sep);
    int at = p ? (int)(p - c.text) : -1;
    EXPECT_EQ(at, c.at) << c.text;
  }
}

// ---------------------------------------------------------------- quoting

class ShellParse : public EngineTest {
protected:
  void SetUp() override { EngineTest::SetUp(); QxaDropParsedCommand(true); zrva->separator = "#"; }
  void TearDown() override { QxaDropParsedCommand(true); zrva->separator = "#"; EngineTest::TearDown(); }

  // Parse text as a command and return its arguments.
  static std::vector<std::string> Args(const std::string &text, QXA_ELEMENT **keep = nullptr)
  {
    QXA_ELEMENT *e = nullptr;
    EXPECT_EQ(QxaParseCommandString(text.c_str(), true, &e), 0u) << text;
    std::vector<std::string> v;
    for (u32 i = 0; e && i < e->argc; i++) v.push_back(e->argv[i]);
    if (keep) *keep = e;
    else QxaDropParsedCommand(false);
    return v;
  }
};

TEST_F(ShellParse, QuotedItemComesBackAsOneArgument)
{
  const char *items[] = {
    "plain", "with blank", "a#b", "it's here", "say \"hi\"", "both \" and ' quotes",
    "a\\'b c", "back\\slash", "trail\\", "trail \\\\", "x\\\"y'z w", "\\;", "semi;colon",
    "-looks-like-option", "", "tab\there", "'", "\"", "/slash",
  };
  for (const char *item : items) {
    char quoted[256];
    ASSERT_TRUE(zrvQuoteItem(item, quoted, sizeof quoted)) << item;
    std::string cmd = std::string("run ") + quoted + " next";
    EXPECT_EQ(zrvFindSeparator(cmd.c_str(), '#'), nullptr) << cmd;
    std::vector<std::string> args = Args(cmd);
    ASSERT_EQ(args.size(), 3u) << cmd;
    EXPECT_EQ(args[1], item) << cmd;
    EXPECT_EQ(args[2], "next") << cmd;
  }
}

TEST_F(ShellParse, QuotingLeavesPlainNamesAloneAndRefusesWhatDoesNotFit)
{
  char out[16];
  ASSERT_TRUE(zrvQuoteItem("/tmp/p.zrv", out, sizeof out));
  EXPECT_STREQ(out, "/tmp/p.zrv");
  EXPECT_FALSE(zrvQuoteItem("a name that is too long", out, sizeof out));
  EXPECT_FALSE(zrvQuoteItem("exactly16chars!!", out, sizeof out));   // no room for the end
  // The separator in force is quoted, whatever character it is.
  zrva->separator = "+";
  ASSERT_TRUE(zrvQuoteItem("a+b", out, sizeof out));
  EXPECT_STREQ(out, "\"a+b\"");
}

// The program's arguments joined with single blanks: the line means what the
// same line typed at the prompt means; names are quoted inside their argument.
struct JoinCase {
  std::vector<const char *> argv;          // after the program name
  const char *joined;
  std::vector<std::string> items;          // arguments of the parsed first piece
};

TEST_F(ShellParse, JoinedArgumentsParseLikeTheTypedLine)
{
  const JoinCase cases[] = {
    {{"part", "-s", "-w-"},              "part -s -w-",              {"part"}},
    {{"im", "'my disk.img'"},            "im 'my disk.img'",         {"im", "my disk.img"}},
    {{"say", "'a#b'"},                   "say 'a#b'",                {"say", "a#b"}},
    {{"say A # say B"},                  "say A # say B",            {"say", "A"}},
    {{"say", "A", "#", "say", "B"},      "say A # say B",            {"say", "A"}},
    {{"mount -r:'my disk.img' # part"},  "mount -r:'my disk.img' # part", {"mount"}},
    {{"say", ""},                        "say ",                     {"say"}},
    // The wizard's grab: quotes inside an option are command syntax.
    {{"qvgrab", "x.hdd", "-g:'1 2 '", "-D-"}, "qvgrab x.hdd -g:'1 2 ' -D-", {"qvgrab", "x.hdd"}},
    {{"qvgrab", "file", "-g:'1 3 '"},    "qvgrab file -g:'1 3 '",    {"qvgrab", "file"}},
  };
  for (const JoinCase &c : cases) {
    std::vector<char *> argv{(char *)"zarvolin"};
    for (const char *a : c.argv) argv.push_back((char *)a);
    QXA_ELEMENT *prog = nullptr;
    ASSERT_EQ(QxaParseArgcArgv((int)argv.size(), argv.data(), "zarvolin", false, &prog), 0u);
    char joined[ZRV_CMD_LINE];
    ASSERT_TRUE(zrvJoinArguments((QXA_HANDLE)prog, 1, joined, sizeof joined));
    EXPECT_STREQ(joined, c.joined);
    std::string first = joined;
    const char *sep = zrvFindSeparator(joined, '#');
    if (sep != nullptr) first.resize(sep - joined);
    EXPECT_EQ(Args(first.c_str()), c.items) << joined;
    QxaDropParsedCommand(true);
  }
  // The grab's options survive the join with their values.
  QXA_ELEMENT *e = nullptr;
  Args("qvgrab x.hdd -g:'1 2 ' -D-", &e);
  ASSERT_NE(QxaGetOption((QXA_HANDLE)e, 'g'), nullptr);
  EXPECT_STREQ(QxaOptionStr((QXA_HANDLE)e, 'g', nullptr, ""), "1 2 ");
  EXPECT_FALSE(QxaOptionYes((QXA_HANDLE)e, 'D'));
  Args("part -s -w-", &e);
  EXPECT_TRUE(QxaOptionYes((QXA_HANDLE)e, 's'));
  EXPECT_FALSE(QxaOptionYes((QXA_HANDLE)e, 'w'));
}

TEST_F(ShellParse, JoinRefusesWhatDoesNotFit)
{
  std::string big(300, 'x');
  char *argv[] = {(char *)"zarvolin", (char *)"say", (char *)big.c_str()};
  QXA_ELEMENT *prog = nullptr;
  ASSERT_EQ(QxaParseArgcArgv(3, argv, "zarvolin", false, &prog), 0u);
  char joined[ZRV_CMD_LINE];
  EXPECT_FALSE(zrvJoinArguments((QXA_HANDLE)prog, 1, joined, sizeof joined));
  std::string fits(ZRV_CMD_LINE - 1 - 4, 'y');   // "say " + fits = 259 characters
  argv[2] = (char *)fits.c_str();
  QxaDropParsedCommand(true);
  ASSERT_EQ(QxaParseArgcArgv(3, argv, "zarvolin", false, &prog), 0u);
  EXPECT_TRUE(zrvJoinArguments((QXA_HANDLE)prog, 1, joined, sizeof joined));
  EXPECT_EQ(strlen(joined), (size_t)ZRV_CMD_LINE - 1);
}

TEST_F(ShellParse, RebuiltArgumentsAndOptionsParseBack)
{
  QXA_ELEMENT *e = nullptr;
  Args("run x.zrv 'a b' c#d -p:1 -v -x:'q r' -t- -s:'-z' -y:'12' -n:0x10,k", &e);
  char rest[ZRV_CMD_LINE];
  ASSERT_TRUE(zrvRebuildArguments((QXA_HANDLE)e, 2, rest, sizeof rest));
  EXPECT_EQ(zrvFindSeparator(rest, '#'), nullptr) << rest;
  QXA_ELEMENT *r = nullptr;
  std::vector<std::string> args = Args(std::string("runscript x.zrv ") + rest, &r);
  EXPECT_EQ(args, (std::vector<std::string>{"runscript", "x.zrv", "a b", "c#d"}));
  QxSetNumberRadix(0xFFFFFFFF);   // the numbers must not depend on the radix
  EXPECT_EQ(QxaOptionNum((QXA_HANDLE)r, 'p', nullptr, 99), 1u);
  EXPECT_EQ(QxaOptionNum((QXA_HANDLE)r, 'n', nullptr, 99), 16u);
  EXPECT_EQ(QxaGetOption((QXA_HANDLE)r, 'n')->unit, 'k');
  QxSetNumberRadix(0x2a);
  EXPECT_EQ(QxaGetOption((QXA_HANDLE)r, 'v')->type, QXA_NOVALUE);
  EXPECT_STREQ(QxaOptionStr((QXA_HANDLE)r, 'x', nullptr, ""), "q r");
  EXPECT_STREQ(QxaOptionStr((QXA_HANDLE)r, 's', nullptr, ""), "-z");
  EXPECT_STREQ(QxaOptionStr((QXA_HANDLE)r, 'y', nullptr, ""), "12");
  EXPECT_FALSE(QxaOptionYes((QXA_HANDLE)r, 't'));
}

// ---------------------------------------------------------------- dispatch

// A mode whose command slot answers "rcN" with N and records what it saw.
struct Seen {
  std::string word;
  u32 batch, eStrategy, verbosity, number, trace;
  u8  screen;
  std::vector<std::string> args;   // the arguments after the word
};
std::vector<Seen> seen;

QXRC TestModeCommand(const char *text)
{
  std::string word = QxaArg(0);
  std::vector<std::string> args;
  for (u32 i = 1; i < QxaGetArgc(QXA_CUR); i++) args.push_back(QxaArg(i));
  seen.push_back({word, zrva->batch, zrva->eStrategy, zrva->Verbosity, zrva->zrv_number,
                  QxTrLevel, QxScreenState(2), args});
  EXPECT_STREQ(text, QxaGetArgc(QXA_CUR) ? text : "");
  zrva->zrv_number = 77;
  if (word == "calltyped") return zrvRunTyped("nosuchword", nullptr, 0, nullptr, 1);
  if (word.rfind("rc", 0) == 0) return (u32)strtoul(word.c_str() + 2, nullptr, 10);
  if (word.rfind("val", 0) == 0) return zrvValueRc((u32)strtoul(word.c_str() + 3, nullptr, 10));
  return ZRV_NOT_COMMAND;
}

class ShellDispatch : public EngineTest {
protected:
  zrv_anchor saved;
  void SetUp() override
  {
    EngineTest::SetUp();
    saved = *zrva;
    QxaDropParsedCommand(true);
    zrva->FsCommand = zrvCommandSlot<TestModeCommand>;
    zrva->autoQuit = 1;
    zrva->lastRc = 0;
    seen.clear();
    QxScreenState(0);
  }
  void TearDown() override
  {
    *zrva = saved;
    QxaDropParsedCommand(true);
    QxScreenState(0);
    EngineTest::TearDown();
  }
  static std::vector<std::string> Words()
  {
    std::vector<std::string> v;
    for (const Seen &s : seen) v.push_back(s.word);
    return v;
  }
};

struct MultiCase {
  const char *line;
  u32 rc;                       // returned by zrvMultiCommand
  u32 lastRc;
  std::vector<std::string> ran; // words the mode saw, in order
};

TEST_F(ShellDispatch, MultiCommandRcBookkeeping)
{
  const MultiCase cases[] = {
    {"rc5#rc0",         0,   0,   {"rc5", "rc0"}},
    {"rc0#rc5",         5,   5,   {"rc0", "rc5"}},
    {"rc252#rc3#rc0",   0,   0,   {"rc252", "rc3", "rc0"}},   // failing pieces do not stop the line
    {"rc228#rc3",       3,   3,   {"rc228", "rc3"}},          // 228 ends no line by itself
    {"rc3#rc228",       251, 228, {"rc3", "rc228"}},          // ... but its rc is kept and quits
    {"rc9#quit",        251, 9,   {"rc9", "quit"}},           // quit stores no rc
    {"quit#rc4",        4,   4,   {"quit", "rc4"}},           // a quit in the middle does not count
    {"rc251",           251, 0,   {"rc251"}},
    {"rc7#",            7,   7,   {"rc7"}},                   // a trailing separator adds nothing
    {"'rc1#rc2'",       1,   1,   {"rc1#rc2"}},               // quoted separator: one command
  };
  for (const MultiCase &c : cases) {
    seen.clear();
    zrva->lastRc = 0;
    testing::internal::CaptureStdout();
    QXRC rc = zrvMultiCommand(c.line, 0, 0, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << c.line;
    EXPECT_EQ(zrva->lastRc, c.lastRc) << c.line;
    EXPECT_EQ(Words(), c.ran) << c.line;
  }
}

// A value reported as rc is kept as the rc and steers nothing.
TEST_F(ShellDispatch, ValuesReturnedAsRcNeverSteerTheShell)
{
  const MultiCase cases[] = {
    {"val251",          251, 251, {"val251"}},
    {"val251#rc3",      3,   3,   {"val251", "rc3"}},
    {"val228",          228, 228, {"val228"}},
    {"val217",          217, 217, {"val217"}},            // offered to no other layer
    {"val222",          222, 222, {"val222"}},            // never run externally
    {"rc3#val251",      251, 251, {"rc3", "val251"}},
  };
  for (const MultiCase &c : cases) {
    seen.clear();
    zrva->lastRc = 0;
    zrva->stdoutMsg = 7;
    testing::internal::CaptureStdout();
    QXRC rc = zrvMultiCommand(c.line, 0, 0, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << c.line;
    EXPECT_FALSE(zrvQuitAsked(rc)) << c.line;
    EXPECT_EQ(zrva->lastRc, c.lastRc) << c.line;
    EXPECT_EQ(Words(), c.ran) << c.line;
    EXPECT_EQ(zrva->stdoutMsg, 7u) << c.line;
    EXPECT_EQ(out.find("not a Zarvo command"), std::string::npos) << out;
    EXPECT_EQ(out.find("not yet available"), std::string::npos) << out;
  }
  // The words that mean quit still do, also after a value.
  EXPECT_TRUE(zrvQuitAsked(zrvMultiCommand("val3#quit", 0, 0, 1)));
  EXPECT_TRUE(zrvQuitAsked(zrvMultiCommand("rc251", 0, 0, 1)));
}

// A word in a text the engine composed never goes to the external runner;
// only a piece without words is Enter and pages the lookup table.
TEST_F(ShellDispatch, ComposedWordsAndEnter)
{
  testing::internal::CaptureStdout();
  QXRC rc = zrvMultiCommand("nosuchword -x", 1, 0, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, (QXRC)ZRV_FAILED);
  EXPECT_NE(out.find("The 'nosuchword' command is not yet available in this version"), std::string::npos) << out;
  EXPECT_EQ(out.find("execute externally"), std::string::npos) << out;

  S_NAV keep = nav;
  nav.down = L32_NONE;
  struct EnterCase { const char *line; std::vector<std::string> ran; };
  const EnterCase cases[] = {
    {"rc1# rc2",   {"rc1", "rc2"}},
    {" rc4",       {"rc4"}},
    {"rc1#  \t",   {"rc1", "slt"}},
    {"",           {"slt"}},
  };
  for (const EnterCase &c : cases) {
    seen.clear();
    testing::internal::CaptureStdout();
    (void)zrvMultiCommand(c.line, 0, 0, 1);   // the words it ran are checked
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Words(), c.ran) << c.line;
  }
  nav = keep;
}

TEST_F(ShellDispatch, ExplanationAfterQuitRepeatsTheLastRc)
{
  testing::internal::CaptureStdout();
  (void)zrvMultiCommand("rc30#quit", 0, 0, 1);   // the explanation is checked
  std::string out = testing::internal::GetCapturedStdout();
  size_t first = out.find("Read error at sector");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find("Read error at sector", first + 1), std::string::npos) << out;

  testing::internal::CaptureStdout();
  (void)zrvMultiCommand("rc0#quit", 0, 0, 1);   // the explanation is checked
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("message"), std::string::npos) << out;   // 0 is never explained
}

TEST_F(ShellDispatch, ModeChangedSetsStdoutMessagesByW)
{
  zrva->stdoutMsg = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zrvSingleCommand("rc228 -w-", 0, 1), ZRV_QUIT);
  EXPECT_EQ(zrva->stdoutMsg, 1u);
  EXPECT_EQ(zrvSingleCommand("rc228", 0, 1), ZRV_QUIT);
  EXPECT_EQ(zrva->stdoutMsg, 0u);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zrva->lastRc, 228u);
}

TEST_F(ShellDispatch, PerCommandSwitchesHoldForOneCommand)
{
  zrva->batch = 0;
  zrva->eStrategy = 'c';
  zrva->Verbosity = 1;
  zrva->dialogs = 0;
  QxTrLevel = 0;
  zrva->zrv_number = 5;
  testing::internal::CaptureStdout();
  (void)zrvMultiCommand("rc0 -B -E:i -O:v -Q -trace:3#rc0#rc0 -P -trace-", 0, 0, 1);   // the words it ran are checked
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].batch, 1u);
  EXPECT_EQ(seen[0].eStrategy, (u32)'i');
  EXPECT_EQ(seen[0].verbosity, 2u);
  EXPECT_EQ(seen[0].screen, 1);          // -Q: screen off while it runs
  EXPECT_EQ(seen[0].trace, 3u);
  EXPECT_EQ(seen[0].number, 0u);         // cleared before every command
  EXPECT_EQ(seen[1].batch, 0u);          // all back for the next piece
  EXPECT_EQ(seen[1].eStrategy, (u32)'c');
  EXPECT_EQ(seen[1].verbosity, 1u);
  EXPECT_EQ(seen[1].screen, 0);
  EXPECT_EQ(seen[1].trace, 0u);
  EXPECT_EQ(seen[1].number, 0u);
  EXPECT_EQ(QxScreenState(2), 0);
  EXPECT_EQ(zrva->dialogs, 0u);
  EXPECT_EQ(QxTrLevel, 0u);
}

TEST_F(ShellDispatch, BatchWordOutlastsItsCommand)
{
  zrva->batch = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zrvSingleCommand("batch on -B-", 0, 1), 0u);     // the word wins over the -B- of its command
  EXPECT_EQ(zrva->batch, 1u);
  EXPECT_EQ(zrvSingleCommand("batch off -B", 0, 1), 0u);
  EXPECT_EQ(zrva->batch, 0u);
  EXPECT_EQ(zrvSingleCommand("rc0 -B", 0, 1), 0u);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(zrva->batch, 0u);
}

TEST_F(ShellDispatch, ShellWords)
{
  struct WordCase { const char *cmd; u32 rc; const char *out; };
  const WordCase cases[] = {
    // the support library lists its properties first (rc 217), then the shell
    {"set",           0, "\nSet program property to specified value, or show current\n\n Usage:  set  property  value\n"
                         "\nQxWindows SET properties are :\n  SCREEN       : on  | off\n  ANSI-colors  : on  | off\n"
                         "  ASCii-7bit   : on  | off\n  TYPEahead    : on  | off\n  Radix        : H   |  0  | mask\n"
                         "  PRIOrity     : Min | Low | Std | High | maX | Query\n\n"
                         "Zarvo Linux SET properties are :\n  SEParator       : character\n  PEDantic mode   : on | off\n"},
    {"set ped on",    0, "Pedantic mode now : 'ON'\n"},
    {"set PED 0",     0, "Pedantic mode now : 'OFF'\n"},
    {"set sep +x",    0, "Set command separactor character to be used\n\n Usage: set sep  character\n\nCurrent separator : '+'\n"},
    {"set sep",       0, "Set command separactor character to be used\n\n Usage: set sep  character\n\nCurrent separator : '+'\n"},
    {"set foo",       0, "SET property name : 'foo' unknown\n"},
    {"rem anything",  0, ""},
    {"win",           0, ""},
    {"del 1 2",       0, "'del' is not a valid command for filesystem FDISK\n"},   // "cr" is routed to FDISK
    {"zrvimage",      0, "\nThe 'zrvimage' script should be called from the operating\nsystem command line, not from Zarvo itself!\n\nQuit Zarvo and re-issue the command.\n"},
    {"EXIT",          251, ""},
  };
  QxSetAnsiMode(0);
  for (const WordCase &c : cases) {
    testing::internal::CaptureStdout();
    QXRC rc = zrvSingleCommand(c.cmd, 0, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << c.cmd;
    EXPECT_EQ(out, c.out) << c.cmd;
  }
  QxSetAnsiMode(0x1B);
}

// A typed call runs as one piece of a line would: its values arrive as
// they are, whatever they hold, its switches hold for it alone, the last
// rc is set, and a word nobody takes is refused, never run externally.
TEST_F(ShellDispatch, TypedCallsRunAsAPieceOfALine)
{
  struct TypedCase {
    const char *word;
    std::vector<const char *> values;
    const char *options;
    u32 rc, lastRc;
    std::vector<std::string> ran;
  };
  const TypedCase cases[] = {
    {"rc0",  {"2 #rc5", "a'b\"c;d", "-x", ""}, "-q", 0, 0, {"rc0"}},
    {"rc7",  {"x#quit"},                      nullptr, 7, 7, {"rc7"}},
    {"val3", {},                              nullptr, 3, 3, {"val3"}},
    {"rc0",  {},                              "-B -Q ;a comment#rc9", 0, 0, {"rc0"}},
  };
  for (const TypedCase &c : cases) {
    seen.clear();
    zrva->lastRc = 99;
    testing::internal::CaptureStdout();
    QXRC rc = zrvRunTyped(c.word, c.values.data(), (u32)c.values.size(), c.options, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.rc) << c.word;
    EXPECT_EQ(zrva->lastRc, c.lastRc) << c.word;
    ASSERT_EQ(Words(), c.ran) << c.word;
    EXPECT_EQ(seen[0].args, std::vector<std::string>(c.values.begin(), c.values.end())) << c.word;
  }

  seen.clear();
  zrva->batch = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(zrvRunTyped("rc0", nullptr, 0, "-B -Q", 1), 0u);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].batch, 1u);
  EXPECT_EQ(seen[0].screen, 1);
  EXPECT_EQ(zrva->batch, 0u);
  EXPECT_EQ(QxScreenState(2), 0);

  // also when the operator's line made the call, the engine's word is not
  // run outside
  testing::internal::CaptureStdout();
  QXRC rc = zrvOperatorCommand("calltyped", 0, 0, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, (QXRC)ZRV_FAILED);
  EXPECT_EQ(zrva->lastRc, (QXRC)ZRV_FAILED);
  EXPECT_NE(out.find("The 'nosuchword' command is not yet available in this version"), std::string::npos) << out;
  EXPECT_EQ(out.find("execute externally"), std::string::npos) << out;
}

TEST_F(ShellDispatch, LongTextIsRefusedNotCut)
{
  std::string line = "rc1#" + std::string(300, 'x');
  testing::internal::CaptureStdout();
  EXPECT_EQ(zrvMultiCommand(line.c_str(), 0, 0, 1), ZRV_BAD_VALUE);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(seen.empty());
  EXPECT_NE(out.find("not executed"), std::string::npos);
}

TEST_F(ShellDispatch, UnparsableCommandDoesNotRun)
{
  std::string many = "rc0";
  for (int i = 0; i < 40; i++) many += " a";      // more than 32 arguments
  testing::internal::CaptureStdout();
  QXRC rc = zrvSingleCommand(many.c_str(), 0, 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, (QXRC)ZRV_TOO_MANY_ARGS);
  EXPECT_TRUE(seen.empty());
}

// ---------------------------------------------------------------- rc texts

TEST(RcTexts, Explanations)
{
  zrv_anchor saved = *zrva;
  QxSetAnsiMode(0);
  QxScreenState(0);
  zrvtInitStoreInfo();
  struct RcCase { QXRC rc; const char *out; };
  const RcCase cases[] = {
    {0,    ""},
    {251,  ""},
    {231,  "\nZarvo message 231 : Specified value is not acceptable\n\n\n"},
    {30,   "\nZarvo message  30 : Read error at sector 0x00000000\n                    Unused, not assigned yet.      size:0xFFFFFFFF = --MAXIMUM--\n\n\n"},
    {1,    "\nZarvo message   1 : Unknown error at sector 0x00000000\n                    Unused, not assigned yet.      size:0xFFFFFFFF = --MAXIMUM--\n\n\n"},
    {9000, "\nZarvo message 9000 : Unknown error at sector 0x00000000\n                    Unused, not assigned yet.      size:0xFFFFFFFF = --MAXIMUM--\n\n\n"},
    {222,  "\nZarvo message 222 : Unknown error at sector 0x00000000\n                    Unused, not assigned yet.      size:0xFFFFFFFF = --MAXIMUM--\n\n\n"},
    {8193, "\nZarvo message 8193 : Physical disk is not accessible (locked)\n\n\n\n"},
  };
  for (const RcCase &c : cases) {
    testing::internal::CaptureStdout();
    zrvExplainRC(c.rc);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.rc;
  }
  EXPECT_STREQ(zrvRcText(15), "Path has incorrect directory components");
  EXPECT_STREQ(zrvRcText(99), "Device in use");
  EXPECT_STREQ(zrvRcText(253), "Invalid path, no wildcards allowed");
  EXPECT_STREQ(zrvRcText(2404), "Unknown error%s");
  QxSetAnsiMode(0x1B);
  *zrva = saved;
}

// In GUI mode the explanation is one protocol line on standard output, also
// with the screen off; nothing else reaches standard output.
TEST(RcTexts, GuiMessageLine)
{
  zrv_anchor saved = *zrva;
  zrva->guiInterval = 1;
  zrva->stdoutMsg = 1;
  QxScreenState(1);
  testing::internal::CaptureStdout();
  zrvExplainRC(231);
  zrvExplainRC(30);
  std::string out = testing::internal::GetCapturedStdout();
  QxScreenState(0);
  EXPECT_EQ(out, "Message  231 : Specified value is not acceptable\n"
                 "Message   30 : Read error at sector 0x00000000\n");
  zrva->stdoutMsg = 0;                        // protocol off: no line with the screen off
  QxScreenState(1);
  testing::internal::CaptureStdout();
  zrvExplainRC(231);
  out = testing::internal::GetCapturedStdout();
  QxScreenState(0);
  EXPECT_EQ(out, "");
  *zrva = saved;
}

}  // namespace
