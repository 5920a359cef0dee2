// The BOOT.INI partition index: the default line checked and, on request,
// its partition(n) field patched in place. Everything is looked for inside
// the one sector read; a file that does not fit the expected form is left
// as it is.
#include "engine/commands/zrvcommands.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const size_t SECT = SECTORSIZE;

// The first place of `what` in buf[from, end), or SIZE_MAX.
size_t findIn(const u8 *buf, size_t from, size_t end, const char *what)
{
  size_t n = strlen(what);
  for (size_t i = from; i + n <= end; i++) {
    if (memcmp(buf + i, what, n) == 0) return i;
  }
  return SIZE_MAX;
}

QXRC nonStandard(void)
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
  S_OBJINFO *obj = zrva->SINF;
  const S_PARTINFO *p = (obj && obj->partid) ? zrvGetPartInfo(obj->partid) : nullptr;
  return p ? p->bootIniNr : 0;
}

bool allDigits(const char *text)
{
  if (*text == 0 || strlen(text) > 5) return false;
  for (const char *p = text; *p; p++) {
    if (!isdigit((u8)*p)) return false;
  }
  return true;
}

}  // namespace

QXRC zrvCheckFixNtBootIni(u32 lsn, const char *indexText, bool alsoSecond)
{
  QX_TRACE_ENTER("zrvCheckFixNtBootIni");
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvtRead(store, lsn, 1, rbuf);
  if (rc != 0) {
    QX_TRACE_RETURN("zrvCheckFixNtBootIni", rc);
    return rc;
  }
  u8 *buf = rbuf;
  QxPrint("Default boot entry line in boot.ini ");
  size_t def = findIn(buf, 0, SECT, "default=");
  size_t part = def == SIZE_MAX ? SIZE_MAX : findIn(buf, def, SECT, ")partition(");
  size_t field = part == SIZE_MAX ? SIZE_MAX : part + 11;
  // the field: one digit closed by ')', or two digits, all inside the sector
  if (field == SIZE_MAX || field + 1 >= SECT || !isdigit(buf[field]) ||
      (buf[field + 1] != ')' && !isdigit(buf[field + 1]))) {
    return nonStandard();
  }
  size_t width = buf[field + 1] == ')' ? 1 : 2;
  size_t shown = field + width + (width == 1 ? 9 : 10);
  showLine(buf, def, (shown < SECT ? shown : SECT) - def);
  u16 current = (u16)(width == 1 ? buf[field] - '0' : (buf[field] - '0') * 10 + buf[field + 1] - '0');
  u16 target = targetIndex();
  QxPrint("The partition-number in the default line is currently : %s%hu%s\n"
          "To boot Win-NT/W2K/XP in THIS partition, it should be : %s%hu%s\n",
          current == target ? CBC : CBR, current, CNN, CBG, target, CNN);

  if (indexText == nullptr || indexText[0] == 0) {
    QxPrint("\nTo fix the value in the default BOOT.INI line, use the command\n  'bootini fix'  or the corresponding "
            "menu-item:\n\n   Mode=%s -> Fix BOOT.INI partition index\n",
            zrva->SINF ? zrva->SINF->fsname : "");
    QxPrint("\nFor the values needed to boot to ANOTHER partition, use the\n"
            "value displayed in the 'BI' column of the 'part -s' display.\n\n");
    if (current != target) {
      zrva->explainRc = 0;
      QX_TRACE_RETURN("zrvCheckFixNtBootIni", current);
      return zrvValueRc(current);
    }
    QX_TRACE_RETURN("zrvCheckFixNtBootIni", 0);
    return 0;
  }
  u32 wanted = allDigits(indexText) ? (u32)strtoul(indexText, nullptr, 10) : 0;
  if (wanted == 0) wanted = target;
  if (wanted == current) {
    QxPrint("\nThe requested index %hu is the same as already present\n"
            "in the BOOT.INI file, no change is needed!\n\n", current);
    return 0;
  }
  std::string arc((const char *)buf + def + 8, field - def - 8);
  bool moved = false;
  if (wanted < 10) {
    if (width == 2) buf[field++] = '0';
    buf[field] = (u8)('0' + wanted);
  } else if (wanted <= 99 && width == 2) {
    buf[field] = (u8)('0' + wanted / 10);
    buf[field + 1] = (u8)('0' + wanted % 10);
  } else if (wanted <= 99 && def >= 12 && memcmp(buf + def - 12, "timeout=", 8) == 0 &&
             isdigit(buf[def - 4]) && isdigit(buf[def - 3]) && buf[def - 2] == '\r' && buf[def - 1] == '\n') {
    // the timeout gives up its second digit: the text after it moves back one byte
    memmove(buf + def - 3, buf + def - 2, field - (def - 2));
    buf[field - 1] = (u8)('0' + wanted / 10);
    buf[field] = (u8)('0' + wanted % 10);
    def -= 1;
    moved = true;
  } else {
    // nothing was changed in the buffer yet
    QxPrint("\nUpdate in-place of the partition-index is NOT possible!\n"
            "Use another method like MS 'bootcfg /rebuild' to fix boot.ini\n\n");
    QX_TRACE_RETURN("zrvCheckFixNtBootIni", ZRV_INCONSISTENT);
    return ZRV_INCONSISTENT;
  }
  if (alsoSecond) {
    size_t after = field + 1;
    size_t again = findIn(buf, after, SECT, arc.c_str());
    if (again != SIZE_MAX && !moved && again + arc.size() + 2 <= 510) {
      memcpy(buf + again, buf + def + 8, arc.size() + 2);
    } else {
      QxPrint("\nBOOT.INI 2nd occurence of the ARC-path NOT updated yet!\n");
    }
  }
  if (!zrva->batch &&
      !QxConfirm(0, "Write BOOT.INI file back, with default partition index changed from %hu to %hu ? [Y/N] : ",
                 current, (u16)wanted)) {
    QX_TRACE_RETURN("zrvCheckFixNtBootIni", ZRV_NO_CHANGES);
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(store)) return 0;
  rc = zrvtWrite(store, lsn, 1, buf);
  if (rc == 0) {
    QxPrint("\nBOOT.INI default partition index changed from %hu to %hu\n\n", current, (u16)wanted);
  } else {
    QxPrint("\nWriting BOOT.INI back failed, nothing changed\n");
  }
  QX_TRACE_RETURN("zrvCheckFixNtBootIni", rc);
  return rc;
}
