// Disks built sector by sector for the unit tests of the partition reader
// and its users: partition-table sectors written byte by byte (not through
// the engine's structures), a FAT-like boot sector, and a fixture with
// memory disks mapped as engine disks.
#pragma once
#include <cstring>
#include <vector>
#include "tests/unit/zrvtestutil.h"
#include "engine/core/zrvmedia.h"
#include "engine/partition/zrvpart.h"

// One partition-table sector (MBR or EBR) under construction: four 16-byte
// entries from offset 446, the signature 55 AA at the end.
struct PtSector {
  u8 s[512] = {};
  PtSector() { s[510] = 0x55; s[511] = 0xAA; }
  PtSector &entry(int i, u8 type, u32 rel, u32 size, u8 status = 0)
  {
    u8 *e = s + 446 + 16 * i;
    e[0] = status;
    e[4] = type;
    for (int b = 0; b < 4; b++) {
      e[8 + b] = (u8)(rel >> (8 * b));
      e[12 + b] = (u8)(size >> (8 * b));
    }
    return *this;
  }
  // The CHS bytes of an entry: head, sector, cylinder of its first and last sector as stored.
  PtSector &chs(int i, const u8 (&first)[3], const u8 (&last)[3])
  {
    u8 *e = s + 446 + 16 * i;
    memcpy(e + 1, first, 3);
    memcpy(e + 5, last, 3);
    return *this;
  }
  PtSector &noSignature() { s[510] = s[511] = 0; return *this; }
  std::vector<u8> bytes() const { return {s, s + sizeof s}; }
};

// A FAT16-like boot sector (512-byte sectors, 4 per cluster) with its label
// at 0x2B (none: zeros there).
inline std::vector<u8> FatBootSector(const char *label = "NO NAME    ")
{
  std::vector<u8> b(512);
  const u8 jump[] = {0xEB, 0x3C, 0x90};
  memcpy(b.data(), jump, 3);
  memcpy(&b[3], "MKFS.FAT", 8);
  b[0x0B] = 0x00; b[0x0C] = 0x02; b[0x0D] = 4;
  if (label) memcpy(&b[0x2B], label, strlen(label) < 11 ? strlen(label) : 11);
  memcpy(&b[0x36], "FAT16   ", 8);
  b[510] = 0x55; b[511] = 0xAA;
  return b;
}

// A batch session without stores or mapped disks, read-only switched off;
// memory disks mapped as the next engine disks, written a sector at a time.
struct MemDiskTest : EngineTest {
  void SetUp() override
  {
    EngineTest::SetUp();
    QxaDropParsedCommand(true);
    zrvtInitStoreInfo();
    EXPECT_EQ(zrvInitMediaMap(0), 0u);
    zrva->batch = 1;
    EXPECT_EQ(zrvtSwitch2ReadOnly(nullptr, false, false), 0u);
  }
  void TearDown() override
  {
    ReleaseDisks();
    EngineTest::TearDown();
  }
  // The model, the mapped disks and the parsed command gone.
  void ReleaseDisks()
  {
    zrvFreeDiskInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
    zrvFreeDiskInfo();
    QxaDropParsedCommand(true);
    EXPECT_EQ(zrvtSwitch2ReadOnly(nullptr, false, false), 0u);
  }
  u16 disk(u32 cyl, u32 heads = 255, u32 sects = 63)
  {
    u16 nr = 0;
    EXPECT_EQ(zrvMakeVirtualDisk(cyl, heads, sects, &nr), 0u);
    EXPECT_EQ(zrvAddMediaMapping(ZRV_MEDIA_VIRT, nr, nullptr, "test", false), 0u);
    return nr;
  }
  void put(u16 nr, u32 psn, const u8 *sector) { ASSERT_EQ(zrvWriteVdiskSector(nr, psn, sector), 0u); }
  void put(u16 nr, u32 psn, const PtSector &t) { put(nr, psn, t.s); }
  void put(u16 nr, u32 psn, const std::vector<u8> &sector) { put(nr, psn, sector.data()); }
  // At 255/63: two primaries (FAT16 active, Linux), an extended partition
  // from cylinder 3 with three logicals (FAT16, FAT32, lastType), a gap
  // before the last one.
  void sampleLayout(u16 nr, u8 lastType)
  {
    const u32 S = 63, CYL = 255 * S, ext = 3 * CYL;
    put(nr, 0, PtSector().entry(0, 0x06, S, CYL - S, 0x80).entry(1, 0x83, CYL, 2 * CYL).entry(2, 0x05, ext, 10 * CYL));
    put(nr, ext, PtSector().entry(0, 0x06, S, CYL - S).entry(1, 0x05, CYL, CYL));
    put(nr, ext + CYL, PtSector().entry(0, 0x0B, S, CYL - S).entry(1, 0x05, 4 * CYL, 2 * CYL));
    put(nr, ext + 4 * CYL, PtSector().entry(0, lastType, S, 2 * CYL - S));
  }
  std::vector<u8> get(u16 nr, u32 psn)
  {
    std::vector<u8> s(512);
    EXPECT_EQ(zrvReadVdiskSector(nr, psn, s.data()), 0u);
    return s;
  }
};
