// Native script runner and external commands.
#include "support/qx.h"
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

// Runs a script by reading it line by line, filling in its parameters and passing each resulting
// command to a handler supplied by the caller. QxsNativeRun keeps the settings of a run in a
// ScriptRun, and lines starting with two semicolons change them through applyPragma while the
// script runs. The rc of one command and the error strategy decide whether the next one runs, is
// asked about or ends the script. A script started by the handler comes back into QxsNativeRun, so
// a file-wide counter limits the depth. QxExternalCommand is a separate path that may ask first
// and then leaves the work to qxcExecStdOutFile.
static const char *runUsage[] = {
  "",
  "Run a SCRIPT-file with a sequence of commands to be executed",
  "",
  "usage:       RUN  scriptfile-name  [options] [arguments]",
  "",
  " Options:",
  "   -v      = verbose, show details about running the script",
  "   -p-     = no prompting and command-echo by the command handler",
  "   -p:1    = echo command by handler, but no prompting afterwards",
  "   -p:2    = no echo by handler, but prompting afterwards",
  "   -p:3    = echo before, and prompt after executing (default)",
  "   -E:i    = ignore errors, continue execution when RC is not 0",
  "   -E:q    = quit on any errors, exit  (default when in batch mode)",
  "   -E:c    = confirm by user on errors (default when interactive)",
  "   -s      = single-step, confirm each line before executing it",
  "   -q      = quit the program after executing the script",
  "",
  " Arguments : upto 9 arguments can be specified and can be used anywhere",
  "             in the script as '$1' to '$9' while $0 is the scriptname.",
  "             Arguments can be enclosed in single- or double-quotes",
  "             to allow embedded spaces or special characters.",
  "",
  nullptr
};

// A backslash escapes just these characters; before anything else, as in C:\dir, it is an ordinary
// character. That is why the callers look one character ahead.
static bool qxsEscapable(char c) { return c == '"' || c == '\'' || c == ';'; }

// A parameter stays one item after substitution: outside quotes it is quoted
// unless it holds only characters that never split or end a command (any
// separator character is quoted that way); inside a quote of the line that
// quote character is escaped.
static std::string qxsQuoteParam(const char *param, char openQuote)
{
  std::string q;
  // The line has a quote open here, so adding quotes would close it. With a double quote open, x"y
  // becomes x\"y while a single quote passes unchanged.
  if (openQuote != 0) {
    for (const char *p = param; *p; p++) {
      if (*p == openQuote || (*p == '\\' && qxsEscapable(p[1]))) q += '\\';
      q += *p;
    }
    return q;
  }
  bool plain = true;
  for (const char *p = param; *p && plain; p++) {
    plain = isalnum((unsigned char)*p) || strchr("._-/:\\+=,~", *p) != nullptr;
  }
  if (plain) return param;
  // Single quotes are taken when the value holds a double quote and no single one: 5" disk becomes
  // '5" disk' without escapes. With both kinds present, double quotes go around it and those
  // inside are escaped.
  char quote = (strchr(param, '"') != nullptr && strchr(param, '\'') == nullptr) ? '\'' : '"';
  size_t len = strlen(param);
  size_t end = len;
  while (end > 0 && param[end - 1] == '\\') end--;      // trailing backslashes go outside
  q += quote;
  for (size_t i = 0; i < end; i++) {
    char c = param[i];
    if (c == quote || (c == '\\' && i + 1 < end && qxsEscapable(param[i + 1]))) q += '\\';
    q += c;
  }
  q += quote;
  q.append(param + end, len - end);
  return q;
}

// The buffer out must hold QXS_LINE bytes. One digit is read after the $, so $10 is $1 followed by
// a 0, and a $ before anything else stays as it is. On failure out holds just the part that
// fitted, so the caller must not run it.
bool qxsSubstituteParams(const char *line, const char *const params[10], char *out)
{
  size_t n = 0;
  // Quotes inside an inserted value do not move this state: qxsQuoteParam has already balanced or
  // escaped them.
  char quote = 0;                     // quote of the line open at this point
  for (const char *p = line; *p; p++) {
    std::string value;
    const char *add = nullptr;
    size_t len = 1;
    if (p[0] == '$' && p[1] >= '0' && p[1] <= '9') {
      const char *given = params[p[1] - '0'];
      value = qxsQuoteParam(given != nullptr ? given : "", quote);
      // An absent or empty parameter leaves nothing in the line, not even a pair of quotes.
      if (given == nullptr || given[0] == 0) value.clear();
      add = value.c_str();
      len = value.size();
      p++;
    } else {
      add = p;
      // The pair is copied in one step, so an escaped quote neither opens nor closes a quoted
      // part.
      if (*p == '\\' && qxsEscapable(p[1])) {
        len = 2;
        p++;
      } else if (quote != 0) {
        if (*p == quote) quote = 0;
      } else if (*p == '"' || *p == '\'') {
        quote = *p;
      }
    }
    // One byte is kept for the terminating NUL: 259 characters fit, 260 do not.
    if (n + len >= QXS_LINE) {
      out[n] = 0;
      return false;
    }
    memcpy(out + n, add, len);
    n += len;
  }
  out[n] = 0;
  return true;
}

// One text line of a script: at most QXS_LINE-1 characters; a carriage
// return before the end of the line is dropped (CRLF files read like LF
// files), any other one counts as a blank. 0 end of file, 1 a line,
// 2 a line too long (consumed whole, so it never becomes two commands).
static int readScriptLine(FILE *f, char *buf)
{
  size_t n = 0;          // characters of the line, trailing CR excluded
  bool any = false;
  // A carriage return is held back until the next character shows whether it ended the line:
  // "ab\r\n" gives "ab", but "a\rb" gives "a b".
  bool pendingCr = false;
  bool tooLong = false;
  int c;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (pendingCr) {     // that CR was inside the line
      if (n < QXS_LINE - 1) buf[n] = ' ';
      else tooLong = true;
      n++;
      pendingCr = false;
    }
    if (c == '\r') {
      pendingCr = true;
      continue;
    }
    if (n < QXS_LINE - 1) buf[n] = (char)c;
    else tooLong = true;
    n++;
  }
  // A last line without a newline still counts as a line; 0 means that not one byte was left.
  if (!any) return 0;
  buf[n < QXS_LINE - 1 ? n : QXS_LINE - 1] = 0;
  return tooLong ? 2 : 1;
}

static bool fileFirstLine(FILE *f, char *buf)
{
  int r = readScriptLine(f, buf);
  return r != 0;
}

// A name with a slash of either kind says itself where the file is; a bare name has to be searched
// for and needs the check. The profile needs it even when given with a path, in upper or lower
// case.
bool qxsMustBeTrusted(const char *givenName)
{
  if (givenName == nullptr) return true;
  if (strcasecmp(QxGetBaseName(givenName), "profile.zrv") == 0) return true;
  return strchr(givenName, '/') == nullptr && strchr(givenName, '\\') == nullptr;
}

// Each output pointer may be NULL. rexx and desc are reset before the first possible failure, but
// full is written on success alone. desc needs QXS_DESC_SIZE bytes and full QX_PATH_SIZE. An empty
// file still validates, with an empty description.
bool QxsValidateScript(const char *name, bool *rexx, char *desc, char *full)
{
  char found[QX_PATH_SIZE];
  if (rexx) *rexx = false;
  if (desc) *desc = 0;
  if (name == nullptr || *name == 0) return false;
  FILE *f = QxFindAndOpenFile(name, found, sizeof found);
  if (f == nullptr) return false;
  char line[QXS_LINE];
  if (fileFirstLine(f, line)) {
    if (rexx) *rexx = strncmp(line, "/*", 2) == 0;
    if (desc) {
      // The description is the first line without its leading comment characters: ";; Show disk"
      // gives "Show disk".
      const char *d = line;
      while (*d == '/' || *d == '*' || *d == ';' || *d == ' ') d++;
      size_t n = strnlen(d, QXS_DESC_SIZE - 1);
      memcpy(desc, d, n);
      desc[n] = 0;
    }
  }
  fclose(f);
  if (full) snprintf(full, QX_PATH_SIZE, "%s", found);
  return true;
}

// State of one running script; scripts nest through the handler.
struct ScriptRun {
  FILE       *file = nullptr;
  u32         lineNr = 0;
  // These point into the strings of given, so a ScriptRun must not be copied or moved once they
  // are set.
  const char *param[10] = {};
  std::string given[10];
  std::string dflt[10];
  bool        hasDflt[10] = {};
  // Bit 0 asks the handler for the command echo and bit 1 for the prompt, so 3 means both.
  u32         level = 3;
  bool        verbose = false;
  bool        step = false;
  char        strategy = 'c';
  QXRC        lastRc = 0;
  bool        quit = false;

  // A non-empty value from the RUN command wins over a default set by the script.
  const char *effective(int d) const
  {
    if (param[d] != nullptr && *param[d] != 0) return param[d];
    if (hasDflt[d]) return dflt[d].c_str();
    return param[d];
  }
};

static void applyPragma(ScriptRun &r, const char *text)
{
  const char *word = text + 2;
  size_t wlen = strcspn(word, " ");
  const char *value = word + wlen;
  while (*value == ' ') value++;
  std::string w(word, wlen);

  if (strcasecmp(w.c_str(), "defaultparam") == 0) {
    if (value[0] < '0' || value[0] > '9') return;
    int d = value[0] - '0';
    // One separator character after the digit is skipped, whatever it is: "1=abc ; note" sets $1
    // to "abc". The test on value[1] keeps a lone digit from being read past its end.
    std::string t = (value[1] != 0) ? std::string(value + 2) : std::string();
    size_t semi = t.find(';');
    if (semi != std::string::npos) t.erase(semi);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (r.param[d] == nullptr || *r.param[d] == 0) {
      r.dflt[d] = t;
      r.hasDflt[d] = true;
      if (r.verbose) QxPrint("RUN set  $%d value : '%s'\n", d, t.c_str());
    }
  } else if (strcasecmp(w.c_str(), "verbose") == 0) {
    bool was = r.verbose;
    r.verbose = QxaParseBool(value);
    // Testing the old state too lets the switch to OFF still be reported.
    if (was || r.verbose) QxPrint("RUN set verbose   : %s\n", r.verbose ? "ON" : "OFF");
  } else if (strcasecmp(w.c_str(), "singlestep") == 0) {
    r.step = QxaParseBool(value);
    if (r.verbose) QxPrint("RUN set singlestep: %s\n", r.step ? "ON" : "OFF");
  } else if (strcasecmp(w.c_str(), "prompt") == 0) {
    if (value[0] < '0' || value[0] > '9') return;
    r.level = (u32)(value[0] - '0');
    if (r.verbose) QxPrint("RUN set prompting : %lu\n", (unsigned long)r.level);
  } else if (strcasecmp(w.c_str(), "error") == 0) {
    char c = (char)tolower((unsigned char)value[0]);
    if (c != 'i' && c != 'c' && c != 'q') return;
    r.strategy = c;
    if (r.verbose) QxPrint("RUN set error mode: '%c'\n", c);
  } else if (r.verbose) {
    QxPrint("RUN warning Pragma: '%s' unknown!\n", text);
  }
}

// Scripts may run scripts; a script that runs itself must end with a message,
// not exhaust the stack (or the open files).
static const u32 QXS_MAX_NESTING = 16;
// Counts the runs now active, the current one included, so the sixteenth nested run still starts
// and the seventeenth is refused.
static u32 qxsNesting = 0;

QXRC QxsNativeRun(const char *name, const char *, QXS_SUBCOMMAND handler)
{
  // The destructor takes the count back on each return path, the early ones included.
  struct NestGuard {
    NestGuard() { qxsNesting++; }
    ~NestGuard() { qxsNesting--; }
  } nest;
  ScriptRun r;
  r.level = QxaOptionNum(QXA_CUR, 'p', nullptr, 3);
  r.verbose = QxaOptionYes(QXA_CUR, 'v');
  r.step = QxaOptionYes(QXA_CUR, 's');
  r.strategy = (char)QxaErrorStrategy('E', QxaOptionYes(QXA_1ST, 'b'));
  if (handler == nullptr || name == nullptr || *name == 0) {
    QxShowTxt(runUsage);
    return 0;
  }

  if (qxsNesting > QXS_MAX_NESTING) {
    QxPrint("Script not run    : '%s' would be nested more than %u scripts deep\n",
            name, QXS_MAX_NESTING);
    return ZRV_FAILED;
  }
  char full[QX_PATH_SIZE];
  r.file = QxFindAndOpenFile(name, full, sizeof full);
  if (r.file == nullptr) {
    QxPrint("QXs native script : '%s' not found\n", name);
    return ZRV_SCRIPT_NOT_FOUND;
  }
  // The check is made on the open file, not on its name, so the file checked is the one that is
  // read.
  if (qxsMustBeTrusted(name) && !qxsTrustedScript(r.file)) {
    QxPrint("Script not run    : '%s' must be owned by root or by you, "
            "and not be writable by others\n", full);
    fclose(r.file);
    return 5;
  }
  if (r.verbose) QxPrint("\nRUN native script : '%s'\n", full);

  // $0 is the script's base name; $1..$9 the words after the script name.
  std::string base = QxGetBaseName(name);
  size_t dot = base.rfind('.');
  // A dot in first place is no extension: ".setup" stays whole, while "back.up.zrv" becomes
  // "back.up".
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  r.given[0] = base;
  r.param[0] = r.given[0].c_str();
  u32 argc = QxaGetArgc(QXA_CUR);
  for (u32 i = 1; i <= 9; i++) {
    // Item 0 is the command word and item 1 the script name, so $1 is item 2. With "run s a b"
    // argc is 4, which sets $1 and $2.
    if (i + 1 < argc) {
      r.given[i] = QxaArg(i + 1);
      r.param[i] = r.given[i].c_str();
    }
  }

  char raw[QXS_LINE];
  char text[QXS_LINE];
  while (!r.quit && !QxAbort()) {
    int got = readScriptLine(r.file, raw);
    if (got == 0) break;
    r.lineNr++;
    if (got == 2) {
      QxPrint("Script line %lu is longer than %u characters, it is not executed\n",
              (unsigned long)r.lineNr, QXS_LINE - 1);
      // The refused line counts as a failed command, so the error strategy applies before the next
      // one.
      r.lastRc = 231;
      continue;
    }
    const char *eff[10];
    for (int d = 0; d < 10; d++) eff[d] = r.effective(d);
    if (!qxsSubstituteParams(raw, eff, text)) {
      QxPrint("Script line %lu is longer than %u characters after its parameters, "
              "it is not executed\n", (unsigned long)r.lineNr, QXS_LINE - 1);
      r.lastRc = 231;
      continue;
    }
    // Tested after substitution, so a line holding just an absent $1 is skipped as well.
    if (text[0] == 0 || (text[0] == ';' && text[1] != ';')) {
      if (r.verbose) QxPrint("RUN skip line %3lu : '%s'\n", (unsigned long)r.lineNr, text);
      continue;
    }
    bool ask = r.step;
    // lastRc stays until the handler runs again, so after a failure strategy 'c' asks before each
    // line until a command returns 0. A failure in the last line is not acted on here, just
    // returned.
    if (!ask && r.lastRc != 0) {
      if (r.strategy == 'q') {
        r.quit = true;
        QxPrint("Aborting execution\n");
        break;
      }
      ask = (r.strategy != 'i');
    }
    if (ask && !QxConfirm(0, "Script line nr : %2lu,  Last RC was : %ld\nNext command is:\n\n"
                             "%s%s%s\n\nExecute this command ? [Y/N] : ",
                          (unsigned long)r.lineNr, (long)r.lastRc, CBC, text, CNN)) {
      continue;
    }
    if (r.verbose) QxPrint("RUN exec line %3lu : '%s'\n", (unsigned long)r.lineNr, text);
    if (text[0] == ';' && text[1] == ';') {
      applyPragma(r, text);
    } else {
      r.lastRc = handler(text, r.level & 1, (r.level & 2) ? 1 : 0, 1);
    }
  }
  fclose(r.file);
  return r.lastRc;
}

// ------------------------------------------------------ external commands

static const char *const trusted = qxPlatform.trustedCommands;

QXRC QxExternalCommand(const char *cmd)
{
  if (cmd == nullptr) return 0;
  char word[18];
  size_t n = 0;
  word[n++] = ' ';
  // At most 14 characters are copied; with both blanks and the NUL that makes 17 of the 18 bytes.
  for (const char *p = cmd; *p && *p != ' ' && n < 15; p++)
    word[n++] = (char)toupper((unsigned char)*p);
  word[n++] = ' ';
  word[n] = 0;

  bool batch = QxaOptionYes(QXA_1ST, 'b') || QxaOptionYes(QXA_CUR, 'B');
  // The blanks on both sides make the search match whole words: " DIR " is not found inside "
  // MKDIR ". The list therefore has to be in upper case with a blank around each word.
  if (!batch && strstr(trusted, word) == nullptr) {
    std::string shown(word + 1, n - 2);
    if (!QxConfirm(0, "%s%s%s is not a trusted command!\nAre you sure you want to have :\n\n"
                      "%s%s%s\n\nexecuted as an external command ? [Y/N] : ",
                   CBR, shown.c_str(), CNN, CBG, cmd, CNN)) {
      // Answering No is not an error, so a calling script goes on.
      return 0;
    }
  }
  return qxcExecStdOutFile(cmd);
}
