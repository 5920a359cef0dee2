// The BOOT.INI partition index: the default line checked and, on request,
// its partition(n) field patched in place. Everything is looked for inside
// the data given (one sector, or the file's data where a mode finds it); a
// file that does not fit the expected form is left as it is.
#include "engine/commands/zrvcommands.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const size_t SECT = SECTORSIZE;

// An index field: one digit closed by ')', or two digits.
struct IndexField {
  size_t at = SIZE_MAX, width = 0;
  u16 value = 0;
};

bool readField(const u8 *buf, size_t len, size_t at, IndexField *f)
{
  if (at + 1 >= len || !isdigit(buf[at]) || (buf[at + 1] != ')' && !isdigit(buf[at + 1]))) return false;
  f->at = at;
  f->width = buf[at + 1] == ')' ? 1 : 2;
  f->value = (u16)(f->width == 1 ? buf[at] - '0' : (buf[at] - '0') * 10 + buf[at + 1] - '0');
  return !(f->width == 2 && (at + 2 >= len || buf[at + 2] != ')'));
}

// The ARC path's text: printable characters only, so that no NUL or line
// end hides in what is compared and copied.
bool printable(const u8 *buf, size_t from, size_t to)
{
  for (size_t i = from; i < to; i++) {
    if (buf[i] < 0x20 || buf[i] >= 0x7F) return false;
  }
  return true;
}

bool sameText(const u8 *a, const u8 *b, size_t n)
{
  for (size_t i = 0; i < n; i++) {
    if (tolower(a[i]) != tolower(b[i])) return false;
  }
  return true;
}

// The OS entry line (at a line start after `from`) whose whole ARC path is
// the default line's: the same text before the index, the same index value
// (at any width) and the same text after it, up to its '='. The path's
// parts: [pre, pre + preLen) before the field and [post, post + postLen)
// after its ')'.
size_t findEntry(const u8 *buf, size_t len, size_t from, const u8 *pre, size_t preLen, u16 value,
                 const u8 *post, size_t postLen, IndexField *entry)
{
  for (size_t at = from; at < len; at++) {
    if (buf[at - 1] != '\n' || len - at < preLen + 2 || !sameText(buf + at, pre, preLen)) continue;
    IndexField f;
    if (!readField(buf, len, at + preLen, &f) || f.value != value) continue;
    size_t rest = f.at + f.width + 1;
    if (len - rest < postLen + 1 || !sameText(buf + rest, post, postLen) || buf[rest + postLen] != '=') continue;
    *entry = f;
    return at;
  }
  return SIZE_MAX;
}

// The value into a field at the field's own width; false when it does not fit.
bool putField(u8 *buf, const IndexField &f, u32 value)
{
  if (f.width == 1) {
    if (value > 9) return false;
    buf[f.at] = (u8)('0' + value);
  } else {
    buf[f.at] = (u8)('0' + value / 10);
    buf[f.at + 1] = (u8)('0' + value % 10);
  }
  return true;
}

// The first place of `what` in buf[from, end), or SIZE_MAX.
size_t findIn(const u8 *buf, size_t from, size_t end, const char *what)
{
  size_t n = strlen(what);
  for (size_t i = from; i + n <= end; i++) {
    if (memcmp(buf + i, what, n) == 0) return i;
  }
  return SIZE_MAX;
}

[[nodiscard]] QXRC nonStandard(void)
{
  QxPrint("not found, file has non-standard format!\n\n");
  return 0;
}

// The default line as the operator sees it: cut at the sector end, control
// characters made visible.
void showLine(const u8 *buf, size_t from, size_t length)
{
  std::string text((const char *)buf + from, length);
  for (char &c : text) {
    if ((u8)c < 0x20 || c == 0x7F) c = '.';
  }
  QxPrint("is:\n\n%s%s%s\n\n", CBC, text.c_str(), CNN);
}

u16 targetIndex(void)
{
  const S_PARTINFO *p = zrvSelectedPartition();
  return p ? p->bootIniNr : 0;
}

}  // namespace

QXRC zrvCheckFixBootIniData(u8 *buf, size_t len, const char *indexText, bool alsoSecond,
                            ZRV_BOOTINI_WRITE write, void *ctx)
{
  QxTraceScope trace("zrvCheckFixBootIniData");
  u32 store = zrvtGetDefaultStore();
  QxPrint("Default boot entry line in boot.ini ");
  size_t def = findIn(buf, 0, len, "default=");
  size_t part = def == SIZE_MAX ? SIZE_MAX : findIn(buf, def, len, ")partition(");
  IndexField field;
  // the path before the field is plain text on the default line
  if (part == SIZE_MAX || !printable(buf, def + 8, part + 11) || !readField(buf, len, part + 11, &field)) {
    return trace.rc(nonStandard());
  }
  size_t shown = field.at + field.width + (field.width == 1 ? 9 : 10);
  showLine(buf, def, (shown < len ? shown : len) - def);
  u16 current = field.value;
  u16 target = targetIndex();
  QxPrint("The partition-number in the default line is currently : %s%hu%s\n"
          "To boot Win-NT/W2K/XP in THIS partition, it should be : %s%hu%s\n",
          current == target ? CBC : CBR, current, CNN, CBG, target, CNN);

  if (indexText == nullptr || indexText[0] == 0) {
    QxPrint("\nTo fix the value in the default BOOT.INI line, use the command\n  'bootini fix'\n");
    QxPrint("\nFor the values needed to boot to ANOTHER partition, use the\n"
            "value displayed in the 'BI' column of the 'part -s' display.\n\n");
    if (current != target) {
      zrva->explainRc = 0;
      return trace.rc(zrvValueRc(current));
    }
    return trace.rc(0);
  }
  // a word ("fix", "*") asks for this partition's index; digits are a number
  u32 wanted = isdigit((u8)indexText[0]) ? QxaParseNumber(indexText, QXA_CLASS_OPTION, nullptr) : 0;
  if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
  if (wanted == 0) wanted = target;
  if (wanted == current) {
    QxPrint("\nThe requested index %hu is the same as already present\n"
            "in the BOOT.INI file, no change is needed!\n\n", current);
    return trace.rc(0);
  }
  // The default line's whole ARC path, before it changes: the text before
  // the field and the text after its ')' to the line end.
  size_t after = field.at + field.width + 1, end = after;
  while (end < len && buf[end] >= 0x20 && buf[end] < 0x7F) end++;
  std::string pre((const char *)buf + def + 8, field.at - def - 8);
  std::string post((const char *)buf + after, end - after);
  bool moved = false;
  if (wanted < 10) {
    if (field.width == 2) buf[field.at++] = '0';
    buf[field.at] = (u8)('0' + wanted);
  } else if (wanted <= 99 && field.width == 2) {
    putField(buf, field, wanted);
  } else if (wanted <= 99 && def >= 12 && memcmp(buf + def - 12, "timeout=", 8) == 0 &&
             isdigit(buf[def - 4]) && isdigit(buf[def - 3]) && buf[def - 2] == '\r' && buf[def - 1] == '\n') {
    // the timeout gives up its second digit: the text after it moves back one byte
    memmove(buf + def - 3, buf + def - 2, field.at - (def - 2));
    buf[field.at - 1] = (u8)('0' + wanted / 10);
    buf[field.at] = (u8)('0' + wanted % 10);
    def -= 1;
    moved = true;
  } else {
    // nothing was changed in the buffer yet
    QxPrint("\nUpdate in-place of the partition-index is NOT possible!\n"
            "Use another method like MS 'bootcfg /rebuild' to fix boot.ini\n\n");
    return trace.rc(ZRV_INCONSISTENT);
  }
  if (alsoSecond) {
    // The entry the default line named: the one with the same whole path,
    // its index rewritten at its own width.
    IndexField entry;
    size_t at = moved ? SIZE_MAX
                      : findEntry(buf, len, end, (const u8 *)pre.data(), pre.size(), current,
                                  (const u8 *)post.data(), post.size(), &entry);
    if (at == SIZE_MAX || !putField(buf, entry, wanted)) {
      QxPrint("\nBOOT.INI 2nd occurence of the ARC-path NOT updated yet!\n");
    }
  }
  if (!zrva->batch &&
      !QxConfirm(0, "Write BOOT.INI file back, with default partition index changed from %hu to %hu ? [Y/N] : ",
                 current, (u16)wanted)) {
    return trace.rc(ZRV_NO_CHANGES);
  }
  if (!zrvtCheckWriteAccess(store)) return 0;
  QXRC rc = write(ctx, buf, len);
  if (rc == 0) {
    QxPrint("\nBOOT.INI default partition index changed from %hu to %hu\n\n", current, (u16)wanted);
  } else {
    QxPrint("\nWriting BOOT.INI back failed, nothing changed\n");
  }
  return trace.rc(rc);
}

// One sector holds the file's data.
[[nodiscard]] static QXRC writeSector(void *ctx, const u8 *buf, size_t)
{
  return zrvtWrite(zrvtGetDefaultStore(), *(const u32 *)ctx, 1, buf);
}

QXRC zrvCheckFixNtBootIni(u32 lsn, const char *indexText, bool alsoSecond)
{
  QXRC rc = zrvtRead(zrvtGetDefaultStore(), lsn, 1, rbuf);
  if (rc != 0) return rc;
  return zrvCheckFixBootIniData(rbuf, SECT, indexText, alsoSecond, writeSector, &lsn);
}

bool zrvBootIniHelp(const char *word)
{
  if (!QxaOption(QXA_CUR, '?')) return false;
  QxPrint("\nDisplay and optionally fix the partition-index to boot for\n"
          "the default line in the Windows-NT/W2K/XP BOOT.INI file.\n");
  QxPrint("\n Usage:  %s  [* | index]   [-2] [-c]\n\n"
          "   *     = use Zarvo calculated value  as new partition-index\n"
          "   index = use specified numeric value as new partition-index\n\n"
          "   -2    = update index in 2nd entry for this partition too\n\n"
          "   -c    = work on current sector, do not search BOOT.INI\n", word);
  return true;
}
