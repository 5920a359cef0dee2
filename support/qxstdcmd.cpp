// Standard commands of the support library.
#include "support/qx.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

// Looks up the current command word in a table and runs the matching small command, such as
// changing the directory, opening a log or setting an output mode. QxStdCommand is the entry; it
// wraps stdCommand in a trace scope, and stdCommand searches stdTable and then tries the
// drive-letter form. The handlers take their arguments and options from the current item list,
// QXA_CUR, so that list must be set up before the call. Apart from the type-ahead flag, the
// settings they change are held elsewhere and reached through setters or the trace variables. A
// word that fits nothing gives ZRV_NOT_COMMAND.
#define QXS_ARGS 260

static bool typeAhead = true;

void QxSetTypeAhead(bool on) { typeAhead = on; }
bool QxGetTypeAhead(void) { return typeAhead; }

static const char *traceUsage =
  "\nSet and check TRACE level, format and destinations\n\n"
  "Usage:  trace  [-r] [-s] [-t] [level | filename]\n\n"
  "   -r           close and reopen log on each line (slow)\n"
  "   -r-          open log just once (this is the default)\n"
  "   -s           trace to the scoll-buffer (screen) too\n"
  "   -s-          switch off trace to screen\n"
  "   -t           add timestamps and force thread-id display\n"
  "   -t-          switch off timestamp and thread-id\n"
  "   level        0 = off, 1 = window-title, 10..999 = detail\n"
  "   filename     filename with optional path for tracefile\n"
  "                (this is the same file used as normal LOG)\n\n"
  "   The (left) <Alt>+/ key cycles levels 0 -> 1 -> 100 -> 0\n\n";

// Anything but "on" or a text starting with 1 counts as off, also "yes" and an empty text.
static bool valueOn(const char *v)
{
  return strcasecmp(v, "on") == 0 || v[0] == '1';
}

// The options are applied before the level or file name, because QxTrLogOnly decides below whether
// a log has to be opened. They stay in force even when the level is then refused. The closing
// status line is shown after the usage text too.
[[nodiscard]] static QXRC cmdTrace(const char *word1)
{
  bool opened = true;     // a log file the operator named could be opened
  if (word1[0] == '?' || QxaOption(QXA_CUR, '?')) {
    QxPrint("%s", traceUsage);
  } else {
    if (QxaOption(QXA_CUR, 't')) QxTraceSetStamp(QxaOptionYes(QXA_CUR, 't'));
    if (QxaOption(QXA_CUR, 'r')) QxSetLogReOpen(QxaOptionYes(QXA_CUR, 'r'));
    // The variable has the opposite sense of the option: -s gives 0, so screen output is included,
    // and -s- gives 1.
    if (QxaOption(QXA_CUR, 's')) QxTrLogOnly = QxaOptionYes(QXA_CUR, 's') ? 0 : 1;
    // The first character decides between level and file name, so a log file whose name starts
    // with a digit needs a path in front, as in ./1log.
    if (isdigit((unsigned char)word1[0])) {
      u32 level = 0;
      // Parsed into a local first, so a refused number leaves the trace level unchanged.
      if (QXRC rc = QxaArgNumber(word1, QXA_CLASS_OPTION, 0xFFFFFFFFu, &level)) return rc;
      QxTrLevel = level;
      // A level for the log alone, with no log open, gets the trace log
      // that the program's own switch opens.
      if (QxTrLevel > 1 && QxTrLogOnly && QxQueryLogFile(nullptr, nullptr) == nullptr) QxTraceOpenLog();
    } else if (word1[0] != 0) {
      opened = QxAppendToLogFile(word1);
      // The level becomes 100 even if the file could not be opened; the rc of 110 reports that
      // failure.
      QxTrLevel = 100;
    }
  }
  bool logOpen = QxQueryLogFile(nullptr, nullptr) != nullptr;
  const char *where;
  if (QxTrLevel == 1)   where = "Window title-bar";
  else if (QxTrLogOnly) where = logOpen ? "logfile only" : "nowhere!";
  else                  where = logOpen ? "log and screen" : "screen only";
  QxPrint("Funct trace level : %lu  trace to %s\n", (unsigned long)QxTrLevel, where);
  return opened ? 0 : 110;
}

// An empty value means show the current setting. Most property names are compared by their first
// letters, so "ansi" and "ANSI-colors" are the same. ZRV_PENDING tells the caller that no property
// was handled here, which differs from both success and a refused value.
[[nodiscard]] static QXRC cmdSet(const char *word0, const char *prop, const char *value)
{
  if (prop[0] == 0 || QxaOption(QXA_CUR, '?')) {
    QxPrint("\nSet program property to specified value, or show current\n\n"
            " Usage:  %s  property  value\n", word0);
    QxPrint("\nQxWindows SET properties are :\n"
            "  SCREEN       : on  | off\n"
            "  ANSI-colors  : on  | off\n"
            "  ASCii-7bit   : on  | off\n"
            "  TYPEahead    : on  | off\n"
            "  Radix        : H   |  0  | mask\n"
            "  PRIOrity     : Min | Low | Std | High | maX | Query\n\n");
    return ZRV_PENDING;
  }
  bool has = value[0] != 0;
  if (strcasecmp(prop, "screen") == 0) {
    if (has) {
      // The state is inverted: 0 is on and 1 is off, while 2 asks without changing anything.
      QxScreenState(valueOn(value) ? 0 : 1);
    } else {
      QxPrint("\n Usage: %s %s on | off\n\n", word0, prop);
      QxPrint("Screen output is switched %s.\n", QxScreenState(2) == 0 ? "on" : "off");
    }
  } else if (strncasecmp(prop, "ansi", 4) == 0) {
    if (has) {
      QxSetAnsiMode(valueOn(value) ? 0x1B : 0);
    } else {
      QxPrint("\nSet usage of ANSI color for text output\n\n Usage: %s %s on | off\n\n"
              "ANSI is currently %s\n\n", word0, prop, QxGetAnsiMode() ? "ON" : "OFF");
    }
  } else if (strncasecmp(prop, "asc", 3) == 0) {
    if (has) {
      // "off", "8" or any other text selects 8-bit output.
      QxSetAscii7Mode((strcasecmp(value, "on") == 0 || value[0] == '7') ? 1 : 0);
    } else {
      QxPrint("\nSet ASCII output to 7-bit only\n\n Usage: %s %s 7 | 8\n\n"
              "ASCII is currently %s-bit\n\n", word0, prop, QxGetAscii7Mode() ? "7" : "8");
    }
  } else if (strncasecmp(prop, "type", 4) == 0) {
    if (has) {
      QxSetTypeAhead(valueOn(value));
    } else {
      QxPrint("\nSet keyboard type-ahead Usage: %s %s on | off\n\n"
              "TYPEahead is currently set: %s\n", word0, prop, QxGetTypeAhead() ? "on" : "off");
    }
  } else if (strncasecmp(prop, "radix", 5) == 0) {
    if (has) {
      if (value[0] == 'H' || value[0] == 'h') {
        // All bits set means hexadecimal for every class. In a mask each bit stands for one class:
        // 0x2a is binary 101010, so classes 1, 3 and 5 are shown in hex, counting from 0.
        QxSetNumberRadix(0xFFFFFFFFu);
      } else {
        u32 mask = 0;          // a refused mask leaves the radix as it was
        if (QXRC rc = QxaArgNumber(value, QXA_CLASS_OPTION, 0xFFFFFFFFu, &mask)) return rc;
        QxSetNumberRadix(mask);
      }
    } else {
      u32 mask = QxGetNumberRadix();
      QxPrint("\nSet mcs-number Radix mask, default 0x2a\n\n Usage: %s %s H | 0 | mask\n\n"
              "   H    = all classes set to HEX\n"
              "   0    = all classes set to DECimal\n"
              "   mask = classes with bit SET will be HEX\n"
              "          all others are DECimal\n\n"
              "Number Radix class mask currently set to: 0x%8.8lx = %lu\n",
              word0, prop, (unsigned long)mask, (unsigned long)mask);
    }
  } else if (strncasecmp(prop, "prio", 4) == 0) {
    QxPrint("\nRelative priority : ");
    const char *name;
    // Called without a value as well, with a NUL character. The name shown comes from the letter
    // returned, not from the one typed. Maximum is 'X' because 'M' already means minimum.
    switch (QxSetPriority(value[0])) {
      case 'M': name = "Minimum\n"; break;
      case 'L': name = "Low\n"; break;
      case 'S': name = "Standard\n"; break;
      case 'H': name = "High\n"; break;
      case 'X': name = "maXimum\n"; break;
      default:  name = "unknown!\n"; break;
    }
    QxPrint("%s\n", name);
  } else {
    return ZRV_PENDING;
  }
  return 0;
}

// In the drive form word0 is something like "d:". If QxChangeDrive does not take it, the same text
// is tried as a directory name. With no target the directory stays and is just shown; after a
// failure the directory still in force is shown and the error returned.
[[nodiscard]] static QXRC cmdChangeDir(const char *word0, const char *args, bool driveForm)
{
  QXRC rc = 0;
  if (!driveForm || !QxChangeDrive(word0[0], &rc)) {
    const char *target = driveForm ? word0 : args;
    if (target[0] != 0 && chdir(target) != 0) {
      rc = QxRcFromErrno();
      // Keeps a failed chdir from looking like success when the errno has no code of its own.
      if (rc == 0) rc = 31;
    }
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
  const char sep[2] = {qxPlatform.dirSep, 0};
  QxPrint("\nWorking directory : %s%s%s%s\n", CBC, cwd, strlen(cwd) > 3 ? sep : "", CNN);
  return rc;
}

// Joins the items after the command word. The buffer is emptied first, so callers can test args[0]
// when there are no arguments.
static void argText(char *args, size_t size)
{
  args[0] = 0;
  if (QxaGetArgc(QXA_CUR) > 1) QxaGetArgString(QXA_CUR, 1, 0, (u32)size, args);
}

[[nodiscard]] static QXRC stdLog(const char *)
{
  // Set before the log is opened below, so that the new mode already holds then.
  if (QxaOption(QXA_CUR, 'r')) QxSetLogReOpen(QxaOptionYes(QXA_CUR, 'r'));
  // A named log that cannot be opened (a link in its place, no such folder)
  // is a failure: a script must not run on believing it is logged.
  const char *name = QxaArg(1);
  // Without a name the result is always 0; just a name that was asked for and failed gives 110.
  return QxAppendToLogFile(name) || name[0] == 0 ? 0 : 110;
}

static QXRC stdTrace(const char *) { return cmdTrace(QxaArg(1)); }

// The arguments as typed: a value the operator quoted ('a b', 'x;y') stays
// one value for the system's shell too, never split or run as a second command.
static std::string typedArgText(void)
{
  std::string text;
  for (u32 i = 1; i < QxaGetArgc(QXA_CUR); i++) {
    if (i > 1) text += ' ';
    text += QxaGetArgTyped(QXA_CUR, i);
  }
  return text;
}

// Unlike CMD this asks nothing and does not capture the output, which goes straight to standard
// output instead of through QxPrint. The rc is that of the shell that was started.
[[nodiscard]] static QXRC stdStart(const char *)
{
  std::string line = "start /b /c " + typedArgText();
  return qxcSystem(line.c_str());
}

[[nodiscard]] static QXRC stdCmd(const char *)
{
  std::string args = typedArgText();
  // The typed text is passed on with its quotes, as the shell splits it into words again.
  if (!args.empty()) return QxExternalCommand(args.c_str());
  const char *comspec = getenv("COMSPEC");
  if (comspec == nullptr || *comspec == 0) {
    QxPrint("No command processor defined in 'COMSPEC' environment variable\n");
    return 0;
  }
  std::string processor(comspec);
  // QxExternalCommand looks for -B in the current items, so the option must be there before the
  // call.
  QXRC rc = QxaSetItem(QXA_CUR, "-B");       // the operator asked for it: no question
  if (rc != 0) return rc;
  // the operator's own session: how it ends is theirs, not a failure of "cmd"
  (void)QxExternalCommand(processor.c_str());
  return 0;
}

// With -y this is a yes/no question, otherwise a message, which -n keeps from waiting. A negative
// answer gives 225, which a running script treats like any failed command.
[[nodiscard]] static QXRC stdConfirm(const char *)
{
  char args[QXS_ARGS];
  argText(args, sizeof args);
  std::string text = args[0] ? std::string(args) : std::string("Continue");
  // A tilde stands for a line break, because a command is a single line: "Insert disk~Ready" shows
  // two lines.
  for (char &c : text)
    if (c == '~') c = '\n';
  if (QxaOptionYes(QXA_CUR, 'y')) {
    return QxConfirm(0, "%s ? [Y/N] : ", text.c_str()) ? 0 : 225;
  }
  // Just the default text needs this here; the question form above adds its own question mark.
  if (args[0] == 0) text += " ?";
  return QxMessage(!QxaOptionYes(QXA_CUR, 'n'), 0, "%s", text.c_str()) ? 0 : 225;
}


[[nodiscard]] static QXRC stdCd(const char *word)
{
  char args[QXS_ARGS];
  argText(args, sizeof args);
  return cmdChangeDir(word, args, false);
}

// The answer is in the text alone: rc is 0 whether the file exists or not, and without a name
// nothing is shown.
[[nodiscard]] static QXRC stdExist(const char *)
{
  const char *word1 = QxaArg(1);
  if (word1[0] != 0)
    QxPrint("File '%s' does%s exist\n", word1, QxFileExists(word1) ? "" : " NOT");
  return 0;
}

[[nodiscard]] static QXRC stdScreen(const char *)
{
  const char *word1 = QxaArg(1);
  if (word1[0] != 0 && !QxaOption(QXA_CUR, '?')) {
    QxScreenState(valueOn(word1) ? 0 : 1);
    return 0;
  }
  u8 state = QxScreenState(2);
  QxPrint("Screen output is switched %s.\n", state == 0 ? "on" : "off");
  // The state serves as the rc, so a query while the screen is off returns non-zero, and a
  // script's error strategy reacts to that.
  return state;
}

static QXRC stdSet(const char *word) { return cmdSet(word, QxaArg(1), QxaArg(2)); }

[[nodiscard]] static QXRC stdSay(const char *)
{
  char args[QXS_ARGS];
  argText(args, sizeof args);
  QxPrint("%s\n", args);
  return 0;
}

[[nodiscard]] static QXRC stdSleep(const char *)
{
  const char *word1 = QxaArg(1);
  u32 seconds = 0;               // a refused value does not sleep at all
  if (QXRC rc = QxaArgNumber(word1, QXA_CLASS_OPTION, 0xFFFFFFFFu, &seconds)) return rc;
  // Zero seconds is raised to one, the default that the help line promises.
  if (seconds == 0) seconds = 1;
  if (!QxaOptionYes(QXA_CUR, 'q')) QxPrint("\nSleeping for %lu seconds ...\n", (unsigned long)seconds);
  // Sleeping in steps of one second avoids multiplying: 5000000 seconds would be 5000000000
  // milliseconds, more than a u32 holds.
  for (u32 i = 0; i < seconds; i++) QxSleepMsec(1000);
  return 0;
}

// The lines of most are in the engine's generic list.
static const QX_CMD stdTable[] = {
  {"log",     0, stdLog,     nullptr},
  {"trace",   0, stdTrace,   nullptr, nullptr, QX_CMD_OWNHELP},
  {"cmd",     0, stdCmd,     nullptr},
  {"confirm", 0, stdConfirm, nullptr},
  {"start",   0, stdStart,   nullptr, " START   command = start a command in the background"},
  {"cd",      0, stdCd,      nullptr},
  {"exist",   0, stdExist,   nullptr, " EXIST   file    = tell whether a file exists"},
  {"screen",  0, stdScreen,  nullptr, " SCREEN  [on|off]= switch the screen output on or off, or show it"},
  {"set",     0, stdSet,     nullptr},
  {"say",     0, stdSay,     nullptr, " SAY     [text]  = show a line of text"},
  {"sleep",   0, stdSleep,   nullptr, " SLEEP   [secs]  = wait some seconds (1 by default)"},
};

// Made from the same table that stdCommand searches, so the published list and the words that run
// cannot drift apart.
const QX_CMDTABLE qxStdCommands = QxCmdTableOf("standard", stdTable);

[[nodiscard]] static QXRC stdCommand(void)
{
  const char *word0 = QxaArg(0);
  if (const QX_CMD *c = QxCmdFind(stdTable, word0)) return QxCmdRun(c, word0, nullptr);
  // Tried after the table, and for words of exactly two characters: "d:" changes the drive, "d:\x"
  // is left to others.
  if (strlen(word0) == 2 && word0[1] == ':') {     // a drive letter
    char args[QXS_ARGS];
    argText(args, sizeof args);
    return cmdChangeDir(word0, args, true);
  }
  return ZRV_NOT_COMMAND;
}

QXRC QxStdCommand(void)
{
  QxTraceScope trace("QxStdCommand");
  QXRC rc = stdCommand();
  return trace.rc(rc);
}
