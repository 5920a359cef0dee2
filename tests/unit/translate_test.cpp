// Sector-number translation: CHS for several geometries, LSN/LCN against the
// logical limits, and the cases that would wrap the 32-bit range refused.
#include "tests/unit/zrvtestutil.h"

namespace {

class Translate : public StoreTest {
protected:
  // Writes the fields of store 0 directly, so a test can also set zero heads or sectors.
  void Geometry(u32 c, u32 h, u32 s)
  {
    sti[0].geoCyls = c; sti[0].geoHeads = h; sti[0].geoSects = s;
  }
};

TEST_F(Translate, ChsForSeveralGeometries)
{
  // With 255 heads and 63 sectors a cylinder has 16065 sectors. 0xFFFFFFFE is 267349 whole
  // cylinders and 5609 sectors; 5609 is 89 x 63 + 2, so head 89 and sector 3, as sectors count
  // from 1.
  struct { u32 heads, sectors, psn, c, h, s; } cases[] = {
    {255, 63, 0,          0,       0,   1},
    {255, 63, 62,         0,       0,   63},
    {255, 63, 63,         0,       1,   1},
    {255, 63, 16064,      0,       254, 63},
    {255, 63, 16065,      1,       0,   1},
    {255, 63, 0xFFFFFFFE, 267349,  89,  3},
    {16, 63,  1007,       0,       15,  63},
    {16, 63,  1008,       1,       0,   1},
    {16, 63,  0xFFFFFFFE, 4260880, 4,   3},
    {240, 63, 15120,      1,       0,   1},
    {64, 32,  2047,       0,       63,  32},
    {1, 1,    12345,      12345,   0,   1},
  };
  for (auto &t : cases) {
    // The 1024 cylinders do not limit the result: several rows expect far higher ones.
    Geometry(1024, t.heads, t.sectors);
    SCOPED_TRACE(testing::Message() << t.heads << "/" << t.sectors << " psn " << t.psn);
    EXPECT_EQ(zrvtPsn2Cyl(0, t.psn), t.c);
    EXPECT_EQ(zrvtPsn2Head(0, t.psn), t.h);
    EXPECT_EQ(zrvtPsn2Sector(0, t.psn), t.s);
    u32 c = 0, h = 0, s = 0;
    EXPECT_EQ(zrvtPsn2Chs(0, t.psn, &c, &h, &s), 0u);
    EXPECT_EQ(c, t.c); EXPECT_EQ(h, t.h); EXPECT_EQ(s, t.s);
    // The way back starts from the values just computed, so both directions must agree.
    EXPECT_EQ(zrvtChs2Psn(0, c, h, s), t.psn);
  }
}

TEST_F(Translate, NoSectorAndEmptyGeometry)
{
  Geometry(1024, 255, 63);
  EXPECT_EQ(zrvtPsn2Cyl(0, L32_NONE), L32_NONE);
  // For no sector, head and sector give the highest values of the geometry, 254 and 63, while the
  // cylinder stays L32_NONE.
  EXPECT_EQ(zrvtPsn2Head(0, L32_NONE), 254u);
  EXPECT_EQ(zrvtPsn2Sector(0, L32_NONE), 63u);
  u32 c, h, s;
  EXPECT_EQ(zrvtPsn2Chs(0, L32_NONE, &c, &h, &s), (u32)ZRV_SN_LIMIT);
  Geometry(0, 0, 63);           // no heads: no division by zero
  EXPECT_EQ(zrvtPsn2Cyl(0, 100), 0u);
  EXPECT_EQ(zrvtPsn2Head(0, 100), 0u);
  // An empty geometry falls back in the same way: the sector count itself, and one less than the
  // head count, or 0 without heads.
  EXPECT_EQ(zrvtPsn2Sector(0, 100), 63u);
  Geometry(0, 16, 0);
  EXPECT_EQ(zrvtPsn2Head(0, 100), 15u);
  EXPECT_EQ(zrvtPsn2Sector(0, 100), 0u);
  // A CHS address beyond 32 bits is no sector.
  Geometry(1024, 255, 63);
  // 300000 x 16065 is about 4.8 billion, more than 32 bits can hold.
  EXPECT_EQ(zrvtChs2Psn(0, 300000, 0, 1), L32_NONE);
}

TEST_F(Translate, SystemGeometryIsSeparate)
{
  Geometry(1024, 255, 63);
  sti[0].sysHeads = 16; sti[0].sysSects = 63;
  u32 c, h, s;
  // 1008 = 16 x 63 is exactly one cylinder in the system geometry, but only head 16 in the logical
  // one.
  EXPECT_EQ(zrvtPsn2Sys(0, 1008, &c, &h, &s), 0u);
  EXPECT_EQ(c, 1u); EXPECT_EQ(h, 0u); EXPECT_EQ(s, 1u);
  EXPECT_EQ(zrvtPsn2Chs(0, 1008, &c, &h, &s), 0u);
  EXPECT_EQ(c, 0u); EXPECT_EQ(h, 16u); EXPECT_EQ(s, 1u);
  zrvtGeo2Sys(&sti[0]);
  EXPECT_EQ(zrvtSysHeads(0), 255u);
}

TEST_F(Translate, LogicalNumbersStayInsideTheArea)
{
  // Both limits belong to the area, so it has 1000 sectors. The LSN 0xFFFFFC18 below plus the base
  // 1000 wraps to 0.
  zrvtLogicalLimits(0, 1000, 1999);
  struct { u32 lsn, psn; } l2p[] = {
    {0, 1000}, {999, 1999}, {1000, L32_NONE}, {L32_NONE, L32_NONE}, {0xFFFFFC18, L32_NONE},
  };
  for (auto &t : l2p) EXPECT_EQ(zrvtLSN2Psn(0, t.lsn), t.psn) << t.lsn;
  struct { u32 psn, lsn; } p2l[] = {
    {1000, 0}, {1999, 999}, {999, L32_NONE}, {2000, L32_NONE}, {L32_NONE, L32_NONE},
  };
  for (auto &t : p2l) EXPECT_EQ(zrvtPsn2LSN(0, t.psn), t.lsn) << t.psn;
  EXPECT_EQ(zrvtGetLogicalSize(0), 1000u);

  // Near the top of the range a sum that wraps is no sector, not a low PSN.
  zrvtLogicalLimits(0, 0xFFFFFF00, 0xFFFFFFFE);
  EXPECT_EQ(zrvtLSN2Psn(0, 0xFE), 0xFFFFFFFEu);
  // 0xFFFFFF00 + 0xFF is 0xFFFFFFFF, the value that means no sector; adding 0x200 would wrap to
  // 0x100.
  EXPECT_EQ(zrvtLSN2Psn(0, 0xFF), L32_NONE);
  EXPECT_EQ(zrvtLSN2Psn(0, 0x200), L32_NONE);
}

TEST_F(Translate, ClustersAndTheirWrap)
{
  // Ten clusters of 8 sectors, PSN 100 to 179. Cluster 9 starts at 100 + 72 = 172, and cluster 10
  // would start at 180, just outside.
  zrvtLogicalLimits(0, 100, 100 + 8 * 10 - 1);
  zrvtSetClusterSize(0, 8);
  EXPECT_EQ(zrvtLCN2Psn(0, 2), 116u);
  EXPECT_EQ(zrvtLCN2Psn(0, 9), 172u);
  EXPECT_EQ(zrvtLCN2Psn(0, 10), L32_NONE);
  EXPECT_EQ(zrvtLCN2Psn(0, 0x20000000), L32_NONE);   // 8 x LCN wraps to 0 in 32 bits
  // A sector inside a cluster rounds down: (117 - 100) / 8 = 2.
  EXPECT_EQ(zrvtPsn2LCN(0, 117), 2u);
  EXPECT_EQ(zrvtPsn2LCN(0, 99), L32_NONE);
  zrvtSetClusterSize(0, 0);                           // a zero cluster size counts as 1
  EXPECT_EQ(zrvtLCN2Psn(0, 5), 105u);
  EXPECT_EQ(zrvtPsn2LCN(0, 105), 5u);
}

TEST_F(Translate, LogicalSize)
{
  // The full range 0 to 0xFFFFFFFF has one sector more than 32 bits can count and is cut to
  // 0xFFFFFFFF. A last sector below the base means an empty area.
  struct { u32 base, last, size; } cases[] = {
    {0, L32_NONE, 0xFFFFFFFF}, {0, 0, 1}, {1, L32_NONE, 0xFFFFFFFF}, {5, 4, 0}, {63, 16127, 16065},
  };
  for (auto &t : cases) {
    zrvtLogicalLimits(0, t.base, t.last);
    EXPECT_EQ(zrvtGetLogicalSize(0), t.size) << t.base << ".." << t.last;
  }
  // The old base, 63, comes from the last row of the table above, so the order of the rows
  // matters.
  EXPECT_EQ(zrvtLogicalLimits(0, 7, 8), 63u);          // returns the old base
  EXPECT_EQ(zrvtSetLastPsn(0, 20), 8u);
  EXPECT_EQ(zrvtLastPsn(0), 20u);
}

TEST_F(Translate, SectorSizesAndSeekShift)
{
  // 520 and 0 are refused and 512 is stored instead, so the position of sector 3 becomes 3 x 512 =
  // 1536.
  struct { u16 bps; u16 stored; u64 pos3; } cases[] = {
    {512, 512, 3u << 9}, {1024, 1024, 3u << 10}, {2048, 2048, 3u << 11}, {4096, 4096, 3u << 12},
    {520, 512, 3u << 9}, {0, 512, 3u << 9},
  };
  for (auto &t : cases) {
    Capture out;
    EXPECT_EQ(zrvtSetSectorSize(0, t.bps), t.stored);
    bool warned = out.Stop().find("WARNING: invalid bytes/sect value") != std::string::npos;
    EXPECT_EQ(warned, t.bps != t.stored) << t.bps;
    EXPECT_EQ(zrvtGetSectorSize(0), t.stored);
    u64 pos = 0;
    (void)zrvtSeekSector(&sti[0], 0, 3, &pos);   // no device here: only the position counts
    EXPECT_EQ(pos, t.pos3);
  }
  Capture out;
  zrvtSetSectorSize(0, 520);
  EXPECT_EQ(out.Stop(), "\nWARNING: invalid bytes/sect value 520, using 512!\n");
  u64 pos = 0;
  zrvtSetSectorSize(0, 4096);
  (void)zrvtSeekSector(&sti[0], 0, 0xFFFFFFFE, &pos);       // positions are 64-bit
  // The ull suffix makes the expected shift 64-bit too; in 32 bits the upper part would be lost.
  EXPECT_EQ(pos, 0xFFFFFFFEull << 12);
}

TEST_F(Translate, ForcedGeometry)
{
  sti[0].storeType = ZRV_ST_IMAGE;
  sti[0].Sectors = 100000;
  // L32_NONE asks for the cylinders to be worked out from the size: 99999 / 512 + 1 = 196, with 16
  // x 32 = 512 sectors in each.
  EXPECT_EQ(zrvtDiskGeometry(0, 0, L32_NONE, 16, 32, 0, false, false), 0u);
  EXPECT_EQ(zrvtGeoHeads(0), 16u);
  EXPECT_EQ(zrvtGeoSectors(0), 32u);
  EXPECT_EQ(zrvtGeoCylinders(0), (100000u - 1) / 512 + 1);
  EXPECT_EQ(zrvtLastPsn(0), 100000u - 1);      // the cylinders round past the end; the area does not
  EXPECT_EQ((u32)dskForcedGeo[0].heads, 16u);
  EXPECT_EQ((u32)dskForcedGeo[0].cylinders, 196u);

  // Sync makes the system geometry and the size follow the logical one.
  EXPECT_EQ(zrvtDiskGeometry(0, 0, 100, 0, 0, 0, true, false), 0u);
  EXPECT_EQ(zrvtSysCylinders(0), 100u);
  EXPECT_EQ((u32)sti[0].Sectors, 100u * 16 * 32);

  // A refused sector size is not remembered as forced.
  Capture out;
  EXPECT_EQ(zrvtDiskGeometry(0, 0, 0, 0, 0, 1000, false, true), 0u);
  EXPECT_EQ((int)dskForcedGeo[0].bps, 0);
  EXPECT_EQ(zrvtDiskGeometry(0, 0, 0, 0, 0, 2048, false, true), 0u);
  EXPECT_EQ((int)dskForcedGeo[0].bps, 2048);
  EXPECT_NE(out.Stop().find("forcing : bytes/sec from   512 to  2048\n"), std::string::npos);
  // The forced values are global and would outlast this test.
  zrvResetForcedGeo(0);
  EXPECT_EQ((u32)dskForcedGeo[0].heads, 0u);
}

}  // namespace
