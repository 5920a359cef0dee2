// Minimal bodies of support-library functions whose own files have not
// landed yet (see qxpending.h and the declarations in the library headers).
#include "qx.h"
#include "qxpending.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The name as given, then the program's own directory, then PATH.
FILE *QxFindAndOpenFile(const char *name, char *pathOut)
{
  // Candidates are collected in search order and tried in that order, so a file found under the
  // name as given hides one of the same name further on.
  std::vector<std::string> tries{name};
  std::string prog = QxaGetArgv(QXA_1ST, 0);
  size_t slash = prog.rfind('/');
  // The cut keeps the slash, so a program path "/opt/x/prog" gives "/opt/x/" and the name is
  // appended directly.
  tries.push_back((slash == std::string::npos ? std::string("/") : prog.substr(0, slash + 1)) + name);
  if (const char *path = getenv("PATH")) {
    std::string all(path);
    size_t start = 0;
    // The last pass leaves start at size + 1, which ends the loop; an empty PATH takes one pass
    // and adds nothing.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      // An empty entry is skipped: "/bin::/usr" adds two candidates, not three.
      if (end > start) tries.push_back(all.substr(start, end - start) + "/" + name);
      start = end + 1;
    }
  }
  for (const std::string &t : tries) {
    // The first candidate that opens wins, and the caller must close the stream.
    if (FILE *f = fopen(t.c_str(), "r")) {
      if (pathOut) strcpy(pathOut, t.c_str());
      return f;
    }
  }
  return nullptr;
}

static char priority = 'S';
char QxSetPriority(char letter)
{
  // The zero test is needed because strchr also finds the terminating NUL. Zero or an unlisted
  // letter leaves the setting alone, so such a call just reads it.
  if (letter && strchr("mlshxMLSHX", letter)) priority = (char)toupper((unsigned char)letter);
  return priority;
}

bool QxsValidateScript(const char *script, bool *rexx, char *, char *fullName)
{
  char path[1024];
  FILE *f = QxFindAndOpenFile(script, path);
  if (f == nullptr) return false;
  char first[8] = "";
  // An empty file gives no line: it still counts as found, with rexx false.
  if (fgets(first, sizeof first, f) == nullptr) first[0] = 0;
  fclose(f);
  if (rexx) *rexx = (first[0] == '/' && first[1] == '*');
  if (fullName) strcpy(fullName, path);
  return true;
}

static const char *runUsage[] = {
  "", "Run a SCRIPT-file with a sequence of commands to be executed", "",
  "usage:       RUN  scriptfile-name  [options] [arguments]", "", " Options:",
  "   -v      = verbose, show details about running the script",
  "   -p-     = no prompting and command-echo by the command handler",
  "   -p:1    = echo command by handler, but no prompting afterwards",
  "   -p:2    = no echo by handler, but prompting afterwards",
  "   -p:3    = echo before, and prompt after executing (default)",
  "   -E:i    = ignore errors, continue execution when RC is not 0",
  "   -E:q    = quit on any errors, exit  (default when in batch mode)",
  "   -E:c    = confirm by user on errors (default when interactive)",
  "   -s      = single-step, confirm each line before executing it",
  "   -q      = quit the program after executing the script", "",
  " Arguments : upto 9 arguments can be specified and can be used anywhere",
  "             in the script as '$1' to '$9' while $0 is the scriptname.",
  "             Arguments can be enclosed in single- or double-quotes",
  "             to allow embedded spaces or special characters.", "", nullptr};

// Lines run in order; no parameters, pragmas or error strategy yet.
QXRC QxsNativeRun(const char *script, const char *, QXS_SUBCOMMAND handler)
{
  if (handler == nullptr) {
    QxShowTxt(runUsage);
    return 0;
  }
  // Read once before the loop, so each line runs with the same level; 3 applies when the option
  // gives no number.
  u32 level = QxaOptionNum(QXA_CUR, 'p', nullptr, 3);
  char path[1024];
  FILE *f = QxFindAndOpenFile(script, path);
  if (f == nullptr) {
    QxPrint("QXs native script : '%s' not found\n", script);
    return 202;
  }
  // Stays 0 when no line reaches the handler.
  QXRC rc = 0;
  char line[300];
  while (!QxAbort() && fgets(line, sizeof line, f)) {
    // Cuts at CR or LF, whichever comes first, so CRLF files work too.
    line[strcspn(line, "\r\n")] = 0;
    // Together the two tests skip empty lines and those starting with ';'. A blank before the ';'
    // sends the line to the handler.
    if (line[0] == 0 || (line[0] == ';' && line[1] != ';')) continue;
    if (line[0] == ';') continue;
    // Bit 0 and bit 1 of the level are passed separately as 0 or 1: level 2 gives 0, then 1. Each
    // result replaces the one before, so a failing line does not stop the script and the last line
    // run decides the rc.
    rc = handler(line, level & 1, (level & 2) ? 1 : 0, 1);
  }
  fclose(f);
  return rc;
}
