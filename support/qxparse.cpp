// Command and option parser: the program's command line and every command
// become a parsed-command element on a stack; commands reach their arguments
// and options through small handles.
#include "support/qx.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

// Splits command text into items, stores each as an argument or in the option slot picked by its
// character, and answers readers from that store. The elements form a linked stack with the newest
// on top; the parse functions push one and QxaDropParsedCommand frees it with its strings, so
// pointers handed out by the readers die with it. Option numbers are converted while parsing,
// argument numbers when a reader asks. A value that cannot be read sets the element's refused
// flag, and QxaNumberRefused looks for that flag down the stack before a command is run.
static QXA_ELEMENT *qxaTop = nullptr;     // the current command
// A class is a bit, not an index, since qxaDigits ANDs it with this mask. 0x2a has bits 0x02, 0x08
// and 0x20 set, so "10" reads as 16 in class 0x08 and as 10 in class 0x04.
static u32 qxaRadixMask = 0x2a;           // classes with a set bit read hex
static QXA_ELEMENT *qxaProgram = nullptr; // the program's own line: its numbers are never refused

// Code of the first long name, just past 'z', so long options get slots of their own after the
// letters: "query" is 0x7B, "trace" 0x7F, the last entry 0x8E. QXA_LASTOPT must reach that last
// code, because the range check while parsing looks at the typed character, not at the long code.
#define QXA_LONGFIRST 0x7B
#define QXA_LONGCOUNT 20
#define QXA_LONGSIZE  32

// The place in the table decides the code, so inserting a name in the middle moves the codes of
// those after it. The entries past "keyb" start out empty, are skipped by the lookup and can be
// filled through QxaOptionLongName.
static char qxaLongName[QXA_LONGCOUNT][QXA_LONGSIZE] = {
  "query", "menu", "debug", "test", "trace", "auto", "entry", "color",
  "scheme", "lines", "ini", "config", "style", "keyb"
};

enum { QXA_NUM_OK, QXA_NUM_BAD, QXA_NUM_LARGE };

static bool qxaBlank(char c) { return c == ' ' || c == '\t'; }

// A backslash before other characters stays an ordinary one, so C:\dir keeps its backslash while
// a\;b becomes a;b. The splitter and qxaCopyItem share this test and must go on doing so, or they
// would disagree on where a quote ends.
static bool qxaEscapable(char c) { return c == '"' || c == '\'' || c == ';'; }

// Turns a handle into an element: three special values name a place in the stack at the time of
// the call, anything else is taken as an element's address. The signature is read through that
// address, so it must point to readable memory. An empty stack or a wrong signature gives NULL,
// which the callers test.
static QXA_ELEMENT *qxaElement(QXA_HANDLE h)
{
  QXA_ELEMENT *e;
  switch (h) {
  case QXA_1ST:
    e = qxaTop;
    while (e != nullptr && e->below != nullptr) e = e->below;
    break;
  case QXA_PRV: e = qxaTop ? qxaTop->below : nullptr; break;
  case QXA_CUR: e = qxaTop; break;
  default:      e = reinterpret_cast<QXA_ELEMENT *>(h); break;
  }
  return (e != nullptr && e->signature == QXA_SIGNATURE) ? e : nullptr;
}

// Item text with the quotes removed and the escapes resolved.
static std::string qxaCopyItem(const std::string &raw)
{
  std::string out;
  // The quote character now open, 0 for none. The other kind is plain text inside it, and a quote
  // may open in mid-item: a"b 'c" gives ab 'c.
  char quote = 0;
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size() && qxaEscapable(raw[i + 1])) {
      out += raw[++i];
    } else if (quote != 0) {
      if (c == quote) quote = 0;
      else            out += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

// The copy belongs to the caller and comes from malloc, as qxaFreeOption and qxaFreeElement
// release it with free. NULL means out of memory.
static char *qxaDup(const std::string &s)
{
  char *p = static_cast<char *>(malloc(s.size() + 1));
  if (p != nullptr) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// The type must still describe the old value here, as it decides whether there is a string to
// free. It is left unchanged, so a caller that reuses the slot has to set it afterwards.
static void qxaFreeOption(QXA_OPTION *o)
{
  if (o->type == QXA_STRING) free(o->value.string);
  free(o->name);
  free(o->typed);
  o->value.number = 0;
  o->value.string = nullptr;
  o->name = nullptr;
  o->typed = nullptr;
}

static int qxaNumber(const char *text, u32 cls, u32 *value, u8 *unit);

// An option value no reader may take: the command is refused when it would
// run (the program's own line keeps its defaults).
static void qxaRefuseValue(QXA_ELEMENT *e, const std::string &raw, bool tooLarge)
{
  if (e == qxaProgram) return;
  e->refused = true;
  QxPrint(tooLarge ? "\nValue of '%s' is too large\n" : "\n* Need a NUMBER value in '%s'\n", raw.c_str());
}

static QXA_TEXTOPTS qxaTextOptions = nullptr;

// The lookup gets the command word and returns the letters whose values are text, or NULL for
// none; passing NULL here turns the distinction off.
void QxaSetTextOptions(QXA_TEXTOPTS lookup) { qxaTextOptions = lookup; }

// An option of the command's word whose value is text, not a number.
static bool qxaTextOption(const QXA_ELEMENT *e, u32 c, bool progLine)
{
  // The command word has to be stored already: an option placed before it is read by the ordinary
  // rules.
  if (progLine || qxaTextOptions == nullptr || e->argc == 0 || e->argv[0] == nullptr) return false;
  const char *letters = qxaTextOptions(e->argv[0]);
  return letters != nullptr && c < 0x80 && strchr(letters, static_cast<int>(c)) != nullptr;
}

// Stores one item as an argument or option and returns 0 or an error code. With `anywhere` false,
// options are taken only while argument 0 is the sole argument; a later "-x" is then an argument.
// Program items also accept '/' as the lead and keep their quotes, since argv arrives already
// split.
[[nodiscard]] static QXRC qxaReadAndStoreItem(QXA_ELEMENT *e, const std::string &raw, bool anywhere,
                                              bool progLine, bool cutAtSemicolon = false)
{
  if (!progLine && raw == "/?") return qxaReadAndStoreItem(e, "-?", anywhere, progLine);   // help as "-?"
  // An empty item has a NUL at index 0 and so becomes an argument. So do a lone "-" and a quoted
  // "-x", whose first character is the quote.
  bool lead = raw[0] == '-' || (progLine && raw[0] == '/');
  bool option = lead && raw.size() > 1 && !qxaBlank(raw[1]) && (anywhere || e->argc == 1);

  if (!option) {
    if (e->argc >= QXA_MAXARGS) return ZRV_TOO_MANY_ARGS;
    std::string value = progLine ? raw : qxaCopyItem(raw);
    char *arg = qxaDup(value);
    if (arg == nullptr) return ZRV_ALLOC_ERROR;
    // The raw form is kept only when unquoting changed it; QxaGetArgTyped falls back to argv
    // otherwise.
    if (value != raw) {
      e->typed[e->argc] = qxaDup(raw);
      if (e->typed[e->argc] == nullptr) {
        free(arg);
        return ZRV_ALLOC_ERROR;
      }
    }
    // The count rises last, so a failed copy leaves no half-filled argument behind.
    e->argv[e->argc++] = arg;
    return 0;
  }

  u32 c = static_cast<u8>(raw[1]);
  if (c < QXA_FIRSTOPT || c > QXA_LASTOPT) return ZRV_BAD_OPTION;

  size_t len = raw.size();
  size_t vstart;                                  // where the value begins
  size_t nameEnd;                                 // end of the option name
  char after = len > 2 ? raw[2] : 0;
  // Finds where name and value part. A quote, sign or digit right after the letter starts the
  // value: "-n5" gives n and 5. Otherwise the first colon or blank divides them: "-entry:5" gives
  // entry and 5. In "-trace-" the final '-' is the value, which later reads as 0.
  if (after == '"' || after == '\'' || after == '+' || after == '-' || isdigit(static_cast<u8>(after))) {
    vstart = nameEnd = 2;
  } else {
    size_t k = raw.find_first_of(": \t", 2);
    if (k != std::string::npos) {
      nameEnd = k;
      vstart = k + 1;
    } else if (len > 2 && raw[len - 1] == '-') {   // a long name switched off
      vstart = nameEnd = len - 1;
    } else {
      vstart = nameEnd = len;
    }
  }

  std::string name = raw.substr(1, nameEnd - 1);
  bool longName = name.size() >= 2;
  // A long name that is not in the table keeps the code of its first letter: "-verbose" lands in
  // the slot of 'v', with the whole name recorded beside it.
  if (longName) {
    if (strcasecmp(name.c_str(), "help") == 0) {
      c = '?';
    } else {
      for (u32 i = 0; i < QXA_LONGCOUNT; i++) {
        if (qxaLongName[i][0] != 0 && strcasecmp(name.c_str(), qxaLongName[i]) == 0) {
          c = QXA_LONGFIRST + i;
          break;
        }
      }
    }
  }

  QXA_OPTION *o = &e->opt[c - QXA_FIRSTOPT];
  // A repeated option replaces the earlier one. The slot is marked as not given before the first
  // copy that can fail, so an early error return leaves no freed pointer in it.
  qxaFreeOption(o);
  o->type = QXA_NONE;
  o->unit = ' ';
  if (longName && (o->name = qxaDup(name)) == nullptr) return ZRV_ALLOC_ERROR;

  std::string value = raw.substr(vstart);
  char first = value.empty() ? 0 : value[0];
  // On a command line "-x: 5" is two items, so the option has no value and 5 becomes an argument.
  if (first == 0 || qxaBlank(first)) {
    o->type = QXA_NOVALUE;
  } else if (!longName && qxaTextOption(e, c, progLine)) {
    char *s = qxaDup(qxaCopyItem(value));
    if (s == nullptr) return ZRV_ALLOC_ERROR;
    o->type = QXA_STRING;
    o->value.string = s;
    // digits as typed, for a reader that pads them as it pads a number's
    if (isdigit(static_cast<u8>(first)) && (o->typed = qxaDup(s)) == nullptr) return ZRV_ALLOC_ERROR;
  } else if (first == '+' || first == '-') {
    o->type = QXA_NUMBER;
    o->value.number = first == '+' ? 1 : 0;
    if (value.size() > 1) qxaRefuseValue(e, raw, false);     // "-A-x" is no "-A-"
  } else if (isdigit(static_cast<u8>(first))) {
    o->type = QXA_NUMBER;
    // Conversion happens now, so the radix mask in force while parsing counts and a later
    // QxSetNumberRadix does not change the stored number. The typed form keeps leading zeros and
    // the unit: "-n:10,s" stores "10,s" here and 's' as the unit.
    if ((o->typed = qxaDup(qxaCopyItem(value))) == nullptr) return ZRV_ALLOC_ERROR;
    int r = qxaNumber(o->typed, QXA_CLASS_OPTION, &o->value.number, &o->unit);
    if (r != QXA_NUM_OK) qxaRefuseValue(e, raw, r == QXA_NUM_LARGE);
  } else {
    char *s = qxaDup(qxaCopyItem(value));
    if (s == nullptr) return ZRV_ALLOC_ERROR;
    o->type = QXA_STRING;
    o->value.string = s;
  }
  // An option without a value may stand directly before the ';', as nothing of it can have been
  // lost.
  if (cutAtSemicolon && (o->type == QXA_NUMBER || o->type == QXA_STRING) && e != qxaProgram) {
    // "-e:1;c" would take 1 and drop the rest of the line as a comment
    e->refused = true;
    QxPrint("\nValue of '%s' ends at ';': quote a value that holds one\n", raw.c_str());
  }
  // Counts options as given: "-a -a" adds 2 although both share one slot.
  e->optc++;
  return 0;
}

// Pushes an empty element, which becomes the current command. The zeroed memory matters: freeing
// and the typed-argument fallback rely on unused pointers being NULL.
QXRC QxaNewParseElement(void)
{
  QXA_ELEMENT *e = static_cast<QXA_ELEMENT *>(calloc(1, sizeof(QXA_ELEMENT)));
  if (e == nullptr) return ZRV_ALLOC_ERROR;
  e->signature = QXA_SIGNATURE;
  e->below = qxaTop;
  qxaTop = e;
  return 0;
}

static void qxaTraceElement(void)
{
  if (QxTrLevel >= 30) {
    // Screen state 1 keeps the dump off the screen while QxPrint still writes it to the log. The
    // old state is queried first so that a screen already off stays off afterwards.
    u8 screen = QxScreenState(2);
    if (QxTrLogOnly) QxScreenState(1);
    QxaShowParsedCommand(false);
    QxScreenState(screen);
  }
}

// Stores each argv entry as one item, with no splitting and no ';' comment. When an item fails,
// the element stays on the stack with what was stored before it, and `out` already points to it,
// so the caller still has to drop it.
QXRC QxaParseArgcArgv(int argc, char **argv, const char *progName, bool optionsAnywhere, QXA_ELEMENT **out)
{
  if (out != nullptr) *out = nullptr;
  QXRC rc = QxaNewParseElement();
  if (rc != 0) return rc;
  QXA_ELEMENT *e = qxaTop;
  if (out != nullptr) *out = e;
  // Set before the items are stored, because qxaRefuseValue compares against it to leave the
  // program's own line alone.
  qxaProgram = e;

  const char *prog = progName != nullptr ? progName : (argc > 0 && argv[0] != nullptr ? argv[0] : "");
  char *arg0 = qxaDup(prog);                      // the program name is always argument 0
  if (arg0 == nullptr) return ZRV_ALLOC_ERROR;
  e->argv[e->argc++] = arg0;
  for (int i = 1; i < argc && rc == 0; i++)
    rc = qxaReadAndStoreItem(e, argv[i] != nullptr ? argv[i] : "", optionsAnywhere, true);
  return rc;
}

// Splits text into items at blanks outside quotes and stores them; a ';'
// outside quotes starts the comment.
[[nodiscard]] static QXRC qxaStoreItems(QXA_ELEMENT *e, const char *text, bool optionsAnywhere)
{
  QXRC rc = 0;
  const char *p = text ? text : "";
  while (rc == 0) {
    while (qxaBlank(*p)) p++;
    if (*p == 0) break;
    if (*p == ';') {
      // The rest of the text goes in unparsed, further ';' included, cut to QXA_COMMENT - 1
      // characters. strncpy does not end a cut text, hence the NUL below.
      strncpy(e->comment, p + 1, QXA_COMMENT - 1);
      e->comment[QXA_COMMENT - 1] = 0;
      break;
    }
    const char *start = p;
    char quote = 0;
    while (*p != 0) {
      // Steps over both characters so that an escaped quote does not open or close anything. At
      // the end of the text p[1] is the NUL, which is not escapable, so the step cannot pass it.
      if (*p == '\\' && qxaEscapable(p[1])) {
        p += 2;
        continue;
      }
      if (quote != 0) {
        if (*p == quote) quote = 0;
      } else if (qxaBlank(*p) || *p == ';') {
        break;
      } else if (*p == '"' || *p == '\'') {
        quote = *p;
      }
      p++;
    }
    // The last argument tells whether the item ran straight into a ';': true for "-n:5;x", false
    // for "-n:5 ;x", where a blank ended it. A quote left open takes in the text up to its end.
    rc = qxaReadAndStoreItem(e, std::string(start, p - start), optionsAnywhere, false, *p == ';');
  }
  return rc;
}

// As with the program line, an item that fails leaves the new element on the stack for the caller
// to drop. The trace comes after the storing, so it shows partly stored commands too.
QXRC QxaParseCommandString(const char *text, bool optionsAnywhere, QXA_ELEMENT **out)
{
  if (out != nullptr) *out = nullptr;
  QXRC rc = QxaNewParseElement();
  if (rc != 0) return rc;
  QXA_ELEMENT *e = qxaTop;
  if (out != nullptr) *out = e;
  rc = qxaStoreItems(e, text, optionsAnywhere);
  qxaTraceElement();
  return rc;
}

// Adds to an existing element: arguments go after those present, and an option given again
// replaces its old value.
QXRC QxaSetItems(QXA_HANDLE h, const char *text)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr) return ZRV_BAD_FILENAME;
  return qxaStoreItems(e, text, true);
}

QXRC QxaSetStringOption(QXA_HANDLE h, u32 c, const char *value)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr) return ZRV_BAD_FILENAME;
  if (c < QXA_FIRSTOPT || c > QXA_LASTOPT) return ZRV_BAD_OPTION;
  // Copied before the old value is freed: `value` may point into this very option, and running out
  // of memory leaves the old value in place.
  char *s = qxaDup(value ? value : "");
  if (s == nullptr) return ZRV_ALLOC_ERROR;
  QXA_OPTION *o = &e->opt[c - QXA_FIRSTOPT];
  bool had = o->type != QXA_NONE;
  qxaFreeOption(o);
  o->type = QXA_STRING;
  o->unit = ' ';
  o->value.string = s;
  if (!had) e->optc++;
  return 0;
}

// Stores the text as it stands, without reading quotes or options, so "-x" becomes an argument
// here.
QXRC QxaAddArgument(QXA_HANDLE h, const char *value)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr) return ZRV_BAD_FILENAME;
  if (e->argc >= QXA_MAXARGS) return ZRV_TOO_MANY_ARGS;
  char *arg = qxaDup(value ? value : "");
  if (arg == nullptr) return ZRV_ALLOC_ERROR;
  e->argv[e->argc++] = arg;
  return 0;
}

QXRC QxaReParseCommand(const char *text)
{
  std::string copy = text ? text : "";           // the text may live in the element
  // The current element is freed before the new parse, so handles and strings taken from it end
  // here, even if the parse then fails.
  QxaDropParsedCommand(false);
  return QxaParseCommandString(copy.c_str(), true, nullptr);
}

// The text is one item whatever it holds: blanks do not split it and ';' starts no comment.
QXRC QxaSetItem(QXA_HANDLE h, const char *item)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr) return ZRV_BAD_FILENAME;
  if (item == nullptr) item = "";
  return qxaReadAndStoreItem(e, item, true, false);
}

static void qxaFreeElement(QXA_ELEMENT *e)
{
  for (u32 i = 0; i < QXA_OPTIONS; i++) qxaFreeOption(&e->opt[i]);
  for (u32 i = 0; i < e->argc && i < QXA_MAXARGS; i++) {
    free(e->argv[i]);
    free(e->typed[i]);
  }
  e->signature = 0;
  free(e);
}

// Frees the top element, or the whole stack with `all`, and returns whether an element is left.
bool QxaDropParsedCommand(bool all)
{
  do {
    QXA_ELEMENT *e = qxaTop;
    if (e == nullptr) break;
    qxaTop = e->below;
    // Must be cleared with the element: malloc may hand the same address to a later command, which
    // would then pass for the program's line and have its bad values let through.
    if (e == qxaProgram) qxaProgram = nullptr;
    qxaFreeElement(e);
  } while (all);
  return qxaTop != nullptr;
}

// NULL means the option was not given. The result points into the element and holds until the
// option is set again or the element is dropped.
QXA_OPTION *QxaGetOption(QXA_HANDLE h, u32 c)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr || c < QXA_FIRSTOPT || c > QXA_LASTOPT) return nullptr;
  QXA_OPTION *o = &e->opt[c - QXA_FIRSTOPT];
  return o->type == QXA_NONE ? nullptr : o;
}

// An option without a value counts as yes. "-x-" and "-x:0" are numbers with value 0 and count as
// no, as do the listed words in either case.
bool QxaOptionYes(QXA_HANDLE h, u32 c)
{
  QXA_OPTION *o = QxaGetOption(h, c);
  if (o == nullptr) return false;
  switch (o->type) {
  case QXA_NUMBER: return o->value.number != 0;
  case QXA_STRING: {
    static const char *const no[] = {"NO", "N", "0", "OFF", "FALSE"};
    for (const char *n : no)
      if (strcasecmp(o->value.string, n) == 0) return false;
    return true;
  }
  default: return true;
  }
}

static const char *qxaWarnKind(QXA_HANDLE h)
{
  return h == QXA_1ST ? "Switch" : "Option";
}

// The option as typed: a long option's name, not the code it stands for.
static std::string qxaOptionShown(u32 c)
{
  const char *name = QxaOptionLongName(c, nullptr);
  return name != nullptr && name[0] != 0 ? std::string(name) : std::string(1, static_cast<char>(c));
}

// An option without a value gets the message and the default but does not stop the command; a
// string value also refuses it. That refusal marks the element on top of the stack, whichever
// handle was read.
u32 QxaOptionNum(QXA_HANDLE h, u32 c, const char *warn, u32 def)
{
  QXA_OPTION *o = QxaGetOption(h, c);
  if (o == nullptr) return def;
  if (o->type == QXA_NUMBER) return o->value.number;
  if (warn != nullptr) {
    QxPrint("\n%s %s: %s'-%s'%s has no NUMBER value, using default: 0x%8.8x = %u\n",
            qxaWarnKind(h), warn, CBC, qxaOptionShown(c).c_str(), CNN, def, def);
    // A typed value that is no number was meant as some other one: the
    // command goes on with the default but writes nothing (a disk, entry or
    // position other than the one meant).
    if (o->type == QXA_STRING && h != QXA_1ST) QxaRefuseShown();
  }
  return def;
}

const char *QxaOptionStr(QXA_HANDLE h, u32 c, const char *warn, const char *def)
{
  QXA_OPTION *o = QxaGetOption(h, c);
  if (o == nullptr) return def;
  if (o->type == QXA_STRING) return o->value.string;
  if (warn != nullptr)
    QxPrint("\n%s %s: %s'-%s'%s has no STRING value, using default: '%s'\n",
            qxaWarnKind(h), warn, CBC, qxaOptionShown(c).c_str(), CNN, def ? def : "");
  return def;
}

// The buffer is left as it was when the option is absent or has no value, so the caller can preset
// a default.
char *QxaOptionAsString(QXA_HANDLE h, u32 c, u32 size, char *buffer)
{
  QXA_OPTION *o = QxaGetOption(h, c);
  if (o == nullptr || buffer == nullptr || size == 0) return buffer;
  if (o->type == QXA_STRING) {
    strncpy(buffer, o->value.string, size - 1);
    buffer[size - 1] = 0;
  } else if (o->type == QXA_NUMBER) {
    // The precision pads with zeros to the full width: 42 with size 5 gives "0042". A number with
    // more digits than fit loses its last ones.
    snprintf(buffer, size, "%.*u", static_cast<int>(size - 1), o->value.number);
  }
  return buffer;
}

// Only the first letter of a word counts. "-c-" gives 0 and "-c+" gives 1 through the number
// branch, the latter being the same as not given.
u32 QxaOutputVerbosity(u32 c)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, c);
  if (o == nullptr) return 1;
  if (o->type == QXA_NUMBER) return o->value.number;
  if (o->type != QXA_STRING) return 1;
  switch (o->value.string[0]) {
  case 'v': case 'V': case 'y': case 'Y': return 2;
  case 'q': case 'Q': return 0;
  case 'x': case 'X': return 3;
  case 'm': case 'M': return 4;
  default: return 1;
  }
}

// Returns a lower-case letter code, passing on whichever character a string starts with: "Quit"
// gives 'q'. "-e+" gives 'i', while "-e-" falls through to the default.
u32 QxaErrorStrategy(u32 c, bool batch)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, c);
  if (o != nullptr && o->type == QXA_STRING && o->value.string[0] != 0)
    return static_cast<u32>(tolower(static_cast<u8>(o->value.string[0])));
  if (o != nullptr && o->type == QXA_NUMBER && o->value.number != 0) return 'i';
  return batch ? 'q' : 'c';
}

u32 QxaGetArgc(QXA_HANDLE h)
{
  QXA_ELEMENT *e = qxaElement(h);
  return e ? e->argc : 0;
}

u32 QxaGetOptc(QXA_HANDLE h)
{
  QXA_ELEMENT *e = qxaElement(h);
  return e ? e->optc : 0;
}

// Missing arguments read as "", so callers may look at the first character without a test;
// QxaArgOr tells a missing one from an empty one.
const char *QxaGetArgv(QXA_HANDLE h, u32 n)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr || n >= e->argc || e->argv[n] == nullptr) return "";
  return e->argv[n];
}

const char *QxaGetArgTyped(QXA_HANDLE h, u32 n)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr || n >= e->argc) return "";
  return e->typed[n] != nullptr ? e->typed[n] : QxaGetArgv(h, n);
}

const char *QxaArg(u32 n)
{
  return QxaGetArgv(QXA_CUR, n);
}

const char *QxaArgOr(u32 n, const char *absent)
{
  return n < QxaGetArgc(QXA_CUR) ? QxaArg(n) : absent;
}

// Where a file name is expected, an empty word names no file: the command
// refuses it rather than make a name of the extension alone (".pd1").
bool QxaArgEmpty(u32 n)
{
  return n < QxaGetArgc(QXA_CUR) && QxaArg(n)[0] == 0;
}

// An argument that does not fit with its NUL is refused and leaves `dest` empty instead of cut:
// size 8 takes at most 7 characters.
void QxaArgInto(u32 n, char *dest, size_t size)
{
  const char *arg = QxaArg(n);
  if (size == 0) return;
  dest[0] = 0;
  if (strlen(arg) >= size) QxaRefuseNumber(arg, true);
  else memcpy(dest, arg, strlen(arg) + 1);
}

// The buffer must hold QXA_COMMENT bytes, as the copy has no size check of its own.
char *QxaGetComment(QXA_HANDLE h, char *buffer)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr || e->comment[0] == 0 || buffer == nullptr) return nullptr;
  strcpy(buffer, e->comment);
  return buffer;
}

// An option string written back so that parsing it again gives the same value.
static std::string qxaQuoteValue(const char *s)
{
  if (strpbrk(s, " \t;#\"'") == nullptr) return s;
  if (strchr(s, '"') == nullptr) return std::string("\"") + s + "\"";
  if (strchr(s, '\'') == nullptr) return std::string("'") + s + "'";
  // Both kinds of quote occur, so neither can enclose the text plainly: a"b'c becomes "a\"b\'c".
  std::string out = "\"";
  for (const char *p = s; *p; p++) {
    if (qxaEscapable(*p)) out += '\\';
    out += *p;
  }
  return out + "\"";
}

// Joins arguments `first` up to but not including `end`. An end of 0 takes the rest, 0xFFFF takes
// the rest plus the options, and a first of 0xFFFF means 0. The result fits in `size` with its
// NUL.
char *QxaGetArgString(QXA_HANDLE h, u32 first, u32 end, u32 size, char *buffer)
{
  QXA_ELEMENT *e = qxaElement(h);
  if (e == nullptr || buffer == nullptr) return nullptr;
  if (size == 0) return buffer;
  bool withOptions = end == 0xFFFF;
  if (end == 0 || end == 0xFFFF || end > e->argc) end = e->argc;
  if (first == 0xFFFF) first = 0;

  std::string text;
  if (first < e->argc) {
    text = e->argv[first];
    if (text.size() > size - 1) text.resize(size - 1);
    for (u32 i = first + 1; i < end; i++) {
      size_t next = text.size() + 1 + strlen(e->argv[i]);
      // Later arguments go in whole or not at all. With size 10, "copy", "a" and "bcd" give "copy
      // a", since the third would make the length 10.
      if (next >= size - 1) break;
      text += ' ';
      text += e->argv[i];
    }
  }
  if (withOptions) {
    // Options follow in slot order, not in the order typed, and stop at the first that does not
    // fit.
    for (u32 i = 0; i < QXA_OPTIONS; i++) {
      const QXA_OPTION *o = &e->opt[i];
      if (o->type == QXA_NONE) continue;
      char c = static_cast<char>(QXA_FIRSTOPT + i);
      std::string item = std::string(" -") + c;
      if (o->type == QXA_NUMBER) {
        item += ':';
        item += std::to_string(o->value.number);
        if (o->unit != ' ' && o->unit != 0) item += std::string(",") + static_cast<char>(o->unit);
      } else if (o->type == QXA_STRING) {
        item += ':';
        item += qxaQuoteValue(o->value.string);
      }
      if (text.size() + item.size() > size - 1) break;
      text += item;
    }
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

// Mode 0 allows at most one of the options in `chars`, any other mode allows none; true means the
// rule holds. Without `text` a breach is returned silently. A given `msg` must hold QXA_COMMENT
// bytes.
bool QxaMutualX(QXA_HANDLE h, u32 mode, const char *chars, const char *text, char *msg)
{
  if (chars == nullptr) return true;
  u32 given = 0;
  size_t n = strlen(chars);
  for (size_t i = 0; i < n; i++)
    if (QxaGetOption(h, static_cast<u8>(chars[i])) != nullptr) given++;
  if ((mode == 0 && given <= 1) || (mode != 0 && given == 0)) return true;
  if (text == nullptr) return false;

  std::string list;
  for (size_t i = 0; i < n; i++) {
    // Three options read '-a', '-b' or '-c'.
    if (i > 0) list += (i == n - 1) ? " or " : ", ";
    list += std::string("'-") + chars[i] + "'";
  }
  const char *brk = n >= 5 ? "\n " : "";
  char line[QXA_COMMENT];
  if (mode != 0)
    snprintf(line, sizeof line, "You can't use the %s%s option %s", list.c_str(), brk, text);
  else
    snprintf(line, sizeof line, "You can only use one of the %s%s options at the same time", list.c_str(), brk);
  if (msg != nullptr) strcpy(msg, line);
  else                QxPrint("\n* %s!", line);
  return false;
}

static u32 qxaLevel(const QXA_ELEMENT *e)
{
  u32 level = 0;
  for (; e != nullptr; e = e->below) level++;
  return level;
}

void QxaShowParsedCommand(bool all)
{
  for (QXA_ELEMENT *e = qxaTop; e != nullptr; e = e->below) {
    QxPrint("\nQXA level: %u  nr of options: %d  nr of arguments: %d\n",
            qxaLevel(e), static_cast<int>(e->optc), static_cast<int>(e->argc));
    if (e->comment[0] != 0) QxPrint(" Comment : '%s'\n", e->comment);
    for (u32 i = 0; i < QXA_OPTIONS; i++) {
      const QXA_OPTION *o = &e->opt[i];
      int c = static_cast<int>(QXA_FIRSTOPT + i);
      switch (o->type) {
      case QXA_NUMBER:
        QxPrint(" opt. -%c : %-10u = %8.8x  Unit: '%c'\n", c, o->value.number, o->value.number, o->unit);
        break;
      case QXA_STRING: QxPrint(" opt. -%c : '%s'\n", c, o->value.string); break;
      case QXA_NOVALUE: QxPrint(" opt. -%c : no value\n", c); break;
      default: break;
      }
    }
    for (u32 i = 0; i < e->argc; i++) QxPrint(" argv[%2u]: '%s'\n", i, e->argv[i]);
    QxPrint(" argc    : %2u\n", e->argc);
    if (!all) break;
  }
}

// A NULL name only reads. Otherwise the entry is overwritten, cut to QXA_LONGSIZE - 1 characters,
// and later parses match the new name. The result is the table entry itself, or NULL for a code
// outside the table.
char *QxaOptionLongName(u32 c, const char *name)
{
  if (c < QXA_LONGFIRST || c >= QXA_LONGFIRST + QXA_LONGCOUNT) return nullptr;
  char *entry = qxaLongName[c - QXA_LONGFIRST];
  if (name != nullptr) {
    strncpy(entry, name, QXA_LONGSIZE - 1);
    entry[QXA_LONGSIZE - 1] = 0;
  }
  return entry;
}

void QxSetNumberRadix(u32 mask) { qxaRadixMask = mask; }
u32  QxGetNumberRadix(void) { return qxaRadixMask; }

static int qxaDigit(char c, u32 base)
{
  int d;
  if (c >= '0' && c <= '9')      d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  else return -1;
  return d < static_cast<int>(base) ? d : -1;
}

// Reads exactly `len` characters, so the text may go on after them. Base 0 lets the text and the
// class decide, and a prefix overrides even a base that was given.
static int qxaDigits(const char *text, size_t len, u32 base, u32 cls, u32 *value)
{
  *value = 0;
  const char *p = text, *end = text + len;
  char pfx = len > 1 && text[0] == '0' ? static_cast<char>(tolower(static_cast<u8>(text[1]))) : 0;
  if (pfx == 'x' || pfx == 'n' || pfx == 't' || pfx == 'o') {
    // 0x is hex, 0o octal, 0n and 0t decimal. A prefix with nothing after it is caught below as
    // bad.
    base = pfx == 'x' ? 16 : pfx == 'o' ? 8 : 10;
    p += 2;
  } else if (base == 0) {
    bool allHex = true, allDec = true;
    for (const char *q = text; q < end; q++) {
      if (!isxdigit(static_cast<u8>(*q))) allHex = false;
      if (!isdigit(static_cast<u8>(*q)))  allDec = false;
    }
    // "1F" is hex by its letters whatever the class; "10" is 16 where the mask has the class bit
    // and 10 elsewhere. "12G" fails in either base.
    base = ((allHex && !allDec) || (qxaRadixMask & cls) != 0) ? 16 : 10;
  }
  if (p == end) return QXA_NUM_BAD;
  u64 v = 0;
  for (; p < end; p++) {
    int d = qxaDigit(*p, base);
    if (d < 0) return QXA_NUM_BAD;
    v = v * base + static_cast<u64>(d);
    // Checked at each digit, so v stays below 2^32 before the next multiplication and the u64
    // cannot overflow. FFFFFFFF passes, 100000000 in hex does not.
    if (v > 0xFFFFFFFFull) return QXA_NUM_LARGE;
  }
  *value = static_cast<u32>(v);
  return QXA_NUM_OK;
}

static int qxaNumber(const char *text, u32 cls, u32 *value, u8 *unit)
{
  *value = 0;
  if (unit != nullptr) *unit = ' ';
  if (text == nullptr) return QXA_NUM_BAD;
  const char *comma = strchr(text, ',');
  size_t len = comma != nullptr ? static_cast<size_t>(comma - text) : strlen(text);
  if (comma != nullptr) {
    // a unit only where the reader takes one: letters, its letter first
    size_t n = 0;
    while (isalpha(static_cast<u8>(comma[1 + n]))) n++;
    if (unit == nullptr || n == 0 || n > 15 || comma[1 + n] != 0) return QXA_NUM_BAD;
    // The unit replaces the caller's class, so the same digits may read in another base with a
    // unit than without.
    cls = (comma[1] == 's' || comma[1] == 'S') ? QXA_CLASS_UNIT_S : QXA_CLASS_UNIT;
  }
  int r = qxaDigits(text, len, 0, cls, value);
  // Only the first letter is kept, in the case typed: "5,mb" gives 'm'. After a failure the unit
  // stays ' '.
  if (r == QXA_NUM_OK && comma != nullptr) *unit = static_cast<u8>(comma[1]);
  return r;
}

// Prints nothing and refuses nothing; the caller acts on the code and on `tooLarge`. With a NULL
// text `value` is not written.
QXRC QxaReadDigits(const char *text, size_t len, u32 base, u32 cls, u32 *value, bool *tooLarge)
{
  int r = text != nullptr ? qxaDigits(text, len, base, cls, value) : QXA_NUM_BAD;
  if (tooLarge != nullptr) *tooLarge = r == QXA_NUM_LARGE;
  return r == QXA_NUM_OK ? 0 : ZRV_BAD_VALUE;
}

QXRC QxaReadNumber(const char *text, u32 cls, u32 *value, u8 *unit)
{
  return qxaNumber(text, cls, value, unit) == QXA_NUM_OK ? 0 : ZRV_BAD_VALUE;
}

void QxaRefuseNumber(const char *text, bool tooLarge)
{
  QxaRefuseShown();
  QxPrint(tooLarge ? "\nValue '%s' is too large\n" : "\nValue '%s' is not a number\n", text ? text : "");
}

// For callers that have printed their own message. With the program's line on top nothing is
// marked.
void QxaRefuseShown(void)
{
  if (qxaTop != nullptr && qxaTop != qxaProgram) qxaTop->refused = true;
}

// Looks at every level, so a refused outer command also holds back those pushed above it.
bool QxaNumberRefused(void)
{
  for (const QXA_ELEMENT *e = qxaTop; e != nullptr; e = e->below)
    if (e->refused && e != qxaProgram) return true;
  return false;
}

// Returns 0 for a missing text and for a refused one alike; QxaNumberRefused tells them apart.
u32 QxaParseNumber(const char *text, u32 cls, u8 *unit)
{
  u32 value = 0;
  if (text == nullptr || text[0] == 0) {      // an argument not given: the caller's 0
    if (unit != nullptr) *unit = ' ';
    return 0;
  }
  int r = qxaNumber(text, cls, &value, unit);
  if (r != QXA_NUM_OK) QxaRefuseNumber(text, r == QXA_NUM_LARGE);
  return value;
}

QXRC QxaArgNumber(const char *text, u32 cls, u32 max, u32 *value)
{
  *value = 0;
  if (text == nullptr || text[0] == 0) return 0;   // not given: the caller's default
  int r = qxaNumber(text, cls, value, nullptr);
  if (r == QXA_NUM_OK && *value <= max) return 0;
  // A number that was read well but exceeds `max` is also reported as too large: 256 with a max of
  // 255. `value` goes back to 0, so no out-of-range number reaches the caller.
  QxaRefuseNumber(text, r == QXA_NUM_LARGE || r == QXA_NUM_OK);
  *value = 0;
  return ZRV_BAD_VALUE;
}

// The first character settles most cases, so "no", "false" and "-" are false. "off" needs the
// longer test, as "on" shares its first letter and is true.
bool QxaParseBool(const char *text)
{
  if (text == nullptr) return false;
  switch (text[0]) {
  case '0': case '-': case 'n': case 'N': case 'f': case 'F': return false;
  default: break;
  }
  return strncasecmp(text, "off", 3) != 0;
}
