// Function tracing: line formats, depth, targets, start-up setting.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Leaves tracing as every other test expects it: off, to the log only.
struct TraceState : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Runs before and after each test, so neither an earlier test nor a failed one leaves a level, a
  // stamp or an open log behind. An empty name closes the log, and state 0 turns the screen on
  // again at the end.
  static void reset() {
    QxTrLevel = 0;
    QxTrLogOnly = 1;
    QxTraceSetStamp(false);
    QxScreenState(1);                 // the closing note is not for the test output
    if (QxQueryLogName()) QxAppendToLogFile("");
    QxScreenState(0);
  }
  static std::string plain(std::string s) {
    // QxStripAnsiCodes works on a char buffer that ends in NUL, so the text is copied first. The
    // returned string is built before buf is destroyed.
    std::vector<char> buf(s.begin(), s.end());
    buf.push_back(0);
    return QxStripAnsiCodes(buf.data());
  }
  static std::string tempDir() {
    // mkdtemp replaces the six X in place, so this must be a writable array, and afterwards it
    // holds the real name.
    char dir[] = "/tmp/zarvo-traceXXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    return dir;
  }
  static std::string readFile(const std::string &name) {
    std::ifstream f(name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

static void tracedCalls()
{
  QX_TRACE_ENTER("outer");
  QX_TRACE_ENTER("inner");
  // A detail line with level 70: it shows at level 100 but not at 9 or 10.
  QX_TRACE(70, "detail %d\n", 42);
  QX_TRACE_RETURN("inner", 0x1F);
  QX_TRACE_ENTER("bool");
  QX_TRACE_RETBOOL("bool", true);
  QX_TRACE_ENTER("bool2");
  QX_TRACE_RETBOOL("bool2", false);
  QX_TRACE_ENTER("dbl");
  QX_TRACE_RETDOUBLE("dbl", 3.14159);
  QX_TRACE_RETURN("outer", 0);
  QX_TRACE_ENTER("v");
  QX_TRACE_RETVOID("v");
}

// Leading spaces show the depth. A return line is indented like its enter line and a detail line
// one deeper, so "inner" has two spaces and "detail 42" three. Return codes print as eight hex
// digits, doubles with two decimals.
static const char *expectedTree =
  " Enter func : outer\n"
  "  Enter func : inner\n"
  "   detail 42\n"
  "  Ret:0000001F inner\n"
  "  Enter func : bool\n"
  "  Ret:True     bool\n"
  "  Enter func : bool2\n"
  "  Ret:False    bool2\n"
  "  Enter func : dbl\n"
  "  Ret:    3.14 dbl\n"
  " Ret:00000000 outer\n"
  " Enter func : v\n"
  " Return void: v\n";

TEST_F(TraceState, LinesToTheScreenAsACallTree)
{
  QxTrLevel = 100;
  QxTrLogOnly = 0;
  testing::internal::CaptureStdout();
  tracedCalls();
  EXPECT_EQ(plain(testing::internal::GetCapturedStdout()), expectedTree);
  EXPECT_EQ(QxScreenState(2), 0);
}

TEST_F(TraceState, DetailLevelsAndTheCheapGuard)
{
  QxTrLogOnly = 0;
  testing::internal::CaptureStdout();
  // Enter and return lines need level 10, so at 9 the whole call tree stays silent.
  QxTrLevel = 9;
  tracedCalls();
  QxTrLevel = 10;
  QX_TRACE(30, "not at 10\n");
  QX_TRACE(10, "at 10\n");
  // A single space in front shows that the silent calls at level 9 did not change the depth.
  EXPECT_EQ(plain(testing::internal::GetCapturedStdout()), " at 10\n");
}

TEST_F(TraceState, LogOnlyKeepsTheScreenClean)
{
  std::string dir = tempDir();
  // The name is given without extension; the file read back below is trace.log.
  ASSERT_TRUE(QxAppendToLogFile((dir + "/trace").c_str()));
  QxTrLevel = 100;
  QxTrLogOnly = 1;
  testing::internal::CaptureStdout();
  tracedCalls();
  EXPECT_EQ(QxScreenState(2), 0);   // the screen state is given back
  // State 1 is a screen switched off by the caller. Tracing to the log may not switch it on again
  // when its line is done.
  QxScreenState(1);
  QX_TRACE_ENTER("quiet");          // already off: stays off
  EXPECT_EQ(QxScreenState(2), 1);
  QX_TRACE_RETVOID("quiet");
  QxScreenState(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The log is closed before it is read. The capture has already ended, so the screen is off to
  // keep the closing note out of the test output.
  QxScreenState(1);
  QxAppendToLogFile("");
  QxScreenState(0);
  std::string log = readFile(dir + "/trace.log");
  // A search, not a comparison, because the log also holds the lines of "quiet".
  EXPECT_NE(log.find(expectedTree), std::string::npos) << log;
  EXPECT_EQ(log.find("\033"), std::string::npos);
  std::string cmd = "rm -rf " + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

static QXRC scopedLeaf(bool fail)
{
  // The second argument appears in brackets behind the name, as in "leaf(FAT)", on the enter and
  // the return line alike.
  QxTraceScope trace("leaf", "FAT");
  if (fail) return trace.rc(0x1F);
  return trace.rc(0);
}

static bool scopedBool(void)
{
  QxTraceScope trace("yes");
  // scopedLeaf has finished before the value for "yes" is known, so its return line comes first
  // and one step deeper.
  return trace.ok(scopedLeaf(true) != 0);
}

static void scopedVoid(void)
{
  QxTraceScope trace("v");
  scopedLeaf(false);
  // The scope was entered while tracing was on, so its return line is still printed at level 0;
  // otherwise the depth would stay one too high.
  QxTrLevel = 0;                    // turned off inside: the return still pairs up
}

TEST_F(TraceState, ScopeTracesEveryWayOut)
{
  QxTrLevel = 10;
  QxTrLogOnly = 0;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(scopedBool());
  scopedVoid();
  scopedVoid();                     // level 0 now: nothing
  QxTrLevel = 10;
  // The single space in front of this last leaf proves that the depth is back where it started.
  EXPECT_EQ(scopedLeaf(false), 0u);
  EXPECT_EQ(plain(testing::internal::GetCapturedStdout()),
            " Enter func : yes\n"
            "  Enter func : leaf(FAT)\n"
            "  Ret:0000001F leaf(FAT)\n"
            " Ret:True     yes\n"
            " Enter func : v\n"
            "  Enter func : leaf(FAT)\n"
            "  Ret:00000000 leaf(FAT)\n"
            " Return void: v\n"
            " Enter func : leaf(FAT)\n"
            " Ret:00000000 leaf(FAT)\n");
}

TEST_F(TraceState, DepthNeverGoesNegative)
{
  QxTrLevel = 10;
  QxTrLogOnly = 0;
  testing::internal::CaptureStdout();
  // Three returns without an enter. Had they pushed the depth below zero, "d" would not be printed
  // at the first level afterwards.
  QX_TRACE_RETURN("a", 1);
  QX_TRACE_RETVOID("b");
  QX_TRACE_RETBOOL("c", true);
  QX_TRACE_ENTER("d");
  QX_TRACE_RETURN("d", 0);
  EXPECT_EQ(plain(testing::internal::GetCapturedStdout()),
            " Ret:00000001 a\n Return void: b\n Ret:True     c\n"
            " Enter func : d\n Ret:00000000 d\n");
}

TEST_F(TraceState, StampAddsClockAndThread)
{
  QxTrLevel = 10;
  QxTrLogOnly = 0;
  QxTraceSetStamp(true);
  testing::internal::CaptureStdout();
  QX_TRACE_ENTER("s");
  QX_TRACE_RETVOID("s");
  std::string out = plain(testing::internal::GetCapturedStdout());
  unsigned long clk = 0;
  char name[16] = "";
  unsigned thread = 0;
  // %2u reads the thread number, and %s stops at white space, so the name comes without its line
  // end.
  ASSERT_EQ(sscanf(out.c_str(), "%lu %2u Enter func : %15s", &clk, &thread, name), 3) << out;
  EXPECT_EQ(thread, 1u);
  EXPECT_STREQ(name, "s");
  // seven digits at least: a process that has used ten seconds of processor
  // time (a long test run) has eight
  size_t digits = out.find(' ');
  // The clock counts microseconds of processor time: ten seconds are 10000000, the first value
  // with eight digits.
  EXPECT_GE(digits, 7u) << out;
  EXPECT_EQ(out.substr(digits, 5), " 01 E") << out;
}

// The start-up setting: argv and environment.
struct InitCase {
  std::vector<const char *> args;
  const char *env;            // value of the variable, NULL = unset
  // Counts argv[0] too: "prog -10" goes from 2 to 1.
  int argcAfter;
  u32 level;
  u32 logOnly;
  bool logOpened;
};

TEST_F(TraceState, InitMainTable)
{
  // The number is the level. An 's' behind it sends the trace to the screen as well (logOnly 0),
  // and an 'l' keeps the log from being opened: "-12sl" gives level 12, logOnly 0 and no log.
  const InitCase cases[] = {
    {{"prog", "-100", "say", "x"}, nullptr, 3, 100, 1, true},
    {{"prog", "-10"}, nullptr, 1, 10, 1, true},
    {{"prog", "-1", "x"}, nullptr, 3, 0, 1, false},        // too short: a switch
    {{"prog", "-x10"}, nullptr, 2, 0, 1, false},
    {{"prog", "-12sl", "a"}, nullptr, 2, 12, 0, false},
    {{"prog", "-30t"}, "70", 1, 30, 1, true},              // argv wins
    {{"prog", "say"}, "70l", 2, 70, 1, false},
    {{"prog", "say"}, "20s", 2, 20, 0, true},
    {{"prog", "-l:mine", "say"}, "70", 3, 0, 1, false},    // a log switch: no tracing
    {{"prog", "say", "-lx"}, "70", 3, 0, 1, false},
    {{"prog"}, "", 1, 0, 1, false},
    {{"prog"}, nullptr, 1, 0, 1, false},
    {{"prog", "-d:0", "-10s", "say"}, nullptr, 3, 10, 0, true},   // among the switches
    {{"prog", "-d:0", "/a", "-20l", "say"}, "70", 4, 20, 1, false},
    {{"prog", "-d:0", "say", "-10"}, nullptr, 4, 0, 1, false},    // past them: an argument
  };
  std::string dir = tempDir();
  std::string base = dir + "/ZRV";
  for (const auto &c : cases) {
    // The case before may have left a level and an open log, which would pass for results of this
    // one.
    reset();
    if (c.env) setenv("ZRVTEST_TRACE", c.env, 1);
    else unsetenv("ZRVTEST_TRACE");
    std::vector<char *> argv;
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    int argc = (int)c.args.size();
    char **av = argv.data();
    // The argument pointer itself can move up: for "prog -10" one argument is left and av ends as
    // argv.data() + 1. That is why the next checks compare the end of the list, not its start.
    EXPECT_EQ(QxTraceInitMain(&argc, &av, "ZRVTEST_TRACE", base.c_str()), 0u);
    std::string what = std::string(c.args.size() > 1 ? c.args[1] : "") + " env " + (c.env ? c.env : "-");
    EXPECT_EQ(argc, c.argcAfter) << what;
    // The remaining arguments keep their order after the (new) argv[0].
    EXPECT_EQ(av + argc, argv.data() + c.args.size()) << what;
    std::vector<std::string> rest(av + 1, av + argc), want;
    for (size_t i = 1; i < c.args.size(); i++) {
      const char *a = c.args[i];
      // Builds the expected rest by leaving out the trace switch: a dash, a digit and at least
      // three characters. With level 0 nothing was taken as a switch, so "-10" behind "say" stays.
      // This works because no case has two such switches.
      if (!(a[0] == '-' && strlen(a) >= 3 && isdigit((unsigned char)a[1]) && c.level != 0)) want.push_back(a);
    }
    EXPECT_EQ(rest, want) << what;
    EXPECT_EQ(QxTrLevel, c.level) << what;
    EXPECT_EQ(QxTrLogOnly, c.logOnly) << what;
    EXPECT_EQ(QxQueryLogName() != nullptr, c.logOpened) << what;
    if (c.logOpened) {
      // The level is part of the file name, so "-100" creates ZRV-100.log.
      std::string want = base + "-" + std::to_string(c.level) + ".log";
      EXPECT_EQ(access(want.c_str(), F_OK), 0) << want;
    }
  }
  unsetenv("ZRVTEST_TRACE");
  // Closes the last log before its folder is removed.
  reset();
  std::string cmd = "rm -rf " + dir;
  EXPECT_EQ(system(cmd.c_str()), 0);
}
