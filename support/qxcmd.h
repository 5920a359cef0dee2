// Command tables: one row per command word, with its handler and its help
// line, used by every layer that takes command words.
//
//   static const QX_CMD table[] = {
//     {nullptr,   0, nullptr,   ""},                         // help line only
//     {"fatshow", 0, cmdFatshow, " FATSHOW  [*|nr] = ..."},  // the whole word
//     {"recov",   5, cmdRecover, " RECOVER [path]  = ..."},  // its first 5 letters
//     {"fatsim",  0, nullptr,    " FATSIM  img [f] = ..."},  // not yet available
//   };
//
// Words are compared without case. A row with `letters` 0 takes the word as
// a whole; otherwise a typed word of at least that many letters whose start
// is the row's start. A whole-word row wins over an abbreviating one, so the
// row order is free to follow the help. A row without a handler is a command
// that is not yet available; a row without a word is a help line only (a
// heading, or a command that another layer takes). A word whose line the
// help list leaves out (an alias, a word kept out of the list) carries it
// as `usage`, so that help and "-?" know every word. The letters in `text`
// are options whose value the parser keeps as typed ("-o:-Q", "-h:0102030405"):
// read as numbers, a value starting with a digit or a sign was refused or lost.
//
// Asking for help ("-?", or "?" as the only argument) never runs a row's
// handler unless the row is marked QX_CMD_OWNHELP, whose handler shows a
// fuller usage of its own and writes nothing; every other row answers
// with its line.
#pragma once
#include "support/qxtypes.h"
#include <cstddef>

typedef QXRC (*QX_CMDFUNC)(const char *word);

struct QX_CMD {
  const char *word;
  u8          letters;
  QX_CMDFUNC  handler;
  const char *help;
  const char *usage = nullptr;   // the line of a word the list leaves out
  u8          flags = 0;
  const char *text = nullptr;    // option letters whose values are text, never numbers
};

#define QX_CMD_OWNHELP 0x01     // the handler answers "-?" itself
#define QX_CMD_QVALUE  0x02     // "?" as an argument is a value ("geo ?"), not help

bool          QxCmdMatches(const QX_CMD *row, const char *word);
const QX_CMD *QxCmdFind(const QX_CMD *table, size_t rows, const char *word);

template <size_t N>
const QX_CMD *QxCmdFind(const QX_CMD (&table)[N], const char *word)
{
  return QxCmdFind(table, N, word);
}

// The table's help lines in row order, NULL-terminated, made when the
// program is built: `static QX_CMDHELP<N> h = QxCmdHelp(table);` gives the
// line array that QxShowTxt prints (and a mode's FsModeHelp holds).
template <size_t N>
struct QX_CMDHELP {
  const char *line[N + 1];
};

template <size_t N>
constexpr QX_CMDHELP<N> QxCmdHelp(const QX_CMD (&table)[N])
{
  QX_CMDHELP<N> h{};
  size_t n = 0;
  for (const QX_CMD &row : table) {
    if (row.help != nullptr) h.line[n++] = row.help;
  }
  return h;
}

// The command tables of every layer, registered at start-up in the order
// in which "help WORD" looks: the first table that knows a word gives its
// line; when that is a mode's table, every mode that knows it does.
struct QX_CMDTABLE {
  const char   *owner;   // "generic", "FDISK", "FAT", ...
  const QX_CMD *rows;
  size_t        count;
  bool          mode;    // a mode's own words
};

template <size_t N>
constexpr QX_CMDTABLE QxCmdTableOf(const char *owner, const QX_CMD (&table)[N], bool mode = false)
{
  return QX_CMDTABLE{owner, table, N, mode};
}

void               QxCmdRegister(const QX_CMDTABLE *table);   // once each
const QX_CMDTABLE *QxCmdTableAt(size_t i);                  // NULL past the last

// The line that answers help for a row: its help line, else its usage.
const char *QxCmdLine(const QX_CMD *row);
// Prints the lines of the word from the registered tables (see above);
// false when no table knows it.
bool QxCmdShowHelpOf(const char *word);
// The current command asks for help: "-?", or "?" as its only argument.
bool QxCmdHelpAsked(void);
bool QxCmdHelpAsked(const QX_CMD *row);    // as the row takes a "?"
// Runs the row for the word of the current command: a request for help
// is answered here (see above); a row without a handler goes to `absent`.
[[nodiscard]] QXRC QxCmdRun(const QX_CMD *row, const char *word, QX_CMDFUNC absent);
