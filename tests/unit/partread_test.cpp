// Reading the partitioning of memory disks built sector by sector: MBR and
// EBR chains, loops and broken chains, free areas, limits, and the lists.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/unit/memdisk.h"

namespace {

// With this geometry a cylinder is 255 * 63 = 16065 sectors, and cylinder n starts at sector n *
// CYL. Sectors 0 to 62 are the first track, so S is the first sector behind the MBR track. The
// expected sector numbers below are built from these values.
const u32 H = 255, S = 63, CYL = H * S;

// Tests create disks with disk(cylinders), write single sectors with put() or boot(), and then
// call read(). That fills the global tables zrvDiskInfo, zrvPartInfo and zrvNrPart, which the
// helpers below turn into plain values for comparison. Sectors must be written before read(),
// since the tables show the disk as it was at that moment.
struct PartReadTest : MemDiskTest {
  void SetUp() override
  {
    MemDiskTest::SetUp();
    zrva->pedantic = 0;
  }
  // A FAT-like boot sector with the given label.
  void boot(u16 nr, u32 psn, const char *label = "NO NAME    ") { put(nr, psn, FatBootSector(label)); }
  // The previous parsed command is dropped first, so a test can read twice with different options.
  // A parse error is returned at once, without reading the disks.
  QXRC read(const char *command = "part")
  {
    QxaDropParsedCommand(true);
    QXRC rc = QxaParseCommandString(command, true, nullptr);
    return rc != 0 ? rc : zrvReadDiskInfo(0);
  }
  // The partition list shown after reading with the given command.
  std::string listed(const char *command)
  {
    // Reading happens before the capture starts, so the returned text holds what the list prints
    // and not the messages of the reader. The result code is ignored here; a failed read shows up
    // only in the list.
    read(command);
    Capture out(2);
    zrvShowPartitions(ZRV_ALL_DISKS);
    return out.Stop();
  }
  // Copies the records, which sit in the table in id order: element i has id i + 1. The pointers
  // inside the copies, such as ebrLink, still lead to the live lists and end with them.
  std::vector<S_PARTINFO> parts() const
  {
    return std::vector<S_PARTINFO>(zrvPartInfo, zrvPartInfo + zrvNrPart);
  }
  // Free areas of a disk as (first, last) pairs.
  std::vector<std::pair<u32, u32>> frees(u16 d) const
  {
    std::vector<std::pair<u32, u32>> v;
    // Keeps the order of the linked list, so a comparison with the result also checks that the
    // areas are chained by rising sector number.
    for (S_PARTINFO *f = zrvDiskInfo[d].freeHead; f; f = f->freeLink) v.push_back({f->basePsn, f->lastPsn});
    return v;
  }
};

// The layout every reader test starts from: two primaries, an extended
// partition with three logicals, a gap before the last one.
void standardLayout(PartReadTest &t, u16 nr)
{
  t.sampleLayout(nr, 0x07);
  // Must come after the layout is written, so that sector 63 ends up holding the boot sector. The
  // first primary is then the one partition whose label and format a test can expect.
  t.boot(nr, S, "SYSTEM");
}

TEST_F(PartReadTest, PrimariesLogicalsAndFreeAreas)
{
  u16 nr = disk(20);
  standardLayout(*this, nr);
  Capture out(2);
  ASSERT_EQ(read(), 0u);
  ASSERT_EQ(zrvNrPart, 5);
  auto p = parts();
  // A logical partition starts one track behind its EBR: with the EBR at 3 * CYL = 48195 the
  // partition begins at 48258 and ends at 64259. Here tablenr is 0 for entries of the MBR and
  // otherwise the position in the EBR chain, while partnr is the entry's index within its table.
  struct { u32 base, last; u8 type; u16 bootIni, tablenr, partnr; bool primary; } want[] = {
    {S, CYL - 1, 0x06, 1, 0, 0, true},
    {CYL, 3 * CYL - 1, 0x83, 2, 0, 1, true},
    {3 * CYL + S, 4 * CYL - 1, 0x06, 3, 1, 0, false},
    {4 * CYL + S, 5 * CYL - 1, 0x0B, 4, 2, 0, false},
    {7 * CYL + S, 9 * CYL - 1, 0x07, 5, 3, 0, false},
  };
  for (int i = 0; i < 5; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p[i].id, i + 1);
    EXPECT_EQ(p[i].basePsn, want[i].base);
    EXPECT_EQ(p[i].lastPsn, want[i].last);
    // Both ends are inclusive, hence the + 1.
    EXPECT_EQ(p[i].sectors, want[i].last - want[i].base + 1);
    EXPECT_EQ(p[i].entry.type, want[i].type);
    EXPECT_EQ(p[i].bootIniNr, want[i].bootIni);
    EXPECT_EQ(p[i].tablenr, want[i].tablenr);
    EXPECT_EQ(p[i].partnr, want[i].partnr);
    EXPECT_EQ(p[i].primary != 0, want[i].primary);
    // Only a logical partition points to an EBR record, and that record carries the same id as the
    // partition.
    EXPECT_EQ(p[i].ebrLink == nullptr, want[i].primary);
    if (!want[i].primary) {
      EXPECT_EQ(p[i].ebrLink->id, p[i].id);
    }
  }
  EXPECT_STREQ(p[0].label, "SYSTEM");
  EXPECT_STREQ(p[0].fsform, "FAT16   ");
  EXPECT_STREQ(p[0].creatr, "MKFS.FAT");
  EXPECT_STREQ(p[0].descr, "FAT16    ");
  EXPECT_EQ(p[0].warn1 & ZRV_W1_BOOTSECTOR, 0u);
  EXPECT_NE(p[2].warn1 & ZRV_W1_BOOTSECTOR, 0u);   // nothing was formatted there

  // Free: the MBR track, the gap inside the extended partition up to the
  // last EBR, the rest of the disk.
  auto f = frees(1);
  // In numbers: 0 to 62, 80325 to 112454 and 144585 to 321299. The middle area stops right before
  // the EBR at 7 * CYL, because that track belongs to the last logical.
  std::vector<std::pair<u32, u32>> wantFree = {{0, S - 1}, {5 * CYL, 7 * CYL - 1}, {9 * CYL, 20 * CYL - 1}};
  EXPECT_EQ(f, wantFree);
  S_PARTINFO *a = zrvDiskInfo[1].freeHead;
  EXPECT_EQ(a->entry.type, ZRV_FS_TRACK0);
  EXPECT_EQ(a->id, 1);
  EXPECT_EQ(a->freeLink->entry.type, ZRV_FS_LOGICAL);
  // A free area has the id of the partition that follows it, so this one in front of partition 5
  // is also 5. The area at the end of the disk has no follower and gets the partition count plus
  // the disk number, here 5 + 1 = 6.
  EXPECT_EQ(a->freeLink->id, 5);
  EXPECT_EQ(a->freeLink->freeLink->id, zrvNrPart + 1);
  EXPECT_EQ(zrvGetFreeAfter(5), a->freeLink->freeLink);
  // Partition 5 can grow into the free space behind it, cylinders 9 to 19: 32067 own sectors plus
  // 11 * 16065 gives 208782.
  EXPECT_EQ(zrvPartInfo[4].expandSize, zrvPartInfo[4].sectors + 11 * CYL);
  EXPECT_EQ(zrvDiskInfo[1].primaries, 2);
  EXPECT_EQ(zrvDiskInfo[1].partitions, 5);
  EXPECT_EQ(zrvDiskInfo[1].freeAreas, 3);
  EXPECT_EQ(out.Text().find("ERROR"), std::string::npos) << out.Text();
}

// Corrupt chains, as a table: each keeps what came before the fault and
// prints its message; none reads an EBR twice.
TEST_F(PartReadTest, BrokenChainsEndWithTheirMessage)
{
  // Links in an EBR count from the start of the extended partition, not from the EBR that holds
  // them, so a link of CYL leads to ext + CYL = 2 * CYL.
  u32 ext = CYL;
  struct Case {
    const char *name;
    // A plain function pointer, so the builders cannot capture anything and get the fixture, the
    // disk number and the start of the extended partition as arguments.
    void (*build)(PartReadTest &, u16, u32);
    const char *message;
    u16 parts;          // partitions kept
  } cases[] = {
    {"self link", [](PartReadTest &t, u16 nr, u32 e) {
       t.put(nr, e, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
       // Relative CYL from the extended start is this very sector. Both EBRs have been read by
       // then, so both logicals stay.
       t.put(nr, e + CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
     }, "links to SAME sector, illegal loop!", 2},
    {"pair", [](PartReadTest &t, u16 nr, u32 e) {
       t.put(nr, e, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
       t.put(nr, e + CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, 2 * CYL, CYL));
       // The third EBR leads back to the second, which was already read. Three logicals are kept
       // and the walk ends there.
       t.put(nr, e + 2 * CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
     }, "links BACKWARDS, illegal loop!", 3},
    {"no signature", [](PartReadTest &t, u16 nr, u32 e) {
       // The logical of this first EBR stays, while the entry in the unsigned second one is not
       // taken over.
       t.put(nr, e, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
       t.put(nr, e + CYL, PtSector().entry(0, 0x06, S, 100).noSignature());
     }, "no aa55 signature present!", 1},
    {"90 link-only EBRs", [](PartReadTest &t, u16 nr, u32 e) {
       // Each EBR links to the next sector, so the chain runs strictly forward and neither loop
       // message can apply. Only the count ends the walk, and as no EBR defines a logical, nothing
       // but the primary is listed.
       for (u32 i = 0; i < 90; i++) t.put(nr, e + i, PtSector().entry(0, 0x05, i + 1, 1));
     }, "Too many EBRs now : 82, possible loop!", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    u16 nr = disk(200);
    // The primary in front of the extended partition must survive every fault, which is why the
    // expected count below is 1 + c.parts.
    put(nr, 0, PtSector().entry(0, 0x83, S, CYL - S).entry(1, 0x05, ext, 100 * CYL));
    c.build(*this, nr, ext);
    Capture out(2);
    EXPECT_EQ(read(), 0u);                       // a disk's fault stays the disk's
    EXPECT_NE(out.Text().find(c.message), std::string::npos) << out.Text();
    EXPECT_EQ(zrvNrPart, 1 + c.parts);
    std::vector<u32> starts;
    for (u16 i = 0; i < zrvNrPart; i++) starts.push_back(zrvPartInfo[i].basePsn);
    std::vector<u32> unique = starts;
    // std::unique drops only neighbouring duplicates, so the copy is sorted first.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    EXPECT_EQ(unique.size(), starts.size());     // no partition listed twice
    // Each case needs its disk to be disk 1 again. The tables are released first, then the medium
    // is unmounted.
    zrvFreeDiskInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
  }
}

TEST_F(PartReadTest, SelfLinkingEbr)
{
  u16 nr = disk(50);
  // The EBR's link resolves to its own sector: extended start + relative start.
  put(nr, 0, PtSector().entry(0, 0x05, CYL, 10 * CYL));
  put(nr, CYL, PtSector().entry(0, 0x06, S, 100));
  put(nr, CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, 0, CYL));   // relative 0 is no entry
  Capture out(2);
  read();
  EXPECT_NE(out.Text().find("has invalid entry nr 1"), std::string::npos) << out.Text();
  // Through a second EBR that links to the first one's sector.
  zrvFreeDiskInfo();
  // The first EBR at CYL links to the second at 2 * CYL, and the link of the second resolves to
  // CYL + CYL, its own sector 32130 or 0x7d82.
  put(nr, CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
  put(nr, 2 * CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, CYL, CYL));
  out.Clear();
  read();
  EXPECT_NE(out.Text().find("EBR at sector 0x00007d82 links to SAME sector, illegal loop!"), std::string::npos)
      << out.Text();
  EXPECT_EQ(zrvNrPart, 2);
}

TEST_F(PartReadTest, ABackwardLinkIsReadWithAWarning)
{
  u16 nr = disk(50);
  put(nr, 0, PtSector().entry(0, 0x05, CYL, 20 * CYL));
  put(nr, CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, 10 * CYL, CYL));
  // The chain runs from cylinder 1 to 11 and then back to 6. The last EBR was not read before, so
  // this is only a wrong order and its logical is still taken.
  put(nr, 11 * CYL, PtSector().entry(0, 0x06, S, 100).entry(1, 0x05, 5 * CYL, CYL));
  put(nr, 6 * CYL, PtSector().entry(0, 0x06, S, 100));
  Capture out(2);
  EXPECT_EQ(read(), 0u);
  EXPECT_NE(out.Text().find("WARNING disk nr 1 : EBR at 0x0002b24b, Cyl:11 links BACKWARDS, illegal order!"),
            std::string::npos) << out.Text();
  EXPECT_EQ(out.Text().find("illegal loop"), std::string::npos);
  ASSERT_EQ(zrvNrPart, 3);
  // Sorted by start, numbered by chain position.
  EXPECT_EQ(zrvPartInfo[0].basePsn, CYL + S);
  EXPECT_EQ(zrvPartInfo[1].basePsn, 6 * CYL + S);
  // The partition at cylinder 6 is second on the disk but third in the chain, so sorting must not
  // touch tablenr.
  EXPECT_EQ(zrvPartInfo[1].tablenr, 3);
  EXPECT_EQ(zrvPartInfo[2].tablenr, 2);
}

TEST_F(PartReadTest, TwoExtendedEntriesTakeTheLastUnlessF)
{
  u16 nr = disk(50);
  // Both containers hold one logical at a different place, so the start of the single listed
  // partition tells which container was followed.
  put(nr, 0, PtSector().entry(0, 0x05, CYL, 5 * CYL).entry(1, 0x0F, 10 * CYL, 5 * CYL));
  put(nr, CYL, PtSector().entry(0, 0x06, S, 100));
  put(nr, 10 * CYL, PtSector().entry(0, 0x07, S, 200));
  Capture out(2);
  read();
  EXPECT_NE(out.Text().find("WARNING disk nr 1 : MBR contains multiple EXTENDED container definitions!"),
            std::string::npos);
  ASSERT_EQ(zrvNrPart, 1);
  EXPECT_EQ(zrvPartInfo[0].basePsn, 10 * CYL + S);
  EXPECT_EQ(zrvDiskInfo[1].ebrHead->basePsn, 10 * CYL);
  // With -F the first container entry is used, and the logical behind cylinder 1 replaces the one
  // behind cylinder 10.
  read("part -F");
  ASSERT_EQ(zrvNrPart, 1);
  EXPECT_EQ(zrvPartInfo[0].basePsn, CYL + S);
}

TEST_F(PartReadTest, InvalidMbrBesideValidDisk)
{
  u16 bad = disk(10), good = disk(10);
  // The entry itself is well formed; the missing signature alone makes the reader ignore the
  // table, and the disk becomes one free area of 160650 sectors.
  put(bad, 0, PtSector().entry(0, 0x06, S, 100).noSignature());
  put(good, 0, PtSector().entry(0, 0x06, S, 1000));
  Capture out(2);
  EXPECT_EQ(read(), 0u);
  EXPECT_NE(out.Text().find("WARNING disk nr 1 : Master boot record is not valid, no partitions recognized"),
            std::string::npos) << out.Text();
  ASSERT_EQ(zrvNrPart, 1);
  EXPECT_EQ(zrvPartInfo[0].disknr, 2);
  // Partition ids run over all disks. Disk 1 contributes none, so disk 2 starts with id 1.
  EXPECT_EQ(zrvDiskInfo[2].firstPid, 1);
  EXPECT_EQ(frees(1), (std::vector<std::pair<u32, u32>>{{0, 10 * CYL - 1}}));
  EXPECT_EQ(out.Text().find("No disk partitions found"), std::string::npos);
}

TEST_F(PartReadTest, EmptyMachineHint)
{
  // No sector is written, so the reader meets a disk without a valid MBR.
  disk(10);
  Capture out(2);
  read();
  EXPECT_EQ(zrvNrPart, 0);
  EXPECT_NE(out.Text().find("WARNING: No disk partitions found, disks seem to be empty!"), std::string::npos);
  EXPECT_NE(out.Text().find("(Or there really are no partitions defined :-)"), std::string::npos);
}

// Entries that nest, overlap or run past 32 bits never leave a free area
// inside a partition or past the disk's end.
TEST_F(PartReadTest, NoFreeAreaInsideAPartitionOrPastTheEnd)
{
  // The free areas have to follow the highest end seen so far. In the nested case partition 2 ends
  // at 2 * CYL - 1 inside partition 1, yet the next free area starts at 5 * CYL. An entry at
  // cylinder 12 of a 10-cylinder disk must not stretch the area before it past the disk's last
  // sector. An overlapPid of 0 means that no partition overlaps, since ids start at 1.
  struct Case {
    const char *name;
    PtSector mbr;
    std::vector<std::pair<u32, u32>> free;
    u32 overlapPid;
  } cases[] = {
    {"nested", PtSector().entry(0, 0x83, S, 5 * CYL - S).entry(1, 0x83, CYL, CYL).entry(2, 0x83, 7 * CYL, CYL),
     {{0, S - 1}, {5 * CYL, 7 * CYL - 1}, {8 * CYL, 10 * CYL - 1}}, 2},
    {"overlapping", PtSector().entry(0, 0x83, S, 3 * CYL).entry(1, 0x83, 2 * CYL, 2 * CYL),
     {{0, S - 1}, {4 * CYL, 10 * CYL - 1}}, 2},
    {"past the end", PtSector().entry(0, 0x83, S, CYL).entry(1, 0x83, 12 * CYL, CYL),
     {{0, S - 1}, {CYL + S, 10 * CYL - 1}}, 0},
    {"contiguous", PtSector().entry(0, 0x83, S, CYL - S).entry(1, 0x83, CYL, CYL).entry(2, 0x05, 2 * CYL, 2 * CYL),
     {{0, S - 1}, {4 * CYL, 10 * CYL - 1}}, 0},
    {"32-bit wrap", PtSector().entry(0, 0x83, S, CYL).entry(1, 0x83, 2 * CYL, 0xFFFFFF00u),
     {{0, S - 1}, {CYL + S, 2 * CYL - 1}}, 0},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    u16 nr = disk(10);
    put(nr, 0, c.mbr);
    // The extended partition of the contiguous case: two logicals, each
    // EBR right after the partition before it.
    put(nr, 2 * CYL, PtSector().entry(0, 0x83, S, CYL - S).entry(1, 0x05, CYL, CYL));
    // These two sectors are written in every case, but only the contiguous one has an extended
    // entry that leads to them.
    put(nr, 3 * CYL, PtSector().entry(0, 0x83, S, CYL - S));
    Capture out(2);
    read();
    EXPECT_EQ(frees(1), c.free);
    for (auto &p : parts()) {
      EXPECT_GE(p.lastPsn, p.basePsn);
      EXPECT_EQ(p.sectors, p.lastPsn - p.basePsn + 1);
      // Only the later partition of an overlapping pair carries the bit, not the one it runs into.
      EXPECT_EQ((p.warn1 & ZRV_W1_OVERLAP) != 0, p.id == c.overlapPid);
    }
    zrvFreeDiskInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
  }
  u16 nr = disk(10);
  // Added in 32 bits, the last sector would wrap to 31873, below the start at 32130. The end is
  // held at the highest sector number instead.
  put(nr, 0, PtSector().entry(0, 0x83, 2 * CYL, 0xFFFFFF00u));
  read();
  EXPECT_EQ(zrvPartInfo[0].lastPsn, 0xFFFFFFFFu);
  EXPECT_NE(zrvPartInfo[0].warn1 & ZRV_W1_BEYOND_DISK, 0u);
}

TEST_F(PartReadTest, EightyPartitionsMakeTheStoresReadOnly)
{
  u16 nr = disk(300);
  put(nr, 0, PtSector().entry(0, 0x83, S, CYL - S).entry(1, 0x05, CYL, 290 * CYL));
  // One primary and 85 logicals make 86 partitions, more than the table takes. The EBRs lie 200
  // sectors apart, so nothing overlaps.
  for (u32 i = 0; i < 85; i++) {
    PtSector t;
    t.entry(0, 0x83, 1, 100);
    // The last EBR gets no link, so the chain itself is correct and only the table size can stop
    // the reader.
    if (i + 1 < 85) t.entry(1, 0x05, (i + 1) * 200, 200);
    put(nr, CYL + i * 200, t);
  }
  Capture out(2);
  read();
  EXPECT_EQ(zrvNrPart, ZRV_MAX_PARTITIONS);
  EXPECT_NE(out.Text().find("Internal tables reached maximum number of partitions"), std::string::npos);
  // With partitions left out the tables no longer describe the whole disk, and every store has to
  // refuse writing.
  for (u32 s = 0; s < ZRV_STORES; s++) EXPECT_TRUE(zrvtGetReadOnly(s, nullptr)) << s;
  EXPECT_EQ(zrvPartInfo[ZRV_MAX_PARTITIONS].sectors, 0u);   // the spare record stays unused
}

TEST_F(PartReadTest, WarningBitsOfTheLayout)
{
  u16 nr = disk(20);
  // Two active primaries, an active logical, a hidden active primary.
  put(nr, 0, PtSector().entry(0, 0x16, S, CYL - S, 0x80).entry(1, 0x83, CYL, CYL, 0x80).entry(2, 0x0F, 2 * CYL, 5 * CYL));
  // The EBR of the 0x0F container, whose logical is marked active as well.
  put(nr, 2 * CYL, PtSector().entry(0, 0x06, S, CYL - S, 0x80));
  read();
  ASSERT_EQ(zrvNrPart, 3);
  EXPECT_NE(zrvPartInfo[0].warn1 & ZRV_W1_HIDDEN_ACTIVE, 0u);
  EXPECT_NE(zrvPartInfo[1].warn1 & ZRV_W1_MULTI_ACTIVE, 0u);
  EXPECT_NE(zrvPartInfo[2].warn1 & ZRV_W1_LOGICAL_ACTIVE, 0u);
  // The type of the container is noted on the first EBR record, as the container has no entry in
  // the partition table.
  EXPECT_NE(zrvDiskInfo[1].ebrHead->warn1 & ZRV_W1_EXT_TYPE_USED, 0u);
  EXPECT_EQ(zrvPartInfo[0].warn1 & (ZRV_W1_NO_ACTIVE | ZRV_W1_NO_ACTIVE_FIRST), 0u);

  // No active partition anywhere: the first partition carries it.
  zrvFreeDiskInfo();
  // Replacing the MBR also removes the extended entry, so the EBR still present at 2 * CYL is no
  // longer reached.
  put(nr, 0, PtSector().entry(0, 0x83, S, CYL - S));
  read();
  EXPECT_NE(zrvPartInfo[0].warn1 & ZRV_W1_NO_ACTIVE, 0u);
}

TEST(PartTypes, DescriptionsAndHidableTypes)
{
  // fat: FAT2OS takes it; geometry: the listing checks its BPB against the table
  struct { u8 type; const char *text; bool hidden; bool hidable; bool fat; u8 visible; bool geometry; } cases[] = {
    {0x00, "Deleted! ", false, false, false, 0x00, false}, {0x07, "Inst-FSys", false, true, false, 0x07, true},
    {0x17, "Inst-FSys", true, true, false, 0x07, true},    {0x15, "ExtendHid", false, false, false, 0x15, false},
    {0x0D, "Unknown  ", false, false, false, 0x0D, false}, {0x1C, "FAT32-Ext", true, true, true, 0x0C, true},
    {0x83, "LinuxNatv", false, false, false, 0x83, false}, {0xFF, "Xenix-Bbl", false, false, false, 0xFF, false},
    {0x11, "FAT12    ", true, true, true, 0x01, true},     {0x10, "Unknown  ", false, false, false, 0x10, false},
    {0x0B, "FAT32    ", false, true, true, 0x0B, true},    {0x35, "Warp-LVM ", false, false, false, 0x35, true},
    {0x16, "FAT16    ", true, true, true, 0x06, true},     {0x86, "FAT16Vset", false, false, false, 0x86, false},
  };
  for (auto &c : cases) {
    char text[16];
    // Filling the buffer with a visible character makes the string comparison fail if the function
    // forgets the terminating null.
    memset(text, 'x', sizeof text);
    EXPECT_EQ(zrvPartTypeDescription(c.type, text), c.hidden) << (int)c.type;
    EXPECT_STREQ(text, c.text) << (int)c.type;
    EXPECT_EQ(zrvPartTypeHidable(c.type), c.hidable) << (int)c.type;
    EXPECT_EQ(zrvPartTypeFat(c.type), c.fat) << (int)c.type;
    // For a hidden FAT or installable type the visible one is 0x10 lower, such as 0x17 to 0x07.
    // Types that only look hidden stay as they are: 0x15 and 0x10 map to themselves.
    EXPECT_EQ(zrvPartTypeVisible(c.type), c.visible) << (int)c.type;
    EXPECT_EQ(zrvPartTypeBootGeometry(c.type), c.geometry) << (int)c.type;
  }
  EXPECT_FALSE(zrvFreeSpaceTypeMatch(0xF2, true, true));
  EXPECT_TRUE(zrvFreeSpaceTypeMatch(0xF6, true, true));
  EXPECT_FALSE(zrvFreeSpaceTypeMatch(0xFF, true, true));
  // The same class 0xF2 is accepted with both flags off and refused as soon as the last one is on.
  EXPECT_TRUE(zrvFreeSpaceTypeMatch(0xF2, false, false));
  EXPECT_FALSE(zrvFreeSpaceTypeMatch(0xF2, false, true));
  EXPECT_STREQ(zrvFreeSpaceDescription(0xF6), "FreeSpace Logical");
  EXPECT_STREQ(zrvFreeSpaceDescription(0xFB), "FreeSpace Pri/Log");
  EXPECT_STREQ(zrvFreeSpaceDescription(0xF4), "FreeSpace Unknown");
}

TEST_F(PartReadTest, FreeSpaceClasses)
{
  // An area of one cylinder minus one track after the MBR track.
  struct { int primaries; u8 cls; } cases[] = {{1, ZRV_FS_PRIMARY}, {4, ZRV_FS_WASTED}};
  for (auto &c : cases) {
    u16 nr = disk(20);
    PtSector t;
    // The partitions start at cylinder 1, which leaves cylinder 0 free. With four primaries every
    // MBR entry is used and no partition could be created there, so the area counts as wasted.
    for (int i = 0; i < c.primaries; i++) t.entry(i, 0x83, (u32)(i + 1) * CYL, CYL);
    put(nr, 0, t);
    read();
    S_PARTINFO *f = zrvDiskInfo[1].freeHead;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->basePsn, 0u);
    EXPECT_EQ(f->entry.type, c.cls) << c.primaries;
    zrvFreeDiskInfo();
    EXPECT_EQ(zrvmUnmountMedium(0, false), 0u);
  }
}

// ---------------------------------------------------------------------------
// The separated list: the columns the wizard reads.

struct Row {
  std::string line;
  // Returns a column without its padding. A position behind the end of the line gives an empty
  // string, where substr alone could throw.
  std::string col(size_t pos, size_t len) const
  {
    std::string s = pos < line.size() ? line.substr(pos, len) : "";
    s.erase(0, s.find_first_not_of(' '));
    // For a column of blanks the line above has already emptied the string; the search then
    // returns npos, and npos + 1 wraps to 0, so erase stays in range.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
};

// Reads the list as the wizard does: rows after the first "==" line, while
// they begin with a digit.
std::vector<Row> wizardRows(const std::string &text)
{
  std::vector<Row> rows;
  std::istringstream in(text);
  std::string line;
  bool table = false;
  while (std::getline(in, line)) {
    if (!table) {
      table = line.rfind("==", 0) == 0;
      continue;
    }
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold for bytes above 0x7f.
    if (line.empty() || !isdigit((u8)line[0])) break;
    rows.push_back({line});
  }
  return rows;
}

TEST_F(PartReadTest, SeparatedListColumns)
{
  u16 nr = disk(20);
  standardLayout(*this, nr);
  const std::string t = listed("part -s -w-");
  std::vector<Row> rows = wizardRows(t);
  ASSERT_EQ(rows.size(), 7u) << t;   // 5 partitions, 2 free areas (the MBR track is hidden)
  EXPECT_EQ(t.find("WARNING"), std::string::npos);
  const char *want[][8] = {
    // id  pd   drive type   hex   descr        format  size
    {"01", "1", "", "Prim", "06", "FAT16", "FAT16", "7.8"},
    {"02", "1", "", "Prim", "83", "LinuxNatv", "unknown", "15.6"},
    {"03", "1", "", "Log", "06", "FAT16", "-", "7.8"},
    {"04", "1", "", "Log", "0b", "FAT32", "-", "7.8"},
    {"05", "1", "", "Free", "", "FreeSpace", "", "15.6"},
    {"05", "1", "", "Log", "07", "Inst-FSys", "-", "15.6"},
    {"06", "1", "", "Free", "", "FreeSpace", "", "86.2"},
  };
  for (size_t i = 0; i < rows.size(); i++) {
    SCOPED_TRACE(rows[i].line);
    EXPECT_EQ(rows[i].col(0, 2), want[i][0]);
    EXPECT_EQ(rows[i].col(3, 2), want[i][1]);
    EXPECT_EQ(rows[i].col(22, 2), want[i][2]);
    EXPECT_EQ(rows[i].col(25, 4), want[i][3]);
    EXPECT_EQ(rows[i].col(30, 2), want[i][4]);
    EXPECT_EQ(rows[i].col(33, 9), want[i][5]);
    EXPECT_EQ(rows[i].col(57, 8), want[i][6]);
    // Sizes are cut, not rounded: the free area of 2 * 16065 sectors is 15.69 MiB and shows 15.6,
    // and 11 cylinders are 86.29 MiB and show 86.2.
    EXPECT_EQ(rows[i].col(210, 8), want[i][7]);
    // The size column starts at 210 and is 8 wide, so it closes the row at 218.
    EXPECT_EQ(rows[i].line.size(), 218u);
  }
  EXPECT_EQ(rows[0].col(75, 11), "SYSTEM");
  EXPECT_EQ(rows[0].line[6], '>');
  EXPECT_EQ(rows[0].col(8, 13), "active (BIOS)");
  EXPECT_EQ(rows[0].col(43, 10), "/dev/hda1");
  // Device numbers follow the Linux rule that logicals start at 5, whatever the list id. Partition
  // 3 is the first logical and gets hda5, partition 5 is the third and gets hda7.
  EXPECT_EQ(rows[2].col(43, 10), "/dev/hda5");
  EXPECT_EQ(rows[5].col(43, 10), "/dev/hda7");
  // The text of a free area runs on through the device column, which is why the 9 characters
  // compared above hold only its first word.
  EXPECT_EQ(rows[4].col(33, 17), "FreeSpace Logical");
  EXPECT_EQ(rows[5].col(138, 10), std::to_string(7 * CYL + S));
}

TEST_F(PartReadTest, SizesAreCutNotRoundedUp)
{
  struct { u32 sectors; const char *text; } cases[] = {
    {40960, "    20.0"}, {40959, "    19.9"}, {100, "     0.0"}, {101, "     0.0"},
    {2048, "     1.0"}, {0, "     0.0"}, {0xFFFFFFFFu, " 2097151"},
  };
  for (auto &c : cases) {
    char out[32];
    // One sector less than 20 MiB shows 19.9. The largest count would need nine characters as
    // 2097151.9, so the decimals are dropped to stay within the width of 8.
    EXPECT_STREQ(zrvSizeMibText(out, sizeof out, c.sectors, 512, 8, 1), c.text) << c.sectors;
  }
  char out[32];
  // 255 sectors are 0.1245 MiB, which rounding would turn into 0.125.
  EXPECT_STREQ(zrvSizeMibText(out, sizeof out, 255, 512, 8, 3), "   0.124");
}

// Long device names, huge cylinder numbers and control characters in a label
// leave every column where the wizard reads it.
TEST_F(PartReadTest, FixedColumnsHoldForLongNamesAndHugeDisks)
{
  // 267349 * 16065 is 4294961685, and one more cylinder would pass 2^32.
  u16 nr = disk(267349);                     // the largest 32-bit disk at 255/63
  u32 start = 267000 * CYL;
  put(nr, 0, PtSector().entry(0, 0x06, S, CYL - S, 0x80).entry(1, 0x06, start, 300 * CYL));
  boot(nr, start, "BAD\x1b[2J\nX");
  read("part -s -w-");
  // The name must be replaced between reading and listing, because reading builds the disk records
  // anew. That is why this test does not use listed().
  snprintf(zrvDiskInfo[1].devName, sizeof zrvDiskInfo[1].devName, "%s", "/dev/disk/by-id/very-long-name");
  Capture out(2);
  zrvShowPartitions(ZRV_ALL_DISKS);
  std::vector<Row> rows = wizardRows(out.Text());
  ASSERT_EQ(rows.size(), 4u) << out.Text();
  for (const Row &r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(r.line.size(), 218u);
    EXPECT_EQ(r.line.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.col(54, 2).find_first_not_of("0123456789"), std::string::npos);  // boot index stays
  }
  EXPECT_EQ(rows[2].col(0, 2), "02");
  EXPECT_EQ(rows[2].col(25, 4), "Prim");
  // Each control character becomes one dot, so the label keeps its length and the columns behind
  // it do not move.
  EXPECT_EQ(rows[2].col(75, 11), "BAD.[2J.X");
  EXPECT_EQ(rows[2].col(210, 8), "2353.2");
  // A name that is too long loses its beginning, so the partition number at its end stays visible.
  EXPECT_EQ(rows[2].col(43, 10), "long-name2");
  // Six-digit cylinder numbers fill their columns completely and touch the separators.
  EXPECT_NE(rows[2].line.find(",267000,267299,"), std::string::npos);
  EXPECT_EQ(rows[3].col(25, 4), "Free");
}

TEST_F(PartReadTest, CustomSeparatorAndWarnings)
{
  u16 nr = disk(20);
  // The second partition starts five sectors behind a cylinder boundary and no entry is active,
  // which gives one warning of each kind. The five-sector gap itself gets no row.
  put(nr, 0, PtSector().entry(0, 0x06, S, CYL - S).entry(1, 0x83, CYL + 5, CYL));
  const std::string t = listed("part -s:';' -w");
  EXPECT_NE(t.find("\nId PD Active -descr.  Dr Type"), std::string::npos) << t;
  std::vector<Row> rows = wizardRows(t);
  ASSERT_EQ(rows.size(), 3u) << t;
  EXPECT_EQ(rows[0].line.rfind("01; 1;  ", 0), 0u) << rows[0].line;
  // 23 separators divide the row into 24 columns.
  EXPECT_EQ(std::count(rows[0].line.begin(), rows[0].line.end(), ';'), 23) << rows[0].line;
  EXPECT_NE(t.find("Pid01=   WARNING : NO partition is marked active on any disk"), std::string::npos) << t;
  EXPECT_NE(t.find("Pid02=   WARNING : Primary does not start on   head-0 (cyl boundary)"), std::string::npos) << t;
  // -w:f selects only the free bits of 0x8, which no warning uses.
  const std::string freeBits = listed("part -s -w:f");
  EXPECT_EQ(freeBits.find("WARNING"), std::string::npos) << freeBits;
}

TEST_F(PartReadTest, FramedTableAndCompactList)
{
  u16 nr = disk(20);
  standardLayout(*this, nr);
  const std::string t = listed("part -w-");
  // The byte 0xb3 is the vertical line of code page 437. The literals are split where the next
  // character is a hex digit, as in "Dr", since the escape would otherwise swallow it.
  EXPECT_NE(t.find("\xb3ID \xb3" "Dr\xb3Type, description\xb3ux\xb3" "Format  \xb3Related \xb3VolumeLabel\xb3"
                   "BM-Name   \xb3Size MiB\xb3"), std::string::npos) << t;
  EXPECT_NE(t.find("\xb3" "01>\xb3  \xb3Prim 06 FAT16    \xb3 1\xb3" "FAT16   \xb3MKFS.FAT\xb3SYSTEM     \xb3"
                   "          \xb3     7.8\xb3"), std::string::npos) << t;
  EXPECT_NE(t.find("FreeSpace Logical"), std::string::npos);
  const std::string compact = listed("part -C -w-");
  // The compact list cuts the type description to four characters, so FAT16 appears as FAT1.
  EXPECT_NE(compact.find("\n 01 1 >    Prim 06 FAT1 SYSTEM                        0     0      7.8\n"),
            std::string::npos) << compact;
}

} // namespace
