// Command arguments: symbolic sector numbers and sizes, units, disks,
// objects, search strings, buffer sizes, CHS style, table frames.
#include "engine/core/zrv.h"
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define CMD_SIZE 260

static u32 fit32(u64 v) { return v >= L32_NONE ? L32_NONE : (u32)v; }

static bool isDecimal(const char *s)
{
  if (*s == 0) return false;
  for (; *s; s++) {
    if (!isdigit((u8)*s)) return false;
  }
  return true;
}

// ".N": entry N (from 0) of the sector list when the list holds it.
static bool listEntry(const char *text, u32 *value)
{
  if (text[0] != '.' || !isDecimal(text + 1)) return false;
  u64 n = strtoull(text + 1, nullptr, 10);
  u32 *list = zrva->snlist;
  if (list && n < list[0] && n + 1 < SNLIST_MAX) {
    *value = list[n + 1];
    return true;
  }
  return false;
}

u32 zrvApplyNumberUnit(u32 value, u8 unit, u32 store)
{
  u64 bps = zrvtGetSectorSize(store);
  if (bps == 0) bps = SECTORSIZE;
  switch (tolower(unit)) {
  case 'c': return fit32((u64)value * zrvtGeoHeads(store) * zrvtGeoSectors(store));
  case 'h': return fit32((u64)value * zrvtGeoSectors(store));
  case 'k': return fit32((u64)value * 1024 / bps);
  case 'm': return fit32((u64)value * 1048576 / bps);
  case 'g': return fit32(1048576 / bps * value * 1024);
  default:  return value;
  }
}

// A number with its unit for store. A unit letter that no unit names is
// trailing text: refused (the command then writes nothing), never read as
// sectors.
static u32 numberWithUnit(const char *text, u32 cls, u32 store)
{
  u8 unit = ' ';
  u32 value = QxaParseNumber(text, cls, &unit);
  if (unit == 0 || strchr(" cChHkKmMgGsS", unit) == nullptr) {
    QxaRefuseNumber(text, false);
    return 0;
  }
  return zrvApplyNumberUnit(value, unit, store);
}

u32 zrvGetSymbolicSN(const char *text, u32 def)
{
  if (text == nullptr || *text == 0) return def;
  if (strcmp(text, ".") == 0) return nav.thisLsn;
  if (strcmp(text, "$") == 0) return 0;
  if (text[0] == '.' && isDecimal(text + 1)) {
    u32 v = def;
    listEntry(text, &v);
    return v;
  }
  if (strcasecmp(text, "this") == 0) return nav.thisLsn;
  if (strcasecmp(text, "down") == 0) return nav.down;
  if (strcasecmp(text, "up") == 0)   return nav.up;
  if (strcasecmp(text, "xtra") == 0 || strcasecmp(text, "extra") == 0) return nav.xtra;
  return numberWithUnit(text, QXA_CLASS_SN, zrvtGetDefaultStore());
}

u32 zrvGetSymbolicSize(const char *text, u32 def, u32 store, u32 base)
{
  if (text == nullptr || *text == 0) return def;
  if (strcmp(text, ".") == 0 || strcasecmp(text, "this") == 0) {
    return nav.thisLsn < base ? 0 : fit32((u64)nav.thisLsn - base + 1);
  }
  if (strcmp(text, "$") == 0 || strcasecmp(text, "all") == 0 || strcasecmp(text, "end") == 0) {
    u32 size = zrvtGetLogicalSize(store);
    return size < base ? 0 : size - base;
  }
  if (text[0] == '.' && isDecimal(text + 1)) {
    u32 v = def;
    listEntry(text, &v);
    return v;
  }
  return numberWithUnit(text, QXA_CLASS_SIZE, store);
}

u16 zrvGetDiskNumber(char option, const char *defSel, const char *sel, bool force)
{
  char text[CMD_SIZE];
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o) {
    if (o->type == QXA_STRING)      snprintf(text, sizeof text, "%s", o->value.string);
    else if (o->type == QXA_NUMBER) snprintf(text, sizeof text, "%u", o->value.number);
    else                            snprintf(text, sizeof text, ".");
  } else {
    snprintf(text, sizeof text, "%s", sel && *sel ? sel : (defSel ? defSel : ""));
  }
  if ((force || zrvDiskInfo == nullptr) && (QxaOption(QXA_CUR, 'g') || QxaOption(QXA_CUR, 'm'))) {
    u16 show;
    if (strcmp(text, "*") == 0)  show = 0xFFFF;
    else if (text[0] == '.')     show = zrva->SINF ? zrva->SINF->disknr : 0;
    else                         show = (u16)strtoul(text, nullptr, 10);
    (void)zrvHookReadDiskInfo(show);   // the reader shows its errors; the disk value is parsed below
  }
  return zrvParseDiskSpec(text);
}

// Builds a command text; one that does not fit is refused, never cut.
static bool buildCmd(char *cmd, const char *fmt, ...) QX_PRINTF(2, 3);
static bool buildCmd(char *cmd, const char *fmt, ...)
{
  char text[2 * CMD_SIZE];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  cmd[0] = 0;
  if (n < 0 || n >= CMD_SIZE) {
    QxPrint("\nCommand too long (over %u characters), not run: %.40s...\n", CMD_SIZE - 1, text);
    return false;
  }
  memcpy(cmd, text, (size_t)n + 1);
  return true;
}

static const char *quoted(const char *item, char *out, size_t size)
{
  if (zrvQuoteItem(item ? item : "", out, size)) return out;
  QxPrint("\nName can not be passed on as one command item: %.60s\n", item ? item : "");
  return nullptr;
}

bool zrvSelectPartVol(const char *sel, bool quiet)
{
  const char *q = quiet ? "-q" : "";
  // The message is printed as "\n* <text>!"; the line ends after it.
  if (!QxaMutualX(QXA_CUR, 0, "pvi", "if 'part' or 'vol' is specified", nullptr) ||
      (sel && !QxaMutualX(QXA_CUR, 1, "pvi", "if 'part' or 'vol' is specified", nullptr))) {
    QxPrint("\n");
    return false;
  }
  char cmd[CMD_SIZE] = "";
  char item[CMD_SIZE];
  if (sel) {
    bool diskette = (tolower((u8)sel[0]) == 'a' || tolower((u8)sel[0]) == 'b') && sel[1] == ':';
    if (quoted(sel, item, sizeof item)) {
      buildCmd(cmd, diskette ? "vol  %s %s" : "part %s %s", q, item);
    }
  } else if (QXA_OPTION *o = QxaGetOption(QXA_CUR, 'p')) {
    if (o->type == QXA_STRING) {
      if (quoted(o->value.string, item, sizeof item)) buildCmd(cmd, "part %s %s", q, item);
    } else {
      bool rel = o->type == QXA_NUMBER && tolower(o->unit) == 'r' && zrva->SINF && zrva->SINF->disknr != 0;
      buildCmd(cmd, "part %s %u%s", q, o->type == QXA_NUMBER ? o->value.number : 0, rel ? ",r" : "");
    }
  } else if (QxaOption(QXA_CUR, 'v')) {
    if (quoted(QxaOptionStr(QXA_CUR, 'v', "Vol. letter", "C:"), item, sizeof item)) {
      buildCmd(cmd, "vol %s", item);
    }
  } else if (QxaOption(QXA_CUR, 'i')) {
    if (quoted(QxaOptionStr(QXA_CUR, 'i', "ImgFilename", ""), item, sizeof item)) {
      buildCmd(cmd, "im %s", item);
    }
  }
  // A selection that failed leaves the object selected before: the command
  // that named another one must not go on with that.
  if (cmd[0] && zrvMultiCommand(cmd, 1, 0, 1) != 0) return false;
  S_OBJINFO *o = zrva->SINF;
  bool selected = o && (o->partid != 0 || (o->drive[0] != 0 && o->drive[0] != '-' && o->drive[0] != ' '));
  QX_TRACE(70, "partid: %hu, drive: '%s'\n", o ? o->partid : (u16)0, o ? o->drive : "");
  return selected;
}

static u8 objectTypeOf(char letter)
{
  switch (tolower((u8)letter)) {
  case 'd': return ZRV_OT_DISK;
  case 'p': return ZRV_OT_PART;
  case 'v': return ZRV_OT_VOLUME;
  case 'i': return ZRV_OT_IMAGE;
  default:  return ZRV_OT_NONE;
  }
}

// The first of the letters given as an option on the current command.
static const char *firstGiven(const char *letters)
{
  for (const char *l = letters ? letters : ""; *l; l++) {
    if (QxaOption(QXA_CUR, (u8)*l)) return l;
  }
  return nullptr;
}

u8 zrvGetObjectType(u32 store, const char *letters)
{
  const char *l = firstGiven(letters);
  if (l) return objectTypeOf(*l);
  return store < ZRV_STORES ? (u8)sti[store].obj.objType : ZRV_OT_NONE;
}

bool zrvGetObjectValue(u32 store, const char *letters, u32 *value)
{
  u32 v = 0;
  bool given;
  const char *l = firstGiven(letters);
  if (l) {
    QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)*l);
    v = o->type == QXA_NUMBER ? o->value.number : 0;
    given = v != 0 || o->type == QXA_STRING;
  } else {
    if (store < ZRV_STORES) {
      const S_OBJINFO &obj = sti[store].obj;
      v = obj.objType == ZRV_OBJ_PART && obj.partid ? obj.partid : obj.disknr;
    }
    given = v != 0;
  }
  if (value) *value = v;
  QX_TRACE(70, "*object: %u  opts: '%s'\n", v, letters ? letters : "");
  return given;
}

QXRC zrvGetObjectOpenCmd(const char *letters, char *cmd)
{
  cmd[0] = 0;
  if (!QxaMutualX(QXA_CUR, 0, letters, "", nullptr)) return ZRV_BAD_VALUE;
  const char *l = firstGiven(letters);
  if (l == nullptr) return 0;
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)*l);
  char c = (char)tolower((u8)*l);
  char item[CMD_SIZE];
  if (o->type == QXA_STRING) {
    if (o->value.string[0] == 0 || !quoted(o->value.string, item, sizeof item)) return ZRV_BAD_VALUE;
    switch (c) {
    case 'i': return buildCmd(cmd, "im  %s", item) ? 0 : ZRV_BAD_VALUE;
    case 'p': return buildCmd(cmd, "part -q %s", item) ? 0 : ZRV_BAD_VALUE;
    case 'v': return buildCmd(cmd, "vol %s", item) ? 0 : ZRV_BAD_VALUE;
    default:  return ZRV_BAD_VALUE;
    }
  }
  if (o->type == QXA_NUMBER) {
    if (o->value.number == 0) return ZRV_BAD_VALUE;
    switch (c) {
    case 'd': return buildCmd(cmd, "disk -q %u", o->value.number) ? 0 : ZRV_BAD_VALUE;
    case 'p': return buildCmd(cmd, "part -q %u", o->value.number) ? 0 : ZRV_BAD_VALUE;
    default:  return ZRV_BAD_VALUE;
    }
  }
  return ZRV_NO_CHANGES;            // an option without value: nothing to open
}

QXRC zrvSetObjectCurrent(const char *letters, bool verbose)
{
  char cmd[CMD_SIZE];
  QXRC rc = zrvGetObjectOpenCmd(letters, cmd);
  if (rc == ZRV_NO_CHANGES) rc = 0;
  if (rc == 0 && cmd[0]) {
    rc = zrvMultiCommand(cmd, verbose, 0, verbose);
    if (rc && verbose) QxPrint("\nOpening the object using '%s' failed!\n", cmd);
  }
  return rc;
}

// A value that begins with a digit is taken as typed, whether the option
// reader made a number of it or (a command that declares the option text)
// kept it: -a:007 is the text "007", -h:0041 the bytes 00 41 (an odd count
// of hex digits gets a leading 0, as a number would). NULL: any other
// value, or a hex one with a radix prefix (0x41, 0t65) or other letters,
// which the caller takes as it stands. `buf` holds a padded value.
static const char *typedText(const QXA_OPTION *o, bool hex, char *buf, u32 size)
{
  const char *t = o->typed;
  if (t == nullptr || !hex) return t;
  size_t n = strlen(t);
  if (n == 0 || strspn(t, "0123456789abcdefABCDEF") != n || (n > 1 && t[0] == '0' && !isdigit((u8)t[1]))) {
    return nullptr;
  }
  snprintf(buf, size, "%s%s", n % 2 ? "0" : "", t);
  return buf;
}

// The option's string, its number as text, or what the operator types.
static const char *valueText(QXA_OPTION *o, char *buf, u32 size, bool hexNumber,
                             const char *ask, const char *descr)
{
  buf[0] = 0;
  char digits[CMD_SIZE];
  const char *typed = typedText(o, hexNumber, digits, sizeof digits);
  u32 v = o->type == QXA_NUMBER ? o->value.number : 0;
  // a value declared text that has a radix prefix (0x41) is the number still
  const bool number = o->type == QXA_NUMBER
                   || (typed == nullptr && o->typed != nullptr
                       && QxaReadNumber(o->typed, QXA_CLASS_OPTION, &v, nullptr) == 0);
  if (typed != nullptr) {
    snprintf(buf, size, "%s", typed);
  } else if (number) {
    if (!hexNumber)       snprintf(buf, size, "%u", v);
    else if (v < 256)     snprintf(buf, size, "%2.2x", v);
    else if (v <= 0xFFFF) snprintf(buf, size, "%4.4x", v);
    else                  snprintf(buf, size, "%8.8x", v);
  } else if (o->type == QXA_STRING) {
    snprintf(buf, size, "%s", o->value.string);
  }
  if (buf[0] == 0) QxPrompt(0, size, buf, ask, descr ? descr : "");
  return buf;
}

// The bytes of a mixed string the operator typed: a character the
// formatter skipped refuses the command, which then writes nothing (a
// pattern or data with bytes left out is not what was asked for).
static u32 typedMixed(const char *text, char *out)
{
  bool bad = false;
  const u32 n = QxFormatMixedStr(text, out, ZRV_MIXED_SIZE, &bad);
  if (bad) QxaRefuseShown();
  return n;
}

u32 zrvGetMixedString(const char *value, const char *descr, bool upper, bool mixedAllowed, char *out)
{
  const char *letters = upper ? "AHUM" : "ahum";
  out[0] = 0;
  if (value) {
    if (!QxaMutualX(QXA_CUR, 1, letters, "if a value is specified", nullptr)) {
      QxaRefuseShown();
      return 0;
    }
    return typedMixed(value, out);
  }
  if (!QxaMutualX(QXA_CUR, 0, letters, "if a value is specified", nullptr)) {
    QxaRefuseShown();
    return 0;
  }
  char text[CMD_SIZE];
  char mixed[CMD_SIZE + 4];
  QXA_OPTION *o;
  if ((o = QxaGetOption(QXA_CUR, (u8)letters[0])) != nullptr) {          // ASCII
    valueText(o, text, sizeof text, false, "ASCII %s string", descr);
    size_t n = strlen(text);
    if (n >= ZRV_MIXED_SIZE) n = ZRV_MIXED_SIZE - 1;
    memcpy(out, text, n);
    out[n] = 0;
    return (u32)n;
  }
  if ((o = QxaGetOption(QXA_CUR, (u8)letters[1])) != nullptr) {          // hex
    valueText(o, text, sizeof text, true, "HEX %s string", descr);
    snprintf(mixed, sizeof mixed, "'%s'", text);
    return typedMixed(mixed, out);
  }
  if ((o = QxaGetOption(QXA_CUR, (u8)letters[2])) != nullptr) {          // 16-bit
    valueText(o, text, sizeof text, false, "UNICODE %s string", descr);
    snprintf(mixed, sizeof mixed, "\"%s\"", text);
    return typedMixed(mixed, out);
  }
  o = QxaGetOption(QXA_CUR, (u8)letters[3]);                             // mixed
  if (o || mixedAllowed) {
    if (o) {
      valueText(o, text, sizeof text, false, "ASCII/mixed %s string", descr);
    } else {
      text[0] = 0;
      QxPrompt(0, sizeof text, text, "ASCII/mixed %s string", descr ? descr : "");
    }
    return typedMixed(text, out);
  }
  return 0;
}

// A value that is no number (-b:x) is refused, not taken as one track: the
// caller sees QxaNumberRefused() and ends with 231 before its first write.
u32 zrvGetBufferSize(u32 store, char option, u32 maximum)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  u32 size = 0;
  if (o && o->type == QXA_NOVALUE)     size = 1;
  else if (o && o->type == QXA_NUMBER) size = o->value.number;
  else if (o && o->type == QXA_STRING) {
    QxPrint("\nBuffer size for '-%c' option is not a number of sectors: '%s'\n", option, o->value.string);
    QxaRefuseShown();
  }
  if (size == 0) size = zrvtGeoSectors(store);
  if (size > maximum) {
    QxPrint("\nBuffer size for '-%c' option limited to %u sectors\n", option, maximum);
    size = maximum;
  }
  return size;
}

// The switches whose value is a number or one of a few letters: a value
// outside them (-E:x, -O:z, -c:9, -d:O) is refused, never taken as the
// default or as some other value.
struct ZrvValueSwitch {
  u32         c;
  u32         min, max;
  const char *letters;   // the first letters a text value may have, none: a number only
  const char *what;
};
static const ZrvValueSwitch zrvValueSwitches[] = {
  {'d', 0, 0xFFFFFFFFu, nullptr, "a number of disks"},
  {'A', 1, 0xFFFFFFFFu, nullptr, "a number of read attempts, 1 or more"},
  {'G', 0, 0xFFFFFFFFu, nullptr, "a number of seconds"},
  {'H', 0, 0xFFFFFFFFu, nullptr, "a radix mask"},
  {'E', 0, 0xFFFFFFFFu, "ciq", "an error strategy c, i or q"},
  {'O', 0, 0xFFFFFFFFu, "nvyqxm", "a verbosity n, v, q, x or m"},
  {'c', 0, 2, "imp", "a CHS style 0, 1, 2, I, P or M"},
};

bool zrvSwitchValuesFine(QXA_HANDLE h, const char *which)
{
  for (const ZrvValueSwitch &n : zrvValueSwitches) {
    if (strchr(which, (int)n.c) == nullptr) continue;
    const QXA_OPTION *o = QxaGetOption(h, n.c);
    if (o == nullptr || o->type == QXA_NOVALUE) continue;
    u32 value = o->type == QXA_NUMBER ? o->value.number : 0;
    const char *shown = o->type == QXA_STRING ? o->value.string : o->typed;
    bool fine = o->type == QXA_NUMBER && value >= n.min && value <= n.max;
    if (fine && o->typed != nullptr) fine = QxaReadNumber(o->typed, QXA_CLASS_OPTION, &value, nullptr) == 0;
    if (o->type == QXA_STRING && n.letters != nullptr) {
      fine = strchr(n.letters, tolower((u8)o->value.string[0])) != nullptr && o->value.string[0] != 0;
    }
    if (fine) continue;
    if (shown == nullptr) shown = value ? "+" : "-";
    QxPrint("\nThe -%c switch takes %s, not '%s': not executed\n", (int)n.c, n.what, shown);
    return false;
  }
  return true;
}

u32 zrvGetChsStyle(char option, QXA_HANDLE h)
{
  QXA_OPTION *o = QxaGetOption(h, (u8)option);
  if (o && o->type == QXA_STRING) {
    char c = o->value.string[0];
    return (c == 'M' || c == 'm') ? 2 : (c == 'P' || c == 'p') ? 1 : 0;
  }
  if (o && o->type == QXA_NUMBER) return o->value.number;
  return zrva->chsStyle;
}

char *zrvRstr(char *buf, const char *lead, const char *first, const char *repeat,
              u32 count, const char *close1, const char *close2)
{
  strcat(buf, lead ? lead : "");
  strcat(buf, first ? first : "");
  for (u32 i = 0; repeat && i < count; i++) strcat(buf, repeat);
  strcat(buf, close1 ? close1 : "");
  return strcat(buf, close2 ? close2 : "");
}
