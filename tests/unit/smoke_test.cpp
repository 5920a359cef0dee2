/*
 * Pins the values that five fields of zrva must hold at the start.
 */
#include <gtest/gtest.h>
#include "engine/core/zrv.h"

TEST(Anchor, StartValues)
{
  EXPECT_EQ(zrva->FsEntryLsn, 1u);
  EXPECT_EQ(zrva->FsDirty, 1u);
  EXPECT_EQ(zrva->eStrategy, (u32)'c');
  EXPECT_STREQ(zrva->separator, "#");
  EXPECT_EQ(zrva->FsCommand, nullptr);
}
