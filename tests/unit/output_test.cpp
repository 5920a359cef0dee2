// Output: colour table, screen state, 7-bit text, hooks, log file, dumps,
// mixed strings, bounded formatting, library start from the switches.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Collects what reaches standard output (the screen) while it lives.
class Stdout {
public:
  // Redirects descriptor 1 itself, so output is caught whichever way it is written. The flush
  // comes first, or text still buffered from before would land in the capture.
  Stdout()
  {
    fflush(stdout);
    file_ = tmpfile();
    saved_ = dup(1);
    dup2(fileno(file_), 1);
  }
  // Restores the screen even when a failed ASSERT leaves the test early.
  ~Stdout() { Stop(); if (file_) fclose(file_); }
  // Ends the capture and returns its text. Later calls, including the one from the destructor,
  // find saved_ at -1 and only return the same text again, so a second capture may follow in the
  // same scope once this one is stopped.
  std::string Stop()
  {
    if (saved_ >= 0) {
      // Must come before descriptor 1 is put back, or the buffered rest would go to the real
      // output and be missing from the text.
      fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      // The stream shares its file position with the descriptor that was written through, so it
      // stands at the end by now.
      rewind(file_);
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, file_)) > 0) text_.append(buf, n);
    }
    return text_;
  }
private:
  FILE *file_ = nullptr;
  int saved_ = -1;
  std::string text_;
};

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string ReadFile(const std::string &name)
{
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A temporary directory that is the working directory while it lives.
class TempDir {
public:
  // The tests use relative log names, which therefore land in this directory. mkdtemp writes the
  // final name into its argument, hence the array and not a string literal.
  TempDir()
  {
    char tmpl[] = "/tmp/zarvo-unit-XXXXXX";
    path_ = mkdtemp(tmpl);
    char cwd[4096];
    old_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  // Goes back to the old directory first, so that the working directory is not removed from under
  // the process.
  ~TempDir()
  {
    EXPECT_EQ(chdir(old_.c_str()), 0);
    std::string cmd = "rm -rf '" + path_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
private:
  std::string path_, old_;
};

// The output settings, the open log and the parsed command line belong to the whole process, not
// to a test. Both ends of the fixture set them to the same known state, so the order of the tests
// does not matter.
class Output : public ::testing::Test {
protected:
  void SetUp() override
  {
    QxaDropParsedCommand(true);
    QxSetAnsiMode(0x1B);
    QxSetAscii7Mode(0);
    QxScreenState(0);
  }
  // Closing a log that a test left open prints a message, which a short-lived capture swallows.
  // Per-line reopening is switched off as well, since a later test would otherwise inherit it.
  void TearDown() override
  {
    QxSetLogReOpen(0);
    { Stdout quiet; QxAppendToLogFile(""); }
    QxaDropParsedCommand(true);
    QxSetAnsiMode(0x1B);
    QxSetAscii7Mode(0);
    QxScreenState(0);
  }
};

// The table is checked against the attribute rule written out once more.
TEST_F(Output, AnsiTable)
{
  // Screen attributes count blue as 1 and red as 4, the terminal's colour digits the other way
  // round, so 1 maps to 4, 3 to 6 and so on. Attribute 0x1F has foreground 7, background 1 and the
  // bright bit, which gives "1;44;37".
  const int digit[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int a = 0; a < 256; a++) {
    int fg = digit[a & 7], bg = digit[(a >> 4) & 7];
    // Bit 3 is bright and bit 7 is blink, so only bits 4 to 6 are left for the background.
    bool bright = a & 8, blink = a & 0x80;
    char want[16];
    // With blink the bright code moves behind the background: 0x8A gives "5;40;1;32", whereas 0x0A
    // gives "1;40;32".
    if (blink)
      snprintf(want, sizeof want, "\033[5;4%d;%s3%dm", bg, bright ? "1;" : "", fg);
    else
      snprintf(want, sizeof want, "\033[%d;4%d;3%dm", bright ? 1 : 0, bg, fg);
    EXPECT_STREQ(ansi[a], want) << "attribute " << a;
  }
  EXPECT_STREQ(ansi[0x0A], "\033[1;40;32m");
  EXPECT_STREQ(ansi[0x8A], "\033[5;40;1;32m");
  EXPECT_STREQ(ansi[0x1F], "\033[1;44;37m");
  // The cursor and erase sequences follow the 256 attributes in the same table. Their order is
  // fixed, because the named constants are indexes: the last one here is entry 279.
  const char *ctl[24] = {
    "[0m", "[1A", "[2A", "[4A", "[8A", "[1B", "[2B", "[4B", "[8B", "[1C", "[2C", "[4C",
    "[8C", "[1D", "[2D", "[4D", "[8D", "[s", "[u", "[K", "[1;70H", "[1;75H", "[1;1H", "[2;1H",
  };
  for (int i = 0; i < 24; i++) EXPECT_EQ(std::string(ansi[256 + i]), std::string("\033") + ctl[i]) << i;
  // Compares addresses, not text: the colour names point into the table, so a change of mode also
  // changes what they print.
  EXPECT_EQ(CNN, ansi[QX_RESET]);
  EXPECT_EQ(&ansi[QX_POS_2_1][0], &ansi[279][0]);
}

TEST_F(Output, AnsiOffGivesPlainText)
{
  Stdout on;
  QxPrint("%sgreen%s %scyan%s\n", CBG, CNN, CNC, CNN);
  EXPECT_EQ(on.Stop(), "\033[1;40;32mgreen\033[0m \033[0;40;36mcyan\033[0m\n");

  // Mode 0 empties the entries themselves. That is why the same print call below, colour arguments
  // and all, comes out as plain text.
  QxSetAnsiMode(0);
  EXPECT_EQ(QxGetAnsiMode(), 0);
  for (int i = 0; i < QX_ANSI_ENTRIES; i++) EXPECT_STREQ(ansi[i], "") << i;
  Stdout off;
  QxPrint("%sgreen%s %scyan%s\n", CBG, CNN, CNC, CNN);
  EXPECT_EQ(off.Stop(), "green cyan\n");

  QxSetAnsiMode(0x1B);
  EXPECT_STREQ(ansi[0x0A], "\033[1;40;32m");
}

// High bytes pass unchanged while the mode is off. With it on, each is replaced by one character
// (0xC4 by '-', 0xB3 by '|', 0xCD by '=', 0x80 by 'C'), so columns keep their width.
TEST_F(Output, SevenBitConversion)
{
  Stdout s;
  QxPrint("[\xc4\xb3]");
  QxSetAscii7Mode(1);
  EXPECT_EQ(QxGetAscii7Mode(), 1u);
  QxPrint("[\xc4\xb3\xcd\x80]");
  EXPECT_EQ(s.Stop(), "[\xc4\xb3][-|=C]");
}

TEST_F(Output, ScreenStateAndHooks)
{
  // Argument 2 only asks for the state; 0 switches the screen on and 1 switches it off, and the
  // call returns the state then in force.
  EXPECT_EQ(QxScreenState(2), 0);
  EXPECT_EQ(QxScreenState(1), 1);
  EXPECT_EQ(QxScreenState(2), 1);

  struct Seen { std::string text; int calls = 0; };
  // Has no capture, so it converts to a plain function pointer; the object to fill arrives through
  // the user pointer.
  auto grab = [](char *text, void *user) {
    auto *s = static_cast<Seen *>(user);
    s->text += text;
    s->calls++;
  };
  char b1[64], b2[64], b3[64], small[8];
  Seen raw, follow, plain, tiny;
  // The four hooks differ in one point each. hFollow has the sixth member set and so gets only
  // what the screen gets, hPlain will join the second chain, and hTiny has a buffer of 8 bytes.
  QXHOOK hRaw{b1, sizeof b1, grab, &raw, 1, 0, nullptr, nullptr};
  QXHOOK hFollow{b2, sizeof b2, grab, &follow, 1, 1, nullptr, nullptr};
  QXHOOK hPlain{b3, sizeof b3, grab, &plain, 1, 0, nullptr, nullptr};
  QXHOOK hTiny{small, sizeof small, grab, &tiny, 1, 0, nullptr, nullptr};
  // The first argument picks the chain: 1 passes text with its colour sequences, 2 without them.
  // The second is 0 to attach and 1 to detach.
  EXPECT_TRUE(QxPrintHook(1, 0, &hRaw));
  EXPECT_TRUE(QxPrintHook(1, 0, &hFollow));
  EXPECT_TRUE(QxPrintHook(1, 0, &hTiny));
  EXPECT_FALSE(QxPrintHook(1, 0, &hRaw));        // already in the chain
  EXPECT_TRUE(QxPrintHook(2, 0, &hPlain));
  EXPECT_FALSE(QxPrintHook(1, 1, &hPlain));      // not in that chain

  Stdout s;
  QxPrint("%soff%s", CBR, CNN);                  // screen is off
  QxScreenState(0);
  QxPrint("%son%s", CBR, CNN);
  QxPrint("12345678");                           // too long for the tiny hook
  // An inactive hook gets no text but stays in its chain, so it can still be detached further
  // down.
  hRaw.active = 0;
  QxPrint("x");
  EXPECT_EQ(s.Stop(), "\033[1;40;31mon\033[0m12345678x");

  // It has "off" although the screen was off, and lacks the "x" printed after it was made
  // inactive.
  EXPECT_EQ(raw.text, "\033[1;40;31moff\033[0m\033[1;40;31mon\033[0m12345678");
  EXPECT_EQ(follow.text, "\033[1;40;31mon\033[0m12345678x");
  EXPECT_EQ(plain.text, "offon12345678x");
  // Text that does not fit is withheld whole, not cut: "12345678" needs 9 bytes with its zero, so
  // the callback ran just once, for "x".
  EXPECT_EQ(tiny.text, "x");
  EXPECT_EQ(tiny.calls, 1);

  // All four have to be detached before the test returns, since the chains keep pointers to hooks
  // and buffers on this stack frame.
  EXPECT_TRUE(QxPrintHook(1, 1, &hFollow));      // detach from the middle
  EXPECT_FALSE(QxPrintHook(1, 1, &hFollow));
  EXPECT_TRUE(QxPrintHook(1, 1, &hRaw));
  EXPECT_TRUE(QxPrintHook(1, 1, &hTiny));
  EXPECT_TRUE(QxPrintHook(2, 1, &hPlain));
  QxPrint("%s", "");
  // Four calls for "off", "on", "12345678" and "x"; the print after the detach added none.
  EXPECT_EQ(plain.calls, 4);
}

TEST_F(Output, PrintIsBounded)
{
  std::string got;
  // Twice the print buffer, so a cut seen by the hook comes from QxPrint and not from the hook's
  // own size.
  char hb[2 * QX_OUTBUF_SIZE];
  // Assigns where the hooks test appends, so only the last text is kept.
  auto grab = [](char *text, void *user) { *static_cast<std::string *>(user) = text; };
  QXHOOK h{hb, sizeof hb, grab, &got, 1, 0, nullptr, nullptr};
  ASSERT_TRUE(QxPrintHook(2, 0, &h));

  std::string huge(3 * QX_OUTBUF_SIZE, 'x');
  Stdout s;
  QxPrint("%s%s|%s", CBG, huge.c_str(), huge.c_str());
  QxPrint("%0*d", 100000, 7);
  std::string screen = s.Stop();
  EXPECT_TRUE(QxPrintHook(2, 1, &h));

  // The limit covers the finished text with its zero, and colour sequences count. The sequence
  // here takes 10 characters, which leaves QX_OUTBUF_SIZE - 11 for the x's; the "|" and all after
  // it are lost.
  std::string cut = std::string(ansi[0x0A]) + std::string(QX_OUTBUF_SIZE - 1 - strlen(ansi[0x0A]), 'x');
  std::string zeros(QX_OUTBUF_SIZE - 1, '0');
  EXPECT_EQ(screen, cut + zeros);
  EXPECT_EQ(got, zeros);
}

TEST_F(Output, LogGetsStrippedTextWhileScreenIsOff)
{
  TempDir dir;
  Stdout s;
  EXPECT_TRUE(QxAppendToLogFile("run1"));
  EXPECT_STREQ(QxQueryLogName(), "run1.log");
  // From here to the next switch nothing reaches the screen, while the log goes on. Both printed
  // lines are thus missing from the capture but present in the file.
  QxScreenState(1);
  QxPrint("%sred%s and %sgreen%s\n", CBR, CNN, CBG, CNN);
  QxPrint("box \xc4\xc4\n");
  QxScreenState(0);
  // Preset to a value that neither flag can have, so a query that leaves them untouched is
  // noticed.
  u32 a7 = 9, re = 9;
  EXPECT_NE(QxQueryLogFile(&a7, &re), nullptr);
  EXPECT_EQ(a7, 1u);
  EXPECT_EQ(re, 0u);
  QxAppendToLogFile("");
  EXPECT_EQ(QxQueryLogName(), nullptr);
  EXPECT_EQ(QxQueryLogFile(nullptr, nullptr), nullptr);
  // no command line parsed: no "Appending" line
  EXPECT_EQ(s.Stop(), "Closing logfile   : 'run1.log'\n");
  // Colour sequences are gone and 0xC4 has become '-', although the 7-bit mode of the screen is
  // off: the log has its own flag, which the query above returned as 1.
  EXPECT_EQ(ReadFile("run1.log"), "red and green\nbox --\nClosing logfile   : 'run1.log'\n");
}

TEST_F(Output, DotReopensThePreviousLog)
{
  TempDir dir;
  const char *argv[] = {"zarvolin"};
  // With a command line parsed, opening a log writes an "Appending" line, which the expected files
  // below contain.
  ASSERT_EQ(QxaParseArgcArgv(1, const_cast<char **>(argv), "zarvolin", false, nullptr), 0u);
  Stdout s;
  EXPECT_TRUE(QxAppendToLogFile("first.txt"));   // an extension is kept
  QxPrint("one\n");
  // An empty name closes the log. The result tells whether a log is open afterwards, hence false.
  EXPECT_FALSE(QxAppendToLogFile(""));
  QxPrint("not logged\n");
  // The dot takes the last name that was in use and appends, so the text from before the close is
  // kept.
  EXPECT_TRUE(QxAppendToLogFile("."));
  QxPrint("two\n");
  // Opening another log closes the current one first; that is where the second "Closing" line in
  // first.txt comes from.
  EXPECT_TRUE(QxAppendToLogFile("second"));
  EXPECT_STREQ(QxQueryLogName(), "second.log");
  QxAppendToLogFile("");
  s.Stop();
  EXPECT_EQ(ReadFile("first.txt"),
            "Appending to log  : 'first.txt' (7-bit ASCII)\none\nClosing logfile   : 'first.txt'\n"
            "Appending to log  : 'first.txt' (7-bit ASCII)\ntwo\nClosing logfile   : 'first.txt'\n");
  EXPECT_EQ(ReadFile("second.log"),
            "Appending to log  : 'second.log' (7-bit ASCII)\nClosing logfile   : 'second.log'\n");
}

TEST_F(Output, LogOpenFailures)
{
  TempDir dir;
  // The link points to a file that does not exist. Had the open followed it, target.log would have
  // been created, which the access check at the end would notice.
  ASSERT_EQ(symlink("target.log", "link.log"), 0);
  Stdout s;
  EXPECT_FALSE(QxAppendToLogFile("no/such/dir/x"));
  EXPECT_FALSE(QxAppendToLogFile("link"));       // a symbolic link is not followed
  // Longer than a file name may be. The message shows the name as it was given, without an added
  // extension.
  std::string longName(300, 'n');
  EXPECT_FALSE(QxAppendToLogFile(longName.c_str()));
  EXPECT_EQ(s.Stop(), "Error opening log : 'no/such/dir/x.log'\n"
                      "Error opening log : 'link.log'\n"
                      "Error opening log : '" + longName + "'\n");
  EXPECT_EQ(access("target.log", F_OK), -1);
  EXPECT_EQ(QxQueryLogName(), nullptr);
}

TEST_F(Output, ReopenPerLineReportsFailureOnce)
{
  TempDir dir;
  Stdout s;
  QxSetLogReOpen(1);
  ASSERT_TRUE(QxAppendToLogFile("re"));
  QxPrint("a\n");
  QxPrint("b\n");
  // the file is reopened after every line: the line after a rename still goes
  // to the renamed file, the reopen then makes a new one
  ASSERT_EQ(rename("re.log", "old.log"), 0);
  QxPrint("c\n");
  ASSERT_EQ(rename("re.log", "c.log"), 0);
  // A directory under the log's name cannot be opened for writing, so the reopen fails even for a
  // user whom file permissions do not stop.
  ASSERT_EQ(mkdir("re.log", 0755), 0);           // now the reopen fails
  // Still reaches c.log through the handle that is open; only the reopen after it fails. The log
  // is then dropped, so "e" goes to the screen alone and the error is not repeated.
  QxPrint("d\n");
  QxPrint("e\n");
  EXPECT_EQ(QxQueryLogName(), nullptr);
  EXPECT_EQ(s.Stop(), "a\nb\nc\nd\n\nError re-opening  : 're.log'\ne\n");
  EXPECT_EQ(ReadFile("old.log"), "a\nb\nc\n");
  EXPECT_EQ(ReadFile("c.log"), "d\n");
}

TEST_F(Output, EightBitLogAfterSevenOff)
{
  // the log's 7-bit flag stays off for the rest of the run: run it apart
  TempDir dir;
  // The block runs in a child process, where a failed expectation would not reach the parent's
  // results, so all checks are folded into the exit code. The switch "-7-" makes the log 8-bit,
  // and reopening by "." keeps it so: 0xC4 is written unchanged both times.
  EXPECT_EXIT({
    bool parsed = QxaParseCommandString("log x -7-", true, nullptr) == 0;
    QxScreenState(1);
    bool ok = QxAppendToLogFile("x");
    QxPrint("\xc4|");
    QxAppendToLogFile(".");
    QxPrint("\xc4");
    QxAppendToLogFile("");
    ok = ok && ReadFile("x.log") == "Appending to log  : 'x.log' (8-bit ASCII)\n\xc4|Closing logfile   : 'x.log'\n"
                                    "Appending to log  : 'x.log' (8-bit ASCII)\n\xc4" "Closing logfile   : 'x.log'\n";
    exit(parsed && ok ? 0 : 1);
  }, ::testing::ExitedWithCode(0), "");
}

// Standard output on a pseudo terminal while it lives.
class StdoutOnPty {
public:
  // Each step that fails returns with saved_ still -1, which Ok() reports, and the destructor
  // closes whatever was opened by then. O_NOCTTY keeps the new terminal from becoming the
  // controlling one. Nothing reads the master side, so only short output may be printed while this
  // object lives.
  StdoutOnPty()
  {
    fflush(stdout);
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (slave_ < 0) return;
    saved_ = dup(STDOUT_FILENO);
    if (saved_ >= 0) dup2(slave_, STDOUT_FILENO);
  }
  // Standard output is put back before the terminal is closed, so later prints have a valid
  // target.
  ~StdoutOnPty()
  {
    fflush(stdout);
    if (saved_ >= 0) {
      dup2(saved_, STDOUT_FILENO);
      close(saved_);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool Ok() const { return saved_ >= 0; }
private:
  int master_ = -1, slave_ = -1, saved_ = -1;
};

TEST_F(Output, LibraryInitReadsTheSwitches)
{
  // Colours depend on standard output being a terminal, which a test run cannot count on; on a
  // file, the rows that expect 0x1B would fail.
  StdoutOnPty pty;
  ASSERT_TRUE(pty.Ok());
  struct Case { const char *sw; u8 screen; u8 ansiMode; u32 ascii7; };
  const Case cases[] = {
    {"-B-", 0, 0x1B, 0},
    {"-q",  1, 0,    0},
    {"-a",  0, 0,    0},
    {"/7",  0, 0x1B, 1},
    {"-7-", 0, 0x1B, 0},
    {"-q-", 0, 0x1B, 0},
  };
  // Each case starts from default settings and no parsed command, so the values checked come from
  // its own switch. Note that "-q" turns off both the screen and the colours, while "-a" leaves
  // the screen on.
  for (const Case &c : cases) {
    const char *argv[] = {"zarvolin", c.sw, "about"};
    ASSERT_EQ(QxaParseArgcArgv(3, const_cast<char **>(argv), "zarvolin", false, nullptr), 0u);
    EXPECT_EQ(QxLibraryInit(), 0u);
    EXPECT_EQ(QxScreenState(2), c.screen) << c.sw;
    EXPECT_EQ(QxGetAnsiMode(), c.ansiMode) << c.sw;
    EXPECT_EQ(QxGetAscii7Mode(), c.ascii7) << c.sw;
    QxaDropParsedCommand(true);
    QxScreenState(0);
    QxSetAnsiMode(0x1B);
    QxSetAscii7Mode(0);
  }
}

// The negated switches do not force colours on: when standard output is a file, the mode is 0 for
// each of them.
TEST_F(Output, LibraryInitNoColoursOffATerminal)
{
  for (const char *sw : {"-B-", "-a-", "-q-"}) {
    Stdout capture;                                // standard output on a file
    const char *argv[] = {"zarvolin", sw, "about"};
    ASSERT_EQ(QxaParseArgcArgv(3, const_cast<char **>(argv), "zarvolin", false, nullptr), 0u);
    EXPECT_EQ(QxLibraryInit(), 0u);
    EXPECT_EQ(QxGetAnsiMode(), 0) << sw;
    QxaDropParsedCommand(true);
    QxSetAnsiMode(0x1B);
  }
}

TEST_F(Output, HexDumpLayout)
{
  u8 data[20];
  // Gives bytes 0x30 to 0x43, which print as themselves; the 0x07 put in at index 5 must appear as
  // a dot in the text column.
  for (int i = 0; i < 20; i++) data[i] = (u8)(0x30 + i);
  data[5] = 0x07;
  QxSetAnsiMode(0);
  Stdout s;
  QxDisplayHex("lead\n", data, 20, 0);
  // Null data and a length of 0 print nothing at all, so the expected text holds the first dump
  // only.
  QxDisplHexDump(nullptr, 20);
  QxDisplHexDump(data, 0);
  EXPECT_EQ(s.Stop(),
            "lead\n"
            "-00000-  30 31 32 33 34 07 36 37  38 39 3a 3b 3c 3d 3e 3f [01234.6789:;<=>?]\n"
            "-00010-  40 41 42 43                                      [@ABC]\n");

  QxSetAnsiMode(0x1B);
  Stdout c;
  // The last argument is the offset shown for the first byte. Nine bytes end just after the middle
  // gap, and the rest is padded so that the text column stays in place.
  QxDisplayHex("", data, 9, 0x1F0);
  EXPECT_EQ(c.Stop(),
            "\033[1;40;30m-001F0-\033[0m  30 31 32 33 34 07 36 37  38"
            "                      \033[0;40;36m[\033[0m01234.678\033[0;40;36m]\033[0m\n");
}

TEST_F(Output, HexDumpByteOffsetMarker)
{
  std::string data(1040, 'A');
  // Makes the first line after the marker easy to recognise.
  data[1024] = 'B';
  QxSetAnsiMode(0);
  Stdout s;
  QxDisplayHex("", (const u8 *)data.data(), (u32)data.size(), 0x200);
  std::string out = s.Stop();
  const std::string a16 = "  41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41 [AAAAAAAAAAAAAAAA]\n";
  // The marker counts from the start of the data: it comes 1024 bytes in, at 0x200 + 1024 = 0x600
  // = 1536, and not at the label 0x400, which the dump passes earlier.
  EXPECT_NE(out.find("-005F0-" + a16 + "\x0c" "Byte offset: 1536\n-00600-  42 41"), std::string::npos) << out;
  EXPECT_EQ(out.find("Byte offset", out.find("Byte offset") + 1), std::string::npos);
  // 1040 bytes make 65 lines of 16, and the marker adds one.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 66);
}

TEST_F(Output, AscDump)
{
  // The zero byte is skipped and 0x1A ends the text, so 'e' is not shown. Null data or length 0
  // prints nothing, not even the lead text.
  const u8 text[] = {'a', 'b', 0, 'c', '\n', 'd', 0x1A, 'e'};
  Stdout s;
  QxDisplAscDump(">", text, sizeof text);
  QxDisplAscDump(">", nullptr, 4);
  QxDisplAscDump(">", text, 0);
  std::string big(3000, 'z');
  QxDisplAscDump("", (const u8 *)big.data(), (u32)big.size());
  EXPECT_EQ(s.Stop(), ">abc\nd" + big);
}

TEST_F(Output, AscDumpShowsControlsAsDots)
{
  // Tab, line feed and carriage return pass, as do high bytes such as 0x80 and 0xE9. Escape, bell,
  // backspace, 0x7F and 0x9B, which can start a sequence on 8-bit terminals, become dots, so
  // dumped data cannot steer the terminal. The length leaves out the literal's closing zero.
  const u8 text[] = "\x1b]0;pwned\x07\x1b[2J\x08\x7f\x9b\x01\x1f-t\tn\nr\r\x80\xe9~";
  Stdout s;
  QxDisplAscDump("", text, sizeof text - 1);
  EXPECT_EQ(s.Stop(), ".]0;pwned..[2J.....-t\tn\nr\r\x80\xe9~");
}

TEST_F(Output, ShowTxt)
{
  // Line breaks go between the entries, not after each one: the empty first entry gives the
  // leading break, the empty last one the closing break. The null pointer ends the list.
  const char *lines[] = {"", "  one", "two", "", nullptr};
  Stdout s;
  QxShowTxt(lines);
  QxShowTxt(nullptr);
  EXPECT_EQ(s.Stop(), "\n  one\ntwo\n");
}

TEST_F(Output, PrintableAndSafe)
{
  for (int b = 0; b < 256; b++) {
    char want = (b >= 0x20 && b < 0x7F) ? (char)b : '.';
    EXPECT_EQ(QxPrintable((char)b), want) << b;
    // QxPrintSafe replaces just these nine bytes, by 0xFA, and lets other controls such as 0x0B
    // through. QxPrintable is stricter and keeps only 0x20 to 0x7E.
    bool unsafe = b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 0x1A || b == 0x1B;
    EXPECT_EQ(QxPrintSafe((u8)b), unsafe ? 0xFA : b) << b;
  }
}

// The expected bytes are a std::string because they may contain zeros; such rows give the length
// explicitly.
struct MixedCase {
  const char *in;
  std::string bytes;
  const char *messages;
};

TEST_F(Output, MixedStrings)
{
  // Single quotes enclose hex digits, double quotes enclose text stored with a zero after each
  // character, and the rest is copied as it is, without leading blanks. So x'41 42'y"z" becomes x,
  // A, B, y, z and a zero: 6 bytes. In '0g1' the g is skipped and the digits around it still pair
  // up to 0x01.
  const MixedCase cases[] = {
    {"ab'0d0a'",         std::string("ab\r\n"),                 ""},
    {"\"ab\"",           std::string("a\0b\0", 4),              ""},
    {"   plain text",    std::string("plain text"),             ""},
    {"x'41 42'y\"z\"",   std::string("xABy" "z\0", 6),          ""},
    {"'4 1 fF'",         std::string("A\xff"),                  ""},
    {"'0g1'",            std::string("\x01"),                   "\nInvalid hex char in mixed string at char: g"},
    {"'abc'd",           std::string("\xab" "d"),               "\nSingle hex char in mixed string at char: c"},
    // a digit left alone at the end is dropped too, and said so
    {"'abc",             std::string("\xab"),                   "\nSingle hex char in mixed string at char: c"},
    {"\"a b",            std::string("a\0 \0b\0", 6),           ""},
    {"",                 std::string(),                         ""},
  };
  for (const MixedCase &c : cases) {
    char out[64];
    // The filler shows that the zero after the result is really written.
    memset(out, 0x55, sizeof out);
    Stdout s;
    bool bad = true;
    u32 n = QxFormatMixedStr(c.in, out, 0xFFFFFFFFu, &bad);
    EXPECT_EQ(s.Stop(), c.messages) << c.in;
    EXPECT_EQ(bad, c.messages[0] != 0) << c.in;   // what it skipped, it tells
    EXPECT_EQ(std::string(out, n), c.bytes) << c.in;
    EXPECT_EQ(out[n], 0) << c.in;
  }
  char small[3] = {1, 1, 1};
  // A full buffer gets no closing zero, and the cut may fall inside a two-byte character: 'b' is
  // kept without its zero. Callers have to go by the returned count.
  EXPECT_EQ(QxFormatMixedStr("\"abc\"", small, sizeof small), 3u);
  EXPECT_EQ(std::string(small, 3), std::string("a\0b", 3));
}

// The parser's printed texts go through QxPrint too.
TEST_F(Output, ParserTexts)
{
  // Covers each kind of value: -n a number with a unit, -s a quoted string, -f nothing, and the
  // text after ";" as comment. The listing below sorts the options by letter, not in the order
  // typed.
  ASSERT_EQ(QxaParseCommandString("cmd a -n:0x1f,s -s:'x y' -f ;note", true, nullptr), 0u);
  Stdout s;
  QxaShowParsedCommand(false);
  // Asking for the wrong kind of value is not an error: the default is returned and a line says
  // so.
  EXPECT_EQ(QxaOptionNum(QXA_CUR, 's', "Size", 7), 7u);
  EXPECT_STREQ(QxaOptionStr(QXA_CUR, 'n', "Name", "dflt"), "dflt");
  EXPECT_FALSE(QxaMutualX(QXA_CUR, 0, "fn", "", nullptr));
  EXPECT_EQ(s.Stop(),
            "\nQXA level: 1  nr of options: 3  nr of arguments: 2\n"
            " Comment : 'note'\n"
            " opt. -f : no value\n"
            " opt. -n : 31         = 0000001f  Unit: 's'\n"
            " opt. -s : 'x y'\n"
            " argv[ 0]: 'cmd'\n"
            " argv[ 1]: 'a'\n"
            " argc    :  2\n"
            "\nOption Size: \033[1;40;36m'-s'\033[0m has no NUMBER value, using default: 0x00000007 = 7\n"
            "\nOption Name: \033[1;40;36m'-n'\033[0m has no STRING value, using default: 'dflt'\n"
            "\n* You can only use one of the '-f' or '-n' options at the same time!");

  const char *argv[] = {"zarvolin", "-l:12"};
  QxaDropParsedCommand(true);
  ASSERT_EQ(QxaParseArgcArgv(2, const_cast<char **>(argv), "zarvolin", false, nullptr), 0u);
  // Goes on top of the first command line, which stays reachable as QXA_1ST. Its options are
  // called "Switch" in messages, and showing all levels lists the newest first.
  ASSERT_EQ(QxaParseCommandString("x", true, nullptr), 0u);
  QxSetAnsiMode(0);
  Stdout w;
  EXPECT_STREQ(QxaOptionStr(QXA_1ST, 'l', "zrv Logfile", "zrvquery"), "zrvquery");
  QxaShowParsedCommand(true);
  EXPECT_EQ(w.Stop(),
            "\nSwitch zrv Logfile: '-l' has no STRING value, using default: 'zrvquery'\n"
            "\nQXA level: 2  nr of options: 0  nr of arguments: 1\n"
            " argv[ 0]: 'x'\n"
            " argc    :  1\n"
            "\nQXA level: 1  nr of options: 1  nr of arguments: 1\n"
            " opt. -l : 12         = 0000000c  Unit: ' '\n"
            " argv[ 0]: 'zarvolin'\n"
            " argc    :  1\n");
}

// A long option is named as typed: its code (0x7C) printed as a character
// said '-|', and the engine's serial options showed a byte of no letter.
TEST_F(Output, ParserTextsNameLongOptions)
{
  ASSERT_EQ(QxaParseCommandString("cmd -menu:abc -trace", true, nullptr), 0u);
  Stdout s;
  // The option was given, but with a text value, so the number falls back to the default just as
  // for a one-letter option.
  EXPECT_EQ(QxaOptionNum(QXA_CUR, 0x7C, "Menu", 3), 3u);
  EXPECT_STREQ(QxaOptionStr(QXA_CUR, 0x7F, "Trace", "t"), "t");
  EXPECT_EQ(s.Stop(), "\nOption Menu: \033[1;40;36m'-menu'\033[0m has no NUMBER value, using default: 0x00000003 = 3\n"
                      "\nOption Trace: \033[1;40;36m'-trace'\033[0m has no STRING value, using default: 't'\n");
}

}  // namespace
