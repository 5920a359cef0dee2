// A filesystem plugs in at one place: a mode that exists only in this file,
// with its own probe and label, named in the mode table, is recognised by
// the partition reader and its label shown in the partition list.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <optional>
#include <set>
#include <utility>
#include <vector>
#include "tests/unit/memdisk.h"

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
  .partTypes   = {0x9F},
};

struct ModeProbeTest : MemDiskTest {
  std::optional<ModeTableSwap> table;
  void SetUp() override
  {
    MemDiskTest::SetUp();
    seen = ProbeSeen{};
    // The engine's table with the toy row first.
    table.emplace([](std::vector<ZRV_MODE_NAME> &rows) {
      rows.insert(rows.begin(), {"TOYFS", true, toyInit, &toyMode});
    });
  }
  void TearDown() override
  {
    ReleaseDisks();
    table.reset();
    EngineTest::TearDown();
  }
  u16 disk(u32 cyl) { return MemDiskTest::disk(cyl, H, S); }
  // A disk of 8 cylinders (the media map made anew) with one partition of
  // the given type over cylinders 1..4.
  u16 fresh(u8 type)
  {
    zrvFreeDiskInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
    EXPECT_EQ(zrvInitMediaMap(0), 0u);
    u16 nr = disk(8);
    mbr(nr, type, 4);
    return nr;
  }
  // An MBR of one partition of the given type over cylinders 1..cyls.
  void mbr(u16 nr, u8 type, u32 cyls) { put(nr, 0, PtSector().entry(0, type, CYL, cyls * CYL)); }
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
    bool signature;         // the first sector ends in 0xAA55
    const char *label;      // NULL: no toy filesystem
    const char *fsform, *shown;
  } cases[] = {
    {"toy on a Linux partition", 0x83, false, "Toy disk", "TOYFS", "Toy disk"},
    {"label with control characters", 0x83, false, "a\x1b[2J\tb", "TOYFS", "a.[2J.b"},
    {"toy without label", 0x83, false, "", "TOYFS", ""},
    {"no toy filesystem", 0x83, false, nullptr, "unknown", ""},
    {"Linux partition with a boot signature", 0x83, true, "Toy disk", "TOYFS", "Toy disk"},
    {"the type its record claims", 0x9F, false, "Toy disk", "TOYFS", "Toy disk"},
    {"claimed type with a boot signature", 0x9F, true, "Toy disk", "TOYFS", "Toy disk"},
    {"claimed type, no toy filesystem", 0x9F, false, nullptr, "-", ""},
    {"a type no mode claims", 0x0C, false, "Toy disk", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    seen = ProbeSeen{};
    u16 nr = fresh(c.type);
    if (c.signature) put(nr, CYL, PtSector());   // an empty table: zeros and the signature
    if (c.label) toy(nr, CYL, c.label);
    read();
    ASSERT_EQ(zrvNrPart, 1);
    const S_PARTINFO &p = zrvPartInfo[0];
    if (c.fsform == nullptr) {
      EXPECT_EQ(seen.calls, 0u);   // only Linux and claimed types are probed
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

// Every partition type gets its label from the one record that claims it,
// and a type no record claims gets none from a mode: the engine's records
// stand in the table with a label function that names their row.
template <size_t N>
bool rowLabel(const ZRV_PROBE *, char *label, size_t size)
{
  snprintf(label, size, "row%zu", N);
  return true;
}
bool anyProbe(const ZRV_PROBE *, char *fsname, size_t size)
{
  snprintf(fsname, size, "PROBED");
  return true;
}
template <size_t... N>
std::vector<bool (*)(const ZRV_PROBE *, char *, size_t)> rowLabels(std::index_sequence<N...>)
{
  return {rowLabel<N>...};
}

TEST_F(ModeProbeTest, EachTypesLabelComesFromTheOneRecordThatClaimsIt)
{
  table.reset();
  std::vector<ZRV_MODE_OPS> records;
  const ZRV_MODE_NAME *engine = zrvCoreHooks()->modeNames;
  for (const ZRV_MODE_NAME *m = engine; m->name != nullptr; m++) records.push_back(m->ops ? *m->ops : ZRV_MODE_OPS{});
  const auto labels = rowLabels(std::make_index_sequence<32>{});
  ASSERT_LE(records.size(), labels.size());
  // which record claims a type: never two different ones
  const ZRV_MODE_OPS *owner[256] = {};
  for (const ZRV_MODE_NAME *m = engine; m->name != nullptr; m++) {
    if (m->ops == nullptr) continue;
    for (u8 t : m->ops->partTypes) {
      if (t == 0) continue;
      EXPECT_TRUE(owner[t] == nullptr || owner[t] == m->ops)
          << std::hex << (int)t << " claimed by " << owner[t]->name << " and " << m->ops->name;
      owner[t] = m->ops;
    }
  }
  std::vector<size_t> firstRow(256, SIZE_MAX);
  for (size_t i = records.size(); i-- > 0;) {
    records[i].volumeLabel = labels[i];
    if (records[i].probe) records[i].probe = anyProbe;
    for (u8 t : records[i].partTypes) if (t != 0) firstRow[t] = i;
  }
  table.emplace([&](std::vector<ZRV_MODE_NAME> &rows) {
    for (size_t i = 0; i < rows.size(); i++) rows[i].ops = &records[i];
  });

  // a boot sector every claimed path reads as its own: OEM name, BPB with
  // 512-byte sectors, signature
  u8 boot[512] = {};
  memcpy(boot + 3, "NTFS    ", 8);
  boot[0x0B] = 0x00;
  boot[0x0C] = 0x02;
  boot[0x0D] = 8;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  const std::set<u8> extended = {0x05, 0x0F, 0x15, 0x1F, 0x85, 0x8F};
  for (int type = 1; type < 256; type++) {
    if (extended.count((u8)type) || zrvPartTypeLinux((u8)type)) continue;
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << type);
    u16 nr = fresh((u8)type);
    put(nr, CYL, boot);
    read();
    ASSERT_EQ(zrvNrPart, 1);
    u8 t = zrvPartTypeVisible((u8)type);
    std::string label = zrvPartInfo[0].label;
    if (firstRow[t] == SIZE_MAX) {
      EXPECT_EQ(label.rfind("row", 0), std::string::npos) << label;
    } else {
      EXPECT_EQ(label, "row" + std::to_string(firstRow[t])) << owner[t]->name;
    }
  }
}

}  // namespace
