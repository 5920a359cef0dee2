// Command tables: finding the row of a word.
#include "support/qxcmd.h"
#include "support/qxoutput.h"
#include "support/qxparse.h"
#include "support/qxrc.h"
#include "support/qxtrace.h"
#include <iterator>
#include <cstring>
#include <strings.h>

bool QxCmdMatches(const QX_CMD *row, const char *word)
{
  if (row->word == nullptr || word == nullptr) return false;
  if (row->letters == 0) return strcasecmp(word, row->word) == 0;
  return strlen(word) >= row->letters && strncasecmp(word, row->word, row->letters) == 0;
}

const QX_CMD *QxCmdFind(const QX_CMD *table, size_t rows, const char *word)
{
  for (size_t i = 0; i < rows; i++) {
    if (table[i].letters == 0 && QxCmdMatches(&table[i], word)) return &table[i];
  }
  for (size_t i = 0; i < rows; i++) {
    if (table[i].letters != 0 && QxCmdMatches(&table[i], word)) return &table[i];
  }
  return nullptr;
}

// ------------------------------------------------------------------ help

namespace {
const QX_CMDTABLE *tables[16];
size_t tableCount = 0;

// A wordless line names the word it starts with: " BATCH [on|off]  = ..."
// is the line of "batch".
bool lineNames(const char *line, const char *word)
{
  line += strspn(line, " ");
  size_t len = strcspn(line, " |=");
  return len != 0 && len == strlen(word) && strncasecmp(line, word, len) == 0;
}

// The line of the word in one table: first only a row of that very word or
// a wordless line naming it; then (`abbreviated`) a row the word abbreviates.
const char *lineIn(const QX_CMDTABLE *t, const char *word, bool abbreviated)
{
  if (abbreviated) {
    const QX_CMD *row = QxCmdFind(t->rows, t->count, word);
    return row != nullptr ? QxCmdLine(row) : nullptr;
  }
  for (size_t i = 0; i < t->count; i++) {
    const QX_CMD &r = t->rows[i];
    if (r.word != nullptr && strcasecmp(r.word, word) == 0 && QxCmdLine(&r) != nullptr) return QxCmdLine(&r);
  }
  for (size_t i = 0; i < t->count; i++) {
    const QX_CMD &r = t->rows[i];
    if (r.word == nullptr && r.help != nullptr && lineNames(r.help, word)) return r.help;
  }
  return nullptr;
}
}  // namespace

// The text-valued option letters of a command word, for the parser.
static const char *textOptionsOf(const char *word)
{
  for (size_t i = 0; i < tableCount; i++) {
    const QX_CMD *row = QxCmdFind(tables[i]->rows, tables[i]->count, word);
    if (row != nullptr && row->text != nullptr) return row->text;
  }
  return nullptr;
}

void QxCmdRegister(const QX_CMDTABLE *table)
{
  QxaSetTextOptions(textOptionsOf);
  for (size_t i = 0; i < tableCount; i++) {
    if (tables[i] == table) return;
  }
  if (tableCount < std::size(tables)) tables[tableCount++] = table;
}

const QX_CMDTABLE *QxCmdTableAt(size_t i)
{
  return i < tableCount ? tables[i] : nullptr;
}

const char *QxCmdLine(const QX_CMD *row)
{
  return row->help != nullptr && row->help[0] != 0 ? row->help : row->usage;
}

bool QxCmdShowHelpOf(const char *word)
{
  for (bool abbreviated : {false, true}) {
    for (size_t i = 0; i < tableCount; i++) {
      const char *line = lineIn(tables[i], word, abbreviated);
      if (line == nullptr) continue;
      if (!tables[i]->mode) {
        QxPrint("\n%s\n\n", line);
        return true;
      }
      QxPrint("\n");
      for (size_t j = i; j < tableCount; j++) {
        const char *own = tables[j]->mode ? lineIn(tables[j], word, abbreviated) : nullptr;
        if (own != nullptr) QxPrint("%s mode:\n%s\n", tables[j]->owner, own);
      }
      QxPrint("\n");
      return true;
    }
  }
  return false;
}

bool QxCmdHelpAsked(void)
{
  if (QxaOption(QXA_CUR, '?')) return true;
  return QxaGetArgc(QXA_CUR) == 2 && strcmp(QxaArg(1), "?") == 0;
}

bool QxCmdHelpAsked(const QX_CMD *row)
{
  if (row->flags & QX_CMD_QVALUE) return QxaOption(QXA_CUR, '?');
  return QxCmdHelpAsked();
}

QXRC QxCmdRun(const QX_CMD *row, const char *word, QX_CMDFUNC absent)
{
  QxTraceScope trace("QxCmdRun", row->word ? row->word : word);
  if (!QxCmdHelpAsked(row)) {
    // a number the parser refused stops the command before it runs; one
    // that its own reader refuses makes it fail (its writes were refused)
    if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);
    QXRC rc = row->handler != nullptr ? row->handler(word) : absent != nullptr ? absent(word) : 0;
    return trace.rc(QxaNumberRefused() ? ZRV_BAD_VALUE : rc);
  }
  if (row->handler != nullptr && (row->flags & QX_CMD_OWNHELP)) {
    if (!QxaOption(QXA_CUR, '?')) {
      QXRC rc = QxaSetItem(QXA_CUR, "-?");
      if (rc != 0) return trace.rc(rc);
    }
    return trace.rc(row->handler(word));
  }
  const char *line = QxCmdLine(row);
  if (line != nullptr) {
    QxPrint("\n%s\n\n", line);
  } else if (!QxCmdShowHelpOf(word)) {
    QxPrint("\nNo help for '%s', '?' and '?" "?' list the commands\n", word);
  }
  return trace.rc(0);
}
