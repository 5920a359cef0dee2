// The Windows wizard's language files, read from small files in a
// temporary program folder over the headless window body.
#include <gtest/gtest.h>
#include "wizard/win/gui_headless.h"
#include "wizard/win/lang.h"
#include "tests/unit/testdirs.h"
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives a test an empty program folder and unloaded language tables, and clears both away at the
// end of the scope. Files have to be put in before InitLanguage, which reads them once. The
// language id is not reset here, so a test that depends on it sets it itself.
struct LangFolder {
  fs::path dir;
  explicit LangFolder(const char *name)
  {
    dir = FreshScratchFolder(fs::temp_directory_path() / ("zarvo-winlang-" + std::to_string(getpid()) + "-" + name));
    headless.programPath = (dir / "MireloW.exe").string();
    headless.messages.clear();
    LangReset();
  }
  ~LangFolder()
  {
    LangReset();
    fs::remove_all(dir);
  }
  // Binary mode keeps the line ends exactly as the test wrote them, which the CRLF case relies on.
  void Put(const char *name, const std::string &text) const { std::ofstream(dir / name, std::ios::binary) << text; }
};

}  // namespace

TEST(WinWizardLanguage, FilesAndLookupOverATableOfCases)
{
  struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    unsigned    langId;
    const char *key;
    const char *want;     // LangText of key
  };
  // The lookup goes from the user's file to the default file and then to the key itself, so a
  // missing text shows up as its key. The first line with the key decides even when its value is
  // empty: "A=" followed by "A=later" gives "A". Polish is in the table with an empty code, and
  // the file MireloW_.LNG must not be opened for it.
  const Case cases[] = {
      {"default file with _EN wins over the plain one",
       {{"MireloW_EN.LNG", "BTN_EXIT=Exit\n"}, {"MireloW.LNG", "BTN_EXIT=Plain\n"}}, 0x0409, "BTN_EXIT", "Exit"},
      {"plain file when there is no _EN file", {{"MireloW.LNG", "BTN_EXIT=Plain\n"}}, 0x0409, "BTN_EXIT", "Plain"},
      {"user file wins", {{"MireloW_EN.LNG", "BTN_EXIT=Exit\n"}, {"MireloW_de.LNG", "BTN_EXIT=Beenden\n"}}, 0x0407,
       "BTN_EXIT", "Beenden"},
      {"key missing in the user file comes from the default",
       {{"MireloW_EN.LNG", "A=1\nB=2\n"}, {"MireloW_de.LNG", "A=eins\n"}}, 0x0407, "B", "2"},
      {"user file of a variant of German", {{"MireloW_EN.LNG", "A=1\n"}, {"MireloW_de.LNG", "A=eins\n"}}, 0x0807,
       "A", "eins"},
      {"Hebrew is iw", {{"MireloW_EN.LNG", "A=1\n"}, {"MireloW_iw.LNG", "A=aleph\n"}}, 0x040D, "A", "aleph"},
      {"Polish has no file of its own", {{"MireloW_EN.LNG", "A=1\n"}, {"MireloW_.LNG", "A=x\n"}}, 0x0415, "A", "1"},
      {"English loads no user file", {{"MireloW_EN.LNG", "A=1\n"}, {"MireloW_en.LNG", "A=user\n"}}, 0x0409, "A", "1"},
      {"an id not in the table loads none", {{"MireloW_EN.LNG", "A=1\n"}}, 0x1234, "A", "1"},
      {"escapes", {{"MireloW_EN.LNG", "A=x\\ty\\r\\nz\\\\n\n"}}, 0x0409, "A", "x\ty\r\nz\\\n"},
      {"blank-led and # lines are skipped", {{"MireloW_EN.LNG", " A=blank\n#A=hash\n\tA=tab\nA=kept\n"}}, 0x0409,
       "A", "kept"},
      {"first definition wins", {{"MireloW_EN.LNG", "A=first\nA=second\n"}}, 0x0409, "A", "first"},
      {"a key without = never matches", {{"MireloW_EN.LNG", "A\nAB=other\n"}}, 0x0409, "A", "A"},
      {"an empty value gives the key", {{"MireloW_EN.LNG", "A=\nA=later\n"}}, 0x0409, "A", "A"},
      {"a longer key is not the key", {{"MireloW_EN.LNG", "AB=x\n"}}, 0x0409, "A", "A"},
      {"CRLF line ends", {{"MireloW_EN.LNG", "A=crlf\r\nB=2\r\n"}}, 0x0409, "A", "crlf"},
      {"unknown key shows as itself", {{"MireloW_EN.LNG", "A=1\n"}}, 0x0409, "NO_SUCH_KEY", "NO_SUCH_KEY"},
  };
  for (const Case &c : cases) {
    // Made anew in each round, so no file or loaded text of one case reaches the next.
    LangFolder f("table");
    for (const auto &[name, text] : c.files) f.Put(name.c_str(), text);
    headless.languageId = c.langId;
    InitLanguage();
    EXPECT_EQ(LangText(c.key), c.want) << c.name;
    char *dup = LangDup(c.key);
    EXPECT_STREQ(dup, c.want) << c.name;
    // LangDup returns a copy that belongs to the caller and is released with free, not delete.
    free(dup);
  }
}

TEST(WinWizardLanguage, CodesOfTheTable)
{
  struct Case {
    unsigned    id;
    const char *code;     // null: not in the table
  };
  // Two different answers mean that no user file is loaded: an empty code for a language the table
  // knows, and null for an id it does not hold.
  const Case cases[] = {{0x0407, "de"}, {0x0C07, "de"}, {0x040D, "iw"}, {0x0409, "en"}, {0x3409, "en"},
                        {0x500A, "es"}, {0x0411, "ja"}, {0x081D, "sv"}, {0x0415, ""},   {0x0000, ""},
                        {0x042A, ""},   {0x1234, nullptr}};
  for (const Case &c : cases) {
    const char *got = LanguageCodeOf(c.id);
    if (c.code == nullptr) {
      EXPECT_EQ(got, nullptr) << std::hex << c.id;
    } else {
      ASSERT_NE(got, nullptr) << std::hex << c.id;
      EXPECT_STREQ(got, c.code) << std::hex << c.id;
    }
  }
  // Every id once, the codes two lower-case letters.
  std::map<unsigned, int> seen;
  for (const LanguageCode &row : LanguageCodeTable) {
    // The map starts each id at 0 and the check sees the value before the increment, so a second
    // row with the same id reads 1 and fails.
    EXPECT_EQ(seen[row.id]++, 0) << std::hex << row.id;
    size_t n = strlen(row.code);
    EXPECT_TRUE(n == 0 || (n == 2 && islower((unsigned char)row.code[0]) && islower((unsigned char)row.code[1])));
  }
}

TEST(WinWizardLanguage, SecondInitDoesNothingAndCopyIsBounded)
{
  LangFolder f("init");
  f.Put("MireloW_EN.LNG", "A=first run\n");
  InitLanguage();
  // The file changes after the first load, so the old text below proves that the second call did
  // not read it again.
  f.Put("MireloW_EN.LNG", "A=changed\n");
  InitLanguage();
  EXPECT_EQ(LangText("A"), "first run");
  char buf[6];
  // Six bytes hold five characters and the ending zero, so "first run" is cut to "first".
  LangCopy("A", sizeof buf, buf);
  EXPECT_STREQ(buf, "first");
}

TEST(WinWizardLanguage, LongLineIsCutNotSplit)
{
  LangFolder f("long");
  // The line is over 5000 characters long and has another key and value in the part that gets cut
  // off.
  f.Put("MireloW_EN.LNG", "A=" + std::string(5000, 'x') + "=B=tail\nC=next\n");
  InitLanguage();
  // The rest of the over-long line does not become a line of its own.
  EXPECT_EQ(LangText("B"), "B");
  EXPECT_EQ(LangText("C"), "next");
  // 4095 characters of a line are kept, and the key with its equals sign takes two of them.
  EXPECT_EQ(LangText("A").size(), 4095u - 2);
}

TEST(WinWizardLanguage, TranslateChildrenReplacesKeysOnly)
{
  LangFolder f("translate");
  f.Put("MireloW_EN.LNG", "KEY_ONE=One\nEMPTY=\n");
  InitLanguage();
  Control frame(GK_FRAME, nullptr, 1, {0, 0, 10, 10});
  // Five captions for five outcomes: a key with a text, plain text that is no key, a key with an
  // empty value, which keeps its caption, an empty caption, and a known key one level too deep.
  Control *a = new Control(GK_LABEL, &frame, 2, {0, 0, 1, 1}, "KEY_ONE");
  Control *b = new Control(GK_LABEL, &frame, 3, {0, 0, 1, 1}, "Not a key");
  Control *c = new Control(GK_LABEL, &frame, 4, {0, 0, 1, 1}, "EMPTY");
  Control *d = new Control(GK_LABEL, &frame, 5, {0, 0, 1, 1}, "");
  Control *inner = new Control(GK_LABEL, a, 6, {0, 0, 1, 1}, "KEY_ONE");
  TranslateChildren(&frame);
  EXPECT_EQ(a->caption, "One");
  EXPECT_EQ(b->caption, "Not a key");
  EXPECT_EQ(c->caption, "EMPTY");
  EXPECT_EQ(d->caption, "");
  EXPECT_EQ(inner->caption, "KEY_ONE");      // direct children only
}

TEST(WinWizardLanguage, ReplaceAllAndCountSubstr)
{
  struct Case {
    const char *text, *find, *repl, *want;
    int count;
  };
  // The count includes overlapping finds while the replacing does not: "aaa" holds "aa" at 0 and
  // at 1, yet only the first is replaced, giving "ba". The last case shows that inserted text is
  // not searched again, since "abcabc" contains the text looked for.
  const Case cases[] = {
      {"a\\tb\\t", "\\t", "\t", "a\tb\t", 2}, {"aaa", "aa", "b", "ba", 2}, {"none", "x", "y", "none", 0},
      {"", "x", "y", "", 0},                  {"xx", "x", "", "", 2},      {"abc", "abc", "abcabc", "abcabc", 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CountSubstr(c.text, c.find), c.count) << c.text;
    EXPECT_EQ(ReplaceAll(c.text, c.find, c.repl), c.want) << c.text;
  }
}

TEST(WinWizardLanguageDeathTest, MissingDefaultFileEndsWithCodeOne)
{
  // In this style gtest starts the test program again for the child and runs this test there from
  // its beginning, so the child builds its own folder under its own process id.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LangFolder f("missing");
  // A user file alone is not enough, even when it fits the language id: without a default file the
  // program ends.
  f.Put("MireloW_de.LNG", "A=eins\n");
  headless.languageId = 0x0407;
  // The message names the plain MireloW.LNG, the name tried after the one with _EN.
  EXPECT_EXIT(InitLanguage(), testing::ExitedWithCode(1), "Default language file \".*MireloW.LNG\" not found!");
}
