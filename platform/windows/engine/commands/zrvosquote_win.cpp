// A value quoted for the Windows command processor: in double quotes; it
// expands % and ^ even there, so a value holding them cannot be passed.
#include "engine/commands/zrvcommands.h"
#include <cstring>
#include <string>

bool zrvOsQuote(const char *item, char *out, size_t size)
{
  if (strpbrk(item, "\"%^!") != nullptr) return false;
  for (const char *p = item; *p; p++) {
    if ((u8)*p < 0x20) return false;
  }
  std::string q = std::string("\"") + item + "\"";
  if (q.size() + 1 > size) return false;
  memcpy(out, q.c_str(), q.size() + 1);
  return true;
}
