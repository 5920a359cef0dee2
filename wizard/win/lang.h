// Language files: every text the Windows wizard shows is looked up by key
// in the default file (English) and the optional file of the user's
// language, whose values win.
#pragma once
#include <string>
#include <vector>

class Control;

struct LanguageCode {
  const char *code;     // ISO 639 code; empty: no file of its own
  unsigned    id;       // the system's language id
};
extern const LanguageCode LanguageCodeTable[147];

// The kept lines of each file, in file order.
extern std::vector<std::string> langDefault, langUser;

// Loads the default and the user's file once; a missing default file ends
// the program with code 1 after a message box.
void InitLanguage();
// Appends the kept lines of path to list; false when it cannot be opened
// (a required file then ends the program).
bool LoadLanguageFile(std::vector<std::string> &list, const std::string &path, bool required);
std::string LangLookup(const char *key);
std::string LangText(const char *key);
void  LangCopy(const char *key, unsigned size, char *buf);
char *LangDup(const char *key);       // free() it
void  TranslateChildren(Control *c);
// The code of the user's language, or null when the id is not in the table.
const char *UserLanguageCode();
const char *LanguageCodeOf(unsigned id);
std::string ProgramDir();
int  CountSubstr(const std::string &text, const std::string &find);
std::string ReplaceAll(const std::string &text, const std::string &find, const std::string &repl);
// Forgets both lists, so InitLanguage runs again (tests).
void LangReset();
