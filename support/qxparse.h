// Command and option parser: parsed-command elements reached by handles.
#pragma once
#include "support/qxtypes.h"

#define QXA_SIGNATURE   0xFACEBEEFu
#define QXA_FIRSTOPT    0x20
#define QXA_LASTOPT     0x8E
#define QXA_OPTIONS     (QXA_LASTOPT - QXA_FIRSTOPT + 1)   // 111
#define QXA_MAXARGS     32
#define QXA_COMMENT     260

#define QXA_1ST 1   // the program's own command line
#define QXA_PRV 2   // the element below the top
#define QXA_CUR 3   // the current command

// Value types of an option record.
#define QXA_NONE    0
#define QXA_NUMBER  1
#define QXA_STRING  2
#define QXA_NOVALUE 3

// Number classes under the radix mask.
#define QXA_CLASS_OPTION 0x01
#define QXA_CLASS_UNIT_S 0x02
#define QXA_CLASS_UNIT   0x04
#define QXA_CLASS_SN     0x08
#define QXA_CLASS_SIZE   0x10
#define QXA_CLASS_TYPE   0x20

struct QXA_OPTION {
  u8    type;
  u8    unit;
  union { u32 number; char *string; } value;
  char *name;
  char *typed;      // a number's value as typed, for readers with their own radix
};

struct QXA_ELEMENT {
  u32         signature;
  u32         optc;
  QXA_OPTION  opt[QXA_OPTIONS];
  u32         argc;
  char       *argv[QXA_MAXARGS];
  char        comment[QXA_COMMENT];
  QXA_ELEMENT *below;
  bool        refused;   // a number of this command was refused: it runs not, or writes nothing
  char       *typed[QXA_MAXARGS];   // an argument as typed, where quotes or escapes made it differ
};

// A handle is 1, 2, 3 or an element pointer cast to this type.
typedef uintptr_t QXA_HANDLE;

[[nodiscard]] QXRC  QxaParseArgcArgv(int argc, char **argv, const char *progName, bool optionsAnywhere, QXA_ELEMENT **out);
[[nodiscard]] QXRC  QxaParseCommandString(const char *text, bool optionsAnywhere, QXA_ELEMENT **out);
[[nodiscard]] QXRC  QxaReParseCommand(const char *text);
[[nodiscard]] QXRC  QxaSetItem(QXA_HANDLE h, const char *item);
// Items of a text (split at blanks outside quotes) added to an element.
[[nodiscard]] QXRC  QxaSetItems(QXA_HANDLE h, const char *text);
// One argument taken as it is: never an option, no quotes removed.
[[nodiscard]] QXRC  QxaAddArgument(QXA_HANDLE h, const char *value);
// A one-letter option with a text value taken as it is (no quotes removed).
[[nodiscard]] QXRC  QxaSetStringOption(QXA_HANDLE h, u32 c, const char *value);
[[nodiscard]] QXRC  QxaNewParseElement(void);
bool  QxaDropParsedCommand(bool all);
QXA_OPTION *QxaGetOption(QXA_HANDLE h, u32 c);
bool  QxaOptionYes(QXA_HANDLE h, u32 c);
// With a warning text, a typed value that is no number is warned of and
// refuses the current command (231, it writes nothing).
u32   QxaOptionNum(QXA_HANDLE h, u32 c, const char *warn, u32 def);
const char *QxaOptionStr(QXA_HANDLE h, u32 c, const char *warn, const char *def);
char *QxaOptionAsString(QXA_HANDLE h, u32 c, u32 size, char *buffer);
u32   QxaOutputVerbosity(u32 c);
u32   QxaErrorStrategy(u32 c, bool batch);
u32   QxaGetArgc(QXA_HANDLE h);
u32   QxaGetOptc(QXA_HANDLE h);
const char *QxaGetArgv(QXA_HANDLE h, u32 n);
// Argument n as the operator typed it, its quotes and escapes kept ("" past
// the end): for a command text handed on to the system's shell.
const char *QxaGetArgTyped(QXA_HANDLE h, u32 n);
const char *QxaArg(u32 n);                                 // word n of the current command, "" past the end
const char *QxaArgOr(u32 n, const char *absent);           // word n, `absent` when the command has no word n
bool        QxaArgEmpty(u32 n);                             // word n was given, but empty ('' or "")
// Word n of the current command into a field of `size` bytes; a word longer
// than the field is refused (231), never cut, and the field stays empty.
void  QxaArgInto(u32 n, char *dest, size_t size);
char *QxaGetComment(QXA_HANDLE h, char *buffer);          // buffer: QXA_COMMENT bytes
char *QxaGetArgString(QXA_HANDLE h, u32 first, u32 end, u32 size, char *buffer);
bool  QxaMutualX(QXA_HANDLE h, u32 mode, const char *chars, const char *text, char *msg);  // msg: QXA_COMMENT bytes, cut to fit
void  QxaShowParsedCommand(bool all);
char *QxaOptionLongName(u32 c, const char *name);
void  QxSetNumberRadix(u32 mask);
u32   QxGetNumberRadix(void);
// The one reader of a number the operator types: [0x|0n|0t|0o]digits, then
// optionally ',' and letters (the unit letter first). A text without digits,
// a stray character or a value past 32 bits gives 231 and *value 0.
[[nodiscard]] QXRC  QxaReadNumber(const char *text, u32 cls, u32 *value, u8 *unit);
// The digits of text[0..len) in `base`, or as the class reads them when
// base is 0; a radix prefix wins over both.
[[nodiscard]] QXRC  QxaReadDigits(const char *text, size_t len, u32 base, u32 cls, u32 *value, bool *tooLarge = nullptr);
// A number of the current command that no reader takes: the message, and
// the command is refused (231) and writes nothing.
void  QxaRefuseNumber(const char *text, bool tooLarge);
// Where the parser learns which options of a command word take text: their
// values are kept as typed, whatever character they start with.
typedef const char *(*QXA_TEXTOPTS)(const char *word);
void  QxaSetTextOptions(QXA_TEXTOPTS lookup);
// A value of the current command that its reader refused and explained:
// the command is refused (231) and writes nothing, as for a number.
void  QxaRefuseShown(void);
// True while a command with a refused number runs (the program's own line
// excepted).
bool  QxaNumberRefused(void);
// A number argument of the current command, read by QxaReadNumber: a text
// it refuses, or a value past `max` (its field's width), gets its message
// and latches the refusal (231, the command writes nothing). An empty text
// is not given: 0 and rc 0.
[[nodiscard]] QXRC  QxaArgNumber(const char *text, u32 cls, u32 max, u32 *value);
// QxaReadNumber for readers without an rc: a refused text latches the
// refusal (QxaRefuseNumber) and reads as 0; an empty text is 0.
u32   QxaParseNumber(const char *text, u32 cls, u8 *unit);
bool  QxaParseBool(const char *text);

#define QxaOption(h, c) (QxaGetOption((h), (c)) != nullptr)
