// The command shell: a command line is split at the separator and each piece
// is parsed, given its per-command switches and offered to the layers in
// turn: the active mode, the standard commands, the generic dispatcher, the
// shell's own words and finally the operating system.
#include "engine/core/zrv.h"
#include "engine/core/zrvundo.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#define ZRV_MULTI_BUF   272   // private copy of a command line
#define ZRV_PARSE_BUF   336   // private copy of one piece
#define ZRV_WORK_BUF    260
#define ZRV_MAX_PASSES  10

u32 skip_double_prompt = 0;

// A command that reports a value as its rc (QUERY) marks it: the value never
// quits, re-dispatches or reaches the external runner. The mark belongs to
// the nesting level of the command that made it.
static u32  cmdDepth = 0;        // nesting of zrvSingleCommand
static u32  valueDepth = 0;      // level whose rc is a value, 0 none
static bool lastWasValue = false;
// The text being run was typed by the operator (prompt, program arguments,
// script lines): only its words may go to the external runner.
static bool operatorText = false;

QXRC zrvValueRc(QXRC value)
{
  valueDepth = cmdDepth;
  return value;
}

bool zrvRcIsValue(void) { return cmdDepth != 0 && valueDepth == cmdDepth; }

bool zrvQuitAsked(QXRC rc) { return rc == ZRV_QUIT && !lastWasValue; }

void zrvRefuseLongCommand(const char *what, size_t length, size_t limit)
{
  QxPrint("\n%s is %u characters long, at most %u fit: not executed\n",
          what, (u32)length, (u32)limit);
}

// Quote state of the command syntax: a quote opens a stretch that the same
// quote closes; a backslash makes a following quote or ';' literal.
const char *zrvFindUnquoted(const char *text, const char *set, char *open)
{
  char quote = 0;
  for (const char *p = text; *p; p++) {
    if (*p == '\\' && (p[1] == '"' || p[1] == '\'' || p[1] == ';')) {
      p++;
    } else if (quote) {
      if (*p == quote) quote = 0;
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (strchr(set, *p) != nullptr) {
      if (open) *open = 0;
      return p;
    }
  }
  if (open) *open = quote;
  return nullptr;
}

const char *zrvFindSeparator(const char *text, char sep)
{
  if (sep == 0) return nullptr;
  const char set[2] = {sep, 0};
  return zrvFindUnquoted(text, set, nullptr);
}

static bool zrvIsSpecial(char c) { return c == '"' || c == '\'' || c == ';'; }

// An argument that begins with a dash would be an option; an option value
// that begins with a sign or a digit would be a number.
static bool zrvQuoteNeeded(const char *item, bool value)
{
  if (item[0] == 0 || item[0] == '-') return true;
  if (value && (item[0] == '+' || isdigit((u8)item[0]))) return true;
  char sep = zrva->separator ? zrva->separator[0] : 0;
  for (const char *p = item; *p; p++) {
    if (*p == ' ' || *p == '\t' || *p == sep || zrvIsSpecial(*p)) return true;
    if ((u8)*p < 0x20) return true;
  }
  return false;
}

// The item written so that the parser gives it back unchanged as one
// argument. False when the result does not fit.
static bool zrvQuote(const char *item, bool value, char *out, size_t size)
{
  std::string q;
  if (!zrvQuoteNeeded(item, value)) {
    q = item;
  } else {
    bool hasDouble = strchr(item, '"') != nullptr;
    bool hasSingle = strchr(item, '\'') != nullptr;
    char quote = (hasDouble && !hasSingle) ? '\'' : '"';
    size_t len = strlen(item);
    size_t end = len;
    while (end > 0 && item[end - 1] == '\\') end--;   // trailing backslashes go outside
    q += quote;
    for (size_t i = 0; i < end; i++) {
      char c = item[i];
      char next = (i + 1 < end) ? item[i + 1] : 0;
      if (c == quote) {
        q += '\\';
        q += c;
      } else if (c == '\\' && zrvIsSpecial(next) && next != quote) {
        q += "\\\\";
      } else {
        q += c;
      }
    }
    q += quote;
    q.append(item + end, len - end);
  }
  if (q.size() + 1 > size) return false;
  memcpy(out, q.c_str(), q.size() + 1);
  return true;
}

bool zrvQuoteItem(const char *item, char *out, size_t size)
{
  return zrvQuote(item, false, out, size);
}

bool zrvQuoteValue(const char *value, char *out, size_t size)
{
  return zrvQuote(value, true, out, size);
}

static bool zrvWordStarts(const char *word, const char *prefix)
{
  for (; *prefix; word++, prefix++) {
    if (tolower((u8)*word) != tolower((u8)*prefix)) return false;
  }
  return true;
}

static bool zrvWordIs(const char *word, const char *name)
{
  return strlen(word) == strlen(name) && zrvWordStarts(word, name);
}

// Rebuild a command's arguments from index first on and all its options as
// text that parses back to the same items.
bool zrvRebuildArguments(QXA_HANDLE h, u32 first, char *out, size_t size)
{
  std::string text;
  char item[ZRV_WORK_BUF * 2];
  u32 argc = QxaGetArgc(h);
  for (u32 i = first; i < argc; i++) {
    if (!zrvQuoteItem(QxaGetArgv(h, i), item, sizeof item)) return false;
    if (!text.empty()) text += ' ';
    text += item;
  }
  for (u32 c = QXA_FIRSTOPT; c <= QXA_LASTOPT; c++) {
    QXA_OPTION *o = QxaGetOption(h, c);
    if (o == nullptr) continue;
    char opt[ZRV_WORK_BUF * 2 + 48];
    char name[40];
    if (o->name != nullptr) snprintf(name, sizeof name, "%s", o->name);
    else snprintf(name, sizeof name, "%c", (char)c);
    if (o->type == QXA_NUMBER) {
      // "0t": decimal whatever the radix mask says
      if (o->unit != ' ' && o->unit != 0) snprintf(opt, sizeof opt, "-%s:0t%u,%c", name, o->value.number, o->unit);
      else snprintf(opt, sizeof opt, "-%s:0t%u", name, o->value.number);
    } else if (o->type == QXA_STRING) {
      if (!zrvQuote(o->value.string, true, item, sizeof item)) return false;
      snprintf(opt, sizeof opt, "-%s:%s", name, item);
    } else {
      snprintf(opt, sizeof opt, "-%s", name);
    }
    if (!text.empty()) text += ' ';
    text += opt;
  }
  if (text.size() + 1 > size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

QXRC zrvPushValues(const char *word, const char *const *values, u32 count, const char *options)
{
  QXRC rc = QxaNewParseElement();
  if (rc != 0) return rc;
  rc = QxaAddArgument(QXA_CUR, word);
  for (u32 i = 0; rc == 0 && i < count; i++) rc = QxaAddArgument(QXA_CUR, values[i]);
  if (rc == 0 && options != nullptr) rc = QxaSetItems(QXA_CUR, options);
  if (rc != 0) QxaDropParsedCommand(false);
  return rc;
}

QXRC zrvCallWithValues(QX_CMDFUNC handler, const char *word, const char *const *values, u32 count,
                       const char *options)
{
  QXRC rc = zrvPushValues(word, values, count, options);
  if (rc != 0) return rc;
  rc = handler(word);
  QxaDropParsedCommand(false);
  return rc;
}

// The script runner's line handler (its text type follows QXS_SUBCOMMAND).
template <typename TEXT>
[[nodiscard]] static QXRC zrvScriptLine(TEXT cmd, u32 echo, u32 prompt, u32 output)
{
  return zrvOperatorCommand(cmd, echo, prompt, output);
}

static void zrvShowSetProperties(const char *w0, const char *w1, const char *w2, u32 argc)
{
  if (argc < 2) {
    QxPrint("%s SET properties are :\n", ZRV_SYSNAME);
    QxPrint("  SEParator       : character\n");
    QxPrint("  PEDantic mode   : on | off\n");
  } else if (zrvWordStarts(w1, "sep")) {
    static char separator[2];
    if (argc > 2 && w2[0] != 0) {
      separator[0] = w2[0];
      separator[1] = 0;
      zrva->separator = separator;
    }
    QxPrint("Set command separactor character to be used\n\n Usage: %s %s  character\n\n"
            "Current separator : '%s'\n", w0, w1, zrva->separator);
  } else if (zrvWordStarts(w1, "ped")) {
    if (argc > 2) {
      zrva->pedantic = (zrvWordIs(w2, "on") || w2[0] == '1') ? 1 : 0;
    } else {
      QxPrint("\nSet PEDANTIC mode\n\n Usage: %s %s on | off\n\n", w0, w1);
    }
    QxPrint("Pedantic mode now : '%s'\n", zrva->pedantic ? "ON" : "OFF");
  } else {
    QxPrint("SET property name : '%s' unknown\n", w1);
  }
}

// The shell's own words, for commands that no other layer took. The
// command text and whether the batch word ran are those of the command
// being dispatched.
static char *shellText = nullptr;
static bool *shellBatchWord = nullptr;

// Leading parts of FDISK words that are no command outside FDISK mode.
[[nodiscard]] static QXRC shellNotFdisk(const char *word)
{
  const char *fs = zrva->SINF ? zrva->SINF->fsname : "FDISK";
  QxPrint("'%s' is not a valid command ", word);
  if (strncmp(fs, "--", 2) == 0) {
    QxPrint("at this moment, use the 'disk', 'part',\n'vol', 'fs' or 'fdisk' command to activate a specific mode.\n");
  } else {
    QxPrint("for filesystem %s%s%s\n", CBM, fs, CNN);
  }
  return ZRV_OK;
}

static QXRC shellQuit(const char *) { return ZRV_QUIT; }

[[nodiscard]] static QXRC shellBatch(const char *)
{
  *shellBatchWord = true;
  const char *w1 = QxaArg(1);
  if (QxaGetArgc(QXA_CUR) < 2 || zrvWordIs(w1, "on")) {
    zrva->batch = 1;
    zrva->ignoreLock = 1;
  } else {
    zrva->batch = 0;
    if (!QxaOptionYes(QXA_1ST, 'i')) zrva->ignoreLock = 0;
  }
  return ZRV_OK;
}

[[nodiscard]] static QXRC shellRun(const char *)
{
  u32 argc = QxaGetArgc(QXA_CUR);
  std::string w1 = QxaArg(1);
  if (QxaOption(QXA_CUR, '?') || w1[0] == '?') {
    (void)QxsNativeRun(nullptr, nullptr, nullptr);   // without a name it only shows its usage
    return ZRV_OK;
  }
  char name[ZRV_WORK_BUF];
  snprintf(name, sizeof name, "%s", w1.c_str());
  if (argc < 2 || QxaOptionYes(QXA_CUR, 'P')) {
    char answer[40];
    snprintf(answer, sizeof answer, "%.39s", name);
    QxPrompt(0, sizeof answer, answer, "Specify script to run plus parameters ...");
    snprintf(name, sizeof name, "%s", answer);
  }
  if (name[0] == 0) return ZRV_OK;
  char quoted[ZRV_WORK_BUF * 2];
  char rest[ZRV_WORK_BUF];
  if (argc < 2 || QxaOptionYes(QXA_CUR, 'P')) {
    snprintf(quoted, sizeof quoted, "%s", name);    // typed answer: name plus parameters
  } else if (!zrvQuoteItem(name, quoted, sizeof quoted)) {
    zrvRefuseLongCommand("Script name", strlen(name), ZRV_WORK_BUF - 1);
    return ZRV_BAD_VALUE;
  }
  if (!zrvRebuildArguments(QXA_CUR, 2, rest, sizeof rest)) {
    zrvRefuseLongCommand("Script arguments", strlen(shellText), ZRV_WORK_BUF - 1);
    return ZRV_BAD_VALUE;
  }
  QX_TRACE(70, "Rebuild RUN with '%s' and '%s'\n", quoted, rest);
  std::string cmd = std::string("runscript ") + quoted + " " + rest;
  if (cmd.size() >= ZRV_MULTI_BUF) {
    zrvRefuseLongCommand("Script command", cmd.size(), ZRV_MULTI_BUF - 1);
    return ZRV_BAD_VALUE;
  }
  QXRC rc = zrvMultiCommand(cmd.c_str(), 0, 0, 1);
  if (QxaOptionYes(QXA_CUR, 'q')) {
    valueDepth = 0;
    rc = ZRV_QUIT;
  }
  return rc;
}

[[nodiscard]] static QXRC shellRunScript(const char *)
{
  std::string w1 = QxaArg(1);
  char name[ZRV_WORK_BUF + 8];
  char full[1024];
  bool rexx = false;
  if (w1.size() >= ZRV_WORK_BUF) {
    zrvRefuseLongCommand("Script name", w1.size(), ZRV_WORK_BUF - 1);
    return ZRV_BAD_VALUE;
  }
  snprintf(name, sizeof name, "%s", w1.c_str());
  QxFnameExtension(name, "zrv");
  if (!QxsValidateScript(name, &rexx, nullptr, full)) {
    QxPrint("Zarvo script file : '%s' not found\n", name);
    return ZRV_NO_SCRIPT;
  }
  if (rexx) {
    QxPrint("\nREXX scripts are supported in the OS/2 version of Zarvo only!\n");
    return ZRV_OK;
  }
  u8 screen = QxScreenState(2);
  QXRC rc = QxsNativeRun(name, nullptr, zrvScriptLine);
  if (QxaOptionNum(QXA_CUR, 'p', nullptr, 3) & 2) skip_double_prompt = 1;
  QxScreenState(screen);
  return rc;
}

[[nodiscard]] static QXRC shellSet(const char *word)
{
  std::string w1 = QxaArg(1);
  std::string w2 = QxaArg(2);
  zrvShowSetProperties(word, w1.c_str(), w2.c_str(), QxaGetArgc(QXA_CUR));
  return ZRV_OK;
}

static QXRC shellIgnore(const char *) { return ZRV_OK; }

[[nodiscard]] static QXRC shellOsScript(const char *word)
{
  QxPrint("\nThe '%s' script should be called from the operating\nsystem command line, not from Zarvo itself!\n\n"
          "Quit Zarvo and re-issue the command.\n", word);
  return ZRV_OK;
}

// Most of their lines are in the generic list.
static const QX_CMD shellTable[] = {
  {"seta",      4, shellNotFdisk,  nullptr, " SETA...         = SETACCESS, a command of FDISK mode"},
  {"setn",      4, shellNotFdisk,  nullptr, " SETN...         = SETNAME, a command of FDISK mode"},
  {"sett",      4, shellNotFdisk,  nullptr, " SETT...         = SETTYPE, a command of FDISK mode"},
  {"newm",      4, shellNotFdisk,  nullptr, " NEWM...         = NEWMBR, a command of FDISK mode"},
  {"fixb",      4, shellNotFdisk,  nullptr, " FIXB...         = FIXBOOT, a command of a filesystem mode"},
  {"del",       3, shellNotFdisk,  nullptr, " DEL...          = DELETE, a command of FDISK mode"},
  {"sta",       3, shellNotFdisk,  nullptr, " STA...          = STARTABLE, a command of FDISK mode"},
  {"cr",        2, shellNotFdisk,  nullptr, " CR...           = CREATE, a command of FDISK mode"},
  {"exit",      0, shellQuit,      nullptr, " EXIT            = quit"},
  {"quit",      0, shellQuit,      nullptr, " QUIT            = quit"},
  {"batch",     0, shellBatch,     nullptr},
  {"run",       0, shellRun,       nullptr, nullptr, QX_CMD_OWNHELP},
  {"runscript", 0, shellRunScript, nullptr, " RUNSCRIPT s [p] = run a script file with parameters"},
  {"set",       0, shellSet,       nullptr},
  {"rem",       0, shellIgnore,    nullptr, " REM     [text]  = a remark, does nothing"},
  {"win",       0, shellIgnore,    nullptr, " WIN             = does nothing (kept for old scripts)"},
  {"zrvdisk",   0, shellOsScript,  nullptr, " ZRVDISK         = a system script: run it from the system prompt"},
  {"zrvtart",   0, shellOsScript,  nullptr, " ZRVTART         = a system script: run it from the system prompt"},
  {"zrvcheck",  0, shellOsScript,  nullptr, " ZRVCHECK        = a system script: run it from the system prompt"},
  {"zrvcpart",  0, shellOsScript,  nullptr, " ZRVCPART        = a system script: run it from the system prompt"},
  {"zrvbtini",  0, shellOsScript,  nullptr, " ZRVBTINI        = a system script: run it from the system prompt"},
  {"zrvim",     5, shellOsScript,  nullptr, " ZRVIM...        = a system script: run it from the system prompt"},
};

const QX_CMDTABLE zrvShellCommands = QxCmdTableOf("shell", shellTable);

// A word of other modes' tables names those modes; it never goes on to
// the host shell. False when no mode has the word.
static bool otherModesWord(const char *word)
{
  std::string modes;
  for (size_t i = 0; const QX_CMDTABLE *t = QxCmdTableAt(i); i++) {
    if (t->mode && QxCmdFind(t->rows, t->count, word) != nullptr) {
      if (!modes.empty()) modes += ", ";
      modes += t->owner;
    }
  }
  if (modes.empty()) return false;
  const char *fs = zrva->SINF ? zrva->SINF->fsname : "--";
  QxPrint("'%s' is not a valid command for filesystem %s%s%s, it is one of %s mode\n", word, CBM, fs, CNN,
          modes.c_str());
  if (QxCmdHelpAsked()) QxCmdShowHelpOf(word);
  return true;
}

[[nodiscard]] static QXRC zrvShellWords(char *text, u32 echo, bool *batchWord)
{
  std::string w0 = QxaArg(0);
  const char *word = w0.c_str();

  if (const QX_CMD *c = QxCmdFind(shellTable, word)) {
    shellText = text;
    shellBatchWord = batchWord;
    return QxCmdRun(c, word, nullptr);
  }
  if (otherModesWord(word)) return ZRV_FAILED;
  if (!operatorText) {
    // A word the engine composed itself names a command it lacks.
    QxPrint("\nThe '%s' command is not yet available in this version\n", word);
    return ZRV_FAILED;
  }
  if (echo) QxPrint("'%s' is not a Zarvo command, ", word);
  if (QxaOptionYes(QXA_1ST, 'S')) {
    if (echo) QxPrint("ignored ...\n");
    return ZRV_FAILED;
  }
  if (echo) QxPrint("execute externally ...\n");
  return QxExternalCommand(text);
}

void zrvNowText(char *out, size_t size, const char *format)
{
  time_t now = time(nullptr);
  struct tm tmv;
  QxLocalTime(now, &tmv);
  strftime(out, size, format, &tmv);
}

static void echoLine(const char *text, u32 output)
{
  bool echoOff = QxaOption(QXA_1ST, 'e') && !QxaOptionYes(QXA_1ST, 'e');
  if (!echoOff) {
    QxPrint("%s%s  %4.4s : executing: %s%s%s\n", output ? "\n" : "", ZRV_SYSNAME, ZRV_VERSION,
            CBG, text, CNN);
  }
  bool stampOff = QxaOption(QXA_1ST, 't') && !QxaOptionYes(QXA_1ST, 't');
  bool stampOn = QxaOptionYes(QXA_1ST, 't') || QxaOptionYes(QXA_1ST, 'q') ||
                 QxQueryLogFile(nullptr, nullptr) != nullptr;
  if (stampOn && !stampOff) {
    char when[64];
    zrvNowText(when, sizeof when, "%A %d-%m-%Y %H:%M:%S");
    QxPrint("Execute timestamp : %s\n", when);
  }
}

void zrvEchoComposed(const char *text, u32 output)
{
  echoLine(text, output);
}

// The values that one command may change for itself through its own
// switches (-Q, -B, -P, -E, -O and -trace): apply() sets them from the parsed
// command, restore() puts back what apply() changed, once the command ended.
struct CommandSwitches {
  u32  store = zrvtGetDefaultStore();
  u8   screen = QxScreenState(2);
  u32  batch = zrva->batch, dialogs = zrva->dialogs;
  u32  strategy = zrva->eStrategy, verbosity = zrva->Verbosity;
  u32  trace = QxTrLevel, lock = 0;
  bool bGiven = false, bYes = false, dialogsSet = false, eGiven = false, oGiven = false;
  bool traceGiven = false;

  void apply(const char *text, u32 *output)
  {
    if (QxaOptionYes(QXA_CUR, 'Q')) *output = 0;
    if (QxaOption(QXA_CUR, 'B')) {
      bGiven = true;
      bYes = QxaOptionYes(QXA_CUR, 'B');
      if (bYes) lock = zrvtIgnoreLockErr(store, 1);
      zrva->batch = bYes ? 1 : 0;
    }
    if (zrva->batch || QxaOption(QXA_CUR, 'P')) {
      dialogsSet = true;
      zrva->dialogs = QxaOptionYes(QXA_CUR, 'P') ? 1 : 0;
    }
    if (QxaOption(QXA_CUR, 'E')) {
      eGiven = true;
      zrva->eStrategy = QxaErrorStrategy('E', zrva->batch != 0);
    }
    if (QxaOption(QXA_CUR, 'O')) {
      oGiven = true;
      zrva->Verbosity = QxaOutputVerbosity('O');
    }
    QX_TRACE(70, "batch: %u   eStrategy: %u    Verbosity: %u\n", zrva->batch, zrva->eStrategy, zrva->Verbosity);
    if (QXA_OPTION *t = QxaGetOption(QXA_CUR, ZRV_OPT_TRACE)) {
      traceGiven = true;
      if (t->type == QXA_NUMBER && t->value.number == 0) {
        QX_TRACE(70, "Trace OFF for '%s'\n", text);
        QxTrLevel = 0;
      } else if (t->type == QXA_NUMBER) {
        QxTrLevel = t->value.number;
      } else {
        QxTrLevel = 100;
        QX_TRACE(70, "Trace %3u for '%s'\n", QxTrLevel, text);
      }
    }
  }

  // The "batch" word's change outlives the command, also against -B.
  void restore(bool batchWord, u32 output) const
  {
    if (bGiven && !batchWord) {
      zrva->batch = batch;
      zrvtIgnoreLockErr(store, bYes ? lock : zrva->ignoreLock);
    }
    if (dialogsSet) zrva->dialogs = dialogs;
    if (eGiven) zrva->eStrategy = strategy;
    if (oGiven) zrva->Verbosity = verbosity;
    if (output == 0) QxScreenState(screen);
    if (traceGiven) QxTrLevel = trace;
  }
};

// A command that ended so has failed: what it wrote is undone.
static bool commandFailed(QXRC rc, bool value)
{
  return rc != 0 && !value && rc != ZRV_QUIT && rc != ZRV_MODE_CHANGED && rc != ZRV_PENDING &&
         rc != ZRV_NOT_COMMAND;
}

[[nodiscard]] static QXRC runParsed(char *text, QXRC parseRc, u32 echo, u32 output);

[[nodiscard]] static QXRC singleCommand(const char *cmd, u32 echo, u32 output)
{
  char text[ZRV_PARSE_BUF];
  size_t len = strlen(cmd);
  if (len >= sizeof text) {
    zrvRefuseLongCommand("Command", len, sizeof text - 1);
    zrva->lastRc = ZRV_BAD_VALUE;
    return ZRV_BAD_VALUE;
  }
  memcpy(text, cmd, len + 1);
  // Enter pages the lookup table: only a piece without any word is Enter.
  if (text[strspn(text, " \t")] == 0 && nav.down == L32_NONE) strcpy(text, "slt");

  return runParsed(text, QxaParseCommandString(text, true, nullptr), echo, output);
}

// The command on the top parse level: its switches, echo, the mode, standard,
// generic and shell words in turn, the last rc and its explanation; the level
// is dropped at the end. A command that could not be parsed keeps the
// parser's rc and does not run.
[[nodiscard]] static QXRC runParsed(char *text, QXRC parseRc, u32 echo, u32 output)
{
  QXRC rc = parseRc;
  bool parsed = (rc == ZRV_OK);
  bool batchWord = false;
  zrvUndoBegin();

  CommandSwitches switches;
  if (parsed) {
    if (QxaOption(QXA_CUR, '-')) {
      QxPrint("Command  : '%s'\n", text);
      QxaShowParsedCommand(false);
    }
    switches.apply(text, &output);
  }
  zrva->zrv_number = 0;

  const char *w0 = QxaArg(0);
  if (!parsed) {
    w0 = "";
  }
  if (zrvWordIs(w0, "screen") || zrvWordIs(w0, "say") || zrvWordIs(w0, "chcp")) {
    echo = 0;
    skip_double_prompt = 1;
  } else {
    skip_double_prompt = 0;
    if (echo == 1) echoLine(QxaGetArgc(QXA_CUR) ? text : "<Enter>", output);
  }
  if (output == 0) QxScreenState(1);

  if (!parsed) {
    // Running what was parsed so far would run a different command.
    QxPrint("Command not executed, it could not be parsed\n");
  } else if (!zrvSwitchValuesFine(QXA_CUR, "EO")) {
    rc = ZRV_BAD_VALUE;   // not run with another strategy or verbosity than the one meant
  } else {
    u32 passes = 0;
    valueDepth = 0;
    for (;;) {
      const char *word = QxaArg(0);
      if (strcmp(word, "?") == 0 || strcmp(word, "/?") == 0) {
        QxPrint("\nFor help on other (generic) commands, also use '?" "?', ?" "?" "?' and 'help'\n\n");
      }
      rc = zrvFsCommand(text);
      if (zrvRcIsValue()) break;
      if (rc == ZRV_PENDING || rc == ZRV_NOT_COMMAND) rc = QxStdCommand();
      if (rc == ZRV_PENDING || rc == ZRV_NOT_COMMAND) {
        if (++passes > ZRV_MAX_PASSES) {
          QxPrint("\nCommand interpretation loop! Aborted after 10 attempts ...\n");
          rc = ZRV_FAILED;
          break;
        }
        rc = zrvHookGenericCommand();
      }
      if (zrvRcIsValue()) break;
      if (rc == ZRV_PENDING && !QxAbort()) continue;
      break;
    }
    if (rc == ZRV_NOT_COMMAND && !zrvRcIsValue()) rc = zrvShellWords(text, echo, &batchWord);
  }
  bool value = zrvRcIsValue();
  QX_TRACE(70, "zrv_number: %u\n", zrva->zrv_number);
  rc = zrvUndoEnd(rc, commandFailed(rc, value));

  if (rc != ZRV_QUIT || value) {
    zrva->lastRc = rc;
    if (rc == ZRV_MODE_CHANGED && !value) {
      bool wOff = QxaOption(QXA_CUR, 'w') && !QxaOptionYes(QXA_CUR, 'w');
      zrva->stdoutMsg = wOff ? 1 : 0;
      rc = ZRV_QUIT;
    }
  }
  if (zrva->explainRc) zrvExplainRC(zrva->lastRc);

  QxaDropParsedCommand(false);
  switches.restore(batchWord, output);
  return rc;
}

[[nodiscard]] static QXRC multiCommand(const char *cmd, u32 echo, u32 prompt, u32 output)
{
  zrva->explainRc = 1;
  if (cmd == nullptr || cmd[0] == 0) {
    QXRC rc = zrvSingleCommand(" ", 1, 1);
    if (prompt) zrvQxPrintStatusLine(rc);
    return rc;
  }
  size_t len = strlen(cmd);
  if (len >= ZRV_MULTI_BUF) {
    zrvRefuseLongCommand("Command line", len, ZRV_MULTI_BUF - 1);
    zrva->lastRc = ZRV_BAD_VALUE;
    if (zrva->explainRc) zrvExplainRC(ZRV_BAD_VALUE);
    return ZRV_BAD_VALUE;
  }
  char line[ZRV_MULTI_BUF];
  memcpy(line, cmd, len + 1);

  QXRC rc = ZRV_ABORTED;   // when an abort stops the line before its first piece
  char *piece = line;
  while (piece != nullptr && !QxAbort()) {
    char sep = zrva->separator ? zrva->separator[0] : 0;
    char *next = (char *)zrvFindSeparator(piece, sep);
    if (next != nullptr) {
      *next++ = 0;
      if (*next == 0) next = nullptr;   // a trailing separator ends the line
    }
    QxCancelAbort();
    if (cmdDepth == 0) QxOpenNewCommand();
    rc = zrvSingleCommand(piece, echo, output);
    if (!zrvQuitAsked(rc) && prompt && skip_double_prompt == 0 && (next != nullptr || zrva->autoQuit == 0)) {
      zrvQxPrintStatusLine(rc);
    }
    piece = next;
  }
  if (zrvQuitAsked(rc) && QxaOptionYes(QXA_1ST, 'S')) {
    QxPrint("\nZarvo is running in SHELL mode, quit is not allowed ...\n");
    return ZRV_OK;
  }
  return rc;
}

static void (*commandGate)(void) = nullptr;

void zrvSetCommandGate(void (*gate)(void)) { commandGate = gate; }

static u32 commandSerial = 0;

u32 zrvCommandSerial(void) { return commandSerial; }

// One nesting level of commands around a run.
template <typename RUN>
[[nodiscard]] static QXRC nested(RUN run)
{
  if (commandGate) commandGate();
  commandSerial++;
  cmdDepth++;
  QXRC rc = run();
  lastWasValue = zrvRcIsValue();
  cmdDepth--;
  valueDepth = lastWasValue ? cmdDepth : 0;   // the enclosing command may pass it on
  return rc;
}

QXRC zrvSingleCommand(const char *cmd, u32 echo, u32 output)
{
  QxTraceScope trace("zrvSingleCommand");
  QXRC rc = nested([&] { return singleCommand(cmd, echo, output); });
  return trace.rc(rc);
}

// The typed call on the top level, one piece of a line: the explanation
// switch is the line's.
[[nodiscard]] static QXRC runTop(u32 output)
{
  QxTraceScope trace("zrvRunTyped");
  QxCancelAbort();
  bool outer = operatorText;
  operatorText = false;          // the engine's own call: never an external command
  QXRC rc = nested([&] {
    // the text only names the command in traces and messages
    char text[ZRV_PARSE_BUF];
    if (!zrvRebuildArguments(QXA_CUR, 0, text, sizeof text)) snprintf(text, sizeof text, "%s", QxaArg(0));
    return runParsed(text, ZRV_OK, 0, output);
  });
  operatorText = outer;
  return trace.rc(rc);
}

[[nodiscard]] static QXRC pushAndRun(const char *word, const char *const *values, u32 count, const char *options, u32 output)
{
  QXRC rc = zrvPushValues(word, values, count, options);
  if (rc != 0) {
    zrva->lastRc = rc;
    if (zrva->explainRc) zrvExplainRC(rc);
    return rc;
  }
  return runTop(output);
}

QXRC zrvRunPushed(u32 output)
{
  zrva->explainRc = 1;
  return runTop(output);
}

QXRC zrvRunTyped(const char *word, const char *const *values, u32 count, const char *options, u32 output)
{
  zrva->explainRc = 1;
  return pushAndRun(word, values, count, options, output);
}

QXRC zrvRunAndShow(const char *word, const char *const *values, u32 count, const char *options)
{
  QXRC rc = zrvRunTyped(word, values, count, options, 1);
  if (QxAbort()) return rc;
  QXRC shown = pushAndRun("d", nullptr, 0, nullptr, 1);
  // the call's failure stands; "no changes" is none
  return rc == 0 || rc == ZRV_NO_CHANGES ? shown : rc;
}

[[nodiscard]] static QXRC runLine(const char *cmd, u32 echo, u32 prompt, u32 output, bool typed)
{
  QxTraceScope trace("zrvMultiCommand");
  bool outer = operatorText;
  operatorText = typed;
  QXRC rc = multiCommand(cmd, echo, prompt, output);
  operatorText = outer;
  // A line run inside a command (a script's) stands on its own: its commands
  // undid their own failures, and the script's rc does not undo them.
  if (cmdDepth > 0) zrvUndoAccept();
  return trace.rc(rc);
}

QXRC zrvMultiCommand(const char *cmd, u32 echo, u32 prompt, u32 output)
{
  return runLine(cmd, echo, prompt, output, false);
}

QXRC zrvOperatorCommand(const char *cmd, u32 echo, u32 prompt, u32 output)
{
  return runLine(cmd, echo, prompt, output, true);
}
