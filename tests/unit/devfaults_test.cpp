// The store's reads and writes over a device that fails: errors at chosen
// sectors, short reads and lost writes on a real image file, each reported
// with its rc and never as a success.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "tests/support/faultdev.h"
#include "tests/unit/zrvtestutil.h"
#include <string>
#include <vector>

namespace {

class DevFaults : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    dev.files = true;
    dev.Install();
    ASSERT_EQ(zrvtOpenFile(0, image.Path(), false), 0u);
  }
  void TearDown() override
  {
    zrvtInitStoreInfo();           // closes the store while the device is there
    StoreTest::TearDown();
  }
  TempImage image{PatternImage(64)};
  FaultDevice dev;
  u8 buf[16 * 512];
};

TEST_F(DevFaults, ReadsFailOrComeBackShortAtTheirSectors)
{
  dev.readErrors = {30};
  dev.shortReads = {20};
  struct {
    u32  lsn, count;
    QXRC rc;
  } cases[] = {
    {0, 16, 0},                        // clear of both
    {16, 8, ZRV_READ_FAILED},          // stops before sector 20: short, not done
    {19, 1, 0},                        // up to the short sector
    {20, 1, ZRV_READ_FAILED},          // nothing at all
    {28, 4, ZRV_READ_FAILED},             // touches the failing sector
    {31, 8, 0},
  };
  for (auto &t : cases) {
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(zrvtRead(0, t.lsn, t.count, buf), t.rc) << t.lsn << "+" << t.count;
    if (t.rc == 0) {
      for (u32 s = 0; s < t.count; s++) EXPECT_EQ(SectorTag(buf + s * 512), t.lsn + s);
    }
  }
}

TEST_F(DevFaults, FailedAndLostWritesLeaveTheFileAsItWas)
{
  std::string before = image.Bytes();
  std::vector<u8> ones(4 * 512, 0x11);
  dev.writeErrors = {10};
  EXPECT_NE(zrvtWrite(0, 8, 4, ones.data()), 0u);
  EXPECT_EQ(image.Bytes(), before);
  // a lost write passes the store unseen: only reading back shows it
  dev.loseWrites = true;
  EXPECT_EQ(zrvtWrite(0, 40, 4, ones.data()), 0u);
  EXPECT_EQ(image.Bytes(), before);
  dev.loseWrites = false;
  EXPECT_EQ(zrvtWrite(0, 40, 4, ones.data()), 0u);
  EXPECT_EQ(image.Bytes().substr(40 * 512, 4 * 512), std::string(4 * 512, 0x11));
  EXPECT_EQ(dev.writes, 3u);
}

}  // namespace
