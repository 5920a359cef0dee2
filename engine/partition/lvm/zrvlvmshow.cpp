// Displays of the OS/2 LVM sectors: information sector, signature sector,
// drive-link and bad-block feature and table sectors, with the checksum
// check of each.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvdisplay.h"
#include "engine/core/zrvformat.h"
#include <cstdio>
#include <cstring>
#include <vector>

// A name field of a sector, at most `size` bytes, printable.
static std::string lvmText(const char *field, size_t size)
{
  // A field that fills all its bytes has no terminating zero, so strnlen bounds the read and the
  // std::string copy adds the zero that zrvVisibleName gets through c_str().
  std::string raw(field, strnlen(field, size));
  std::vector<char> vis(raw.size() + 1);
  zrvVisibleName(vis.data(), vis.size(), raw.c_str());
  return std::string(vis.data());
}

// Falls back to SECTORSIZE when the store reports 0, so the size calculations below do not work
// with a sector size of zero.
static u16 storeBps(void)
{
  u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  return bps ? bps : SECTORSIZE;
}

// CHS of a PSN with a geometry read from a sector, safe for any values.
static void lvmChs(u32 psn, u32 heads, u32 sectors, u32 *c, u32 *h, u32 *s)
{
  // The product is taken in 64 bits because both factors come from the sector and could overflow
  // 32 bits, which might even give a zero divisor from non-zero factors.
  u64 cyl = (u64)heads * sectors;
  // Zero heads or sectors would divide by zero below. The answer is then 0/0/0, which no real
  // address gives because sectors count from 1. With 255 heads and 63 sectors, PSN 16064 becomes
  // cylinder 0, head 254, sector 63, and PSN 16065 becomes 1/0/1.
  if (heads == 0 || sectors == 0) {
    *c = *h = 0;
    *s = 0;
    return;
  }
  *c = (u32)(psn / cyl);
  *h = (u32)((psn % cyl) / sectors);
  *s = psn % sectors + 1;
}

// Finds the right CRC by letting zrvLvmSetCrc write it into the buffer and reading it back, so the
// buffer is changed whenever the stored value was wrong. Pass a copy when the original bytes still
// matter. The stored value has to be read first, or the comparison would only see the new one.
QXRC zrvFdskLvmProcessCRC(u8 *sector, size_t crcOffset)
{
  u32 stored = zrvLvmStoredCrc(sector, crcOffset);
  zrvLvmSetCrc(sector, crcOffset);
  u32 right = zrvLvmStoredCrc(sector, crcOffset);
  QxPrint("    LVM sectorCRC : 0x%s%8.8X%s   ", stored == right ? CNG : CBR, stored, CNN);
  if (stored == right) {
    QxPrint("checked, OK\n\n");
    return 0;
  }
  QxPrint("BAD! : 0x%8.8X is the correct CRC value\n\n", right);
  return ZRV_INCONSISTENT;
}

// The names are padded to the same ten characters as the text for unknown classes, which keeps the
// trailing text in its column. The class is unsigned, so the one test against 3 bounds the table
// index.
void zrvFdskLvmDisplayClass(const char *label, u32 featureClass, const char *trail)
{
  static const char *const names[] = {"Partition ", "Aggregate ", "Volume    "};
  QxPrint("%s%10u = %s", label, featureClass, CBC);
  QxPrint("%s", featureClass < 3 ? names[featureClass] : "Unknown!! ");
  QxPrint("%s%s", CNN, trail);
}

void zrvFdskLvmProcessClass(u32 featureClass, u32 top)
{
  zrvFdskLvmDisplayClass("LVM Feature class : ", featureClass, "        ");
  QxPrint("Top of Class: %s\n", top == 1 ? "Yes" : "No");
}

// A copy of an LVM sector and its record: the CRC check writes the right
// value into the copy, never into the caller's sector.
template <typename T>
struct LvmCopy {
  // The record is copied out of this buffer, so T may not be larger than SECTORSIZE, and the
  // caller's sector must hold at least SECTORSIZE bytes.
  alignas(u32) u8 buf[SECTORSIZE];
  T rec;
  explicit LvmCopy(const u8 *sector)
  {
    // The record is filled here, before crc() can run, and therefore keeps the sector's contents
    // as they were read, including a wrong CRC.
    memcpy(buf, sector, sizeof buf);
    memcpy(&rec, buf, sizeof rec);
  }
  void crc(size_t offset) { (void)zrvFdskLvmProcessCRC(buf, offset); }   // a display: it shows its own errors
};

// A feature or table sector's record, after its class line (where it has
// one) and its CRC check.
template <typename T>
static T featureSector(const u8 *sector)
{
  LvmCopy<T> c(sector);
  // The test is made at compile time for each record type: one without a featureClass member gets
  // no class line, and the code that reads the member is not instantiated for it.
  if constexpr (requires { c.rec.featureClass; }) {
    zrvFdskLvmProcessClass(c.rec.featureClass.get(), c.rec.topOfClass.get());
  }
  c.crc(ZRV_LVM_CRC_FEAT);
  return c.rec;
}

// ---------------------------------------------------------------------------
// Information sector

QXRC zrvFdskLvmInfo(const u8 *sector)
{
  LvmCopy<S_LVINF> copy(sector);
  const S_LVINF &inf = copy.rec;
  u32 store = zrvtGetDefaultStore();
  u16 disk = zrva->SINF ? zrva->SINF->disknr : 0;

  u64 hs = (u64)inf.heads.get() * inf.sectors.get();
  double cylMib = 0;
  // A zero geometry leaves the cylinder size at 0. With 255 heads and 63 sectors, hs is 16065,
  // which at 512 bytes per sector is 7.84 MiB, and the line shows 7.79 after the subtraction.
  if (hs != 0) {
    cylMib = (double)storeBps() * (double)hs / 1048576.0;
    if (hs > 100) cylMib -= 0.05;
  }
  u64 total = hs * inf.cylinders.get();
  char line[200];
  snprintf(line, sizeof line, "Disk geometry Cyl :%6u H:%3u S:%2u = %4.2lf MiB ", inf.cylinders.get(), inf.heads.get(),
           inf.sectors.get(), cylMib);
  // The product of the three geometry values can exceed 32 bits, so the size is capped at
  // 0xFFFFFFFF sectors where a plain cast would show a small wrong number.
  zrvtrS4XiB(line, "Size : ", total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)total, storeBps(), "");
  QxPrint("%s\n", line);
  QxPrint("    Drive Serial# : 0x%8.8X = %-10u Name : %-*.*s\n", inf.diskSerial.get(), inf.diskSerial.get(), 20, 20,
          lvmText(inf.diskName, ZRV_LVM_NAME).c_str());
  QxPrint("    BootDrSerial# : 0x%8.8X = %-10u\n", inf.bootDiskSerial.get(), inf.bootDiskSerial.get());
  QxPrint("    Install Flags : 0x%8.8X    %s\n", inf.installFlags.get(), inf.bootFlag ? "Boot : flag set" : "");
  copy.crc(ZRV_LVM_CRC_INFO);

  for (int i = 0; i < ZRV_LVM_ENTRIES; i++) {
    const S_LVPART *e = &inf.entries[i];
    // A size of zero marks an unused slot. Skipping it also keeps the calculation of the last PSN
    // from ending up before the start. Used slots may follow, so the loop goes on.
    if (e->size.get() == 0) {
      continue;
    }
    // The last PSN is inclusive: a start of 63 and a size of 16002 give 16064.
    u32 last = e->start.get() + e->size.get() - 1;
    u16 pid = zrvLvmSnP2PartId(disk, e->partSerial.get());
    u32 c, h, s;
    lvmChs(e->start.get(), inf.heads.get(), inf.sectors.get(), &c, &h, &s);
    QxPrint("Partition 1st PSN : 0x%8.8X = %-10u ", e->start.get(), e->start.get());
    QxPrint("    %sCyl:%5u H:%3u S:%2u%s = %s%8.8x%s\n", CNY, c, h, s, CNN, CNG, e->start.get(), CNN);
    lvmChs(last, inf.heads.get(), inf.sectors.get(), &c, &h, &s);
    QxPrint("    Part last PSN : 0x%8.8X = %-10u ", last, last);
    QxPrint("    %sCyl:%5u H:%3u S:%2u%s = %s%8.8x%s\n", CNY, c, h, s, CNN, CNG, last, CNN);
    QxPrint("    PartitionSize : 0x%8.8X = %-10u", e->size.get(), e->size.get());
    zrvSize(" = ", e->size.get(), "\n");
    QxPrint("    Volume letter : %s", CBG);
    if (e->letter != 0) {
      // The letter is a raw byte from the disk, so blanks, control characters and bytes outside
      // ASCII are shown as a dot.
      char l = (e->letter > 0x20 && e->letter < 0x7F) ? e->letter : '.';
      QxPrint("%c:  %s", l, CNN);
    } else {
      QxPrint("none%s", CNN);
    }
    QxPrint("%20.20sbmgr : %s%s%s  %s", "", e->onMenu ? CBC : "", e->onMenu ? "YES, on menu  " : "not selectable",
            CNN, e->installable ? "(Installable)  " : "       ");
    // The entry is looked up among the partitions known for this disk, and one without a match is
    // marked as not current.
    if (zrvFdskDlatEntry2Part(e, disk) == nullptr) {
      QxPrint("(%snot CURRENT!%s)", CBR, CNN);
    }
    QxPrint("\n    VolumeSerial# : 0x%8.8X = %-10u Name : %-*.*s\n", e->volSerial.get(), e->volSerial.get(), 20, 20,
            lvmText(e->volName, ZRV_LVM_NAME).c_str());
    QxPrint("    Part. Serial# : 0x%8.8X = %-10u Name : %-*.*s PID: %02hu\n", e->partSerial.get(), e->partSerial.get(), 20, 20,
            lvmText(e->partName, ZRV_LVM_NAME).c_str(), pid);
    // Depends on the slot number, not on the first slot in use: when slot 0 is empty, nav.xtra
    // keeps its earlier value. The target lies one track before the partition start.
    if (i == 0) {
      nav.xtra = e->start.get() - zrvtGeoSectors(store);
    }
    // Each used slot overwrites both values, so after the loop they belong to the last used one.
    nav.down = e->start.get();
    nav.up = last;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Signature sector

// One automatic display of a related sector at a time: a feature that
// points back at its own signature sector must not recurse.
static bool inRelated = false;

[[nodiscard]] static QXRC relatedDisplay(u32 psn)
{
  if (inRelated) {
    return 0;
  }
  // The flag stays set for the whole nested display and is cleared whatever the result, since a
  // flag left on would suppress the related displays of later signature sectors.
  inRelated = true;
  QXRC rc = zrvReadAnDisplay(zrvtPsn2LSN(zrvtGetDefaultStore(), psn), nullptr);
  inRelated = false;
  return rc;
}

// Shows the signature sector first, then follows it to its bad-block, drive-link and fake-EBR
// sectors. When it is itself reached through relatedDisplay, inRelated is set and it prints only
// its own contents.
QXRC zrvFdskLvmSign(const u8 *sector)
{
  LvmCopy<S_LVSIG> copy(sector);
  const S_LVSIG &sig = copy.rec;
  u32 store = zrvtGetDefaultStore();
  u16 disk = zrva->SINF ? zrva->SINF->disknr : 0;
  u16 pid = zrvLvmSnP2PartId(disk, sig.partSerial.get());
  u32 heads = zrvtGeoHeads(store), spt = zrvtGeoSectors(store);

  QxPrint("LVM VolumeSerial# : 0x%8.8X = %-10u Name : %-*.*s\n", sig.volSerial.get(), sig.volSerial.get(), 20, 20,
          lvmText(sig.volName, ZRV_LVM_NAME).c_str());
  QxPrint("    Part. Serial# : 0x%8.8X = %-10u Name : %-*.*s PID: %02hu\n", sig.partSerial.get(), sig.partSerial.get(), 20, 20,
          lvmText(sig.partName, ZRV_LVM_NAME).c_str(), pid);
  QxPrint("    BootDrSerial# : 0x%8.8X = %-10u Disk : %-*.*s\n", sig.bootDiskSerial.get(), sig.bootDiskSerial.get(), 20, 20,
          lvmText(sig.diskName, ZRV_LVM_NAME).c_str());
  QxPrint("    Volume letter : %s", CBG);
  if (sig.letter != 0) {
    char l = (sig.letter > 0x20 && sig.letter < 0x7F) ? sig.letter : '.';
    QxPrint("%c:  %s\n", l, CNN);
  } else {
    QxPrint("none%s\n", CNN);
  }
  zrvGeoDispTransPsn("    Part  1st PSN : ", heads, spt, sig.firstPsn.get());
  zrvGeoDispTransPsn("    Part last PSN : ", heads, spt, sig.lastPsn.get());
  zrvSizeBps("    Part     size : ", sig.size.get(), storeBps(), "\n");
  zrvSizeBps("    Reserved area : ", sig.reserved.get(), storeBps(), "\n");
  zrvSizeBps("    Reported size : ", sig.reportedSize.get(), storeBps(), "\n");
  QxPrint("    LVM   version : %hu.%hu\n", sig.versionMajor.get(), sig.versionMinor.get());
  QxPrint("    fake EBR  PSN : 0x%8.8X\n", sig.fakeEbrPsn.get());
  QxPrint("    Sequence   nr : 0x%08X", sig.sequenceNr.get());
  QxPrint("   Next : 0x%08X\n", sig.nextAggregate.get());
  QxPrint("    LVM   comment : %-*.*s\n", 81, 81, lvmText(sig.comment, sizeof sig.comment).c_str());
  copy.crc(ZRV_LVM_CRC_INFO);

  u32 bbrPsn = 0, linkPsn = 0;
  bool haveBbr = false, haveLink = false;
  for (const S_LVFEAT &f : sig.features) {
    if (f.size.get() == 0) {
      continue;
    }
    // Bad-block features hold PSNs relative to the start of the partition, the other features
    // absolute ones. With a first PSN of 0x3F, a bad-block primary PSN of 0x10 is shown as 0x4F.
    // The related display needs the same base added.
    u32 base = f.id.get() == ZRV_LVM_BBR ? sig.firstPsn.get() : 0;
    QxPrint("Feature prim. PSN : 0x%08X", f.primaryPsn.get() + base);
    QxPrint("   Feature-id : %-8u   = ", f.id.get());
    QxPrint("%s", f.id.get() == ZRV_LVM_DRIVELINK ? "Drive Linking\n"
                  : f.id.get() == ZRV_LVM_BBR     ? "Bad Block Relocation\n"
                                            : "Unknown (plugin)\n");
    QxPrint("    Secondary PSN : 0x%08X", f.secondaryPsn.get() + base);
    zrvSize("   alloc size : ", f.size.get(), "\n");
    QxPrint("    Version    nr : %hu.%hu  ", f.versionMajor.get(), f.versionMinor.get());
    QxPrint("        status-ind : %sactive\n", f.active ? "" : "in");
    // The targets are only noted here and displayed after the loop, so the feature list is printed
    // in one piece. If an id occurs twice, the later feature is the one followed.
    if (f.id.get() == ZRV_LVM_DRIVELINK) {
      linkPsn = f.primaryPsn.get() + base;
      haveLink = true;
    } else if (f.id.get() == ZRV_LVM_BBR) {
      bbrPsn = f.primaryPsn.get() + base;
      haveBbr = true;
    }
  }
  QXRC rc = 0;
  if (haveBbr && !inRelated) {
    QxPrint("\nAutomatic display of related Bad Block Relocation sectors ...\n");
    rc = relatedDisplay(bbrPsn);
  }
  if (haveLink && !inRelated) {
    nav.xtra = linkPsn;
    QxPrint("\nAutomatic display of related Drive Linking sectors ...\n");
    rc = relatedDisplay(linkPsn);
  }
  if (sig.fakeEbrPsn.get() != 0 && !inRelated) {
    u16 bps = 0;
    std::vector<u8> ebr;
    // The buffer has to hold one sector of the store, whose size may differ from SECTORSIZE, so
    // the size is asked for before the read.
    if (!zrvBufferSectorSize(store, &bps)) {
      return ZRV_INCONSISTENT;
    }
    // An allocation failure is turned into a return code here, so the exception does not leave the
    // display.
    try {
      ebr.assign(bps, 0);
    } catch (...) {
      return ZRV_ALLOC_ERROR;
    }
    rc = zrvtReadPsn(store, sig.fakeEbrPsn.get(), 1, ebr.data());
    if (rc == 0) {
      // The sector is read from the fake-EBR PSN but presented as if it stood one track before the
      // partition. With a first PSN of 16128 and 63 sectors per track that is 16065. lastAccessed
      // is set to this position before the record is displayed.
      u32 shown = sig.firstPsn.get() - spt;
      if (store < ZRV_STORES) {
        sti[store].lastAccessed = shown;
      }
      QxPrint("\nAutomatic display related fake-EBR sector at 0x%s%8.8X%s relocated to 0x%s%8.8X%s\n", CBG,
              sig.fakeEbrPsn.get(), CNN, CBM, shown, CNN);
      // zrvPartitionRecord is called directly and not through relatedDisplay, so the guard against
      // nested related displays has to be set by hand.
      inRelated = true;
      (void)zrvPartitionRecord(ebr.data(), ZST_EBR);   // a display: it shows its own errors
      inRelated = false;
    }
  }
  nav.down = sig.firstPsn.get() - 1;
  return rc;
}

// ---------------------------------------------------------------------------
// Feature and table sectors

static void linkLine(u32 i, const S_LVLINK *l, u16 disk)
{
  QxPrint(" %2u: DriveSerial# : 0x%8.8X,  Part Serial# : 0x%8.8X = %-10u PID: %02hu\n", i, l->diskSerial.get(),
          l->partSerial.get(), l->partSerial.get(), zrvLvmSnP2PartId(disk, l->partSerial.get()));
}

QXRC zrvFdskLvmDlf(const u8 *sector)
{
  const S_LVDLF f = featureSector<S_LVDLF>(sector);
  QxPrint("  sequence number : %-8u    ", f.sequenceNr.get());
  QxPrint(" Links in use : %-8u\n", f.linksInUse.get());
  QxPrint("  feature  seq-nr : %-8u    ", f.featureSequenceNr.get());
  QxPrint(" Aggregate-S# : %-8u\n", f.aggregateSerial.get());
  // The count comes from the disk and may be any value, so the array size limits the loop as well.
  // The count printed above is the unlimited one.
  for (u32 i = 0; i < f.linksInUse.get() && i < ZRV_LVM_LINKS; i++) {
    linkLine(i, &f.links[i], zrvCurrentDisk());
  }
  return 0;
}

QXRC zrvFdskLvmDlt(const u8 *sector)
{
  const S_LVDLT t = featureSector<S_LVDLT>(sector);
  QxPrint("  sequence number : %-8u\n", t.sequenceNr.get());
  u32 n = 0;
  // This table carries no count: it ends at the first zero disk serial number, or at the array end
  // when full. The index is tested first so that no element behind the array is read.
  while (n < ZRV_LVM_PAIRS && t.links[n].diskSerial.get() != 0) {
    linkLine(n, &t.links[n], zrvCurrentDisk());
    n++;
  }
  QxPrint(" Nr of links used : %-8u\n", n);
  return 0;
}

QXRC zrvFdskLvmBBf(const u8 *sector)
{
  const S_LVBBF f = featureSector<S_LVBBF>(sector);
  QxPrint("  sequence number : %-8u    ", f.sequenceNr.get());
  QxPrint(" Nr of links used : %-8u\n", f.entriesInUse.get());
  QxPrint("  size each table : %-8u    ", f.tableSize.get());
  QxPrint(" Sectors in table : %-8u\n", f.sectorsInTable.get());
  QxPrint("  1st replacement : 0x%8.8X  ", f.firstReplacement.get());
  QxPrint(" Last replacement : 0x%8.8X\n", f.lastReplacement.get());
  QxPrint("  repl sector cnt : %-8u    ", f.replacementCount.get());
  QxPrint(" BBR global flags : 0x%8.8X\n", f.globalFlags.get());
  QxPrint("  feature  seq-nr : %-8u\n", f.featureSequenceNr.get());
  return 0;
}

QXRC zrvFdskLvmBBt(const u8 *sector)
{
  const S_LVBBT t = featureSector<S_LVBBT>(sector);
  QxPrint("  sequence number : %-8u\n", t.sequenceNr.get());
  u32 n = 0;
  // Here the end mark is 0xFFFFFFFF and not zero, so a pair with bad sector 0 is still listed. The
  // number printed below is the pairs found before that mark.
  while (n < ZRV_LVM_PAIRS && t.pairs[n].badSector.get() != 0xFFFFFFFFu) {
    QxPrint(" %2u: Bad sector # : 0x%8.8X,  Replacement sect : 0x%8.8X\n", n, t.pairs[n].badSector.get(),
            t.pairs[n].replacement.get());
    n++;
  }
  QxPrint(" Nr of links used : %-8u\n", n);
  return 0;
}

// Case matters in the type: lower-case 'd' and 'f' are feature sectors, upper-case 'D' and 'F'
// their tables. Other types give ZRV_PENDING with nothing printed. The information sector has no
// case here and is shown by calling zrvFdskLvmInfo.
QXRC zrvFdskLvmDisplay(u8 type, const u8 *sector)
{
  switch (type) {
  case 'B': return zrvFdskLvmSign(sector);
  case 'd': return zrvFdskLvmDlf(sector);
  case 'D': return zrvFdskLvmDlt(sector);
  case 'f': return zrvFdskLvmBBf(sector);
  case 'F': return zrvFdskLvmBBt(sector);
  default:  return ZRV_PENDING;
  }
}
