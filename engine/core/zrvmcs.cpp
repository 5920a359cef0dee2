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
  QxPrint("\nValue '%s' is too large\n", text);
}

void zrvMcsPreset(S_MCSNUMBER *rec, const char *prefixes)
{
  rec->value = 0;
  copyText(rec->prefix, sizeof rec->prefix, prefixes);
  copyText(rec->format, sizeof rec->format, "dx");
  copyText(rec->unit, sizeof rec->unit, "mkgtchs");
}

QXRC zrvParseDiskSpecRc(const char *text, u16 *disk)
{
  u16 current = zrvCurrentDisk() ? zrvCurrentDisk() : 1;
  const char *t = text ? text : "";
  QXRC rc = 0;
  if (strcmp(t, "*") == 0 || strcmp(t, "0") == 0) {
    *disk = ZRV_ALL_DISKS;
  } else if (t[0] == '.') {
    *disk = current;
  } else {
    u64 v;
    if (!zrvLeadingDecimal(t, &v) || v > 0xFFFF) {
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
  zrvParseDiskSpecRc(text, &disk);
  return disk;
}

QXRC zrvParseNumValue(const char *text, S_MCSNUMBER *rec)
{
  char t[81];
  copyText(t, sizeof t, text);
  char *p = t;
  while (*p != 0 && !isxdigit((u8)*p)) {
    p++;
  }
  if (p != t) {
    size_t lead = (size_t)(p - t);
    if (lead > sizeof rec->prefix - 1) {
      lead = sizeof rec->prefix - 1;
    }
    memcpy(rec->prefix, t, lead);
    rec->prefix[lead] = 0;
  } else {
    rec->prefix[0] = 0;
  }
  char *comma = strchr(p, ',');
  if (comma != nullptr) {
    *comma = 0;
    const char *after = comma + 1;
    if (*after != 0 && strchr(rec->format, *after) != nullptr) {
      rec->format[0] = *after++;
    }
    if (*after != 0) {
      copyText(rec->unit, sizeof rec->unit, after);
    }
  }
  if (rec->format[0] == 0) {
    rec->format[0] = 'd';
  }
  rec->format[1] = 0;
  u32 base = rec->format[0] == 'x' ? 16 : 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {     // "[0x]nnnn" is hex
    base = 16;
    rec->format[0] = 'x';
    p += 2;
  }
  u64 v = 0;
  for (; *p != 0; p++) {
    int d = isdigit((u8)*p) ? *p - '0'
          : (base == 16 && isxdigit((u8)*p)) ? tolower((u8)*p) - 'a' + 10 : -1;
    if (d < 0) {
      break;
    }
    v = v * base + (u64)d;
    if (v > U32_MAX_64) {
      rec->value = 0xFFFFFFFFu;
      zrvValueTooLarge(text ? text : "");
      return ZRV_BAD_VALUE;
    }
  }
  rec->value = (u32)v;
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
