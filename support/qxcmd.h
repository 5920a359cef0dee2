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
// heading, or a command that another layer takes).
#pragma once
#include "support/qxtypes.h"
#include <cstddef>

typedef QXRC (*QX_CMDFUNC)(const char *word);

struct QX_CMD {
  const char *word;
  u8          letters;
  QX_CMDFUNC  handler;
  const char *help;
};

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
