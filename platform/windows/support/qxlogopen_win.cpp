// Log file opening, Windows body.
#include "support/qx.h"
#include <windows.h>

FILE *qxOpenLogAppend(const char *name)
{
  // A reparse point (symbolic link or junction) is not followed.
  DWORD attr = GetFileAttributesA(name);
  if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return nullptr;
  return fopen(name, "a");
}
