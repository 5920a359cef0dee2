// Volume sizes from what the device and the filesystem report, the media
// type names, and the count of disks the host numbers without gaps.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "engine/core/zrv.h"
#include "engine/core/zrvmedia.h"
#include "engine/core/zrvvolume.h"

namespace {

// Checks the rules that turn what a device and its filesystem report into a sector size, a
// geometry and a sector count, then the media type names and the count of leading disks. The size
// cases are rows of a table: reported() fills the input, zrvVolumeSize works on a copy, and the
// results are compared field by field. The disk count runs against a replaceable check for
// existing devices, which answers from the list in present.
struct VolCase {
  const char *name;
  ZRV_VOLSIZE in;
  u32 bps, cyls, heads, sects, sectors;
  bool corrected;
};

// Clears the structure first, so the result fields start at 0. spaceRc 0 means that the filesystem
// query succeeded; otherwise fsTotal and fsBps do not count.
ZRV_VOLSIZE reported(bool geo, u32 c, u32 h, u32 s, u32 devBps, u32 media, u64 bytes, QXRC spaceRc,
                     u64 fsTotal, u32 fsBps)
{
  ZRV_VOLSIZE v = {};
  v.haveGeo = geo;
  v.cyls = c;
  v.heads = h;
  v.sects = s;
  v.devBps = devBps;
  v.mediaType = media;
  v.devBytes = bytes;
  v.spaceRc = spaceRc;
  v.fsTotal = fsTotal;
  v.fsBps = fsBps;
  return v;
}

const u32 CYL = 255 * 63;

// A fixed disk is cut to its filesystem: 5000000 / 16065 is 311.2, rounded up to 312 cylinders.
// When less than a cylinder is missing, the cylinders stay and one track of 63 sectors goes. In
// the last row the byte count replaces the 9 cylinders by 20 and keeps one spare sector, so the
// total may exceed the product of the geometry.
const VolCase volCases[] = {
  {"diskette type 2", reported(true, 80, 2, 18, 512, 2, 0, 0, 2847, 512), 512, 80, 2, 18, 2880, false},
  {"space query fails", reported(true, 1000, 255, 63, 512, 12, 0, 215, 0, 0), 512, 1000, 255, 63, 1000 * CYL, false},
  {"unformatted: total 0", reported(true, 1000, 255, 63, 512, 12, 0, 0, 0, 512), 512, 1000, 255, 63, 1000 * CYL, false},
  {"short by under a cylinder", reported(true, 1000, 255, 63, 512, 12, 0, 0, 1000 * CYL - 100, 512),
   512, 1000, 255, 63, 1000 * CYL - 63, true},
  {"short by many cylinders", reported(true, 1000, 255, 63, 512, 12, 0, 0, 5000000, 512),
   512, 312, 255, 63, 312 * CYL, true},
  {"filesystem larger than the geometry", reported(true, 1000, 255, 63, 512, 12, 0, 0, 1000 * CYL + 5, 512),
   512, 1000, 255, 63, 1000 * CYL, false},
  {"removable: never shortened", reported(true, 1000, 255, 63, 512, 11, 0, 0, 5000000, 2048),
   512, 1000, 255, 63, 1000 * CYL, false},
  {"no geometry, sector size of the filesystem", reported(false, 0, 0, 0, 0, 0, 0, 0, 0, 4096),
   4096, 64000, 8, 32, 64000u * 8 * 32, false},
  {"no geometry, device byte count", reported(false, 0, 0, 0, 0, 0, 100ull << 20, 215, 0, 0),
   512, 100, 64, 32, 204800, false},
  {"geometry and byte count", reported(true, 9, 255, 63, 0, 0, 20ull * CYL * 512 + 512, 215, 0, 0),
   512, 20, 255, 63, 20 * CYL + 1, false},
};

TEST(WinVolume, SizeRules)
{
  for (const VolCase &c : volCases) {
    ZRV_VOLSIZE v = c.in;
    zrvVolumeSize(&v);
    EXPECT_EQ(v.bps, c.bps) << c.name;
    EXPECT_EQ(v.geoCyls, c.cyls) << c.name;
    EXPECT_EQ(v.geoHeads, c.heads) << c.name;
    EXPECT_EQ(v.geoSects, c.sects) << c.name;
    EXPECT_EQ(v.sectors, c.sectors) << c.name;
    EXPECT_EQ(v.corrected, c.corrected) << c.name;
  }
}

TEST(WinVolume, MediaTypeNames)
{
  EXPECT_STREQ(zrvMediaTypeName(2), "1.44 Mb 3.5\" diskette");
  EXPECT_STREQ(zrvMediaTypeName(12), "Fixed disk (partition)");
  EXPECT_STREQ(zrvMediaTypeName(0), "120 Mb 3.5\" / unknown");
  // Types 0 and 4 share one text.
  EXPECT_STREQ(zrvMediaTypeName(4), "120 Mb 3.5\" / unknown");
}

std::vector<std::string> present;

bool fakeExists(const char *name)
{
  for (const std::string &p : present) {
    if (p == name) return true;
  }
  return false;
}

TEST(WinVolume, DisksCountUpToTheFirstGap)
{
  std::vector<std::string> names;
  zrvPhysCandidates(&names);
  // The cases below use the first three names.
  ASSERT_GE(names.size(), 3u);
  ZRV_EXISTS_FUNC old = zrvSetDeviceExistsCheck(fakeExists);
  // The third disk exists but lies behind a gap, so it does not count.
  present = {names[0], names[2]};
  EXPECT_EQ(zrvCountLeadingDisks(), 1u);
  present = {names[1]};
  EXPECT_EQ(zrvCountLeadingDisks(), 0u);
  present = {names[0], names[1], names[2]};
  EXPECT_EQ(zrvCountLeadingDisks(), 3u);
  zrvSetDeviceExistsCheck(old);
}

}  // namespace
