// Sector commands: show a sector by LSN, PSN or CHS, step through sectors,
// translate sector numbers, show, edit and write the sector buffer, the
// sector checksum and the partition type list.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include <cctype>
#include <cstring>
#include <strings.h>
#include <utility>

// These command handlers take their words and options from the current argument level, turn typed
// numbers into sector numbers and pass them to the display, translation or read and write calls.
// Two pieces of state are shared between them: nav.thisLsn, the default sector and base for steps,
// and rbuf, the sector buffer that show, edit, write and checksum all work on. An edit changes
// rbuf first and reaches the disk only through a following write. A typed number that was refused
// is noticed by asking QxaNumberRefused after parsing, so that test has to come before the value
// is acted on.
#define ZRV_PARAM_SIZE 260

namespace {

u32 store(void) { return zrvtGetDefaultStore(); }
u32 sectorSize(void) { return zrvtGetSectorSize(store()); }
u32 decimal(const char *text) { return QxaParseNumber(text, QXA_CLASS_OPTION, nullptr); }
u32 hexadecimal(const char *text) { return QxaParseNumber(text, QXA_CLASS_SN, nullptr); }

[[nodiscard]] QXRC showPhysical(u32 psn)
{
  u8 type = 0;
  return zrvReadDisplayPhysical(psn, &type);
}

[[nodiscard]] QXRC showLogical(u32 lsn)
{
  u8 type = 0;
  return zrvReadAnDisplay(lsn, &type);
}

}  // namespace

// ------------------------------------------------------- show by number

QXRC zrvCmdChs(const char *)
{
  // The count includes the command word, so cylinder, head and sector make 4; with fewer nothing
  // is shown and the rc is still 0.
  if (QxaGetArgc(QXA_CUR) < 4) return 0;
  u32 c = decimal(QxaArg(1)), h = decimal(QxaArg(2)), s = decimal(QxaArg(3));
  return showPhysical(zrvtChs2Psn(store(), c, h, s));
}

QXRC zrvCmdLsnPsn(const char *)
{
  const char *w = QxaArg(0);
  // One handler serves both words: a first letter 'p' selects physical numbers. The current sector
  // is held as an LSN, so it is converted before it can be the physical default.
  if (tolower((u8)w[0]) == 'p') {
    return showPhysical(zrvGetSymbolicSN(QxaArg(1), zrvtLSN2Psn(store(), nav.thisLsn)));
  }
  return showLogical(zrvGetSymbolicSN(QxaArg(1), nav.thisLsn));
}

QXRC zrvCmdStep(const char *)
{
  // The second letter of the command word gives the direction, so renaming the words in a command
  // table can reverse a step.
  bool back = tolower((u8)QxaArg(0)[1]) == 'b';
  u32 distance = zrvGetSymbolicSN(QxaArg(1), 1);
  u32 lsn;
  if (back) {
    // The subtraction is unsigned: a step back of 5 from LSN 3 would wrap to a huge number, so it
    // stops at sector 0.
    lsn = distance > nav.thisLsn ? 0 : nav.thisLsn - distance;
  } else {
    // Added in 64 bits, because a 32-bit sum could wrap round to a low, valid sector.
    u64 next = (u64)nav.thisLsn + distance;
    lsn = next >= L32_NONE ? L32_NONE : (u32)next;   // beyond every store: refused by the read
  }
  return showLogical(lsn);
}

// ------------------------------------------------------------ translate

QXRC zrvCmdTrans(const char *)
{
  u32 st = store();
  u32 heads = zrvtGeoHeads(st);
  u32 sects = zrvtGeoSectors(st);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nTranslate a sector number between LSN, PSN, CHS and interrupt-13 form\n");
    QxPrint("\n Usage:  %s  [sn | -p psn | -c cyl head sect | -i head sect-byte cyl-byte]\n\n"
            "   sn     = logical sector number (mcs-number), default 'this'\n"
            "   -p     = the number is a physical sector number\n"
            "   -c     = cylinder, head and sector in decimal\n"
            "   -i     = head, sector and cylinder bytes (hex) as a partition table holds them\n",
            QxaArg(0));
    return 0;
  }
  if (QxaGetArgc(QXA_CUR) < 2) {
    zrvDisplayTransLsn("Translated 'this' : ", nav.thisLsn);
    return 0;
  }
  const char *lead = "Translations, LSN : ";
  u32 psn;
  u32 c = 0, h = 0, s = 1;
  bool chs = QxaOptionYes(QXA_CUR, 'c');
  // With several form options given, -p wins over -i, and -i over -c.
  if (QxaOptionYes(QXA_CUR, 'p')) {
    psn = zrvGetSymbolicSN(QxaArg(1), 0);
  } else if (QxaOptionYes(QXA_CUR, 'i')) {
    // three bytes as a table entry holds them: a value past a byte is refused
    u32 hb = 0, sb = 0, cb = 0;
    (void)QxaArgNumber(QxaArg(1), QXA_CLASS_SN, 0xFF, &hb);
    (void)QxaArgNumber(QxaArg(2), QXA_CLASS_SN, 0xFF, &sb);
    (void)QxaArgNumber(QxaArg(3), QXA_CLASS_SN, 0xFF, &cb);
    // The top two bits of the sector byte are cylinder bits 8 and 9, the low six are the sector.
    // Bytes FE C1 FF give cylinder FF + 300 = 3FF hex (1023), head 254, sector 1.
    psn = zrvtChs2Psn(st, (cb & 0xFF) | (sb & 0xC0) << 2, hb & 0xFF, sb & 0x3F);
  } else if (chs) {
    c = decimal(QxaArg(1));
    h = decimal(QxaArg(2));
    s = QxaArg(3)[0] ? decimal(QxaArg(3)) : 1;
    psn = zrvtChs2Psn(st, c, h, s);
  } else {
    u32 lsn = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
    // This branch returns by itself because it displays from an LSN, so it needs its own refusal
    // test; the other forms share the one below.
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    zrvGeoDispTransLsn(lead, heads, sects, lsn);
    return 0;
  }
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // a refused number is translated to nothing
  // Heads count from 0 and sectors from 1, hence >= here and > in the sector test. Both only warn;
  // the translation is still shown.
  if (chs && h >= heads) {
    QxPrint("WARNING, head-nr  : %u, invalid for current geometry! Cyl/Head  recalculated\n", h);
  }
  if (chs && s > sects) {
    QxPrint("WARNING, sector   : %u, invalid for current geometry! Head/Sect recalculated\n", s);
  }
  zrvGeoDispTransPsn(lead, heads, sects, psn);
  return 0;
}

// ------------------------------------------------- the sector buffer

QXRC zrvCmdShow(const char *)
{
  u32 bps = sectorSize();
  u32 size = QxaArg(1)[0] ? QxaParseNumber(QxaArg(1), QXA_CLASS_SIZE, nullptr) : 0;
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no one-sector dump in its place
  bool sectors = tolower((u8)QxaArg(2)[0]) == 's';
  u64 bytes;
  // A small size counts sectors and a larger one bytes, with RBUFSECTORS as the border; an 's' as
  // second argument forces sectors. With 512-byte sectors, size 2 dumps 1024 bytes. The product is
  // 64-bit so that a huge count cannot wrap and slip under the cap below.
  if (size == 0) bytes = bps;
  else if (size <= RBUFSECTORS || sectors) bytes = (u64)size * bps;
  else bytes = size;
  if (bytes > (u64)RBUFSECTORS * bps) bytes = (u64)RBUFSECTORS * bps;   // the buffer holds no more
  QxPrint("Current edit/write buffer contents:\n");
  QxDisplHexDump(rbuf, (u32)bytes);
  return 0;
}

namespace {

void editUsage(const char *w)
{
  QxPrint("\nEdit the current sector buffer and write it back\n");
  QxPrint("\n Usage:  %s  [pos] data  [-p:pos] [-w-]\n\n"
          "   pos    = hexadecimal byte position in the sector, default 0\n"
          "   data   = the new bytes as a mixed string: ASCII, \"unicode\" and 'hex'\n"
          "            or given with the -a, -h, -u or -m option\n"
          "   -p:pos = the position as an option value (decimal, 0x.. hex)\n"
          "   -w-    = change the buffer only, do not write it back\n\n"
          " The data must fit in the sector: position + length at most %u\n", w, sectorSize());
}

}  // namespace

QXRC zrvCmdEdit(const char *)
{
  const char *w = QxaArg(0);
  u32 st = store();
  u32 bps = sectorSize();

  // Edit and write share this handler; a word starting with 'w' takes this branch, which returns
  // on each path, so the edit code below never runs for it.
  if (tolower((u8)w[0]) == 'w') {
    // write: the sector buffer to a sector
    if (QxaOption(QXA_CUR, '?')) {
      QxPrint("\nWrite back the current sector (after editing :-)\n");
      QxPrint("\n Usage:  %s  [ .  | sn  | -at[:sn] ]\n", w);
      return 0;
    }
    u32 target = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
    if (QxaOption(QXA_CUR, 'a')) {
      QXA_OPTION *o = QxaGetOption(QXA_CUR, 'a');
      // read as the positional sector number is, not as a decimal option value
      if (o->type == QXA_NUMBER && o->typed) target = zrvGetSymbolicSN(o->typed, target);
      else if (o->type == QXA_STRING) target = zrvGetSymbolicSN(o->value.string, target);
      // -a asks for the target with the number found so far filled in. In batch mode the question
      // is skipped and that number stands.
      if (!zrva->batch) {
        char answer[16];
        snprintf(answer, sizeof answer, "0x%x", target);
        if (!QxPrompt(5511, 11, answer, "Sectornumber to write to (mcs-number).\nOriginal sectornumber was: 0x%8.8x",
                      target)) {
          return 0;
        }
        target = zrvGetSymbolicSN(answer, target);
      }
    }
    // a refused number leaves the old target in place: no question about it
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;
    if (!zrva->batch && !QxConfirm(5516, "Write edited sector to sectornumber %8.8x ? [Y/N]: ", target)) {
      return 0;
    }
    // Refused access ends the command with rc 0, as a declined confirmation does, so a zero rc
    // does not prove that the sector was written.
    if (!zrvtCheckWriteAccess(st)) return 0;
    QXRC rc = zrvtWrite(st, target, 1, rbuf);
    if (rc == 0) QxPrint("\nCurrent sector contents written to %8.8X\n", target);
    else QxPrint("\nWrite failed, LSN : %8.8X\n", target);
    return rc;
  }

  // edit: bytes of the sector buffer
  if (QxaOption(QXA_CUR, '?')) {
    editUsage(w);
    return 0;
  }
  bool hasPos = QxaGetArgc(QXA_CUR) > 1;
  // The position may come as first argument or as -p, not both, since neither could be preferred
  // without guessing.
  if (hasPos && QxaOption(QXA_CUR, 'p')) {
    QxaMutualX(QXA_CUR, 1, "p", "if hex position is specified", nullptr);
    QxPrint("\n");
    return ZRV_BAD_VALUE;
  }
  // The bases differ: the positional form is read as hex, the option as decimal unless written
  // 0x.., so 10 means offset 16 in one and offset 10 in the other.
  u32 pos = hasPos ? hexadecimal(QxaArg(1)) : QxaOptionNum(QXA_CUR, 'p', "Position", 0);
  if ((!hasPos && !QxaOption(QXA_CUR, 'p')) || QxaOptionYes(QXA_CUR, 'P')) {
    char answer[16];
    snprintf(answer, sizeof answer, "%x", pos);
    if (QxPrompt(5501, 7, answer,
                 "Hexadecimal position of area to edit, current value: 0x%hx hex = %hu decimal\n\n"
                 "      ( specify value in hex! )", (u16)pos, (u16)pos)) {
      pos = hexadecimal(answer);
    }
  }
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no offset 0 shown in its place
  // Must come before the display below, which already reads rbuf at this offset.
  if (pos >= bps) {
    editUsage(w);
    return ZRV_BAD_VALUE;
  }
  QxPrint("\nData in memory at offset %2.2X:\n", pos);
  // Shows the rest of the 16-byte line: position 1F3 gives an end of 200, so 13 bytes are
  // displayed.
  u32 lineEnd = (pos | 0x0F) + 1;
  QxDisplayHex("", rbuf + pos, lineEnd - pos, pos);

  char text[ZRV_PARAM_SIZE] = "";
  char data[ZRV_MIXED_SIZE + 1];
  QxaGetArgString(QXA_CUR, 2, 0, sizeof text, text);
  u32 length = zrvGetMixedString(text[0] ? text : nullptr, "edit data", false, true, data);
  if (length == 0 || QxaNumberRefused()) {       // a skipped character too: not the data typed
    QxPrint("No valid data specified\n");
    return ZRV_BAD_VALUE;
  }
  // An exact fit is accepted: with 512-byte sectors, 2 bytes at 1FE end at 200 and pass, 3 do not.
  // The 64-bit sum cannot wrap.
  if ((u64)pos + length > bps) {
    QxPrint("\nData of length %u at offset %X does not fit in the sector\n", length, pos);
    editUsage(w);
    return ZRV_BAD_VALUE;
  }
  // The first change to rbuf; the error returns above leave the buffer as it was.
  memcpy(rbuf + pos, data, length);
  QxPrint("\nReplaced by data of length %u = 0x%2.2X:\n", length, length);
  QxDisplayHex("", rbuf + pos, length, pos);
  // Only an explicit -w- stops here; without the option the write follows.
  if (QxaOption(QXA_CUR, 'w') && !QxaOptionYes(QXA_CUR, 'w')) {
    QxPrint("\nUse 'show' command to display, 'write' command to write it back (commit)\n");
    return 0;
  }
  const char *values[] = {"."};
  // The write runs as a command of its own, so target question, confirmation and access check
  // remain in one place. If it is declined, rbuf keeps the edit.
  return zrvRunTyped("write", values, 1, "-a", 1);
}

QXRC zrvCmdCs(const char *)
{
  u32 sn = nav.thisLsn;
  if (QxaGetArgc(QXA_CUR) > 1) {
    sn = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
    if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no sector 0 in its place
    // Reading a named sector replaces the contents of rbuf, including edits not yet written, while
    // nav.thisLsn stays. Without an argument nothing is read and the sum covers rbuf as it is.
    QXRC rc = zrvtRead(store(), sn, 1, rbuf);
    if (rc != 0) return rc;
  }
  QxPrint("Checksum sector   : %8.8x is %s%8.8X%s\n", sn, CBY, zrvCheckSum(rbuf), CNN);
  return 0;
}

// ------------------------------------------------------ partition types

namespace {

void typeCell(u32 type)
{
  char descr[ZRV_PTYPE_TEXT + 1];
  bool hidden = zrvPartTypeDescription((u8)type, descr);
  // Types without a known description get a blank text, so they don't clutter the table but still
  // fill their cell.
  if (strncasecmp(descr, "Unknown", 7) == 0) memset(descr, ' ', ZRV_PTYPE_TEXT);
  QxPrint(" %2.2hx = %s%s%s%s%s ", (u16)type, CBR, hidden ? "H-" : "  ", CBC, descr, CNN);
}

}  // namespace

QXRC zrvCmdType(const char *)
{
  u32 argc = QxaGetArgc(QXA_CUR);
  u32 first = argc > 1 ? QxaParseNumber(QxaArg(1), QXA_CLASS_TYPE, nullptr) : 0;
  u32 last = argc > 2 ? hexadecimal(QxaArg(2)) : 0xFF;
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no type 0 listed in its place
  if (argc == 2) {
    char descr[ZRV_PTYPE_TEXT + 1];
    u8 t = (u8)first;
    if (first > 0xFF) {
      QxPrint("\nPartition type %s is not a one-byte value\n", QxaArg(1));
      return ZRV_BAD_VALUE;
    }
    bool hidden = zrvPartTypeDescription(t, descr);
    QxPrint("Partition type %-3hu: 0x%2.2hx = %s%s  %s%s%s\n", (u16)t, (u16)t, CBC, descr, CBR,
            hidden ? "(Hidden)" : "", CNN);
    return 0;
  }
  // A range is clamped to one byte and may be given in either order, whereas a single type above
  // FF is refused.
  if (first > 0xFF) first = 0xFF;
  if (last > 0xFF) last = 0xFF;
  if (first > last) std::swap(first, last);
  // Rows needed for four columns, rounded up, with values running down the columns. For 10 to 15
  // hex d is 2: the first row holds 10, 12, 14 and the second 11, 13, 15; 16 and 17 lie past last
  // and are skipped.
  u32 d = (last - first) / 4 + 1;
  for (u32 i = first; i < first + d && !QxAbort(); i++) {
    for (u32 col = 0; col < 4; col++) {
      u32 t = i + col * d;
      if (t <= last) typeCell(t);
    }
    QxPrint("\n");
  }
  return 0;
}
