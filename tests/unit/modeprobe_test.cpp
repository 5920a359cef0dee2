// A filesystem plugs in at one place: a mode that exists only in this file,
// with its own probe and label, named in the mode table, is recognised by
// the partition reader and its label shown in the partition list.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "tests/unit/zrvtestutil.h"
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvpart.h"

namespace {

const u32 H = 16, S = 63, CYL = H * S;

// The toy filesystem: "TOYFS" at the start of its second sector, the label
// 16 bytes further on.
const char TOY_MAGIC[] = "TOYFS";

// What the toy probe saw, for the bounds checks of the reader.
struct ProbeSeen {
  u32  calls = 0;
  u32  sectors = 0;
  QXRC lastSector = 1;   // reading the partition's last sector
  QXRC pastEnd = 0;      // one sector past it
  QXRC straddle = 0;     // two sectors across its end
};
ProbeSeen seen;

bool toySector(const ZRV_PROBE *p, std::vector<u8> &sector)
{
  sector.assign(p->bps, 0);
  return p->read(p, 1, 1, sector.data()) == 0 && memcmp(sector.data(), TOY_MAGIC, 5) == 0;
}

bool toyProbe(const ZRV_PROBE *p, char *fsname, size_t size)
{
  seen.calls++;
  seen.sectors = p->sectors;
  std::vector<u8> buf(2u * p->bps);
  seen.lastSector = p->read(p, p->sectors - 1, 1, buf.data());
  seen.pastEnd = p->read(p, p->sectors, 1, buf.data());
  seen.straddle = p->read(p, p->sectors - 1, 2, buf.data());
  std::vector<u8> sector;
  if (!toySector(p, sector)) return false;
  snprintf(fsname, size, "TOYFS");
  return true;
}

bool toyLabel(const ZRV_PROBE *p, char *label, size_t size)
{
  std::vector<u8> sector;
  if (!toySector(p, sector) || sector[16] == 0) return false;
  snprintf(label, size, "%.16s", (const char *)sector.data() + 16);
  return true;
}

// The toy boot sector carries "TOYBOOT" where a BPB has its OEM name.
bool toyBootView(const u8 *sector, size_t len)
{
  if (len < 512 || memcmp(sector + 3, "TOYBOOT", 7) != 0) return false;
  QxPrint("Toy boot sector, %u bytes\n", (unsigned)len);
  return true;
}

QXRC toyInit(const char *) { return 0; }

const ZRV_MODE_OPS toyMode = {
  .name        = "TOYFS",
  .probe       = toyProbe,
  .volumeLabel = toyLabel,
  .bootView    = toyBootView,
};

struct ModeProbeTest : EngineTest {
  ZRV_CORE_HOOKS saved{};
  std::vector<ZRV_MODE_NAME> names;
  void SetUp() override
  {
    EngineTest::SetUp();
    seen = ProbeSeen{};
    // The engine's table with the toy row first.
    saved = *zrvCoreHooks();
    names.push_back({"TOYFS", true, toyInit, &toyMode});
    for (const ZRV_MODE_NAME *m = saved.modeNames; m && m->name; m++) names.push_back(*m);
    names.push_back({nullptr, false, nullptr, nullptr});
    ZRV_CORE_HOOKS hooks = saved;
    hooks.modeNames = names.data();
    zrvRegisterCoreHooks(&hooks);

    QxaDropParsedCommand(true);
    zrvtInitStoreInfo();
    zrvInitMediaMap(0);
    zrva->batch = 1;
    zrvtSwitch2ReadOnly(nullptr, false, false);
  }
  void TearDown() override
  {
    zrvFreeDiskInfo();
    zrvmUnmountMedium(0, false);
    QxaDropParsedCommand(true);
    zrvRegisterCoreHooks(&saved);
    EngineTest::TearDown();
  }
  u16 disk(u32 cyl)
  {
    u16 nr = 0;
    EXPECT_EQ(zrvMakeVirtualDisk(cyl, H, S, &nr), 0u);
    EXPECT_EQ(zrvAddMediaMapping(ZRV_MEDIA_VIRT, nr, nullptr, "test", false), 0u);
    return nr;
  }
  void put(u16 nr, u32 psn, const u8 *sector) { ASSERT_EQ(zrvWriteVdiskSector(nr, psn, sector), 0u); }
  // An MBR of one partition of the given type over cylinders 1..cyls.
  void mbr(u16 nr, u8 type, u32 cyls)
  {
    u8 s[512] = {};
    u8 *e = s + 446;
    e[4] = type;
    u32 rel = CYL, size = cyls * CYL;
    for (int i = 0; i < 4; i++) {
      e[8 + i] = (u8)(rel >> (8 * i));
      e[12 + i] = (u8)(size >> (8 * i));
    }
    s[510] = 0x55;
    s[511] = 0xAA;
    put(nr, 0, s);
  }
  void toy(u16 nr, u32 psn, const char *label)
  {
    u8 s[512] = {};
    memcpy(s, TOY_MAGIC, 5);
    memcpy(s + 16, label, strlen(label));
    put(nr, psn + 1, s);
  }
  void read()
  {
    QxaDropParsedCommand(true);
    ASSERT_EQ(QxaParseCommandString("part -s -w-", true, nullptr), 0u);
    Capture out(2);
    ASSERT_EQ(zrvReadDiskInfo(0), 0u) << out.Text();
  }
};

TEST_F(ModeProbeTest, ATableRowIsAllItTakes)
{
  struct {
    const char *what;
    u8 type;
    const char *label;      // NULL: no toy filesystem
    const char *fsform, *shown;
  } cases[] = {
    {"toy on a Linux partition", 0x83, "Toy disk", "TOYFS", "Toy disk"},
    {"label with control characters", 0x83, "a\x1b[2J\tb", "TOYFS", "a.[2J.b"},
    {"toy without label", 0x83, "", "TOYFS", ""},
    {"no toy filesystem", 0x83, nullptr, "unknown", ""},
    {"not a Linux partition", 0x0C, "Toy disk", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    zrvFreeDiskInfo();
    zrvmUnmountMedium(0, false);
    zrvInitMediaMap(0);
    seen = ProbeSeen{};
    u16 nr = disk(8);
    mbr(nr, c.type, 4);
    if (c.label) toy(nr, CYL, c.label);
    read();
    ASSERT_EQ(zrvNrPart, 1);
    const S_PARTINFO &p = zrvPartInfo[0];
    if (c.type != 0x83) {
      EXPECT_EQ(seen.calls, 0u);   // probes are asked about Linux partitions
      EXPECT_STRNE(p.fsform, "TOYFS");
      continue;
    }
    EXPECT_STREQ(p.fsform, c.fsform);
    EXPECT_STREQ(p.label, c.shown);
    // The probe reads its partition and nothing past it.
    EXPECT_EQ(seen.sectors, 4 * CYL);
    EXPECT_EQ(seen.lastSector, 0u);
    EXPECT_NE(seen.pastEnd, 0u);
    EXPECT_NE(seen.straddle, 0u);
  }
}

TEST_F(ModeProbeTest, TheListShowsTheProbedNameAndLabel)
{
  u16 nr = disk(8);
  mbr(nr, 0x83, 4);
  toy(nr, CYL, "Toy disk");
  read();
  Capture out(2);
  zrvShowPartitions(ZRV_ALL_DISKS);
  EXPECT_NE(out.Text().find("TOYFS"), std::string::npos) << out.Text();
  EXPECT_NE(out.Text().find("Toy disk"), std::string::npos) << out.Text();
}

// The probe reads the disk being scanned: the same partition on two disks,
// the toy filesystem only on the second.
TEST_F(ModeProbeTest, EachDiskIsProbedOnItsOwnSectors)
{
  u16 one = disk(8), two = disk(8);
  mbr(one, 0x83, 4);
  mbr(two, 0x83, 4);
  toy(two, CYL, "Second");
  read();
  ASSERT_EQ(zrvNrPart, 2);
  EXPECT_STREQ(zrvPartInfo[0].fsform, "unknown");
  EXPECT_STREQ(zrvPartInfo[1].fsform, "TOYFS");
  EXPECT_STREQ(zrvPartInfo[1].label, "Second");
}

// The sector display's boot view asks the modes first; a sector no mode
// knows gets the generic view.
TEST_F(ModeProbeTest, TheBootViewAsksTheModesFirst)
{
  u8 s[512] = {0xEB, 0x3C, 0x90};
  s[510] = 0x55;
  s[511] = 0xAA;
  struct { const char *oem; bool toy; } cases[] = {{"TOYBOOT", true}, {"MKFS.FAT", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.oem);
    memcpy(s + 3, c.oem, strlen(c.oem));
    Capture out(2);
    EXPECT_EQ(zrvBootSector(s), 0u);
    EXPECT_EQ(out.Text().find("Toy boot sector, 512 bytes") != std::string::npos, c.toy) << out.Text();
    EXPECT_EQ(out.Text().find("Bootsector format") == std::string::npos, c.toy) << out.Text();
  }
}

}  // namespace
