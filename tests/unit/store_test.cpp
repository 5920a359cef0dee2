// Stores over image files and (through a fake device body) physical disks:
// opening, limits, the sector I/O answers, read-only protection, the shared
// physical-disk handle, geometry fallbacks and bulk reads.
#include "tests/unit/zrvtestutil.h"
#include <functional>
#include <sys/stat.h>

namespace {

// Gives each test a large buffer with a known fill of 0x11, which can be told from the 0xFE that a
// read puts in first and from the sector numbers in the pattern images.
class Store : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    buffer_.assign(RBUF_BYTES, 0x11);
    zrva->Verbosity = 1;
  }
  u8 *Buf() { return buffer_.data(); }
  // Checks the half-open byte range [from, to) of the buffer.
  bool FilledWith(u32 from, u32 to, u8 byte)
  {
    for (u32 i = from; i < to; i++) {
      if (buffer_[i] != byte) return false;
    }
    return true;
  }
  std::vector<u8> buffer_;
};

TEST_F(Store, ImageFileOpensWithItsSizeAndGeometry)
{
  TempImage img(PatternImage(20000));
  Capture out;
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), true), 0u);
  std::string text = out.Stop();
  EXPECT_NE(text.find("Size opened image : 0x00004E20 =     9.8 MiB\n"), std::string::npos) << text;
  EXPECT_EQ(sti[0].storeType, ZRV_ST_IMAGE);
  EXPECT_EQ(sti[0].obj.objType, ZRV_OBJ_IMAGE);
  EXPECT_EQ((u32)sti[0].Sectors, 20000u);
  // A cylinder has 255 * 63 = 16065 sectors, so 20000 sectors are rounded up to 2 cylinders.
  EXPECT_EQ(zrvtGeoCylinders(0), 2u);
  EXPECT_EQ(zrvtGeoHeads(0), 255u);
  EXPECT_EQ(zrvtGeoSectors(0), 63u);
  EXPECT_EQ(zrvtSysCylinders(0), 2u);
  EXPECT_EQ(zrvtLastPsn(0), 19999u);
  EXPECT_EQ(zrvtGetLogicalSize(0), 20000u);
  EXPECT_FALSE(zrvtGetReadOnly(0, nullptr));
  EXPECT_STREQ(sti[0].name, img.Path());
}

TEST_F(Store, ImageSizesInSectors)
{
  // Each row has the file size in bytes, then the sectors, cylinders and last sector expected. The
  // last sector is 0 both for an empty store and for one of a single sector, so only the sector
  // count tells them apart.
  struct { size_t bytes; u32 sectors, cyls, last; } cases[] = {
    // a partial last sector is not part of the store
    {0, 0, 0, 0}, {1, 0, 0, 0}, {512, 1, 1, 0}, {513, 1, 1, 0}, {16065 * 512, 16065, 1, 16064},
    {16065 * 512 + 511, 16065, 1, 16064}, {16066 * 512, 16066, 2, 16065},
  };
  for (auto &t : cases) {
    TempImage img(std::vector<u8>(t.bytes, 0x5A));
    // The store is not closed between the rounds, so each open also has to replace the image
    // before it.
    ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
    EXPECT_EQ((u32)sti[0].Sectors, t.sectors) << t.bytes;
    EXPECT_EQ(zrvtGeoCylinders(0), t.cyls) << t.bytes;
    EXPECT_EQ(zrvtLastPsn(0), t.last) << t.bytes;
    EXPECT_EQ((u32)sti[0].basePsn, 0u);
  }
}

TEST_F(Store, MissingImageLeavesTheStoreUnused)
{
  // The error of the system comes back as it is: 2 is ENOENT.
  EXPECT_EQ(zrvtOpenFile(0, "/nonexistent/zarvo.img", false), 2u);
  EXPECT_EQ(sti[0].storeType, ZRV_ST_UNUSED);
  EXPECT_EQ(zrvDevOpenCount(), 0u);
}

TEST_F(Store, ReadsAndTheSectorIoAnswers)
{
  TempImage img(PatternImage(100));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);

  ASSERT_EQ(zrvtReadPsn(0, 5, 1, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 5u);
  EXPECT_EQ((u32)sti[0].lastAccessed, 5u);

  // 10 sectors at last - 2: three are read, the other seven stay 0xFE.
  ASSERT_EQ(zrvtReadPsn(0, 97, 10, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 97u);
  EXPECT_EQ(SectorTag(Buf() + 2 * 512), 99u);
  EXPECT_TRUE(FilledWith(3 * 512, 10 * 512, 0xFE));
  // Set to the last sector really read, not to the end of the 10 that were asked for.
  EXPECT_EQ((u32)sti[0].lastAccessed, 99u);

  // Past the end: 245, the buffer untouched.
  buffer_.assign(buffer_.size(), 0x11);
  EXPECT_EQ(zrvtReadPsn(0, 100, 1, Buf()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvtReadPsn(0, L32_NONE, 1, Buf()), (u32)ZRV_SN_LIMIT);
  EXPECT_TRUE(FilledWith(0, 512, 0x11));

  // By LSN inside an area: LSN 0 is its base; beyond the area 245.
  zrvtLogicalLimits(0, 10, 19);
  ASSERT_EQ(zrvtRead(0, 0, 1, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 10u);
  // LSN 10 would be sector 20, which the image has but the area 10 to 19 does not.
  EXPECT_EQ(zrvtRead(0, 10, 1, Buf()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvtRead(0, L32_NONE, 1, Buf()), (u32)ZRV_SN_LIMIT);

  // Nothing opened.
  EXPECT_EQ(zrvtReadPsn(1, 0, 1, Buf()), (u32)ZRV_NO_DEVICE);
  EXPECT_EQ(zrvtWritePsn(1, 0, 1, Buf()), (u32)ZRV_NO_DEVICE);
  // A store number that does not exist gives the same answer as a store with nothing open.
  EXPECT_EQ(zrvtReadPsn(7, 0, 1, Buf()), (u32)ZRV_NO_DEVICE);
}

// The 245 explanation names the first sector asked for past the end, not
// the last one the store touched before (it said sector 0 for all of these).
TEST_F(Store, PastTheEndExplains245WithTheSectorAsked)
{
  TempImage img(PatternImage(4));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  struct Case {
    u32 sector, count;
    bool write;
    const char *text;
  } const cases[] = {
      {4, 1, false, "SN exceeds current limit at sector 0x00000004"},
      {9, 2, false, "SN exceeds current limit at sector 0x00000009"},
      {3, 2, true, "SN exceeds current limit at sector 0x00000004"},     // a write is never cut
      {6, 1, true, "SN exceeds current limit at sector 0x00000006"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(zrvtRead(0, 1, 1, Buf()), 0u);                              // the last touched: 1
    // Reads and writes report differently at the edge: a read starting at 3 would be cut to one
    // sector, while the write of 2 sectors there is refused and names sector 4.
    QXRC rc = c.write ? zrvtWrite(0, c.sector, c.count, Buf()) : zrvtRead(0, c.sector, c.count, Buf());
    EXPECT_EQ(rc, (u32)ZRV_SN_LIMIT) << c.text;
    Capture out;
    // The return code is the same in each case, so the sector in the text has to come from what
    // the failing call left behind. The explanation must therefore follow that call before another
    // access.
    zrvExplainRC(rc);
    EXPECT_NE(out.Stop().find(c.text), std::string::npos) << out.Text();
  }
}

TEST_F(Store, PartialLastSectorIsOutsideTheStore)
{
  TempImage img(std::vector<u8>(513, 0x5A));
  Capture out;
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  EXPECT_NE(out.Stop().find("Partial sector    : the last 1 bytes of"), std::string::npos) << out.Text();
  EXPECT_EQ(zrvtReadPsn(0, 0, 1, Buf()), 0u);
  EXPECT_EQ(Buf()[0], 0x5A);
  EXPECT_EQ(zrvtReadPsn(0, 1, 1, Buf()), (u32)ZRV_SN_LIMIT);    // never asked for
  ASSERT_EQ(zrvtReadPsn(0, 0, 2, Buf()), 0u);                   // cut at the end
  EXPECT_TRUE(FilledWith(512, 512, 0xFE));
}

TEST_F(Store, WritesStayInsideTheStore)
{
  TempImage img(PatternImage(100));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  std::vector<u8> data(5 * 512, 0xC3);

  ASSERT_EQ(zrvtWritePsn(0, 3, 1, data.data()), 0u);
  ASSERT_EQ(zrvtReadPsn(0, 3, 1, Buf()), 0u);
  EXPECT_TRUE(FilledWith(0, 512, 0xC3));

  // A write reaching past the end is refused whole: nothing is written and
  // the file does not grow; one that ends on the last sector is done.
  std::string whole = img.Bytes();
  // Two of the five sectors would fit, but unlike a read the write is not cut. The file is
  // compared as a whole to show that not even those two were written.
  EXPECT_EQ(zrvtWritePsn(0, 98, 5, data.data()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvtWritePsn(0, 99, 2, data.data()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(img.Bytes(), whole);
  ASSERT_EQ(zrvtWritePsn(0, 98, 2, data.data()), 0u);
  EXPECT_EQ((u32)sti[0].lastAccessed, 99u);
  ASSERT_EQ(zrvtReadPsn(0, 98, 2, Buf()), 0u);
  EXPECT_TRUE(FilledWith(0, 2 * 512, 0xC3));
  EXPECT_EQ(img.Bytes().size(), 100u * 512);
  // An LSN past the area is refused, not wrapped onto the base.
  zrvtLogicalLimits(0, 50, 59);
  std::string before = img.Bytes();
  // The area has 10 sectors, 50 to 59, so LSN 10 is the first one outside although the image goes
  // on.
  EXPECT_EQ(zrvtWrite(0, 10, 1, data.data()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvtWrite(0, 0xFFFFFFCE, 1, data.data()), (u32)ZRV_SN_LIMIT);   // 50 + LSN wraps to 0
  EXPECT_EQ(img.Bytes(), before);
}

TEST_F(Store, ReadOnlyStoreIsNeverWritten)
{
  TempImage img(PatternImage(64));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  const u32 crc = QxCrc32(img.Bytes().data(), (u32)img.Bytes().size());
  Capture out;
  // The second argument asks for the message and the third is the new state.
  ASSERT_EQ(zrvtSetReadOnly(0, true, true), 0u);
  EXPECT_EQ(out.Stop(), "\nZarvo     Store 0 : Set to ReadOnly mode.\n");
  char text[16];
  EXPECT_TRUE(zrvtGetReadOnly(0, text));
  EXPECT_STREQ(text, "Read-Only");

  std::vector<u8> data(8 * 512, 0x00);
  EXPECT_EQ(zrvtWrite(0, 3, 8, data.data()), (u32)ZRV_READ_ONLY);
  // A refused write still records the sector it was aimed at.
  EXPECT_EQ((u32)sti[0].lastAccessed, 3u);
  EXPECT_EQ(zrvtWritePsn(0, 0, 1, data.data()), (u32)ZRV_READ_ONLY);
  std::string after = img.Bytes();
  EXPECT_EQ(QxCrc32(after.data(), (u32)after.size()), crc);

  // Every store at once; the run's flag follows.
  EXPECT_EQ(zrvtSwitch2ReadOnly(nullptr, false, false), 0u);
  EXPECT_FALSE(zrvtGetReadOnly(0, nullptr));
  EXPECT_EQ(zrvtSwitch2ReadOnly(nullptr, false, true), 0u);
  // Store 2 was never opened and is switched all the same.
  EXPECT_TRUE(zrvtGetReadOnly(2, nullptr));
  EXPECT_EQ(zrva->readOnly, 1u);
}

TEST_F(Store, ReadOnlyRunOpensReadOnlyStores)
{
  TempImage img(PatternImage(8));
  zrva->readOnly = 1;
  // The flag is set before the stores are initialised again and the image is opened, so the store
  // comes up read-only without a call to zrvtSetReadOnly.
  zrvtInitStoreInfo();
  ASSERT_EQ(zrvtOpenFile(1, img.Path(), false), 0u);
  std::string before = img.Bytes();
  EXPECT_EQ(zrvtWritePsn(1, 1, 1, Buf()), (u32)ZRV_READ_ONLY);
  EXPECT_EQ(img.Bytes(), before);
}

TEST_F(Store, ImageThatCannotBeWrittenOpensReadOnly)
{
  FakeDisk fake;
  fake.data = PatternImage(16);
  // The open falls back to reading only and still succeeds, with a message; refusing reads as
  // well, further down, makes it fail.
  fake.allowWrite = false;
  fake.Install();
  Capture out;
  ASSERT_EQ(zrvtOpenFile(0, "locked.img", false), 0u);
  EXPECT_EQ(out.Stop(), "Read-only access  : locked.img, writing not possible!\n");
  EXPECT_TRUE(zrvtGetReadOnly(0, nullptr));
  EXPECT_EQ(zrvtWritePsn(0, 1, 1, Buf()), (u32)ZRV_READ_ONLY);
  // The write was turned down before it reached the device.
  EXPECT_EQ(fake.writes, 0u);
  ASSERT_EQ(zrvtReadPsn(0, 1, 1, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 1u);
  fake.allowRead = false;
  // A failed open also gives up what the store had open before.
  EXPECT_EQ(zrvtOpenFile(0, "locked.img", false), 5u);      // EACCES
  EXPECT_EQ(sti[0].storeType, ZRV_ST_UNUSED);
}

// Sectors in a hole of the image file are known zeros, so a bulk reader may
// skip them; anything that may hold data, or lies past the store, is not.
TEST_F(Store, HolesOfASparseImageFileAreKnownZeros)
{
  TempImage img(PatternImage(4096));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  // Turns sectors 1024 to 3071 into a hole. Not every filesystem can do that, and without a hole
  // the rest has nothing to check.
  if (zrvtZero(0, 1024, 2048) != 0) GTEST_SKIP() << "no holes in this filesystem";
  struct Case { u32 lsn, count; bool hole; };
  // The range at 3064 of 8 sectors ends exactly where the hole does and still counts; 16 sectors
  // from there reach into data. An empty range is no hole.
  for (const Case &c : {Case{1024, 2048, true}, Case{1024, 8, true}, Case{3064, 8, true},
                        Case{1016, 16, false},                   // starts in data
                        Case{3064, 16, false},                   // ends in data
                        Case{0, 8, false}, Case{3072, 1024, false},
                        Case{1024, 0, false},
                        Case{4088, 16, false}}) {                // past the end
    EXPECT_EQ(zrvtHole(0, c.lsn, c.count), c.hole) << c.lsn << "+" << c.count;
  }
  ASSERT_EQ(zrvtReadPsn(0, 1024, 8, Buf()), 0u);
  EXPECT_TRUE(FilledWith(0, 8 * 512, 0));
  ASSERT_EQ(zrvtReadPsn(0, 1016, 8, Buf()), 0u);             // the data beside it is kept
  EXPECT_EQ(SectorTag(Buf()), 1016u);

  // A fake device body holds no holes.
  FakeDisk fake;
  // The data is all zeros, yet the answer must be no: a hole is told by the file and not by its
  // contents.
  fake.data = std::vector<u8>(64 * 512, 0);
  fake.Install();
  ASSERT_EQ(zrvtOpenFile(1, "fake.img", false), 0u);
  EXPECT_FALSE(zrvtHole(1, 0, 8));
}

TEST_F(Store, BulkReadIsOneCallAndUnfilledBeyondTheFillLimit)
{
  FakeDisk fake;
  fake.data = PatternImage(400);
  fake.Install();
  ASSERT_EQ(zrvtOpenFile(0, "bulk.img", false), 0u);
  // Opening may read from the device, so the count starts again for the read under test.
  fake.reads = 0;
  ASSERT_EQ(zrvtReadPsn(0, 7, RBUFSECTORS, rbuf ? rbuf : Buf()), 0u);
  EXPECT_EQ(fake.reads, 1u);
  fake.reads = 0;
  ASSERT_EQ(zrvtRead(0, 0, RBUFSECTORS, Buf()), 0u);
  EXPECT_EQ(fake.reads, 1u);
  EXPECT_EQ(SectorTag(Buf() + 125 * 512), 125u);

  // Beyond 126 sectors the buffer is not pre-filled: a short read shows
  // what was there before.
  std::vector<u8> big(200 * 512, 0x22);
  // The limits and the sector count are raised above the 400 sectors of the device, so that the
  // read passes the store's own check and runs short at the device.
  zrvtLogicalLimits(0, 0, 499);
  sti[0].Sectors = 500;                              // the file shrank behind the store's back
  EXPECT_EQ(zrvtReadPsn(0, 300, 200, big.data()), (u32)ZRV_READ_FAILED);
  // Sectors 300 to 399 are delivered; the 101st place in the buffer is the first that was not and
  // keeps its old bytes.
  EXPECT_EQ(big[100 * 512], 0x22);
  EXPECT_EQ(SectorTag(big.data()), 300u);
}

TEST_F(Store, ShortWritesAreErrors)
{
  FakeDisk fake;
  fake.data = PatternImage(16);
  fake.Install();
  ASSERT_EQ(zrvtOpenFile(0, "short.img", false), 0u);
  zrvtLogicalLimits(0, 0, 31);                       // claims more than the device holds
  sti[0].Sectors = 32;                               // (the file shrank behind the store's back)
  std::vector<u8> data(2 * 512, 0x77);
  // Sector 20 passes the raised limit but lies behind the 16 sectors the device has.
  EXPECT_EQ(zrvtWritePsn(0, 20, 1, data.data()), (u32)ZRV_NOT_WRITTEN);
  // Half of this write fits: sector 15 is written and 16 is not, and the call must still report an
  // error.
  EXPECT_EQ(zrvtWritePsn(0, 15, 2, data.data()), (u32)ZRV_NOT_WRITTEN);
  EXPECT_EQ(fake.data[15 * 512], 0x77);              // what fitted was written
  EXPECT_EQ(zrvtReadPsn(0, 15, 2, Buf()), (u32)ZRV_READ_FAILED);
  EXPECT_EQ(zrvtWritePsn(0, 14, 1, data.data()), 0u);
}

TEST_F(Store, HandleReadRetries)
{
  FakeDisk fake;
  fake.data = PatternImage(16);
  fake.Install();
  ASSERT_EQ(zrvtOpenFile(0, "flaky.img", false), 0u);
  // Each row has the attempts allowed, the reads that will fail, the result and the retries
  // counted. The counter goes up with each failed attempt: with 3 attempts and 5 failures it rises
  // by 3. With 0 attempts nothing is read, and the call fails without counting.
  struct { u32 attempts; int fails; QXRC rc; u32 retries; } cases[] = {
    {3, 2, 0, 2}, {3, 5, ZRV_READ_FAILED, 3}, {1, 1, ZRV_READ_FAILED, 1}, {0, 0, ZRV_READ_FAILED, 0},
  };
  for (auto &t : cases) {
    zrva->readAttempts = t.attempts;
    fake.failReads = t.fails;
    // The counter runs on over the rounds, so only the difference is compared.
    u32 before = (u32)sti[0].readRetries;
    EXPECT_EQ(zrvtReadPsn(0, 2, 1, Buf()), t.rc) << t.attempts << "/" << t.fails;
    EXPECT_EQ(sti[0].readRetries - before, t.retries);
  }
  // Retries are counted for the run: resetting the store keeps them.
  u32 total = sti[0].readRetries;
  EXPECT_EQ(zrvtClose(0), 0u);
  EXPECT_EQ((u32)sti[0].readRetries, total);
}

TEST_F(Store, SectorSizeAboveTheDefault)
{
  TempImage img(PatternImage(64, 4096));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  EXPECT_EQ(zrvtDiskGeometry(0, 0, 0, 0, 0, 4096, false, false), 0u);
  // The image was opened as 512 sectors of 512 bytes; after the change it has 64 sectors of 4096
  // bytes, and the limits have to be set again in the new unit.
  zrvtLogicalLimits(0, 0, 63);
  ASSERT_EQ(zrvtReadPsn(0, 3, 1, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 3u);
  // In the pattern, the bytes after the 4-byte sector number repeat its low byte.
  EXPECT_TRUE(FilledWith(4, 4096, 3));
  // The pre-fill covers the whole sectors asked for.
  ASSERT_EQ(zrvtReadPsn(0, 62, 4, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf() + 4096), 63u);
  EXPECT_TRUE(FilledWith(2 * 4096, 4 * 4096, 0xFE));
}

TEST_F(Store, SharedBuffersAreNeverOverrun)
{
  std::vector<u8> r(RBUF_BYTES), b(BREC_BYTES);
  u8 *oldR = rbuf, *oldB = brec;
  // The shared buffers are replaced by vectors of exactly their nominal size, so that a read past
  // the end would leave the allocation. The old pointers are put back at the end, because the
  // vectors go away with the test.
  rbuf = r.data();
  brec = b.data();
  FakeDisk fake;
  fake.data = PatternImage(2000, 512);
  fake.Install();
  ASSERT_EQ(zrvtOpenFile(0, "big.img", false), 0u);
  // The limit is counted in sectors of 4096 bytes here. The store has enough of them, so only the
  // size of the buffer can be the reason for a refusal.
  zrvtSetSectorSize(0, 4096);
  zrvtLogicalLimits(0, 0, 200);
  EXPECT_EQ(zrvtReadPsn(0, 0, RBUFSECTORS, rbuf), 0u);
  // One sector more than the buffer is made for is refused as a bad value and not cut.
  EXPECT_EQ(zrvtReadPsn(0, 0, RBUFSECTORS + 1, rbuf), (u32)ZRV_BAD_VALUE);
  EXPECT_EQ(zrvtReadPsn(0, 0, BRECSECTORS, brec), 0u);
  EXPECT_EQ(zrvtReadPsn(0, 0, BRECSECTORS + 1, brec), (u32)ZRV_BAD_VALUE);
  rbuf = oldR;
  brec = oldB;
}

// ---- Physical disks through the fake device ----

class Disk : public Store {
protected:
  // Maps the device at slot nr of zrvStd and returns the disk number the engine knows it by. That
  // is the number of mapped disks, which holds as long as the new one is the last.
  u16 Map(const char *device, u16 nr)
  {
    EXPECT_EQ(zrvAddMediaMapping('p', nr, device, nullptr, false), 0u);
    return zrvGetDiskCount(false);
  }
  // A pattern disk of `sectors` with the geometry its legacy call reports,
  // mapped as `device`, open in store 0.
  u16 OpenPatternDisk(const char *device, u16 nr, u32 sectors, ZRV_DEVGEO geo)
  {
    fake.data = PatternImage(sectors);
    fake.geo = geo;
    fake.Install();
    u16 disk = Map(device, nr);
    EXPECT_EQ(zrvtOpenDisk(0, disk, false, false), 0u);
    return disk;
  }
  FakeDisk fake;
};

TEST_F(Disk, SharedHandleCountsItsStores)
{
  u16 disk = OpenPatternDisk("/dev/fakesda", 9, 100 * 4 * 8, {10, 4, 8});
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(zrvtOpenDisk(1, disk, false, false), 0u);
  EXPECT_EQ(fake.lastName, "/dev/fakesda");
  // Both stores use one device handle, with the number of users kept in the entry of zrvStd.
  EXPECT_EQ(fake.opens, 1u);
  EXPECT_EQ((u32)zrvStd[9].useCount, 2u);
  EXPECT_EQ((S_STDENTRY *)sti[0].pdEntry, &zrvStd[9]);
  EXPECT_EQ((S_STDENTRY *)sti[1].pdEntry, &zrvStd[9]);
  EXPECT_EQ(sti[0].obj.disknr, disk);

  // Opening the disk the store holds again changes nothing.
  ASSERT_EQ(zrvtOpenDisk(0, disk, false, false), 0u);
  EXPECT_EQ((u32)zrvStd[9].useCount, 2u);

  ASSERT_EQ(zrvtClose(0), 0u);
  EXPECT_EQ((u32)zrvStd[9].useCount, 1u);
  // The first close only lowers the count; the handle must stay open for store 1, which goes on
  // reading.
  EXPECT_EQ(fake.openHandles, 1);
  ASSERT_EQ(zrvtReadPsn(1, 17, 1, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 17u);
  ASSERT_EQ(zrvtClose(1), 0u);
  EXPECT_EQ((u32)zrvStd[9].useCount, 0u);
  // With the last store gone the handle is closed and cleared, and the store no longer points to
  // the entry.
  EXPECT_EQ((u32)zrvStd[9].handle, 0u);
  EXPECT_EQ(fake.openHandles, 0);
  EXPECT_EQ((S_STDENTRY *)sti[1].pdEntry, nullptr);
}

TEST_F(Disk, ReopenClosesAndOpensAgain)
{
  u16 disk = OpenPatternDisk("/dev/fakesdb", 10, 100 * 4 * 8, {10, 4, 8});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(zrvtDiskGeometry(0, 0, 0, 2, 16, 0, false, false), 0u);
  // The forced geometry is kept per disk and not per store, so it outlives the close below.
  EXPECT_EQ((u32)dskForcedGeo[disk].heads, 2u);
  // The forced geometry comes back with the next open of the disk ...
  EXPECT_EQ(zrvtClose(0), 0u);
  ASSERT_EQ(zrvtOpenDisk(0, disk, false, false), 0u);
  EXPECT_EQ(zrvtGeoHeads(0), 2u);
  EXPECT_EQ(zrvtGeoSectors(0), 16u);
  // ... until a reopen forgets it.
  ASSERT_EQ(zrvtOpenDisk(0, disk, false, true), 0u);
  // Three opens: the first one, the one after the close, and the reopen, which closes the handle
  // and opens it anew.
  EXPECT_EQ(fake.opens, 3u);
  EXPECT_EQ(zrvtGeoHeads(0), 4u);
  EXPECT_EQ((u32)dskForcedGeo[disk].heads, 0u);
  EXPECT_EQ((u32)zrvStd[10].useCount, 1u);
}

TEST_F(Disk, SizeComesFromTheByteCount)
{
  // 100 cylinders of 32 sectors; the legacy call reports 10
  OpenPatternDisk("/dev/fakesdc", 11, 100 * 4 * 8, {10, 4, 8});
  ASSERT_FALSE(HasFailure());
  // The reported geometry would give only 10 * 4 * 8 = 320 sectors. The byte count gives 3200, and
  // the cylinders are worked out from that with the reported heads and sectors.
  EXPECT_EQ((u32)sti[0].Sectors, 3200u);
  EXPECT_EQ(zrvtGeoCylinders(0), 100u);
  EXPECT_EQ(zrvtGeoHeads(0), 4u);
  EXPECT_EQ(zrvtGeoSectors(0), 8u);
  EXPECT_EQ(zrvtLastPsn(0), 3199u);
  ASSERT_EQ(zrvtReadPsn(0, 3199, 1, Buf()), 0u);
  EXPECT_EQ(SectorTag(Buf()), 3199u);
  EXPECT_EQ(zrvtReadPsn(0, 3200, 1, Buf()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvtWritePsn(0, 3200, 1, Buf()), (u32)ZRV_SN_LIMIT);
}

TEST_F(Disk, GeometryFallbacks)
{
  struct { int geoErr; ZRV_DEVGEO geo; u32 heads, sectors; } cases[] = {
    {ENOTTY, {0, 0, 0}, 255, 63},     // no geometry: the initial one stays
    {0, {0, 0, 0}, 255, 63},          // an empty answer counts as none
    {0, {5, 16, 63}, 16, 63},
  };
  for (auto &t : cases) {
    fake.data = PatternImage(16 * 63 * 3);
    fake.geoErr = t.geoErr;
    fake.geo = t.geo;
    fake.Install();
    u16 disk = Map("/dev/fakesdd", 12);
    ASSERT_EQ(zrvtOpenDisk(0, disk, false, false), 0u);
    EXPECT_EQ(zrvtGeoHeads(0), t.heads);
    EXPECT_EQ(zrvtGeoSectors(0), t.sectors);
    // For a whole disk the cylinders are rounded down. The 3024 sectors make 3 cylinders of 16 *
    // 63, whatever number was reported, and 0 of 255 * 63; an image file would be rounded up
    // instead.
    EXPECT_EQ(zrvtGeoCylinders(0), 16u * 63 * 3 / (t.heads * t.sectors));
    EXPECT_EQ((u32)sti[0].Sectors, 16u * 63 * 3);
    EXPECT_EQ(zrvtSysHeads(0), t.heads);
    EXPECT_EQ(zrvtGetSectorSize(0), 512);
    EXPECT_EQ(zrvtClose(0), 0u);
    // Frees the slot for the next round and keeps the disk count, from which Map takes its number,
    // correct.
    EXPECT_EQ(zrvDelMediaMapping(disk, false), 0u);
  }
}

TEST_F(Disk, ReportedSectorSizeIsOnlyAWarning)
{
  fake.data = PatternImage(16 * 64);
  // The 64 sectors per track bring a warning of their own, next to the one for the sector size.
  fake.geo = {1, 16, 64};
  fake.bps = 4096;
  fake.Install();
  u16 disk = Map("/dev/fakesde", 13);
  Capture out;
  ASSERT_EQ(zrvtOpenDisk(0, disk, true, false), 0u);
  std::string text = out.Stop();
  EXPECT_NE(text.find("WARNING : Reported bytes/sector value"), std::string::npos) << text;
  EXPECT_NE(text.find("Standard sectorsize 512 bytes will be used instead!"), std::string::npos);
  EXPECT_NE(text.find("WARNING : Sectors/track value"), std::string::npos);
  EXPECT_EQ(zrvtGetSectorSize(0), 512);
}

TEST_F(Disk, DeviceThatCannotBeOpened)
{
  fake.data = PatternImage(64);
  fake.allowWrite = false;
  fake.Install();
  u16 disk = Map("/dev/fakesdf", 14);
  // Unlike an image file or a volume, a disk that cannot be opened for writing is not tried again
  // for reading only.
  EXPECT_EQ(zrvtOpenDisk(0, disk, false, false), 5u);
  EXPECT_EQ(sti[0].storeType, ZRV_ST_UNUSED);
  EXPECT_EQ((u32)zrvStd[14].useCount, 0u);
  EXPECT_EQ((u32)zrvStd[14].handle, 0u);
  // An engine disk number that is not mapped is no device.
  EXPECT_EQ(zrvtOpenDisk(0, 20, false, false), (u32)ZRV_NO_DEVICE);
}

TEST_F(Disk, PhysicalReadRetriesOnlyIoErrors)
{
  OpenPatternDisk("/dev/fakesdg", 15, 64 * 32, {1, 64, 32});
  ASSERT_FALSE(HasFailure());
  // EIO and EINTR are tried again up to the number of attempts; EINVAL fails at once and counts no
  // retry.
  struct { u32 attempts; int fails; int err; QXRC rc; u32 retries; } cases[] = {
    {5, 2, EIO, 0, 2}, {5, 2, EINTR, 0, 2}, {3, 9, EIO, ZRV_READ_FAILED, 3},
    {5, 1, EINVAL, ZRV_READ_FAILED, 0}, {0, 0, EIO, ZRV_READ_FAILED, 0},
  };
  for (auto &t : cases) {
    zrva->readAttempts = t.attempts;
    fake.failReads = t.fails;
    fake.readErr = t.err;
    u32 before = (u32)sti[0].readRetries;
    EXPECT_EQ(zrvtReadPsn(0, 1, 1, Buf()), t.rc) << t.attempts << "/" << t.fails << "/" << t.err;
    EXPECT_EQ(sti[0].readRetries - before, t.retries);
    // Some rows leave failures unused, such as 6 of the 9 in the third one, which must not reach
    // the next read.
    fake.failReads = 0;
  }
  zrva->readAttempts = 1;
  // A read-only disk store is not written.
  EXPECT_EQ(zrvtSetReadOnly(0, false, true), 0u);
  EXPECT_EQ(zrvtWritePsn(0, 1, 1, Buf()), (u32)ZRV_READ_ONLY);
  EXPECT_EQ(fake.writes, 0u);
  EXPECT_EQ(zrvtSetReadOnly(0, false, false), 0u);
  EXPECT_EQ(zrvtWritePsn(0, 1, 1, Buf()), 0u);
  EXPECT_EQ(fake.writes, 1u);
}

TEST_F(Disk, ClosingAPartitionRemembersItsId)
{
  OpenPatternDisk("/dev/fakesdh", 16, 64 * 32, {1, 64, 32});
  ASSERT_FALSE(HasFailure());
  // Set by hand to make the store look like an opened partition; the close has to pass the number
  // on before it clears the store.
  sti[0].obj.partid = 5;
  zrva->autoPid = 1;
  EXPECT_EQ(zrvtClose(0), 0u);
  EXPECT_EQ(zrva->autoPid, 5);
}

TEST_F(Disk, VolumesWithAndWithoutGeometry)
{
  fake.data = PatternImage(5000);
  fake.geoErr = ENOTTY;
  fake.allowWrite = false;
  fake.Install();
  char fsname[QXFS_NAME_SIZE] = "";
  Capture out;
  ASSERT_EQ(zrvtOpenVolume(0, "/dev/fakevol1", fsname, true), 0u);
  EXPECT_NE(out.Stop().find("Read-only access  : /dev/fakevol1, writing not possible!\n"), std::string::npos);
  EXPECT_EQ(sti[0].storeType, ZRV_ST_VOLUME);
  EXPECT_EQ(sti[0].obj.objType, ZRV_OBJ_VOLUME);
  EXPECT_STREQ(sti[0].obj.drive, "/dev/fakevol1");
  EXPECT_EQ((u32)sti[0].Sectors, 5000u);
  EXPECT_EQ(zrvtGeoSectors(0), 32u);                 // the default volume geometry
  EXPECT_EQ(zrvtGeoHeads(0), 64u);
  // Without a reported geometry the cylinders are rounded up: 5000 sectors in cylinders of 2048
  // give 3.
  EXPECT_EQ(zrvtGeoCylinders(0), (5000u - 1) / 2048 + 1);
  EXPECT_EQ(zrvtLastPsn(0), 4999u);
  EXPECT_TRUE(zrvtGetReadOnly(0, nullptr));
  char d[ZRV_DESCR_SIZE];
  EXPECT_STREQ(zrvtStoreDescription2(0, d), "/dev/fakevol1 accessed as Volume, not Direct-Disk");

  fake.geoErr = 0;
  fake.geo = {3, 16, 63};                            // too few cylinders for the size
  fake.allowWrite = true;
  ASSERT_EQ(zrvtOpenVolume(0, "/dev/fakevol2", nullptr, false), 0u);
  EXPECT_EQ(zrvtGeoHeads(0), 16u);
  // With a reported geometry they are rounded down: 5000 / 1008 gives 4, in place of the 3
  // reported. The sector count stays 5000, so the sectors after the last full cylinder remain
  // reachable.
  EXPECT_EQ(zrvtGeoCylinders(0), 5000u / (16 * 63));
  EXPECT_EQ((u32)sti[0].Sectors, 5000u);
  EXPECT_FALSE(zrvtGetReadOnly(0, nullptr));
  EXPECT_EQ(fake.openHandles, 1);                    // the first volume was closed
}

TEST_F(Store, SwitchingEveryStoreToReadOnlyTellsWhy)
{
  zrva->batch = 1;
  zrva->readOnly = 0;
  Capture out;
  EXPECT_EQ(zrvtSwitch2ReadOnly("Internal tables reached maximum number of partitions", false, true), 0u);
  std::string text = out.Stop();
  EXPECT_NE(text.find("Access to ALL stores is limited to READONLY for safety now.\n\n"
                      "Reason: Internal tables reached maximum number of partitions\n"), std::string::npos) << text;
  // Stores without anything open are included.
  for (u32 i = 0; i < ZRV_STORES; i++) EXPECT_TRUE(zrvtGetReadOnly(i, nullptr));
  EXPECT_EQ(zrva->readOnly, 1u);
  Capture again;
  EXPECT_EQ(zrvtSwitch2ReadOnly("again", false, true), 0u);          // already read-only: no second message
  EXPECT_EQ(again.Stop(), "");
}

// ---- Texts ----

TEST_F(Disk, StoreTexts)
{
  fake.data = PatternImage(64 * 32);
  fake.geo = {1, 64, 32};
  fake.Install();
  u16 disk = Map("/dev/fakesda", 9);
  ASSERT_EQ(zrvtOpenDisk(1, disk, false, false), 0u);
  // Taken away after the disk is open, so that the image below is opened as a real file while
  // store 1 keeps its fake disk.
  FakeDisk::Remove();
  TempImage img(PatternImage(100));
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);

  char name[32];
  std::string base = strrchr(img.Path(), '/') + 1;
  // Store names fill a fixed width of 15 characters: shorter ones are padded with blanks and
  // longer ones are cut.
  base.resize(15, ' ');
  EXPECT_EQ(std::string(zrvtStoreName(0, name)), base);
  char expect[32];
  snprintf(expect, sizeof expect, "Disk%2hu         ", disk);
  EXPECT_STREQ(zrvtStoreName(1, name), expect);
  EXPECT_STREQ(zrvtStoreName(2, name), "Virt 0         ");
  EXPECT_STREQ(zrvtStoreName(3, name), "Invalid store 3");

  char d[ZRV_DESCR_SIZE];
  EXPECT_STREQ(zrvtStoreDescription1(0, d), "System  : Image, Raw sectors from file   size:0x00000064 =    50.0 KiB");
  snprintf(expect, sizeof expect, "%hu FDISK ", disk);
  EXPECT_EQ(std::string(zrvtStoreDescription1(1, d)),
            std::string("Other   : Whole  Physical  disk ") + expect + " size:0x00000800 =  1024.0 KiB");
  EXPECT_STREQ(zrvtStoreDescription1(2, d), "Other   : Unused, not assigned yet.      size:0xFFFFFFFF = --MAXIMUM--");
  EXPECT_STREQ(zrvtStoreDescription1(5, d), "Invalid store-number: 5!");
  // Limiting store 1 to a part of the disk changes its text from the whole disk to the base sector
  // and size of the area: 32 sectors, or 16 KiB.
  zrvtLogicalLimits(1, 32, 63);
  snprintf(expect, sizeof expect, "Pdisk %hu FDISK ", disk);
  EXPECT_EQ(std::string(zrvtStoreDescription1(1, d)),
            std::string("Other   : Base 0x00000020 ") + expect + " size:0x00000020 =    16.0 KiB");

  EXPECT_EQ(std::string(zrvtStoreDescription2(0, d)), std::string("Filename: ") + img.Path());
  snprintf(expect, sizeof expect, "Area of : disk %2hu name = ", disk);
  EXPECT_EQ(std::string(zrvtStoreDescription2(1, d)), std::string(expect) + "/dev/fakesda");
  EXPECT_EQ(std::string(zrvtStoreDescription2(2, d)), std::string(38, ' '));
  snprintf(expect, sizeof expect, "Disk %2hu : name = ", disk);
  // Numbers from 3 upwards stand for disks and not for stores, so 3 + disk describes the disk
  // itself without a store.
  EXPECT_EQ(std::string(zrvtStoreDescription2(3 + disk, d)), std::string(expect) + "/dev/fakesda");
  EXPECT_STREQ(zrvtStoreDescription2(3 + 23, d), "Invalid partitioned-media disk number");

  char t[ZRV_DESCR_SIZE];
  S_OBJINFO obj;
  EXPECT_EQ(zrvtQueryStoreType(0, &obj, t), (u32)ZRV_ST_IMAGE);
  EXPECT_EQ(obj.objType, ZRV_OBJ_IMAGE);
  // Store 0 is the default here and is called CURRENT; store 2 below is called alternate.
  EXPECT_EQ(std::string(t), std::string("CURRENT = ") + zrvtStoreDescription1(0, d) + "  Read/Write");
  zrvtQueryStoreType(2, nullptr, t);
  EXPECT_EQ(std::string(t), std::string("alternate ") + zrvtStoreDescription1(2, d) + "  Unused");
  // An invalid store number gives 255 as its type and still fills in a text.
  EXPECT_EQ(zrvtQueryStoreType(3, nullptr, t), 255u);
  EXPECT_STREQ(t, "Invalid store-number: 3");
  zrvtGetReadOnly(2, t);
  EXPECT_STREQ(t, "         ");
  EXPECT_FALSE(zrvtGetReadOnly(3, t));
  EXPECT_STREQ(t, "Invalid! ");

  Capture out;
  zrvtShowStoreInfo(0);
  std::string text = out.Stop();
  // One cylinder of 16065 sectors is 7.84 MiB, although the image has only 100 sectors.
  EXPECT_NE(text.find("Log geometry: Cyl :     1 H:255 S:63 = 7.84 MiB "), std::string::npos) << text;
  EXPECT_NE(text.find("Phys disk handle  : 0x"), std::string::npos);
  EXPECT_NE(text.find("Shared 1 times on disk nr: "), std::string::npos);
  EXPECT_NE(text.find(std::string("File/Dev. handle  : 0x")), std::string::npos);
  EXPECT_NE(text.find("Sectors / cluster : 1          sectorsize : 512  Sector read retries : 0\n"), std::string::npos);
}

TEST_F(Store, DefaultStoreAndItsObject)
{
  EXPECT_EQ(zrvtSetDefaultStore(2), 0u);
  EXPECT_EQ(zrvtGetDefaultStore(), 2u);
  // SINF follows the default store. A refused number must leave both as they were.
  EXPECT_EQ(zrva->SINF, &sti[2].obj);
  EXPECT_EQ(zrvtSetDefaultStore(3), (u32)ZRV_BAD_VALUE);
  EXPECT_EQ(zrvtGetDefaultStore(), 2u);
  EXPECT_STREQ(sti[1].obj.drive, "--");
  EXPECT_STREQ(sti[1].obj.fsname, "FDISK");
  EXPECT_EQ(zrvtSetReadOnly(3, false, true), (u32)ZRV_BAD_VALUE);
  zrvtIgnoreLockErr(1, 1);
  // The call returns the value it replaces: the first one here gives back the 1 set above, the
  // second the 0 set by the first.
  EXPECT_EQ(zrvtIgnoreLockErr(1, 0), 1u);
  EXPECT_EQ(zrvtIgnoreLockErr(1, 0), 0u);
  EXPECT_EQ(zrvtLocking(0, ZRV_LOCK, false, false), 0u);
  EXPECT_TRUE(zrvtCheckWriteAccess(0));
  EXPECT_EQ(zrvtSetDefaultStore(0), 0u);
}

}  // namespace

TEST_F(Store, EmptyImageFileHasNoSector)
{
  TempImage img(std::vector<u8>{});
  // Opening an empty file succeeds. Its last sector is reported as 0, as for a store of one
  // sector, so the limit check must go by the size to refuse sector 0.
  ASSERT_EQ(zrvtOpenFile(0, img.Path(), false), 0u);
  EXPECT_EQ(zrvtGetLogicalSize(0), 0u);
  EXPECT_EQ(zrvtReadPsn(0, 0, 1, Buf()), (u32)ZRV_SN_LIMIT);
  EXPECT_EQ(zrvtWritePsn(0, 0, 1, Buf()), (u32)ZRV_SN_LIMIT);
}
