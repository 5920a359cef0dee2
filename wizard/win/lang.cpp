/*
 * Reads KEY=text lines from the language files into two global lists and finds a text by searching
 * them from the top for its key. InitLanguage fills the lists and has to run before the first
 * lookup; until then LangLookup returns an empty string and LangText the key itself. LangCopy and
 * LangDup build on LangText, so they too fall back to the key, while TranslateChildren uses
 * LangLookup and leaves a caption without a translation alone. The lists have no lock, so loading
 * or resetting them must not overlap with a lookup in another thread.
 */
#include "wizard/win/lang.h"
#include "wizard/win/gui.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

std::vector<std::string> langDefault, langUser;
static bool langReady = false;

enum { LANG_LINE = 4096 };

// Rows without a code come first, as the table has always been searched.
const LanguageCode LanguageCodeTable[147] = {
    {"", 0x0000}, {"", 0x007F}, {"", 0x0400}, {"", 0x0800}, {"", 0x0436}, {"", 0x041C},
    {"", 0x042B}, {"", 0x044D}, {"", 0x042C}, {"", 0x082C}, {"", 0x042D}, {"", 0x0423},
    {"", 0x0445}, {"", 0x0402}, {"", 0x0455}, {"", 0x0403}, {"", 0x041A}, {"", 0x0405},
    {"", 0x0425}, {"", 0x0438}, {"", 0x0429}, {"", 0x0437}, {"", 0x0447}, {"", 0x0439},
    {"", 0x040E}, {"", 0x0421}, {"", 0x044B}, {"", 0x0860}, {"", 0x043F}, {"", 0x0457},
    {"", 0x0412}, {"", 0x0812}, {"", 0x0426}, {"", 0x0427}, {"", 0x0827}, {"", 0x042F},
    {"", 0x043E}, {"", 0x083E}, {"", 0x044C}, {"", 0x0458}, {"", 0x044E}, {"", 0x0861},
    {"", 0x0448}, {"", 0x0415}, {"", 0x0446}, {"", 0x044F}, {"", 0x0C1A}, {"", 0x081A},
    {"", 0x0459}, {"", 0x041B}, {"", 0x0424}, {"", 0x0430}, {"", 0x0449}, {"", 0x0444},
    {"", 0x044A}, {"", 0x041E}, {"", 0x0422}, {"", 0x0420}, {"", 0x0820}, {"", 0x0443},
    {"", 0x0843}, {"", 0x042A},
    {"ar", 0x0401}, {"ar", 0x0801}, {"ar", 0x0C01}, {"ar", 0x1001}, {"ar", 0x1401}, {"ar", 0x1801},
    {"ar", 0x1C01}, {"ar", 0x2001}, {"ar", 0x2401}, {"ar", 0x2801}, {"ar", 0x2C01}, {"ar", 0x3001},
    {"ar", 0x3401}, {"ar", 0x3801}, {"ar", 0x3C01}, {"ar", 0x4001},
    {"zh", 0x0404}, {"zh", 0x0804}, {"zh", 0x0C04}, {"zh", 0x1004}, {"zh", 0x1404},
    {"da", 0x0406},
    {"nl", 0x0413}, {"nl", 0x0813},
    {"en", 0x0409}, {"en", 0x0809}, {"en", 0x0C09}, {"en", 0x1009}, {"en", 0x1409}, {"en", 0x1809},
    {"en", 0x1C09}, {"en", 0x2009}, {"en", 0x2409}, {"en", 0x2809}, {"en", 0x2C09}, {"en", 0x3009},
    {"en", 0x3409},
    {"fi", 0x040B},
    {"fr", 0x040C}, {"fr", 0x080C}, {"fr", 0x0C0C}, {"fr", 0x100C}, {"fr", 0x140C}, {"fr", 0x180C},
    {"de", 0x0407}, {"de", 0x0807}, {"de", 0x0C07}, {"de", 0x1007}, {"de", 0x1407},
    {"el", 0x0408},
    {"iw", 0x040D},
    {"is", 0x040F},
    {"it", 0x0410}, {"it", 0x0810},
    {"ja", 0x0411},
    {"no", 0x0414}, {"no", 0x0814},
    {"pt", 0x0416}, {"pt", 0x0816},
    {"ro", 0x0418},
    {"ru", 0x0419},
    {"es", 0x040A}, {"es", 0x080A}, {"es", 0x0C0A}, {"es", 0x100A}, {"es", 0x140A}, {"es", 0x180A},
    {"es", 0x1C0A}, {"es", 0x200A}, {"es", 0x240A}, {"es", 0x280A}, {"es", 0x2C0A}, {"es", 0x300A},
    {"es", 0x340A}, {"es", 0x380A}, {"es", 0x3C0A}, {"es", 0x400A}, {"es", 0x440A}, {"es", 0x480A},
    {"es", 0x4C0A}, {"es", 0x500A},
    {"sw", 0x0441},
    {"sv", 0x041D}, {"sv", 0x081D},
    {"tr", 0x041F},
};

// Overlapping matches count: "aa" is found twice in "aaa". ReplaceAll steps over a whole match and
// would replace just one there.
int CountSubstr(const std::string &text, const std::string &find)
{
  if (find.empty()) return 0;
  int n = 0;
  for (size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + 1)) n++;
  return n;
}

std::string ReplaceAll(const std::string &text, const std::string &find, const std::string &repl)
{
  // This also catches an empty find, for which the count is 0; the loop below would otherwise
  // match without moving on and never end.
  if (CountSubstr(text, find) == 0) return text;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, find.size(), find) == 0) {
      out += repl;
      i += find.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string ProgramDir()
{
  std::string path = guiProgramPath();
  size_t cut = path.find_last_of("\\/");
  // The separator is kept, so callers append a file name directly. A path without one gives an
  // empty string, and the names are then relative to the current directory.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool LoadLanguageFile(std::vector<std::string> &list, const std::string &path, bool required)
{
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) {
    if (required) {
      std::string text = "Default language file \"" + path + "\" not found!";
      guiMessageBox(nullptr, text.c_str(), "Error", GUI_ICON_ERROR);
      guiExit(1);
    }
    return false;
  }
  char line[LANG_LINE];
  bool rest = false;     // the remainder of a line over the limit is dropped
  while (fgets(line, sizeof line, f) != nullptr) {
    size_t n = strlen(line);
    bool whole = n > 0 && line[n - 1] == '\n';
    bool skip = rest;
    // A line longer than the buffer arrives in pieces. Of 5000 characters the first 4095 are kept;
    // rest is then set, and the next piece is skipped and, as it ends the line, clears rest again.
    // A last line without a line break is complete, hence the feof test.
    rest = !whole && !feof(f);
    if (skip) continue;
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    // Comment lines and lines that start with a blank are dropped. Empty lines stay in the list
    // but never match, since a search prefix holds at least the "=".
    if (line[0] == '#' || line[0] == ' ' || line[0] == '\t') continue;
    // The escapes are expanded after the line end was trimmed, so a text that ends in a written \n
    // keeps that line break.
    std::string s = ReplaceAll(line, "\\t", "\t");
    s = ReplaceAll(s, "\\r", "\r");
    s = ReplaceAll(s, "\\n", "\n");
    list.push_back(s);
  }
  fclose(f);
  return true;
}

const char *LanguageCodeOf(unsigned id)
{
  for (const LanguageCode &row : LanguageCodeTable) {
    if (row.id == id) return row.code;
  }
  return nullptr;
}

const char *UserLanguageCode()
{
  return LanguageCodeOf(guiUserLanguageId());
}

// Tests by opening for reading, so a file that exists but cannot be read counts as absent.
static bool fileExists(const std::string &path)
{
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

void InitLanguage()
{
  if (langReady) return;
  // Set whether or not a user's file turns up, so a missing one is not tried again until
  // LangReset.
  langReady = true;
  std::string dir = ProgramDir();
  std::string def = dir + "MireloW_EN.LNG";
  if (!fileExists(def)) def = dir + "MireloW.LNG";
  LoadLanguageFile(langDefault, def, true);
  const char *code = UserLanguageCode();
  // Null means an unknown id and an empty code a language without a file; English is already the
  // default list. Id 0x0407 gives "de" and so MireloW_de.LNG.
  if (code != nullptr && strlen(code) >= 2 && strcasecmp(code, "EN") != 0) {
    LoadLanguageFile(langUser, dir + "MireloW_" + code + ".LNG", false);
  }
}

void LangReset()
{
  langDefault.clear();
  langUser.clear();
  langReady = false;
}

static bool lookIn(const std::vector<std::string> &list, const std::string &prefix, std::string &value)
{
  for (const std::string &line : list) {
    // The "=" in the prefix makes the key match as a whole: PROGRESSPAGE_CANCEL does not find the
    // line of PROGRESSPAGE_CANCELLED. If a key occurs twice in a list, the first line wins.
    if (line.compare(0, prefix.size(), prefix) == 0) {
      value = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

std::string LangLookup(const char *key)
{
  std::string prefix = std::string(key) + "=";
  std::string value;
  // A key with nothing after its "=" in the user's list counts as found, so the default list is
  // not asked.
  if (lookIn(langUser, prefix, value) || lookIn(langDefault, prefix, value)) return value;
  return std::string();
}

std::string LangText(const char *key)
{
  std::string v = LangLookup(key);
  return v.empty() ? std::string(key) : v;
}

void LangCopy(const char *key, unsigned size, char *buf)
{
  if (size == 0) return;
  snprintf(buf, size, "%s", LangText(key).c_str());
}

char *LangDup(const char *key)
{
  std::string v = LangText(key);
  // Cut to 4095 bytes, so the copy with its closing zero fits a buffer of LANG_LINE.
  if (v.size() > LANG_LINE - 1) v.resize(LANG_LINE - 1);
  return strdup(v.c_str());
}

// The caption a control was built with serves as its key. Only direct children are handled, so a
// nested container needs its own call.
void TranslateChildren(Control *c)
{
  for (Control *child : c->children) {
    if (child->caption.empty()) continue;
    std::string v = LangLookup(child->caption.c_str());
    if (v.empty()) continue;
    // Written directly instead of through setText, so no onChange handler runs. TRunPage
    // translates before guiShowTree, so guiUpdate must accept a control that has not been shown
    // yet.
    child->caption = v;
    guiUpdate(child, GC_TEXT);
  }
}
