// FDISK argument parsing: mcs-numbers, disk and partition specifications,
// partition types, sizes, cylinders, locations and the positions of new
// partitions in free-space areas.
#include <gtest/gtest.h>
#include <string>
#include "engine/core/zrv.h"
#include "tests/unit/zrvtestutil.h"
#include "engine/partition/zrvpart.h"
#include "tests/unit/partmodel.h"

using partmodel::Part;

namespace {

// ---------------------------------------------------------------------------
// mcs-numbers

TEST(McsNumber, PrefixDigitsFormatAndUnit)
{
  struct {
    const char *text;
    QXRC rc;
    u32 value;
    const char *prefix;
    char format;
    char unit;
  } cases[] = {
    {"+50,c", 0, 50, "+", 'd', 'c'},
    {"@1,g", 0, 1, "@", 'd', 'g'},
    {"1fc,xs", 0, 0x1FC, "", 'x', 's'},
    {"100", 0, 100, "", 'd', 'm'},              // plain: decimal MiB
    {"0x100", 0, 0x100, "", 'x', 'm'},
    {"{12,t", 0, 12, "{", 'd', 't'},
    {"-7,k", 0, 7, "-", 'd', 'k'},
    {"}", ZRV_BAD_VALUE, 0, "}", 'd', 'm'},     // no digits: no number
    {"4294967295,s", 0, 0xFFFFFFFFu, "", 'd', 's'},
    {"4294967296,s", ZRV_BAD_VALUE, 0, "", 'd', 's'},   // never wrapped to 0
    {"ffffffff1,xs", ZRV_BAD_VALUE, 0, "", 'x', 's'},
  };
  for (auto &c : cases) {
    S_MCSNUMBER rec;
    zrvMcsPreset(&rec, "+-*@{}");
    QXRC rc = zrvParseNumValue(c.text, &rec);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      EXPECT_EQ(rec.value, c.value) << c.text;
    }
    EXPECT_STREQ(rec.prefix, c.prefix) << c.text;
    EXPECT_EQ(rec.format[0], c.format) << c.text;
    EXPECT_EQ(rec.format[1], 0) << c.text;
    EXPECT_EQ(rec.unit[0], c.unit) << c.text;
  }
}

TEST(McsNumber, WholeCylindersOfAGeometry)
{
  struct { const char *text; u32 heads, sects; QXRC rc; u32 cyl; } cases[] = {
    {"100", 255, 63, 0, 13},                 // 204800 sectors
    {"100,c", 255, 63, 0, 100},
    {"16065,s", 255, 63, 0, 1},
    {"16066,s", 255, 63, 0, 2},
    {"1,g", 255, 63, 0, 131},
    {"2,t", 16, 63, 0, 1},
    {"1008,k", 16, 63, 0, 2},
    {"1048576", 255, 63, 0, 133675},         // 1 TiB
    {"10", 0, 63, ZRV_BAD_VALUE, 0},         // no geometry to divide by
    {"10", 255, 0, ZRV_BAD_VALUE, 0},
    {"4294967295,g", 1, 1, ZRV_BAD_VALUE, 0},
  };
  for (auto &c : cases) {
    S_MCSNUMBER rec;
    zrvMcsPreset(&rec, "");
    QXRC rc = zrvParseCylinderSize(c.text, c.heads, c.sects, 512, &rec);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      EXPECT_EQ(rec.value, c.cyl) << c.text;
    }
  }
}

// ---------------------------------------------------------------------------
// Disk and partition specifications

struct SpecTest : EngineTest {
  void SetUp() override
  {
    EngineTest::SetUp();
    // disk 1: PIDs 1..3, disk 2: PIDs 4..6, disk 3: none
    static const Part parts[] = {
      {1, 63, 999, true, 0, "C:", 0}, {1, 1000, 1999, true, 0, "", 0}, {1, 2000, 2999, true, 0, "F:", 0},
      {2, 63, 999, true, 0, "D:", 0}, {2, 1000, 1999, true, 0, "", 0}, {2, 2063, 2999, false, 2000, "E:", 0},
    };
    partmodel::build(3, 16, 63, 100, parts, 6);
    zrvtInitStoreInfo();
    zrva->SINF->disknr = 2;
    zrva->SINF->partid = 0;
    zrva->autoPid = 5;
  }
  void TearDown() override
  {
    zrva->SINF->disknr = 0;
    zrvFreeDiskInfo();
    while (QxaDropParsedCommand(false)) {}
    EngineTest::TearDown();
  }
};

TEST_F(SpecTest, DiskSpecifications)
{
  struct { const char *text; u16 disk; QXRC rc; } cases[] = {
    {"*", ZRV_ALL_DISKS, 0}, {"0", ZRV_ALL_DISKS, 0},
    {"00", 2, 0},              // a zero that is not "0": the current disk
    {".", 2, 0}, {"", 2, 0}, {nullptr, 2, 0},
    {"abc", ZRV_BAD_DISKNR, ZRV_BAD_VALUE},     // no number: never the current disk
    {"1x", ZRV_BAD_DISKNR, ZRV_BAD_VALUE},      // nor disk 1
    {"3", 3, 0}, {"24", 24, 0},
    {"65535", ZRV_ALL_DISKS, 0},
    {"65536", ZRV_BAD_DISKNR, ZRV_BAD_VALUE},
    {"65537", ZRV_BAD_DISKNR, ZRV_BAD_VALUE},   // never disk 1
    {"99999999999", ZRV_BAD_DISKNR, ZRV_BAD_VALUE},
  };
  for (auto &c : cases) {
    u16 disk = 0;
    EXPECT_EQ(zrvParseDiskSpecRc(c.text, &disk), c.rc) << (c.text ? c.text : "NULL");
    EXPECT_EQ(disk, c.disk) << (c.text ? c.text : "NULL");
    EXPECT_EQ(zrvParseDiskSpec(c.text), c.disk) << (c.text ? c.text : "NULL");
  }
  zrva->SINF->disknr = 0;
  EXPECT_EQ(zrvParseDiskSpec("."), 1u);    // no current disk: disk 1
}

TEST_F(SpecTest, PartitionSpecifications)
{
  struct { const char *text; u16 disk; u16 pid; QXRC rc; u16 recordPid; } cases[] = {
    {"3", 0, 3, 0, 3},
    {"*", 0, ZRV_ALL_PARTS, 0, 1},    // all: the record of PID 1
    {"0", 0, ZRV_ALL_PARTS, 0, 1},
    {".", 0, 0, 0, 0},
    {"3,r", 2, 6, 0, 6},              // third partition of disk 2
    {"1,r", 1, 1, 0, 1},
    {"4,r", 2, 0, 0, 0},              // disk 2 has three
    {"0,r", 2, 0, 0, 0},
    {"2,r", 3, 2, 0, 2},              // a disk without partitions counts from 1
    {"7", 0, 0, 0, 0},                // no such partition
    {"65537", 0, 0, ZRV_BAD_VALUE, 0},// never PID 1
    {"4294967297", 0, 0, ZRV_BAD_VALUE, 0},
    {"3x", 0, 0, ZRV_BAD_VALUE, 0},   // never PID 3
    {"3,rx", 2, 0, ZRV_BAD_VALUE, 0},
    {"e:", 0, 6, 0, 6},               // drive letter
    {"Q:", 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    S_PARTINFO *p = reinterpret_cast<S_PARTINFO *>(1);
    QXRC rc = 1;
    EXPECT_EQ(zrvParsePartSpec(c.text, c.disk, &p, &rc), c.pid) << c.text;
    EXPECT_EQ(rc, c.rc) << c.text;
    if (c.recordPid) {
      ASSERT_NE(p, nullptr) << c.text;
      EXPECT_EQ(p->id, c.recordPid) << c.text;
    } else {
      EXPECT_EQ(p, nullptr) << c.text;
    }
  }
}

TEST_F(SpecTest, PartitionFromTheOption)
{
  struct { const char *command; u16 disk; u16 pid; } cases[] = {
    {"x", 0, 0},                       // no text, no -p
    {"x -p:4", 0, 4},
    {"x -p:'4'", 0, 4},
    {"x -p:2,r", 2, 5},
    {"x -p:auto", 0, 5},               // no partition selected: autoPid
    {"x -p:AUTO", 0, 5},
    {"x -p:70000", 0, 0},
    {"x -p:'4x'", 0, 0},
    {"x -p", 0, 0},
  };
  for (auto &c : cases) {
    ASSERT_EQ(QxaParseCommandString(c.command, true, nullptr), 0u);
    EXPECT_EQ(zrvParsePartSpec("", c.disk, nullptr), c.pid) << c.command;
    QxaDropParsedCommand(false);
  }
  zrva->SINF->partid = 2;
  ASSERT_EQ(QxaParseCommandString("x -p:auto", true, nullptr), 0u);
  EXPECT_EQ(zrvParsePartSpec(nullptr, 0, nullptr), 2u);
  QxaDropParsedCommand(false);
}

// ---------------------------------------------------------------------------
// Partition types

TEST(PartType, NumbersAndSymbolicNames)
{
  struct { const char *text; u8 type; } cases[] = {
    {"", 0}, {"07", 0x07}, {"7", 0x07}, {"0x83", 0x83}, {"ef", 0xEF}, {"A5", 0xA5},
    {"0t12", 12},                      // radix prefix
    {"bmgr", 0x0A}, {"HPFS", 0x07}, {"ifs", 0x07}, {"ntfs", 0x07}, {"jfs", 0x35},
    {"LVM", 0x35}, {"swap", 0x82}, {"ext2", 0x83}, {"EXT3", 0x83}, {"linux", 0x83},
    {"reiserfs", 0x83}, {"beos", 0xEB}, {"bigx", 0x0F}, {"ext", 0x05},
    {"fat12", 0x01}, {"FAT32", 0x0B},
    {"fat", 0x06}, {"FAT16", 0x06},    // without a create record: 1000 MiB, cylinder 1000
    {"nonsense", 0xDF},
    {"083", 0x83},                     // hex digits alone are a number
    {"100", 0}, {"abc", 0}, {"0x1ff", 0}, {"0t256", 0},   // past the byte: refused, never cut
    {"7q", 0},                         // a leading digit: a number, never a name
  };
  S_CBINFO quiet{};                    // a record keeps the unknown-name dialog away
  for (auto &c : cases) EXPECT_EQ(zrvParsePartType(c.text, &quiet), c.type) << c.text;
}

TEST(PartType, FatByTheSizeAndEndOfTheNewPartition)
{
  // 255 x 63 geometry; cylinder 1024 begins at sector 16450560
  S_PARTINFO *area = partmodel::newFree(1, 1, 63, 200000000, 0xF3, 255, 63, 20000);
  struct { const char *name; u32 sn; u32 mib; u8 type; } cases[] = {
    {"fat", 63, 20, 0x04}, {"fat", 63, 10, 0x01}, {"fat", 63, 3000, 0x0B},
    {"FAT", 16450560, 20, 0x0C},      // ends beyond cylinder 1023
    {"fat16", 63, 20, 0x04}, {"fat16", 63, 33, 0x06},
    {"fat32", 63, 3000, 0x0B}, {"fat32", 16000000, 1000, 0x0C},
    {"fat12", 63, 3000, 0x01},
  };
  for (auto &c : cases) {
    S_CBINFO cbi{};
    cbi.partInfo = area;
    cbi.sn = c.sn;
    cbi.snCount = c.mib * 2048;
    EXPECT_EQ(zrvParsePartType(c.name, &cbi), c.type) << c.name << " " << c.mib;
  }
  free(area);
}

// ---------------------------------------------------------------------------
// Sizes, locations and positions on one disk of 16 heads x 63 sectors and
// 2000 cylinders (cylinder 1024 starts at 1032192); three free areas of 100
// cylinders: at the start of the disk, across cylinder 1024 and at its end.

constexpr u32 kCyl = 1008;
constexpr u32 kStartB = 0, kStartE = 100799;
constexpr u32 kMidB = 1008000, kMidE = 1108799;
constexpr u32 kEndB = 1915200, kEndE = 2015999;

struct AreaTest : EngineTest {
  S_PARTINFO *start = nullptr, *mid = nullptr, *end = nullptr;
  void SetUp() override
  {
    EngineTest::SetUp();
    partmodel::build(1, 16, 63, 2000, nullptr, 0);
    start = partmodel::addFree(1, 1, kStartB, kStartE, 0xF7);
    mid   = partmodel::addFree(1, 2, kMidB, kMidE, 0xF7);
    end   = partmodel::addFree(1, 3, kEndB, kEndE, 0xF7);
    testing::internal::CaptureStdout();
  }
  void TearDown() override
  {
    testing::internal::GetCapturedStdout();
    zrvFreeDiskInfo();
    EngineTest::TearDown();
  }
  S_PARTINFO *area(char which) { return which == 's' ? start : which == 'm' ? mid : end; }
};

TEST_F(AreaTest, PositionsInEveryAreaWithAndWithoutSize)
{
  struct {
    char area;          // s(tart), m(iddle), e(nd)
    const char *pos;
    u32 size;           // 0: the largest that fits
    QXRC rc;
    u32 start;          // relative to the area, after alignment
    u32 nett;
  } cases[] = {
    // no prefix / '+': from the start of the area; a primary skips track 0
    {'s', "10,c", 0, 0, 10080, 90720},
    {'s', "10,c", 20160, 0, 10080, 20160},
    {'m', "10,c", 0, 0, 10080, 90720},
    {'m', "10,c", 20160, 0, 10080, 20160},
    {'e', "10,c", 0, 0, 10080, 90720},
    {'e', "10,c", 20160, 0, 10080, 20160},
    {'m', "*10,c", 0, 0, 10080, 90720},                 // '*' counts as '+'
    {'e', "*10,c", 20160, 0, 10080, 20160},
    {'s', "+0,c", 0, 0, 63, 100737},
    {'s', "+0,c", 20160, 0, 63, 20097},
    {'m', "+0,c", 0, 0, 0, 100800},
    {'m', "+0,c", 20160, 0, 0, 20160},
    {'e', "+0,c", 0, 0, 0, 100800},
    {'e', "+80,c", 20160, 0, 80640, 20160},           // exactly to the end
    {'e', "+81,c", 20160, ZRV_BAD_VALUE, 0, 0},       // one cylinder too far
    {'s', "+200,c", 0, ZRV_BAD_VALUE, 0, 0},
    {'s', "+100,c", 0, ZRV_BAD_VALUE, 0, 0},          // at the end: nothing left
    // '-': back from the end of the area
    {'s', "-10,c", 0, 0, 63, 90657},
    {'s', "-10,c", 20160, 0, 70560, 20160},
    {'m', "-10,c", 0, 0, 0, 90720},
    {'m', "-10,c", 20160, 0, 70560, 20160},
    {'e', "-10,c", 0, 0, 0, 90720},
    {'e', "-10,c", 20160, 0, 70560, 20160},
    {'e', "-90,c", 20160, ZRV_BAD_VALUE, 0, 0},
    {'m', "-100,c", 0, ZRV_BAD_VALUE, 0, 0},
    // '@': absolute sector of the disk
    {'s', "@5040,s", 0, 0, 5040, 95760},
    {'s', "@5040,s", 20160, 0, 5040, 20160},
    {'m', "@1013040,s", 0, 0, 5040, 95760},
    {'m', "@1013040,s", 20160, 0, 5040, 20160},
    {'e', "@1920240,s", 0, 0, 5040, 95760},
    {'e', "@1920240,s", 20160, 0, 5040, 20160},
    {'m', "@1100000,s", 20160, ZRV_BAD_VALUE, 0, 0},  // runs past the area's end
    {'m', "@1007999,s", 0, ZRV_BAD_VALUE, 0, 0},      // before the area
    {'e', "@2016000,s", 0, ZRV_BAD_VALUE, 0, 0},      // past the disk
    // '{': ending before cylinder 1024
    {'s', "{1000,c", 0, 0, 63, 24129},
    {'s', "{1000,c", 20160, 0, 4032, 20160},
    {'m', "{10,c", 0, 0, 0, 14112},
    {'m', "{10,c", 10080, 0, 4032, 10080},
    {'m', "{10,c", 20160, ZRV_BAD_VALUE, 0, 0},       // would start before the area
    {'e', "{0,c", 0, ZRV_BAD_VALUE, 0, 0},
    {'e', "{0,c", 20160, ZRV_BAD_VALUE, 0, 0},
    // '}': starting after cylinder 1024
    {'s', "}0,c", 0, ZRV_BAD_VALUE, 0, 0},
    {'s', "}0,c", 20160, ZRV_BAD_VALUE, 0, 0},
    {'m', "}10,c", 0, 0, 34272, 66528},               // ends at the area's end
    {'m', "}10,c", 20160, 0, 34272, 20160},
    {'m', "}70,c", 20160, ZRV_BAD_VALUE, 0, 0},
    {'e', "}900,c", 0, 0, 24192, 76608},
    {'e', "}900,c", 20160, 0, 24192, 20160},
    // values that would wrap a 32-bit number to a small one
    {'s', "+2048,g", 0, ZRV_BAD_VALUE, 0, 0},         // 2^32 sectors
    {'s', "-2048,g", 0, ZRV_BAD_VALUE, 0, 0},
    {'m', "@4294967296,s", 0, ZRV_BAD_VALUE, 0, 0},
    {'e', "}4096,g", 0, ZRV_BAD_VALUE, 0, 0},
  };
  for (auto &c : cases) {
    S_PARTINFO *a = area(c.area);
    a->brPsn = 0x12345678;
    S_MCSNUMBER pos;
    zrvMcsPreset(&pos, "+-*@{}");
    u32 size = c.size;
    QXRC rc = zrvParsePosition(c.pos, true, a, &size, &pos);
    std::string what = std::string(1, c.area) + " " + c.pos + " size " + std::to_string(c.size);
    EXPECT_EQ(rc, c.rc) << what;
    if (c.rc == 0) {
      EXPECT_EQ(pos.value, c.start) << what;
      EXPECT_EQ(size, c.nett) << what;
      EXPECT_EQ(a->brPsn, 0u) << what;                // a primary's entry is in the MBR
      EXPECT_LE((u64)a->basePsn + pos.value + size - 1, (u64)a->lastPsn) << what;
    } else {
      EXPECT_EQ(a->brPsn, 0x12345678u) << what;       // nothing recorded
    }
  }
}

TEST_F(AreaTest, LogicalPartitionsStartWithTheirEbrTrackOutsideCylinderZero)
{
  struct { char area; const char *pos; u32 size; u32 start; u32 nett; u32 ebr; } cases[] = {
    {'s', "+0,c", 0, kCyl + 63, 100800 - kCyl - 63, kCyl},
    {'s', "+0,c", 20160, kCyl + 63, 20160 - 63, kCyl},     // one cylinder given back
    {'m', "+0,c", 0, 63, 100800 - 63, kMidB},
    {'m', "+10,c", 20160, 10080 + 63, 20160 - 63, kMidB + 10080},
    {'e', "-10,c", 0, 63, 90720 - 63, kEndB},
  };
  for (auto &c : cases) {
    S_PARTINFO *a = area(c.area);
    S_MCSNUMBER pos;
    zrvMcsPreset(&pos, "+-*@{}");
    u32 size = c.size;
    ASSERT_EQ(zrvParsePosition(c.pos, false, a, &size, &pos), 0u) << c.pos;
    EXPECT_EQ(pos.value, c.start) << c.area << c.pos;
    EXPECT_EQ(size, c.nett) << c.area << c.pos;
    EXPECT_EQ(a->brPsn, c.ebr) << c.area << c.pos;
  }
}

TEST_F(AreaTest, NewPartitionSizes)
{
  struct { const char *text; bool primary; char area; QXRC rc; u32 sectors; } cases[] = {
    {"0", true, 'm', 0, 0},                        // the largest that fits
    {"1008,k", true, 'm', 0, 2 * kCyl},            // exactly two cylinders
    {"1008,k", false, 'm', 0, 3 * kCyl},           // plus the EBR track
    {"1008,k", true, 's', 0, 3 * kCyl},            // plus the MBR track
    {"10,c", false, 'm', 0, 10 * kCyl},            // cylinders as they are
    {"2,t", false, 'm', 0, 3 * 63},
    {"5000,s", true, 'm', 0, 5000},
    {"1", true, 'm', 0, 3 * kCyl},                 // MiB, rounded up
    {"5000,g", true, 'm', ZRV_BAD_VALUE, 0},       // no 32-bit wrap
  };
  for (auto &c : cases) {
    S_MCSNUMBER size;
    zrvMcsPreset(&size, "");
    QXRC rc = zrvParseNewSize(c.text, c.primary, area(c.area), &size);
    EXPECT_EQ(rc, c.rc) << c.text;
    if (rc == 0) {
      EXPECT_EQ(size.value, c.sectors) << c.text;
    }
  }
  // Without an area a size stays what was asked (cylinders as a count).
  S_MCSNUMBER size;
  zrvMcsPreset(&size, "");
  ASSERT_EQ(zrvParseNewSize("12,c", false, nullptr, &size), 0u);
  EXPECT_EQ(size.value, 12u);
}

TEST(NewSize, LogicalHundredMibOnA255x63Disk)
{
  S_PARTINFO *a = partmodel::newFree(1, 1, 16065, 16065 * 100 - 1, 0xF3, 255, 63, 100);
  S_MCSNUMBER size;
  zrvMcsPreset(&size, "");
  testing::internal::CaptureStdout();
  ASSERT_EQ(zrvParseNewSize("100", false, a, &size), 0u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(size.value, 13u * 16065);               // 204800 + 63 up to 13 cylinders
  EXPECT_NE(out.find("Aligned PART size : 0x00032fcd =    101.9 MiB"), std::string::npos) << out;
  free(a);
}

TEST_F(AreaTest, LocationsFindAFittingArea)
{
  S_MCSNUMBER size;
  zrvMcsPreset(&size, "");
  size.value = 0;
  EXPECT_EQ(zrvParseLocation("", "", true, &size), start);
  EXPECT_EQ(zrvParseLocation("@2", "", true, &size), mid);
  EXPECT_EQ(zrvParseLocation("1", "", false, &size), start);
  EXPECT_EQ(zrvParseLocation("", "@1920240,s", true, &size), end);   // the position names the area
  EXPECT_EQ(zrvParseLocation("", "}10,c", true, &size), mid);
  size.value = 150000;                                               // larger than any area
  EXPECT_EQ(zrvParseLocation("", "", true, &size), nullptr);
  size.value = 100800;
  EXPECT_EQ(zrvParseLocation("", "", true, &size), start);
  zrvMcsPreset(&size, "");
  size.value = 101;
  strcpy(size.unit, "c");                                            // cylinders
  EXPECT_EQ(zrvParseLocation("", "", true, &size), nullptr);
  size.value = 100;
  EXPECT_EQ(zrvParseLocation("", "", true, &size), start);
  // kinds: a primary does not fit in a logical-only area
  mid->entry.type = 0xF2;
  EXPECT_EQ(zrvParseLocation("@2", "", true, &size), nullptr);
  EXPECT_EQ(zrvParseLocation("@2", "", false, &size), mid);
  EXPECT_EQ(zrvParseLocation("2", "", true, &size), nullptr);        // only one disk
  EXPECT_EQ(zrvParseLocation("65537", "", true, &size), nullptr);
  EXPECT_EQ(zrvParseLocation("@65537", "", true, &size), nullptr);
  zrvtInitStoreInfo();
  zrva->SINF->disknr = 0;
  EXPECT_EQ(zrvParseLocation("0", "", true, &size), nullptr);        // no current disk
  zrva->SINF->disknr = 1;
  EXPECT_EQ(zrvParseLocation("0", "", true, &size), start);
  EXPECT_EQ(zrvParseLocation("65535", "", true, &size), start);      // all disks
  zrva->SINF->disknr = 0;
}

TEST_F(AreaTest, LocationMessages)
{
  S_MCSNUMBER size;
  zrvMcsPreset(&size, "");
  mid->entry.type = 0xF2;
  zrvParseLocation("@2", "", true, &size);
  zrvParseLocation("2", "", true, &size);
  size.value = 150000;
  zrvParseLocation("", "", false, &size);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Primary partition cannot be created in freespace area 2 type Free F7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Disk number 2 is not valid\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Logical partition cannot be created on specified disk(s), there\n"
                     "is insufficient, or not the right type of freespace available."), std::string::npos) << out;
  testing::internal::CaptureStdout();
}

TEST_F(AreaTest, PositionNamesTheFreeSpaceId)
{
  struct { const char *pos; u16 id; } cases[] = {
    {"@0,s", 1}, {"@1008000,s", 2}, {"@2015999,s", 3}, {"@200000,s", 0},
    {"{1000,c", 1},      // cylinder 1024 minus 1000 cylinders lies in the first area
    {"}0,c", 2},         // the last sector before cylinder 1024
    {"}900,c", 3},
    {"+5,c", 0},         // relative positions name nothing
  };
  for (auto &c : cases) {
    u16 id = 99;
    EXPECT_EQ(zrvPosition2Fspid(c.pos, zrvGetDiskInfo(1), &id), 0u) << c.pos;
    EXPECT_EQ(id, c.id) << c.pos;
  }
}

using OptionSize = EngineTest;

TEST_F(OptionSize, NumbersWithUnitsStringsAndAbsence)
{
  zrvtInitStoreInfo();
  struct { const char *command; bool ok; u32 sectors; } cases[] = {
    {"x", true, 77},
    {"x -s:10", true, 20480},          // MiB without a unit
    {"x -s:10,k", true, 20},
    {"x -s:'big'", false, 77},
    {"x -s", false, 77},
  };
  for (auto &c : cases) {
    ASSERT_EQ(QxaParseCommandString(c.command, true, nullptr), 0u);
    u32 sectors = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(zrvOptionSizeSectors('s', 0, 77, &sectors), c.ok) << c.command;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sectors, c.sectors) << c.command;
    QxaDropParsedCommand(false);
  }
}

}  // namespace
