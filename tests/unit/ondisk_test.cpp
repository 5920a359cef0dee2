// The on-disk records decode sectors that real tools made the way those
// tools report them: partition tables by sfdisk, FAT boot sectors, the
// FAT32 information sector, directory entries and long-name slots by
// mkfs.fat and mtools.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "tests/unit/zrvtestutil.h"
#include "support/ondisk/fat.h"
#include "support/ondisk/mbr.h"

namespace {

// Runs the command through the shell and returns all it wrote to standard output. A nonzero exit
// status is recorded as a failure that does not stop the test, so the caller still goes on with
// the text it got. In a chain joined by "&&" the first step that fails sets that status.
std::string run(const std::string &cmd)
{
  std::string out;
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, f)) out += buf;
  EXPECT_EQ(pclose(f), 0) << cmd;
  return out;
}

// Reads whole 512-byte sectors, counted from the start of the image. A short read is reported, but
// the vector keeps its full size with zeros at the end, so a view laid over it still has the room
// it asks for.
std::vector<u8> sectors(const char *path, u64 first, u32 count)
{
  std::ifstream f(path, std::ios::binary);
  std::vector<u8> s((size_t)count * 512);
  f.seekg((std::streamoff)(first * 512));
  f.read((char *)s.data(), (std::streamsize)s.size());
  EXPECT_EQ((size_t)f.gcount(), s.size());
  return s;
}

// "key: value" and "key=value" lines of a tool's report.
std::map<std::string, std::string> report(const std::string &text)
{
  std::map<std::string, std::string> r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Three separators are tried. The two colon forms come first, then an equals sign takes over
    // if it stands further left. So "k: a=b" gives the key "k" and the value "a=b", not the key
    // "k: a".
    size_t at = line.find(": ");
    if (at == std::string::npos) at = line.find(":\"");
    size_t eq = line.find('=');
    if (eq != std::string::npos && (at == std::string::npos || eq < at)) at = eq;
    if (at == std::string::npos) continue;
    // The separator is two characters long only for ": ". After "=" and before an opening quote
    // one character is skipped, which keeps both quotes in the value for the next step to remove
    // as a pair.
    std::string value = line.substr(at + (line[at] == '=' || line[at + 1] == '"' ? 1 : 2));
    // Only the quotes go; blanks inside them stay. Labels and type names are compared with
    // blank-padded fields of fixed width, so trimming here would break those checks.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    r[line.substr(0, at)] = value;
  }
  return r;
}

// Base 0 lets the report mix notations: "0xf8" is read as hexadecimal, "512" as decimal, and text
// after the digits is ignored. A missing key fails the test and gives all ones, which no 8-bit or
// 16-bit field can equal.
u64 num(const std::map<std::string, std::string> &r, const std::string &key)
{
  auto it = r.find(key);
  EXPECT_NE(it, r.end()) << key;
  return it == r.end() ? ~0ull : strtoull(it->second.c_str(), nullptr, 0);
}

// Takes exactly n bytes, since these fields are padded to their width and carry no terminating
// zero.
std::string text(const u8 *field, size_t n) { return std::string((const char *)field, n); }

TEST(OnDisk, PartitionTablesAsSfdiskWroteThem)
{
  TempImage img;
  std::string p = img.Path();
  // no node names in the script: sfdisk names the partitions of a path that
  // ends in a digit "<path>pN", so they are numbered in order instead
  run("truncate -s 40M " + p + " && printf 'label: dos\\nlabel-id: 0x1a2b3c4d\\n"
      "start=2048,size=10000,type=6,bootable\\nstart=12048,size=60000,type=5\\n"
      "start=73728,size=8000,type=83\\nsize=8000,type=83\\nsize=4000,type=7\\n' | /usr/sbin/sfdisk -q " + p);
  // sfdisk's own report: "<node> : start= N, size= N, type=T[, bootable]"
  struct Part { u64 start, size; unsigned type; bool boot; };
  // Keyed by partition number, because the number decides where the entry is found: 1 to 4 in the
  // MBR, 5 and up in the EBR chain.
  std::map<int, Part> want;
  std::istringstream dump(run("/usr/sbin/sfdisk -d " + p));
  std::string line, labelId;
  while (std::getline(dump, line)) {
    if (line.rfind("label-id: ", 0) == 0) labelId = line.substr(10);
    size_t colon = line.find(" : start=");
    if (colon == std::string::npos) continue;
    // Walks back over the digits just before " : start=". For "/tmp/f1p5 : start=" the search
    // stops at the "p", so the number is 5 and the digit in the file name plays no part.
    size_t digits = line.find_last_not_of("0123456789", colon - 1) + 1;
    int nr = atoi(line.substr(digits, colon - digits).c_str());
    Part q{};
    // A blank in the format matches any run of blanks, so the column padding of the dump does not
    // matter. The type is printed in hexadecimal without a prefix, hence %x.
    sscanf(line.c_str() + colon, " : start= %lu, size= %lu, type=%x", &q.start, &q.size, &q.type);
    q.boot = line.find("bootable") != std::string::npos;
    want[nr] = q;
  }
  ASSERT_GE(want.size(), 3u);

  std::vector<u8> s = sectors(img.Path(), 0, 1);
  // The view points into the vector and copies nothing, so the vector has to outlive it.
  const ZRV_MBR *mbr = zrvOnDisk<ZRV_MBR>(s.data(), s.size());
  ASSERT_NE(mbr, nullptr);
  EXPECT_EQ(mbr->signature.get(), ZRV_BOOT_SIGNATURE);
  EXPECT_EQ(mbr->ntSignature.get(), strtoul(labelId.c_str(), nullptr, 16));
  // Zero can stand for "not found", as sector 0 holds the MBR itself and no partition can start
  // there.
  u64 extStart = 0;
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    const ZRV_PT_ENTRY &e = mbr->entry[i];
    auto it = want.find(i + 1);
    // Slot i belongs to partition i + 1. A number that sfdisk did not list must have an empty
    // slot, which type 0 marks.
    if (it == want.end()) {
      EXPECT_EQ(e.type, 0);
      continue;
    }
    EXPECT_EQ(e.relStart.get(), it->second.start);
    EXPECT_EQ(e.sectors.get(), it->second.size);
    EXPECT_EQ(e.type, it->second.type);
    EXPECT_EQ(e.status, it->second.boot ? 0x80 : 0x00);
    if (e.type == 0x05) extStart = e.relStart.get();
  }
  // The walk below starts at this sector; with 0 it would take the MBR for the first EBR.
  ASSERT_NE(extStart, 0u);

  // The EBR chain: each logical counts from its EBR, each link from the
  // start of the extended partition.
  u64 ebr = extStart;
  // Logical partitions are numbered from 5 whatever the number of primaries in use, so the loop
  // does not depend on how many of the four slots are filled.
  for (int nr = 5; want.count(nr); nr++) {
    SCOPED_TRACE(nr);
    std::vector<u8> t = sectors(img.Path(), ebr, 1);
    const ZRV_EBR *x = zrvOnDisk<ZRV_EBR>(t.data(), t.size());
    ASSERT_EQ(x->signature.get(), ZRV_BOOT_SIGNATURE);
    EXPECT_EQ(ebr + x->entry[0].relStart.get(), want[nr].start);
    EXPECT_EQ(x->entry[0].sectors.get(), want[nr].size);
    EXPECT_EQ(x->entry[0].type, want[nr].type);
    // The last logical partition has no link: its second entry must be empty, and the walk ends
    // here.
    if (!want.count(nr + 1)) {
      EXPECT_EQ(x->entry[1].type, 0);
      break;
    }
    EXPECT_EQ(x->entry[1].type, 0x05);
    // For example, with the extended partition at 12048 a link of 10240 leads to sector 22288,
    // however far along the chain the current EBR is. Adding the link to the current EBR would be
    // right for the first one only.
    ebr = extStart + x->entry[1].relStart.get();
  }
}

// The boot sector of FAT16 and FAT32 volumes against mtools' report of it.
TEST(OnDisk, FatBootSectorsAsMinfoReportsThem)
{
  // Size and sectors per cluster are chosen to suit each FAT width: 2 MiB at 2 sectors gives at
  // most 2048 clusters, 20 MiB at 4 gives at most 10240, and 64 MiB at 1 comes near 131072.
  // Changing one without the other can leave the range that the width allows.
  struct {
    const char *what, *mkfs;
    unsigned mib;
    bool fat32;
  } cases[] = {
    {"FAT16", "-F 16 -n VOLTEST -i 1234ABCD -s 4 -R 6 -h 63", 20, false},
    {"FAT12", "-F 12 -n SMALL -i 0BADF00D -s 2 -r 224", 2, false},
    {"FAT32", "-F 32 -n BIGVOL -i DEADBEEF -s 1 -b 6", 64, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempImage img;
    std::string p = img.Path();
    run("truncate -s " + std::to_string(c.mib) + "M " + p + " && /usr/sbin/mkfs.fat " + c.mkfs + " " + p +
        " >/dev/null");
    // Not const, since the text fields are looked up with []. A key missing there yields an empty
    // string, which then fails the comparison.
    auto r = report(run("minfo -i " + p + " ::"));
    // Two sectors, because the FAT32 information sector is looked up in the same buffer further
    // down.
    std::vector<u8> s = sectors(img.Path(), 0, 2);
    const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(s.data(), s.size());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Signature.get(), 0xAA55);
    EXPECT_EQ(text(b->OemName, 8), r["banner"]);
    EXPECT_EQ(b->BytesPerSector.get(), num(r, "sector size") );
    EXPECT_EQ(b->SectPerCluster, num(r, "cluster size"));
    EXPECT_EQ(b->ReservedSectors.get(), num(r, "reserved (boot) sectors"));
    EXPECT_EQ(b->NrOfFats, num(r, "fats"));
    EXPECT_EQ(b->RootEntries.get(), num(r, "max available root directory slots"));
    EXPECT_EQ(b->Sectors16.get(), num(r, "small size"));
    EXPECT_EQ(b->MediaType, num(r, "media descriptor byte"));
    EXPECT_EQ(b->FatSectors16.get(), num(r, "sectors per fat"));
    EXPECT_EQ(b->SectPerTrack.get(), num(r, "sectors per track"));
    EXPECT_EQ(b->Heads.get(), num(r, "heads"));
    EXPECT_EQ(b->HiddenSectors.get(), num(r, "hidden sectors"));
    // A volume of 65536 sectors or more does not fit the 16-bit count, which is then 0 with the
    // real count in the 32-bit field. The 64 MiB case has 131072 sectors and comes this way; the
    // 20 MiB case has 40960 and does not.
    if (b->Sectors16.get() == 0) {
      EXPECT_EQ(b->Sectors32.get(), num(r, "big size"));
    }
    // Both tails are bound here, but only the one that fits the case is read; the fields after the
    // common part lie at different places in FAT32.
    const auto &tail16 = b->f16;
    const auto &tail32 = b->f32;
    u32 serial = c.fat32 ? tail32.Serial.get() : tail16.Serial.get();
    EXPECT_EQ(serial, strtoul(r["serial number"].c_str(), nullptr, 16));
    EXPECT_EQ(text(c.fat32 ? tail32.Label : tail16.Label, 11), r["disk label"]);
    EXPECT_EQ(text(c.fat32 ? tail32.Type : tail16.Type, 8), r["disk type"]);
    EXPECT_EQ(c.fat32 ? tail32.DriveNr : tail16.DriveNr, num(r, "physical drive id"));
    if (!c.fat32) continue;
    EXPECT_EQ(tail32.FatSectors32.get(), num(r, "Big fatlen"));
    EXPECT_EQ(tail32.Flags.get(), num(r, "Extended flags"));
    EXPECT_EQ(tail32.Version.get(), num(r, "FS version"));
    EXPECT_EQ(tail32.RootCluster.get(), num(r, "rootCluster"));
    EXPECT_EQ(tail32.FsInfoSector.get(), num(r, "infoSector location"));
    EXPECT_EQ(tail32.SpareBoot.get(), num(r, "backup boot sector"));
    // The information sector that the boot sector names.
    const ZRV_FAT_FSINFO *info = zrvOnDisk<ZRV_FAT_FSINFO>(s.data(), s.size(), 512u * tail32.FsInfoSector.get());
    // Null if the boot sector names a sector past the two that were read, as the view checks its
    // offset against the buffer size.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->LeadSig.get(), num(r, "signature"));
    EXPECT_EQ(info->LeadSig.get(), ZRV_FSINFO_LEAD);
    EXPECT_EQ(info->StructSig.get(), ZRV_FSINFO_STRUCT);
    EXPECT_EQ(info->TrailSig.get(), ZRV_FSINFO_TRAIL);
    EXPECT_EQ(info->FreeClusters.get(), num(r, "free clusters"));
    EXPECT_EQ(info->NextFree.get(), num(r, "last allocated cluster"));
  }
}

// A file copied in with a long name: its short entry and the slots before
// it, against the cluster chain mtools shows and the name and size given.
TEST(OnDisk, DirectoryEntryAndLongNameSlots)
{
  TempImage img, file;
  std::string p = img.Path();
  // 31 characters, so the name does not fit a short entry and needs three slots: 13 + 13 + 5.
  const std::string name = "A long file name, with more.txt";
  run("truncate -s 20M " + p + " && /usr/sbin/mkfs.fat -F 16 -s 4 " + p + " >/dev/null && head -c 5000 /dev/zero > " +
      file.Path() + " && mcopy -i " + p + " " + file.Path() + " '::/" + name + "'");
  std::string chain = run("mshowfat -i " + p + " '::/" + name + "'");   // "::/name <first-last>"
  // Searched from the end, where the chain stands. The number after the bracket is decimal, and
  // strtoul stops at the "-" before the last cluster.
  size_t lt = chain.rfind('<');
  ASSERT_NE(lt, std::string::npos) << chain;
  u32 firstCluster = (u32)strtoul(chain.c_str() + lt + 1, nullptr, 10);

  std::vector<u8> boot = sectors(img.Path(), 0, 1);
  const ZRV_FAT_BOOT *b = zrvOnDisk<ZRV_FAT_BOOT>(boot.data(), boot.size());
  // On FAT16 the root directory has a fixed place, right after the reserved sectors and all copies
  // of the FAT. With 4 reserved sectors and 2 FATs of 40 it would start at sector 84.
  u32 root = b->ReservedSectors.get() + b->NrOfFats * b->FatSectors16.get();
  std::vector<u8> dir = sectors(img.Path(), root, 4);
  // The volume label entry may come first; find the short entry.
  size_t at = 0;
  const ZRV_FAT_DIRENT *e = nullptr;
  for (; at + 32 <= dir.size(); at += 32) {
    e = zrvOnDisk<ZRV_FAT_DIRENT>(dir.data(), dir.size(), at);
    // Passes over long-name slots (attribute 0x0F), the volume label (bit 0x08) and unused entries
    // (first byte 0).
    if (e->FatAttrib != 0x0F && !(e->FatAttrib & 0x08) && e->Name[0] != 0) break;
  }
  // A search that found nothing leaves the offset at the end of the buffer and is stopped here,
  // before the entry is used.
  ASSERT_LT(at + 32, dir.size());
  EXPECT_EQ(e->FileSize.get(), 5000u);
  EXPECT_EQ(e->Cluster.get(), firstCluster);
  EXPECT_EQ(e->ClusterHi.get(), 0u);
  EXPECT_NE(e->Date.get(), 0u);

  // The slots stand in reverse order before it, 13 characters each.
  std::string joined;
  u8 sum = 0;
  std::string shortName = text(e->Name, 8) + text(e->Ext, 3);
  // The checksum that ties slots to their short name: rotate right by one bit, then add the next
  // of the 11 name bytes, modulo 256. From 0x01 with 'A' (0x41) it goes to 0x80 + 0x41 = 0xC1.
  for (char c : shortName) sum = (u8)(((sum & 1) << 7) + (sum >> 1) + (u8)c);
  // Going backwards from the short entry meets the slots in reading order, so the pieces can
  // simply be appended. Bit 0x40 in the Id marks the slot with the end of the name; without that
  // test the walk could run into entries of another file.
  for (size_t s = at; s >= 32;) {
    s -= 32;
    const ZRV_FAT_LFN *l = zrvOnDisk<ZRV_FAT_LFN>(dir.data(), dir.size(), s);
    ASSERT_EQ(l->FatAttrib, 0x0F);
    EXPECT_EQ(l->Checksum, sum);
    EXPECT_EQ(l->Cluster.get(), 0u);
    for (const le16 &c : l->Name0) joined += (char)c.get();
    for (const le16 &c : l->Name1) joined += (char)c.get();
    for (const le16 &c : l->Name2) joined += (char)c.get();
    if (l->Id & 0x40) break;
  }
  // The third slot holds 5 characters, then a zero and filler. Going through c_str() cuts the text
  // at that zero.
  EXPECT_EQ(std::string(joined.c_str()), name);
}

// The middle byte is shared: its low half is the top of the first entry, its high half the bottom
// of the second. So 23 61 45 reads as 0x123 and 0x456. Each set must leave the other half alone,
// which is why both entries are read again after each change; the final bytes are FF CF AB.
TEST(OnDisk, FatTwelvePairsPackTwoEntriesInThreeBytes)
{
  ZRV_FAT12_PAIR pair{{0x23, 0x61, 0x45}};   // entries 0x123 and 0x456
  EXPECT_EQ(pair.get(false), 0x123u);
  EXPECT_EQ(pair.get(true), 0x456u);
  pair.set(false, 0xFFF);
  EXPECT_EQ(pair.get(false), 0xFFFu);
  EXPECT_EQ(pair.get(true), 0x456u);
  pair.set(true, 0xABC);
  EXPECT_EQ(pair.get(false), 0xFFFu);
  EXPECT_EQ(pair.get(true), 0xABCu);
  EXPECT_EQ(pair.b[0], 0xFF);
  EXPECT_EQ(pair.b[1], 0xCF);
  EXPECT_EQ(pair.b[2], 0xAB);
}

// The limit is exact: a 32-byte directory entry at offset 480 ends at 512 and fits, at 481 it
// would end at 513 and gives null. An offset past the buffer and a null buffer give null too.
TEST(OnDisk, AViewNeedsTheWholeRecordInTheBuffer)
{
  std::vector<u8> s(512);
  EXPECT_NE(zrvOnDisk<ZRV_MBR>(s.data(), s.size()), nullptr);
  EXPECT_EQ(zrvOnDisk<ZRV_MBR>(s.data(), s.size() - 1), nullptr);
  EXPECT_EQ(zrvOnDisk<ZRV_FAT_DIRENT>(s.data(), s.size(), 481), nullptr);
  EXPECT_NE(zrvOnDisk<ZRV_FAT_DIRENT>(s.data(), s.size(), 480), nullptr);
  EXPECT_EQ(zrvOnDisk<ZRV_FAT_DIRENT>(s.data(), s.size(), 4096), nullptr);
  EXPECT_EQ(zrvOnDisk<ZRV_FAT_DIRENT>(nullptr, 512), nullptr);
}

}  // namespace
