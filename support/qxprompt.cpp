// Line-mode dialogs (question, message, value prompt) and abort polling.
// Keys are read from the keyboard only when standard input is a terminal;
// otherwise a dialog takes its answer from the next line of standard input,
// and end of input answers No.
#include "support/qx.h"
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#define QX_CONFIRM_TEXT 1024
#define QX_PROMPT_TEXT  512
#define QX_KEY_ENTER    0x0D
#define QX_NO_KEY       0xFFFFFFFFu   // end of input

static std::atomic<u32> pendingAbort{0};
static std::atomic<u32> keyboardOwner{0};
static std::atomic<u32> nextThreadNr{1};

// A small number per thread; the keyboard belongs to one of them.
static u32 qxThreadNr(void)
{
  static thread_local u32 me = nextThreadNr++;
  return me;
}

static bool qxStdinIsTerminal(void)
{
  return QxStdinIsTerminal();
}

// On a terminal one key answers a question, and many press Enter after it
// as after a line. That Enter ends the answer: it is no answer to the next
// question, no value for the next prompt and no command line of its own.
static bool qxEnterMayFollow = false;   // the last input was a key answer
static bool qxLineAfterKey = false;     // the last line was read right after one

static thread_local bool ignoreAbort = false;

void QxIgnoreAbort(void) { ignoreAbort = true; }
void QxSetPendingAbort(void) { pendingAbort = 1; }
void QxCancelAbort(void) { pendingAbort = 0; }
u32  QxClaimKeyboard(void) { return keyboardOwner.exchange(qxThreadNr()); }

// A look at the keyboard costs system calls (on a terminal about ten: raw
// mode on and off around the poll), and bulk loops ask once per sector or
// cluster: the keyboard is looked at no more often than every few
// milliseconds, still at once for a human pressing Escape.
#define QX_ABORT_POLL_MS 5
static bool qxKeyboardPollDue(void)
{
  using Clock = std::chrono::steady_clock;
  static thread_local Clock::time_point next{};
  const Clock::time_point now = Clock::now();
  if (now < next) return false;
  next = now + std::chrono::milliseconds(QX_ABORT_POLL_MS);
  return true;
}

u32 QxAbort(void)
{
  if (ignoreAbort) return 0;
  if (pendingAbort) return 1;
  if (keyboardOwner == qxThreadNr() && qxKeyboardPollDue() && qxStdinIsTerminal() && QxKeyWaiting()) {
    u32 key = qxwGetKeyEvent();
    qxEnterMayFollow = false;               // a key read here is that Enter, or came after it
    if (key == QX_KEY_ESCAPE) {
      pendingAbort = 1;
      return 1;
    }
  }
  return 0;
}

bool QxLineEndsKeyAnswer(const char *line)
{
  return qxLineAfterKey && line != nullptr && line[0] == 0 && qxStdinIsTerminal();
}

bool QxReadInputLine(char *out, size_t size, size_t *length)
{
  qxLineAfterKey = qxEnterMayFollow;
  qxEnterMayFollow = false;
  // counted by bytes read, not by the text: a NUL in a line must not make
  // the rest of it (or the next line) look like a line of its own
  size_t total = 0;
  bool any = false;
  int c;
  while ((c = getc(stdin)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (total + 1 < size) out[total] = (char)c;
    total++;
  }
  if (size > 0) out[total < size ? total : size - 1] = 0;
  if (length) *length = total;
  return any;
}

// Read one line of standard input into out; false at end of input. A longer
// line is read to its end; tooLong tells that it did not fit.
static bool qxReadLine(char *out, size_t size, bool *tooLong)
{
  size_t total = 0;
  bool got;
  do {
    got = QxReadInputLine(out, size, &total);
  } while (got && total == 0 && QxLineEndsKeyAnswer(out));
  if (!got) {
    *tooLong = false;
    return false;
  }
  *tooLong = total + 1 >= size;
  size_t len = strlen(out);
  if (len > 0 && out[len - 1] == '\r') out[--len] = 0;
  return true;
}

// One answer key: from the keyboard on a terminal, else the first character
// of the next input line (an empty line is Enter).
static u32 qxReadAnswerKey(void)
{
  if (qxStdinIsTerminal()) {
    u32 key = qxwGetKeyEvent();
    if (qxEnterMayFollow && key == QX_KEY_ENTER) key = qxwGetKeyEvent();
    qxEnterMayFollow = false;
    return key;
  }
  char line[256];
  bool tooLong;
  if (!qxReadLine(line, sizeof line, &tooLong)) return QX_NO_KEY;
  return line[0] ? (u8)line[0] : QX_KEY_ENTER;
}

// Word-wrap the text to the width and print it after an empty line.
static void qxShowWrapped(const char *text, int margin)
{
  int cols = (int)QxScreenCols() - margin;
  u32 width = (u32)(cols < 20 ? 20 : cols);
  char **lines = qxString2Text(text, &width, nullptr);
  QxPrint("\n");
  if (lines == nullptr) {
    QxPrint("%s", text);
    return;
  }
  QxShowTxt((const char **)lines);
  qxFreeText(lines);
}

static bool (*qxDialogGate)(void) = nullptr;

void QxSetDialogGate(bool (*silent)(void)) { qxDialogGate = silent; }

static bool qxDialogsSilent(void) { return qxDialogGate != nullptr && qxDialogGate(); }

// Opens a dialog: its text, formatted into at most `size` bytes, shown
// wrapped, with the screen switched on when `screenOn`. Returns the screen
// state that the dialog puts back when it ends.
static u8 qxOpenDialog(size_t size, bool screenOn, int margin, const char *fmt, va_list ap)
{
  std::string text(size, '\0');
  vsnprintf(text.data(), size, fmt, ap);
  u8 oldScreen = QxScreenState(2);
  if (screenOn && !qxDialogsSilent()) QxScreenState(0);
  qxShowWrapped(text.c_str(), margin);
  return oldScreen;
}

bool QxConfirm(u32, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  u8 oldScreen = qxOpenDialog(QX_CONFIRM_TEXT, true, 12, fmt, ap);
  va_end(ap);

  if (qxDialogsSilent()) {
    QxPrint("N\n");
    QxScreenState(oldScreen);
    return false;
  }
  u32 key = pendingAbort ? QX_KEY_ESCAPE : qxReadAnswerKey();
  qxEnterMayFollow = qxStdinIsTerminal() && key > 0x20 && key < 0x7F;
  bool yes = false;
  if (key == 'Y' || key == 'y' || key == 'J' || key == 'j') {
    yes = true;
    QxPrint("%c\n", (char)key);
  } else if (key == QX_KEY_ESCAPE) {
    pendingAbort = 1;
    QxPrint("Abort!\n");
  } else if (key >= 0x20 && key < 0x7F) {
    QxPrint("%c\n", (char)key);
  } else {
    QxPrint("\n");
  }
  QxScreenState(oldScreen);
  return yes;
}

bool QxMessage(bool wait, u32, const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  u8 oldScreen = qxOpenDialog(QX_CONFIRM_TEXT, wait, 4, fmt, ap);
  va_end(ap);
  QxPrint("\n");
  bool ok = true;
  if (wait && !qxDialogsSilent()) {
    QxPrint("Press [Space-bar] to continue ...\n");
    u32 key = qxReadAnswerKey();
    if (key == QX_KEY_ESCAPE || key == QX_NO_KEY) {
      ok = false;
    } else if (key > 0x20 && key < 0x7F && qxStdinIsTerminal()) {
      // A letter instead of the space asked for starts the operator's next
      // line: it goes back for the line reader, so no key of it is lost.
      ungetc((int)key, stdin);
    }
  }
  QxScreenState(oldScreen);
  return ok;
}

bool QxPrompt(u32, u32 size, char *buffer, const char *fmt, ...)
{
  if (size == 0 || buffer == nullptr) return false;
  va_list ap;
  va_start(ap, fmt);
  u8 oldScreen = qxOpenDialog(QX_PROMPT_TEXT, true, 12, fmt, ap);
  va_end(ap);
  QxPrint("\n");

  std::string def(buffer, strnlen(buffer, size - 1));
  QxPrint("\nDefault on <Enter>: '%s'\n", def.c_str());
  QxPrint("or different value: ");

  std::string line(size + 1, '\0');
  bool tooLong = false;
  bool got = !qxDialogsSilent() && qxReadLine(line.data(), line.size(), &tooLong);
  line.resize(strlen(line.c_str()));
  QxPrint("\n");
  buffer[0] = 0;
  if (!got) {
    // End of input: nobody answered.
  } else if (tooLong || line.size() > size - 1) {
    QxPrint("Answer is longer than %u characters, not used\n", size - 1);
    // what was typed is no empty answer: the command writes nothing with
    // the default (a wipe with the zero pattern) in its place
    QxaRefuseShown();
  } else if (line.empty()) {
    memcpy(buffer, def.c_str(), def.size() + 1);
  } else {
    memcpy(buffer, line.c_str(), line.size() + 1);
  }
  QxScreenState(oldScreen);
  return buffer[0] != 0;
}
