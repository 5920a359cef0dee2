// Move and expand when a step goes wrong: Escape during the clone, a write
// that fails in the middle of an overlapping copy, a create that fails
// after the delete of an expand. The images are made with sfdisk and
// mkfs.fat; a device body over the real files interrupts or fails chosen
// writes.
#include <gtest/gtest.h>
#include "tests/unit/zrvtestutil.h"
#include "engine/core/zrvdevice.h"
#include "engine/core/zrvmedia.h"
#include "engine/commands/zrvcommands.h"
#include "engine/partition/zrvpart.h"
#include <functional>
#include <sys/wait.h>

namespace {

// The platform body with a look at every write first: a non-zero answer
// fails the write with that error.
struct WatchedFiles {
  static std::function<int(u64 pos, const u8 *buf, size_t len)> onWrite;
  static const ZRV_DEVICE_OPS ops;
};
std::function<int(u64, const u8 *, size_t)> WatchedFiles::onWrite;

const ZRV_DEVICE_OPS WatchedFiles::ops = {
  [](const char *name, bool write, intptr_t *sys) { return zrvDeviceOsOps.open(name, write, sys); },
  [](intptr_t sys) { return zrvDeviceOsOps.close(sys); },
  [](intptr_t sys, u64 *bytes) { return zrvDeviceOsOps.size(sys, bytes); },
  [](intptr_t sys, u32 *bps) { return zrvDeviceOsOps.sectorSize(sys, bps); },
  [](intptr_t sys, ZRV_DEVGEO *geo) { return zrvDeviceOsOps.geometry(sys, geo); },
  [](intptr_t sys, u64 pos, void *buf, size_t len, size_t *done) {
    return zrvDeviceOsOps.read(sys, pos, buf, len, done);
  },
  [](intptr_t sys, u64 pos, const void *buf, size_t len, size_t *done) {
    if (onWrite) {
      if (int err = onWrite(pos, (const u8 *)buf, len)) return err;
    }
    return zrvDeviceOsOps.write(sys, pos, buf, len, done);
  },
};

const u32 MB = 2048;

class MoveSteps : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    BatchSession();
    QxCancelAbort();
    dir = TestDir("zarvo-move");
    image = (dir / "disk.img").string();
  }
  void TearDown() override
  {
    WatchedFiles::onWrite = nullptr;
    zrvDevSetOps(nullptr);
    QxCancelAbort();
    StoreTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // A 64 MiB image with one partition, its sectors numbered.
  void Disk(u32 start, u32 size)
  {
    std::vector<u8> d(64 * MB * 512, 0);
    for (u32 s = start; s < start + size; s++) memcpy(&d[(size_t)s * 512], &s, 4);
    WriteFile(image, d);
    ASSERT_EQ(ShellError("printf 'label: dos\\n" + std::to_string(start) + "," + std::to_string(size) +
                 ",6\\n' | /usr/sbin/sfdisk -q " + image), "");
  }
  QXRC Run(const std::string &line)
  {
    zrvDevSetOps(&WatchedFiles::ops);
    Capture cap;
    QXRC rc = zrvMultiCommand(("mount -r:" + image + " # " + line).c_str(), 0, 0, 1);
    out = cap.Stop();
    zrvDevSetOps(nullptr);
    return rc;
  }
  std::vector<u8> Sector(u32 psn)
  {
    std::vector<u8> all;
    std::ifstream f(image, std::ios::binary);
    f.seekg((std::streamoff)psn * 512);
    std::vector<u8> s(512);
    f.read((char *)s.data(), 512);
    return s;
  }
  std::vector<u8> Table() { std::vector<u8> s = Sector(0); return {s.begin() + 446, s.end()}; }
  u32 Tag(u32 psn) { return SectorTag(Sector(psn).data()); }
  std::filesystem::path dir;
  std::string image, out;
};

TEST_F(MoveSteps, EscapeDuringTheCloneKeepsTheOldEntry)
{
  Disk(2048, 40000);
  const std::vector<u8> table = Table();
  // Escape as soon as the first data reaches the new place
  WatchedFiles::onWrite = [](u64 pos, const u8 *, size_t) {
    if (pos >= 512ull * 4096) QxSetPendingAbort();
    return 0;
  };
  EXPECT_EQ(Run("part 1 # move -e"), (u32)ZRV_ABORTED) << out;
  EXPECT_NE(out.find("CLONE partition failed!"), std::string::npos) << out;
  EXPECT_EQ(out.find("DELETE the partition"), std::string::npos) << out;
  EXPECT_EQ(out.find("RECREATE"), std::string::npos) << out;
  EXPECT_EQ(Table(), table);
}

TEST_F(MoveSteps, EscapeIsNotTakenOnceAnOverlappingCopyWrote)
{
  Disk(2048, 40000);
  WatchedFiles::onWrite = [](u64 pos, const u8 *, size_t) {
    if (pos >= 512ull * 4096) QxSetPendingAbort();
    return 0;
  };
  EXPECT_EQ(Run("part 1 # move -e:0x2000,s -A-"), 0u) << out;
  EXPECT_NE(out.find("Move of partition completed."), std::string::npos) << out;
  S_PTENTRY e;
  std::vector<u8> mbr = Sector(0);
  zrvGetEntry(mbr.data(), 0, &e);
  EXPECT_EQ(e.relStart.get(), 2048u + 0x2000u);
  EXPECT_EQ(e.sectors.get(), 40000u);
  for (u32 s : {0u, 1u, 20000u, 39999u}) EXPECT_EQ(Tag(2048 + 0x2000 + s), 2048 + s) << s;
}

TEST_F(MoveSteps, AFailedOverlappingCopyLeavesTheNewEntryAndTellsTheRest)
{
  // towards the start: the new entry is made first, the copy runs upwards
  // in transfers no longer than the distance, so the old sectors not yet
  // copied are still in place when a write fails
  Disk(2048, 40000);
  int dataWrites = 0;
  WatchedFiles::onWrite = [&](u64 pos, const u8 *, size_t) {
    return pos >= 512ull * 1024 && ++dataWrites == 2 ? EIO : 0;
  };
  QXRC rc = Run("part 1 # move -b:0x400,s -A-");
  EXPECT_EQ(rc, (u32)ZRV_NOT_WRITTEN) << out;
  EXPECT_NE(out.find("CLONE partition failed!"), std::string::npos) << out;
  EXPECT_LT(out.find("RECREATE"), out.find("CLONE the partition")) << out;
  EXPECT_NE(out.find("Copy the rest with:\n  disk -q 1 # clone -B -at:0x800,s -from:0xC00,s -size:0x9840,s -d:1"),
            std::string::npos) << out;
  EXPECT_NE(out.find("(Input/output error)"), std::string::npos) << out;
  std::vector<u8> mbr = Sector(0);
  S_PTENTRY e;
  zrvGetEntry(mbr.data(), 0, &e);
  EXPECT_EQ(e.type, 6);
  EXPECT_EQ(e.relStart.get(), 1024u);
  EXPECT_EQ(e.sectors.get(), 40000u);
  for (u32 s : {0u, 1023u}) EXPECT_EQ(Tag(1024 + s), 2048 + s) << s;     // copied
  for (u32 s : {1024u, 20000u, 39999u}) EXPECT_EQ(Tag(2048 + s), 2048 + s) << s;   // still in place
}

TEST_F(MoveSteps, ExpandWritesTheOriginalEntryBackWhenTheCreateFails)
{
  ASSERT_EQ(ShellError("truncate -s 64M " + image + " && printf 'label: dos\\n2048,32768,6\\n' | /usr/sbin/sfdisk -q " +
               image + " && /usr/sbin/mkfs.fat -F 16 -s 4 --offset 2048 " + image + " 64512"), "");
  // the filesystem as if it had been shrunk to its partition: room to grow
  std::vector<u8> boot = Sector(2048);
  boot[19] = 0x00;
  boot[20] = 0x80;
  memset(&boot[32], 0, 4);
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(2048 * 512);
    f.write((const char *)boot.data(), 512);
  }
  const std::vector<u8> mbr = Sector(0);
  // the MBR write after the delete (the create's) fails once
  bool deleted = false, failed = false;
  WatchedFiles::onWrite = [&](u64 pos, const u8 *buf, size_t) {
    if (pos != 0) return 0;
    if (buf[446 + 4] == 0) deleted = true;
    else if (deleted && !failed) return failed = true, EIO;
    return 0;
  };
  QXRC rc = Run("part 1 # expand -s");
  EXPECT_NE(rc, 0u) << out;
  EXPECT_TRUE(failed);
  EXPECT_NE(out.find("Original partition : restored"), std::string::npos) << out;
  EXPECT_NE(out.find("Expand filesystem : failed"), std::string::npos) << out;
  EXPECT_EQ(Sector(0), mbr);
  EXPECT_EQ(Sector(2048), boot);
}

TEST(LvmIdMangle, LowTwelveBitsFromTheText)
{
  struct { u32 serial; const char *text; u32 want; } cases[] = {
    {0x12345678, "C03", 0x12345C03},
    {0xFFFFFFFF, "000", 0xFFFFF000},
    {0x00000ABC, "1", 0x00000001},
    {0xABCDE123, "", 0xABCDE000},
  };
  for (auto &c : cases) EXPECT_EQ(zrvLvmIdMangle(c.serial, c.text), c.want) << c.text;
}

}  // namespace
