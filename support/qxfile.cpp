// Volume, path and file utilities: the parts that are the same on every host.
#include "support/qx.h"
#include "support/qxle.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <sys/stat.h>

static bool isSep(char c) { return c != 0 && strchr(qxPlatform.dirSeps, c) != nullptr; }

static const char *lastSep(const char *s)
{
  const char *found = nullptr;
  for (; *s; s++)
    if (isSep(*s)) found = s;
  return found;
}

bool QxFsSetCritErrHandler(bool install) { return install; }

bool QxSameFile(const char *a, const char *b)
{
  QXFILEID x, y;
  return QxFileId(a, &x) && QxFileId(b, &y) && x == y;
}

// ---------------------------------------------------------------- names

bool QxFnameNamesFile(const char *name)
{
  const size_t len = strlen(name);
  if (len > 0 && !isSep(name[len - 1])) return true;
  QxPrint("\nNo file name in '%s'\n", name);
  return false;
}

char *QxFnameExtension(char *name, const char *ext)
{
  const char *slash = lastSep(name);
  const char *dot = strrchr(slash ? slash : name, '.');
  if (dot == nullptr) {
    strcat(name, ".");
    strcat(name, ext);
  }
  return name;
}

char *QxStripExtension(char *name)
{
  const char *slash = lastSep(name);
  char *dot = strrchr(name, '.');
  if (dot != nullptr && (slash == nullptr || dot > slash)) *dot = 0;
  return name;
}

const char *QxGetBaseName(const char *path)
{
  const char *p = lastSep(path);
  if (p == nullptr) p = strrchr(path, ':');
  return p ? p + 1 : path;
}

char *QxStripBaseName(char *path)
{
  char *p = (char *)lastSep(path);
  if (p == nullptr) return nullptr;
  *p = 0;
  return p + 1;
}

// Short 8.3 form, component by component. A component longer than 8
// characters keeps its first 5 and last 3 and gets a 3-digit hash as its
// extension, so different long names stay apart.
u32 QxMake8dot3(const char *source, char *dest, size_t size)
{
  if (size == 0) return 0;
  size_t out = 0;          // characters written to dest
  bool   shortened = false;
  size_t compStart = 0;    // dest index where the current component begins
  u32    count = 0;        // character position within the component
  u32    hash = 0;

  auto put = [&](char c) {
    if (out + 1 < size) dest[out++] = c;
  };
  for (const char *s = source;; s++) {
    char c = *s;
    bool sep = (c == 0 || c == '/' || c == '\\' || c == ':');
    if (sep) {
      if (c != ':' && count > 8) {
        char h[8];
        snprintf(h, sizeof h, ".%3.3X", (unsigned)((hash & 0xFFF) ^ (hash >> 24)));
        for (char *p = h; *p; p++) put(*p);
      }
      if (c == 0) break;
      put(c);
      compStart = out;
      count = 0;
      hash = 0;
      continue;
    }
    hash = (u32)(unsigned char)c + 2 * hash;
    if (c == '.') {
      size_t follow = 0;
      for (const char *f = s + 1; *f && *f != '/' && *f != '\\' && *f != ':'; f++) follow++;
      if (count <= 8 && follow <= 3) {        // the extension dot
        put('.');
        count = 4;
        continue;
      }
      c = '_';
    }
    if (count >= 8 && out >= compStart + 8) { // keep first 5, slide the last 3
      dest[out - 3] = dest[out - 2];
      dest[out - 2] = dest[out - 1];
      dest[out - 1] = c;
      shortened = true;
    } else {
      put(c);
    }
    count++;
  }
  dest[out] = 0;
  for (size_t i = 0; i < out; i++)
    if (dest[i] == ' ') dest[i] = '_';
  return shortened ? (u32)out : 0;
}

// Wildcard compare: '?' one character, a run with '*' anything; the literal
// text after a run is matched at its first occurrence only.
int QxStrWcmp(const char *string, const char *pattern)
{
  const char *s = string;
  const char *p = pattern;
  while (*p) {
    size_t run = strspn(p, "*?");
    if (run > 0 && memchr(p, '*', run) != nullptr) {
      for (size_t i = 0; i < run; i++) {       // each '?' of the run takes one
        if (p[i] != '?') continue;
        if (*s == 0) return -1;
        s++;
      }
      p += run;
      if (*p == 0) return 0;                  // a trailing run takes the rest
      size_t lit = strcspn(p, "*?");
      const char *hit = nullptr;
      for (const char *t = s; *t; t++)
        if (strncmp(t, p, lit) == 0) { hit = t; break; }
      if (hit == nullptr) return -1;
      s = hit + lit;
      p += lit;
    } else if (*p == '?') {
      if (*s == 0 || *s == '*') return -1;
      s++;
      p++;
    } else {
      if (*s != *p) return -1;
      s++;
      p++;
    }
  }
  return *s == 0 ? 0 : -1;
}

int QxStrWicmp(const char *string, const char *pattern)
{
  std::string s(string), p(pattern);
  for (char &c : s) c = (char)toupper((unsigned char)c);
  for (char &c : p) c = (char)toupper((unsigned char)c);
  return QxStrWcmp(s.c_str(), p.c_str());
}

// UTF-16LE text from disk: read byte-wise, it need not be aligned.
static u16 uniAt(const void *uni, u32 i)
{
  return QxLe16((const u8 *)uni + 2 * (size_t)i);
}

char *QxUnicAppend(const void *uni, char *ascii, u32 count)
{
  size_t n = strlen(ascii);
  for (u32 i = 0; i < count; i++) {
    u16 u = uniAt(uni, i);
    if (u == 0) break;
    if (u == 0xFFFF) continue;
    ascii[n++] = (u < 256) ? (char)u : '*';
  }
  ascii[n] = 0;
  return ascii;
}

int QxUnicStrncmp(const void *uni, const char *ascii, u32 count)
{
  for (u32 i = 0; i < count && ascii[i]; i++) {
    int d = (int)(uniAt(uni, i) & 0xFF) - (int)(unsigned char)ascii[i];
    if (d != 0) return d;
  }
  return 0;
}

int QxUnicStrnicmp(const void *uni, const char *ascii, u32 count)
{
  for (u32 i = 0; i < count && ascii[i]; i++) {
    int d = (int)(uniAt(uni, i) & 0xDF) - (int)((unsigned char)ascii[i] & 0xDF);
    if (d != 0) return d;
  }
  return 0;
}

// ---------------------------------------------------------------- files

// A candidate counts when it is a readable regular file: a folder reads as
// nothing, and a device such as /dev/zero never reaches the end of a line.
static FILE *openRegular(const char *name)
{
  FILE *f = QxFopenNoWait(name, "r");
  if (f == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

// Tries dir + separator + name; the full name must fit the caller's buffer.
static FILE *tryIn(const std::string &dir, const char *name, char *buffer, size_t size)
{
  std::string full = dir;
  if (!full.empty() && !isSep(full.back())) full += qxPlatform.dirSep;
  full += name;
  if (full.size() + 1 > size) return nullptr;
  FILE *f = openRegular(full.c_str());
  if (f != nullptr) memcpy(buffer, full.c_str(), full.size() + 1);
  return f;
}

static FILE *searchPath(const char *name, const char *variable, char *buffer, size_t size)
{
  const char *list = getenv(variable);
  if (list == nullptr || buffer == nullptr || size == 0) return nullptr;
  const char *p = list;
  while (true) {
    const char *end = strchr(p, qxPlatform.pathListSep);
    size_t len = end ? (size_t)(end - p) : strlen(p);
    // An empty entry would mean the working directory; that has been tried
    // already by the callers that want it, so it is skipped here.
    if (len > 0 && len < 4096) {
      FILE *f = tryIn(std::string(p, len), name, buffer, size);
      if (f != nullptr) return f;
    }
    if (end == nullptr) break;
    p = end + 1;
  }
  return nullptr;
}

char *QxFindByPath(const char *name, const char *variable, char *buffer, size_t size)
{
  FILE *f = searchPath(name, variable, buffer, size);
  if (f == nullptr) return nullptr;
  fclose(f);
  return buffer;
}

// The entry of a directory whose name is `name` in another case.
static bool otherCase(const std::string &dir, const char *name, std::string *found)
{
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? std::string(".") : dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (strcasecmp(n.c_str(), name) == 0) {
      *found = n;
      return true;
    }
  }
  return false;
}

FILE *QxFindAndOpenFile(const char *name, char *pathOut, size_t size)
{
  char scratch[QX_PATH_SIZE];
  if (pathOut == nullptr) {
    pathOut = scratch;
    size = sizeof scratch;
  }
  if (name == nullptr || *name == 0 || size == 0) return nullptr;
  size_t nlen = strlen(name);
  if (nlen + 1 <= size) {
    FILE *f = openRegular(name);
    if (f != nullptr) {
      memcpy(pathOut, name, nlen + 1);
      return f;
    }
  }
  // A name with a directory part is taken as given, never searched.
  if (lastSep(name) != nullptr) return nullptr;

  // The program's own directory; a program started without a directory in
  // its name was found along PATH, which is searched next anyway.
  const char *prog = QxaGetArgv(QXA_1ST, 0);
  const char *slash = prog ? lastSep(prog) : nullptr;
  std::string progDir = slash != nullptr ? std::string(prog, (size_t)(slash - prog + 1)) : std::string();
  if (slash != nullptr) {
    FILE *f = tryIn(progDir, name, pathOut, size);
    if (f != nullptr) return f;
  }
  if (FILE *f = searchPath(name, "PATH", pathOut, size)) return f;

  // Where the filesystem tells case apart, a word typed in another case
  // ("zrvdisk 1 cyl" for zrvdCYL.zrv) still names its file, as it does
  // where it does not: the working and the program's directory are looked
  // through.
  std::string real;
  if (otherCase("", name, &real)) {
    if (FILE *f = tryIn("", real.c_str(), pathOut, size)) return f;
  }
  if (slash != nullptr && otherCase(progDir, name, &real)) return tryIn(progDir, real.c_str(), pathOut, size);
  return nullptr;
}
