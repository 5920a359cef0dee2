// Detail views of one partition: verbose, compact, and a partition table entry.
#include "engine/partition/zrvplistpriv.h"
#include <cstdio>
#include <string>

// ---------------------------------------------------------------------------
// Detail views

static void tableRef(const char *lead, u32 psn, u16 tablenr, u16 partnr)
{
  // Prints the sector of a partition table, the kind of table and the entry in it. Table number 0
  // stands for the MBR, any other for the EBR of that number.
  QxPrint("%s0x%s%8.8X%s ", lead, CBG, psn, CNN);
  if (tablenr) {
    QxPrint("EBR:%s%u%s,", CBY, tablenr, CNN);
  } else {
    QxPrint("MBR,  ");
  }
  QxPrint("%s entry:%s%u%s\n", "", CBY, partnr, CNN);
}

void zrvVerboseShowPart(const S_PARTINFO *p)
{
  if (p == nullptr) {
    return;
  }
  bool quiet = QxaOption(QXA_CUR, 'q');
  // The default store's base is moved to the start of this partition while the view prints, and
  // the old limits are put back by the last statement. A return added in between would leave the
  // store on the wrong base.
  u32 store = zrvtGetDefaultStore();
  u32 oldBase = sti[store].basePsn;
  u32 oldLast = sti[store].lastPsn;
  zrvtLogicalLimits(store, p->basePsn, oldLast);

  QxPrint("\nZRV partition  Id : %02u  disk nr : %u  = FixedDisk Diskgeo = ", p->id, p->disknr);
  QxPrint("%sCyl:%5u H:%3u S:%2u\n", "", p->geoCylinders, p->geoHeads, p->geoSectors);
  if (!quiet) {
    tableRef(" P-table for this : ", p->brPsn, p->tablenr, p->partnr);
    // Only a logical partition with a linked EBR entry has a previous table; without the link the
    // line is left out.
    if (!p->primary && p->ebrLink != nullptr) {
      tableRef(" Previous P-table: ", p->ebrLink->brPsn, p->ebrLink->tablenr, p->ebrLink->partnr);
    }
  }
  char dev[80];
  deviceName(dev, sizeof dev, p);
  QxPrint(" System Indicator : 0x%s%2.2x%s       = %s      Linux devicename: %s%s%s\n",
          CBY, p->entry.type, CNN, p->descr, CBC, dev, CNN);
  // These names are shown through copies made by zrvVisibleName, so control characters in them do
  // not reach the screen. The tests further down still use the original fields.
  char fsform[32], creatr[32], label[32], blabel[32], bmname[16];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(creatr, sizeof creatr, p->creatr);
  zrvVisibleName(label, sizeof label, p->label);
  zrvVisibleName(blabel, sizeof blabel, p->blabel);
  zrvVisibleName(bmname, sizeof bmname, p->bmname);
  QxPrint(" FileSyst. format : %-8s  ", fsform);
  // With this warning set there is no BOOT.INI number to show, so the hint to format or recover
  // takes its place.
  if (p->warn1 & ZRV_W1_BOOTSECTOR) {
    QxPrint("(Not usable, FORMAT or recovery required)\n");
  } else {
    QxPrint("                Windows BOOT.INI: Partition(%s%hu%s)\n", CBY, p->bootIniNr, CNN);
  }
  // Bit 0x10 alone is not enough, since it can be a regular part of a type number. It means hidden
  // only for a type that can be hidden, as in 0x17, which is 0x07 with the bit set.
  bool hidden = zrvPartTypeHidable(p->entry.type) && (p->entry.type & 0x10);
  QxPrint(" Partition   type : %s   %s Bootrec-OEM-name: %s\n", p->primary ? "Primary" : "Logical",
          hidden ? "Hidden " : "Visible", creatr);
  if (!quiet) {
    // For the boot manager's own partition the label field is shown as its version.
    if (p->entry.type == 0x0A) {
      QxPrint(" IBM BMGR version : %s\n", label);
    } else {
      QxPrint(" Partition Label  : %s\n", label);
    }
  }
  QxPrint(" Boot capability  : ");
  // The first case that holds wins: a boot manager name comes before the active flag. An active
  // partition on disk 1 whose boot sector has the warning falls through to the last text, while on
  // other disks the warning is not considered.
  if (p->blabel[0]) {
    QxPrint("Bootable by OS/2 BMGR as: %s%s%s BMGR name: %s%s%s", CBG, blabel, CNN, CBG, bmname, CNN);
  } else if (isActivePrimary(p) && p->disknr == 1 && !(p->warn1 & ZRV_W1_BOOTSECTOR)) {
    QxPrint("Bootable directly by any BIOS and MBR-code");
  } else if (isActivePrimary(p) && p->disknr != 1) {
    QxPrint("Only by modern BIOS and MBR-code, supporting disk %d", p->disknr);
  } else {
    QxPrint("Not by BIOS, MBR or OS/2 BMGR, maybe by other bootmanagers");
  }
  QxPrint("\n Bootsec checksum : %8.8X\n", p->bootSum);
  zrvGeoDispTransPsn(p->primary ? " P-table   in MBR : " : " P-table   in EBR : ", p->geoHeads, p->geoSectors, p->brPsn);
  zrvGeoDispTransPsn(" 1st  part sector : ", p->geoHeads, p->geoSectors, p->basePsn);
  zrvGeoDispTransPsn(" Last part sector : ", p->geoHeads, p->geoSectors, p->lastPsn);
  // A sector size of 0 is replaced by the standard one. With 255 heads and 63 sectors a cylinder
  // has 16065 sectors, which at 512 bytes gives 7.84 MiB.
  double cylMib = (double)p->cylSize * (p->bps ? p->bps : SECTORSIZE) / 1048576.0;
  QxPrint(" LBA offset value : 0x%8.8X = %10u  Cylinder size : %4.4x = %4.2f MiB\n",
          p->entry.relStart.get(), p->entry.relStart.get(), p->cylSize, cylMib);
  char size[64] = "";
  zrvtrSizeBps(size, "", p->sectors, p->bps, "");
  // The test for a cylinder size of 0 avoids a division by zero and shows 0.000 cylinders.
  QxPrint(" Partition   size : %s %10.3f cylinders\n", size,
          p->cylSize ? (double)p->sectors / p->cylSize : 0.0);
  if (!quiet) {
    char csize[32] = "";
    zrvtrS4XiB(csize, "", p->scluster, p->bps, "");
    QxPrint(" Cluster     size : %s in %hu sector(s) %s of %hu bytes\n", csize, p->scluster, "each", p->bps);
  }
  if (p->lvmInfo) {
    const S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
    char ddescr[32];
    zrvVisibleName(ddescr, sizeof ddescr, d ? d->descr : "");
    // Only a visible ASCII character is shown as the letter; zero, a space or any byte from 0x7F
    // up becomes '-'.
    char letter = (p->lvm.letter >= 0x21 && p->lvm.letter < 0x7F) ? p->lvm.letter : '-';
    QxPrint(" LVM Ph disk name : %s%-*.*s%s    Drive letter: %s%c%s", CBC, 20, 20, ddescr, CNN, CBY, letter, CNN);
    if (p->driveLinkCount) {
      QxPrint("   LVM-part %s%u%s of %s%u%s", CBY, p->driveLinkIndex, CNN, CBY, p->driveLinkCount, CNN);
    }
    QxPrint("\n LVM partition    : %s%-*.*s%s    Volume name : %s%-*.*s%s\n",
            CBC, 20, 20, lvmName(p->lvm.partName).c_str(), CNN, CBC, 20, 20, lvmName(p->lvm.volName).c_str(), CNN);
  }
  zrvShowPartWarnings(nullptr, 0);
  // The warnings of the linked EBR entry are shown ahead of the partition's own.
  if (p->ebrLink != nullptr) {
    zrvShowPartWarnings(p->ebrLink, 0xFFFFFFFFu);
  }
  zrvShowPartWarnings(p, 0xFFFFFFFFu);
  zrvtLogicalLimits(store, oldBase, oldLast);
}

void zrvCompactShowPart(const S_PARTINFO *p)
{
  if (p == nullptr) {
    return;
  }
  // The short view does not set the store's limits, so it has nothing to restore and can return
  // anywhere.
  QxPrint("ZRV partition  Id : %s%02u%s    on   Phdisk number:%s%u%s\n", CBY, p->id, CNN, CBY, p->disknr, CNN);
  // The table's name is put together from one letter and "BR": table 2 reads EBR(2), table 0 reads
  // MBR(0).
  QxPrint(" Part-table   PSN : 0x%8.8X = %sBR(%u),%s entry:%s%u%s\n", p->brPsn,
          p->tablenr ? "E" : "M", p->tablenr, "", CBY, p->partnr, CNN);
  char fsform[32], creatr[32];
  zrvVisibleName(fsform, sizeof fsform, p->fsform);
  zrvVisibleName(creatr, sizeof creatr, p->creatr);
  // An empty drive text is shown as "--" to keep the field visible.
  QxPrint(" System Indicator : 0x%2.2x       = %s %s%s%s:%s%s%s %s%s%s  %s%s%s\n", p->entry.type, p->descr,
          CBC, p->primary ? "Pri" : "Log", CNN, CBY, p->drive[0] ? p->drive : "--", CNN,
          CBG, creatr, CNN, CBG, fsform, CNN);
  zrvSizeBps(" Partition   size : ", p->sectors, p->bps, "\n");
  zrvGeoDispTransPsn("First part sector : ", p->geoHeads, p->geoSectors, p->basePsn);
  zrvGeoDispTransPsn("Last  part sector : ", p->geoHeads, p->geoSectors, p->lastPsn);
}

// Prints a sector number with the position computed from it, and adds the CHS values stored in the
// entry only when they differ.
static void chsLine(const char *lead, u32 psn, u32 heads, u32 sectors, u8 head, u8 secCyl, u8 cylLow)
{
  u32 c, h, s;
  (void)zrvGeoPsn2Chs(psn, heads, sectors, &c, &h, &s);   // only L32_NONE fails, and shows as 0/0/1
  QxPrint("%s0x%8.8X %sCyl:%5u H:%3u S:%2u%s", lead, psn, CNY, c, h, s, CNN);
  // The upper two bits of the sector byte are bits 8 and 9 of the cylinder. With secCyl 0xC1 and
  // cylLow 0xFF, 0xC0 shifted left by 2 is 0x300, which gives cylinder 1023 and sector 1.
  u32 ec = cylLow + ((u32)(secCyl & 0xC0) << 2), eh = head, es = secCyl & 0x3F;
  if (ec != c || eh != h || es != s) {
    QxPrint(" CHS %sC:%4u H:%3u S:%2u %s", CBR, ec, eh, es, CNN);
    // the dummies as the entry filler writes them, within the fields
    u32 ih = 0, is = 0, rh = h, rs = s;
    // A position beyond the CHS range is stored as a dummy, and its form shows which convention
    // was used. Only head and sector are compared with the dummies, not the cylinder.
    zrvChsDummy(ZRV_CHS_IBM, heads, sectors, &ih, &is);
    zrvChsDummy(ZRV_CHS_PQ, heads, sectors, &rh, &rs);
    // The fixed pair 255/63 is tested first, so it is shown as PQ even where a dummy computed for
    // this geometry has the same values.
    if (eh == 255 && es == 63) {
      QxPrint("PQ");
    } else if (eh == ih && es == is) {
      QxPrint("IBM");
    } else if (eh == rh && es == rs) {
      QxPrint("MS");
    } else {
      QxPrint("%sBAD", "");
    }
  }
  QxPrint("\n");
}

void zrvShowPartEntry(const char *lead, u8 stype, bool showPid, u32 tablePsn, u32 sectors,
                      const S_PTENTRY *entry)
{
  if (entry == nullptr) {
    return;
  }
  u32 store = zrvtGetDefaultStore();
  u32 heads = zrvtGeoHeads(store);
  // A sectors argument of 0 means that the store's geometry is used.
  u32 spt = sectors ? sectors : zrvtGeoSectors(store);
  char descr[ZRV_PTYPE_TEXT + 1];
  zrvPartTypeDescription(entry->type, descr);
  // Any status other than 0 counts as active here, not just 0x80.
  const char *act = entry->status ? (entry->type == 0x0A ? "Active/Startable" : "Active/Bootable ") : "";
  QxPrint("%sType 0x%02x  = %s%s%s %s %s%s", lead ? lead : "", entry->type, CBY, descr, CNN,
          entry->status ? "<---------" : "          ", act, showPid ? "" : "\n");
  bool extended = zrvIsExtendedType(entry->type);
  // The entry's offset counts from one of three places. A normal partition counts from the table
  // that holds it, an extended entry in an EBR from the common EBR base, and one in the MBR from
  // sector 0. With a table at 0x5000 and the EBR base at 0x1000, offset 0x3F of a normal entry
  // gives 0x503F, and offset 0x8000 of an extended one gives 0x9000.
  u64 base = tablePsn;
  const char *rel = tablePsn == 0 ? " = MBR\n" : " = thisEBR\n";
  if (extended && stype == ZST_EBR) {
    base = zrvEbrBase();
    rel = " = EBRbase\n";
  } else if (extended) {
    base = 0;
    rel = " = MBR\n";
  }
  // Added in 64 bits and held at the largest 32-bit number. Base 0xFFFFFF00 plus 0x200 would
  // otherwise wrap to 0x100 and point to the start of the disk.
  u32 start = (u32)((base + entry->relStart.get()) > 0xFFFFFFFFull ? 0xFFFFFFFFu : base + entry->relStart.get());
  if (showPid) {
    const S_STOREINFO *si = &sti[store];
    QxPrint(" PID : %02hu\n", zrvDiskPsn2PartId(si->obj.disknr, start));
  }
  QxPrint(" LBA offset value : 0x%8.8X   Sectors : 0x%8.8X\n", entry->relStart.get(), entry->sectors.get());
  QxPrint(" Offs relative to : 0x%8.8X%s", (u32)base, rel);
  // The last sector is included, hence the minus 1: start 63 with 100 sectors ends at 162. An
  // entry with no sectors ends where it starts, since 0 minus 1 would wrap.
  u64 last64 = (u64)start + (entry->sectors.get() ? entry->sectors.get() - 1 : 0);
  u32 last = last64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)last64;
  chsLine(" Begin sector PSN : ", start, heads, spt, entry->startHead, entry->startSec, entry->startCyl);
  chsLine(" End sector   PSN : ", last, heads, spt, entry->endHead, entry->endSec, entry->endCyl);
}
