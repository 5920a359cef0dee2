// Dialogs without a terminal: the answer is the next line of standard input,
// end of input answers No; abort polling.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Runs the confirm, message and prompt dialogs with a temporary file as standard input and
// compares their result, captured output and consumed input. SetUp creates the file and clears the
// abort flag, ANSI mode and screen state, which all tests in the process share. Input must come
// before each dialog, because it rewrites the file and reopens stdin on it. Rest then drains
// stdin, which shows exactly how many lines the dialog took.
class Prompts : public ::testing::Test {
protected:
  std::string path;
  void SetUp() override
  {
    char name[] = "/tmp/zarvo-prompt-XXXXXX";
    // mkstemp fills in the X's of name in place, so path may only be copied from it afterwards.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
    QxCancelAbort();
    QxSetAnsiMode(0);
    QxScreenState(0);
  }
  void TearDown() override
  {
    // Moves stdin off the temporary file before it is deleted, so later tests in this process meet
    // end of input instead of leftover text.
    freopen("/dev/null", "r", stdin);
    unlink(path.c_str());
    QxCancelAbort();
    QxSetAnsiMode(0x1B);
    QxScreenState(0);
  }
  // Standard input holds exactly this text.
  void Input(const std::string &text)
  {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    // Closing flushes the text to disk; the freopen below would otherwise find an empty file.
    fclose(f);
    ASSERT_NE(freopen(path.c_str(), "r", stdin), nullptr);
  }
  static std::string Rest()
  {
    std::string r;
    // An int keeps EOF apart from a character with the value 0xFF.
    int c;
    while ((c = fgetc(stdin)) != EOF) r += (char)c;
    return r;
  }
};

TEST_F(Prompts, ConfirmAnswersFromTheNextLine)
{
  struct Case { const char *input; bool yes; const char *echo; bool abort; const char *rest; };
  // Only the first character decides and is echoed, but the whole line is consumed: "J please"
  // echoes "J" and leaves nothing behind.
  const Case cases[] = {
    {"y\nnext\n",     true,  "y\n",      false, "next\n"},
    {"Y\n",           true,  "Y\n",      false, ""},
    {"j\n",           true,  "j\n",      false, ""},
    {"J please\n",    true,  "J\n",      false, ""},
    {"n\n",           false, "n\n",      false, ""},
    {"\n",            false, "\n",       false, ""},
    {"\x1b\n",        false, "Abort!\n", true,  ""},
    {"",              false, "\n",       false, ""},     // end of input: No
  };
  for (const Case &c : cases) {
    Input(c.input);
    // The Esc row leaves the abort flag set, and a set flag would answer the next question before
    // any input is read.
    QxCancelAbort();
    testing::internal::CaptureStdout();
    bool yes = QxConfirm(0, "Delete %s ? [Y/N] : ", "it");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(yes, c.yes) << c.input;
    EXPECT_EQ(out, std::string("\nDelete it ? [Y/N] : ") + c.echo) << c.input;
    EXPECT_EQ(QxAbort(), c.abort ? 1u : 0u) << c.input;
    EXPECT_EQ(Rest(), c.rest) << c.input;
  }
}

TEST_F(Prompts, PendingAbortAnswersWithoutReading)
{
  Input("y\n");
  // With the flag already set, the question is still printed, but the "y" must remain unread in
  // stdin.
  QxSetPendingAbort();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(QxConfirm(0, "Go ?"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nGo ?Abort!\n");
  EXPECT_EQ(Rest(), "y\n");
  EXPECT_EQ(QxAbort(), 1u);
  QxCancelAbort();
  EXPECT_EQ(QxAbort(), 0u);
}

TEST_F(Prompts, QuestionsShowWithTheScreenOff)
{
  Input("y\n");
  QxScreenState(1);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(QxConfirm(0, "Sure ?"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nSure ?y\n");
  EXPECT_EQ(QxScreenState(2), 1);
}

TEST_F(Prompts, LongQuestionsWrap)
{
  Input("n\n");
  // Screen columns less 12, at least 20: two words fit a line, three do not.
  int width = (int)QxScreenCols() - 12;
  if (width < 20) width = 20;
  // With 80 columns the width is 68 and a word has 33 characters: two words and a space take 67, a
  // third would need 101.
  std::string word((size_t)(width / 2 - 1), 'w');
  testing::internal::CaptureStdout();
  QxConfirm(0, "%s %s %s", word.c_str(), word.c_str(), word.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n" + word + " " + word + "\n" + word + "n\n");
}

TEST_F(Prompts, MessageWaitsForOneLine)
{
  struct Case { const char *input; bool ok; const char *rest; };
  const Case cases[] = {
    {" \nnext\n",   true,  "next\n"},
    {"\x1b\n",      false, ""},
    {"",            false, ""},       // end of input
  };
  for (const Case &c : cases) {
    Input(c.input);
    testing::internal::CaptureStdout();
    bool ok = QxMessage(true, 0, "Done");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, c.ok) << c.input;
    EXPECT_EQ(out, "\nDone\nPress [Space-bar] to continue ...\n") << c.input;
    EXPECT_EQ(Rest(), c.rest) << c.input;
  }
  // Without waiting nothing is read.
  Input("keep\n");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(QxMessage(false, 0, "Note"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nNote\n");
  EXPECT_EQ(Rest(), "keep\n");
}

TEST_F(Prompts, PromptValueDefaultAndEnd)
{
  struct Case { const char *input; const char *def; bool result; const char *value; const char *rest; };
  // The 11-byte buffer holds 10 characters and the terminator. The 13-character answer empties the
  // buffer, yet its line is consumed in full, so "next" comes after it.
  const Case cases[] = {
    {"new.zrv\nnext\n", "old",  true,  "new.zrv", "next\n"},
    {"\n",              "old",  true,  "old",     ""},
    {"\n",              "",     false, "",        ""},
    {"",                "old",  false, "",        ""},       // end of input: no value
    {"0123456789abc\nnext\n", "old", false, "",   "next\n"}, // longer than the buffer: not used
    {"0123456789\n",    "old",  true,  "0123456789", ""},     // exactly size - 1 characters
  };
  for (const Case &c : cases) {
    Input(c.input);
    char buf[11];
    snprintf(buf, sizeof buf, "%s", c.def);
    testing::internal::CaptureStdout();
    bool r = QxPrompt(0, sizeof buf, buf, "Script name ?");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result) << c.input;
    EXPECT_STREQ(buf, c.value) << c.input;
    // rfind with position 0 compares the beginning only; whatever the dialog prints after the
    // prompt is left open.
    EXPECT_EQ(out.rfind(std::string("\nScript name ?\n\nDefault on <Enter>: '") + c.def + "'\nor different value: \n", 0), 0u) << out;
    EXPECT_EQ(Rest(), c.rest) << c.input;
  }
}

TEST_F(Prompts, AbortPollingReadsNoPipe)
{
  // An Esc waiting in redirected input is data for a later dialog, so polling must neither report
  // it nor consume it.
  Input("\x1b\n");
  EXPECT_EQ(QxAbort(), 0u);        // standard input is no terminal: not polled
  EXPECT_EQ(Rest(), "\x1b\n");
}

}  // namespace
