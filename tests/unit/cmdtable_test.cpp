// Command tables: which row a typed word reaches, and the help lines.
#include "support/qxcmd.h"
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace {

QXRC one(const char *) { return 1; }
QXRC two(const char *) { return 2; }

constexpr QX_CMD table[] = {
  {nullptr,    0, nullptr, "Heading"},
  {"find",     4, one,     " FIND"},     // abbreviation row before the whole word
  {"findpath", 0, two,     " FINDPATH"},
  {"lvm",      3, one,     nullptr},
  {"gone",     0, nullptr, " GONE"},
  {nullptr,    0, nullptr, ""},
};

constinit QX_CMDHELP<std::size(table)> help = QxCmdHelp(table);

TEST(CommandTable, WordReachesItsRow)
{
  struct Case { const char *word; const char *row; };
  const Case cases[] = {
    {"findpath", "findpath"},   // whole word wins over an earlier abbreviation
    {"FINDPATH", "findpath"},
    {"find",     "find"},
    {"findx",    "find"},
    {"findpat",  "find"},
    {"fin",      nullptr},      // shorter than the letters asked for
    {"lvmshow",  "lvm"},
    {"LV",       nullptr},
    {"gone",     "gone"},
    {"gones",    nullptr},      // a whole-word row takes no longer word
    {"",         nullptr},
  };
  for (const Case &c : cases) {
    const QX_CMD *row = QxCmdFind(table, c.word);
    if (c.row == nullptr) {
      EXPECT_EQ(row, nullptr) << c.word;
    } else {
      ASSERT_NE(row, nullptr) << c.word;
      EXPECT_STREQ(row->word, c.row) << c.word;
    }
  }
  EXPECT_EQ(QxCmdFind(table, "gone")->handler, nullptr);   // not yet available
  EXPECT_EQ(QxCmdFind(table, nullptr), nullptr);
}

TEST(CommandTable, HelpLinesInRowOrderNullTerminated)
{
  const char *expect[] = {"Heading", " FIND", " FINDPATH", " GONE", ""};
  size_t n = 0;
  for (; help.line[n] != nullptr; n++) {
    ASSERT_LT(n, std::size(expect));
    EXPECT_STREQ(help.line[n], expect[n]);
  }
  EXPECT_EQ(n, std::size(expect));
}

}  // namespace
