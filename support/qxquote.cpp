// Quoting of items for command texts that the engine builds for itself.
#include "qx.h"
#include <cstring>

bool QxaQuoteItem(const char *item, char *out, size_t size)
{
  const char *s = item ? item : "";
  size_t len = strlen(s);
  size_t tail = 0;                       // trailing backslashes go after the
  while (tail < len && s[len - 1 - tail] == '\\') tail++;   // closing quote
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < size) out[n] = c;
    n++;
  };
  put('"');
  for (size_t i = 0; i < len - tail; i++) {
    if (s[i] == '"' || s[i] == '\'' || s[i] == ';') put('\\');
    put(s[i]);
  }
  put('"');
  for (size_t i = 0; i < tail; i++) put('\\');
  if (size > 0) out[n < size ? n : size - 1] = 0;
  return n < size;
}
