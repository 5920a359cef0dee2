// Output through QxPrint to the screen, the hook chains and the log file;
// colour table, screen state, dumps, mixed strings, library start and end.
#include "support/qx.h"
#include "support/qxstream.h"
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Colour table. Attribute colours 0-7 are the ANSI digits 0 4 2 6 1 5 3 7.
#define QXA_N(b, f)  "\033[0;4" #b ";3" #f "m"
#define QXA_B(b, f)  "\033[1;4" #b ";3" #f "m"
#define QXA_KN(b, f) "\033[5;4" #b ";3" #f "m"
#define QXA_KB(b, f) "\033[5;4" #b ";1;3" #f "m"
#define QXA_ROW(E, b) E(b, 0), E(b, 4), E(b, 2), E(b, 6), E(b, 1), E(b, 5), E(b, 3), E(b, 7)
#define QXA_BG(N, B, b) QXA_ROW(N, b), QXA_ROW(B, b)
#define QXA_BLOCK(N, B) QXA_BG(N, B, 0), QXA_BG(N, B, 4), QXA_BG(N, B, 2), QXA_BG(N, B, 6), \
                        QXA_BG(N, B, 1), QXA_BG(N, B, 5), QXA_BG(N, B, 3), QXA_BG(N, B, 7)

char ansi[QX_ANSI_ENTRIES][16] = {
  QXA_BLOCK(QXA_N, QXA_B),
  QXA_BLOCK(QXA_KN, QXA_KB),
  "\033[0m",
  "\033[1A", "\033[2A", "\033[4A", "\033[8A",
  "\033[1B", "\033[2B", "\033[4B", "\033[8B",
  "\033[1C", "\033[2C", "\033[4C", "\033[8C",
  "\033[1D", "\033[2D", "\033[4D", "\033[8D",
  "\033[s", "\033[u", "\033[K",
  "\033[1;70H", "\033[1;75H", "\033[1;1H", "\033[2;1H",
};

u8 qxc_ansi = 0x1B;
u8 screen_act = 0;

static u32 qxAscii7 = 0;

static QXHOOK *qxHookRaw = nullptr;     // receives the text as formatted
static QXHOOK *qxHookPlain = nullptr;   // receives it without ANSI sequences

#define QX_LOGNAME_MAX  260             // longest name taken, with its NUL
#define QX_LOGNAME_SIZE (QX_LOGNAME_MAX + 8)   // room for the extension

static FILE *qxLog = nullptr;
static char  qxLogName[QX_LOGNAME_SIZE];
static u32   qxLogAscii7 = 1;
static u32   qxLogReopen = 0;
static u32   qxLogReopenReport = 1;
// Whether the last text on the screen and in the log left its line open
// (a progress line of dots): a trace line starts on a line of its own.
static std::atomic<bool> qxScreenLineOpen{false};
static std::atomic<bool> qxLogLineOpen{false};

// ---------------------------------------------------------------- state

void QxSetAscii7Mode(u32 on) { qxAscii7 = on; }
u32  QxGetAscii7Mode(void) { return qxAscii7; }

void QxSetAnsiMode(u8 mode)
{
  qxc_ansi = mode != 0 ? 0x1B : 0;
  for (u32 i = 0; i < QX_ANSI_ENTRIES; i++) ansi[i][0] = static_cast<char>(qxc_ansi);
}

u8 QxGetAnsiMode(void) { return qxc_ansi; }

u8 QxScreenState(u8 action)
{
  if (action == 0 || action == 1) screen_act = action;
  return screen_act;
}

void QxPrintInit(bool noAnsi, bool ascii7)
{
  QxSetAnsiMode(noAnsi ? 0 : 0x1B);
  qxAscii7 = ascii7 ? 1 : 0;
  QxClaimKeyboard();
  QxSetBrightBgMode(true);
}

static bool qxStdoutIsTerminal(void)
{
  return QxStdoutIsTerminal();
}

// Colours decided from the raw program arguments, before the switches are
// parsed, so that even the first trace line follows the same rule.
void QxDecideColours(int argc, char **argv)
{
  bool noAnsi = !qxStdoutIsTerminal();
  for (int i = 1; i < argc && !noAnsi; i++) {
    const char *a = argv[i];
    if (a == nullptr || (a[0] != '-' && a[0] != '/')) break;      // switches come first
    if ((a[1] == 'a' || a[1] == 'q') && (a[2] == 0 || (a[2] == '+' && a[3] == 0))) noAnsi = true;
  }
  QxSetAnsiMode(noAnsi ? 0 : 0x1B);
}

QXRC QxLibraryInit(void)
{
  bool quiet = QxaOptionYes(QXA_1ST, 'q');
  if (quiet) QxScreenState(1);                  // -q: no screen output and no colours
  QxFsSetCritErrHandler(true);
  // Colour sequences only go to a terminal, never into a pipe or a file.
  bool noAnsi = quiet || QxaOptionYes(QXA_1ST, 'a') || !qxStdoutIsTerminal();
  QxPrintInit(noAnsi, QxaOptionYes(QXA_1ST, '7'));
  return 0;
}

void QxLibraryExit(void)
{
  QxAppendToLogFile("");
  QxFsSetCritErrHandler(false);
  QxScreenTerminate();
}

QXRC QxOutputVerdict(QXRC rc)
{
  const char *why = "";
  const QXRC lost = QxScreenLost(&why);
  if (lost == 0 || rc != 0) return rc;
  fprintf(stderr, "Standard output could not take all of the output (%s): it is incomplete\n", why);
  return lost;
}

// ---------------------------------------------------------------- hooks

bool QxPrintHook(u32 chain, u32 action, QXHOOK *hook)
{
  if (hook == nullptr) return false;
  QXHOOK **head = chain == 1 ? &qxHookRaw : &qxHookPlain;
  QXHOOK *h = *head;
  while (h != nullptr && h != hook) h = h->next;

  if (action == 0) {
    if (h != nullptr) return false;
    hook->next = nullptr;
    hook->prev = nullptr;
    if (*head == nullptr) {
      *head = hook;
    } else {
      QXHOOK *last = *head;
      while (last->next != nullptr) last = last->next;
      last->next = hook;
      hook->prev = last;
    }
    return true;
  }
  if (action == 1) {
    if (h == nullptr) return false;
    if (hook->prev != nullptr) hook->prev->next = hook->next;
    else                       *head = hook->next;
    if (hook->next != nullptr) hook->next->prev = hook->prev;
    hook->next = hook->prev = nullptr;
    return true;
  }
  return false;
}

static void qxServeHooks(QXHOOK *chain, const char *text)
{
  size_t len = strlen(text);
  for (QXHOOK *h = chain; h != nullptr;) {
    QXHOOK *next = h->next;                      // the callback may detach its hook
    if (len < h->size && h->buffer != nullptr && h->active == 1 && h->callback != nullptr &&
        (screen_act == 0 || h->followScreen == 0)) {
      memcpy(h->buffer, text, len + 1);
      h->callback(h->buffer, h->user);
    }
    h = next;
  }
}

// ---------------------------------------------------------------- QxPrint

// Text that the log cannot take (a full disk, a size limit) ends the log
// with one message on the screen: a log cut short is never taken for whole.
static void qxLogPut(FILE *log, const char *text, u32 reopen)
{
  bool ok = fputs(text, log) >= 0;
  ok = fflush(log) == 0 && ok;
  if (ok) {
    if (reopen) QxCloseReopenLogFile();
    return;
  }
  if (log != qxLog) return;
  qxLog = nullptr;
  (void)fclose(log);             // what it could not write is lost already
  QxPrint("\nError writing log  : '%s', logging stopped\n", qxLogName);
}

void QxPrint(const char *fmt, ...)
{
  if (fmt == nullptr) return;
  u32 logAscii7 = 0, reopen = 0;
  FILE *log = QxQueryLogFile(&logAscii7, &reopen);

  // Each call formats into its own buffer: a hook or a second thread that
  // prints meanwhile cannot overwrite the text being delivered.
  char buf[QX_OUTBUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);   // longer texts are cut
  va_end(ap);
  if (n < 0) return;

  if (qxAscii7) QxAscii827(buf, 0x80);
  bool open = n > 0 && buf[strlen(buf) - 1] != '\n';
  if (screen_act == 0) {
    QxScreenWrite(buf);
    if (buf[0] != 0) qxScreenLineOpen = open;
  }
  qxServeHooks(qxHookRaw, buf);

  if (log != nullptr || qxHookPlain != nullptr) {
    QxStripAnsiCodes(buf);
    qxServeHooks(qxHookPlain, buf);
    if (log != nullptr) {
      if (logAscii7 && !qxAscii7) QxAscii827(buf, 0x80);
      if (buf[0] != 0) qxLogLineOpen = open;
      qxLogPut(log, buf, reopen);
    }
  }
}

void QxEndOpenLine(void)
{
  if (screen_act == 0 && qxScreenLineOpen.exchange(false)) QxScreenWrite("\n");
  u32 reopen = 0;
  FILE *log = QxQueryLogFile(nullptr, &reopen);
  if (log != nullptr && qxLogLineOpen.exchange(false)) qxLogPut(log, "\n", reopen);
}

void QxShowTxt(const char **lines)
{
  if (lines == nullptr) return;
  for (const char **l = lines; *l != nullptr; l++)
    QxPrint("%s%s", l == lines ? "" : "\n", *l);
}

// ---------------------------------------------------------------- dumps

char QxPrintable(char c)
{
  u8 b = static_cast<u8>(c);
  return (b >= 0x20 && b < 0x7F) ? c : '.';
}

u8 QxPrintSafe(u8 c)
{
  switch (c) {
  case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A:
  case 0x0C: case 0x0D: case 0x1A: case 0x1B:
    return 0xFA;
  default:
    return c;
  }
}

void QxDisplAscDump(const char *lead, const u8 *data, u32 size)
{
  if (data == nullptr || size == 0) return;
  QxPrint("%s", lead ? lead : "");
  char chunk[1024];
  u32 used = 0;
  for (u32 i = 0; i < size && data[i] != 0x1A && !QxAbort(); i++) {
    u8 c = data[i];
    if (c == 0) continue;                        // a NUL shows as nothing
    // Bytes from disk must not drive the terminal: controls other than the
    // line layout ones, DEL and the 8-bit CSI show as dots.
    bool control = (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F || c == 0x9B;
    chunk[used++] = control ? '.' : static_cast<char>(c);
    if (used == sizeof chunk - 1) {
      chunk[used] = 0;
      QxPrint("%s", chunk);
      used = 0;
    }
  }
  chunk[used] = 0;
  if (used != 0) QxPrint("%s", chunk);
}

void QxDisplHexDump(const u8 *data, u32 size)
{
  QxDisplayHex("", data, size, 0);
}

void QxDisplayHex(const char *lead, const u8 *data, u32 size, u32 offset)
{
  if (data == nullptr || size == 0) return;
  QxPrint("%s", lead ? lead : "");

  char hex[160] = "";
  char chars[17] = "";
  size_t hl = 0;
  u32 done = 0;
  for (u32 i = 0; i < size && !QxAbort(); i++, done++) {
    u32 col = i % 16;
    if (col == 0) {
      if (i != 0) QxPrint("%s %s[%s%s%s]%s\n", hex, CNC, CNN, chars, CNC, CNN);
      chars[0] = 0;
      if (i != 0 && i % 1024 == 0) QxPrint("\x0c" "Byte offset: %s%u%s\n", CBG, offset + i, CNN);
      hl = snprintf(hex, sizeof hex, "%s-%5.5X-%s ", CNZ, offset + i, CNN);
    }
    if (col == 8) hl += snprintf(hex + hl, sizeof hex - hl, " ");
    hl += snprintf(hex + hl, sizeof hex - hl, " %2.2x", data[i]);
    chars[col] = QxPrintable(static_cast<char>(data[i]));
    chars[col + 1] = 0;
  }
  if (done == 0) return;
  u32 last = (done - 1) % 16;
  if (last < 8) hl += snprintf(hex + hl, sizeof hex - hl, " ");
  for (u32 col = last + 1; col <= 15; col++) hl += snprintf(hex + hl, sizeof hex - hl, "   ");
  QxPrint("%s %s[%s%s%s]%s\n", hex, CNC, CNN, chars, CNC, CNN);
}

// ---------------------------------------------------------------- mixed strings

static int qxHexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

u32 QxFormatMixedStr(const char *mixed, char *out, u32 size, bool *bad)
{
  if (bad != nullptr) *bad = false;
  if (mixed == nullptr || out == nullptr) return 0;
  enum { PLAIN, WIDE, HEX } state = PLAIN;
  u32 n = 0;
  char pending = 0;                              // first digit of a hex pair
  auto put = [&](char c) { if (n < size) out[n++] = c; };

  const char *p = mixed;
  while (*p == ' ') p++;
  for (; *p != 0; p++) {
    char c = *p;
    switch (state) {
    case PLAIN:
      if (c == '"')       state = WIDE;
      else if (c == '\'') state = HEX;
      else                put(c);
      break;
    case WIDE:
      if (c == '"') {
        state = PLAIN;
      } else {
        put(c);
        put(0);
      }
      break;
    case HEX:
      if (c == ' ') break;
      if (c == '\'') {
        if (pending != 0) {
          QxPrint("\nSingle hex char in mixed string at char: %c", pending);
          if (bad != nullptr) *bad = true;
        }
        pending = 0;
        state = PLAIN;
      } else if (qxHexValue(c) < 0) {
        QxPrint("\nInvalid hex char in mixed string at char: %c", c);
        if (bad != nullptr) *bad = true;
      } else if (pending != 0) {
        put(static_cast<char>(qxHexValue(pending) * 16 + qxHexValue(c)));
        pending = 0;
      } else {
        pending = c;
      }
      break;
    }
  }
  if (pending != 0) {                            // the text ended inside a hex pair
    QxPrint("\nSingle hex char in mixed string at char: %c", pending);
    if (bad != nullptr) *bad = true;
  }
  if (n < size) out[n] = 0;
  return n;
}

// ---------------------------------------------------------------- log file

FILE *QxQueryLogFile(u32 *ascii7, u32 *reopen)
{
  if (ascii7 != nullptr) *ascii7 = qxLogAscii7;
  if (reopen != nullptr) *reopen = qxLogReopen;
  return qxLog;
}

const char *QxQueryLogName(void)
{
  return qxLog != nullptr ? qxLogName : nullptr;
}

void QxSetLogReOpen(u32 flag) { qxLogReopen = flag; }

bool QxAppendToLogFile(const char *name)
{
  if (qxLog != nullptr) {
    QxPrint("Closing logfile   : '%s'\n", qxLogName);   // still reaches the old log
    // a log that could not take that line has ended itself already
    if (qxLog != nullptr) fclose(qxLog);
    qxLog = nullptr;
  }
  if (name == nullptr || name[0] == 0) return false;

  if (strcmp(name, ".") != 0) {                        // "." takes the previous name
    // never open a cut name, nor a hidden ".log" for a folder
    if (strlen(name) >= QX_LOGNAME_MAX || !QxFnameNamesFile(name)) {
      QxPrint("Error opening log : '%s'\n", name);
      return false;
    }
    strcpy(qxLogName, name);
    QxFnameExtension(qxLogName, "log");
  }
  // a log appended to a file that holds an open disk or image would write
  // into that disk
  qxLog = qxLogName[0] != 0 && QxWriteAllowed(qxLogName) ? qxOpenLogAppend(qxLogName) : nullptr;
  qxLogLineOpen = false;
  if (qxLog == nullptr) {
    QxPrint("Error opening log : '%s'\n", qxLogName[0] != 0 ? qxLogName : name);
    return false;
  }
  QXA_OPTION *o7 = QxaGetOption(QXA_CUR, '7');
  if (o7 != nullptr && o7->type == QXA_NUMBER && o7->value.number == 0) qxLogAscii7 = 0;
  if (QxaGetArgc(QXA_1ST) != 0)
    QxPrint("Appending to log  : '%s' (%s-bit ASCII)\n", qxLogName, qxLogAscii7 ? "7" : "8");
  return true;
}

void QxCloseReopenLogFile(void)
{
  if (qxLog == nullptr) return;
  fclose(qxLog);
  qxLog = QxWriteAllowed(qxLogName) ? qxOpenLogAppend(qxLogName) : nullptr;
  if (qxLog == nullptr && qxLogReopenReport) {
    qxLogReopenReport = 0;
    QxPrint("\nError re-opening  : '%s'\n", qxLogName);
  }
}
