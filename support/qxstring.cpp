// String, number and time utilities.
#include "qx.h"
#include <cstring>

char *QxStripAnsiCodes(char *s)
{
  char *w = s;
  for (char *r = s; *r;) {
    if (r[0] == 0x1B && r[1] == '[') {
      char *p = r + 2;
      while ((*p >= '0' && *p <= '9') || *p == ';') p++;
      if (*p) p++;                      // the final character of the sequence
      r = p;
      continue;
    }
    *w++ = *r++;
  }
  *w = 0;
  return s;
}

static const char ascii827[] =
  "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?[]24i<>-=*|++++++|+++++++++-++++++++=+++++++++++++*=||=abcpE_ut08OSmfeU=+GL[]:~o..vn2. ";
static_assert(sizeof ascii827 == 129, "look-alike table has 128 entries");

char *QxAscii827(char *s, u8 replacement)
{
  for (unsigned char *p = (unsigned char *)s; *p; p++) {
    if (*p & 0x80) {
      if (replacement == 0)         *p &= 0x7F;
      else if (replacement == 0x80) *p = (unsigned char)ascii827[*p - 0x80];
      else                          *p = replacement;
    }
  }
  return s;
}
