// A value quoted for the Linux shell: in single quotes, a quote inside
// closed, escaped and reopened.
#include "engine/commands/zrvcommands.h"
#include <cstring>
#include <string>

bool zrvOsQuote(const char *item, char *out, size_t size)
{
  std::string q = "'";
  for (const char *p = item; *p; p++) {
    if ((u8)*p < 0x20) return false;
    if (*p == '\'') q += "'\\''";
    else q += *p;
  }
  q += "'";
  if (q.size() + 1 > size) return false;
  memcpy(out, q.c_str(), q.size() + 1);
  return true;
}
