// Every word of FDISK's command table switches another mode to FDISK,
// but for the words named here with the reason: a word added to the table
// and not to the routing list fails this test.
#include <gtest/gtest.h>
#include "engine/partition/zrvpart.h"
#include <map>
#include <string>

namespace {

const std::map<std::string, const char *> notRouted = {
  {"?", "the help word, which every mode answers itself"},
  {"autoshow", "FDISK's own setting, given while FDISK is active"},
  {"pt", "the table view of the partitions, left out of the routing words"},
  {"dos2os", "the second name of FAT2OS; the routing words hold only FAT2OS"},
  {"start", "one of the words that never route (DEL, SET, START)"},
};

TEST(FdiskSwitch, EveryWordOfTheTableSwitchesToFdiskButTheNamedOnes)
{
  size_t words = 0;
  for (size_t i = 0; i < zrvFdskCommands.count; i++) {
    const QX_CMD &row = zrvFdskCommands.rows[i];
    if (row.word == nullptr) continue;
    words++;
    auto named = notRouted.find(row.word);
    SCOPED_TRACE(row.word);
    if (named != notRouted.end()) {
      EXPECT_FALSE(zrvFdskIsFdskCmd(row.word, 0)) << "routed now, remove it from the exceptions";
      continue;
    }
    EXPECT_TRUE(zrvFdskIsFdskCmd(row.word, 0)) << "add it to the words that route to FDISK";
  }
  EXPECT_GT(words, notRouted.size());
}

}  // namespace
