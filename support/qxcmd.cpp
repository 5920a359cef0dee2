// Command tables: finding the row of a word.
#include "support/qxcmd.h"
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
