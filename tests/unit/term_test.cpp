// Terminal flavours and the key tables of the Linux key reader.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The length is passed on explicitly, so a NUL byte can be decoded like any other.
u32 Decode(const std::string &bytes, u32 shift = 0)
{
  return QxLinuxDecodeKey((const u8 *)bytes.data(), (u32)bytes.size(), shift);
}

TEST(KeyTables, Shapes)
{
  // Entry count and entry size are both fixed here, so a lost table line or a changed layout shows
  // up before the sequence cases fail one by one.
  EXPECT_EQ(sizeof qxw_linuxkey, 109u * 8);
  EXPECT_EQ(sizeof qxw_linkey, 32u * 4 * 2);
  for (const QXL_KEYSEQ &k : qxw_linuxkey) {
    EXPECT_LT(k.index, QXL_KEYROWS);
    // A variant is 0, a single shift bit, or 8, which leaves the choice to the shift state given
    // by the caller.
    EXPECT_TRUE(k.variant == 0 || k.variant == 1 || k.variant == 2 || k.variant == 4 || k.variant == 8);
  }
}

TEST(KeyTables, Sequences)
{
  // The console sends the same bytes with and without Shift or Ctrl, so those cases differ only in
  // the shift argument. An octal escape ends after three digits, so "\0331" is Escape followed by
  // the digit 1. The NUL case needs the count constructor, as a literal would give an empty
  // string.
  struct Case { const char *name; std::string bytes; u32 shift; u32 key; } cases[] = {
    {"Escape", "\033", 0, 0x1B},
    {"Up", "\033[A", 0, 0x148},
    {"Shift+Up on the console", "\033[A", 1, 0x19},
    {"Ctrl+Up on the console", "\033[A", 4, 0x18D},
    {"Down", "\033[B", 0, 0x150},
    {"Right", "\033[C", 0, 0x14D},
    {"Left", "\033[D", 0, 0x14B},
    {"Home", "\033[1~", 0, 0x147},
    {"End xterm", "\033[F", 0, 0x14F},
    {"Delete", "\033[3~", 0, 0x153},
    {"Page Down", "\033[6~", 0, 0x151},
    {"F1 xterm", "\033OP", 0, 0x13B},
    {"F2 xterm", "\033OQ", 0, 0x13C},
    {"Shift+F1 xterm", "\033O2P", 0, 0x154},
    {"F1 console", "\033[[A", 0, 0x13B},
    {"F5", "\033[15~", 0, 0x13F},
    {"Shift+F5", "\033[15;2~", 0, 0x158},
    {"F12", "\033[24~", 0, 0x186},
    {"Alt+x", "\033x", 0, 0x12D},
    {"Alt+a", "\033a", 0, 0x11E},
    {"Alt+z", "\033z", 0, 0x12C},
    {"Alt+1", "\0331", 0, 0x178},
    {"Alt+0", "\0330", 0, 0x181},
    {"Alt+Enter", "\033\n", 0, 0x11C},
    {"Alt+Tab as Shift+Tab", "\033\t", 0, 0x10F},
    {"Alt+Backspace", "\033\x7f", 0, 0x10E},
    {"Alt+[ (a prefix of longer entries)", "\033[", 0, 0x11A},
    {"Alt+Up from xterm", "\033\033[A", 0, 0x198},
    {"unknown sequence", "\033[99;9Z", 0, 0},
    {"unknown short", "\033Z", 0, 0},
    {"too long for any entry", "\033[15;2~~", 0, 0},
    {"Enter (line feed)", "\n", 0, 0x0D},
    {"Ctrl+Enter on the console", "\n", 4, 0x0A},
    {"Tab", "\t", 0, 0x09},
    {"Shift+Tab on the console", "\t", 1, 0x10F},
    {"Backspace (DEL)", "\x7f", 0, 0x08},
    {"NUL", std::string(1, '\0'), 0, 0x103},
    {"plain letter", "j", 0, 'j'},
    {"carriage return as it is", "\r", 0, 0x0D},
  };
  for (const Case &c : cases) EXPECT_EQ(Decode(c.bytes, c.shift), c.key) << c.name;
}

TEST(KeyTables, Lookups)
{
  // A start value that is no variant, so the check of 8 below proves that the lookup wrote it.
  u32 mod = 99;
  EXPECT_EQ(QxLinuxKstring2Index((const u8 *)"[A", 2, &mod), 25u);
  EXPECT_EQ(mod, 8u);                                  // the shift state decides
  EXPECT_EQ(QxLinuxKstring2Index((const u8 *)"[Q", 2, &mod), (u32)QXL_NOINDEX);
  EXPECT_EQ(QxLinuxKstring2Index((const u8 *)"abcdefg", 7, &mod), (u32)QXL_NOINDEX);
  EXPECT_EQ(QxLinuxIndex2key(26, 0), 0x13Bu);
  EXPECT_EQ(QxLinuxIndex2key(26, 1), 0x154u);
  EXPECT_EQ(QxLinuxIndex2key(26, 4), 0x13Cu);
  EXPECT_EQ(QxLinuxIndex2key(26, 2), 0x155u);
  EXPECT_EQ(QxLinuxIndex2key(26, 5), 0x13Bu);          // a combination: the plain code
  // The table has rows 0 to 31; 32 is the first index past them and must give no key.
  EXPECT_EQ(QxLinuxIndex2key(32, 0), 0u);
}

// Runs qxwGetKeyEvent with standard input on a pseudo terminal.
class PtyKeys : public ::testing::Test {
protected:
  void SetUp() override
  {
    // O_NOCTTY keeps the pseudo terminal from becoming the controlling terminal of the test
    // program. The slave side can be opened only after grantpt and unlockpt.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    // The real standard input must be saved before dup2 replaces it, or TearDown could not put it
    // back.
    savedIn_ = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(slave_, STDIN_FILENO), STDIN_FILENO);
    // An abort left pending by an earlier test would otherwise be seen by the first QxAbort here.
    QxCancelAbort();
  }
  void TearDown() override
  {
    dup2(savedIn_, STDIN_FILENO);
    close(savedIn_);
    close(slave_);
    close(master_);
    QxCancelAbort();
  }
  void Send(const std::string &bytes)
  {
    // Bytes written to the master arrive on standard input as if typed. A failed assertion leaves
    // only Send, not the test that called it.
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    usleep(20000);   // let the line discipline pass it on
  }
  // TearDown also runs when SetUp stops halfway. Descriptors still at -1 then make dup2 and close
  // fail with EBADF, and standard input stays as it was.
  int master_ = -1, slave_ = -1, savedIn_ = -1;
};

TEST_F(PtyKeys, OneKeyPerPress)
{
  struct Case { const char *name; std::string bytes; u32 key; } cases[] = {
    {"Up", "\033[A", 0x148},
    {"F1", "\033OP", 0x13B},
    {"Alt+x", "\033x", 0x12D},
    {"letter", "y", 'y'},
    {"Enter", "\r", 0x0D},               // the terminal turns CR into LF
  };
  for (const Case &c : cases) {
    Send(c.bytes);
    EXPECT_TRUE(QxKeyWaiting()) << c.name;
    EXPECT_EQ(qxwGetKeyEvent(), c.key) << c.name;
    EXPECT_FALSE(QxKeyWaiting()) << c.name << ": the whole sequence was taken";
  }
  // Up, F1 and Alt+x all begin with the Escape byte, yet none of them may raise the abort.
  EXPECT_EQ(QxAbort(), 0u);
  Send("\033");
  EXPECT_EQ(qxwGetKeyEvent(), 0x1Bu);
  EXPECT_EQ(QxAbort(), 1u);                           // Escape leaves the abort pending

  // The terminal settings are given back after each key.
  struct termios t;
  ASSERT_EQ(tcgetattr(STDIN_FILENO, &t), 0);
  EXPECT_TRUE(t.c_lflag & ICANON);
  EXPECT_TRUE(t.c_lflag & ECHO);
}

// Bulk loops ask for Escape once per sector or cluster: on a terminal that
// must not cost a look at the keyboard (raw mode on and off, a poll) each
// time, and Escape must still be seen while such a loop runs.
TEST_F(PtyKeys, AbortPollingInABulkLoop)
{
  (void)QxClaimKeyboard();   // the engine's main thread owns it
  // The loop ends at the first abort, so a short time means something only together with a check
  // that nothing was seen.
  auto loop = [](u32 calls, u32 *seen) {
    const auto start = std::chrono::steady_clock::now();
    *seen = 0;
    for (u32 i = 0; i < calls && !*seen; i++) *seen = QxAbort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // 300000 looks took a second or so; the loop itself takes milliseconds
  struct Case { const char *name; std::string typed; } cases[] = {
    {"no key waiting", ""},
    {"a letter waiting", "x"},
  };
  for (const Case &c : cases) {
    QxCancelAbort();
    // The letter is left unread during the loop, so input is waiting all the time and must neither
    // slow the calls nor count as Escape.
    if (!c.typed.empty()) Send(c.typed);
    u32 seen = 0;
    // 0.25 s for 300000 calls leaves less than a microsecond for each, far too little for a change
    // of terminal mode every time.
    EXPECT_LT(loop(300000, &seen), 0.25) << c.name;
    EXPECT_EQ(seen, 0u) << c.name;
    while (QxKeyWaiting()) (void)qxwGetKeyEvent();
  }
  QxCancelAbort();
  Send("\033");
  u32 seen = 0;
  (void)loop(300000, &seen);
  // Escape is waiting before the loop starts. Calls that skip the keyboard may miss it for a
  // while, but one of the 300000 has to find it.
  EXPECT_EQ(seen, 1u) << "Escape pressed during the loop";
  QxCancelAbort();
}

TEST_F(PtyKeys, CollectorIsBounded)
{
  // A flood after Escape is not swallowed whole: at most 64 bytes make the
  // key (no table entry, so 0), the rest stays for later reads.
  Send("\033" + std::string(199, 'a'));
  EXPECT_EQ(qxwGetKeyEvent(), 0u);
  EXPECT_TRUE(QxKeyWaiting());
  // 200 bytes were sent and at most 64 taken, so at least 136 letters remain, and they are read
  // one by one as plain keys.
  EXPECT_EQ(qxwGetKeyEvent(), (u32)'a');
}

TEST(KeyReader, PipeGivesOneBytePerKeyAndNoPolling)
{
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  ASSERT_EQ(write(fds[1], "\033j", 2), 2);
  // With the write end closed, the third read below meets the end of input instead of waiting for
  // more.
  close(fds[1]);
  // The end-of-file mark of stdin stays set until it is cleared, so it is cleared before the test
  // and again after it.
  clearerr(stdin);
  EXPECT_FALSE(QxKeyWaiting());                       // no polling without a terminal
  // On a terminal these two bytes would be Alt+j; from a pipe they are two keys.
  EXPECT_EQ(qxwGetKeyEvent(), 0x1Bu);
  EXPECT_EQ(qxwGetKeyEvent(), (u32)'j');
  EXPECT_EQ(qxwGetKeyEvent(), 0u);                    // end of input
  dup2(saved, STDIN_FILENO);
  close(saved);
  close(fds[0]);
  clearerr(stdin);
  // Reading Escape can leave an abort pending, which must not reach the next test.
  QxCancelAbort();
}

// Terminal flavour by QXTERM, then TERM.
class Flavour : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The values are copied into strings, since a later setenv may invalidate the pointers from
    // getenv. The two flags keep an unset variable apart from an empty one.
    const char *q = getenv("QXTERM"), *t = getenv("TERM");
    hadQ_ = q != nullptr;
    hadT_ = t != nullptr;
    if (q) q_ = q;
    if (t) t_ = t;
  }
  void TearDown() override
  {
    if (hadQ_) setenv("QXTERM", q_.c_str(), 1); else unsetenv("QXTERM");
    if (hadT_) setenv("TERM", t_.c_str(), 1); else unsetenv("TERM");
    // The flavour is held in globals, so it is worked out again from the restored environment for
    // the tests that follow.
    EXPECT_EQ(QxScreenInitialize(), 0u);
  }
  bool hadQ_ = false, hadT_ = false;
  std::string q_, t_;
};

TEST_F(Flavour, Table)
{
  // A null qxterm means the variable is unset. The last two rows set both variables to show that
  // QXTERM wins over TERM.
  struct Case { const char *qxterm, *term; u8 flavour; const char *eA, *ae, *as; bool bright; } cases[] = {
    {nullptr, "xterm", QXL_XTERM, "\033(B\033)0", "\x0f", "\x0e", false},
    {nullptr, "vt220", QXL_VT220, "", "\033(B", "\033(0", false},
    {nullptr, "VT100", QXL_XTERM, "\033(B\033)0", "\x0f", "\x0e", false},
    {nullptr, "linux", QXL_CONSOLE, "", "\033[10m", "\033[11m", true},
    {nullptr, "screen", QXL_CONSOLE, "", "\033[10m", "\033[11m", true},
    {"vt220", "xterm", QXL_VT220, "", "\033(B", "\033(0", false},
    {"linux", "xterm", QXL_CONSOLE, "", "\033[10m", "\033[11m", true},
  };
  for (const Case &c : cases) {
    if (c.qxterm) setenv("QXTERM", c.qxterm, 1); else unsetenv("QXTERM");
    setenv("TERM", c.term, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QxScreenInitialize(), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "") << "no control bytes unless stdout is a terminal";
    EXPECT_EQ(qxlTerminal, c.flavour) << c.term;
    EXPECT_STREQ(qxlTermCap_eA, c.eA) << c.term;
    EXPECT_STREQ(qxlTermCap_ae, c.ae) << c.term;
    EXPECT_STREQ(qxlTermCap_as, c.as) << c.term;
    EXPECT_EQ(qxl16ColorsBg, c.bright) << c.term;
    // The console flavour passes 0xC4 through unchanged. The others turn it into 'q', which draws
    // a horizontal line in the character set chosen by "\033(0" or "\033)0".
    EXPECT_EQ(qxlTransTable[0xC4], c.flavour == QXL_CONSOLE ? 0xC4 : 'q') << c.term;
  }
  EXPECT_GE(QxScreenCols(), 1u);
  EXPECT_GE(QxScreenRows(), 1u);
}

}  // namespace
