// The media map: numbering, physical disk numbers, the display, removing
// entries and what happens to the stores on them; raw image disks and memory
// virtual disks made from sizes and from partition save files.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>
#include "engine/core/zrv.h"
#include "tests/unit/memdisk.h"

namespace {

// mkdtemp replaces the six X characters in place, so the template has to be a writable local array
// and not a string literal.
std::string tempDir()
{
  char tmpl[] = "/tmp/zrvmedia-XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

// Gives the file its size by seeking to the last byte and writing one zero there: for 10 MiB it
// seeks to 10485759. The bytes before it read back as zeros. With bytes 0 nothing is written and
// the file stays empty. The path is returned in every case, also after a failed open, which is
// only recorded as a test failure.
std::string makeFile(const std::string &path, u64 bytes)
{
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    if (bytes) {
      fseek(f, (long)(bytes - 1), SEEK_SET);
      fputc(0, f);
    }
    fclose(f);
  }
  return path;
}

// Each test starts with closed stores, an empty media map and its own directory, and leaves the
// engine the same way. The engine state is global, so whatever a test mounts or sets would
// otherwise show up in the next one.
struct MediaTest : EngineTest {
  std::string dir;
  void SetUp() override
  {
    EngineTest::SetUp();
    dir = tempDir();
    // The stores are reset before the media are unmounted, so that no store is still open on a
    // disk while its mapping is removed. TearDown keeps the same order.
    zrvtInitStoreInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
    // The unmount before this is called with false and is not asked to take physical disks. A map
    // built anew with a limit of 0 probes for none and so has no entries at all.
    EXPECT_EQ(zrvInitMediaMap(0), 0u);
    zrva->readOnly = 0;
    QxSetAnsiMode(0);
  }
  void TearDown() override
  {
    zrvtInitStoreInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
    // The template test installs its own command handler here; left in place it would also receive
    // the commands of later tests.
    zrva->FsCommand = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    EngineTest::TearDown();
  }
  // Runs f with stdout captured and returns the text. Calls must not be nested, because gtest
  // allows one stdout capture at a time. An ASSERT that fails inside the lambda leaves only the
  // lambda, and the test itself goes on after the call.
  static std::string quietly(const std::function<void()> &f)
  {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }
};

// Queries for a disk id that is not mapped give usable neutral values, so callers can print them
// without a check; only removal reports an error. Id 0 is refused by zrvDelMediaMapping even
// though zrvmUnmountMedium takes 0 as "all".
TEST_F(MediaTest, EmptyMapAnswersWithPlaceholders)
{
  EXPECT_EQ(pMediaMapped, 0u);
  EXPECT_STREQ(zrvDid2DeviceName(1), "/dev/null");
  EXPECT_EQ(zrvDid2DiskType(1), 0);
  EXPECT_EQ(zrvDid2RealDiskNr(1), 0u);
  EXPECT_EQ(zrvDelMediaMapping(0, false), (u32)ZRV_NOT_FOUND);
  EXPECT_EQ(zrvDelMediaMapping(1, false), (u32)ZRV_NOT_FOUND);
  EXPECT_EQ(zrvGetDiskCount(false), 0u);
}

TEST_F(MediaTest, PhysicalNumbersFollowTheNameAndStayUnique)
{
  // The wanted number comes from the 8th character of the name. For /dev/hdX it is 1 plus the
  // letter's offset from 'a', for /dev/sdX 9 plus it, for others 17 plus it, folded modulo 24.
  // Example: /dev/sdy gives 9 + 24 = 33, folded to 9, which /dev/sda holds, so it gets 2, the
  // lowest number not in use. /dev/nvme0n1 has 'm' there: 17 + 12 = 29, folded to 5.
  struct { const char *device; u16 nr; } cases[] = {
    {"/dev/hda", 1}, {"/dev/hdh", 8}, {"/dev/sda", 9}, {"/dev/sdh", 16},
    {"/dev/vd", 23},                 // shorter than 8 characters
    {"/dev/sdp", 24},                // 24 modulo 24: never number 0
    {"/dev/sdy", 2},                 // 9 like /dev/sda: the first free one instead
    {"/dev/sda", 9},                 // the same device keeps its number
    {"/dev/nvme0n1", 5},             // other names: 17..24 modulo 24
    {"/dev/nvme1n1", 3},             // the same letter at position 8: first free
  };
  // Disk ids are handed out in mapping order from 1, so this counter follows the id of the entry
  // just added. The row order of the table matters, since a first free number depends on the rows
  // before it.
  u16 disk = 0;
  for (auto &c : cases) {
    quietly([&] { ASSERT_EQ(zrvAddMediaMapping('p', 0, c.device, nullptr, false), 0u); });
    disk++;
    EXPECT_EQ(zrvDid2RealDiskNr(disk), c.nr) << c.device;
    EXPECT_EQ(zrvDid2DiskType(disk), 'p');
  }
  EXPECT_EQ(zrvGetPhysicalDisks(), disk);
  EXPECT_EQ(zrvCountPhysicalDisks(), disk);
  // The reverse lookup: 16 belongs to /dev/sdh, the fourth entry added. No entry holds 22, and the
  // answer 0 is never a disk id because ids start at 1.
  EXPECT_EQ(zrvRealDiskNr2Did(16), 4u);
  EXPECT_EQ(zrvRealDiskNr2Did(22), 0u);
  EXPECT_STREQ(pMediaMap[3].description, "Physical disk  9 (probably SCSI)");
  EXPECT_STREQ(pMediaMap[1].description, "Physical disk  1 (likely IDE/USB/PC-CARD)");
}

// The probe asks a replaced existence check: no real disk is opened.
std::set<std::string> fakeDisks;
// Every name the probe asked about, in order. Its last element shows where probing stopped.
std::vector<std::string> asked;
// Stands in for the real existence check: a device exists when its name is in fakeDisks, and each
// question is logged whatever the answer.
bool fakeExists(const char *name)
{
  asked.push_back(name);
  return fakeDisks.count(name) != 0;
}

TEST_F(MediaTest, ProbeFindsCurrentDiskNamesAfterIdeAndScsiWithinTheLimit)
{
  std::vector<std::string> names;
  zrvPhysCandidates(&names);
  // Position of a name in the candidate list. A name that is not in it gives names.size(), so a
  // result below the size means that it was found.
  auto at = [&](const char *n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_EQ(names.front(), "/dev/hda");
  EXPECT_EQ(at("/dev/sdh"), 15);
  EXPECT_LT(at("/dev/sdh"), at("/dev/vda"));
  for (const char *n : {"/dev/vdh", "/dev/xvda", "/dev/nvme0n1", "/dev/nvme1n1", "/dev/mmcblk0"}) {
    EXPECT_LT(at(n), (long)names.size()) << n;
  }
  // A set drops duplicates, so equal sizes mean that no candidate is listed twice. A repeated name
  // would be probed twice and could be mapped as two disks.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());

  // one virtio disk alone (the machines these builds run on)
  fakeDisks = {"/dev/vda"};
  ZRV_EXISTS_FUNC old = zrvSetDeviceExistsCheck(fakeExists);
  EXPECT_EQ(zrvInitMediaMap(24), 0u);
  EXPECT_EQ(zrvGetPhysicalDisks(), 1u);
  EXPECT_STREQ(zrvDid2DeviceName(1), "/dev/vda");
  EXPECT_EQ(zrvDid2RealDiskNr(1), 17u);

  // several kinds: map order is probe order, every number its own
  fakeDisks = {"/dev/sda", "/dev/vda", "/dev/vdb", "/dev/xvda", "/dev/xvdb",
               "/dev/nvme0n1", "/dev/nvme1n1", "/dev/nvme1n2", "/dev/mmcblk0", "/dev/mmcblk1"};
  EXPECT_EQ(zrvInitMediaMap(24), 0u);
  const char *order[] = {"/dev/sda", "/dev/vda", "/dev/vdb", "/dev/xvda", "/dev/xvdb",
                         "/dev/nvme0n1", "/dev/nvme1n1", "/dev/nvme1n2", "/dev/mmcblk0", "/dev/mmcblk1"};
  ASSERT_EQ(zrvGetPhysicalDisks(), std::size(order));
  // Several of these names want the same number: /dev/xvda and /dev/xvdb both have 'd' as 8th
  // character and want 17 + 3 = 20, and both nvme1 names want the 5 of /dev/nvme0n1. The set has
  // ten members only if each clash was resolved to a different number.
  std::set<u16> numbers;
  for (u16 d = 1; d <= std::size(order); d++) {
    EXPECT_STREQ(zrvDid2DeviceName(d), order[d - 1]);
    u16 nr = zrvDid2RealDiskNr(d);
    EXPECT_GE(nr, 1u);
    EXPECT_LE(nr, 24u);
    numbers.insert(nr);
  }
  EXPECT_EQ(numbers.size(), std::size(order));
  EXPECT_EQ(zrvDid2RealDiskNr(1), 9u);     // sda
  EXPECT_EQ(zrvDid2RealDiskNr(3), 18u);    // vdb
  EXPECT_EQ(zrvDid2RealDiskNr(4), 20u);    // xvda: 'd' at position 8

  // the -d limit: probing stops once that many disks are mapped
  asked.clear();
  EXPECT_EQ(zrvInitMediaMap(2), 0u);
  EXPECT_EQ(zrvGetPhysicalDisks(), 2u);
  EXPECT_STREQ(zrvDid2DeviceName(2), "/dev/vda");
  // /dev/sda and /dev/vda fill the limit of 2, so no name after /dev/vda may have been asked for.
  // With a limit of 0 below, not even the first one is.
  EXPECT_EQ(asked.back(), "/dev/vda");
  asked.clear();
  EXPECT_EQ(zrvInitMediaMap(0), 0u);
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(zrvGetPhysicalDisks(), 0u);

  // The check is global to the engine and has to be put back, or later tests would go on probing
  // the fake names.
  zrvSetDeviceExistsCheck(old);
  fakeDisks.clear();
}

// A system that numbers its disks: those before the first gap are mapped,
// their partitioning read and disk 1 opened as the current object, all at
// start-up; with no disk to map nothing is opened.
TEST_F(MediaTest, NumberedDisksAreMappedReadAndDiskOneSelected)
{
  FakeDisk disk;
  // 2000 sectors of 512 bytes, enough for the partition that starts at sector 63 and ends at 1062.
  disk.data.assign(2000 * 512, 0);
  const PtSector mbr = PtSector().entry(0, 0x06, 63, 1000);   // one FAT16 primary
  memcpy(disk.data.data(), mbr.s, sizeof mbr.s);
  disk.Install();
  fakeDisks = {"/dev/hda", "/dev/hdb", "/dev/hdd"};   // a gap after the second
  ZRV_EXISTS_FUNC old = zrvSetDeviceExistsCheck(fakeExists);
  u32 store = zrvtGetDefaultStore();

  // Limit and expected number of disks. A limit of 24 gives 2, not 3: probing ends at the missing
  // /dev/hdc, so /dev/hdd behind the gap is not reached.
  struct {
    u32 max;
    u16 mapped;
  } cases[] = {{0, 0}, {1, 1}, {24, 2}};
  for (auto &c : cases) {
    // Everything the previous case left behind is undone first: open stores, the map, the
    // partition data and the current disk number. Otherwise the values checked after the call
    // could be those of the case before.
    zrvtInitStoreInfo();
    EXPECT_EQ(zrvInitMediaMap(0), 0u);
    zrvFreeDiskInfo();
    zrva->SINF->disknr = 0;
    disk.opens = 0;
    disk.lastName.clear();
    zrvMapNumberedDisks(c.max);
    EXPECT_EQ(pMediaMapped, c.mapped) << c.max;
    if (c.mapped == 0) {
      EXPECT_EQ(disk.opens, 0u);
      EXPECT_EQ(u16(zrva->SINF->disknr), 0u);
      EXPECT_EQ(sti[store].storeType, ZRV_ST_UNUSED);
      continue;
    }
    // Every mapped name leads to the same fake contents with one primary partition, so there are
    // as many partitions as mapped disks.
    EXPECT_EQ(zrvPartitions(), c.mapped) << c.max;
    EXPECT_EQ(u16(zrva->SINF->disknr), 1u) << c.max;
    EXPECT_EQ(u16(sti[store].DiskId), 1u);
    // With two disks mapped this shows the order: both are read first, then disk 1 is opened again
    // as the current object, which makes it the last name opened.
    EXPECT_EQ(disk.lastName, "/dev/hda");
    u8 sector[512];
    ASSERT_EQ(zrvtReadPsn(store, 0, 1, sector), 0u);
    // The partition table starts at offset 446 of the MBR and the type is byte 4 of an entry, so
    // this is the type of the first one, as written above.
    EXPECT_EQ(sector[446 + 4], 0x06);
  }
  // The last case leaves the default store open on the fake disk, so it is closed before that disk
  // goes out of scope.
  zrvtInitStoreInfo();
  zrvSetDeviceExistsCheck(old);
  fakeDisks.clear();
}

TEST_F(MediaTest, DeviceNamesOfAnyLengthAreKeptWhole)
{
  // More than 300 characters, so a fixed short name buffer anywhere on the way would show up as a
  // cut name.
  std::string longName = "/dev/disk/by-id/" + std::string(300, 'x') + "-part1";
  ASSERT_EQ(zrvAddMediaMapping('p', 0, longName.c_str(), "my disk", false), 0u);
  EXPECT_EQ(std::string(zrvDid2DeviceName(1)), longName);
  EXPECT_STREQ(pMediaMap[1].description, "my disk");
  // a name without device text is made up from the -D letter and the number
  ASSERT_EQ(zrvAddMediaMapping('p', 3, "", nullptr, false), 0u);
  EXPECT_STREQ(zrvDid2DeviceName(2), "/dev/hdc");
}

TEST_F(MediaTest, TwentyFourDisksAndNoMore)
{
  for (u16 i = 0; i < 24; i++) {
    char dev[32];
    // i / 26 stays 0 here, so the names run from /dev/sdaa to /dev/sdxa and the 8th character from
    // 'a' to 'x'. The wanted numbers 9 to 32 fold to 9 to 24 and then 1 to 8, so all 24 are used
    // without a clash.
    snprintf(dev, sizeof dev, "/dev/sd%c%c", 'a' + i % 26, 'a' + i / 26);
    ASSERT_EQ(zrvAddMediaMapping('p', 0, dev, nullptr, false), 0u) << i;
  }
  EXPECT_EQ(zrvAddMediaMapping('p', 0, "/dev/sdz", nullptr, false), (u32)ZRV_NOT_FOUND);
  EXPECT_EQ(pMediaMapped, 24u);
  // 24 physical numbers, each its own
  std::set<u16> numbers;
  for (u16 d = 1; d <= 24; d++) numbers.insert(zrvDid2RealDiskNr(d));
  EXPECT_EQ(numbers.size(), 24u);
  // The set is ordered, so its first and last members are the lowest and highest number. With 24
  // different values between 1 and 24, none is left out.
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), 24u);
  // unmount all: every mapping goes, the physical ones too
  quietly([] { EXPECT_EQ(zrvmUnmountMedium(0, true), 0u); });
  EXPECT_EQ(pMediaMapped, 0u);
  EXPECT_EQ(zrvGetPhysicalDisks(), 0u);
}

TEST_F(MediaTest, RemovingALowerDiskRenumbersTheLaterOnesAndTheirStores)
{
  u16 v1 = 0, v2 = 0, v3 = 0;
  ASSERT_EQ(zrvMakeVirtualDisk(10, 16, 63, &v1), 0u);
  ASSERT_EQ(zrvMakeVirtualDisk(20, 16, 63, &v2), 0u);
  ASSERT_EQ(zrvMakeVirtualDisk(30, 16, 63, &v3), 0u);
  ASSERT_EQ(zrvAddMediaMapping('v', v1, nullptr, "one", false), 0u);
  ASSERT_EQ(zrvAddMediaMapping('v', v2, nullptr, "two", false), 0u);
  ASSERT_EQ(zrvAddMediaMapping('v', v3, nullptr, "three", false), 0u);
  // One store sits on the disk that will be removed and one on the disk behind it, so both effects
  // can be told apart: store 1 has to be closed and store 2 has to follow its disk from id 3 to id
  // 2.
  ASSERT_EQ(zrvtOpenDisk(1, 2, false, false), 0u);     // store 1 on disk 2
  ASSERT_EQ(zrvtOpenDisk(2, 3, false, false), 0u);     // store 2 on disk 3
  u8 data[512];
  memset(data, 0x33, sizeof data);
  ASSERT_EQ(zrvtWritePsn(2, 5, 1, data), 0u);

  std::string out = quietly([] { EXPECT_EQ(zrvDelMediaMapping(2, true), 0u); });
  EXPECT_NE(out.find("\nRemoving partitionable media mapping for:\n"), std::string::npos) << out;
  EXPECT_EQ(pMediaMapped, 2u);
  EXPECT_STREQ(pMediaMap[2].description, "three");
  EXPECT_EQ(zrvGetVirtualDisks(), 2u);
  EXPECT_EQ(u32(zrvvdisk[v2].stored), 0u);                 // its memory is gone
  EXPECT_EQ(sti[1].storeType, ZRV_ST_UNUSED);         // the store on it was closed
  // The disk id is held in two places, the store's DiskId and the disknr of its current object.
  // Both have to move together.
  EXPECT_EQ(u16(sti[2].DiskId), 2u);                       // still on "three"
  EXPECT_EQ(u16(sti[2].obj.disknr), 2u);
  u8 back[512];
  ASSERT_EQ(zrvtReadPsn(2, 5, 1, back), 0u);
  // The pattern written through store 2 before the removal is read back through it after, so the
  // store still reaches the same memory and not just a disk with the right number.
  EXPECT_EQ(back[0], 0x33);
  EXPECT_EQ(zrvDelMediaMapping(3, false), (u32)ZRV_NOT_FOUND);
}

// An MBR with primaries at the given starts, 1000 sectors each.
void writeMbr(u16 disk, std::initializer_list<u32> starts)
{
  PtSector mbr;
  int i = 0;
  for (u32 start : starts) mbr.entry(i++, 0x83, start, 1000);
  // Store 0 is borrowed for the write and closed again, so the caller finds it free. A failed
  // ASSERT here returns only from this helper, not from the calling test.
  ASSERT_EQ(zrvtOpenDisk(0, disk, false, false), 0u);
  ASSERT_EQ(zrvtWritePsn(0, 0, 1, mbr.s), 0u);
  EXPECT_EQ(zrvtClose(0), 0u);
}

TEST_F(MediaTest, StoresOnLaterDisksKeepTheirPartition)
{
  std::string out = quietly([] {
    ASSERT_EQ(zrvmCreateVirtualDisk(4, "10", "16", "63"), 0u);
    ASSERT_EQ(zrvmCreateVirtualDisk(4, "10", "16", "63"), 0u);
  });
  writeMbr(1, {63, 2000});
  writeMbr(2, {5000});
  ASSERT_EQ(zrvReadDiskInfo(0), 0u);
  // Partition ids run on across the disks: 1 and 2 are on disk 1, and 3 is the single one on disk
  // 2, which the start sector 5000 confirms.
  ASSERT_EQ(zrvPartitions(), 3u);
  ASSERT_EQ(zrvGetPartInfo(3)->basePsn, 5000u);
  ASSERT_EQ(zrvtOpenDisk(1, 2, false, false), 0u);
  sti[1].obj.partid = 3;                           // partition 3 selected in store 1
  // Removing disk 1 takes partitions 1 and 2 with it. Disk 2 becomes disk 1 and its partition 3
  // becomes partition 1, so a store that kept the old id would point to a partition that no longer
  // exists.
  quietly([] { EXPECT_EQ(zrvmUnmountMedium(1, false), 0u); });
  EXPECT_EQ(u16(sti[1].obj.disknr), 1u);
  EXPECT_EQ(u16(sti[1].obj.partid), 1u);           // the same partition, its new id
  ASSERT_NE(zrvGetPartInfo(1), nullptr);
  EXPECT_EQ(zrvGetPartInfo(1)->basePsn, 5000u);
  sti[1].obj.partid = 0;
}

TEST_F(MediaTest, MapDisplay)
{
  ASSERT_EQ(zrvAddMediaMapping('p', 0, "/dev/sdb", "Backup disk", false), 0u);
  std::string longText(100, 'd');
  // The letters repeat a to z, so neighbouring positions differ and the expected output shows
  // exactly which part of the text was cut out.
  for (int i = 0; i < 100; i++) longText[i] = (char)('a' + i % 26);
  u16 v = 0;
  ASSERT_EQ(zrvMakeVirtualDisk(10, 16, 63, &v), 0u);
  ASSERT_EQ(zrvAddMediaMapping('v', v, nullptr, longText.c_str(), false), 0u);
  // The cut of long descriptions is checked for this width. The columns before the text take 20
  // characters, and 12 + 2 + 45 = 59 remain for the text, 79 in all. Of the 100 characters, the
  // first 12 and the last 45 are shown with two dots between them.
  zrva->dispWidth = 80;
  std::string out = quietly([] { zrvShowMediaMap(0, 0); });
  EXPECT_EQ(out,
            "\nDisk  Zarvo  Disk   Image filename or\n"
            " id   type    nr    Linux device, and optional partionable media description\n"
            "====  =====  ====   ===========================================================\n"
            "  1   Phys    10    /dev/sdb          Backup disk\n"
            "  2   Virt     " + std::to_string(v) + "    " + longText.substr(0, 12) + ".." + longText.substr(55) + "\n"
            "\n");
  EXPECT_EQ(longText.substr(55).size(), 45u);
  out = quietly([] { zrvShowMediaMap(2, 99); });      // last capped at the count
  EXPECT_EQ(out.find("Phys"), std::string::npos);
  EXPECT_NE(out.find("Virt"), std::string::npos);
  out = quietly([] { zrvGetDiskCount(true); });
  EXPECT_EQ(out, "Number of disks   : 2, with 1 physical, 1 virtual and 0 images\n\n");
}

TEST_F(MediaTest, RawImageDiskFromAFile)
{
  // The name has a space on purpose: the path must arrive whole in the map and in the image's own
  // record.
  std::string img = makeFile(dir + "/disk one.img", 10u << 20);
  // Opened with r+ because w would truncate the file and lose its 10 MiB size. The text goes to
  // byte 3584, the start of sector 7.
  FILE *f = fopen(img.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  fseek(f, 512 * 7, SEEK_SET);
  fputs("sector seven", f);
  fclose(f);

  std::string out = quietly([&] { EXPECT_EQ(zrvmCreateRawImageDisk(img.c_str()), 0u); });
  // 10 MiB are 20480 sectors, and a cylinder of 255 * 63 has 16065. That is 1.27 cylinders,
  // rounded up to 2 so that the end of the file is still inside the geometry.
  EXPECT_NE(out.find("\nNew RawImage disk : I1 created as disknr: 1 with Geo Cyl:    2 H:255 S:63\n"),
            std::string::npos) << out;
  EXPECT_EQ(zrvDid2DiskType(1), 'r');
  EXPECT_EQ(zrvGetPmImageDisks(), 1u);
  EXPECT_EQ(std::string(pMediaMap[1].description), img);
  EXPECT_EQ(sti[0].storeType, ZRV_ST_UNUSED);          // store 0 gave the file away

  char name[ZRV_NAME_SIZE];
  u32 handle = 0, c = 0, h = 0, s = 0;
  ASSERT_EQ(zrvGetIrawGeoHandle(1, name, &handle, &c, &h, &s), 0u);
  EXPECT_EQ(std::string(name), img);
  EXPECT_EQ(c, 2u);
  EXPECT_TRUE(zrvDevValid(handle));

  ASSERT_EQ(zrvtOpenDisk(1, 1, false, false), 0u);
  u8 back[512];
  ASSERT_EQ(zrvtReadPsn(1, 7, 1, back), 0u);
  EXPECT_EQ(memcmp(back, "sector seven", 12), 0);

  // One unmount has to undo all of it: the file handle, the store opened on the disk and the
  // image's slot. The checks below take these one by one, and a second removal of the slot reports
  // that there is no device.
  quietly([] { EXPECT_EQ(zrvmUnmountMedium(1, false), 0u); });
  EXPECT_FALSE(zrvDevValid(handle));                   // the file is closed
  EXPECT_EQ(sti[1].storeType, ZRV_ST_UNUSED);          // and no store keeps it
  EXPECT_EQ(zrvGetPmImageDisks(), 0u);
  EXPECT_EQ(zrvGetIrawGeoHandle(1, name, &handle, &c, &h, &s), (u32)ZRV_NO_DEVICE);
  EXPECT_EQ(zrvRemoveRawImageDisk(1), (u32)ZRV_NO_DEVICE);
}

TEST_F(MediaTest, RawImageFilesThatCannotBeUsed)
{
  std::string out = quietly([&] {
    // The return code 2 is ENOENT, passed on from the failed open. For a directory only a nonzero
    // code is required, together with the system's text for it.
    EXPECT_EQ(zrvmCreateRawImageDisk((dir + "/missing.img").c_str()), 2u);
    EXPECT_NE(zrvmCreateRawImageDisk(dir.c_str()), 0u);
  });
  EXPECT_NE(out.find("missing.img' cannot be opened: No such file or directory"), std::string::npos) << out;
  EXPECT_NE(out.find("cannot be opened: Is a directory"), std::string::npos) << out;
  EXPECT_EQ(pMediaMapped, 0u);
  EXPECT_EQ(zrvGetPmImageDisks(), 0u);
}

TEST_F(MediaTest, ReadOnlyRunMountsImagesReadOnly)
{
  std::string img = makeFile(dir + "/ro.img", 1u << 20);
  // The flag is set only while the image is mounted and cleared before the write. The write must
  // then be refused because of how the file was opened, not because of the flag's current value.
  zrva->readOnly = 1;
  quietly([&] { ASSERT_EQ(zrvmCreateRawImageDisk(img.c_str()), 0u); });
  zrva->readOnly = 0;
  ASSERT_EQ(zrvtOpenDisk(1, 1, false, false), 0u);
  u8 data[512] = {1, 2, 3};
  EXPECT_NE(zrvtWritePsn(1, 0, 1, data), 0u);          // the file itself refuses
  FILE *f = fopen(img.c_str(), "rb");
  // Filled with 9 beforehand, so the 0 expected below can only come from the file. A write that
  // got through would have left 1 there.
  u8 first[3] = {9, 9, 9};
  ASSERT_EQ(fread(first, 1, 3, f), 3u);
  fclose(f);
  EXPECT_EQ(first[0], 0);
}

TEST_F(MediaTest, VirtualDiskFromASize)
{
  // 100 MiB are 204800 sectors; divided by 16065 that is 12.75, rounded up to 13 cylinders. The
  // first argument counts the command word too, so 4 means size, heads and sectors are all given.
  std::string out = quietly([] { EXPECT_EQ(zrvmCreateVirtualDisk(4, "100", "255", "63"), 0u); });
  EXPECT_NE(out.find("\nNew virtual disk  : V1 created as disknr: 1 with Geo Cyl:   13 H:255 S:63\n"),
            std::string::npos) << out;
  EXPECT_STREQ(pMediaMap[1].description, "Using size/geo : 100 255 63");
  u32 c, h, s;
  ASSERT_EQ(zrvGetVdiskGeometry(zrvDid2RealDiskNr(1), &c, &h, &s), 0u);
  EXPECT_EQ(c, 13u);

  // A plain size is in MiB, while ",c" gives the cylinders directly, so "100,c" stays 100. 10 MiB
  // at 16 * 63 = 1008 sectors per cylinder is 20.3, rounded up to 21. 1048576 MiB are 2^31 sectors
  // and still fit; 2097152 MiB are 2^32, one more than a 32-bit count can hold. Rows with a
  // nonzero rc leave the geometry columns at 0, which are not looked at.
  struct { u32 argc; const char *size, *heads, *sects; QXRC rc; u32 cyl, hh, ss; } cases[] = {
    {2, "100", "", "", 0, 13, 255, 63},         // geometry of the current store
    {3, "10", "16", "", 0, 21, 16, 63},
    {4, "1048576", "255", "63", 0, 133675, 255, 63},   // 1 TiB
    {4, "100,c", "16", "32", 0, 100, 16, 32},
    {4, "2097152", "255", "63", ZRV_BAD_VALUE, 0, 0, 0},   // beyond 32-bit sectors
    {4, "100", "0", "63", ZRV_BAD_VALUE, 0, 0, 0},
    {4, "100", "abc", "63", ZRV_BAD_VALUE, 0, 0, 0},
    {4, "100", "255", "99999999999", ZRV_BAD_VALUE, 0, 0, 0},
    {4, "0", "255", "63", ZRV_BAD_VALUE, 0, 0, 0},
  };
  for (auto &t : cases) {
    u16 before = pMediaMapped;
    quietly([&] { EXPECT_EQ(zrvmCreateVirtualDisk(t.argc, t.size, t.heads, t.sects), t.rc) << t.size; });
    if (t.rc != 0) {
      // A refused size or geometry must not leave an entry in the map.
      EXPECT_EQ(pMediaMapped, before) << t.size;
      continue;
    }
    ASSERT_EQ(pMediaMapped, before + 1);
    // A new disk is added at the end of the map, so its id equals the count. The physical number
    // of a virtual disk is its slot, which is what the geometry query takes.
    ASSERT_EQ(zrvGetVdiskGeometry(zrvDid2RealDiskNr(pMediaMapped), &c, &h, &s), 0u);
    EXPECT_EQ(c, t.cyl) << t.size;
    EXPECT_EQ(h, t.hh) << t.size;
    EXPECT_EQ(s, t.ss) << t.size;
  }
}

TEST_F(MediaTest, VirtualDisksAreLimitedToTheirSlotsAndTheMap)
{
  // Counts the disks made until the first refusal, whose code stays in rc. The slots run out at
  // 23, one before the map's 24 entries, so the error is about the slot and not about the map.
  u16 made = 0;
  QXRC rc = 0;
  std::string out = quietly([&] {
    while ((rc = zrvmCreateVirtualDisk(4, "1", "16", "63")) == 0) made++;
  });
  EXPECT_EQ(made, 23u);
  EXPECT_EQ(rc, (u32)ZRV_NO_DEVICE);
  EXPECT_NE(out.find("No free virtual disk slot"), std::string::npos);
  std::string img = makeFile(dir + "/one.img", 1u << 20);
  quietly([&] { EXPECT_EQ(zrvmCreateRawImageDisk(img.c_str()), 0u); });   // the 24th disk
  out = quietly([&] { EXPECT_EQ(zrvmCreateRawImageDisk(img.c_str()), (u32)ZRV_NOT_FOUND); });
  EXPECT_NE(out.find("The media map is full"), std::string::npos) << out;
  EXPECT_EQ(pMediaMapped, 24u);
  // The second image file could be opened, but there was no map entry for it. The count of 1 shows
  // that its image slot was given back.
  EXPECT_EQ(zrvGetPmImageDisks(), 1u);                 // nothing half-made
}

TEST(TemplateList, NameBesideTheTemplate)
{
  // The ".pd" of the extension becomes ".sn" and the digits after it are kept, also two of them.
  // Dots in directory names do not count, so "dir.x/noext" has no extension, and ".p" is too short
  // to be changed; both make the function return false.
  struct { const char *templ; const char *list; } cases[] = {
    {"backup.pd1", "backup.sn1"},
    {"./dir.v2/backup.pd3", "./dir.v2/backup.sn3"},   // not the first "." of the path
    {"/a.b/c.d/save.pd12", "/a.b/c.d/save.sn12"},
    {"dir.x/noext", nullptr},
    {"dir/x.p", nullptr},
  };
  for (auto &c : cases) {
    char out[64];
    // The output is compared only when a name was expected and produced; after false nothing is
    // assumed about its contents.
    bool ok = zrvmTemplateListName(c.templ, out, sizeof out);
    EXPECT_EQ(ok, c.list != nullptr) << c.templ;
    if (ok && c.list) {
      EXPECT_STREQ(out, c.list);
    }
  }
}

// A partition save file header: text, 0x1A at 383, the disk record at 384.
std::string makeTemplate(const std::string &path, u32 cyl, u32 heads, u32 sects, u32 cylSize)
{
  // The fields are copied with memcpy because the offsets follow the file layout and not the
  // alignment of a u32: 426 is not a multiple of 4. Relative to the disk record at 384, the
  // cylinders, heads, sectors and cylinder size are at 16, 20, 24 and 42. Bytes not set here stay
  // zero.
  u8 header[512] = {};
  const char *text = "Saved disk sectors (MBR, EBR, BOOTREC, no LVM)\r\n"
                     "Zarvo Linux; version 1.23 2024-01-01\r\n";
  memcpy(header, text, strlen(text));
  header[383] = 0x1A;
  memcpy(header + 400, &cyl, 4);
  memcpy(header + 404, &heads, 4);
  memcpy(header + 408, &sects, 4);
  memcpy(header + 426, &cylSize, 4);
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(header, 1, sizeof header, f);
  fclose(f);
  return path;
}

std::string lastCommand;
// Takes the place of the engine's command handler and runs nothing. It ignores the raw command
// text and rebuilds the line from the parsed arguments, with each one in its own brackets, so a
// path split at a space would show as two pairs. Returning 0 tells the caller that the command
// succeeded.
QXRC recordCommand(const char *)
{
  lastCommand = QxaArg(0);
  for (u32 i = 1; i < QxaGetArgc(QXA_CUR); i++) lastCommand += std::string(" [") + QxaArg(i) + "]";
  if (QxaOption(QXA_CUR, 'd')) lastCommand += " -d";
  return 0;
}

TEST_F(MediaTest, VirtualDiskFromATemplate)
{
  makeTemplate(dir + "/save.x.pd3", 500, 255, 63, 16065);
  makeFile(dir + "/save.x.sn3", 10);
  zrva->FsCommand = zrvCommandSlot<recordCommand>;      // the commands that the mount runs
  // The name is given without its extension and has a dot of its own. The mount has to find ".pd3"
  // beside it and must not take ".x" for the extension.
  std::string base = dir + "/save.x";
  std::string out = quietly([&] { EXPECT_EQ(zrvmCreateVirtualDisk(2, base.c_str(), "", ""), 0u); });
  u32 c, h, s;
  ASSERT_EQ(zrvGetVdiskGeometry(zrvDid2RealDiskNr(1), &c, &h, &s), 0u);
  EXPECT_EQ(c, 500u);
  EXPECT_EQ(h, 255u);
  EXPECT_EQ(s, 63u);
  EXPECT_EQ(std::string(pMediaMap[1].description), base + ".pd3");
  EXPECT_NE(out.find("Run PRESTORE from : " + base + ".pd3 to new Virtual disk V1 (disk 1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Run  IMPORT  from : " + base + ".sn3"), std::string::npos) << out;
  // Only the latest command is kept, so this also shows that the import was the last one run for
  // the mount.
  EXPECT_EQ(lastCommand, "import [" + base + ".sn3] -d");   // one quoted item, -data

  out = quietly([&] { EXPECT_EQ(zrvmCreateVirtualDisk(2, (dir + "/none").c_str(), "", ""), (u32)ZRV_NOT_FOUND); });
  EXPECT_NE(out.find("Virtual template file *.PDx for '" + dir + "/none' not found\n"), std::string::npos) << out;

  // Three headers that must be refused: a cylinder size of 0; one of 16000 where 255 * 63 gives
  // 16065; and one that agrees with itself, but whose 268435456 cylinders come to far more sectors
  // than 32 bits can count.
  makeTemplate(dir + "/zero.pd1", 500, 255, 63, 0);
  makeTemplate(dir + "/odd.pd1", 500, 255, 63, 16000);
  makeTemplate(dir + "/huge.pd1", 0x10000000, 255, 63, 16065);
  for (const char *bad : {"zero", "odd", "huge"}) {
    out = quietly([&] { EXPECT_EQ(zrvmCreateVirtualDisk(2, (dir + "/" + bad).c_str(), "", ""), (u32)ZRV_INCONSISTENT) << bad; });
    EXPECT_NE(out.find("File may be damaged in transport (CR/LF translation ?)\n"), std::string::npos) << out;
  }
  // The loop ended with "huge", so its output is not the one wanted here. The "odd" template is
  // mounted again to check the message with the numbers that do not agree.
  out = quietly([&] { (void)zrvmCreateVirtualDisk(2, (dir + "/odd").c_str(), "", ""); });   // its message is checked
  EXPECT_NE(out.find("Invalid GEO '500 255 * 63 = 16000 'in template '" + dir + "/odd.pd1'\n"), std::string::npos) << out;
  // Only the first template became a disk; the missing one and the damaged ones left nothing in
  // the map.
  EXPECT_EQ(pMediaMapped, 1u);
}

}  // namespace
