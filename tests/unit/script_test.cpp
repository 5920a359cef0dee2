// Script lines, parameters, pragmas and the error strategies of the runner.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks parameter substitution, the rule for which scripts need their owner and mode checked, and
// whole script runs, using small files written to disk. The Runner fixture gives each of its tests
// a fresh temporary directory as the current one; Script writes a file there, and Run parses a
// "runscript" command before calling QxsNativeRun. The script's lines arrive at Recorder, which
// stores them in the global calls and picks an rc from the global answers. SetUp empties both
// globals, but a test that runs several scripts must clear calls itself, or Texts still returns
// the earlier lines.
TEST(ScriptLine, Substitution)
{
  // Slot n supplies $n, and a null slot is an absent parameter. "$$" is no escape: in "$$1" the
  // first dollar stays and $1 is replaced, which gives "$one".
  const char *p[10] = {"demo", "one", "two words", nullptr, "", nullptr, nullptr, nullptr, nullptr, "nine"};
  struct Case { const char *in, *out; } cases[] = {
    {"say $1 and $2", "say one and \"two words\""},   // a parameter stays one item
    {"say [$3]", "say []"},                 // absent: nothing
    {"say [$4]", "say []"},                 // empty
    {"$0-$9", "demo-nine"},
    {"cost $$1 $x $", "cost $one $x $"},
    {"no parameters", "no parameters"},
  };
  for (const Case &c : cases) {
    char out[QXS_LINE];
    EXPECT_TRUE(qxsSubstituteParams(c.in, p, out)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Substituted parameters keep their meaning as one item whatever they hold.
  const char *h[10] = {"s", "a#touch X", "it's", "he said \"hi\"", "C:\\dir\\f.img", "x;y", "a b\\"};
  // Quoting depends on where the parameter lands. Outside quotes, a value with a blank, '#', ';'
  // or a quote is wrapped, in single quotes if it holds double ones. Inside quotes already open,
  // nothing is wrapped, but a quote of the same kind gets a backslash. The last value, a b\, puts
  // its backslash after the closing quote, since before it the backslash would escape that quote.
  const Case quoted[] = {
    {"mount -r:$1", "mount -r:\"a#touch X\""},
    {"say $2", "say \"it's\""},
    {"say '$2'", "say 'it\\'s'"},
    {"say \"$1\"", "say \"a#touch X\""},
    {"say $3", "say 'he said \"hi\"'"},
    {"say \"$3\"", "say \"he said \\\"hi\\\"\""},
    {"im $4", "im C:\\dir\\f.img"},
    {"say $5", "say \"x;y\""},
    {"say $6", "say \"a b\"\\"},
    {"say \\'$1", "say \\'\"a#touch X\""},    // an escaped quote opens nothing
  };
  for (const Case &c : quoted) {
    char out[QXS_LINE];
    EXPECT_TRUE(qxsSubstituteParams(c.in, h, out)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // One copy of 200 characters fits the buffer; "say $1 $1" would need 4 + 200 + 1 + 200 = 405, so
  // the call must return false.
  std::string big(200, 'x');
  const char *q[10] = {"s", big.c_str()};
  char out[QXS_LINE];
  EXPECT_TRUE(qxsSubstituteParams("$1", q, out));
  EXPECT_FALSE(qxsSubstituteParams("say $1 $1", q, out));   // refused, not cut
  // QXS_LINE includes the terminating null, so QXS_LINE - 1 characters is the longest result and
  // one more is refused.
  std::string fits(QXS_LINE - 1, 'y');
  EXPECT_TRUE(qxsSubstituteParams(fits.c_str(), q, out));
  EXPECT_FALSE(qxsSubstituteParams((fits + "y").c_str(), q, out));
}

TEST(ScriptTrust, WhoMustBeTrusted)
{
  // The profile needs the check with or without a path; for the other name, a path in front lifts
  // it.
  EXPECT_TRUE(qxsMustBeTrusted("profile.zrv"));
  EXPECT_TRUE(qxsMustBeTrusted("/usr/local/bin/profile.zrv"));
  EXPECT_TRUE(qxsMustBeTrusted("tool.zrv"));            // found by searching
  EXPECT_FALSE(qxsMustBeTrusted("./tool.zrv"));         // named with a path
  EXPECT_FALSE(qxsMustBeTrusted("/tmp/x/tool.zrv"));
}

// Runs scripts with a handler that records what it is given.
struct Call { std::string text; u32 echo, prompt, output; };
std::vector<Call> calls;
// The first entry whose text begins the command decides the rc; a command that matches none gets
// 0.
std::vector<std::pair<std::string, QXRC>> answers;   // text prefix -> rc

// Stores the command before looking up its answer, so a command that fails still shows up in
// calls.
QXRC Recorder(char *cmd, u32 echo, u32 prompt, u32 output)
{
  calls.push_back({cmd, echo, prompt, output});
  for (auto &a : answers)
    if (strncmp(cmd, a.first.c_str(), a.first.size()) == 0) return a.second;
  return 0;
}

class Runner : public ::testing::Test {
protected:
  void SetUp() override
  {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/zarvo-script-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    QxaDropParsedCommand(true);
    char *argv[] = {(char *)"zarvolin", nullptr};
    ASSERT_EQ(QxaParseArgcArgv(1, argv, "zarvolin", false, nullptr), 0u);
    calls.clear();
    answers.clear();
    QxCancelAbort();
    QxSetAnsiMode(0);
  }
  void TearDown() override
  {
    QxaDropParsedCommand(true);
    // Leave the directory before removing it, so the process does not stay in a deleted one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
    QxSetAnsiMode(0x1B);
  }
  void Script(const std::string &name, const std::string &text, mode_t mode = 0644)
  {
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before chmod and the run. Binary mode keeps CR and LF bytes as given.
    std::ofstream(name, std::ios::binary) << text;
    // Sets the exact mode whatever the umask is, also when the file already existed.
    chmod(name.c_str(), mode);
  }
  // Runs "runscript <name> <args>" the way the shell does; returns the rc.
  QXRC Run(const std::string &name, const std::string &rest, std::string *out = nullptr)
  {
    // The runner takes its parameters and options from the parsed command, so it must be parsed
    // before the run and dropped after it. With "demo.zrv" and "first", $0 becomes "demo" and $1
    // "first".
    std::string cmd = "runscript " + name + " " + rest;
    EXPECT_EQ(QxaParseCommandString(cmd.c_str(), true, nullptr), 0u);
    testing::internal::CaptureStdout();
    QXRC rc = QxsNativeRun(name.c_str(), nullptr, Recorder);
    std::string o = testing::internal::GetCapturedStdout();
    if (out) *out = o;
    QxaDropParsedCommand(false);
    return rc;
  }
  std::vector<std::string> Texts()
  {
    std::vector<std::string> t;
    for (auto &c : calls) t.push_back(c.text);
    return t;
  }
  std::string dir_;
  std::filesystem::path old_;
};

TEST_F(Runner, ParametersDefaultsAndSkippedLines)
{
  // Seven lines lead to two calls. The default for $1 is ignored because "first" was given, the
  // one for $2 loses its trailing comment, and "$3" becomes an empty line that is not passed on.
  Script("demo.zrv",
         "; a comment\n"
         "\n"
         ";;defaultparam 2 fallback two  ; trailing comment\n"
         ";;defaultparam 1 not used\n"
         "say $0 $1 $2\n"
         "$3\n"
         "say done\n");
  EXPECT_EQ(Run("demo.zrv", "first"), 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"say demo first \"fallback two\"", "say done"}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].echo, 1u);
  EXPECT_EQ(calls[0].prompt, 1u);
  EXPECT_EQ(calls[0].output, 1u);
}

TEST_F(Runner, PromptLevelFromOptionAndPragma)
{
  Script("p.zrv", "say a\n;;prompt 2\nsay b\n");
  EXPECT_EQ(Run("p.zrv", "-p:1"), 0u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].echo, 1u);
  EXPECT_EQ(calls[0].prompt, 0u);
  EXPECT_EQ(calls[1].echo, 0u);
  EXPECT_EQ(calls[1].prompt, 1u);
  calls.clear();
  EXPECT_EQ(Run("p.zrv", "-p-"), 0u);
  EXPECT_EQ(calls[0].echo + calls[0].prompt, 0u);
}

TEST_F(Runner, VerboseTexts)
{
  Script("v.zrv", ";;verbose on\n; note\nsay $1\n;;singlestep off\n;;error I\n;;prompt 1\n"
                  ";;defaultparam 3 x\n;;whatever 1\n;;verbose off\n;;error q\n");
  std::string out;
  EXPECT_EQ(Run("v.zrv", "arg"), 0u);
  calls.clear();
  EXPECT_EQ(Run("v.zrv", "arg -v", &out), 0u);
  for (const char *t : {"\nRUN native script : 'v.zrv'\n",
                        "RUN exec line   1 : ';;verbose on'\n",
                        "RUN set verbose   : ON\n",
                        "RUN skip line   2 : '; note'\n",
                        "RUN exec line   3 : 'say arg'\n",
                        "RUN set singlestep: OFF\n",
                        "RUN set error mode: 'i'\n",
                        "RUN set prompting : 1\n",
                        "RUN set  $3 value : 'x'\n",
                        "RUN warning Pragma: ';;whatever 1' unknown!\n",
                        "RUN set verbose   : OFF\n"}) {
    EXPECT_NE(out.find(t), std::string::npos) << t << "\n---\n" << out;
  }
  EXPECT_EQ(out.find("RUN set error mode: 'q'"), std::string::npos);   // quiet again
}

TEST_F(Runner, ErrorStrategies)
{
  Script("e.zrv", "fail\nsay after\nsay last\n");
  answers = {{"fail", 5}};
  std::string out;
  // ignore: every line runs, the rc is the last line's
  EXPECT_EQ(Run("e.zrv", "-E:i"), 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"fail", "say after", "say last"}));
  // quit: ends after the failing line with its rc
  calls.clear();
  EXPECT_EQ(Run("e.zrv", "-E:q", &out), 5u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"fail"}));
  EXPECT_NE(out.find("Aborting execution\n"), std::string::npos);
  // the pragma wins over the option
  Script("e2.zrv", ";;error q\nfail\nsay after\n");
  calls.clear();
  EXPECT_EQ(Run("e2.zrv", "-E:i"), 5u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"fail"}));
}

TEST_F(Runner, LongLinesAreRefusedNotSplit)
{
  // 4 + 300 = 304 characters exceed the limit of 259. Under 'i' this line alone is dropped and the
  // rc comes from "say after"; under 'q' the script ends here with 231.
  std::string longCmd = "say " + std::string(300, 'z');
  Script("l.zrv", "say before\n" + longCmd + "\nsay after\n");
  std::string out;
  EXPECT_EQ(Run("l.zrv", "-E:i", &out), 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"say before", "say after"}));
  EXPECT_NE(out.find("Script line 2 is longer than 259 characters"), std::string::npos);
  calls.clear();
  EXPECT_EQ(Run("l.zrv", "-E:q"), 231u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"say before"}));
  // 259 characters still fit, with CRLF as well.
  std::string edge = "say " + std::string(255, 'k');
  // 4 + 255 = 259 characters; the two bytes of the line end do not count towards the limit.
  Script("m.zrv", edge + "\r\n");
  calls.clear();
  EXPECT_EQ(Run("m.zrv", ""), 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{edge}));
}

TEST_F(Runner, CrlfLikeLf)
{
  // Also covers a lone CR inside a line, which turns into a blank, and a last line without a line
  // end, which still runs.
  const std::string lf = "; c\n\n;;defaultparam 1 dflt\nsay $1\nsay in\rside\nlast";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  Script("lf.zrv", lf);
  Script("crlf.zrv", crlf);
  EXPECT_EQ(Run("lf.zrv", ""), 0u);
  std::vector<std::string> a = Texts();
  calls.clear();
  EXPECT_EQ(Run("crlf.zrv", ""), 0u);
  EXPECT_EQ(Texts(), a);
  EXPECT_EQ(a, (std::vector<std::string>{"say dflt", "say in side", "last"}));
}

TEST_F(Runner, MissingAndUsage)
{
  std::string out;
  EXPECT_EQ(Run("absent.zrv", "", &out), 202u);
  EXPECT_EQ(out, "QXs native script : 'absent.zrv' not found\n");
  testing::internal::CaptureStdout();
  // No file x.zrv exists here, yet the rc is 0 and not 202: with a null handler and no "runscript"
  // command parsed, the call answers with the usage text.
  EXPECT_EQ(QxsNativeRun("x.zrv", nullptr, nullptr), 0u);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("\nRun a SCRIPT-file with a sequence of commands to be executed\n", 0), 0u);
  EXPECT_NE(out.find("   -s      = single-step, confirm each line before executing it\n"), std::string::npos);
}

TEST_F(Runner, UntrustedScriptsAreSkipped)
{
  Script("open.zrv", "say hi\n", 0666);
  chmod("open.zrv", 0666);                 // the umask must not hide the case
  std::string out;
  // The 5 comes from the runner itself: answers is empty, and no line reached the handler.
  EXPECT_EQ(Run("open.zrv", "", &out), 5u);
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(out.find("'open.zrv' must be owned by root or by you"), std::string::npos) << out;
  // Named with a path, the operator's choice stands.
  EXPECT_EQ(Run("./open.zrv", ""), 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"say hi"}));
  // A profile is checked also when it comes with its full path.
  Script("profile.zrv", "say p\n", 0666);
  chmod("profile.zrv", 0666);
  calls.clear();
  EXPECT_EQ(Run(dir_ + "/profile.zrv", ""), 5u);
  EXPECT_TRUE(calls.empty());
  // Changing nothing but the mode turns the refusal into a normal run.
  chmod("profile.zrv", 0644);
  EXPECT_EQ(Run(dir_ + "/profile.zrv", ""), 0u);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"say p"}));
}

TEST_F(Runner, Validate)
{
  Script("r.zrv", "/* a REXX script */\nsay 1\n");
  Script("n.zrv", "; native demo\nsay 1\n");
  bool rexx = false;
  char desc[QXS_DESC_SIZE], full[QX_PATH_SIZE];
  EXPECT_TRUE(QxsValidateScript("r.zrv", &rexx, desc, full));
  EXPECT_TRUE(rexx);
  EXPECT_STREQ(full, "r.zrv");
  EXPECT_TRUE(QxsValidateScript("n.zrv", &rexx, desc, nullptr));
  EXPECT_FALSE(rexx);
  EXPECT_STREQ(desc, "native demo");
  EXPECT_FALSE(QxsValidateScript("none.zrv", &rexx, nullptr, nullptr));
}

TEST_F(Runner, NestedScriptsKeepTheirOwnState)
{
  Script("inner.zrv", "say inner $1\n");
  Script("outer.zrv", "say outer $1\nrunscript inner.zrv deep\nsay outer again $1\n");
  // The handler runs nested scripts like the shell's "runscript" word.
  struct Nest {
    // A static member can pass itself on to the nested run, so scripts may nest further.
    static QXRC Handler(char *cmd, u32 e, u32 p, u32 o)
    {
      // Recording comes first, so the "runscript" line stands before the inner script's lines in
      // calls.
      Recorder(cmd, e, p, o);
      if (strncmp(cmd, "runscript ", 10) != 0) return 0;
      QXRC rc = QxaParseCommandString(cmd, true, nullptr);
      if (rc != 0) return rc;
      rc = QxsNativeRun(QxaArg(1), nullptr, Handler);
      // Drops the inner command alone. The outer one is current again, so $1 in the outer script's
      // last line is still "top" and not "deep".
      QxaDropParsedCommand(false);
      return rc;
    }
  };
  // Run is not used here because it passes Recorder, which would record the nested "runscript"
  // line without running it.
  ASSERT_EQ(QxaParseCommandString("runscript outer.zrv top", true, nullptr), 0u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(QxsNativeRun("outer.zrv", nullptr, Nest::Handler), 0u);
  testing::internal::GetCapturedStdout();
  QxaDropParsedCommand(false);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"say outer top", "runscript inner.zrv deep",
                                               "say inner deep", "say outer again top"}));
}

}  // namespace
