// Numbers typed with a prefix, a format and a unit (mcs-numbers), sizes in
// whole cylinders, and disk numbers. Numbers are worked in 64 bits; a value
// that does not fit is refused, never wrapped.
#include "engine/core/zrv.h"
#include <cctype>
#include <cstdio>
#include <cstring>

#define U32_MAX_64 0xFFFFFFFFull

static void copyText(char *dest, size_t size, const char *src)
{
  snprintf(dest, size, "%s", src ? src : "");
}

bool zrvLeadingDecimal(const char *text, u64 *value)
{
  u64 v = 0;
  for (const char *p = text; isdigit((u8)*p); p++) {
    v = v * 10 + (u64)(*p - '0');
    if (v > U32_MAX_64) {
      *value = v;
      return false;
    }
  }
  *value = v;
  return true;
}

u16 zrvCurrentDisk(void)
{
  return zrva->SINF ? zrva->SINF->disknr : 0;
}

void zrvValueTooLarge(const char *text)
{
  QxaRefuseNumber(text, true);
}

void zrvMcsPreset(S_MCSNUMBER *rec, const char *prefixes)
{
  rec->value = 0;
  copyText(rec->prefix, sizeof rec->prefix, prefixes);
  copyText(rec->format, sizeof rec->format, "dx");
  copyText(rec->unit, sizeof rec->unit, "mkgtchs");
}

QXRC zrvWholeNumber(const char *text, size_t len, u64 max, bool show, u64 *value)
{
  u32 v = 0;
  bool large = false;
  QXRC rc = QxaReadDigits(text, len, 10, 0, &v, &large);
  *value = v;
  if (rc == 0 && v <= max) {
    return 0;
  }
  if (show && !QxaNumberRefused()) {      // one message, however often the text is read
    char shown[QXA_COMMENT];
    snprintf(shown, sizeof shown, "%.*s", (int)len, text);
    QxaRefuseNumber(shown, large || rc == 0);
  }
  return ZRV_BAD_VALUE;
}

QXRC zrvParseDiskSpecRc(const char *text, u16 *disk)
{
  u16 current = zrvCurrentDisk() ? zrvCurrentDisk() : 1;
  const char *t = text ? text : "";
  QXRC rc = 0;
  if (strcmp(t, "*") == 0 || strcmp(t, "0") == 0) {
    *disk = ZRV_ALL_DISKS;
  } else if (t[0] == '.' || t[0] == 0) {
    *disk = current;
  } else {
    // a word that is not wholly a number never names a disk: "x" or "1x"
    // would otherwise stand for the current disk or disk 1
    u64 v;
    if (zrvWholeNumber(t, strlen(t), 0xFFFF, true, &v) != 0) {
      *disk = ZRV_BAD_DISKNR;
      rc = ZRV_BAD_VALUE;
    } else {
      *disk = v == 0 ? current : (u16)v;
    }
  }
  return rc;
}

u16 zrvParseDiskSpec(const char *text)
{
  u16 disk;
  (void)zrvParseDiskSpecRc(text, &disk);   // a bad disk value leaves disk 0
  return disk;
}

// A letter of the caller's list of allowed ones (any list when it is empty).
static bool allowed(const char *list, char c)
{
  return list[0] == 0 || strchr(list, tolower((u8)c)) != nullptr || strchr(list, c) != nullptr;
}

// "8m" for "8,m": the refusal says where the unit goes.
static void unitHint(const char *t, const char *digits, const char *units)
{
  size_t d = strspn(digits, "0123456789");
  const char *u = digits + d;
  if (d == 0 || !isalpha((u8)u[0]) || u[1] != 0 || !allowed(units, u[0])) return;
  QxPrint("A unit follows the number after a comma, as in '%.*s,%s'\n", (int)(u - t), t, u);
}

QXRC zrvParseNumValue(const char *text, S_MCSNUMBER *rec)
{
  const char *t = text ? text : "";
  if (t[0] == 0) {                 // not given: 0 in the caller's default unit
    rec->value = 0;
    rec->prefix[0] = 0;
    rec->format[0] = rec->format[0] ? rec->format[0] : 'd';
    rec->format[1] = 0;
    return 0;
  }
  const char *p = t;
  while (*p != 0 && !isxdigit((u8)*p)) {
    p++;
  }
  size_t lead = (size_t)(p - t);
  bool ok = lead <= 1 && (lead == 0 || (rec->prefix[0] != 0 && allowed(rec->prefix, t[0])));
  rec->prefix[0] = lead ? t[0] : 0;
  rec->prefix[1] = 0;
  const char *comma = strchr(p, ',');
  size_t len = comma ? (size_t)(comma - p) : strlen(p);
  char format = rec->format[0] ? rec->format[0] : 'd';
  if (ok && comma != nullptr) {
    const char *after = comma + 1;
    if (*after != 0 && strchr(rec->format, *after) != nullptr) {
      format = *after++;
    }
    size_t n = 0;
    while (isalpha((u8)after[n])) n++;
    ok = after[n] == 0 && n <= 15 && (n > 0 || after != comma + 1) && (n == 0 || allowed(rec->unit, after[0]));
    if (ok && n > 0) {
      copyText(rec->unit, sizeof rec->unit, after);
    }
  }
  if (len > 1 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {     // "[0x]nnnn" is hex
    format = 'x';
  }
  rec->format[0] = format;
  rec->format[1] = 0;
  u32 v = 0;
  bool large = false;
  QXRC rc = ok ? QxaReadDigits(p, len, format == 'x' ? 16 : 10, 0, &v, &large) : ZRV_BAD_VALUE;
  if (rc != 0) {
    rec->value = large ? 0xFFFFFFFFu : 0;
    QxaRefuseNumber(t, large);
    if (comma == nullptr) unitHint(t, p, rec->unit);
    return ZRV_BAD_VALUE;
  }
  rec->value = v;
  return 0;
}

static char unitOf(const S_MCSNUMBER *rec)
{
  return rec->unit[0] ? (char)tolower((u8)rec->unit[0]) : 'm';
}

QXRC zrvParseCylinderSize(const char *text, u32 heads, u32 sectors, u16 bps, S_MCSNUMBER *rec)
{
  u64 cylSize = (u64)heads * sectors;
  if (bps == 0) {
    bps = 512;
  }
  if (cylSize == 0) {
    QxPrint("\nInvalid geometry: %u heads, %u sectors\n", heads, sectors);
    return ZRV_BAD_VALUE;
  }
  QXRC rc = zrvParseNumValue(text, rec);
  if (rc != 0) {
    return rc;
  }
  u64 v = rec->value;
  u64 result;
  switch (unitOf(rec)) {
  case 'c': result = v; break;
  default: {
    u64 s;
    switch (unitOf(rec)) {
    case 't': case 'h': s = v * sectors; break;
    case 'k':           s = (v * 1024 + bps - 1) / bps; break;
    case 's':           s = v; break;
    case 'g':           s = v * (1048576 / bps) * 1024; break;
    default:            s = v * (1048576 / bps); break;
    }
    result = s == 0 ? 0 : (s - 1) / cylSize + 1;
    break;
  }
  }
  if (result > U32_MAX_64) {
    zrvValueTooLarge(text);
    return ZRV_BAD_VALUE;
  }
  rec->value = (u32)result;
  return 0;
}
