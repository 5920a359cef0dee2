// Wipe, clone and compare, scan and speed on stores whose device misbehaves:
// sectors that cannot be read, writes that never reach the medium.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/commands/zrvcommands.h"
#include "tests/unit/zrvtestutil.h"
#include <set>
#include <string>
#include <vector>

namespace {

// A device that fails every read touching one of its bad sectors and, when
// `forget` is set, reports writes as done without keeping them.
struct FlakyDisk {
  std::vector<u8> data;
  std::set<u64>   bad;           // 512-byte sector numbers
  bool            forget = false;
  u32             reads = 0, writes = 0;

  static FlakyDisk *current;
  static const ZRV_DEVICE_OPS ops;
  void Install() { current = this; zrvDevSetOps(&ops); }
  ~FlakyDisk() { zrvDevSetOps(nullptr); current = nullptr; }
};
FlakyDisk *FlakyDisk::current = nullptr;

const ZRV_DEVICE_OPS FlakyDisk::ops = {
  [](const char *, bool, intptr_t *sys) -> int { *sys = 1; return 0; },
  [](intptr_t) -> int { return 0; },
  [](intptr_t, u64 *bytes) -> int { *bytes = current->data.size(); return 0; },
  [](intptr_t, u32 *bps) -> int { *bps = 512; return 0; },
  [](intptr_t, ZRV_DEVGEO *g) -> int { *g = {1, 255, 63}; return 0; },
  [](intptr_t, u64 pos, void *buf, size_t len, size_t *done) -> int {
    FlakyDisk *f = current;
    f->reads++;
    for (u64 s = pos / 512; s * 512 < pos + len; s++) {
      if (f->bad.count(s)) return EIO;
    }
    size_t n = pos >= f->data.size() ? 0 : std::min(len, (size_t)(f->data.size() - pos));
    if (n) memcpy(buf, f->data.data() + pos, n);
    *done = n;
    return 0;
  },
  [](intptr_t, u64 pos, const void *buf, size_t len, size_t *done) -> int {
    FlakyDisk *f = current;
    f->writes++;
    size_t n = pos >= f->data.size() ? 0 : std::min(len, (size_t)(f->data.size() - pos));
    if (n && !f->forget) memcpy(f->data.data() + pos, buf, n);
    *done = n;
    return 0;
  },
};

class BulkOps : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    zrva->batch = 1;
    zrva->Verbosity = 0;
    QxCancelAbort();
  }
  // Runs fn with `command` as the current command and the output captured.
  template <class F> QXRC Run(const char *command, F fn)
  {
    Capture cap;
    EXPECT_EQ(QxaParseCommandString(command, true, nullptr), 0u);
    QXRC rc = fn();
    QxaDropParsedCommand(false);
    out = cap.Stop();
    return rc;
  }
  std::string out;
};

TEST_F(BulkOps, WipeVerifyCatchesWritesThatDoNotStick)
{
  FlakyDisk disk;
  disk.data.assign(64 * 512, 0x11);
  disk.forget = true;
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "lossy.img", false), 0u);
  const u8 pat[] = {'x', 'y', 'z'};
  // without verify the lost writes go unnoticed, with it the first piece fails
  EXPECT_EQ(Run("wipe", [&] { return zrvWipeArea(0, 64, false, false, pat, 3); }), 0u);
  disk.writes = 0;
  EXPECT_EQ(Run("wipe -V", [&] { return zrvWipeArea(0, 64, false, true, pat, 3); }), (u32)ZRV_TYPE_MISMATCH);
  EXPECT_EQ(disk.writes, 1u);
  // the same wipe on a device that keeps its writes passes and holds the pattern
  disk.forget = false;
  EXPECT_EQ(Run("wipe -V -b:5", [&] { return zrvWipeArea(2, 20, false, true, pat, 3); }), 0u);
  for (u32 i = 0; i < 20 * 512; i++) ASSERT_EQ(disk.data[2 * 512 + i], pat[i % 3]) << i;
  EXPECT_EQ(disk.data[2 * 512 - 1], 0x11);
  EXPECT_EQ(disk.data[22 * 512], 0x11);
}

TEST_F(BulkOps, WipeTestModeAndEmptyPattern)
{
  FlakyDisk disk;
  disk.data.assign(16 * 512, 0x33);
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "t.img", false), 0u);
  const u8 pat[] = {0xAB};
  EXPECT_EQ(Run("wipe -t", [&] { return zrvWipeArea(0, 16, true, true, pat, 1); }), 0u);
  EXPECT_EQ(disk.writes, 0u);
  EXPECT_NE(out.find("Wipe method used  : TEST only whole area + VERIFY"), std::string::npos) << out;
  // a pattern of length 0 writes zeros
  EXPECT_EQ(Run("wipe", [&] { return zrvWipeArea(15, 5, false, false, pat, 0); }), 0u);
  EXPECT_EQ(disk.data[15 * 512], 0);
  EXPECT_EQ(disk.data[14 * 512], 0x33);
}

}  // namespace
