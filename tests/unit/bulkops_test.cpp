// Wipe, clone and compare, scan and speed on stores whose device misbehaves:
// sectors that cannot be read, writes that never reach the medium.
#include <gtest/gtest.h>
#include "engine/core/zrv.h"
#include "engine/commands/zrvcommands.h"
#include "tests/support/faultdev.h"
#include "tests/unit/zrvtestutil.h"
#include <set>
#include <string>
#include <vector>

namespace {

class BulkOps : public StoreTest {
protected:
  void SetUp() override
  {
    StoreTest::SetUp();
    zrva->batch = 1;
    zrva->Verbosity = 0;
    QxCancelAbort();
  }
  // Runs fn with `command` as the current command and the output captured.
  template <class F> QXRC Run(const char *command, F fn)
  {
    Capture cap;
    EXPECT_EQ(QxaParseCommandString(command, true, nullptr), 0u);
    QXRC rc = fn();
    QxaDropParsedCommand(false);
    out = cap.Stop();
    return rc;
  }
  // The sector list, empty and on, of `room` entries.
  void ListOn(size_t room = SNLIST_MAX + 1)
  {
    list_.assign(room, 0);
    zrva->snlist = list_.data();
    zrva->snlEnabled = 1;
  }
  // What the last command put in the list.
  std::vector<u32> Listed() const { return {zrva->snlist + 1, zrva->snlist + 1 + zrva->snlist[0]}; }
  std::string out;

private:
  std::vector<u32> list_;
};

TEST_F(BulkOps, WipeVerifyCatchesWritesThatDoNotStick)
{
  FaultDevice disk;
  disk.data.assign(64 * 512, 0x11);
  disk.loseWrites = true;
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "lossy.img", false), 0u);
  const u8 pat[] = {'x', 'y', 'z'};
  // without verify the lost writes go unnoticed, with it the first piece fails
  EXPECT_EQ(Run("wipe", [&] { return zrvWipeArea(0, 64, false, false, pat, 3); }), 0u);
  disk.writes = 0;
  EXPECT_EQ(Run("wipe -V", [&] { return zrvWipeArea(0, 64, false, true, pat, 3); }), (u32)ZRV_TYPE_MISMATCH);
  EXPECT_EQ(disk.writes, 1u);
  // the same wipe on a device that keeps its writes passes and holds the pattern
  disk.loseWrites = false;
  EXPECT_EQ(Run("wipe -V -b:5", [&] { return zrvWipeArea(2, 20, false, true, pat, 3); }), 0u);
  for (u32 i = 0; i < 20 * 512; i++) ASSERT_EQ(disk.data[2 * 512 + i], pat[i % 3]) << i;
  EXPECT_EQ(disk.data[2 * 512 - 1], 0x11);
  EXPECT_EQ(disk.data[22 * 512], 0x11);
}

TEST_F(BulkOps, WipeTestModeAndEmptyPattern)
{
  FaultDevice disk;
  disk.data.assign(16 * 512, 0x33);
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "t.img", false), 0u);
  const u8 pat[] = {0xAB};
  EXPECT_EQ(Run("wipe -t", [&] { return zrvWipeArea(0, 16, true, true, pat, 1); }), 0u);
  EXPECT_EQ(disk.writes, 0u);
  EXPECT_NE(out.find("Wipe method used  : TEST only whole area + VERIFY"), std::string::npos) << out;
  // a pattern of length 0 writes zeros
  EXPECT_EQ(Run("wipe", [&] { return zrvWipeArea(15, 5, false, false, pat, 0); }), 0u);
  EXPECT_EQ(disk.data[15 * 512], 0);
  EXPECT_EQ(disk.data[14 * 512], 0x33);
}

// The FROM object through the flaky device, the TO object a real file.
class CloneFlaky : public BulkOps {
protected:
  void SetUp() override
  {
    BulkOps::SetUp();
    disk.data = PatternImage(40);
    disk.readErrors = {5, 6, 30};
    disk.Install();
    ASSERT_EQ(zrvtOpenFile(1, "src.img", false), 0u);
    zrvDevSetOps(nullptr);
    ASSERT_EQ(zrvtOpenFile(0, target.Path(), false), 0u);
    EXPECT_EQ(zrvtSetDefaultStore(0), 0u);
  }
  void Refill() { WriteFile(target.Path(), std::vector<u8>(40 * 512, 0x77)); }
  std::string Sector(u32 s) { return target.Bytes().substr((size_t)s * 512, 512); }
  FaultDevice disk;
  TempImage target{std::vector<u8>(40 * 512, 0x77)};
};

TEST_F(CloneFlaky, OnlyTheUnreadableSectorsAreLost)
{
  struct {
    const char *command;
    char        strategy;
    QXRC        rc;
    u8          bad;         // what the unreadable sectors hold afterwards
    const char *line;
  } cases[] = {
    {"clone -b:8",    'i', 0, 0xFE, "Read failures  on : 0x00000003"},
    {"clone -b:8 -M", 'i', 0, 0x77, "sectors, not touched in resulting clone."},
    {"clone -b:8",    'c', 30, 0xFE, "Continue clone  at: 00000005"},    // batch goes on, the rc tells
  };
  for (auto &t : cases) {
    Refill();
    zrva->eStrategy = (u32)t.strategy;
    EXPECT_EQ(Run(t.command, [] { return zrvCloneStoreArea(0, 40, 1, 0, true); }), t.rc) << t.command;
    EXPECT_NE(out.find(t.line), std::string::npos) << out;
    for (u32 s = 0; s < 40; s++) {
      std::string got = Sector(s);
      if (s == 5 || s == 6 || s == 30) {
        EXPECT_EQ(got, std::string(512, (char)t.bad)) << t.command << " sector " << s;
      } else {
        EXPECT_EQ(SectorTag((const u8 *)got.data()), s) << t.command << " sector " << s;
      }
    }
  }
}

TEST_F(CloneFlaky, QuitAbortAndShortAreas)
{
  // the first unreadable chunk ends the clone with the read rc: the chunk
  // itself is not written, the one before it is
  Refill();
  zrva->eStrategy = 'q';
  EXPECT_EQ(Run("clone -b:4", [] { return zrvCloneStoreArea(0, 40, 1, 0, true); }), (u32)ZRV_READ_FAILED);
  EXPECT_EQ(SectorTag((const u8 *)Sector(3).data()), 3u);
  EXPECT_EQ(Sector(4), std::string(512, 0x77));
  EXPECT_NE(out.find("Last sector done  : 0x00000003"), std::string::npos) << out;
  // Escape ends it as aborted, never as done
  Refill();
  QxSetPendingAbort();
  EXPECT_EQ(Run("clone", [] { return zrvCloneStoreArea(0, 4, 1, 0, false); }), (u32)ZRV_ABORTED);
  QxCancelAbort();
  EXPECT_EQ(Sector(0), std::string(512, 0x77));
  // a start beyond the TO object, and an area the objects cannot hold
  zrva->eStrategy = 'i';
  EXPECT_EQ(Run("clone", [] { return zrvCloneStoreArea(40, 1, 1, 0, false); }), (u32)ZRV_BAD_VALUE);
  EXPECT_EQ(Run("clone", [] { return zrvCloneStoreArea(36, 10, 1, 0, false); }), (u32)ZRV_WARNINGS);
  EXPECT_NE(out.find("WARNING: 4 of the 10 sectors asked for were handled"), std::string::npos) << out;
  // compare stops at a read error with its rc
  EXPECT_EQ(Run("comp -b:8", [] { return zrvCompareStoreArea(0, 40, 1, 0, false); }), (u32)ZRV_READ_FAILED);
}

TEST_F(BulkOps, ScanCountsBadSectorsAsValueNotRc)
{
  UseMainBuffers();
  FaultDevice disk;
  disk.data = PatternImage(100);
  disk.readErrors = {10, 11, 50};
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "bad.img", false), 0u);
  nav.thisLsn = 0;
  ListOn();
  struct {
    const char *command;
    std::vector<u32> listed;
  } cases[] = {
    {"scan -b:1", {10, 11, 50}},                     // precise: each bad sector alone
    {"scan -b:20", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                    40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59}},
  };
  for (auto &t : cases) {
    EXPECT_EQ(Run(t.command, [] { return zrvCmdScan("scan"); }), (u32)ZRV_READ_FAILED) << t.command;
    EXPECT_EQ(zrva->zrv_number, (u32)t.listed.size());
    std::vector<u32> got = Listed();
    EXPECT_EQ(got, t.listed) << t.command;
    EXPECT_NE(out.find("Bad sectors found!"), std::string::npos) << out;
  }
  disk.readErrors.clear();
  EXPECT_EQ(Run("scan", [] { return zrvCmdScan("scan"); }), 0u);
  EXPECT_EQ(zrva->zrv_number, 0u);
  EXPECT_NE(out.find("No bad sectors were detected during the scan."), std::string::npos) << out;
}

// Areas of several bulk transfers (a one-track buffer moves 2016 sectors per
// call): the results are those of one buffer at a time.
constexpr u32 kBig = 6000;
const std::set<u64> kBigBad = {70, 2015, 2016, 5999};   // one on each side of a bulk edge

// Every sector of each buffer of `b` sectors that holds a bad one.
std::vector<u32> WholeBuffers(u32 b)
{
  std::vector<u32> v;
  for (u32 first = 0; first < kBig; first += b) {
    u32 end = std::min(first + b, kBig);
    bool hit = false;
    for (u64 s : kBigBad) hit = hit || (s >= first && s < end);
    for (u32 s = first; hit && s < end; s++) v.push_back(s);
  }
  return v;
}

TEST_F(BulkOps, ScanListIsThatOfSingleBuffersOverBulkReads)
{
  UseMainBuffers();
  FaultDevice disk;
  disk.data = PatternImage(kBig);
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "big.img", false), 0u);
  nav.thisLsn = 0;
  ListOn();
  // a healthy area goes in a few large reads
  disk.reads = 0;
  EXPECT_EQ(Run("scan -b:63", [] { return zrvCmdScan("scan"); }), 0u);
  EXPECT_EQ(disk.reads, 3u);
  EXPECT_NE(out.find("buffer    63 sect"), std::string::npos) << out;
  disk.readErrors = kBigBad;
  for (u32 b : {1u, 20u, 50u, 63u}) {
    std::string command = "scan -b:" + std::to_string(b);
    EXPECT_EQ(Run(command.c_str(), [] { return zrvCmdScan("scan"); }), (u32)ZRV_READ_FAILED) << command;
    std::vector<u32> got = Listed();
    EXPECT_EQ(got, WholeBuffers(b)) << command;
    EXPECT_EQ(zrva->zrv_number, (u32)got.size()) << command;
  }
}

class CloneBulk : public BulkOps {
protected:
  std::string Sector(const TempImage &t, u32 s) { return t.Bytes().substr((size_t)s * 512, 512); }
  FaultDevice disk;
};

TEST_F(CloneBulk, UnreadableSectorsAcrossBulkTransfers)
{
  disk.data = PatternImage(kBig);
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(1, "src.img", false), 0u);
  zrvDevSetOps(nullptr);
  TempImage target{std::vector<u8>((size_t)kBig * 512, 0x77)};
  ASSERT_EQ(zrvtOpenFile(0, target.Path(), false), 0u);
  EXPECT_EQ(zrvtSetDefaultStore(0), 0u);
  zrva->eStrategy = 'i';
  disk.reads = 0;
  EXPECT_EQ(Run("clone -b:63", [] { return zrvCloneStoreArea(0, kBig, 1, 0, true); }), 0u);
  EXPECT_EQ(disk.reads, 3u);                       // many sectors per call
  disk.readErrors = kBigBad;
  EXPECT_EQ(Run("clone -b:63", [] { return zrvCloneStoreArea(0, kBig, 1, 0, true); }), 0u);
  EXPECT_NE(out.find("Read failures  on : 0x00000004"), std::string::npos) << out;
  std::string bytes = target.Bytes();
  for (u32 s = 0; s < kBig; s++) {
    const u8 *got = (const u8 *)bytes.data() + (size_t)s * 512;
    if (kBigBad.count(s)) {
      EXPECT_EQ(std::string((const char *)got, 512), std::string(512, (char)0xFE)) << s;
    } else {
      ASSERT_EQ(SectorTag(got), s) << s;
    }
  }
  // quitting on the first bad sector: the buffers before its own are done
  WriteFile(target.Path(), std::vector<u8>((size_t)kBig * 512, 0x77));
  zrva->eStrategy = 'q';
  disk.readErrors = {2600};
  EXPECT_EQ(Run("clone -b:63", [] { return zrvCloneStoreArea(0, kBig, 1, 0, true); }), (u32)ZRV_READ_FAILED);
  EXPECT_NE(out.find("Last sector done  : 0x00000A16"), std::string::npos) << out;   // 2582
  EXPECT_EQ(SectorTag((const u8 *)Sector(target, 2582).data()), 2582u);
  EXPECT_EQ(Sector(target, 2583), std::string(512, 0x77));
  // compare ends at the buffer that cannot be read, as clone does
  WriteFile(target.Path(), PatternImage(kBig));
  EXPECT_EQ(Run("comp -b:63", [] { return zrvCompareStoreArea(0, kBig, 1, 0, true); }), (u32)ZRV_READ_FAILED);
  EXPECT_NE(out.find("Last sector done  : 0x00000A16"), std::string::npos) << out;
}

TEST_F(CloneBulk, AFailingWriteEndsAtItsOwnBuffer)
{
  std::vector<u8> source = PatternImage(kBig);
  TempImage from{source};
  ASSERT_EQ(zrvtOpenFile(1, from.Path(), false), 0u);
  disk.data.assign((size_t)kBig * 512, 0x77);
  disk.writeErrors = {3000};
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "target.img", false), 0u);
  EXPECT_EQ(zrvtSetDefaultStore(0), 0u);
  EXPECT_EQ(Run("clone -b:63", [] { return zrvCloneStoreArea(0, kBig, 1, 0, true); }), (u32)ZRV_NOT_WRITTEN);
  // 3000 lies in the buffer 2961..3023: everything before it was written
  EXPECT_NE(out.find("Last sector done  : 0x00000B90"), std::string::npos) << out;
  EXPECT_TRUE(std::equal(source.begin(), source.begin() + 2961 * 512, disk.data.begin()));
  EXPECT_EQ(disk.data[2961 * 512], 0x77);
}

// A search for text through bulk reads: the hits on both sides of an
// unreadable sector and across the ends of the reads are those of a
// search of single sectors.
TEST_F(CloneBulk, FindHitsAroundAnUnreadableSector)
{
  disk.data = PatternImage(kBig);
  const char pat[] = "ZarvoHit";
  const u32 at[][2] = {{10, 100}, {2046, 508}, {2047, 505}, {2500, 8}, {3000, 40}, {4094, 506}, {kBig - 1, 504}};
  for (auto &p : at) memcpy(&disk.data[(size_t)p[0] * 512 + p[1]], pat, 8);
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "src.img", false), 0u);
  EXPECT_EQ(zrvtSetDefaultStore(0), 0u);
  std::vector<u8> hitBuf(2 * 512);
  rbuf = hitBuf.data();                            // the hit's sectors land there; the test state puts it back
  ListOn(64);
  zrva->eStrategy = 'i';
  disk.readErrors = {3000};
  EXPECT_EQ(Run("find -o:* ZarvoHit", [] { return zrvCmdFind("find"); }), 0u) << out;
  std::vector<u32> got = Listed();
  EXPECT_EQ(got, (std::vector<u32>{10, 2046, 2047, 2500, 4094, kBig - 1})) << out;
  // a read per buffer; only the stretch of the failed read goes one request at a time
  EXPECT_LT(disk.reads, 2048u + 16);
}

}  // namespace
