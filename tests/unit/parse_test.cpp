// The command and option parser: items, quoting, options, numbers, accessors.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses command strings and program argument vectors and compares what the parser stored with
// expected values. Most parsing tests flatten the resulting element to one line with Dump and
// match it against a table, while the others call the accessors directly. The parser keeps its
// elements and the number radix mask in global state, reached through handles such as QXA_CUR, so
// the fixture drops the elements and sets the mask to 0x2a before and after a test. Within a test
// the order of parse, read and drop matters, because a parse changes what the handles reach.
class Parser : public ::testing::Test {
protected:
  void SetUp() override { QxaDropParsedCommand(true); QxSetNumberRadix(0x2a); }
  void TearDown() override { QxaDropParsedCommand(true); QxSetNumberRadix(0x2a); }
};

// One line that shows everything the parser stored: the arguments joined by
// "|", the option count, each option as -c=<N number[,unit] | S'string' | V>
// with its long name in brackets, and the comment after " ;".
std::string Dump(QXA_ELEMENT *e)
{
  // A missing element gets its own text, so a parse that delivers nothing shows up as a mismatch
  // instead of a crash.
  if (e == nullptr) return "<none>";
  std::string s;
  for (u32 i = 0; i < e->argc; i++) {
    if (i) s += "|";
    s += e->argv[i];
  }
  // optc counts the options as they were given, not the filled slots: "x -a -a:5" has one slot for
  // 'a' but prints #2.
  s += " #" + std::to_string(e->optc);
  // Walking the slots prints options in character code order, not in the order typed, so expected
  // strings must list -B before -a.
  for (u32 i = 0; i < QXA_OPTIONS; i++) {
    const QXA_OPTION &o = e->opt[i];
    if (o.type == QXA_NONE) continue;
    // The slot index is the option's character code less QXA_FIRSTOPT. Codes from 0x7B up stand
    // for long names without a letter of their own, so they print as hex, for example \x7b for
    // -query.
    u32 c = QXA_FIRSTOPT + i;
    char cs[8];
    if (c < 0x7B) snprintf(cs, sizeof cs, "%c", (char)c);
    else          snprintf(cs, sizeof cs, "\\x%02x", c);
    s += std::string(" -") + cs + "=";
    if (o.type == QXA_NUMBER) {
      s += "N" + std::to_string(o.value.number);
      // A blank unit means that none was given. It is left out so that plain numbers stay short:
      // N5, but N16,s.
      if (o.unit != ' ') s += std::string(",") + (char)o.unit;
    } else if (o.type == QXA_STRING) {
      s += "S'" + std::string(o.value.string) + "'";
    } else {
      s += "V";
    }
    if (o.name) s += std::string("(") + o.name + ")";
  }
  if (e->comment[0]) s += std::string(" ;") + e->comment;
  return s;
}

struct ItemCase {
  const char *text;
  const char *dump;
};

// Passing true lets options follow arguments. A bare number is decimal here unless it holds hex
// letters, so 12ab gives 0x12ab = 4779. A unit of s or S turns a bare 10 into 16, while c, t, k, m
// and g leave it at 10. A prefix overrides both, so 0t10,s stays 10.
TEST_F(Parser, CommandItemsTable)
{
  const ItemCase cases[] = {
    // quotes
    {"cmd -a:'x y' b",              "cmd|b #1 -a=S'x y'"},
    {"cmd \"a b\" 'c;d'",           "cmd|a b|c;d #0"},
    {"cmd a\"b c\"d",               "cmd|ab cd #0"},
    {"cmd 'it\\'s' \\\"q",          "cmd|it's|\"q #0"},
    {"cmd 'a\"b' \"c'd\"",          "cmd|a\"b|c'd #0"},
    {"cmd 'open to end",            "cmd|open to end #0"},
    {"  cmd\t a  ",                 "cmd|a #0"},
    // ";" comments
    {"cmd a\\;b",                   "cmd|a;b #0"},
    {"cmd a;b c",                   "cmd|a #0 ;b c"},
    {"cmd a ; rest; more",          "cmd|a #0 ; rest; more"},
    {"; only a comment",            " #0 ; only a comment"},
    {"cmd -s:\"a;b\"",              "cmd #1 -s=S'a;b'"},
    // -x- -x+ -x:value and no value
    {"part -t-",                    "part #1 -t=N0"},
    {"part -B+ -Q",                 "part #2 -B=N1 -Q=V"},
    {"x -x:value",                  "x #1 -x=S'value'"},
    {"x -x:",                       "x #1 -x=V"},
    {"x -x:-",                      "x #1 -x=N0"},
    {"x -x5",                       "x #1 -x=N5"},
    {"x -x'a b'",                   "x #1 -x=S'a b'"},
    {"x -l:my.log",                 "x #1 -l=S'my.log'"},
    {"x --",                        "x #1 --=V"},
    {"x - -",                       "x|-|- #0"},
    {"x -a -a:5",                   "x #2 -a=N5"},
    {"x -a:str -a",                 "x #2 -a=V"},
    // long names
    {"x -query-",                   "x #1 -\\x7b=N0(query)"},
    {"x -QUERY",                    "x #1 -\\x7b=V(QUERY)"},
    {"x -trace:50",                 "x #1 -\\x7f=N50(trace)"},
    {"x -help",                     "x #1 -?=V(help)"},
    {"x -HeLp",                     "x #1 -?=V(HeLp)"},
    {"x -?",                        "x #1 -?=V"},
    {"x -disk:2",                   "x #1 -d=N2(disk)"},
    {"x -ab",                       "x #1 -a=V(ab)"},
    {"x -config:'a b'",             "x #1 -\\x86=S'a b'(config)"},
    // "/" inside a command is an argument
    {"x /a /b:3",                   "x|/a|/b:3 #0"},
    // option values are numbers of class 0x01 (decimal under 0x2a)
    {"x -v:10",                     "x #1 -v=N10"},
    {"x -v:0x10",                   "x #1 -v=N16"},
    {"x -v:0t10 -w:0n10",           "x #2 -v=N10 -w=N10"},
    {"x -v:0o17",                   "x #1 -v=N15"},
    {"x -v:1f",                     "x #1 -v=N31"},
    {"x -v:12ab",                   "x #1 -v=N4779"},
    {"x -v:abc",                    "x #1 -v=S'abc'"},
    // units
    {"x -v:10,s",                   "x #1 -v=N16,s"},
    {"x -v:10,S",                   "x #1 -v=N16,S"},
    {"x -v:0t10,s",                 "x #1 -v=N10,s"},
    {"x -v:10,c",                   "x #1 -v=N10,c"},
    {"x -v:10,t",                   "x #1 -v=N10,t"},
    {"x -v:10,k",                   "x #1 -v=N10,k"},
    {"x -v:10,m",                   "x #1 -v=N10,m"},
    {"x -v:10,g",                   "x #1 -v=N10,g"},
    {"x -v:0x10,g",                 "x #1 -v=N16,g"},
  };
  for (const ItemCase &c : cases) {
    QXA_ELEMENT *e = nullptr;
    EXPECT_EQ(QxaParseCommandString(c.text, true, &e), 0u) << c.text;
    EXPECT_EQ(Dump(e), c.dump) << "input: " << c.text;
    // The drop comes after Dump, which still reads the element, and keeps one case's items from
    // reaching the next.
    QxaDropParsedCommand(true);
  }
}

TEST_F(Parser, OptionsOnlyBeforeFirstArgumentWhenAsked)
{
  QXA_ELEMENT *e = nullptr;
  // With false the first argument ends option parsing. The command word does not count as that
  // argument, so -a is still an option, while -b after "arg" is stored as an argument.
  ASSERT_EQ(QxaParseCommandString("cmd -a arg -b", false, &e), 0u);
  EXPECT_EQ(Dump(e), "cmd|arg|-b #1 -a=V");
  // a leading dash item without command word is an argument: argc is still 0
  ASSERT_EQ(QxaParseCommandString("-a cmd", false, &e), 0u);
  EXPECT_EQ(Dump(e), "-a|cmd #0");
}

// The vector supplies argc through its size, so a row needs no separate count that could drift
// from its items.
struct ArgvCase {
  std::vector<const char *> argv;
  const char *dump;
};

// Here "/" also starts an option, but only before the first argument: "/q" sets q, whereas "/x"
// after "part" stays an argument. The items arrive already split, so ";" starts no comment and
// quotes around an argument are kept. Quotes around an option value are still removed.
TEST_F(Parser, ProgramCommandLineTable)
{
  const ArgvCase cases[] = {
    {{"zarvolin", "-d:0", "/q", "part", "-s", "/x"}, "prog|part|-s|/x #2 -d=N0 -q=V"},
    {{"zarvolin", "/?"},                            "prog #1 -?=V"},
    {{"zarvolin", "/help"},                         "prog #1 -?=V(help)"},
    {{"zarvolin", "-B-", "-t-", "-a", "about"},     "prog|about #3 -B=N0 -a=V -t=N0"},
    {{"zarvolin", "say", "'x y'", "a;b", "-q"},     "prog|say|'x y'|a;b|-q #0"},
    {{"zarvolin", "-l:'my file'", "-g:'1 2 '"},     "prog #2 -g=S'1 2 ' -l=S'my file'"},
    {{"zarvolin", "-query"},                        "prog #1 -\\x7b=V(query)"},
    {{"zarvolin", "a b", ""},                       "prog|a b| #0"},
    {{"zarvolin", "/"},                             "prog|/ #0"},
  };
  for (const ArgvCase &c : cases) {
    QXA_ELEMENT *e = nullptr;
    // The parser takes char ** but gets string literals, so it must not write through these
    // pointers. "prog" replaces argv[0] in the stored element.
    EXPECT_EQ(QxaParseArgcArgv((int)c.argv.size(), const_cast<char **>(c.argv.data()), "prog", false, &e), 0u);
    EXPECT_EQ(Dump(e), c.dump) << "first switch: " << (c.argv.size() > 1 ? c.argv[1] : "");
    QxaDropParsedCommand(true);
  }
  // without a program name argv[0] is kept
  const char *argv[] = {"/usr/bin/zarvolin"};
  QXA_ELEMENT *e = nullptr;
  ASSERT_EQ(QxaParseArgcArgv(1, const_cast<char **>(argv), nullptr, false, &e), 0u);
  EXPECT_EQ(Dump(e), "/usr/bin/zarvolin #0");
}

TEST_F(Parser, Errors)
{
  QXA_ELEMENT *e = nullptr;
  // A control character cannot name an option. The parse stops there with 226, yet still delivers
  // the element, so "b" is missing from the dump below.
  EXPECT_EQ(QxaParseCommandString("cmd a -\x01 b", true, &e), 226u);
  EXPECT_EQ(Dump(e), "cmd|a #0");                  // items before the error stay
  // Where char is signed this byte is negative, so it also checks that the range test holds for
  // codes above the last option.
  EXPECT_EQ(QxaParseCommandString("cmd -\xe9", true, &e), 226u);

  std::string many = "cmd";
  // With the command word this makes 33 items for 32 places: "cmd" is item 0 and a31 is item 31,
  // so a32 is the one that brings 227.
  for (int i = 1; i <= 32; i++) many += " a" + std::to_string(i);
  EXPECT_EQ(QxaParseCommandString(many.c_str(), true, &e), 227u);
  EXPECT_EQ(e->argc, 32u);
  EXPECT_STREQ(e->argv[31], "a31");

  // With no element left, storing an item is an error, but the readers answer with null, 0 or an
  // empty string. Callers of QxaArg can therefore use its result without a null test.
  QxaDropParsedCommand(true);
  EXPECT_EQ(QxaSetItem(QXA_CUR, "x"), 206u);
  EXPECT_EQ(QxaGetOption(QXA_CUR, 'a'), nullptr);
  EXPECT_EQ(QxaGetArgc(QXA_CUR), 0u);
  EXPECT_STREQ(QxaArg(0), "");
}

TEST_F(Parser, LongCommentIsCut)
{
  std::string text = "cmd ;" + std::string(400, 'c');
  QXA_ELEMENT *e = nullptr;
  ASSERT_EQ(QxaParseCommandString(text.c_str(), true, &e), 0u);
  // An overlong comment is shortened without an error: the parse returned 0 although 141 of the
  // 400 characters were dropped.
  EXPECT_EQ(strlen(e->comment), 259u);
  char buf[QXA_COMMENT];
  EXPECT_EQ(QxaGetComment(QXA_CUR, buf), buf);
  EXPECT_EQ(std::string(buf), std::string(259, 'c'));
  ASSERT_EQ(QxaParseCommandString("cmd", true, &e), 0u);
  // The newer command is now current and has no comment, which is reported as null and not as an
  // empty string.
  EXPECT_EQ(QxaGetComment(QXA_CUR, buf), nullptr);
}

struct NumberCase {
  const char *text;
  u32 cls;
  u32 mask;
  u32 value;
  // A blank means that a unit pointer is passed and the reader must report that it found no unit.
  char unit;   // 0: no unit pointer passed
};

// The mask and the number's class together choose hex or decimal for bare digits. Mask 0 gives
// decimal and a full mask gives hex. Under 0x2a a unit takes over from the caller's class: with
// QXA_CLASS_SN "10" is 16 but "10,k" is 10, and with QXA_CLASS_OPTION "10" is 10 but "10,s" is 16.
TEST_F(Parser, NumbersUnderTheRadixMask)
{
  const NumberCase cases[] = {
    {"10",     QXA_CLASS_OPTION, 0x2a, 10,     ' '},
    {"10",     QXA_CLASS_SN,     0x2a, 16,     ' '},
    {"10",     QXA_CLASS_SIZE,   0x2a, 10,     ' '},
    {"10",     QXA_CLASS_TYPE,   0x2a, 16,     ' '},
    {"10",     QXA_CLASS_UNIT,   0x2a, 10,     ' '},
    {"10",     QXA_CLASS_UNIT_S, 0x2a, 16,     ' '},
    {"0t10",   QXA_CLASS_SN,     0x2a, 10,     ' '},
    {"0N10",   QXA_CLASS_SN,     0x2a, 10,     ' '},
    {"0x10",   QXA_CLASS_OPTION, 0x2a, 16,     ' '},
    {"0XfF",   QXA_CLASS_OPTION, 0x2a, 255,    ' '},
    {"0o17",   QXA_CLASS_SN,     0x2a, 15,     ' '},
    {"0o19",   QXA_CLASS_SN,     0x2a, 0,      ' '},   // refused: 9 is no octal digit
    {"1f",     QXA_CLASS_OPTION, 0x2a, 31,     ' '},
    {"abc",    QXA_CLASS_SIZE,   0x2a, 0xabc,  ' '},
    {"12x",    QXA_CLASS_OPTION, 0x2a, 0,      ' '},   // refused: trailing letter
    {"xyz",    QXA_CLASS_SN,     0x2a, 0,      ' '},
    {"",       QXA_CLASS_SN,     0x2a, 0,      ' '},
    {"10,s",   QXA_CLASS_OPTION, 0x2a, 16,     's'},
    {"10,S",   QXA_CLASS_SIZE,   0x2a, 16,     'S'},
    {"10,k",   QXA_CLASS_SN,     0x2a, 10,     'k'},
    {"10,m",   QXA_CLASS_SN,     0x2a, 10,     'm'},
    {"10,c",   QXA_CLASS_SN,     0x2a, 10,     'c'},
    {"10,t",   QXA_CLASS_SN,     0x2a, 10,     't'},
    {"10,g",   QXA_CLASS_SN,     0x2a, 10,     'g'},
    {"1a,k",   QXA_CLASS_SIZE,   0x2a, 26,     'k'},
    {",s",     QXA_CLASS_OPTION, 0x2a, 0,      ' '},
    {"10,s",   QXA_CLASS_OPTION, 0x2a, 0,      0},   // no unit wanted: refused
    {"10",     QXA_CLASS_SN,     0,    10,     ' '},
    {"10,s",   QXA_CLASS_OPTION, 0,    10,     's'},
    {"10",     QXA_CLASS_OPTION, 0xFFFFFFFF, 16, ' '},
    {"10,k",   QXA_CLASS_SIZE,   0x04, 16,     'k'},
    {"4294967295", QXA_CLASS_OPTION, 0x2a, 4294967295u, ' '},
  };
  for (const NumberCase &c : cases) {
    QxSetNumberRadix(c.mask);
    // Starting from 0 shows that the reader itself writes the blank, even for text it refuses.
    u8 unit = 0;
    u32 v = QxaParseNumber(c.text, c.cls, c.unit ? &unit : nullptr);
    EXPECT_EQ(v, c.value) << c.text << " class " << c.cls << " mask " << c.mask;
    if (c.unit) {
      EXPECT_EQ((char)unit, c.unit) << c.text;
    }
  }
  EXPECT_EQ(QxaParseNumber(nullptr, QXA_CLASS_SN, nullptr), 0u);
}

// One reader for every typed number: what it refuses never reads as a
// number, and a command that carries one is refused and writes nothing.
TEST_F(Parser, HostileNumbersAreRefused)
{
  // The long decimals would look harmless if they wrapped: 0t4294967316 is 2^32 + 20 and would
  // become 20 in 32 bits, and 18446744073709551617 is 2^64 + 1 and would become 1. The rest have
  // stray characters, a missing digit part or an incomplete unit.
  const char *refused[] = {"4294967296", "0t4294967316", "0x100000000", "18446744073709551617",
                           "0t18446744073709551636", "xyz", "12xyz", "7 ", "0x", "0t", "", ",s", "5,",
                           "5,s1", "0o8", "/?", "-1"};
  for (const char *t : refused) {
    // The value starts at 7 so that the check for 0 proves a refusal overwrites the caller's
    // variable.
    u32 v = 7;
    EXPECT_EQ(QxaReadNumber(t, QXA_CLASS_SIZE, &v, nullptr), (QXRC)ZRV_BAD_VALUE) << t;
    EXPECT_EQ(v, 0u) << t;
  }
  u32 v = 0;
  u8 unit = 0;
  // This is the largest value that fits in 32 bits. The 0t prefix is needed because the unit s
  // would otherwise make the digits hex.
  EXPECT_EQ(QxaReadNumber("0t4294967295,s", QXA_CLASS_SIZE, &v, &unit), 0u);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  EXPECT_EQ(unit, 's');
  EXPECT_EQ(QxaReadNumber("10,xs", QXA_CLASS_SIZE, &v, &unit), 0u);   // format and unit letters
  // Of the two letters after the comma, the first is the one handed back.
  EXPECT_EQ(unit, 'x');

  const char *argv[] = {"zarvolin", "-G:abc", "-H:99999999999"};
  ASSERT_EQ(QxaParseArgcArgv(3, const_cast<char **>(argv), "zarvolin", false, nullptr), 0u);
  EXPECT_FALSE(QxaNumberRefused()) << "the program's own switches keep their defaults";
  struct { const char *line; bool refused; } lines[] = {
    {"move -e:0t18446744073709551617,s -B", true},
    {"move -e:4294967296", true},
    {"move -e:12xyz", true},
    {"move -e:1;c -B", true},          // the ';' would drop the rest of the line
    {"move -e:'1;c' -B", false},       // quoted it is a string value
    {"resize 7 -A-x", true},
    {"resize 7 -A+1", true},
    {"resize 7 -A- -B- -t:0x10,s", false},
    {"resize /?", false},
    {"log x;comment", false},          // a comment after an argument
  };
  for (const auto &l : lines) {
    // The parse returns 0 even for a line with a refused number. Code that runs a command must ask
    // QxaNumberRefused as well, since the return code does not tell.
    ASSERT_EQ(QxaParseCommandString(l.line, true, nullptr), 0u) << l.line;
    EXPECT_EQ(QxaNumberRefused(), l.refused) << l.line;
    // Passing false drops just this command and leaves the program's element in place. The refusal
    // goes with the command, so the next line starts without one.
    QxaDropParsedCommand(false);
  }
  // a lone "/?" asks for help as "-?" does, never an argument
  ASSERT_EQ(QxaParseCommandString("log /?", true, nullptr), 0u);
  // The count of 1 is the command word alone. Other slash items in a command, such as "/a", are
  // stored as arguments.
  EXPECT_EQ(QxaGetArgc(QXA_CUR), 1u);
  EXPECT_NE(QxaGetOption(QXA_CUR, '?'), nullptr);
  // a reader's refusal latches on the running command only
  EXPECT_EQ(QxaParseNumber("12xyz", QXA_CLASS_SN, nullptr), 0u);
  EXPECT_TRUE(QxaNumberRefused());
  QxaDropParsedCommand(false);
  EXPECT_FALSE(QxaNumberRefused());
  EXPECT_EQ(QxaParseNumber("", QXA_CLASS_SN, nullptr), 0u);   // not given: no refusal
  EXPECT_FALSE(QxaNumberRefused());
}

TEST_F(Parser, Handles)
{
  const char *argv[] = {"zarvolin", "-d:0", "part"};
  QXA_ELEMENT *prog = nullptr, *cmd = nullptr;
  ASSERT_EQ(QxaParseArgcArgv(3, const_cast<char **>(argv), "zarvolin", false, &prog), 0u);
  // only the program's element: handles 1 and 3 reach it, 2 nothing
  EXPECT_STREQ(QxaGetArgv(QXA_1ST, 1), "part");
  EXPECT_STREQ(QxaArg(1), "part");
  EXPECT_EQ(QxaGetArgc(QXA_PRV), 0u);

  // A second parse stacks a new element on the program's. The new one becomes current, and the
  // program's is now both first and previous.
  ASSERT_EQ(QxaParseCommandString("list -x", true, &cmd), 0u);
  EXPECT_EQ(QxaGetOption(QXA_1ST, 'd')->value.number, 0u);
  EXPECT_STREQ(QxaArg(0), "list");
  EXPECT_STREQ(QxaGetArgv(QXA_PRV, 0), "zarvolin");
  // An element pointer cast to QXA_HANDLE works as a handle too, and reaches that element whatever
  // the current one is.
  EXPECT_NE(QxaGetOption((QXA_HANDLE)cmd, 'x'), nullptr);
  EXPECT_EQ(QxaGetOption((QXA_HANDLE)prog, 'x'), nullptr);
  EXPECT_EQ(QxaGetOptc(QXA_CUR), 1u);
  // The codes 0x1F and 0x8F lie just outside the option range and must give null instead of
  // reading past the slots.
  EXPECT_EQ(QxaGetOption(QXA_CUR, 0x1F), nullptr);
  EXPECT_EQ(QxaGetOption(QXA_CUR, 0x8F), nullptr);

  // A re-parse replaces the current element and does not stack another. Otherwise the previous
  // handle would reach "list" below and not the program.
  ASSERT_EQ(QxaReParseCommand("fs fat -y"), 0u);
  EXPECT_STREQ(QxaArg(0), "fs");
  EXPECT_TRUE(QxaOption(QXA_CUR, 'y'));
  EXPECT_STREQ(QxaGetArgv(QXA_PRV, 0), "zarvolin");

  // Items are added to the current element by the same quoting and option rules as a parsed line,
  // so this becomes argument 2 after "fs" and "fat", without its quotes.
  ASSERT_EQ(QxaSetItem(QXA_CUR, "'a b'"), 0u);
  ASSERT_EQ(QxaSetItem(QXA_CUR, "-n:7"), 0u);
  EXPECT_STREQ(QxaArg(2), "a b");
  EXPECT_EQ(QxaOptionNum(QXA_CUR, 'n', nullptr, 0), 7u);

  // The result tells whether an element is left: true here, as the program's remains, and false
  // further down, when everything is dropped.
  EXPECT_TRUE(QxaDropParsedCommand(false));
  EXPECT_STREQ(QxaArg(0), "zarvolin");
  EXPECT_EQ(QxaNewParseElement(), 0u);
  EXPECT_EQ(QxaGetArgc(QXA_CUR), 0u);
  EXPECT_STREQ(QxaGetArgv(QXA_1ST, 0), "zarvolin");
  EXPECT_FALSE(QxaDropParsedCommand(true));
  EXPECT_EQ(QxaGetArgc(QXA_1ST), 0u);
}

TEST_F(Parser, ReParseOfItsOwnText)
{
  // the text handed to the re-parse may be the element's own argument
  ASSERT_EQ(QxaParseCommandString("'cl -x 5'", true, nullptr), 0u);
  // The outer quotes made the whole text argument 0, so the parser reads from storage it is about
  // to refill. It must take in the text before it clears the element.
  ASSERT_EQ(QxaReParseCommand(QxaArg(0)), 0u);
  EXPECT_STREQ(QxaArg(0), "cl");
  EXPECT_STREQ(QxaArg(1), "5");
}

TEST_F(Parser, OptionAccessors)
{
  ASSERT_EQ(QxaParseCommandString(
    "cmd -a -b:0 -c:5 -d:no -e:OFF -f:False -g:yes -h:n -i:0t0 -s:text -o:-", true, nullptr), 0u);
  // A bare option counts as yes and an absent one as no. A number is yes unless it is 0, and a
  // string goes by its word, so "OFF" is no but "text" is yes.
  const struct { char c; bool yes; } yes[] = {
    {'a', true}, {'b', false}, {'c', true}, {'d', false}, {'e', false}, {'f', false},
    {'g', true}, {'h', false}, {'i', false}, {'s', true}, {'o', false}, {'z', false},
  };
  for (auto &y : yes) EXPECT_EQ(QxaOptionYes(QXA_CUR, y.c), y.yes) << y.c;

  EXPECT_EQ(QxaOptionNum(QXA_CUR, 'c', nullptr, 9), 5u);
  // The default 9 comes back for a string, for an option without a value and for an absent one, so
  // the caller cannot tell these apart.
  EXPECT_EQ(QxaOptionNum(QXA_CUR, 's', nullptr, 9), 9u);
  EXPECT_EQ(QxaOptionNum(QXA_CUR, 'a', nullptr, 9), 9u);
  EXPECT_EQ(QxaOptionNum(QXA_CUR, 'z', nullptr, 9), 9u);
  EXPECT_STREQ(QxaOptionStr(QXA_CUR, 's', nullptr, "def"), "text");
  EXPECT_STREQ(QxaOptionStr(QXA_CUR, 'c', nullptr, "def"), "def");
  EXPECT_STREQ(QxaOptionStr(QXA_CUR, 'z', nullptr, "def"), "def");

  char buf[8] = "keep";
  // An absent option leaves the buffer as it was, so a caller can put its default there first.
  EXPECT_STREQ(QxaOptionAsString(QXA_CUR, 'z', sizeof buf, buf), "keep");
  // A number is padded with zeros to fill the given size less the terminator: size 6 gives five
  // digits.
  EXPECT_STREQ(QxaOptionAsString(QXA_CUR, 'c', 6, buf), "00005");
  EXPECT_STREQ(QxaOptionAsString(QXA_CUR, 's', 3, buf), "te");
  EXPECT_STREQ(QxaOptionAsString(QXA_CUR, 's', sizeof buf, buf), "text");
}

// Verbosity takes a word or a number and is 1 without a value. For the error strategy the batch
// flag changes only the default, 'q' instead of 'c', which applies when -E is absent, has no value
// or is 0. An explicit choice such as -E:c holds in both modes.
TEST_F(Parser, VerbosityAndErrorStrategy)
{
  const struct { const char *cmd; u32 verbosity; u32 eNoBatch; u32 eBatch; } cases[] = {
    {"x",             1, 'c', 'q'},
    {"x -O:v -E:c",   2, 'c', 'c'},
    {"x -O:Yes -E:Q", 2, 'q', 'q'},
    {"x -O:quiet -E:Ignore", 0, 'i', 'i'},
    {"x -O:x -E:1",   3, 'i', 'i'},
    {"x -O:max -E:0", 4, 'c', 'q'},
    {"x -O:normal -E",1, 'c', 'q'},
    {"x -O:3",        3, 'c', 'q'},
    {"x -O",          1, 'c', 'q'},
  };
  for (auto &c : cases) {
    ASSERT_EQ(QxaParseCommandString(c.cmd, true, nullptr), 0u);
    EXPECT_EQ(QxaOutputVerbosity('O'), c.verbosity) << c.cmd;
    EXPECT_EQ(QxaErrorStrategy('E', false), c.eNoBatch) << c.cmd;
    EXPECT_EQ(QxaErrorStrategy('E', true), c.eBatch) << c.cmd;
    QxaDropParsedCommand(true);
  }
}

TEST_F(Parser, ArgString)
{
  ASSERT_EQ(QxaParseCommandString("cmd a bb ccc", true, nullptr), 0u);
  char buf[64];
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 1, 0, sizeof buf, buf), "a bb ccc");
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 0, 2, sizeof buf, buf), "cmd a");
  // The end index is exclusive, so 2 to 3 is a single argument, and an end of 0 means up to the
  // last one.
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 2, 3, sizeof buf, buf), "bb");
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 4, 0, sizeof buf, buf), "");
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 0xFFFF, 0, sizeof buf, buf), "cmd a bb ccc");
  // the total stays below size-1
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 0, 0, 10, buf), "cmd a bb");
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 0, 0, 9, buf), "cmd a");
  // The first item is cut to fit, here to two characters and the terminator, whereas later items
  // that do not fit are left out whole.
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 3, 0, 3, buf), "cc");
  QxaDropParsedCommand(true);
  EXPECT_EQ(QxaGetArgString(QXA_CUR, 0, 0, sizeof buf, buf), nullptr);

  // with end 0xFFFF the options follow in character order and parse back the same
  ASSERT_EQ(QxaParseCommandString("run a -x:5 -s:'a b' -v -n:10,k -q:'x;y' -B-", true, nullptr), 0u);
  char all[128];
  // String values come out in double quotes, since a bare x;y would start a comment when parsed
  // again. A switch given as -B- is written as its number, -B:0.
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 0, 0xFFFF, sizeof all, all),
               "run a -B:0 -n:10,k -q:\"x;y\" -s:\"a b\" -v -x:5");
  QXA_ELEMENT *e = nullptr;
  ASSERT_EQ(QxaParseCommandString(all, true, &e), 0u);
  EXPECT_EQ(Dump(e), "run|a #6 -B=N0 -n=N10,k -q=S'x;y' -s=S'a b' -v=V -x=N5");
  // options that do not fit are left out, never cut
  EXPECT_STREQ(QxaGetArgString(QXA_CUR, 0, 0xFFFF, 20, all), "run a -B:0 -n:10,k");
}

// The second argument plus the number of listed options in use may be at most 1. With -a and -b
// set, "ac" gives 0 + 1 and passes, "ab" gives 0 + 2 and fails, and "b" with 1 gives 1 + 1 and
// fails. That argument also picks the wording, and the message buffer may be null.
TEST_F(Parser, MutualExclusion)
{
  ASSERT_EQ(QxaParseCommandString("x -a -b", true, nullptr), 0u);
  char msg[QXA_COMMENT];
  EXPECT_TRUE(QxaMutualX(QXA_CUR, 0, "ac", "x", msg));
  EXPECT_TRUE(QxaMutualX(QXA_CUR, 1, "cd", "x", msg));
  EXPECT_FALSE(QxaMutualX(QXA_CUR, 0, "ab", nullptr, nullptr));
  EXPECT_FALSE(QxaMutualX(QXA_CUR, 0, "abc", "ignored", msg));
  EXPECT_STREQ(msg, "You can only use one of the '-a', '-b' or '-c' options at the same time");
  EXPECT_FALSE(QxaMutualX(QXA_CUR, 1, "abcde", "with a store", msg));
  EXPECT_STREQ(msg, "You can't use the '-a', '-b', '-c', '-d' or '-e'\n  option with a store");
  EXPECT_FALSE(QxaMutualX(QXA_CUR, 1, "b", "here", msg));
  EXPECT_STREQ(msg, "You can't use the '-b' option here");
}

TEST_F(Parser, LongNameTable)
{
  EXPECT_STREQ(QxaOptionLongName(0x7B, nullptr), "query");
  EXPECT_STREQ(QxaOptionLongName(0x88, nullptr), "keyb");
  EXPECT_STREQ(QxaOptionLongName(0x89, nullptr), "");
  // Long names belong to the codes 0x7B to 0x8E. Outside them the result is null, while an unnamed
  // code inside gives an empty string.
  EXPECT_EQ(QxaOptionLongName(0x7A, nullptr), nullptr);
  EXPECT_EQ(QxaOptionLongName(0x8F, "x"), nullptr);
  EXPECT_STREQ(QxaOptionLongName(0x89, "lvmsnp"), "lvmsnp");
  // A name passed in replaces the stored one and is cut to 31 characters.
  EXPECT_STREQ(QxaOptionLongName(0x8E, std::string(40, 'n').c_str()), std::string(31, 'n').c_str());

  QXA_ELEMENT *e = nullptr;
  // The name registered above is matched without regard to case, and the element keeps the
  // spelling typed. The separate -l shows that the long name does not land in a letter's slot.
  ASSERT_EQ(QxaParseCommandString("lvm -LVMSNP:'my disk' -l", true, &e), 0u);
  EXPECT_EQ(Dump(e), "lvm #2 -l=V -\\x89=S'my disk'(LVMSNP)");
  // The name table outlives the test and TearDown does not reset it, so the names set here are
  // cleared by hand.
  QxaOptionLongName(0x89, "");
  QxaOptionLongName(0x8E, "");
}

// Text that is not recognised as a no counts as yes, even the empty string, but null is no.
// "Off-line" is no because it begins with "off", while "of" is too short to match and is yes.
TEST_F(Parser, Bool)
{
  const struct { const char *t; bool v; } cases[] = {
    {"0", false}, {"-", false}, {"no", false}, {"N", false}, {"false", false}, {"F", false},
    {"off", false}, {"OFF", false}, {"Off-line", false},
    {"1", true}, {"on", true}, {"yes", true}, {"true", true}, {"of", true}, {"", true},
  };
  for (auto &c : cases) EXPECT_EQ(QxaParseBool(c.t), c.v) << c.t;
  EXPECT_FALSE(QxaParseBool(nullptr));
}

}  // namespace
