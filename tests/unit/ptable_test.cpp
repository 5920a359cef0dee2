// Partition table entries and the table iterators on memory disks: CHS
// filling in the three dummy styles, entry lookups, the phases of the
// runners, what each iterator visits, the EBR chain recompute and write,
// boot code identification, the DLAT lookup, truncation and the reboot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>
#include "tests/unit/memdisk.h"

namespace {

// Builds partition tables on memory disks of 255 heads and 63 sectors, 16065 sectors per cylinder,
// and checks the engine code that reads, walks and rewrites them. Most tests follow one path: lay
// out sectors with put or layout, call model to read them into disk and partition records, run an
// engine function, then read the sectors back with get. The iterators and runners are observed
// through callbacks that log each visit into the Recorder that the global rec points to, so rec
// has to be set before every such run. The last test swaps the reboot hooks for logging ones and
// restores them at its end.
const u32 H = 255, S = 63, CYL = H * S;

// SetUp resets both sources of the CHS dummy style, the anchor's chsStyle and the parsed -c
// switch, so a style chosen by one test does not reach the next.
struct PtableTest : MemDiskTest {
  void SetUp() override
  {
    MemDiskTest::SetUp();
    zrva->chsStyle = 0;
    command("fixchs");
  }
  // Replaces the current command line, whose switches the engine functions consult. The old one is
  // dropped first so that its switches do not linger. A failed ASSERT leaves only this helper, not
  // the calling test.
  void command(const char *text)
  {
    QxaDropParsedCommand(true);
    ASSERT_EQ(QxaParseCommandString(text, true, nullptr), 0u) << text;
  }
  // Two primaries (the first with a boot sector), an extended partition
  // with three logicals (the last an LVM volume), a gap before the last one.
  void layout(u16 nr)
  {
    sampleLayout(nr, 0x35);
    // These are the starts of the first primary (63), the second primary (16065) and the first
    // logical (48258). The later logicals get no boot sector, which the boot sector visits and the
    // type mismatch check depend on.
    for (u32 psn : {S, CYL, 3 * CYL + S}) put(nr, psn, FatBootSector(nullptr));
  }
  // Reads the disks again under a fresh "part" command. Tests call it after changing sectors and
  // then fetch their disk and partition records anew.
  QXRC model()
  {
    command("part");
    return zrvReadDiskInfo(0);
  }
};

// ---------------------------------------------------------------------------
// CHS

TEST_F(PtableTest, GeometryConversions)
{
  u32 c, h, s;
  EXPECT_EQ(zrvGeoPsn2Chs(0xFFFFFFFFu, H, S, &c, &h, &s), (u32)ZRV_SN_LIMIT);
  // Packs the three results into one number so that one comparison covers them: 0/0/1 becomes 1
  // and 0/1/1 becomes 101. The out-of-range address still has to deliver 0/0/1 along with its
  // error.
  EXPECT_EQ(c * 1000000 + h * 100 + s, 1u);
  EXPECT_EQ(zrvGeoPsn2Chs(63, H, S, &c, &h, &s), 0u);
  EXPECT_EQ(c * 1000000 + h * 100 + s, 101u);
  EXPECT_EQ(zrvGeoPsn2Chs(63, 0, 0, &c, &h, &s), 0u);         // 0 counts as 255/63
  EXPECT_EQ(c * 1000000 + h * 100 + s, 101u);
  // A hit returns the head number, so 0 is a valid answer for a cylinder start such as 16065. Only
  // 0xFFFFFFFF means that the sector is not on a track boundary.
  EXPECT_EQ(zrvOnTrackBoundary(63, H, S), 1u);
  EXPECT_EQ(zrvOnTrackBoundary(64, H, S), 0xFFFFFFFFu);
  EXPECT_EQ(zrvOnTrackBoundary(CYL, H, S), 0u);
  // The last sector of cylinder 2000 is 2000 * 16065 + 254 * 63 + 62 = 32146064.
  EXPECT_EQ(zrvGeoChs2Psn(H, S, 2000, 254, 63), 2001 * CYL - 1);
  EXPECT_EQ(zrvGeoChs2Psn(H, S, 0, 1, 0), 63u);               // sector 0 counts as 1
  // From 4096 up these powers of two give 2 * log2(sectors) - 21: 2^12 gives 3, 2^13 gives 5, 2^21
  // gives 21. Smaller sizes, zero included, stay at 1.
  struct { u32 sectors; u16 size; } sizes[] = {{0, 1}, {4095, 1}, {4096, 3}, {8192, 5}, {2048 * 1024, 21}};
  for (const auto &t : sizes) EXPECT_EQ(zrvLogarithmicSize(t.sectors), t.size) << t.sectors;
}

TEST_F(PtableTest, FillEntryInTheThreeDummyStyles)
{
  S_PARTINFO geo{};
  geo.geoHeads = H;
  geo.geoSectors = S;
  // A partition from cylinder 1 to the end of cylinder 2000.
  struct Case {
    const char *cmd; u32 style;
    // The cylinder has ten bits: the low eight fill the cylinder byte and the high two sit in bits
    // 6 and 7 of the sector byte. Cylinder 2000 does not fit, so 1023 is stored as 0xFF plus the
    // 0xC0 in the sector byte.
    u8 endHead, endSec, endCyl;
  } cases[] = {
    {"fixchs", 0, 254, 63 | 0xC0, 0xFF},          // IBM: 1023, heads - 1, sectors
    {"fixchs -c:1", 0, 254, 63 | 0xC0, 0xFF},     // PQ: the real head and sector (254/63 here)
    {"fixchs -c:ms", 0, 255, 63 | 0xC0, 0xFF},    // MS: 1023, 255, 63
    {"fixchs", 2, 255, 63 | 0xC0, 0xFF},          // the anchor's style without -c
  };
  for (const Case &t : cases) {
    command(t.cmd);
    // The anchor's style counts only when the command has no -c. The last row shows this by
    // getting the MS head 255 from a plain fixchs.
    zrva->chsStyle = t.style;
    S_CBINFO cbi{};
    cbi.sn = CYL;
    cbi.snCount = 2000 * CYL;
    cbi.ntype = 0x83;
    // With Flag set the relative start is the absolute sector number. The second half leaves Flag
    // at 0 and gets the one-track offset of a logical partition instead.
    cbi.Flag = 1;
    S_PTENTRY e{};
    e.status = 0x80;
    ASSERT_EQ(zrvFillPtableEntry(&geo, &cbi, &e), 0u);
    EXPECT_EQ(e.status, 0x80) << t.cmd;
    EXPECT_EQ(e.startHead, 0) << t.cmd;
    EXPECT_EQ(e.startSec, 1) << t.cmd;
    EXPECT_EQ(e.startCyl, 1) << t.cmd;
    EXPECT_EQ(e.endHead, t.endHead) << t.cmd;
    EXPECT_EQ(e.endSec, t.endSec) << t.cmd;
    EXPECT_EQ(e.endCyl, t.endCyl) << t.cmd;
    EXPECT_EQ(e.relStart.get(), CYL);
    EXPECT_EQ(e.sectors.get(), 2000 * CYL);
  }
  zrva->chsStyle = 0;
  // PQ keeps the real head and sector of an address that is not at a
  // cylinder end; a logical entry starts one track after its EBR; the
  // relative start of an extended link is the caller's.
  command("fixchs -c:PQ");
  S_CBINFO cbi{};
  // This is cylinder 1500, head 3, sector 10. Only the cylinder is too large, so head and sector
  // survive and the sector byte becomes 10 | 0xC0.
  cbi.sn = 1500 * CYL + 3 * S + 9;
  cbi.snCount = 100;
  cbi.ntype = 0x07;
  S_PTENTRY e{};
  EXPECT_EQ(zrvFillPtableEntry(&geo, &cbi, &e), 0u);
  EXPECT_EQ(e.startHead, 3);
  EXPECT_EQ(e.startSec, 10 | 0xC0);
  EXPECT_EQ(e.relStart.get(), S);
  // A recognizable value is planted first, because type 0x05 must leave the relative start as it
  // finds it.
  e.relStart.set(12345);
  cbi.ntype = 0x05;
  EXPECT_EQ(zrvFillPtableEntry(&geo, &cbi, &e), 0u);
  EXPECT_EQ(e.relStart.get(), 12345u);
}

TEST_F(PtableTest, EntryLookups)
{
  PtSector t;
  t.entry(0, 0x07, S, 100).entry(2, 0x05, 200, 100).entry(3, 0x05, 400, 100);
  struct { u8 type; u32 preferred; bool found; u32 index; } cases[] = {
    {0x05, 0, true, 2}, {0x05, 3, true, 3}, {0x05, 9, true, 2}, {0x00, 0, true, 1},
    {0x00, 1, true, 1}, {0x83, 0, false, 0},
  };
  for (const auto &c : cases) {
    // index works both ways: it brings in the preferred slot and returns the one found. The
    // preference wins only if that slot has the wanted type; slot 3 does for 0x05, while 0 and the
    // out-of-range 9 fall back to the first match, slot 2. Type 0x00 finds the empty slot 1.
    u32 index = c.preferred;
    EXPECT_EQ(zrvFindPtableEntry(t.s, c.type, &index), c.found) << (int)c.type;
    if (c.found) {
      EXPECT_EQ(index, c.index) << (int)c.type << " " << c.preferred;
    }
  }
  PtSector v;
  v.entry(0, 0x07, S, 1).entry(1, 0x17, S, 1).entry(2, 0x0C, S, 1).entry(3, 0x83, S, 1);
  // Type 0x17 is the hidden form of 0x07 and is the one entry of the four left out of the count.
  EXPECT_EQ(zrvVisPrimaries(v.s), 3u);
}

// ---------------------------------------------------------------------------
// Iterators

struct Visit {
  char kind;       // 'p' partition, 'e' EBR record, 'f' free, 's' sector
  u32 psn;
  u32 phase;
};

struct Recorder {
  std::vector<Visit> visits;
  // One return code for each phase. Phase 0 may decline a sector, phase 1 works on the buffer and
  // asks for a write by returning ZRV_PENDING, and phase 2 follows the write step.
  QXRC rc0 = 0, rc1 = ZRV_PENDING, rc2 = 0;
  u32 skipPsn = 0xFFFFFFFFu;       // phase 0 declines this sector only
};
// The callbacks are plain functions without a context pointer, so they find their Recorder here.
// It points to a local of the running test and must be set again for each new Recorder.
Recorder *rec;

QXRC recordBootRec(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  char kind = p->pitype == ZRV_PI_EBR ? 'e' : p->pitype == ZRV_PI_FREE ? 'f' : 'p';
  // Free areas come without a sector buffer, so their position is taken from the partition record
  // instead of the control block.
  u32 psn = sector ? cbi->thisSn : p->basePsn;
  rec->visits.push_back({kind, psn, phase});
  if (phase == 0) return psn == rec->skipPsn ? ZRV_FAILED : rec->rc0;
  if (phase == 1) {
    // XOR with a nonzero value always changes the byte, so a write can be seen on the disk
    // whatever the sector held. The change stays in the buffer unless rc1 asks for a write.
    if (sector) sector[0] ^= 0xA5;
    return rec->rc1;
  }
  return rec->rc2;
}

// Follows the same phase protocol as recordBootRec, for the iterators that hand over sectors
// without a partition record.
QXRC recordSector(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  rec->visits.push_back({'s', cbi->thisSn, phase});
  if (phase == 0) return cbi->thisSn == rec->skipPsn ? ZRV_FAILED : rec->rc0;
  if (phase == 1) {
    sector[0] ^= 0xA5;
    return rec->rc1;
  }
  return rec->rc2;
}

// Keeps the order of the visits and any repeats. Filtering by one phase is needed because a sector
// that passes through all phases is logged once for each.
std::vector<u32> psnsOf(const Recorder &r, u32 phase)
{
  std::vector<u32> v;
  for (const Visit &x : r.visits) if (x.phase == phase) v.push_back(x.psn);
  return v;
}

TEST_F(PtableTest, RunnerPhases)
{
  u16 nr = disk(20);
  layout(nr);
  ASSERT_EQ(model(), 0u);
  S_PARTINFO *p1 = zrvGetPartInfo(1);
  struct Case {
    const char *name;
    QXRC rc0, rc1;
    // The two ways of not writing differ: noWrite counts as success and still reaches phase 2,
    // while a read-only store fails with ZRV_READ_ONLY before phase 2.
    u32 noWrite, readOnly;
    QXRC want;
    std::vector<u32> phases;
    bool written;
  } cases[] = {
    {"writes", 0, ZRV_PENDING, 0, 0, 0, {0, 1, 2}, true},
    {"phase 0 declines", ZRV_FAILED, ZRV_PENDING, 0, 0, ZRV_NO_CHANGES, {0}, false},
    {"nothing to write", 0, 0, 0, 0, 0, {0, 1}, false},
    {"phase 1 fails", 0, ZRV_INCONSISTENT, 0, 0, ZRV_INCONSISTENT, {0, 1}, false},
    {"noWrite", 0, ZRV_PENDING, 1, 0, 0, {0, 1, 2}, false},
    {"read-only store", 0, ZRV_PENDING, 0, 1, ZRV_READ_ONLY, {0, 1}, false},
  };
  for (const Case &c : cases) {
    // Partition 1 is a primary, so the sector that the runner loads and may rewrite for it is the
    // MBR at 0.
    auto before = get(nr, 0);
    Recorder r;
    rec = &r;
    r.rc0 = c.rc0;
    r.rc1 = c.rc1;
    S_CBINFO cbi{};
    cbi.noWrite = c.noWrite;
    cbi.verbose = 1;
    EXPECT_EQ(zrvtSwitch2ReadOnly(nullptr, false, c.readOnly != 0), 0u);
    Capture out(2);
    EXPECT_EQ(zrvExecOnBootRec(p1, nr, recordBootRec, &cbi), c.want) << c.name;
    out.Stop();
    // The store must be writable again before the next case, and before the MBR is put back below.
    EXPECT_EQ(zrvtSwitch2ReadOnly(nullptr, false, false), 0u);
    std::vector<u32> phases;
    for (const Visit &v : r.visits) phases.push_back(v.phase);
    EXPECT_EQ(phases, c.phases) << c.name;
    auto after = get(nr, 0);
    EXPECT_EQ(after[0] != before[0], c.written) << c.name;
    // Apart from the byte that the callback flips, the sector has to come back unchanged.
    EXPECT_TRUE(std::equal(after.begin() + 1, after.end(), before.begin() + 1)) << c.name;
    // The closing message follows from the result: success, nothing changed or failure. The verb
    // before it depends only on whether phase 0 declined.
    const char *outcome = c.want == 0 ? " finished" : c.want == ZRV_NO_CHANGES ? ", no changes made" : " failed";
    EXPECT_NE(out.Text().find(std::string(c.rc0 ? "Skipped BR" : "Process BR") + outcome), std::string::npos)
        << c.name << out.Text();
    // Restores the MBR so that each case starts from the same bytes.
    if (c.written) put(nr, 0, before.data());
  }
  // The record belongs to another disk than the one asked for; a boot
  // sector is asked for where there is none.
  Recorder r;
  rec = &r;
  S_CBINFO cbi{};
  Capture out(2);
  EXPECT_EQ(zrvExecOnBootRec(p1, 2, recordBootRec, &cbi), (u32)ZRV_NOT_FOUND);
  cbi.useBootSector = 1;
  // Partition 4 is the second logical, which layout leaves without a boot sector.
  EXPECT_EQ(zrvExecOnBootRec(zrvGetPartInfo(4), nr, recordBootRec, &cbi), (u32)ZRV_TYPE_MISMATCH);
  EXPECT_TRUE(r.visits.empty());
  // A null record is accepted as nothing to do and returns 0.
  EXPECT_EQ(zrvExecOnBootRec(nullptr, nr, recordBootRec, &cbi), 0u);
}

TEST_F(PtableTest, WhatEachIteratorVisits)
{
  u16 nr = disk(20);
  layout(nr);
  ASSERT_EQ(model(), 0u);
  u32 ext = 3 * CYL;
  // The gap before the last logical puts the third EBR four cylinders into the extended partition,
  // not directly behind the second logical.
  u32 ebr1 = ext, ebr2 = ext + CYL, ebr3 = ext + 4 * CYL;
  S_DISKINFO *d = zrvGetDiskInfo(nr);
  std::vector<u32> frees;
  // The expected free areas come from the model's own list, so the later check is about visiting
  // each of them in list order, not about where they lie.
  for (S_PARTINFO *f = d->freeHead; f; f = f->freeLink) frees.push_back(f->basePsn);
  ASSERT_FALSE(frees.empty());

  struct Case {
    // A table sector is visited once for each entry, so the two primaries give 0 twice. Related
    // adds the records that link the EBRs, and each link lives in the preceding table: 0 for the
    // first EBR, ebr1 for the second and ebr2 for the third. That makes 5 + 3 = 8 visits. In the
    // LVM rows the sector checked is the last one of the table's track, S - 1 = 62 sectors after
    // it, and Option adds the final sector of the LVM volume.
    const char *name;
    // Lambdas without captures convert to plain function pointers, which lets iterators with
    // different callback types share one table.
    QXRC (*run)(S_CBINFO *);
    void (*setup)(S_CBINFO *);
    std::vector<u32> visited;    // sectors seen in phase 0 (free areas: phase 1), in order
  } cases[] = {
    {"partitions: table sectors", [](S_CBINFO *c) { return zrvItteratePart(recordBootRec, c); },
     [](S_CBINFO *) {}, {0, 0, ebr1, ebr2, ebr3}},
    {"partitions with related EBRs", [](S_CBINFO *c) { return zrvItteratePart(recordBootRec, c); },
     [](S_CBINFO *c) { c->Related = 1; }, {0, 0, 0, ebr1, ebr1, ebr2, ebr2, ebr3}},
    {"partitions of type 0x0B", [](S_CBINFO *c) { return zrvItteratePart(recordBootRec, c); },
     [](S_CBINFO *c) { c->ptype = 0x0B; }, {ebr2}},
    {"boot sectors", [](S_CBINFO *c) { return zrvItteratePart(recordBootRec, c); },
     [](S_CBINFO *c) { c->useBootSector = 1; }, {S, CYL, ext + S}},
    {"primaries and the MBR link", [](S_CBINFO *c) { return zrvItteratePmbr(recordBootRec, c); },
     [](S_CBINFO *c) { c->Related = 1; }, {0, 0, 0}},
    {"primaries backwards", [](S_CBINFO *c) { return zrvItteratePmbr(recordBootRec, c); },
     [](S_CBINFO *c) { c->flag3 = 1; c->useBootSector = 1; }, {CYL, S}},
    {"EBR chain", [](S_CBINFO *c) { return zrvItteratePebr(recordBootRec, c); },
     [](S_CBINFO *) {}, {0, ebr1, ebr2}},
    {"LVM sectors and signatures", [](S_CBINFO *c) { return zrvItteratePlvm(recordSector, c); },
     [](S_CBINFO *c) { c->Option = 1; },
     {S - 1, ebr1 + S - 1, ebr2 + S - 1, ebr3 + S - 1, ebr3 + 2 * CYL - 1}},
    {"table sectors through the LVM walk", [](S_CBINFO *c) { return zrvItteratePlvm(recordSector, c); },
     [](S_CBINFO *c) { c->Flag = 1; }, {0, ebr1, ebr2, ebr3}},
    {"tables with their LVM sectors", [](S_CBINFO *c) { return zrvItteratePlvm(recordSector, c); },
     [](S_CBINFO *c) { c->Related = 1; },
     {0, S - 1, ebr1, ebr1 + S - 1, ebr2, ebr2 + S - 1, ebr3, ebr3 + S - 1}},
  };
  for (const Case &c : cases) {
    Recorder r;
    rec = &r;
    r.rc1 = 0;                       // look, never write
    S_CBINFO cbi{};
    cbi.disknr = ZRV_ALL_DISKS;
    c.setup(&cbi);
    Capture out(2);
    EXPECT_EQ(c.run(&cbi), 0u) << c.name;
    // The disk selection has to come back as it was given, so that a caller can use the same
    // control block for another walk.
    EXPECT_EQ(cbi.disknr, ZRV_ALL_DISKS) << c.name;
    EXPECT_EQ(psnsOf(r, 0), c.visited) << c.name;
  }
  // Free areas: called once each in phase 1, without reading.
  Recorder r;
  rec = &r;
  r.rc1 = 0;
  S_CBINFO cbi{};
  cbi.disknr = ZRV_ALL_DISKS;
  EXPECT_EQ(zrvItterateFree(recordBootRec, &cbi), 0u);
  EXPECT_EQ(psnsOf(r, 1), frees);
  EXPECT_TRUE(psnsOf(r, 0).empty());
  // A disk that is not selected is not visited; an unknown one neither.
  r.visits.clear();
  cbi.disknr = 2;
  EXPECT_EQ(zrvItteratePart(recordBootRec, &cbi), 0u);
  EXPECT_TRUE(r.visits.empty());
}

TEST_F(PtableTest, DeclinedSectorsAreSkippedAndTheWalkGoesOn)
{
  u16 nr = disk(20);
  layout(nr);
  ASSERT_EQ(model(), 0u);
  u32 ebr1 = 3 * CYL, ebr2 = 4 * CYL;
  auto before1 = get(nr, ebr1), before2 = get(nr, ebr2);
  Recorder r;
  rec = &r;
  // Phase 1 keeps its default of asking for a write, so the only thing that protects the first EBR
  // is the refusal in phase 0.
  r.skipPsn = ebr1;
  S_CBINFO cbi{};
  cbi.disknr = ZRV_ALL_DISKS;
  cbi.ptype = 0;
  Capture out(2);
  EXPECT_EQ(zrvItteratePebr(recordBootRec, &cbi), 0u);
  EXPECT_EQ(psnsOf(r, 0), (std::vector<u32>{0, ebr1, ebr2}));
  // Phase 2 is reached for the MBR and the second EBR only; the declined sector drops out after
  // phase 0.
  EXPECT_EQ(psnsOf(r, 2), (std::vector<u32>{0, ebr2}));
  EXPECT_EQ(get(nr, ebr1), before1);          // the declined EBR kept its bytes
  EXPECT_NE(get(nr, ebr2), before2);
  // stopOnSkip ends the LVM walk at the first declined sector.
  r.visits.clear();
  // Sector 62 is the first one the LVM walk offers, so declining it with stopOnSkip must leave
  // exactly one visit.
  r.skipPsn = S - 1;
  r.rc1 = 0;
  cbi.stopOnSkip = 1;
  EXPECT_EQ(zrvItteratePlvm(recordSector, &cbi), (u32)ZRV_NO_CHANGES);
  EXPECT_EQ(psnsOf(r, 0), (std::vector<u32>{S - 1}));
}

TEST_F(PtableTest, SectorRunner)
{
  u16 nr = disk(2);
  Recorder r;
  rec = &r;
  S_CBINFO cbi{};
  cbi.disknr = nr;
  cbi.sn = 10;
  // The three sectors reach the callback as one buffer. It flips the first byte of what it gets,
  // so sector 10 changes from 0 to 0xA5 and sector 11 stays 0.
  cbi.snCount = 3;
  Capture out(2);
  EXPECT_EQ(zrvExecOnSectors(recordSector, &cbi), 0u);
  EXPECT_EQ(get(nr, 10)[0], 0xA5);               // the first of the three sectors changed
  EXPECT_EQ(get(nr, 11)[0], 0x00);
  cbi.sn = 2 * CYL + 5;                          // beyond the disk: no error, no call
  r.visits.clear();
  EXPECT_EQ(zrvExecOnSectors(recordSector, &cbi), 0u);
  EXPECT_TRUE(r.visits.empty());
}

TEST_F(PtableTest, SavedSectionLongerThanTheBufferEndsTheWalkAsDamage)
{
  std::string path = (TestDir("ptable") / "saved.pd1").string();
  FILE *f = fopen(path.c_str(), "wb");
  // Writes one saved section: a 256-byte header with the sector number at offset 0, the count at 4
  // and 'r' at 8, then the data. The count and the amount of data are separate arguments so that
  // they can disagree.
  auto section = [&](u32 psn, u32 count, u32 dataSectors) {
    u8 h[256] = {};
    memcpy(h, &psn, 4);
    memcpy(h + 4, &count, 4);
    h[8] = 'r';
    fwrite(h, 1, sizeof h, f);
    std::vector<u8> data(dataSectors * 512, (u8)psn);
    fwrite(data.data(), 1, data.size(), f);
  };
  section(7, 1, 1);
  // The header announces 200 sectors but only 126 follow. The walk has to stop here, so the intact
  // section 11 behind it is not delivered.
  section(9, 200, 126);
  section(11, 1, 1);
  fclose(f);
  f = fopen(path.c_str(), "rb");
  // Static, because a lambda passed as a plain callback cannot capture a local. It keeps its
  // contents if the test is repeated, hence the clear.
  static std::vector<u32> seen;
  seen.clear();
  S_CBINFO cbi{};
  // This iterator reads from an open file, which the control block carries in partInfo.
  cbi.partInfo = f;
  Capture out(2);
  EXPECT_EQ(zrvItteratePsaved([](u8 *, u8 *h, S_CBINFO *) -> QXRC {
              u32 psn;
              memcpy(&psn, h, 4);
              seen.push_back(psn);
              return 0;
            }, &cbi), (QXRC)ZRV_INCONSISTENT);
  fclose(f);
  EXPECT_EQ(seen, (std::vector<u32>{7}));
  EXPECT_NE(out.Text().find("Saved record of 200 sectors is damaged"), std::string::npos);
}

// ---------------------------------------------------------------------------
// EBR chain

TEST_F(PtableTest, ChainRecomputeSkipsRecordsNoLongerInUse)
{
  u16 nr = disk(20);
  layout(nr);
  ASSERT_EQ(model(), 0u);
  u32 ext = 3 * CYL;
  S_DISKINFO *d = zrvGetDiskInfo(nr);
  // Each record stands for one EBR. The first is also the extended partition itself, and its entry
  // lives in the MBR.
  S_PARTINFO *e1 = d->ebrHead, *e2 = e1->ebrLink, *e3 = e2->ebrLink;
  ASSERT_NE(e3, nullptr);
  e2->id = 0;                                    // its logical partition was deleted
  EXPECT_EQ(zrvFdskUpdateExtChain(nr), 0u);
  // brPsn names the table that holds the link to this record, so the first EBR points to the MBR
  // at 0.
  EXPECT_EQ(e1->brPsn, 0u);
  EXPECT_EQ(e1->basePsn, ext);
  EXPECT_EQ(e1->lastPsn, ext + 10 * CYL - 1);
  EXPECT_EQ(e1->entry.relStart.get(), ext);
  EXPECT_EQ(e3->brPsn, ext);                     // linked from the first EBR now
  // Links count from the start of the extended partition, not from the EBR that holds them: the
  // third EBR lies at ext + 4 * CYL, so the link is 4 * CYL.
  EXPECT_EQ(e3->entry.relStart.get(), 4 * CYL);
  EXPECT_EQ(e3->entry.sectors.get(), 2 * CYL);
  S_PTENTRY zero{};
  // The unused record's entry is cleared completely, so no stale link can be written from it.
  EXPECT_EQ(memcmp(&e2->entry, &zero, sizeof zero), 0);

  // Written back: the chain read again holds the two logicals, linked.
  Capture out(2);
  EXPECT_EQ(zrvCleanupExtChain(nr, true), 0u);
  ASSERT_EQ(model(), 0u);
  // Two primaries and the two remaining logicals.
  ASSERT_EQ(zrvNrPart, 4);
  EXPECT_EQ(zrvGetPartInfo(3)->basePsn, ext + S);
  EXPECT_EQ(zrvGetPartInfo(4)->basePsn, ext + 4 * CYL + S);
  EXPECT_EQ(zrvGetPartInfo(4)->brPsn, ext + 4 * CYL);
  auto first = get(nr, ext);
  S_PTENTRY link;
  // The table begins at byte 446 with 16 bytes for each entry. In an EBR the second entry is the
  // link to the next one.
  memcpy(&link, first.data() + 446 + 16, sizeof link);
  EXPECT_EQ(link.type, 0x05);
  EXPECT_EQ(link.relStart.get(), 4 * CYL);

  // The first logical goes too: the extended partition starts at the EBR left.
  zrvGetDiskInfo(nr)->ebrHead->id = 0;
  EXPECT_EQ(zrvCleanupExtChain(nr, true), 0u);
  ASSERT_EQ(model(), 0u);
  ASSERT_EQ(zrvNrPart, 3);
  S_PARTINFO *head = zrvGetDiskInfo(nr)->ebrHead;
  EXPECT_EQ(head->basePsn, ext + 4 * CYL);
  // The extended partition now covers just the remaining logical, cylinders 4 and 5 of its old
  // area, so it ends at ext + 6 * CYL - 1.
  EXPECT_EQ(head->lastPsn, ext + 6 * CYL - 1);
  EXPECT_EQ(zrvGetPartInfo(3)->basePsn, ext + 4 * CYL + S);

  // And the last: the MBR holds no extended entry any more.
  zrvGetDiskInfo(nr)->ebrHead->id = 0;
  EXPECT_EQ(zrvCleanupExtChain(nr, true), 0u);
  ASSERT_EQ(model(), 0u);
  EXPECT_EQ(zrvNrPart, 2);
  EXPECT_EQ(zrvGetDiskInfo(nr)->ebrHead, nullptr);
}

TEST_F(PtableTest, PrecedingTableAndEbrBase)
{
  u16 nr = disk(20);
  layout(nr);
  // The functions below take no disk number and work on the selected disk.
  ASSERT_EQ(zrvSelectDisk(nr, 0, 0), 0u);
  u32 ext = 3 * CYL;
  EXPECT_EQ(zrvEbrBase(), ext);
  // The table whose link reaches the PSN; for a sector inside an EBR's
  // area, that EBR.
  struct { u32 psn, table; } cases[] = {
    {0, 0}, {S, 0}, {ext, 0}, {ext + S, ext}, {ext + CYL, ext}, {ext + 2 * CYL, ext + CYL},
    {ext + 4 * CYL, ext + CYL}, {ext + 9 * CYL, ext + 4 * CYL},
  };
  // The start of an EBR belongs to the table that links to it, so ext + 4 * CYL gives the second
  // EBR. A sector further in belongs to the EBR itself, so ext + 9 * CYL gives the third.
  for (const auto &c : cases) EXPECT_EQ(zrvPreceedingTable(c.psn), c.table) << c.psn;
  // A link to itself ends the walk instead of looping.
  put(nr, ext + CYL, PtSector().entry(0, 0x0B, S, CYL - S).entry(1, 0x05, CYL, CYL));
  // The link of CYL counts from ext and therefore lands on the EBR that holds it. The walk must
  // return that EBR.
  EXPECT_EQ(zrvPreceedingTable(ext + 9 * CYL), ext + CYL);
}

// ---------------------------------------------------------------------------
// Truncation and lookups

TEST_F(PtableTest, TruncatedEntryMatchesTheDiskAndKeepsTheLogicalOffset)
{
  u16 nr = disk(20);
  u32 ext = 3 * CYL;
  // A logical partition 2048 sectors after its EBR, as other tools lay out.
  put(nr, 0, PtSector().entry(0, 0x05, ext, 10 * CYL));
  put(nr, ext, PtSector().entry(0, 0x83, 2048, 5 * CYL));
  ASSERT_EQ(model(), 0u);
  S_PARTINFO *p = zrvGetPartInfo(1);
  ASSERT_NE(p, nullptr);
  S_CBINFO cbi{};
  cbi.sn = p->basePsn;
  // Shortens the partition from five cylinders to two. Its start stays as it is.
  cbi.snCount = 2 * CYL;
  cbi.ntype = 0x83;
  cbi.Flag = 0;
  Capture out(2);
  EXPECT_EQ(zrvExecOnBootRec(p, nr, zrvFdskTruncate, &cbi), 0u);
  auto table = get(nr, ext);
  S_PTENTRY written;
  memcpy(&written, table.data() + 446, sizeof written);
  // The entry in memory must equal the bytes on disk, or the model would describe a different
  // table than the one just written.
  EXPECT_EQ(memcmp(&written, &p->entry, sizeof written), 0);
  // A freshly filled logical entry gets an offset of one track, 63. Truncation has to keep the
  // 2048 found in the table, otherwise the partition would appear to start elsewhere.
  EXPECT_EQ(written.relStart.get(), 2048u);
  EXPECT_EQ(written.sectors.get(), 2 * CYL);
  EXPECT_NE(out.Text().find("Trunc entry in PT : "), std::string::npos);
}

TEST_F(PtableTest, DlatEntryLookupPerDisk)
{
  u16 a = disk(10), b = disk(10);
  // Both disks have a partition starting at sector 63, so the start alone is ambiguous and the
  // disk number has to decide.
  put(a, 0, PtSector().entry(0, 0x07, S, CYL - S).entry(1, 0x83, CYL, CYL));
  put(b, 0, PtSector().entry(0, 0x07, S, 2 * CYL - S));
  ASSERT_EQ(model(), 0u);
  S_LVPART entry{};
  entry.start.set(S);
  S_PARTINFO *p = zrvFdskDlatEntry2Part(&entry, b);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->disknr, b);
  EXPECT_EQ(zrvFdskDlatEntry2Part(&entry, a)->disknr, a);
  entry.start.set(5);
  EXPECT_EQ(zrvFdskDlatEntry2Part(&entry, a), nullptr);
}

TEST_F(PtableTest, BootCodeIdentification)
{
  EXPECT_EQ(zrvMbrTemplate[0], 0xFA);
  EXPECT_EQ(memcmp(zrvMbrTemplate + ZRV_I13X_OFFSET, "I13X", 4), 0);
  // Everything between the end of the code and the signature at 510 is zero, which covers the area
  // of the partition table.
  for (u32 i = ZRV_MBR_CODE; i < 510; i++) ASSERT_EQ(zrvMbrTemplate[i], 0) << i;
  u8 grub[512] = {0xEB, 0x63};
  memcpy(grub + 0x180, "GRUB ", 5);
  u8 sevens[512];
  memset(sevens, 0x77, sizeof sevens);
  u8 own[512];
  memcpy(own, zrvMbrTemplate, 512);
  // Byte 300 lies within the 384 bytes that the checksum covers, so this one bit is enough to miss
  // the template match.
  own[300] ^= 1;                                 // not the template any more, still I13X
  struct { const u8 *sector; const char *text; } cases[] = {
    {zrvMbrTemplate, "= Zarvo generic MBR, English messages, I13X\n"},
    {sevens, "= Bootcode not present. Disk is NOT bootable!\n"},
    {grub, "= Linux GRUB loader and bootmanager\n"},
    {own, "= MBR bootcode unknown to Zarvo, I13X\n"},
  };
  for (const auto &c : cases) {
    Capture out(2);
    u32 crc = zrvMbrIdentifyDisplay(c.sector, "MBR crc");
    // The checksum stops at byte 384 = 0x180, so the partition table, and here the GRUB text as
    // well, do not affect it.
    EXPECT_EQ(crc, QxCrc32(c.sector, 384));
    EXPECT_NE(out.Text().find(c.text), std::string::npos) << out.Text();
  }
}

// ---------------------------------------------------------------------------
// Reboot

std::vector<std::string> started;
// Logs at namespace scope, because the hooks below are plain function pointers and cannot capture
// locals.
std::vector<std::string> rebootSteps;

TEST_F(PtableTest, RebootHelperOnlyFromTheProgramDirectoryAndTrusted)
{
  auto dir = TestDir("reboot");
  std::string prog = (dir / "zarvolin").string();
  const char *argv[] = {"zarvolin"};
  QxaDropParsedCommand(true);                    // the program's arguments are level 1
  // The third argument is the program's path; its directory is where the helper is looked for.
  ASSERT_EQ(QxaParseArgcArgv(1, const_cast<char **>(argv), prog.c_str(), false, nullptr), 0u);
  // The replacement only logs the path and reports success, so no helper is executed. The previous
  // starter is kept for restoring.
  ZRV_HELPER_START old = zrvSetRebootHelperStart([](const char *path) {
    started.push_back(path);
    return true;
  });
  static const QXREBOOT_OPS ops = {
    [] { rebootSteps.push_back("flush"); },
    [](u32) {},
    [] { rebootSteps.push_back("signal"); return 0; },
  };
  const QXREBOOT_OPS *oldOps = QxSetRebootOps(&ops);
  std::string helper = (dir / zrvRebootHelperName).string();
  // Only the helper owned by root and writable by neither group nor others runs. 0775 fails on the
  // group's write bit, 0757 on that of others.
  struct Case { const char *name; bool present; mode_t mode; uid_t owner; bool helperRuns; } cases[] = {
    {"no helper", false, 0755, 0, false},
    {"trusted helper", true, 0755, 0, true},
    {"writable by others", true, 0757, 0, false},
    {"writable by the group", true, 0775, 0, false},
    {"owned by another user", true, 0755, 1, false},
  };
  for (const Case &c : cases) {
    started.clear();
    rebootSteps.clear();
    // Deleting the file first keeps the mode and owner of one case from carrying over into the
    // next.
    unlink(helper.c_str());
    if (c.present) {
      WriteFile(helper, {'#', '!'});
      ASSERT_EQ(chmod(helper.c_str(), c.mode), 0);
      // Changing the owner takes root. Without it the file belongs to the test's user, which still
      // fits the cases that expect a refusal.
      if (getuid() == 0) {
        ASSERT_EQ(chown(helper.c_str(), c.owner, 0), 0);
      }
    }
    if (getuid() != 0 && c.helperRuns) continue;   // only root can make a root-owned helper
    Capture out(2);
    u32 rc = zrvRebootSystem();
    EXPECT_EQ(rc, c.helperRuns ? 1u : 0u) << c.name;
    EXPECT_EQ(started.size(), c.helperRuns ? 1u : 0u) << c.name;
    // Exactly one way is taken: either the helper starts and no direct step runs, or the direct
    // steps run and nothing is started.
    EXPECT_EQ(rebootSteps.empty(), c.helperRuns) << c.name;
    if (c.helperRuns) {
      EXPECT_EQ(started[0], helper);
      EXPECT_NE(out.Text().find("Rebooting the system using: " + helper), std::string::npos);
    }
  }
  // A helper in the working directory is never taken.
  started.clear();
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // A bare name carries no directory, so the working directory must not be taken for the
  // program's.
  const char *bare[] = {"zarvolin"};
  QxaDropParsedCommand(true);
  ASSERT_EQ(QxaParseArgcArgv(1, const_cast<char **>(bare), "zarvolin", false, nullptr), 0u);
  WriteFile(helper, {'#', '!'});
  chmod(helper.c_str(), 0755);
  {
    Capture out(2);
    (void)zrvRebootSystem();   // what it ran is checked
  }
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(started.empty());
  // Both hooks are process-wide; left in place, they would also catch reboots requested by later
  // tests.
  QxSetRebootOps(oldOps);
  zrvSetRebootHelperStart(old);
  QxaDropParsedCommand(true);
}

}  // namespace
