// String, number and time utilities.
#include "support/qx.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Maps errno to return codes and provides helpers for C strings, memory areas, numbers, file times
// and sizes. The string edits work in place or in buffers the caller provides, so room and
// termination are the caller's duty. Only the word wrap hands out memory, as an array of lines
// ending in a null entry, which qxFreeText releases.
QXRC QxRcFromErrno(void)
{
  switch (errno) {
    case 0:            return 0;
    case ENOENT:       return 2;
    case EBADF:        return 6;
    case EROFS:        return 19;
    case ENOMEM:       return ZRV_ALLOC_ERROR;
    case EACCES:       return 5;
    case EEXIST:       return ZRV_FILE_EXISTS;
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case EISDIR:       return 15;
    case EINVAL:
    case ENOSYS:       return 87;
    case ENFILE:
    case EMFILE:       return 4;
    case EFBIG:        return 29;
    case ENOSPC:       return 112;
    case ENAMETOOLONG: return ZRV_BAD_FILENAME;
    default:           return 31;
  }
}

u32 qxKernelVersion(const char *sysname, const char *release, const char *node, char *text)
{
  unsigned long major = 0, minor = 0, patch = 0;
  // Parts that sscanf cannot read stay 0; 5.15.3 gives 5 * 10000 + 15 * 100 + 3 = 51503.
  sscanf(release, "%lu.%lu.%lu", &major, &minor, &patch);
  if (text) {
    const char *term = getenv("TERM");
    const char *user = getenv("LOGNAME");
    // Counts the leading digits and dots, so the text shows 5.15.0 for a release of
    // 5.15.0-91-generic.
    int relLen = (int)strspn(release, ".0123456789");
    // TERM and LOGNAME come from outside: the text is bounded, never overrun.
    snprintf(text, QX_OSVERSION_SIZE, "%s %9.*s env TERM=%s %s on %s",
             sysname, relLen, release, term ? term : "unknown!",
             user ? user : "someone", node);
  }
  return (u32)(major * 10000 + minor * 100 + patch);
}

char *QxStripAnsiCodes(char *s)
{
  // w never gets ahead of r, so the text can be compacted in place. Only sequences starting with
  // Escape and [ are dropped.
  char *w = s;
  for (char *r = s; *r;) {
    if (r[0] == 0x1B && r[1] == '[') {
      char *p = r + 2;
      while ((*p >= '0' && *p <= '9') || *p == ';') p++;
      // the final character of the sequence; an unterminated one keeps what follows
      if (*p >= 0x40 && *p <= 0x7E) p++;
      r = p;
      continue;
    }
    *w++ = *r++;
  }
  *w = 0;
  return s;
}

u32 QxRepl(char *s, char oldc, char newc)
{
  u32 count = 0;
  for (; *s; s++) {
    if (*s == oldc) {
      *s = newc;
      count++;
    }
  }
  return count;
}

// Returns how many characters were removed; a lead or trail of 0 leaves that side alone. With
// blanks for both, "  ab " has length 5, loses two in front and one behind, and returns 3.
u32 QxStrip(char *dest, const char *src, char lead, char trail)
{
  size_t srcLen = strlen(src);
  const char *start = src;
  if (lead) while (*start == lead) start++;
  size_t len = srcLen - (size_t)(start - src);
  memmove(dest, start, len + 1);        // dest may be src
  if (trail) while (len > 0 && dest[len - 1] == trail) dest[--len] = 0;
  return (u32)(srcLen - len);
}

// An area of length 0 counts as empty.
bool QxAreaEmpty(const void *p, u32 len, u8 byte)
{
  const u8 *b = (const u8 *)p;
  for (u32 i = 0; i < len; i++) {
    if (b[i] != byte) return false;
  }
  return true;
}

static const char ascii827[] =
  "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?[]24i<>-=*|++++++|+++++++++-++++++++=+++++++++++++*=||=abcpE_ut08OSmfeU=+GL[]:~o..vn2. ";
static_assert(sizeof ascii827 == 129, "look-alike table has 128 entries");

// The replacement value selects the method for bytes from 0x80 up: 0 clears the top bit, 0x80
// takes the look-alike from the table, and another value is stored as it is.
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

// size includes the terminating 0, so at most size - 1 characters are copied, each through
// QxPrintable. With a size of 0 or less dest is left untouched, not even terminated.
char *QxCopy(char *dest, const char *src, int size)
{
  if (size <= 0) return dest;
  int i = 0;
  for (; i < size - 1 && src[i]; i++) dest[i] = QxPrintable(src[i]);
  dest[i] = 0;
  return dest;
}

const char *QxMemStr(const void *buf, const char *str, u32 len)
{
  const char *b = (const char *)buf;
  size_t n = strlen(str);
  // Keeps the loop from comparing past the buffer, which needs no terminating 0; an empty str
  // matches at its start.
  if (n > len) return nullptr;
  for (size_t i = 0; i + n <= len; i++) {
    if (memcmp(b + i, str, n) == 0) return b + i;
  }
  return nullptr;
}

// Word wrap. A width of 0 wraps nothing (lines end at newlines only).
char **qxString2Text(const char *text, u32 *width, u32 *lines)
{
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  // Longer than the whole text, so with a width of 0 the wrapping branch is never reached.
  size_t wrap = *width ? *width : length + 1;
  // Every line takes at least one character, so length + 1 lines and the
  // NULL entry always fit (many short lines can outgrow length * 3 / width).
  size_t room = length + 9;
  char **out = (char **)calloc(room, sizeof(char *));
  if (out == nullptr) return nullptr;

  u32 count = 0;
  u32 longest = 0;
  const char *p = text;
  while (*p && count < length + 8) {
    size_t n = strcspn(p, "\n");
    size_t take = n;
    size_t skip = 0;
    if (n <= wrap) {
      if (p[n] == '\n') skip = 1;       // the newline is dropped
    } else {
      // wrap + 1 means no blank was found. The search runs backwards from p[wrap], one past a full
      // line, so a word that just fits stays whole: "hello world" at width 5 is cut at index 5
      // into "hello" and "world".
      size_t b = wrap + 1;
      for (size_t i = wrap + 1; i-- > 0;) {
        if (p[i] == ' ') { b = i; break; }
      }
      if (b <= wrap) {
        take = b;
        if (p[b + 1] != ' ') skip = 1;  // one blank at the cut is dropped
      } else {
        take = wrap;                    // no blank: hard cut
      }
    }
    char *line = (char *)malloc(take + 1);
    if (line == nullptr) {
      // calloc left the unused entries null, so qxFreeText stops after the lines made so far.
      qxFreeText(out);
      return nullptr;
    }
    memcpy(line, p, take);
    line[take] = 0;
    out[count++] = line;
    if (take > longest) longest = (u32)take;
    p += take + skip;
  }
  out[count] = nullptr;
  *width = longest;
  if (lines) *lines = count;
  return out;
}

void qxFreeText(char **lines)
{
  if (lines == nullptr) return;
  for (char **l = lines; *l; l++) free(*l);
  free(lines);
}

u16 qxSwapUS(u16 v)
{
  return (u16)((v >> 8) | (v << 8));
}

u32 qxSwapUL(u32 v)
{
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Checks up to the first comma or the end only; what follows a comma is not looked at, and no
// digits at all also passes.
static bool qxAllDigits(const char *p, const char *digits)
{
  for (; *p && *p != ','; p++) {
    if (strchr(digits, *p) == nullptr) return false;
  }
  return true;
}

bool qxIsValidHex(const char *text)
{
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  return qxAllDigits(text, "0123456789abcdefABCDEF");
}

bool qxIsValidDec(const char *text)
{
  // strchr finds the terminating 0 too, so text[1] is tested first; otherwise "0" would be stepped
  // over past its end.
  if (text[0] == '0' && text[1] && strchr("tTnN", text[1])) text += 2;
  return qxAllDigits(text, "0123456789");
}

bool qxHasMcsPrefix(const char *text)
{
  return text[0] == '0' && text[1] && strchr("NnOoTtXx", text[1]) != nullptr;
}

const char *qxVersionString(void)
{
  // The result points to this static buffer, so callers must not free it.
  static char version[128];
  snprintf(version, sizeof version, "%s %s",
           "1.00 2025-06-01", "(c) the Zarvo developers");
  return version;
}

// NT file times count 100 ns from 1601-01-01.
u32 qxWinFileTime2t(const u64 *fileTime, s32 tzMinutes)
{
  // The constant is the distance from 1601 to 1970 in 100 ns steps, so a file time of
  // 116444736010000000 with no zone offset gives 1. Positive tzMinutes move the result later.
  s64 secs = ((s64)*fileTime - 116444736000000000LL) / 10000000 + (s64)tzMinutes * 60;
  return (u32)secs;
}

// Appends to dest, which must already be a terminated string with room for all three parts. 99999
// is still shown in bytes, 100000 becomes 97.7 KiB, and 10000000 passes the 4999.9 KiB limit and
// becomes 9.5 MiB.
char *qxStrSize64(char *dest, const char *lead, s64 bytes, const char *trail)
{
  char size[32];
  if (bytes < 100000) {
    snprintf(size, sizeof size, "%5lld bytes", (long long)bytes);
  } else {
    double value = (double)bytes / 1024.0;
    const char *unit = "KiB";
    if (value > 4999.9) {
      value /= 1024.0;
      unit = "MiB";
      if (value > 49999.9) {
        value /= 1024.0;
        unit = "GiB";
        if (value > 49999.9) {
          value /= 1024.0;
          unit = "TiB";
        }
      }
    }
    snprintf(size, sizeof size, "%7.1lf %s", value, unit);
  }
  strcat(dest, lead);
  strcat(dest, size);
  strcat(dest, trail);
  return dest;
}
