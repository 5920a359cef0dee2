// Sector identification and sector types: crafted sectors by a table, real
// boot sectors made by mkfs and sfdisk, names, colours, checksum, searches.
#include "tests/unit/memdisk.h"

namespace {

using Sector = std::vector<u8>;

Sector Blank(u8 fill = 0) { return Sector(512, fill); }
void Sig(Sector &s) { s[510] = 0x55; s[511] = 0xAA; }
// Nothing checks the range, so at + n must stay within the 512 bytes that Blank makes.
void Put(Sector &s, size_t at, const void *p, size_t n) { memcpy(&s[at], p, n); }
// The length comes from strlen, so the closing NUL is not written and the byte after the text
// keeps its value. Binary marks use the overload above with an explicit size.
void Put(Sector &s, size_t at, const char *text) { Put(s, at, text, strlen(text)); }

// A table sector of two entries (status, type, start, size), their CHS
// bytes as a partitioning tool writes them past cylinder 1023.
Sector Table(const u32 (&e)[2][4])
{
  PtSector t;
  // The rows hold status first, but entry() takes it last, after type, start and size.
  for (int i = 0; i < 2; i++)
    t.entry(i, (u8)e[i][1], e[i][2], e[i][3], (u8)e[i][0]).chs(i, {1, 1, 0}, {0xFE, 0xFF, 0xFF});
  return t.bytes();
}

Sector Mbr(u8 first)
{
  // The second entry starts where the first one ends: 63 + 1000 = 1063. The first is active
  // (0x80), the second an extended container (0x05).
  Sector s = Table({{0x80, 0x07, 63, 1000}, {0x00, 0x05, 1063, 5000}});
  // The caller picks the first code byte, because the cases below need the same table behind
  // different code: 0x33, 0xFA and 0xEB.
  s[0] = first; s[1] = 0xC0; s[2] = 0x8E;
  return s;
}

// No code bytes are set here. The same sector is expected to be an EBR at LSN 2048 and an MBR at
// LSN 0, so only the sector number separates those two cases.
Sector Ebr() { return Table({{0x00, 0x07, 63, 900}, {0x00, 0x05, 1000, 2000}}); }

Sector BootSector(const char *oem, const char *label54)
{
  Sector s = Blank();
  s[0] = 0xEB; s[1] = 0x3C; s[2] = 0x90;
  Put(s, 3, oem);
  if (label54) Put(s, 54, label54);
  // The fill starts at 0x3E = 62, just behind an eight-byte label at 54, and stops before 446, so
  // the partition table area stays zero. The cast keeps the low byte: 0xCD + 0x3E = 0x10B is
  // stored as 0x0B.
  for (size_t i = 0x3E; i < 446; i++) s[i] = (u8)(0xCD + i);   // code
  Sig(s);
  return s;
}

struct IdCase {
  const char *what;
  Sector sector;
  // The sector number is part of the input, since equal bytes can get a different type at another
  // place on the disk.
  u32 lsn;
  u8 type;
};

TEST(Identify, CraftedSectors)
{
  Sector f6 = Blank(0xF6);
  // One differing byte, the very first, must be enough to lose the cleared type: every byte has to
  // be 0xF6.
  Sector f5 = f6; f5[0] = 0xF5;
  Sector fat32b = Blank(); Put(fat32b, 0, "RRaA"); Put(fat32b, 484, "rrAa"); Sig(fat32b);
  Sector fat32c = Blank(); const u8 code3[] = {0xFA, 0x66, 0x0F, 0xB6, 0x46}; Put(fat32c, 0, code3, 5); Sig(fat32c);
  // This sector and the next two carry no 55 AA at the end; their leading bytes alone must give
  // the type.
  Sector dlat = Blank(); const u8 dsig[] = {0x02, 0x52, 0x4D, 0x42, 0x50, 0x4D, 0x46, 0x44}; Put(dlat, 0, dsig, 8);
  Sector bbr = Blank(); Put(bbr, 0, "2SCJKDRB");
  Sector qpack = Blank(0x33); Put(qpack, 0, "Qpack#");
  Sector nonstd = Blank(); Sig(nonstd);
  // An empty table with 0x33 as first byte counts as an MBR even at LSN 77, while the same sector
  // with a zero first byte (nonstd) is only a non-standard boot sector.
  Sector zeroTable33 = Blank(); zeroTable33[0] = 0x33; Sig(zeroTable33);
  // Byte 446 is the status of the first table entry. With 0x02 there the sector is no longer taken
  // as a partition table, and the 0xEB jump makes it a boot sector.
  Sector status2 = Mbr(0xEB); status2[446] = 0x02;
  Sector jfs = Blank(); Put(jfs, 54, "JFS     "); Sig(jfs);
  // Only the first of the two signature bytes is cleared; the table and the code stay valid, so
  // the case shows that half a signature does not count.
  Sector tableNoSig = Mbr(0x33); tableNoSig[510] = 0;
  Sector ntfs = BootSector("NTFS    ", nullptr);
  ntfs[0] = 0xEB; ntfs[1] = 0x52;

  const IdCase cases[] = {
    {"MBR at LSN 0",                 Mbr(0x33), 0, ZST_MBR},
    {"MBR code, table elsewhere",    Mbr(0xFA), 63, ZST_EBR},
    {"EBR",                          Ebr(), 2048, ZST_EBR},
    {"EBR read as sector 0",         Ebr(), 0, ZST_MBR},
    {"table without signature",      tableNoSig, 0, ZST_UNKNOWN},
    {"zero table, code 0x33",        zeroTable33, 77, ZST_MBR},
    {"FAT boot sector",              BootSector("MSDOS5.0", "FAT16   "), 2048, ZST_BOOT},
    {"NTFS boot sector",             ntfs, 63, ZST_BOOT},
    {"HPFS boot sector",             BootSector("IBM 10.2", "HPFS    "), 63, ZST_BOOT},
    {"JFS label, no jump",           jfs, 63, ZST_BOOT},
    {"status 0x02 with a jump",      status2, 0, ZST_BOOT},
    {"FAT32 second boot sector",     fat32b, 1, ZST_FAT32_2},
    {"FAT32 third boot sector",      fat32c, 2, ZST_FAT32_3},
    {"signature only",               nonstd, 5, ZST_BOOT_NONSTD},
    {"LVM DLAT sector",              dlat, 62, ZST_LVINF},
    {"LVM BBR signature",            bbr, 9, ZST_LVSIG},
    {"compressed image data",        qpack, 9, ZST_COMPRESSED},
    {"cleared with 0xF6",            f6, 9, ZST_CLEARED_F6},
    {"0xF6 with one byte changed",   f5, 9, ZST_UNKNOWN},
    {"all zero",                     Blank(), 0, ZST_UNKNOWN},
  };
  for (const IdCase &c : cases) {
    // Identification gets a copy, so c.sector stays untouched as the reference for the second
    // check.
    Sector s = c.sector;
    EXPECT_EQ(zrvIdentifySector(c.lsn, s.data()), c.type) << c.what;
    EXPECT_EQ(s, c.sector) << c.what << ": identification changed the sector";
  }
}

// A mode's own identification wins unless it answers 217.
u8 modeType = 0;
QXRC modeAnswer = 0;
QXRC ModeIdent(u32, u8 *type, const u8 *)
{
  *type = modeType;
  return modeAnswer;
}

TEST(Identify, ModeSlotFirst)
{
  // Without a mode this sector at LSN 0 is an MBR, so an answer of 's' can only have come from the
  // slot.
  Sector s = Mbr(0x33);
  zrva->FsIdent = zrvIdentSlot<ModeIdent>;
  modeType = 's'; modeAnswer = 0;
  EXPECT_EQ(zrvIdentifySector(0, s.data()), 's');
  // ModeIdent still writes 's' here; the type it leaves behind must be ignored when the answer is
  // pending.
  modeAnswer = ZRV_PENDING;
  EXPECT_EQ(zrvIdentifySector(0, s.data()), ZST_MBR);
  // The slot is shared state that outlasts this test, so it is emptied for those that follow.
  zrva->FsIdent = nullptr;
}

TEST(SectorTypes, Names)
{
  // Several types have two codes, the second with the high bit set: 'R' is 0x52 and 0xD2 is the
  // same plus 0x80. That bit may not simply be dropped, though: 'r' is the Master Boot Rec, but
  // 0xF2 is unidentified.
  struct { u8 type; const char *name; } cases[] = {
    {'*', "any sector       "}, {'+', "any known type   "}, {'@', "Free space       "},
    {'L', "LVM BBR signature"}, {'b', "Fsys boot sector "}, {'e', "Extended Boot Rec"},
    {'l', "LVM DLAT info sec"}, {'r', "Master   Boot Rec"}, {0xAE, "End of Part/Disk!"},
    {'.', "End of Part/Disk!"}, {0xB2, "FAT32 2nd BootSec"}, {'3', "FAT32 3rd BootSec"},
    {0xB6, "FDISK xF6 cleared"}, {'R', "Fsys reserved sec"}, {0xD2, "Fsys reserved sec"},
    {0xD4, "QxZip  compressed"}, {'h', "Hex  format  data"}, {0xEE, "Non-std  Boot Rec"},
    {'n', "Non-std  Boot Rec"}, {0xF4, "Text format  data"}, {0xFE, "No contents shown"},
    {'~', "No contents shown"}, {'H', "Unidentified data"}, {0xF2, "Unidentified data"},
    {0xE2, "Unidentified data"}, {0x00, "Unidentified data"},
  };
  for (auto &c : cases) {
    char name[ZST_NAME_SIZE];
    EXPECT_STREQ(zrvSectorTypeAsAscii(c.type, name), c.name) << std::hex << (int)c.type;
    // This looks at the caller's buffer, not the returned pointer, so it proves the text was
    // written there. Names are padded to 17 characters, which keeps the columns of the type list
    // straight.
    EXPECT_EQ(strlen(name), 17u);
  }
}

QXRC ModeStype(const u8 *type, char *text)
{
  if (*type != 'D') return ZRV_PENDING;
  // The mode writes straight into the caller's buffer: 17 characters and the NUL, 18 bytes in all.
  strcpy(text, "Directory block  ");
  return 0;
}

TEST(SectorTypes, ModeNamesAndColours)
{
  char name[ZST_NAME_SIZE];
  zrva->FsStype = zrvStypeSlot<ModeStype>;
  EXPECT_STREQ(zrvSectorTypeAsAscii('D', name), "Directory block  ");
  // The mode answers pending for 'r', so the generic name is used although the slot is filled.
  EXPECT_STREQ(zrvSectorTypeAsAscii('r', name), "Master   Boot Rec");
  zrva->FsStype = nullptr;

  {
    // Each Capture sits in its own block so that it is destroyed before the next one starts.
    Capture out;
    zrvSectorTypeInColor("x", 0xB6);
    // The code is shown without its high bit: 0xB6 becomes 0x36, the character '6'.
    EXPECT_EQ(out.Stop(), std::string("x  '6' = ") + CNG + "FDISK xF6 cleared" + CNN);
  }
  {
    Capture out;
    zrvSectorTypeInColor("", 'r');
    EXPECT_EQ(out.Stop(), std::string("  'r' = ") + CBM + "Master   Boot Rec" + CNN);
  }
  {
    Capture out;
    zrvShowSectorType(0xD2);
    EXPECT_EQ(out.Stop(), std::string("Fsys reserved sec") + CNN);
  }
  Capture out;
  zrvDisplaySectorTypes();
  std::string text = out.Stop();
  EXPECT_EQ(text.find("\nZRV generic sector types, "), 0u);
  EXPECT_NE(text.find(std::string("\n  '*' = ") + CBM + "any sector       " + CNN + "  " + "  '~' = " + CNG), std::string::npos) << text;
  size_t lines = std::count(text.begin(), text.end(), '\n');
  // 19 types at two to a line take 10 lines, the last with one type; the heading makes 11.
  EXPECT_EQ(lines, 11u);     // heading and 19 types two to a line
}

TEST(SectorTypes, CheckSumOfSpareBlocks)
{
  Sector f6 = Blank(0xF6);
  // Fixed sums pin the algorithm itself; the comparisons further down would still hold if it
  // changed.
  EXPECT_EQ(zrvCheckSum(f6.data()), 0xFFFFFFF0u);
  Sector abc = Blank(); Put(abc, 0, "abc");
  EXPECT_EQ(zrvCheckSum(abc.data()), 0xC58C0061u);

  // With this signature in front, byte 8 and the field at 44 to 47 are left out of the sum. The
  // changes below add up on one buffer, so each check also covers those before it.
  Sector spare = Blank(0x41);
  const u8 sig[] = {0x49, 0x18, 0x91, 0xF9, 0xC5, 0x29, 0x52, 0xFA};
  Put(spare, 0, sig, 8);
  const Sector original = spare;
  u32 sum = zrvCheckSum(spare.data());
  // The sum must skip those bytes without clearing them in the caller's buffer.
  EXPECT_EQ(spare, original);
  spare[8] ^= 0x01;                           // the dirty bit
  EXPECT_EQ(zrvCheckSum(spare.data()), sum);
  // The first and last byte of the field are changed, to show that both ends are left out.
  spare[44] = 0x12; spare[47] = 0x34;         // the checksum field
  EXPECT_EQ(zrvCheckSum(spare.data()), sum);
  // Byte 9 lies right behind the skipped byte 8, so the gap is no wider than one byte.
  spare[9] ^= 0x01;                           // anything else counts
  EXPECT_NE(zrvCheckSum(spare.data()), sum);
}

class Search : public StoreTest {};

TEST_F(Search, SignatureAndDuplicateSectors)
{
  // Sectors 21 to 29 must differ from sector 20 for the searches below, so the pattern may not
  // repeat there.
  std::vector<u8> img = PatternImage(40);
  memcpy(&img[12 * 512 + 3], "F\xF8\xFF\xFF", 4);
  memcpy(&img[30 * 512], &img[20 * 512], 512);    // sector 30 repeats sector 20
  TempImage file(img);
  ASSERT_EQ(zrvtOpenFile(0, file.Path(), false), 0u);
  // Arguments are first sector, number of sectors, signature, its length and its offset in the
  // sector. The range runs past the 40 sectors of the image, but the match at 12 comes first.
  EXPECT_EQ(zrvLocateSignatureSector(1, 100, "F\xF8\xFF\xFF", 4, 3), 12u);
  EXPECT_EQ(zrvLocateSignatureSector(13, 100, "F\xF8\xFF\xFF", 4, 3), 0u);   // read error ends it
  EXPECT_EQ(zrvLocateSignatureSector(1, 5, "F\xF8\xFF\xFF", 4, 3), 0u);
  // Two bytes at offset 511 would need 513 bytes, so there can be no match.
  EXPECT_EQ(zrvLocateSignatureSector(1, 100, "xx", 2, 511), 0u);             // beyond the sector
  EXPECT_EQ(zrvLocateDuplicateSector(20, 15, 512), 30u);
  // Counting starts behind the source sector: 9 sectors reach 29 and miss the copy, 10 reach 30
  // and find it.
  EXPECT_EQ(zrvLocateDuplicateSector(20, 9, 512), 0u);
  EXPECT_EQ(zrvLocateDuplicateSector(20, 10, 100000), 30u);                  // cut to the sector
  // Sector 50 lies outside the 40-sector image, so there is no source to compare with and the
  // answer is 0.
  EXPECT_EQ(zrvLocateDuplicateSector(50, 3, 512), 0u);
}

// The duplicate search reads many sectors at once: a copy far on is found
// across those reads, and one just before the end of the store is still
// found when the read that holds it runs past the end.
TEST_F(Search, DuplicatesAcrossReadsAndBeforeTheEnd)
{
  std::vector<u8> img = PatternImage(160);
  memcpy(&img[150 * 512], &img[5 * 512], 512);     // sector 150 repeats sector 5
  memcpy(&img[100 * 512], &img[7 * 512], 512);     // sector 100 repeats sector 7
  TempImage file(img);
  ASSERT_EQ(zrvtOpenFile(0, file.Path(), false), 0u);
  EXPECT_EQ(zrvLocateDuplicateSector(7, 200, 512), 100u);
  EXPECT_EQ(zrvLocateDuplicateSector(5, 300, 512), 150u);
  // 5 + 144 = 149 stops one sector before the copy; 145 just reaches it.
  EXPECT_EQ(zrvLocateDuplicateSector(5, 144, 512), 0u);   // the copy just out of range
  EXPECT_EQ(zrvLocateDuplicateSector(5, 145, 512), 150u);
  EXPECT_EQ(zrvLocateDuplicateSector(9, 300, 512), 0u);   // none before the end
}

// Real sectors: a partitioned image from sfdisk with a FAT filesystem from
// mkfs.fat and an NTFS volume from mkntfs, read back through a store.
TEST_F(Search, RealImageReadsAndIdentifies)
{
  TempImage disk, ntfs;
  std::string d = disk.Path(), n = ntfs.Path();
  // The steps are chained with &&, so the first tool that fails ends the command and the assertion
  // below. The FAT size of 4096 is in blocks of 1 KiB, which is the 8192 sectors of the first
  // partition.
  std::string cmd =
    "truncate -s 16M " + d + " && "
    "printf 'label: dos\\nstart=2048, size=8192, type=6, bootable\\nstart=10240, size=20480, type=5\\n"
    "start=12288, size=4096, type=83\\n' | /usr/sbin/sfdisk -q " + d + " >/dev/null && "
    "/usr/sbin/mkfs.fat --offset=2048 " + d + " 4096 >/dev/null 2>&1 && "
    "truncate -s 8M " + n + " && /usr/sbin/mkntfs -q -F -Q " + n + " >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

  ASSERT_EQ(zrvtOpenFile(0, disk.Path(), false), 0u);
  // 16 MiB / 512 = 32768 sectors, so 32767 is the last one and 32768 the first beyond the end.
  EXPECT_EQ((u32)sti[0].Sectors, 32768u);
  // Sector 1 lies in the gap before the first partition, and 20000 behind the logical partition,
  // which ends at 16383. No tool wrote there, so both are zero.
  struct { u32 lsn; u8 type; } sectors[] = {
    {0, ZST_MBR}, {2048, ZST_BOOT}, {10240, ZST_EBR}, {1, ZST_UNKNOWN}, {20000, ZST_UNKNOWN},
  };
  for (auto &s : sectors) EXPECT_EQ(zrvReadIdentifySector(s.lsn), s.type) << s.lsn;
  EXPECT_EQ(zrvReadIdentifySector(32768), ZST_UNKNOWN);      // beyond the end
  std::vector<u8> sector(512);
  // The direct read gives the reason for the unknown type above: the sector number is over the
  // limit.
  EXPECT_EQ(zrvtRead(0, 32768, 1, sector.data()), (u32)ZRV_SN_LIMIT);

  ASSERT_EQ(zrvtOpenFile(0, ntfs.Path(), false), 0u);
  EXPECT_EQ(zrvReadIdentifySector(0), ZST_BOOT);
  ASSERT_EQ(zrvtRead(0, 0, 1, sector.data()), 0u);
  EXPECT_EQ(memcmp(&sector[3], "NTFS    ", 8), 0);
}

}  // namespace
