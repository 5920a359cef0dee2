// Volume, path and file utilities.
#include "qx.h"
#include <cstring>

bool QxFsSetCritErrHandler(bool install) { return install; }

char *QxFnameExtension(char *name, const char *ext)
{
  const char *slash = strrchr(name, '/');
  const char *dot = strrchr(slash ? slash : name, '.');
  if (dot == nullptr) {
    strcat(name, ".");
    strcat(name, ext);
  }
  return name;
}
