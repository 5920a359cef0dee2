// NTFS records on byte arrays: runlist decoding, fixups and the attribute
// walk, with the bounds that damaged or crafted records must not cross.
#include "tests/unit/zrvtestutil.h"
#include "engine/fs/ntfs/zrvntfs.h"
#include "tests/support/faultdev.h"
#include <cstring>
#include <fstream>
#include <regex>
#include <vector>

namespace {

// The mode state the decoders read: a volume of `clusters` clusters.
struct Volume {
  ntfs_anchor anchor{};
  // Initialised before the constructor body runs, so it holds the earlier pointer and not this
  // anchor. The destructor puts it back, which keeps the global from pointing at a destroyed
  // object.
  ntfs_anchor *saved = ntfs;
  Volume(u32 clusterSize, u32 clusters)
  {
    // Counted in sectors, as are the record sizes below: 2 sectors of 512 bytes make the 1024-byte
    // records used in these tests.
    anchor.ClustSize = clusterSize;
    anchor.Clusters = clusters;
    anchor.MftRecSize = 2;
    anchor.DirRecSize = 8;
    anchor.MftRecords = 16;
    ntfs = &anchor;
  }
  ~Volume() { ntfs = saved; }
};

// Start and size are in sectors, so cluster values from the runlist appear multiplied by 8. For a
// run marked outside, the start is not compared.
struct ExpRun {
  u32 start, size;
  bool outside;
};

struct RunlistCase {
  const char       *name;
  std::vector<u8>   bytes;
  u64               expected;   // clusters the attribute says
  QXRC              rc;
  std::vector<ExpRun> runs;
};

// In a run's header byte the low half is the number of length bytes and the high half the number
// of offset bytes. 0x21 0x18 0x34 0x56 thus means 0x18 clusters at 0x5634, little-endian, and a
// 0x00 header ends the list.
TEST(NtfsRunlist, DecodesTheTableOfCases)
{
  Volume vol(8, 0x10000);
  const u32 S = L32_NONE;
  // Offsets are signed and relative to the last run that had one. In the sparse case the middle
  // run has no offset, so the third lands at 0x1000 + 0x1000 = 0x2000. In the negative case 0xF000
  // is -0x1000, which leads back to cluster 0. The run past the volume needs three offset bytes,
  // because 0xFFF8 in two would read as -8; it ends at 0x10008, beyond the 0x10000 clusters.
  const RunlistCase cases[] = {
    {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, 0x18, 0, {{0x5634 * 8, 0xC0, false}}},
    {"sparse, then relative to the last real run",
     {0x21, 0x04, 0x00, 0x10, 0x01, 0x10, 0x21, 0x08, 0x00, 0x10, 0x00}, 0x1C, 0,
     {{0x1000 * 8, 0x20, false}, {S, 0x80, false}, {0x2000 * 8, 0x40, false}}},
    {"negative offset", {0x21, 0x10, 0x00, 0x10, 0x21, 0x08, 0x00, 0xF0, 0x00}, 0x18, 0,
     {{0x1000 * 8, 0x80, false}, {0, 0x40, false}}},
    {"header 0xFF", {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 1, ZRV_INCONSISTENT, {}},
    {"nine length bytes", {0x09, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 1, ZRV_INCONSISTENT, {}},
    {"nine offset bytes", {0x91, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}, 1, ZRV_INCONSISTENT, {}},
    {"truncated list", {0x21, 0x18, 0x34}, 0x18, ZRV_INCONSISTENT, {}},
    {"zero length", {0x21, 0x00, 0x10, 0x00, 0x00}, 0, ZRV_INCONSISTENT, {}},
    {"earlier runs kept", {0x21, 0x10, 0x10, 0x00, 0xFF, 0x00}, 0x10, ZRV_INCONSISTENT, {{0x10 * 8, 0x80, false}}},
    {"run past the volume", {0x31, 0x10, 0xF8, 0xFF, 0x00, 0x00}, 0x10, 0, {{0xFFF8 * 8, 0x80, true}}},
    {"run before cluster 0", {0x21, 0x10, 0x00, 0x01, 0x21, 0x10, 0x00, 0xFE, 0x00}, 0x20, 0,
     {{0x100 * 8, 0x80, false}, {S, 0x80, true}}},
    {"an empty list", {0x00}, 0, 0, {}},
  };
  for (const RunlistCase &c : cases) {
    // Starts at a wrong value, so a decoder that leaves the count unset on failure is noticed.
    u32 count = 99;
    S_SPACE *chunks = nullptr;
    QXRC rc = zrvNtfsAllocChain(c.bytes.data(), (u32)c.bytes.size(), 0, c.expected, 8, &count, &chunks);
    EXPECT_EQ(rc, c.rc) << c.name;
    // Has to end the test on a mismatch, because the loop indexes both the chunks and the expected
    // runs by this count.
    ASSERT_EQ(count, c.runs.size()) << c.name;
    // Each chunk's index is the sum of the sizes before it, sparse runs included. The sparse case
    // gives 0, 0x20 and 0xA0.
    u32 index = 0;
    for (u32 i = 0; i < count; i++) {
      const ExpRun &r = c.runs[i];
      bool outside = (chunks[i].info & NTFS_RUN_OUTSIDE) != 0;
      EXPECT_EQ(outside, r.outside) << c.name << " run " << i;
      if (!r.outside) {
        EXPECT_EQ(chunks[i].start, r.start) << c.name << " run " << i;
      }
      EXPECT_EQ(chunks[i].size, r.size) << c.name << " run " << i;
      EXPECT_EQ(chunks[i].index, index) << c.name << " run " << i;
      // Holds for runs outside the volume too, so the flag must not touch the low byte, which
      // carries the 8 given in the call.
      EXPECT_EQ(chunks[i].info & 0xFF, 8u) << c.name;
      index += chunks[i].size;
    }
    // The caller owns the chunk array even when the decoder reports an error, as the runs found
    // before the damage are still handed over.
    free(chunks);
  }
}

// A record of two 512-byte units with the fixup array at 0x30.
std::vector<u8> fixedRecord(u16 seq)
{
  std::vector<u8> r(1024, 0);
  memcpy(r.data(), "FILE", 4);
  QxPutLe16(&r[4], 0x30);
  // One entry for the sequence number plus one for each 512-byte unit, so 1024 bytes need 3.
  QxPutLe16(&r[6], 3);
  QxPutLe16(&r[0x30], seq);
  QxPutLe16(&r[0x32], 0x1111);      // what the unit ends really hold
  QxPutLe16(&r[0x34], 0x2222);
  // On disk the last two bytes of each unit hold the sequence number, and the real values wait in
  // the array. A unit whose end does not match the number was not written completely.
  QxPutLe16(&r[510], seq);
  QxPutLe16(&r[1022], seq);
  return r;
}

// The answer is 0 on success, otherwise the number of the failing unit counted from 1, or
// ZRV_INCONSISTENT when the header fields themselves are unusable.
TEST(NtfsFixups, RestoresTheUnitEndsOrNamesTheUnitThatFailed)
{
  std::vector<u8> r = fixedRecord(7);
  EXPECT_EQ(zrvNtfsFixupStructure(r.data(), r.size()), 0u);
  EXPECT_EQ(QxLe16(&r[510]), 0x1111);
  EXPECT_EQ(QxLe16(&r[1022]), 0x2222);

  r = fixedRecord(7);
  QxPutLe16(&r[1022], 8);
  EXPECT_EQ(zrvNtfsFixupStructure(r.data(), r.size()), 2u);
  EXPECT_EQ(QxLe16(&r[510]), 0x1111);   // the first unit was already done

  // A count of 4 means three units, 1536 bytes in a 1024-byte buffer. An array of 3 entries at 508
  // would run to 514, across the end of the first unit. A length of 6 stops just before the count
  // field.
  struct { const char *name; u16 offset, count; size_t len; } bad[] = {
    {"count 0xFFFF", 0x30, 0xFFFF, 1024}, {"count 0", 0x30, 0, 1024}, {"count 1", 0x30, 1, 1024},
    {"count beyond the buffer", 0x30, 4, 1024}, {"offset 508", 508, 3, 1024}, {"offset 38", 38, 3, 1024},
    {"buffer too short for the header", 0x30, 3, 6},
  };
  for (auto &b : bad) {
    // Built again for each case so that no change from an earlier one carries over.
    r = fixedRecord(7);
    QxPutLe16(&r[4], b.offset);
    QxPutLe16(&r[6], b.count);
    EXPECT_EQ(zrvNtfsFixupStructure(r.data(), b.len), (u32)ZRV_INCONSISTENT) << b.name;
  }
}

// A record with one attribute at 0x38 whose fields the cases change.
std::vector<u8> recordWith(u32 type, u32 length, bool nonResident)
{
  std::vector<u8> r(1024, 0);
  memcpy(r.data(), "FILE", 4);
  QxPutLe16(&r[0x14], 0x38);
  QxPutLe32(&r[0x18], 0x200);
  QxPutLe32(&r[0x1C], 0x400);
  QxPutLe32(&r[0x38], type);
  QxPutLe32(&r[0x3C], length);
  r[0x40] = nonResident;
  // The two forms keep different offsets: a non-resident attribute has its runlist offset at 0x20,
  // a resident one its value offset at 0x14.
  if (nonResident) QxPutLe16(&r[0x38 + 0x20], 0x40);
  else QxPutLe16(&r[0x38 + 0x14], 0x18);
  // The marker sits directly behind an attribute of length 0x48, since 0x38 + 0x48 = 0x80. Only
  // with that length does a walk arrive at it.
  u32 end = 0x80;
  QxPutLe32(&r[end], NTFS_AT_END);
  return r;
}

TEST(NtfsAttributes, TheWalkStopsAtAnAttributeOutsideItsRecord)
{
  Volume vol(8, 0x10000);
  struct Case {
    const char *name;
    std::vector<u8> rec;
    QXRC rc;
    // Counts the attributes handed to the callback before the walk stopped; a damaged one must not
    // be handed over.
    u32 visited;
  };
  std::vector<Case> cases = {
    {"a resident attribute", recordWith(0x10, 0x48, false), 0, 1},
    {"a non-resident one", recordWith(0x80, 0x48, true), 0, 1},
    {"length 0", recordWith(0x10, 0, false), ZRV_INCONSISTENT, 0},
    {"length 0x10000", recordWith(0x10, 0x10000, false), ZRV_INCONSISTENT, 0},
    {"length not a multiple of 8", recordWith(0x10, 0x44, false), ZRV_INCONSISTENT, 0},
    {"non-resident shorter than its header", recordWith(0x80, 0x30, true), ZRV_INCONSISTENT, 0},
  };
  Case runlist{"runlist offset past the attribute", recordWith(0x80, 0x48, true), ZRV_INCONSISTENT, 0};
  // Equal to the attribute's length, so the runlist would begin at the first byte after it.
  QxPutLe16(&runlist.rec[0x38 + 0x20], 0x48);
  cases.push_back(runlist);
  Case value{"value past the attribute", recordWith(0x10, 0x48, false), ZRV_INCONSISTENT, 0};
  // With the value at 0x18 the attribute has room for 0x30 bytes, so 0x31 is one byte too many.
  QxPutLe32(&value.rec[0x38 + 0x10], 0x31);
  cases.push_back(value);
  Case name{"name past the attribute", recordWith(0x10, 0x48, false), ZRV_INCONSISTENT, 0};
  // Twenty UTF-16 characters take 40 bytes and would end at 0x68, past the attribute's 0x48.
  name.rec[0x38 + 9] = 20;
  QxPutLe16(&name.rec[0x38 + 0x0A], 0x40);
  cases.push_back(name);
  Case used{"used size beyond the record", recordWith(0x10, 0x48, false), ZRV_INCONSISTENT, 0};
  QxPutLe32(&used.rec[0x18], 0x800);
  cases.push_back(used);
  Case noEnd{"no end marker within the used size", recordWith(0x10, 0x48, false), ZRV_INCONSISTENT, 1};
  // The used size now ends where the attribute does, which leaves the marker outside. The
  // attribute itself is sound and is visited once before the walk fails.
  QxPutLe32(&noEnd.rec[0x18], 0x80);
  cases.push_back(noEnd);
  for (Case &c : cases) {
    u32 seen = 0;
    QXRC rc = zrvNtfsWalkAttrs(c.rec.data(), c.rec.size(), NTFS_MAX_ATTRS, [&](const NTFS_AWALK &) {
      seen++;
      return true;
    });
    EXPECT_EQ(rc, c.rc) << c.name;
    EXPECT_EQ(seen, c.visited) << c.name;
  }
}

TEST(NtfsNames, SizeCodesAndTimes)
{
  // Codes are signed bytes. A negative one is a power of two in bytes: 0xF6 is -10, so 1024 bytes
  // or 2 sectors. A positive one counts clusters, so 3 with 8 sectors each gives 24.
  EXPECT_EQ(zrvNtfsV2S(0xF6, 8, 512), 2u);
  EXPECT_EQ(zrvNtfsV2S(1, 8, 512), 8u);
  EXPECT_EQ(zrvNtfsV2S(3, 8, 512), 24u);
  EXPECT_EQ(zrvNtfsV2S(0xF4, 1, 512), 8u);
  char text[32];
  Volume vol(8, 100);
  // 2001-09-09 01:46:40 UTC
  u64 t = 116444736000000000ull + 1000000000ull * 10000000ull;
  EXPECT_STREQ(zrvNtfsTime2str(t, text), "09-09-2001 01:46:40");
  // The offset is in minutes and is added to the time, so -120 moves it back two hours, across
  // midnight.
  vol.anchor.TzOffset = -120;
  EXPECT_STREQ(zrvNtfsTime2str(t, text), "08-09-2001 23:46:40");
  // Values this small are shown as two eight-digit halves instead of a date.
  EXPECT_STREQ(zrvNtfsTime2str(0, text), "-00000000-00000000-");
  EXPECT_STREQ(zrvNtfsTime2str(5, text), "-00000000-00000005-");
}

}  // namespace

namespace {

// Record 3 with a volume name attribute of `chars` UTF-16 characters.
std::vector<u8> volumeRecord(const std::u16string &name, u32 valueLength)
{
  std::vector<u8> r(1024, 0);
  memcpy(r.data(), "FILE", 4);
  QxPutLe16(&r[0x14], 0x38);
  QxPutLe32(&r[0x18], 0x1F0);
  QxPutLe32(&r[0x1C], 0x400);
  // Header and value are rounded up to a multiple of 8: 14 bytes of name give 0x18 + 14 = 38, so
  // 40.
  u32 alen = (0x18 + valueLength + 7) & ~7u;
  // Caps the attribute but not the value length stored in it, which is how the 0x4000 case gets a
  // value larger than its attribute. The end marker then lies at 0x1E8, still within the used size
  // of 0x1F0.
  if (alen > 0x1B0) alen = 0x1B0;
  QxPutLe32(&r[0x38], NTFS_AT_VOLNAME);
  QxPutLe32(&r[0x3C], alen);
  QxPutLe32(&r[0x38 + 0x10], valueLength);
  QxPutLe16(&r[0x38 + 0x14], 0x18);
  // The bound tests the second byte of each character, so no half of one is written past the
  // attribute.
  for (size_t i = 0; i < name.size() && 0x50 + 2 * i + 1 < 0x38 + alen; i++) QxPutLe16(&r[0x50 + 2 * i], name[i]);
  QxPutLe32(&r[0x38 + alen], NTFS_AT_END);
  return r;
}

// The lengths are in bytes, two for each character. The buffer of 16 leaves room for 15 characters
// and the terminator, and the escape character comes out as a dot.
TEST(NtfsLabel, FifteenCharactersAtMostControlCharactersVisible)
{
  Volume vol(8, 100);
  struct { const char *name; std::u16string label; u32 length; const char *want; bool found; } cases[] = {
    {"plain", u"TESTVOL", 14, "TESTVOL", true},
    {"forty characters", u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", 80, "ABCDEFGHIJKLMNO", true},
    {"an escape character", u"A\x1b[2JB", 12, "A.[2JB", true},
    {"value length beyond the attribute", u"TESTVOL", 0x4000, "", false},
    {"empty", u"", 0, "", false},
  };
  for (auto &c : cases) {
    std::vector<u8> rec = volumeRecord(c.label, c.length);
    char label[64] = "";
    EXPECT_EQ(zrvNtfsLabelFromRecord(rec.data(), 1024, label, 16), c.found) << c.name;
    EXPECT_STREQ(label, c.want) << c.name;
  }
}

}  // namespace

namespace {

// One number of a tool's report: the first group of `pattern`.
std::string Reported(const std::string &text, const std::string &pattern)
{
  std::smatch m;
  // A "?" can never equal a decimal number, so a report line that is missing or worded differently
  // fails the comparison.
  return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "?";
}

// The MFT record headers of a volume mkntfs made, as ntfsinfo reports them;
// a record without an MFT to place it tells its own number.
TEST(NtfsFileRecord, HeaderAsNtfsinfoReportsIt)
{
  auto dir = TestDir("zarvo-ntfsrec-");
  auto img = (dir / "n.img").string();
  ASSERT_EQ(ShellError("truncate -s 8M " + img + " && PATH=$PATH:/usr/sbin:/sbin mkntfs -F -q -Q " + img), "");
  std::ifstream f(img, std::ios::binary);
  std::vector<u8> image((std::istreambuf_iterator<char>(f)), {});
  const NTFS_BOOT *b = zrvOnDisk<NTFS_BOOT>(image.data(), image.size());
  ASSERT_NE(b, nullptr);
  u64 cluster = (u64)b->BytesPerSector.get() * b->SectPerCluster;
  // The cast gives the code its sign, for example 0xF6 becomes -10, which means records of 1024
  // bytes.
  int code = (int8_t)(b->MftRecCode.get() & 0xFF);   // signed size code
  u64 recBytes = code < 0 ? (1ull << -code) : (u64)code * cluster;
  for (u32 n : {0u, 1u, 3u, 5u, 11u}) {
    SCOPED_TRACE(n);
    // Records are taken to follow each other from the start of the MFT, which suits the low
    // numbers used here. With 1024-byte records, record 5 is 5120 bytes in.
    size_t at = (size_t)(b->MftCluster.get() * cluster + n * recBytes);
    const NTFS_FILE *h = zrvOnDisk<NTFS_FILE>(image.data(), image.size(), at);
    ASSERT_NE(h, nullptr);
    std::string info = ShellOutput("ntfsinfo -i " + std::to_string(n) + " " + img + " 2>/dev/null");
    EXPECT_EQ(std::to_string(h->RecordNr.get()), Reported(info, "Dumping Inode (\\d+)"));
    EXPECT_EQ(std::to_string(h->FixupOffset.get()), Reported(info, "Upd. Seq. Array Off.:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->FixupCount.get()), Reported(info, "Upd. Seq. Array Count:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->Sequence.get()), Reported(info, "MFT Record Seq. Numb.:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->Links.get()), Reported(info, "Number of Hard Links:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->AttrOffset.get()), Reported(info, "Attribute Offset:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->UsedSize.get()), Reported(info, "Bytes Used:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->AllocSize.get()), Reported(info, "Bytes Allocated:\\s+(\\d+)"));
    EXPECT_EQ(std::to_string(h->NextAttrId.get()), Reported(info, "Next Attribute Instance:\\s+(\\d+)"));
    EXPECT_EQ(zrvNtfsRecordNr(image.data() + at, (size_t)recBytes, L32_NONE), n);
  }
  std::filesystem::remove_all(dir);
}

// A base record whose attribute list names one extension record in 88 of
// its elements: a walk reads that record once, not once per element.
class NtfsAttrList : public StoreTest {};

TEST_F(NtfsAttrList, AnExtensionRecordIsReadOncePerWalk)
{
  // One sector per cluster, so cluster numbers and sector numbers are the same in everything
  // below.
  Volume vol(1, 8192);
  S_NTFSWORK savedWork = ntfsw;
  ntfsw.MftLsn = 100;
  ntfsw.Bps = 512;
  // Raised from the 16 that Volume sets, as records 20 and 30 named by the list would otherwise
  // lie beyond the MFT.
  vol.anchor.MftRecords = 64;
  FaultDevice disk;
  disk.data.assign(8192 * 512, 0);
  disk.Install();
  ASSERT_EQ(zrvtOpenFile(0, "t.img", false), 0u);
  auto withFixups = [](std::vector<u8> r) {
    QxPutLe16(&r[4], 0x30);
    // The sequence number and the saved values are all 0, as are the unit ends, so the fixup check
    // passes and restoring changes nothing.
    QxPutLe16(&r[6], 3);             // sequence 0, as the unit ends hold
    return r;
  };
  // record 20: the DATA piece from VCN 0, 8 clusters at 0x1000
  std::vector<u8> ext = withFixups(recordWith(NTFS_AT_DATA, 0x48, true));
  // The last VCN of the piece, matching the 8 clusters of the run from VCN 0.
  QxPutLe64(&ext[0x38 + 0x18], 7);
  QxPutLe64(&ext[0x38 + 0x30], 8 * 512);
  const u8 run[] = {0x21, 0x08, 0x00, 0x10, 0x00};
  memcpy(&ext[0x38 + 0x40], run, sizeof run);
  // Record 20 is two sectors long and starts at sector 100 + 20 * 2 = 140.
  memcpy(&disk.data[(size_t)(100 + 20 * 2) * 512], ext.data(), ext.size());
  // the list, non-resident at 0x800: its own record, then 88 DATA elements
  // in record 20 of which only the first starts at VCN 0
  std::vector<u8> list(89 * 32, 0);
  // Element 0 stands for the base record, number 30. The others all name record 20 with start VCNs
  // 0, 8, 16 and so on, but the piece stored there starts at VCN 0, so just one extent may come
  // out.
  for (u32 i = 0; i < 89; i++) {
    u8 *e = &list[i * 32];
    QxPutLe32(e, i ? NTFS_AT_DATA : 0x10);
    QxPutLe16(e + 4, 32);
    e[7] = 0x1A;
    QxPutLe64(e + 8, i ? 8ull * (i - 1) : 0);
    QxPutLe32(e + 0x10, i ? 20 : 30);
  }
  memcpy(&disk.data[0x800 * 512], list.data(), list.size());
  std::vector<u8> base = withFixups(recordWith(NTFS_AT_LIST, 0x48, true));
  // 89 elements of 32 bytes are 2848 bytes, which round up to 6 sectors.
  u32 sectors = (u32)(list.size() + 511) / 512;
  QxPutLe64(&base[0x38 + 0x18], sectors - 1);
  QxPutLe64(&base[0x38 + 0x30], list.size());
  // Places the list at cluster 0x800, which has to agree with the sector it was copied to above.
  const u8 listRun[] = {0x21, (u8)sectors, 0x00, 0x08, 0x00};
  memcpy(&base[0x38 + 0x40], listRun, sizeof listRun);
  // The base record is passed in memory with its unit ends already restored, unlike record 20,
  // which stays on the disk in its stored form.
  ASSERT_EQ(zrvNtfsFixupStructure(base.data(), base.size()), 0u);

  // Leaves out whatever was read while the image was opened.
  disk.reads = 0;
  NTFS_EXTENTS out;
  Capture cap;
  QXRC rc = zrvNtfsSpAlloc(base.data(), base.size(), NTFS_AT_DATA, &out);
  std::string text = cap.Stop();
  EXPECT_EQ(rc, 0u) << text;
  ASSERT_EQ(out.count, 1u) << text;
  EXPECT_EQ(out.space[0].start, 0x1000u);
  EXPECT_EQ(out.space[0].size, 8u);
  // That is 6 + 1 = 7 reads; fetching record 20 for each of its 88 elements would make 94.
  EXPECT_EQ(disk.reads, sectors + 1) << "the list's sectors and record 20 once";
  ntfsw = savedWork;
}

}  // namespace
