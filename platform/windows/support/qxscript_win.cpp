// Script trust and external commands, Windows bodies.
#include "support/qx.h"
#include <windows.h>
#include <cstdlib>
#include <string>

// File ownership is not checked on this host.
bool qxsTrustedScript(FILE *f) { return f != nullptr; }

// Runs the command on the program's own standard output. A negative result from system becomes 31;
// any other result is passed on as the code.
[[nodiscard]] QXRC qxcSystem(const char *cmd)
{
  fflush(stdout);
  int rc = system(cmd);
  return rc < 0 ? 31 : (QXRC)rc;
}

[[nodiscard]] QXRC qxcExecStdOutFile(const char *cmd)
{
  char dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof dir, dir);
  // GetTempFileNameA with 0 also creates the file, so the name is taken until DeleteFileA removes
  // it at the end, even after an abort stops the copying.
  if (n == 0 || n > MAX_PATH || GetTempFileNameA(dir, "zrv", 0, name) == 0) {
    QxPrint("Cannot create a temporary file for the command output\n");
    return 31;
  }
  std::string full = std::string(cmd) + " > \"" + name + "\"";
  fflush(stdout);
  int rc = system(full.c_str());
  FILE *f = fopen(name, "r");
  if (f != nullptr) {
    char line[1024];
    while (!QxAbort() && fgets(line, sizeof line, f) != nullptr) QxPrint("%s", line);
    fclose(f);
  }
  DeleteFileA(name);
  return rc < 0 ? 31 : (QXRC)rc;
}
