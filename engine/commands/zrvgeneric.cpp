// Generic command dispatcher: navigation letters and sector numbers, the
// ordered word table and the words that change the analysis mode.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>

// Takes the current command, decides whether it is navigation, a row of the word table or an FDISK
// word, and runs it. Navigation is tried first, so letters and sector numbers do not reach the
// table. Handlers read their arguments from the parser's current command, which some of them
// replace to have another command offered again through rc 217. The helpers around the handlers
// turn leftover 217 and 222 answers into a message, because the caller would otherwise offer the
// command again. Navigation works on the shared positions in nav, and the mode switch closes the
// old mode before it initialises the new one and changes the selection in zrva->SINF.
char zrvSavetoPath[ZRV_NAME_SIZE] = ".";

// The size that commandText and paramText pass to the parser themselves, so a buffer handed to
// either must have at least this many bytes.
#define ZRV_PARAM_SIZE 260


namespace {

const char *zrvProgramName(void) { return ZRV_SYSNAME; }
const char *zrvProgramDate(void) { return __DATE__; }

bool wordIs(const char *w, const char *t) { return strcasecmp(w, t) == 0; }

// Answers of the mode layer and of selection that mean "not handled" must
// not reach the shell, which would offer the command again.
[[nodiscard]] QXRC settled(QXRC rc, const char *word)
{
  // Both codes become a message and whatever rc zrvNotYetAvailable gives. Other codes, errors
  // included, pass unchanged.
  if (rc == ZRV_PENDING || rc == ZRV_NOT_COMMAND) return zrvNotYetAvailable(word);
  return rc;
}

// The whole current command as text, to tell a rewrite from a pass-on.
void commandText(char *out)
{
  // Emptied first, so that the buffer is a valid string even when the parser writes nothing into
  // it. Argument 0 is the word itself, so the text compared for a rewrite includes it.
  out[0] = 0;
  QxaGetArgString(QXA_CUR, 0, 0xFFFF, ZRV_PARAM_SIZE, out);
}

// A handler answers 217 to have its replacement command offered again from
// the start; a 217 without a new command, or a 222 from a word that is in
// the table, is an answer of a layer below and ends here.
[[nodiscard]] QXRC settledRewrite(QXRC rc, const char *word, const char *before)
{
  // The text before and after the handler is compared, because the code alone cannot tell a real
  // rewrite from a mode layer that declined. "pt" turned into "fdisk pt 1" differs and goes back
  // as 217; an unchanged text would be offered again without end, so it ends in a message.
  if (rc == ZRV_PENDING) {
    char after[ZRV_PARAM_SIZE];
    commandText(after);
    if (strcmp(before, after) != 0) return rc;
    return zrvNotImplemented(word);
  }
  if (rc == ZRV_NOT_COMMAND) return zrvNotYetAvailable(word);
  return rc;
}

// The parameter text: the command after its word and the blanks behind it.
void paramText(char *out)
{
  out[0] = 0;
  QxaGetArgString(QXA_CUR, 1, 0xFFFF, ZRV_PARAM_SIZE, out);
}

void showHelp(void)
{
  QxShowTxt(zrvGenericHelp);
}

// The type travels by value and its local copy is passed by address, so a type changed by the
// display does not reach the caller. Callers without a type letter pass 0.
[[nodiscard]] QXRC showSector(u32 sn, u8 type)
{
  return zrvReadAnDisplay(sn, &type);
}

// ---------------------------------------------------- single characters

bool singleCharCommand(const char *w)
{
  // An empty word counts too, as <Enter> gives it. These tests run before the table lookup, so a
  // longer table word that qxIsValidHex accepts would be taken as a sector number and its row
  // would not be reached.
  return strlen(w) <= 1 || w[0] == '.' || w[0] == ' ' || w[0] == '+' || w[0] == '-' ||
         qxIsValidHex(w) || qxHasMcsPrefix(w);
}

// A word that names a sector: a number in any of its forms, or one of the
// symbolic names.
bool sectorWord(const char *w)
{
  // The same tests as in singleCharCommand, but without its length test: a single letter that is
  // no number is not a sector and must fall through to "not a command".
  if (qxIsValidHex(w) || qxHasMcsPrefix(w)) return true;
  if (w[0] == '.' || w[0] == '+' || w[0] == '-') return true;
  if (strcmp(w, "$") == 0) return true;
  // The cast to u8 is needed because isdigit is undefined for negative values, which a plain char
  // above 0x7F can give.
  return isdigit((u8)w[0]) != 0;
}

// Hex or ASCII dump for "h" and "a" with an argument. The case of the letter sets the default
// length, and the second and third arguments override it. Without a usable first argument the
// symbolic lookup falls back to 'this' sector.
[[nodiscard]] QXRC dumpCommand(const char *w)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  bool upper = isupper((u8)w[0]) != 0;
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  const char *a3 = QxaArg(3);
  u32 sn = zrvGetSymbolicSN(a1, nav.thisLsn);
  u32 size = a2[0] ? QxaParseNumber(a2, QXA_CLASS_SIZE, nullptr) : 0;
  u32 bytes;
  if (size == 0) {
    // Without a size, "H" shows a whole sector and "h" 256 bytes, and the choice stays in
    // zrva->dispBytes for later displays. An explicit size leaves dispBytes alone.
    zrva->dispBytes = upper ? bps : 256;
    bytes = zrva->dispBytes;
  } else if (size <= 64 || a3[0] == 's' || a3[0] == 'S') {
    // Sizes up to 64 count sectors, larger ones bytes unless the third argument starts with "s".
    // With 512-byte sectors a size of 64 gives 32768 bytes, but 65 gives 65 bytes. The product is
    // made in 64 bits, since 0x800000 sectors of 512 bytes is 0x100000000, which would wrap to 0
    // in a u32; it is limited to 0xFFFFFFFF instead.
    u64 b = (u64)size * bps;
    bytes = b > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)b;
  } else {
    bytes = size;
  }
  if (QxaNumberRefused()) return ZRV_BAD_VALUE;   // no sector to stand on
  // Moved after both the sector and the size were accepted, so a mistyped number leaves 'this'
  // sector where it was.
  nav.thisLsn = sn;
  if (tolower((u8)w[0]) == 'a') return zrvSectorAsAscii(sn, bytes);
  return zrvSectorAsHex(sn, bytes);
}

// Handles the words that singleCharCommand accepts. The order of the tests matters, because
// several letters are also hex digits: the letter commands are tried before the word is read as a
// sector number. What matches nothing leaves sn at L32_NONE and is answered with 222.
[[nodiscard]] QXRC navigationCommand(const char *w)
{
  QXRC rc = 0;
  u8   type = 0;
  u32  sn = L32_NONE;
  const char *a1 = QxaArg(1);
  char c = w[0];

  switch (c) {
  case '?':
    showHelp();
    QxPrint(" %s: %s %s\n", zrvProgramName(), ZRV_VERSION, zrvProgramDate());
    return 0;
  case 'q':
  case 'Q':
    return ZRV_QUIT;
  case 't': {
    // Showing 'this' sector as another type can change nav.down. The old value is put back, so
    // <Enter> goes on along the original path, and the one found through the other type is kept in
    // nav.xtra, where "x" reaches it.
    u32 down = nav.down;
    type = (u8)a1[0];
    // An upper-case type letter asks for the whole sector, a lower-case one or none for 256 bytes.
    zrva->dispBytes = isupper((u8)type) ? zrvtGetSectorSize(zrvtGetDefaultStore()) : 256;
    rc = showSector(nav.thisLsn, type);
    nav.xtra = nav.down;
    nav.down = down;
    return rc;
  }
  case '\\': {
    u32 found = L32_NONE;
    rc = zrvFsFindPath(true, "", &found);
    // A mode without a path search is reported here with rc 0, so that "\" is not passed on as an
    // unknown command.
    if (rc == ZRV_PENDING || rc == ZRV_NOT_COMMAND) return zrvNotImplemented(w);
    if (rc == 0) rc = showSector(found, 0);
    return rc;
  }
  default:
    break;
  }

  // A dump needs an argument. The bare letter goes on to the tests below, where it can still be
  // read as a hex number.
  if ((c == 'a' || c == 'A' || c == 'h' || c == 'H') && QxaGetArgc(QXA_CUR) >= 2) {
    return dumpCommand(w);
  }

  if (c == '.' && isdigit((u8)w[1])) {
    u32 index = 0;
    bool large = false;
    // The index is decimal, unlike plain sector numbers, and the whole rest of the word must be
    // digits. Text after the digits or a value too large is refused here instead of being looked
    // up.
    if (QxaReadDigits(w + 1, strlen(w + 1), 10, 0, &index, &large) != 0) {
      QxaRefuseNumber(w + 1, large);
      return ZRV_BAD_VALUE;
    }
    // Element 0 of the list holds the number of entries, and a list that was not allocated counts
    // as empty. With 3 entries .0, .1 and .2 are accepted, while .3 is refused with "last one is
    // .2".
    u32 count = zrva->snlist ? zrva->snlist[0] : 0;
    if (index >= count) {
      QxPrint("\nSector-list index : %s is invalid, the ", w);
      if (count) QxPrint("last one is .%u\n", count - 1);
      else QxPrint("sector list is empty!\n");
      return ZRV_BAD_VALUE;
    }
    sn = zrvGetSymbolicSN(w, L32_NONE);
  } else if (c == 0 || c == ' ') {
    // <Enter> follows the 'down' relation that the last display left in nav.
    sn = nav.down;
  } else if (w[1] == 0 && (c == 'u' || c == 'x' || c == 'd')) {
    // Tested before sectorWord, so "d" means 'down' and not sector 0xD. The first character of the
    // argument is the type to show the sector as.
    sn = c == 'u' ? nav.up : c == 'x' ? nav.xtra : nav.down;
    type = (u8)a1[0];
  } else if (sectorWord(w)) {
    // a number is a sector, FFFFFFFF too (past every store: 245), and never
    // a word for the external-command runner
    return showSector(zrvGetSymbolicSN(w, L32_NONE), type);
  }
  // Reached with L32_NONE when the word matched nothing or when the relation asked for is not set.
  // A typed sector number has returned above, even when its value equals L32_NONE.
  if (sn == L32_NONE) return ZRV_NOT_COMMAND;
  return showSector(sn, type);
}

// ------------------------------------------------------------ help, about

[[nodiscard]] QXRC aboutCommand(void)
{
  char text[1024];
  char os[256] = "";
  size_t n = 0;
  text[0] = 0;
  // "-c-" leaves out the line with the program name, version and notice.
  if (!(QxaOption(QXA_CUR, 'c') && !QxaOptionYes(QXA_CUR, 'c'))) {
    n += snprintf(text + n, sizeof text - n, " %s  version %s  %s  %s\n",
                  zrvProgramName(), ZRV_VERSION, zrvProgramDate(), ZRV_NOTICE);
  }
  QxOsVersion(os);
  // The year is cut out of the language version: 202002 / 100 is 2020, and 2020 % 100 gives C++20.
  n += snprintf(text + n, sizeof text - n, " Build  info  : C++%ld, %s\n", (long)(__cplusplus / 100 % 100),
#ifdef __VERSION__
                "gcc " __VERSION__
#else
                "unknown compiler"
#endif
                );
  if (n < sizeof text) snprintf(text + n, sizeof text - n, " %sOS   version : %s\n", "", os);
  bool pGiven = QxaOption(QXA_CUR, 'P');
  bool pYes = QxaOptionYes(QXA_CUR, 'P');
  // Plain output results from "-P-", or from auto-quit whether -P was given or not. It keeps the
  // message from waiting for a key, as batch mode does.
  bool plain = (pGiven && !pYes) || ((!pGiven || pYes) && zrva->autoQuit);
  // A key typed ahead belongs to the prompt, and so does every line of an
  // input that is no terminal: the box waits only for a key still to come.
  bool typedAhead = !QxStdinIsTerminal() || QxKeyWaiting();
  QxMessage(!zrva->batch && !plain && !typedAhead, 5003, "%s", text);
  return 0;
}

// ------------------------------------------------------------- rewrites

[[nodiscard]] QXRC ptRewrite(void)
{
  // The 16 extra bytes hold the "fdisk pt " prefix: 9 characters, up to 259 of parameters and the
  // terminator make 269 of the 276 bytes.
  char cmd[ZRV_PARAM_SIZE + 16];
  char params[ZRV_PARAM_SIZE];
  const char *a1 = QxaArg(1);
  if (strcmp(a1, "?") == 0 || QxaOption(QXA_CUR, '?')) {
    strcpy(cmd, "fdisk pt -?");
  } else if (QxaGetArgc(QXA_CUR) > 1) {
    paramText(params);
    snprintf(cmd, sizeof cmd, "fdisk pt %s", params);
  } else {
    // A partid of 0 means that no partition is selected; the first one is taken then.
    u16 pid = zrva->SINF->partid ? zrva->SINF->partid : 1;
    snprintf(cmd, sizeof cmd, "fdisk pt %hu", pid);
  }
  // A failed parse returns its own error. Returning 217 in that case could have an unintended
  // command offered again.
  if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
  return ZRV_PENDING;
}

// Becomes an "slt" command over the lookup table with the error mask appended. A plain "check"
// gives "slt -r * 0 * +ffffffff", and a mask of 1F ends in "+0000001f". "-r-" leaves the -r out.
[[nodiscard]] QXRC checkRewrite(void)
{
  char cmd[64];
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  bool r = !QxaOption(QXA_CUR, 'r') || QxaOptionYes(QXA_CUR, 'r');
  u32 mask = 0xFFFFFFFFu;
  // The mask is read before an object is selected, so a refused number leaves the selection as it
  // was.
  if (a2[0]) {
    if (QXRC rc = QxaArgNumber(a2, QXA_CLASS_SN, 0xFFFFFFFFu, &mask); rc != 0) return rc;
  }
  // the table of the object named, never that of the one selected before
  if ((a1[0] || QxaOption(QXA_CUR, 'p') || QxaOption(QXA_CUR, 'v') || QxaOption(QXA_CUR, 'i')) &&
      !zrvSelectPartVol(a1[0] ? a1 : nullptr, false)) {
    return ZRV_BAD_VALUE;
  }
  snprintf(cmd, sizeof cmd, "slt %s * 0 * +%8.8x", r ? "-r" : "", mask);
  if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
  return ZRV_PENDING;
}

// ----------------------------------------------------- small table rows

[[nodiscard]] QXRC sizeCommand(bool cluster)
{
  u32 store = zrvtGetDefaultStore();
  const char *a1 = QxaArg(1);
  u16 before = zrvtGetSectorSize(store);
  if (a1[0]) {
    u32 v = QxaParseNumber(a1, QXA_CLASS_OPTION, nullptr);
    // The store takes a u16. Without the upper limit 0x10000 would be cut to 0 by the cast.
    if (v == 0 || v > 0xFFFF) {
      QxPrint("\nInvalid value     : %s\n", a1);
      return ZRV_BAD_VALUE;
    }
    if (cluster) zrvtSetClusterSize(store, (u16)v);
    else zrvtSetSectorSize(store, (u16)v);
  }
  u16 v = cluster ? zrvtGetClusterSize(store) : zrvtGetSectorSize(store);
  if (cluster) QxPrint("\nClustersize       : %hu = 0x%hx\n", v, v);
  else QxPrint("\nBytes per sector  : %hu = 0x%hx\n", v, v);
  // the active mode's buffers and sizes were taken from the old sector size
  if (!cluster && v != before) return zrvRestartFileSystem();
  return 0;
}

[[nodiscard]] QXRC pritemsCommand(void)
{
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  zrvProgressItemsTodo(QxaParseNumber(a1, QXA_CLASS_OPTION, nullptr), a2[0] ? a2 : "item");
  return 0;
}

[[nodiscard]] QXRC lockCommand(bool lock)
{
  u32 store = zrvtGetDefaultStore();
  // Any word after "lock" sets the third argument of zrvtLocking; "unlock" passes false there
  // whatever follows it.
  if (lock) return zrvtLocking(store, ZRV_LOCK, QxaGetArgc(QXA_CUR) > 1, true);
  return zrvtLocking(store, ZRV_UNLOCK, false, true);
}

[[nodiscard]] QXRC mediaCommand(void)
{
  const char *a1 = QxaArg(1);
  const char *a2 = QxaArg(2);
  zrvShowMediaMap((u16)QxaParseNumber(a1, QXA_CLASS_OPTION, nullptr),
                  (u16)QxaParseNumber(a2, QXA_CLASS_OPTION, nullptr));
  return 0;
}

[[nodiscard]] QXRC fdiskHandlerCommand(void)
{
  char text[ZRV_PARAM_SIZE];
  char word[64];
  commandText(text);
  // Copied before the call, so that the message still names the typed word when the FDISK command
  // replaces the current one. A 217 is passed up and judged by settledRewrite.
  snprintf(word, sizeof word, "%s", QxaArg(0));
  QXRC rc = zrvFdskCommand(text);
  if (rc == ZRV_NOT_COMMAND) return zrvNotYetAvailable(word);
  return rc;
}

// ---------------------------------------------------------- mode switch

[[nodiscard]] QXRC modeSwitch(const char *w)
{
  char word[64];
  char newName[16];
  char oldName[16];
  char params[ZRV_PARAM_SIZE];
  S_OBJINFO *obj = zrva->SINF;
  bool fsWord = wordIs(w, "fs");
  bool fdiskWord = wordIs(w, "fdisk");
  const char *a1 = QxaArg(1);
  QXRC rc;

  // The word and the old mode's name are copied because both are printed later, after the mode was
  // replaced and the current command possibly parsed anew.
  snprintf(word, sizeof word, "%s", w);
  snprintf(oldName, sizeof oldName, "%s", obj->fsname);
  // Selecting FDISK mode may rebuild the partition model, which reuses the
  // stores: the selection is taken before that.
  u16 selected = obj->partid;
  if (fsWord && a1[0]) {
    snprintf(newName, sizeof newName, "%s", a1);
  } else {
    // Used for "fs" without a name as well. If no disk is selected, disk 1 is tried, so that FDISK
    // mode has one to work on.
    strcpy(newName, "FDISK");
    // a disk that does not open shows so in the listing
    if (obj->disknr == 0 && zrvGetDiskCount(false) > 0) (void)zrvSelectDisk(1, 0, 0);
  }
  // The user may type the mode name in either case; it is stored in upper case.
  for (char *p = newName; *p; p++) *p = (char)toupper((u8)*p);

  (void)zrvFsClose();   // a mode left always ends in the empty one
  snprintf(obj->fsname, sizeof obj->fsname, "%s", newName);
  rc = zrvInitFileSystem();
  // A 217 or 222 from the initialisation must not leave as it is, since the caller would take it
  // for a rewrite or an unknown word.
  if (rc != 0) return settled(rc, word);

  if (!fsWord) {
    // "fs" keeps the selected partition. The FDISK words drop it, since the mode now works on the
    // disk, but remember its number in autoPid.
    if (selected != 0) {
      zrva->autoPid = selected;
      obj->partid = 0;
      obj->p = nullptr;
      snprintf(obj->drive, sizeof obj->drive, "--");
    }
  }
  if (!fsWord && !fdiskWord) {
    // No notice when the mode was FDISK already, as nothing visible changes then. Batch mode and
    // "-P-" show it without waiting.
    if (strcasecmp(oldName, "FDISK") != 0) {
      static const char notice[] = "The '%s' command switches to FDISK mode, unselecting the "
                                   "partition, volume or image with %s specific commands.\n\n";
      bool wait = !zrva->batch && !(QxaOption(QXA_CUR, 'P') && !QxaOptionYes(QXA_CUR, 'P'));
      if (zrvGuiStdOut()) {
        QxPrint(notice, word, oldName);      // standard output belongs to the front end
      } else {
        QxMessage(wait, 5015, notice, word, oldName);
      }
    }
    char text[ZRV_PARAM_SIZE];
    commandText(text);
    // The word now runs as a command of the new mode. A 217 goes up only when the command text
    // changed; settledRewrite makes the same comparison later against its own copy and lets it
    // through.
    rc = zrvFsCommand(text);
    if (rc == ZRV_PENDING) {
      char after[ZRV_PARAM_SIZE];
      commandText(after);
      if (strcmp(text, after) == 0) rc = zrvNotYetAvailable(word);
    }
    return rc;
  }
  if (fdiskWord) {
    // The rest of the command becomes the current command, so "fdisk pt 3" runs as "pt 3". The
    // text is copied to params first, because the parse replaces the command it was read from.
    if (QxaGetArgc(QXA_CUR) > 1) {
      paramText(params);
      QxPrint("ZRV FDISK command : %s\n", params);
      rc = QxaReParseCommand(params);
      if (rc != 0) return rc;
      rc = zrvFsCommand(params);
      // An answer of the command itself ends here, success or error. A command that FDISK does not
      // take falls through to the partition listing. Without a command, "-r-" gives the listing
      // without the zrvReadDiskInfo call.
      if (rc != ZRV_PENDING && rc != ZRV_NOT_COMMAND) return rc;
      (void)zrvReadDiskInfo(0);   // the reader shows its errors; the listing follows
    } else if (!(QxaOption(QXA_CUR, 'r') && !QxaOptionYes(QXA_CUR, 'r'))) {
      (void)zrvReadDiskInfo(0);   // the reader shows its errors; the listing follows
    }
    zrvShowPartitions(0xFFFF);
    return zrvListingRc();
  }
  // Reached by "fs" alone, and rc is 0 here because a failed initialisation returned earlier.
  return rc;
}

// An FDISK word's help is the one FDISK mode gives, in every mode (the
// current command asks for it); false when FDISK does not run the word.
bool fdiskWordHelp(const char *w, QXRC *rc)
{
  // These two name the switch itself and are not handed to FDISK; *rc is left untouched for them.
  if (wordIs(w, "fs") || wordIs(w, "fdisk")) return false;
  char text[ZRV_PARAM_SIZE];
  commandText(text);
  *rc = zrvFdskCommand(text);
  // True covers errors too: a failing rc still means that FDISK took the word, and the caller
  // returns it.
  return *rc != ZRV_NOT_COMMAND;
}

[[nodiscard]] QXRC helpOfSwitch(const char *w)
{
  char vis[64];
  char word[64];
  // The word is often a pointer into the current command, which the help below may parse anew, so
  // a copy is used from here on.
  snprintf(word, sizeof word, "%s", w);
  QXRC rc = 0;
  if (fdiskWordHelp(word, &rc)) return rc;
  if (!QxCmdShowHelpOf(word)) QxPrint("\nNo help for '%s'\n", zrvVisibleName(vis, sizeof vis, word));
  if (wordIs(word, "fdisk")) {
    // and the commands it would run
    if (QXRC rp = QxaReParseCommand("?"); rp != 0) return rp;
    return zrvFdskCommand("?");
  }
  return 0;
}

// ------------------------------------------------------------ word table

QXRC cmdSectorTypes(const char *) { zrvDisplaySectorTypes(); return 0; }

// Every word of every registered table, one "owner word" line each: what
// a test walks to ask each word for its help.
void listWords(void)
{
  // Ends at the first index for which QxCmdTableAt gives NULL. Rows without a word are help text
  // and are skipped, since they cannot be asked for help.
  for (size_t i = 0; const QX_CMDTABLE *t = QxCmdTableAt(i); i++) {
    for (size_t r = 0; r < t->count; r++) {
      if (t->rows[r].word != nullptr) QxPrint("%s %s\n", t->owner, t->rows[r].word);
    }
  }
}

[[nodiscard]] QXRC cmdHelp(const char *)
{
  // Tried before the argument count, so "-w" lists the words even when a word follows it.
  if (QxaOption(QXA_CUR, 'w')) {
    listWords();
    return 0;
  }
  if (QxaGetArgc(QXA_CUR) > 1) {
    char word[64];
    snprintf(word, sizeof word, "%s", QxaArg(1));
    // FDISK words get their help from FDISK itself, in whatever mode is active. The command is
    // first rewritten to "word -?", because fdiskWordHelp passes on the current command and would
    // otherwise hand over "help word". If FDISK declines, the word tables are searched below.
    if (zrvFdskIsFdskCmd(word, 0)) {
      // as "WORD -?" asks it; the word is letters only
      char cmd[80];
      // At most 63 characters of word, " -?" and the terminator make 67 bytes, which fits.
      snprintf(cmd, sizeof cmd, "%s -?", word);
      if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
      QXRC rc = 0;
      if (fdiskWordHelp(word, &rc)) return rc;
    }
    if (QxCmdShowHelpOf(word)) {
      return 0;
    }
    char vis[64];
    // The literal is split so that two question marks and the quote do not stand together: that
    // sequence is a trigraph in older C++ and draws compiler warnings. An unknown word is an error
    // here, unlike in helpOfSwitch, which returns 0.
    QxPrint("\nNo help for '%s', '?' and '?" "?' list the commands\n", zrvVisibleName(vis, sizeof vis, word));
    return ZRV_BAD_VALUE;
  }
  showHelp();
  QxPrint(" %s %s %s\n\n", zrvProgramName(), ZRV_VERSION, zrvProgramDate());
  QxPrint("%s\n", qxVersionString());
  return 0;
}
QXRC cmdAbout(const char *) { return aboutCommand(); }
[[nodiscard]] QXRC cmdShortHelp(const char *)
{
  showHelp();
  QxPrint(" %s %s %s\n", zrvProgramName(), ZRV_VERSION, zrvProgramDate());
  return 0;
}
QXRC cmdLock(const char *) { return lockCommand(true); }
QXRC cmdUnlock(const char *) { return lockCommand(false); }
QXRC cmdScl(const char *) { return sizeCommand(true); }
QXRC cmdBps(const char *) { return sizeCommand(false); }
QXRC cmdPritems(const char *) { return pritemsCommand(); }
[[nodiscard]] QXRC cmdDisplay(const char *)
{
  QxPrint("\nZarvo display size: %hu colums x %hu rows\n", QxScreenCols(), QxScreenRows());
  return 0;
}
QXRC cmdDiskWalk(const char *) { return fdiskHandlerCommand(); }
QXRC cmdVst(const char *) { zrvShowVdiskStatus(); return 0; }
QXRC cmdMedia(const char *) { return mediaCommand(); }
QXRC cmdCheck(const char *) { return checkRewrite(); }
QXRC cmdPt(const char *) { return ptRewrite(); }
// The rows of the one-letter words give their help; the words themselves
// are taken before the table (see zrvGenericCommand).
QXRC cmdNavigate(const char *w) { return navigationCommand(w); }
// Help on a word that switches the mode switches nothing ("fdisk ?" too);
// "fdisk" with any other command runs that command in FDISK mode.
QXRC cmdModeWord(const char *w) { return QxCmdHelpAsked() ? helpOfSwitch(w) : modeSwitch(w); }

// In the order of the help list. Rows without a word are help lines of
// commands that the navigation, the standard commands, the shell or the
// mode switch take.
constexpr QX_CMD wordTable[] = {
  {nullptr,      0, nullptr,          ""},
  {nullptr,      0, nullptr,          " Batch mode (no confirmations) can be forced on any command with '-B'"},
  {nullptr,      0, nullptr,          " A command that is not recognized is passed on to the operating system"},
  {nullptr,      0, nullptr,          " DISK, FDISK, PART and VOL select a mode with more commands ('?' and '?" "?" "?')"},
  {nullptr,      0, nullptr,          ""},
  {nullptr,      0, nullptr,          " mcs-number      = a sector number: hex, 0x.. hex, 0t.. decimal, ,unit"},
  {"?",          0, cmdNavigate,      " ?               = show the mode-specific commands, or this list"},
  {"??",         0, cmdShortHelp,     " ??              = show this list of generic commands"},
  {"???",        0, cmdSectorTypes,   " ???             = show the generic and mode-specific sector types"},
  {nullptr,      0, nullptr,          " <Enter> | u | x = show next (down), up or extra related sector"},
  {"d",          0, cmdNavigate,      nullptr, " d      [type]   = show the next (down) related sector, as <Enter> does"},
  {nullptr,      0, nullptr,          " .NNN            = show sector NNN (decimal) of the sector list"},
  {"a",          0, cmdNavigate,      " A | a  sn [size]= ASCII dump of sectors, size in sectors or bytes"},
  {"about",      0, cmdAbout,         " ABOUT   [-c-]   = show version and build information"},
  {"alloc",      0, zrvCmdAlloc,      " ALLOC   [opts]  = allocation map and resize limits of the filesystem", nullptr, QX_CMD_OWNHELP},
  {"albit",      0, zrvCmdAlbit,      nullptr, " ALBIT  s|c [sn] = set or clear the allocation bits of sectors", QX_CMD_OWNHELP},
  {"allocspace", 0, zrvCmdAllocSpace, nullptr, " ALLOCSPACE size = find and allocate free space in the lookup table"},
  {"base",       0, zrvCmdBase,       " BASE start [end]= set the logical base and end of the current store", nullptr, QX_CMD_OWNHELP},
  {nullptr,      0, nullptr,          " BATCH [on|off]  = switch batch mode (no confirmations) on or off"},
  {"bps",        0, cmdBps,           " BPS     [bytes] = set or show the bytes per sector of the store"},
  {"bsfind",     0, zrvCmdBsfind,     " BSFIND  [opts]  = find partition tables and boot records", nullptr, QX_CMD_OWNHELP},
  {nullptr,      0, nullptr,          " CD      [path]  = change the current directory"},
  {"cl",         0, zrvCmdCl,         " CL      [clust] = show the cluster number of 'this' sector"},
  {nullptr,      0, nullptr,          " CL clust  [cmd] = show a cluster, or run 'cmd' on its first sector"},
  {"cl2s",       0, zrvCmdCl2s,       " CL2S    clust   = translate a cluster number to a sector number"},
  {"cs",         0, zrvCmdCs,         " CS      [sn]    = 32-bit checksum of a sector"},
  {"check",      0, cmdCheck,         " CHECK [obj] [m] = check the sector lookup table for errors (mask m)"},
  {"chs",        0, zrvCmdChs,        " CHS    c h s    = show the sector at cylinder, head, sector"},
  {"clone",      0, zrvCmdClone,      " CLONE   [opts]  = copy sectors from another object to the current one", nullptr, QX_CMD_OWNHELP},
  {"close",      0, zrvCmdClose,      nullptr, " CLOSE   [nr]    = close the current store"},
  {nullptr,      0, nullptr,          " CMD             = start the operating system command processor"},
  {"comp",       4, zrvCmdClone,      " COMP    [opts]  = compare sectors with those of another object", nullptr, QX_CMD_OWNHELP},
  {nullptr,      0, nullptr,          " CONFIRM [text]  = ask a yes/no question"},
  {"delshow",    0, zrvCmdDelshow,    " DELSHOW [name]  = show the deleted files of the sector list"},
  {"zrvcheck",   7, zrvCmdZrvcheck,          " ZRVCHECK  [pid] = run the partition analysis scripts", nullptr, QX_CMD_OWNHELP},
  {"zrvdisk",    7, zrvCmdZrvdisk,          " ZRVDISK         = run the disk analysis script", nullptr, QX_CMD_OWNHELP},
  {"dirfind",    0, zrvCmdDirfind,    " DIRFIND [l][p]  = fill the sector list by walking the directory tree", nullptr, QX_CMD_OWNHELP},
  {"disk",       0, cmdDiskWalk,      " DISK    [nr]    = select a disk and show its MBR (FDISK mode)", nullptr, QX_CMD_OWNHELP},
  {"walk",       0, cmdDiskWalk,      nullptr, " WALK    [nr]    = select a disk, show the MBR and walk the EBR chain", QX_CMD_OWNHELP},
  {"display",    0, cmdDisplay,       " DISPLAY         = show the display size in columns and rows"},
  {"edit",       0, zrvCmdEdit,       " EDIT    [opts]  = edit the sector buffer, optionally write it back", nullptr, QX_CMD_OWNHELP,
   "ahum"},
  {"expand",     6, zrvExpandPartition, " EXPAND  [opts]  = enlarge a partition and its filesystem", nullptr, QX_CMD_OWNHELP},
  {"export",     0, zrvCmdExport,     " EXPORT  [file]  = write the sector list to a file", nullptr, QX_CMD_OWNHELP},
  {"fdisk",      0, cmdModeWord,      " FDISK   [cmd]   = select FDISK mode, run an FDISK command", nullptr, QX_CMD_OWNHELP},
  {"fi",         0, zrvCmdFi,         " FI      [sn]    = file information of a sector"},
  {"find",       4, zrvCmdFind,       " FIND    [opts]  = search sectors by type and contents", nullptr, QX_CMD_OWNHELP,
   "otahumAHUM"},
  {"findpath",   0, zrvCmdFindPath,   " FINDPATH path   = find a file or directory by its path"},
  {"\\",         1, zrvCmdFindPath,   nullptr, " \\[path]         = find a file or directory by its path"},
  {"fixhs",      0, zrvCmdFixpbr,     nullptr, " FIXHS   [opts]  = fix the HiddenSectors field in a boot sector", QX_CMD_OWNHELP},
  {"fixpbr",     0, zrvCmdFixpbr,     " FIXPBR  [opts]  = fix the HiddenSectors and geometry in a boot sector", nullptr, QX_CMD_OWNHELP},
  {"fs",         0, cmdModeWord,      " FS      [name]  = select the analysis mode by name, FDISK without one", nullptr,
                                       QX_CMD_OWNHELP},
  {"gb",         2, zrvCmdStep,       " GB      [n]     = show the sector n sectors back from 'this'"},
  {"gf",         2, zrvCmdStep,       " GF      [n]     = show the sector n sectors forward from 'this'"},
  {"geo",        3, zrvCmdGeo,        " GEO  [c h s]    = show or force the geometry of the store", nullptr,
                                       QX_CMD_OWNHELP | QX_CMD_QVALUE},
  {"help",       0, cmdHelp,          " HELP    [word]  = show this list and the version, or the help of one command", nullptr, QX_CMD_OWNHELP},
  {"h",          0, cmdNavigate,      " H | h  sn [size]= hex dump of sectors, size in sectors or bytes"},
  {"id",         0, zrvCmdId,         " ID      [sn]    = identify a sector through the sector lookup table"},
  {"im",         0, zrvCmdIm,         " IM  [file|dir/] = open an image file, or list the image files"},
  {"image",      0, zrvCmdImage,      " IMAGE file [sz] = save the current object to an image file", nullptr, QX_CMD_OWNHELP},
  {"sim",        0, zrvCmdImage,      nullptr, " SIM file [sz]   = save the current object to an image file", QX_CMD_OWNHELP},
  {"imgrab",     6, zrvvGrabPartitions, nullptr, " IMGRAB  [opts]  = grab partitions into a raw disk image", QX_CMD_OWNHELP},
  {"imz2raw",    0, zrvCmdImz2Raw,    " IMZ2RAW  in out = convert a compressed image to a raw image", nullptr, QX_CMD_OWNHELP},
  {"import",     0, zrvCmdImport,     " IMPORT  [file]  = read the sector list from a file", nullptr, QX_CMD_OWNHELP},
  {"list",       0, zrvCmdList,       " LIST    [opts]  = show the sector list", nullptr, QX_CMD_OWNHELP,
   "f"},
  {"lock",       0, cmdLock,          " LOCK            = lock the object of the current store"},
  {nullptr,      0, nullptr,          " LOG     [file]  = start or stop logging to a file"},
  {"map",        0, zrvCmdMap,        " MAP  [disk|*]   = show the partition map of a disk", nullptr, QX_CMD_OWNHELP},
  {"media",      0, cmdMedia,         " MEDIA [f] [l]   = show the media map of engine disks"},
  {"mem",        0, zrvCmdMem,        " MEM  sn [sn ..] = add sector numbers to the sector list", nullptr, QX_CMD_OWNHELP},
  {nullptr,      0, nullptr,          " MOUNT [opt] f|s = mount an image file or a memory disk as a disk"},
  {"menu",       0, nullptr,          " MENU            = start the menu (not in this version)"},
  {"mode",       0, nullptr,          " MODE  [c r]     = set the screen size (not in this version)"},
  {"move",       4, zrvMovePartition,   " MOVE    [opts]  = move or copy a partition", nullptr, QX_CMD_OWNHELP},
  {"part",       0, zrvCmdPart,       " PART  [pid|opt] = show the partitions, or select one", nullptr, QX_CMD_OWNHELP},
  {"pritems",    0, cmdPritems,       " PRITEMS  [nr]   = set the number of progress items"},
  {"psn",        0, zrvCmdLsnPsn,     " PSN     [sn]    = show a sector by its physical number"},
  {"lsn",        0, zrvCmdLsnPsn,     nullptr, " LSN     [sn]    = show a sector by its logical number"},
  {"pt",         0, cmdPt,            " PT      [pid]   = show the partition table sector of a partition"},
  {"pte",        0, nullptr,          " PTE     [opts]  = edit a partition table entry (not in this version)"},
  {"query",      0, zrvCmdQuery,      " QUERY  [item n] = query a value for scripts, or a compact list"},
  {"qvexpand",   8, zrvCmdQvExpand,   nullptr, " QVEXPAND [opts] = enlarge a raw disk image", QX_CMD_OWNHELP},
  {"qvgrab",     6, zrvvGrabPartitions, nullptr, " QVGRAB  [opts]  = grab partitions into a raw disk image", QX_CMD_OWNHELP},
  {"raw2imz",    0, zrvCmdRaw2Imz,    " RAW2IMZ  in out = convert a raw image to a compressed image", nullptr, QX_CMD_OWNHELP},
  {"recov",      5, zrvCmdRecover,    " RECOVER [path]  = recover the files named in the sector list", nullptr, QX_CMD_OWNHELP},
  {"resize",     6, zrvResizePartition, " RESIZE  [opts]  = shrink a partition and its filesystem", nullptr, QX_CMD_OWNHELP},
  {"restore",    0, zrvCmdImage,      " RESTORE  file   = restore an image file to the current object", nullptr, QX_CMD_OWNHELP},
  {nullptr,      0, nullptr,          " RUN  script [p] = run a script with parameters"},
  {"s2cl",       0, zrvCmdCl2s,       " S2CL    sn      = translate a sector number to a cluster number"},
  {"saveto",     0, zrvCmdSaveto,     " SAVETO  [path]  = save the data of one file", nullptr, QX_CMD_OWNHELP},
  {"scan",       0, zrvCmdScan,       " SCAN    [opts]  = scan the object for unreadable (bad) sectors", nullptr, QX_CMD_OWNHELP},
  {"scl",        0, cmdScl,           " SCL     [n]     = set or show the sectors per cluster of the store"},
  {"scrfile",    0, nullptr,          " SCRFILE [file]  = save the screen to a file (not in this version)"},
  {nullptr,      0, nullptr,          " SET  [prop val] = set or show properties"},
  {"show",       0, zrvCmdShow,       nullptr, " SHOW            = hex dump of the sector buffer"},
  {"slt",        0, zrvCmdSlt,        " SLT     [opts]  = show the sector lookup table"},
  {"sort",       0, zrvCmdSort,       " SORT            = sort the sector list"},
  {"speed",      0, zrvCmdSpeed,      nullptr, " SPEED   [opts]  = raw read (or read/write) speed test"},
  {"sto",        3, zrvCmdSto,        " STORE   [nr]    = select a store, or list the stores"},
  {"t",          0, cmdNavigate,      " t      [type]   = show 'this' sector again as another sector type"},
  {"trans",      5, zrvCmdTrans,      " TRANS   [opts]  = translate between LSN, PSN and CHS", nullptr, QX_CMD_OWNHELP},
  {"type",       0, zrvCmdType,       nullptr, " TYPE  [t|f l]   = show partition type descriptions"},
  {"qxdir",      0, nullptr,          " QXDIR   [path]  = list a directory (not in this version)"},
  {"u",          0, cmdNavigate,      " u      [type]   = show the 'up' related sector"},
  {"unlock",     0, cmdUnlock,        " UNLOCK          = unlock the object of the current store"},
  {"vol",        0, zrvCmdVol,        " VOL  [dev|opts] = open a device or volume, or list the mounted ones", nullptr, QX_CMD_OWNHELP},
  {"dev",        0, zrvCmdVol,        nullptr, " DEV  [dev|opts] = open a device or volume, or list the mounted ones", QX_CMD_OWNHELP},
  {"vst",        3, cmdVst,           nullptr, " VSTATUS         = show the status of the memory virtual disks"},
  {"wipe",       0, zrvCmdWipe,       " WIPE    [opts]  = wipe an area or the free space with a pattern", nullptr, QX_CMD_OWNHELP,
   "ahum"},
  {"wipesecure", 0, zrvCmdWipeSecure, " WIPESECURE      = three-pass secure wipe of the object or free space", nullptr, QX_CMD_OWNHELP},
  {"wipel",      5, zrvCmdWipel,      " WIPELST [opts]  = wipe the selected sectors of the sector list", nullptr, QX_CMD_OWNHELP,
   "ahum"},
  {"write",      0, zrvCmdEdit,       " WRITE   [sn]    = write the sector buffer back"},
  {"wrim",       0, zrvCmdImage,      nullptr, " WRIM  file      = restore an image file to the current object", QX_CMD_OWNHELP},
  {nullptr,      0, nullptr,          " TRACE  [level]  = set the trace level"},
  {"x",          0, cmdNavigate,      " x      [type]   = show the 'extra' related sector"},
  {"zerofree",   0, zrvCmdZerofree,   " ZEROFREE [part] = wipe all free space inside the filesystem to zero", nullptr, QX_CMD_OWNHELP},
  {"q",          0, cmdNavigate,      " q               = quit"},
  {nullptr,      0, nullptr,          ""},
};

// Built at compile time from the table, with its size taken from the table too, so a row added
// there appears in the help list without a change here.
constinit QX_CMDHELP<std::size(wordTable)> genericHelp = QxCmdHelp(wordTable);

}  // namespace

// A const at namespace scope is local to its file by default; the extern declaration in
// zrvcommands.h is what makes this one and zrvGenericHelp visible to other files, so that include
// must stay.
const QX_CMDTABLE zrvGenericCommands = QxCmdTableOf("generic", wordTable);

// constinit has the pointer set before any dynamic initialisation runs, so start-up code in other
// files can already read it.
constinit const char **const zrvGenericHelp = genericHelp.line;

QXRC zrvNotImplemented(const char *word)
{
  // Works without store information too: the mode name is then empty. The rc is 0, so the command
  // counts as handled and is not offered to the shell.
  QxPrint("\n%s not implemented for %s%s%s yet\n", word, CBM, zrva->SINF ? zrva->SINF->fsname : "", CNN);
  return 0;
}

// Tries navigation, the word table and the FDISK words in that order, and answers 222 when none of
// them takes the word. A command parsed anew by a handler is not run here: the 217 goes to the
// caller, which starts over with it.
QXRC zrvGenericCommand(void)
{
  QxTraceScope trace("zrvGenericCommand");
  const char *w = QxaArg(0);
  QXRC rc;

  // The handlers read zrva->SINF without testing it, so it must be set before the first of them
  // runs.
  if (zrva->SINF == nullptr) zrvtInitStoreInfo();   // main does this at start
  if (singleCharCommand(w)) {
    // A one-letter word asked for help answers with its row's line.
    const QX_CMD *e = strlen(w) == 1 && QxCmdHelpAsked() ? QxCmdFind(wordTable, w) : nullptr;
    // With -? the table row answers, so that asking "q" for help does not quit. A one-letter word
    // without a row goes to navigation even then.
    rc = e != nullptr ? QxCmdRun(e, w, nullptr) : navigationCommand(w);
  } else if (const QX_CMD *e = QxCmdFind(wordTable, w)) {
    char word[64];
    char before[ZRV_PARAM_SIZE];
    snprintf(word, sizeof word, "%s", w);
    // Both copies must be taken before the handler runs: it may replace the current command, which
    // w points into and against which a 217 is judged.
    commandText(before);
    rc = QxCmdRun(e, word, zrvNotYetAvailable);
    // Some commands return a result as their rc. When zrvRcIsValue() says so, 217 or 222 is just a
    // number and must reach the caller unchanged.
    if (!zrvRcIsValue()) rc = settledRewrite(rc, word, before);
  } else if (zrvFdskIsFdskCmd(w, 0)) {
    // FDISK words without a row of their own switch the mode and run there, or show their help.
    // Their 217 is checked inside modeSwitch, so no copy of the text is needed here.
    rc = cmdModeWord(w);
  } else {
    rc = ZRV_NOT_COMMAND;
  }
  return trace.rc(rc);
}
