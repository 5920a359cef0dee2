// The command line of a Windows child: portable text work, so the Linux
// unit tests check it too.
#include "wizard/win/winexec.h"

enum { CMDLINE_MAX = 32767 };   // the system's limit, the closing zero included

// One argument as the C runtime's splitting gives it back: quotes around
// it when it holds blanks or quotes, each quote escaped, and the
// backslashes before a quote (or before the closing quote) doubled.
static void appendArg(std::string &line, const std::string &arg)
{
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t slashes = 0;
  for (char ch : arg) {
    if (ch == '\\') {
      slashes++;
      continue;
    }
    if (ch == '"') {
      line.append(slashes * 2 + 1, '\\');
    } else {
      line.append(slashes, '\\');
    }
    slashes = 0;
    line += ch;
  }
  line.append(slashes * 2, '\\');
  line += '"';
}

bool buildCommandLine(const char *path, const char *const args[], std::string &line)
{
  std::string p = path;
  if (p.find('"') != std::string::npos) return false;
  line = "\"" + p + "\"";
  for (int i = 1; args[i] != nullptr; i++) {
    line += ' ';
    appendArg(line, args[i]);
  }
  return line.size() < CMDLINE_MAX;
}
