// Terminal screen and keyboard, Linux body.
#include "support/qx.h"
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

// ------------------------------------------------------------- the tables

// Line-drawing translation: code page 437 box characters to the DEC special
// graphics set that xterm-like terminals and VT220s show after "as". The
// console shows the code page directly, so its table is the identity.
struct TransTable {
  u8 t[256];
  constexpr explicit TransTable(bool generic) : t()
  {
    for (int i = 0; i < 256; i++) t[i] = (u8)i;
    if (!generic) return;
    const u8 from[] = {0xC4, 0xCD, 0xB3, 0xBA, 0xDA, 0xC9, 0xBF, 0xBB, 0xC0, 0xC8, 0xD9, 0xBC,
                       0xC5, 0xCE, 0xC3, 0xCC, 0xB4, 0xB9, 0xC1, 0xCA, 0xC2, 0xCB,
                       0xB0, 0xB1, 0xB2, 0xDB, 0xF9, 0xFA};
    const char to[] = "qqxxllkkmmjjnnttuuvvwwaaaa~~";
    for (unsigned i = 0; i < sizeof from; i++) t[from[i]] = (u8)to[i];
  }
};
static constexpr TransTable chTransConsole(false);
static constexpr TransTable chTransGeneric(true);

const QXL_KEYSEQ qxw_linuxkey[QXL_KEYSEQS] = {
  {{'\t'}, 9, 1}, {{'\n'}, 10, 2}, {{0x1B, '[', '2', '~'}, 20, 2},
  {{0x1B, '[', '3', '~'}, 16, 2}, {{0x1B, '[', '5', '~'}, 23, 2}, {{0x1B, '[', '6', '~'}, 22, 2},
  {{0x1B, '[', 'A'}, 25, 2}, {{0x1B, '[', 'B'}, 17, 2}, {{0x1B, '[', 'C'}, 24, 2},
  {{0x1B, '[', 'D'}, 21, 2}, {{0x1B, '[', 'F'}, 18, 2}, {{0x1B, '[', 'H'}, 19, 2},
  {{'\''}, 8, 2}, {{','}, 0, 1}, {{'-'}, 8, 1},
  {{'.'}, 9, 2}, {{'/'}, 7, 2}, {{'0'}, 11, 0},
  {{'1'}, 12, 0}, {{'2'}, 13, 0}, {{'3'}, 11, 1},
  {{'4'}, 12, 1}, {{'5'}, 13, 1}, {{'6'}, 11, 2},
  {{'7'}, 12, 2}, {{'8'}, 11, 4}, {{'9'}, 12, 4},
  {{';'}, 6, 2}, {{'='}, 10, 1}, {{'O', '2', 'P'}, 26, 1},
  {{'O', '2', 'Q'}, 26, 2}, {{'O', '2', 'R'}, 27, 1}, {{'O', '2', 'S'}, 27, 2},
  {{'O', 'P'}, 26, 0}, {{'O', 'Q'}, 26, 4}, {{'O', 'R'}, 27, 0},
  {{'O', 'S'}, 27, 4}, {{'['}, 8, 0}, {{'[', '1', '5', '~'}, 28, 0},
  {{'[', '1', '5', ';', '2', '~'}, 28, 1}, {{'[', '1', '7', '~'}, 28, 4}, {{'[', '1', '7', ';', '2', '~'}, 28, 2},
  {{'[', '1', '8', '~'}, 29, 0}, {{'[', '1', '8', ';', '2', '~'}, 29, 1}, {{'[', '1', '9', '~'}, 29, 4},
  {{'[', '1', '9', ';', '2', '~'}, 29, 2}, {{'[', '1', '~'}, 19, 8}, {{'[', '2', '0', '~'}, 30, 0},
  {{'[', '2', '0', ';', '2', '~'}, 30, 1}, {{'[', '2', '1', '~'}, 30, 4}, {{'[', '2', '1', ';', '2', '~'}, 30, 2},
  {{'[', '2', '3', '~'}, 31, 0}, {{'[', '2', '3', ';', '2', '~'}, 31, 1}, {{'[', '2', '4', '~'}, 31, 4},
  {{'[', '2', '4', ';', '2', '~'}, 31, 2}, {{'[', '2', '5', '~'}, 26, 1}, {{'[', '2', '6', '~'}, 26, 2},
  {{'[', '2', '8', '~'}, 27, 1}, {{'[', '2', '9', '~'}, 27, 2}, {{'[', '2', '~'}, 20, 8},
  {{'[', '3', '1', '~'}, 28, 1}, {{'[', '3', '2', '~'}, 28, 2}, {{'[', '3', '3', '~'}, 29, 1},
  {{'[', '3', '4', '~'}, 29, 2}, {{'[', '3', '~'}, 16, 8}, {{'[', '4', '~'}, 18, 8},
  {{'[', '5', '~'}, 23, 8}, {{'[', '6', '~'}, 22, 8}, {{'[', 'A'}, 25, 8},
  {{'[', 'B'}, 17, 8}, {{'[', 'C'}, 24, 8}, {{'[', 'D'}, 21, 8},
  {{'[', 'F'}, 18, 0}, {{'[', 'H'}, 19, 0}, {{'[', '[', 'A'}, 26, 0},
  {{'[', '[', 'B'}, 26, 4}, {{'[', '[', 'C'}, 27, 0}, {{'[', '[', 'D'}, 27, 4},
  {{'[', '[', 'E'}, 28, 0}, {{'\\'}, 0, 4}, {{']'}, 8, 4},
  {{'`'}, 0, 2}, {{'a'}, 1, 0}, {{'b'}, 2, 0},
  {{'c'}, 3, 0}, {{'d'}, 4, 0}, {{'e'}, 5, 0},
  {{'f'}, 6, 0}, {{'g'}, 7, 0}, {{'h'}, 1, 1},
  {{'i'}, 2, 1}, {{'j'}, 3, 1}, {{'k'}, 4, 1},
  {{'l'}, 5, 1}, {{'m'}, 6, 1}, {{'n'}, 7, 1},
  {{'o'}, 1, 4}, {{'p'}, 2, 4}, {{'q'}, 3, 4},
  {{'r'}, 4, 4}, {{'s'}, 5, 4}, {{'t'}, 6, 4},
  {{'u'}, 7, 4}, {{'v'}, 1, 2}, {{'w'}, 2, 2},
  {{'x'}, 3, 2}, {{'y'}, 4, 2}, {{'z'}, 5, 2},
  {{0x7F}, 15, 2},
};

// Codes per index for the variants: plain, 1, 4, 2.
const u16 qxw_linkey[QXL_KEYROWS][4] = {
  {0x103, 0x133, 0x12B, 0x129}, {0x11E, 0x123, 0x118, 0x12F},
  {0x130, 0x117, 0x119, 0x111}, {0x12E, 0x124, 0x110, 0x12D},
  {0x120, 0x125, 0x113, 0x115}, {0x112, 0x126, 0x11F, 0x12C},
  {0x121, 0x132, 0x114, 0x127}, {0x122, 0x131, 0x116, 0x135},
  {0x11A, 0x182, 0x11B, 0x128}, {0x009, 0x10F, 0x194, 0x134},
  {0x00D, 0x183, 0x00A, 0x11C}, {0x181, 0x17A, 0x17F, 0x17D},
  {0x178, 0x17B, 0x180, 0x17E}, {0x179, 0x17C, 0x00D, 0x00D},
  {0x00E, 0x00E, 0x00E, 0x00E}, {0x008, 0x008, 0x07F, 0x10E},
  {0x153, 0x010, 0x193, 0x1A3}, {0x150, 0x011, 0x191, 0x1A0},
  {0x14F, 0x012, 0x175, 0x19F}, {0x147, 0x013, 0x177, 0x197},
  {0x152, 0x011, 0x192, 0x1A2}, {0x14B, 0x015, 0x173, 0x19B},
  {0x151, 0x016, 0x176, 0x1A1}, {0x149, 0x017, 0x184, 0x199},
  {0x14D, 0x018, 0x174, 0x19D}, {0x148, 0x019, 0x18D, 0x198},
  {0x13B, 0x154, 0x13C, 0x155}, {0x13D, 0x156, 0x13E, 0x157},
  {0x13F, 0x158, 0x140, 0x159}, {0x141, 0x15A, 0x142, 0x15B},
  {0x143, 0x15C, 0x144, 0x15D}, {0x185, 0x187, 0x186, 0x188},
};

// ---------------------------------------------------------------- display

u8          qxlTerminal = QXL_CONSOLE;
const u8   *qxlTransTable = chTransConsole.t;
bool        qxl16ColorsBg = true;
const char *qxlTermCap_eA = "";
const char *qxlTermCap_ae = "\033[10m";
const char *qxlTermCap_as = "\033[11m";

static u16 screenCols = 80;
static u16 screenRows = 25;
static std::vector<u8> virtScreen;    // cells: character, attribute
static std::vector<u8> displScreen;

static void termWrite(const char *s)
{
  if (s == nullptr || *s == 0 || !isatty(STDOUT_FILENO)) return;
  fflush(stdout);
  size_t n = strlen(s);
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, s, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    s += w;
    n -= (size_t)w;
  }
}

// A standard descriptor that the caller left closed would go to the next
// file opened (a disk or an image): the screen text would be written into
// it, or its sectors read as typed commands. /dev/null takes its place.
static void qxlOpenStdDescriptors(void)
{
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) {
      (void)dup2(n, fd);
      close(n);
    }
  }
}

static void qxlCatchSignals(void);

QXRC QxScreenInitialize(void)
{
  qxlOpenStdDescriptors();
  qxlCatchSignals();
  char type[64] = "";
  const char *env = getenv("QXTERM");
  if (env == nullptr || *env == 0) env = getenv("TERM");
  if (env != nullptr) snprintf(type, sizeof type, "%s", env);

  if (type[0] != 0) {
    if (strncasecmp(type, "vt2", 3) == 0) {
      qxlTerminal = QXL_VT220;
      qxlTransTable = chTransGeneric.t;
      qxl16ColorsBg = false;
      qxlTermCap_eA = "";
      qxlTermCap_ae = "\033(B";
      qxlTermCap_as = "\033(0";
    } else if (type[0] == 'x' || type[0] == 'X' || type[0] == 'v' || type[0] == 'V') {
      qxlTerminal = QXL_XTERM;
      qxlTransTable = chTransGeneric.t;
      qxl16ColorsBg = false;
      qxlTermCap_eA = "\033(B\033)0";
      qxlTermCap_ae = "\x0f";
      qxlTermCap_as = "\x0e";
    } else {
      qxlTerminal = QXL_CONSOLE;
      qxlTransTable = chTransConsole.t;
      qxl16ColorsBg = true;
      qxlTermCap_eA = "";
      qxlTermCap_ae = "\033[10m";
      qxlTermCap_as = "\033[11m";
    }
    termWrite(qxlTermCap_eA);
    termWrite(qxlTermCap_ae);
  }

  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  if ((ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row) ||
      (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row)) {
    screenCols = ws.ws_col;
    screenRows = ws.ws_row;
  } else {
    screenCols = 80;
    screenRows = 25;
  }
  size_t cells = (size_t)screenCols * screenRows * 2;
  try {
    virtScreen.assign(cells, 0);
    displScreen.assign(cells, 0xFF);   // nothing matches on the first update
  } catch (...) {
    virtScreen.clear();
    displScreen.clear();
    return ZRV_ALLOC_ERROR;
  }
  return 0;
}

void QxScreenTerminate(void)
{
  std::vector<u8>().swap(virtScreen);
  std::vector<u8>().swap(displScreen);
  if (!isatty(STDOUT_FILENO)) return;
  char pos[32];
  snprintf(pos, sizeof pos, "\033[%d;%dH", screenRows + 1, 1);
  termWrite("\033[0m");
  termWrite(qxlTermCap_ae);
  termWrite(pos);
  termWrite("\033[?25h");
}

static int qxlLostErrno = 0;

// A caller may still want the errno of what it did before it printed.
void QxScreenWrite(const char *text)
{
  const int was = errno;
  errno = 0;
  const bool ok = fputs(text, stdout) >= 0;
  if ((fflush(stdout) != 0 || !ok) && qxlLostErrno == 0 && errno != EPIPE) qxlLostErrno = errno ? errno : EIO;
  errno = was;
}

QXRC QxScreenLost(const char **why)
{
  if (qxlLostErrno == 0) return 0;
  *why = strerror(qxlLostErrno);
  return qxlLostErrno == ENOSPC || qxlLostErrno == EFBIG || qxlLostErrno == EDQUOT ? 112 : 29;
}

u16  QxScreenCols(void) { return screenCols; }
u16  QxScreenRows(void) { return screenRows; }
void QxSetBrightBgMode(bool) {}

// --------------------------------------------------------------- keyboard

// Unbuffered reading without echo while a key is read; the settings of
// the outermost guard come back when it ends. Only a terminal is touched.
// A signal that ends or stops the program meanwhile gives the terminal its
// settings back first (qxlOnSignal), so the shell is never left without echo.
static struct termios qxlCooked;            // the settings before the outermost guard
static struct termios qxlRaw;
static volatile sig_atomic_t qxlRawDepth = 0;

static bool qxlForeground(void)
{
  return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

class RawKeyboard {
public:
  RawKeyboard()
  {
    if (qxlRawDepth > 0) {
      qxlRawDepth = qxlRawDepth + 1;
      return;
    }
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &qxlCooked) != 0) return;
    qxlRaw = qxlCooked;
    qxlRaw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    qxlRaw.c_cc[VMIN] = 1;
    qxlRaw.c_cc[VTIME] = 0;
    qxlRawDepth = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &qxlRaw) != 0) qxlRawDepth = 0;
  }
  ~RawKeyboard()
  {
    if (qxlRawDepth == 0) return;
    // restored before the depth drops: a signal in between restores again
    if (qxlRawDepth == 1) (void)tcsetattr(STDIN_FILENO, TCSANOW, &qxlCooked);
    qxlRawDepth = qxlRawDepth - 1;
  }
  RawKeyboard(const RawKeyboard &) = delete;
  RawKeyboard &operator=(const RawKeyboard &) = delete;
};

static volatile sig_atomic_t qxlHolding = 0;   // a command is changing a disk
static volatile sig_atomic_t qxlHeld = 0;      // the ending signal that came meanwhile

// Only async-signal-safe calls: the terminal settings, the colour reset,
// then the signal's own action (end, or stop and go on raw after SIGCONT).
static void qxlOnSignal(int sig)
{
  int saved = errno;
  if (sig != SIGTSTP && qxlHolding) {
    // cut off here a disk would keep a half-made change: the command stops
    // at its next abort point (a lock-free flag), the run ends after it
    qxlHeld = sig;
    QxSetPendingAbort();
    errno = saved;
    return;
  }
  if (qxlRawDepth > 0) (void)tcsetattr(STDIN_FILENO, TCSANOW, &qxlCooked);
  if (sig != SIGTSTP) {
    if (qxc_ansi != 0 && isatty(STDOUT_FILENO)) (void)!write(STDOUT_FILENO, "\033[0m", 4);
    signal(sig, SIG_DFL);
    raise(sig);                              // pending until this handler returns
    errno = saved;
    return;
  }
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);   // stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &set, nullptr);
  signal(SIGTSTP, qxlOnSignal);
  if (qxlRawDepth > 0 && qxlForeground()) (void)tcsetattr(STDIN_FILENO, TCSANOW, &qxlRaw);
  errno = saved;
}

void QxHoldEndingSignals(bool hold)
{
  if (hold) {
    qxlHolding = 1;
    return;
  }
  qxlHolding = 0;
  int sig = qxlHeld;
  if (sig == 0) return;
  qxlHeld = 0;
  QxPrint("\nThe run ends now (signal %d), after the command that was changing the disk\n", sig);
  fflush(stdout);
  raise(sig);
}

void QxRaiseCtrlC(void) { raise(SIGINT); }

// Signals the caller ignores stay ignored (nohup, a background start).
static void qxlCatchSignals(void)
{
  static const int sigs[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  for (int sig : sigs) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = qxlOnSignal;
    sigemptyset(&sa.sa_mask);
    (void)sigaction(sig, &sa, nullptr);
  }
  // A log or image file past the size limit is a failed write, not the end;
  // so is a standard output whose reader has gone (a pipe into head): the
  // command runs to its end, its disk left whole, its text still logged.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

bool QxLinuxKbhit(u32 microseconds)
{
  RawKeyboard raw;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(STDIN_FILENO, &set);
  struct timeval tv;
  tv.tv_sec = microseconds / 1000000;
  tv.tv_usec = microseconds % 1000000;
  int n;
  do {
    n = select(STDIN_FILENO + 1, &set, nullptr, nullptr, &tv);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

bool QxKeyWaiting(void)
{
  return isatty(STDIN_FILENO) && QxLinuxKbhit(0);
}

u32 QxLinuxShiftState(void)
{
  char arg = 6;   // TIOCLINUX subcode: keyboard shift state
  if (ioctl(STDIN_FILENO, TIOCLINUX, &arg) != 0) return 0;
  u32 state = (u8)arg;
  return state == 8 ? 2 : state;
}

u32 QxLinuxKstring2Index(const u8 *bytes, u32 count, u32 *modifier)
{
  if (count == 0 || count > sizeof qxw_linuxkey[0].bytes) return QXL_NOINDEX;
  for (const QXL_KEYSEQ &k : qxw_linuxkey) {
    if (memcmp(k.bytes, bytes, count) == 0) {
      if (modifier) *modifier = k.variant;
      return k.index;
    }
  }
  return QXL_NOINDEX;
}

u32 QxLinuxIndex2key(u32 index, u32 modifier)
{
  if (index >= QXL_KEYROWS) return 0;
  switch (modifier) {
    case 1:  return qxw_linkey[index][1];
    case 4:  return qxw_linkey[index][2];
    case 2:  return qxw_linkey[index][3];
    default: return qxw_linkey[index][0];
  }
}

u32 QxLinuxDecodeKey(const u8 *bytes, u32 count, u32 shift)
{
  if (count == 0) return 0;
  if (bytes[0] == QX_KEY_ESCAPE) {
    if (count == 1) return QX_KEY_ESCAPE;
    u32 variant = 0;
    u32 index = QxLinuxKstring2Index(bytes + 1, count - 1, &variant);
    if (index == QXL_NOINDEX) return 0;
    return QxLinuxIndex2key(index, variant == 8 ? shift : variant);
  }
  switch (bytes[0]) {
    case 0:    return QxLinuxIndex2key(0, shift);
    case 9:    return QxLinuxIndex2key(9, shift);
    case 10:   return QxLinuxIndex2key(10, shift);
    case 127:  return QxLinuxIndex2key(15, shift);
    default:   return bytes[0];
  }
}

#define QXL_SEQ_KEEP  8    // bytes kept of one key (the longest sequence has 7)
#define QXL_SEQ_LIMIT 64   // bytes taken as one key at most

static int readByte(u8 *b)
{
  ssize_t n;
  do {
    n = read(STDIN_FILENO, b, 1);
  } while (n < 0 && errno == EINTR);
  return (int)n;
}

u32 qxwGetKeyEvent(void)
{
  u8 seq[QXL_SEQ_KEEP];
  if (!isatty(STDIN_FILENO)) {
    // Answers from a pipe or file: one byte per key, read through stdio so
    // that the line reader of the shell sees the same input stream.
    int c = getc(stdin);
    if (c == EOF) return 0;                      // end of input
    seq[0] = (u8)c;
    u32 key = QxLinuxDecodeKey(seq, 1, 0);
    if (key == QX_KEY_ESCAPE) QxSetPendingAbort();
    return key;
  }
  RawKeyboard raw;
  if (readByte(&seq[0]) != 1) return 0;          // end of input
  u32 shift = QxLinuxShiftState();
  u32 kept = 1;
  if (seq[0] == QX_KEY_ESCAPE) {
    // The rest of a sequence arrives at once; the bound keeps a flood of
    // input from being swallowed as one key.
    for (u32 taken = 1; taken < QXL_SEQ_LIMIT && QxLinuxKbhit(1000); taken++) {
      u8 b;
      if (readByte(&b) != 1) break;
      if (kept < QXL_SEQ_KEEP) seq[kept] = b;
      kept++;
    }
  }
  u32 key = kept > QXL_SEQ_KEEP ? 0 : QxLinuxDecodeKey(seq, kept, shift);
  if (key == QX_KEY_ESCAPE) QxSetPendingAbort();
  return key;
}

bool QxStdinIsTerminal(void)
{
  return isatty(STDIN_FILENO) != 0;
}

bool QxStdoutIsTerminal(void)
{
  return isatty(STDOUT_FILENO) != 0;
}
