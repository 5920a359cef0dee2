// NTFS displays: MFT records with their attributes and values, index
// blocks and directory entries, as the sector display shows them.
#include "engine/fs/ntfs/zrvntfs.h"
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Listing is the default: it is off only when option l is given with a value other than yes.
bool listWanted(void) { return !(QxaOption(QXA_CUR, 'l') && !QxaOptionYes(QXA_CUR, 'l')); }

// Prints a time only where it adds something: Modified and Accessed when they differ from Created,
// and the record's own change when it differs from Modified. Four equal times take one line.
void showTimes(const char *lead, u64 created, u64 modified, u64 recMod, u64 accessed)
{
  char a[32], b[32];
  QxPrint("%sCreated  : %s", lead, zrvNtfsTime2str(created, a));
  if (modified != created) QxPrint("      Modified : %s", zrvNtfsTime2str(modified, b));
  QxPrint("\n");
  if (accessed != created || recMod != modified) {
    QxPrint("%s", lead);
    if (accessed != created) QxPrint("Accessed : %s      ", zrvNtfsTime2str(accessed, a));
    if (recMod != modified) QxPrint("Rec. mod : %s", zrvNtfsTime2str(recMod, b));
    QxPrint("\n");
  }
}

void attrStandard(const u8 *v, u32 vlen)
{
  const NTFS_STDINFO *s = zrvOnDisk<NTFS_STDINFO>(v, vlen);
  if (s == nullptr) return;
  showTimes("         ", s->Created.get(), s->Modified.get(), s->RecModified.get(), s->Accessed.get());
  char text[160] = "";
  QxPrint("    StdAttributes : %s\n", zrvtrNtfsAttrib(text, s->Flags.get()));
}

// Besides printing the name, this sets nav.up to the parent directory's record. With several names
// in one record, the last parent that has a position remains.
void attrFilename(const u8 *v, u32 vlen)
{
  const NTFS_FILENAME *f = zrvOnDisk<NTFS_FILENAME>(v, vlen);
  if (f == nullptr) return;
  u32 parent = f->Parent.Record.get();
  QxPrint("        ParentMft : 0x%s%8.8X%s seq : 0x%s%4.4X%s\n", CBC, parent, CNN, CNC, f->Parent.Sequence.get(), CNN);
  // The name is cut to what the value holds: a length of 20 with 24 bytes after the header gives
  // 12 characters. The subtraction cannot wrap, as the header was found to fit.
  u32 chars = std::min<u32>(f->NameLength, (vlen - sizeof(NTFS_FILENAME)) / 2);
  std::string name = zrvNtfsVisible(zrvNtfsUniName(v + sizeof(NTFS_FILENAME), chars));
  QxPrint("         Filename : %s%s%s\n", CBY, name.c_str(), CNN);
  showTimes("         ", f->Created.get(), f->Modified.get(), f->RecModified.get(), f->Accessed.get());
  QxPrint("   Allocated size : %llu   Real size : %llu\n", (unsigned long long)f->AllocSize.get(),
          (unsigned long long)f->RealSize.get());
  if (f->Flags.get()) {
    char text[160] = "";
    QxPrint("   FileAttributes : %s\n", zrvtrNtfsAttrib(text, f->Flags.get()));
  }
  u32 lsn = zrvNtfsMft2Lsn(parent);
  if (lsn != L32_NONE) nav.up = lsn;
}

void volumeName(const u8 *v, u32 vlen)
{
  std::string name = zrvNtfsVisible(zrvNtfsUniName(v, vlen / 2));
  QxPrint("         Vol-name : %s%s%s\n", CBY, name.c_str(), CNN);
}

void volumeInfo(const u8 *v, u32 vlen)
{
  const NTFS_VOLINFO *i = zrvOnDisk<NTFS_VOLINFO>(v, vlen);
  if (i == nullptr) return;
  QxPrint("    NTFS  version : %s%hu.%hu%s = ", CBG, (unsigned short)i->Major, (unsigned short)i->Minor, CNN);
  if (i->Major < 3)                         QxPrint("NT level, upto NT4-SP6");
  else if (i->Major == 3 && i->Minor == 0)  QxPrint("Win-2000 level");
  else if (i->Major == 3 && i->Minor == 1)  QxPrint("Win-XP level");
  else QxPrint("NEWER than XP (.NET ?), %suntested with Zarvo%s!", CBR, CNN);
  u16 fl = i->Flags.get();
  // The dirty state is printed either way; the flags below appear only when set.
  QxPrint("%s\n    Dirty bit now : %s\n", "", (fl & 1) ? "Dirty" : "Clean");
  if (fl & 0x0002) QxPrint("    Resize logfile: %s\n", "Yes");
  if (fl & 0x0004) QxPrint("    Upgr on mount : %s\n", "Yes");
  if (fl & 0x0008) QxPrint("    Mounted on NT4: %s\n", "Yes");
  if (fl & 0x0010) QxPrint("    Del USN underw: %s\n", "Yes");
  if (fl & 0x0020) QxPrint("    Repair obj id : %s\n", "Yes");
  if (fl & 0x8000) QxPrint("    Modified by   : %s\n", "CHKDSK");
}

// Lists which record holds each attribute of a file that needs more than one. When an element
// refers to another record, the runs of its type are shown too, once per type, since they are
// spread over several records.
[[nodiscard]] QXRC attributList(const u8 *rec, size_t len, const u8 *v, u32 vlen)
{
  u32 own = zrvNtfsRecordNr(rec, len, L32_NONE);
  bool first = true;
  u32 shown[64];
  u32 shownCount = 0;
  for (u32 off = 0; off < vlen && !QxAbort();) {
    const NTFS_ATTRELEM *e = zrvOnDisk<NTFS_ATTRELEM>(v, vlen, off);
    u32 elen = e ? e->Length.get() : 0;
    // An element length of 0 would keep the loop in place for good, and one beyond the value would
    // lead past its end. Either ends the list with an error.
    if (e == nullptr || elen == 0 || elen > vlen - off) {
      QxPrint("Invalid element length %hu at offset %hu\n", (unsigned short)elen, (unsigned short)off);
      return ZRV_INCONSISTENT;
    }
    u32 ref = e->Ref.Record.get();
    // The record named by the first element counts as home and replaces the number from the
    // header. Elements naming other records are coloured differently.
    if (first) own = ref;
    first = false;
    u32 type = e->Type.get();
    bool here = ref == own;
    const char *colour = here ? CNY : CBY;
    if (!here) {
      u32 lsn = zrvNtfsMft2Lsn(ref);
      // Each foreign record that has a position overwrites the last, so nav.xtra ends on the final
      // one listed.
      if (lsn != L32_NONE) nav.xtra = lsn;
      bool seen = std::find(shown, shown + shownCount, type) != shown + shownCount;
      // Room for 64 different types; further ones still get their line but no combined run list.
      if (!seen && shownCount < 64) {
        shown[shownCount++] = type;
        // a display: it shows its own errors
        (void)zrvNtfsShowAttrType("   Attribute ", type, colour, " MFT  is: Combined, as listed below\n\n");
        (void)zrvNtfsSpDisplay(rec, len, type);   // a display: it shows its own errors
      }
    }
    (void)zrvNtfsShowAttrType("   ", type, colour, "");   // a display: it shows its own errors
    QxPrint("  MFT  nr: %s%8.8X%s  rel. clust : 0x%llx\n", colour, ref, CNN, (unsigned long long)e->FirstVcn.get());
    off += elen;
  }
  return 0;
}

void resAttribHex(const u8 *rec, const u8 *v, u32 vlen)
{
  // The offsets shown count from the start of the record, so v must point into rec.
  QxDisplayHex("", v, vlen, (u32)(v - rec));
}

}  // namespace

// Picks the display for a resident value by attribute type. Types without a layout of their own
// here are dumped in hex, and unknown ones give ZRV_TYPE_MISMATCH.
QXRC zrvNtfsAttribValuePart(const u8 *rec, size_t len, u32 type, const u8 *v, u32 vlen)
{
  switch (type) {
  case NTFS_AT_STANDARD: attrStandard(v, vlen); return 0;
  case NTFS_AT_LIST:     return attributList(rec, len, v, vlen);
  case NTFS_AT_FILENAME: attrFilename(v, vlen); return 0;
  case NTFS_AT_VOLNAME:  volumeName(v, vlen); return 0;
  case NTFS_AT_VOLINFO:  volumeInfo(v, vlen); return 0;
  case NTFS_AT_IDXROOT: {
    const NTFS_IDXROOT *r = zrvOnDisk<NTFS_IDXROOT>(v, vlen);
    if (r == nullptr) return ZRV_INCONSISTENT;
    // The node header lies 0x10 bytes into the value and its offsets count from itself: an
    // EntriesOffset of 0x10 puts the first entry at 0x20. The sums are 64-bit, so damaged offsets
    // cannot wrap, and the end is cut to the value.
    u64 first = 0x10 + (u64)r->Node.EntriesOffset.get();
    u64 end = std::min<u64>(0x10 + (u64)r->Node.TotalSize.get(), vlen);
    zrvNtfsDirEntries(v, vlen, (size_t)first, (size_t)end);
    return 0;
  }
  case 0x40: case 0x50: case 0x80: case 0xA0: case 0xB0: case 0xC0: case 0xD0: case 0xE0: case 0xF0: case 0x100:
    resAttribHex(rec, v, vlen);
    return 0;
  default:
    return ZRV_TYPE_MISMATCH;
  }
}

// Prints the entries from first up to end and returns how many. It serves the index root and the
// INDX blocks alike. An entry that does not hold together ends the list quietly, and what was
// shown before it counts.
u32 zrvNtfsDirEntries(const u8 *buf, size_t len, size_t first, size_t end)
{
  end = std::min(end, len);
  bool list = listWanted();
  if (list) (void)zrvInitList(0, "-w", "-d");   // a sector list that is off or full only lists fewer
  u32 nr = 0;
  for (size_t off = first; off < end && !QxAbort();) {
    const NTFS_IDXENTRY *e = zrvOnDisk<NTFS_IDXENTRY>(buf, end, off);
    if (e == nullptr) break;
    u32 elen = e->Length.get(), klen = e->KeyLength.get();
    // The entry that closes an NTFS index node has no key and is only 16 bytes long, or 24 with a
    // child pointer, so the length test stops there as well. The other tests keep an entry on its
    // 8-byte step, inside the node, with its key inside the entry.
    if (elen <= 32 || (elen & 7) != 0 || elen > end - off || sizeof(NTFS_IDXENTRY) + klen > elen) break;
    const u8 *key = buf + off + sizeof(NTFS_IDXENTRY);
    const NTFS_FILENAME *f = zrvOnDisk<NTFS_FILENAME>(key, klen);
    // The key must be a file name whose characters, two bytes each, all fit in it. Indexes over
    // other keys mostly end here.
    if (f == nullptr || sizeof(NTFS_FILENAME) + 2u * f->NameLength > klen) break;
    u32 mft = e->File.Record.get();
    u32 lsn = zrvNtfsMft2Lsn(mft);
    if (nr == 0) {
      QxPrint("\n Nr  Mft LSN  Creation/LastAccess Flags Modified / Filename Filesize     Mft-nr\n");
      QxPrint(" === ======== =================== ===== =================== =========== =======\n");
      // The first entry's record becomes the next place to go down to.
      nav.down = lsn;
    }
    const char *colour = (nr % 2) ? CNW : CNC;
    char c[32], m[32], a[32], size[24] = "", flags[24] = "";
    u64 created = f->Created.get();
    zrvNtfsTime2str(created, c);
    // A time equal to the creation time is left blank, in the same 19 columns, so the table stays
    // aligned.
    if (f->Modified.get() != created) zrvNtfsTime2str(f->Modified.get(), m);
    else snprintf(m, sizeof m, "%19s", "");
    if (f->Accessed.get() != created) zrvNtfsTime2str(f->Accessed.get(), a);
    else snprintf(a, sizeof a, "%19s", "");
    if (f->RealSize.get() || f->AllocSize.get()) snprintf(size, sizeof size, "%12llu", (unsigned long long)f->RealSize.get());
    else snprintf(size, sizeof size, "%12s", "");
    // Only the low byte is passed on, where the attribute bits known from FAT lie.
    zrvtrFatAttrib(flags, (u8)f->Flags.get());
    std::string name = zrvNtfsVisible(zrvNtfsUniName(key + sizeof(NTFS_FILENAME), f->NameLength));
    QxPrint("%s.%03u %8.8X %s %5.5s %s%s %7x%s\n", colour, nr, lsn, c, "", m, size, mft, CNN);
    QxPrint("%s             %s %5.5s %s%s%s\n", colour, a, flags + 1, CBY, name.c_str(), CNN);
    if (list && lsn != L32_NONE) (void)zrvAdd2List(lsn, 0, 0);   // a sector list that is off or full only lists fewer
    nr++;
    off += elen;
  }
  // After more than 12 entries the heading is repeated below, in reverse order, so the columns can
  // still be read at the end of a long list.
  if (nr > 12) {
    QxPrint(" === ======== =================== ===== =================== =========== =======\n");
    QxPrint(" Nr  Mft LSN  Creation/LastAccess Flags Modified / Filename Filesize     Mft-nr\n");
  }
  return nr;
}

// Displays one index block. The fixup changes buf in place, so the caller's copy is altered
// afterwards.
QXRC zrvNtfsDirIndx(u8 *buf, size_t len)
{
  const NTFS_INDX *x = zrvOnDisk<NTFS_INDX>(buf, len);
  if (x == nullptr) return ZRV_TYPE_MISMATCH;
  u32 entries = x->Node.EntriesOffset.get();
  QxPrint("DirIndx header    : %4.4X\n", entries);
  QxPrint("Fixup-list offset : %4.4X   ", x->FixupOffset.get());
  QxPrint("Nr of fixup sects : %4u  ", x->FixupCount.get() ? x->FixupCount.get() - 1 : 0);
  const le16 *seq = zrvOnDisk<le16>(buf, len, x->FixupOffset.get());
  QxPrint("Nr of generations : %4.4x\n", seq ? seq->get() : 0);
  // In an INDX block the node header lies at 0x18, so an EntriesOffset of 0x28 puts the first
  // entry at 0x40.
  u64 first = 0x18 + (u64)entries;
  u64 end = std::min<u64>(0x18 + (u64)x->Node.TotalSize.get(), len);
  // NTFS replaces the last two bytes of each 512-byte unit when it writes the block. They must be
  // put back before the entries are read, as an entry may lie across such a place.
  // ZRV_INCONSISTENT lets the display go on; other non-zero results are a sector number plus one.
  u32 fix = zrvNtfsFixupStructure(buf, len);
  if (fix != 0 && fix != ZRV_INCONSISTENT) {
    QxPrint("Error in fixup for INDX structure at sector: %u\n", fix - 1);
    return ZRV_TYPE_MISMATCH;
  }
  if (first < end) zrvNtfsDirEntries(buf, len, (size_t)first, (size_t)end);
  return 0;
}

// Prints the header, then the paths, then each attribute. rec is changed in place by the fixup.
// Damage is reported and remembered in rc, but what can still be read is shown.
QXRC zrvNtfsMftFile(u8 *rec, size_t len, u32 lsn)
{
  const NTFS_FILE *h = zrvOnDisk<NTFS_FILE>(rec, len);
  if (h == nullptr) return ZRV_TYPE_MISMATCH;
  QXRC rc = 0;
  u32 nr = zrvNtfsRecordNr(rec, len, lsn);
  QxPrint("MFT  nr: %s%8.8X%s  ", CBC, nr, CNN);
  QxPrint("%ssequence nr : 0x%4.4X  Nr of hard-links  : %6u\n", "", h->Sequence.get(), h->Links.get());
  u32 base = h->Base.Record.get();
  // The sequence is tested too because an extension of record 0, the MFT itself, has a base number
  // of 0.
  if (base || h->Base.Sequence.get()) {
    QxPrint("BaseRecord MFT nr : %s%8.8X%s  ", CBY, base, CNN);
    QxPrint("%ssequence nr : 0x%4.4hx\n", "", (unsigned short)h->Base.Sequence.get());
    u32 bl = zrvNtfsMft2Lsn(base);
    if (bl != L32_NONE) nav.up = nav.xtra = bl;
  }
  const le16 *seq = zrvOnDisk<le16>(rec, len, h->FixupOffset.get());
  QxPrint("Fixup-list offset : 0x%4.4X   Fixup sectors : %6u  Nr of generations : 0x%4.4x\n",
          h->FixupOffset.get(), h->FixupCount.get() ? h->FixupCount.get() - 1 : 0, seq ? seq->get() : 0);
  QxPrint("Offset 1st Attrib : 0x%4.4X   Actual length : 0x%4.4X  Allocated length  : 0x%4.4X\n",
          h->AttrOffset.get(), h->UsedSize.get(), h->AllocSize.get());
  u16 flags = h->Flags.get();
  QxPrint("MFT rec is in-use : %s MFT for : %s\n", (flags & NTFS_FILE_INUSE) ? "Yes,   regular" : "No,    deleted",
          (flags & NTFS_FILE_DIR) ? "Directory" : "File");
  u64 ls = h->LogSequence.get();
  QxPrint("Logfile sequence# : 0x%8.8X%8.8x%13.13sNext attribute Id : 0x%2.2hx\n", (u32)(ls >> 32), (u32)ls, "",
          (unsigned short)h->NextAttrId.get());
  std::string path;
  // Walks up to the root twice, first with the long names and then with the 8.3 names. The results
  // are not tested; a path that cannot be completed shows as far as it was filled in.
  zrvNtfsFindRootMft(lsn, false, false, &path, nullptr);
  QxPrint("Filename fullpath : %s%s%s\n", CBY, path.c_str(), CNN);
  path.clear();
  zrvNtfsFindRootMft(lsn, false, true, &path, nullptr);
  QxPrint("Filename 8.3 path : %s%s%s\n", CBG, path.c_str(), CNN);

  // Must come before the attribute walk, since values may lie across the ends of the 512-byte
  // units. A failure does not stop the display but decides the return code.
  u32 fix = zrvNtfsFixupStructure(rec, len);
  if (fix != 0) {
    QxPrint("%sError in fixup%s at : MFT sector: %u \n", CBR, CNN, fix == ZRV_INCONSISTENT ? 0 : fix - 1);
    rc = ZRV_INCONSISTENT;
  }
  bool inUse = (flags & NTFS_FILE_INUSE) != 0;
  // The callback ends the walk early only when the user aborts; an attribute that cannot be shown
  // does not hide those after it.
  QXRC wrc = zrvNtfsWalkAttrs(rec, len, NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    if (QxAbort()) return false;
    const NTFS_ATTR *a = w.a;
    u32 type = a->Type.get();
    QxPrint("\n");
    (void)zrvNtfsShowAttrType("   Attribute ", type, CBC, " Id:");   // a display: it shows its own errors
    bool compressed = (a->Flags.get() & NTFS_ATTR_COMPRESSED) != 0;
    const char *kind = a->NonResident ? (compressed ? "ExtCompr" : "External") : (compressed ? "ResCompr" : "Resident");
    QxPrint("%s%4X   %s%s %s", CNY, a->Id.get(), CNN, kind, "");
    const u8 *v = nullptr;
    u32 vlen = 0;
    // Also false if the value cannot be located, so a damaged resident attribute shows its heading
    // but no value.
    bool resident = !a->NonResident && zrvNtfsAttrValue(rec, len, w, &v, &vlen);
    if (resident) QxPrint(" at: 0x%4.4X Size%6u Dec", (u32)(v - rec), vlen);
    QxPrint("\n");
    if (a->NameLength) {
      std::string name = zrvNtfsVisible(zrvNtfsUniName(rec + w.off + a->NameOffset.get(), a->NameLength));
      QxPrint("   attribute name : %s%s%s\n", CBY, name.c_str(), CNN);
    }
    if (a->NonResident) {
      const NTFS_NONRES *nr2 = zrvOnDisk<NTFS_NONRES>(rec, len, w.off);
      u64 ds = nr2->DataSize.get();
      QxPrint("   Allocated size : %llu   Data size : %llu%s%s filesize\n", (unsigned long long)nr2->AllocSize.get(),
              (unsigned long long)ds, ds == nr2->InitSize.get() ? " Reported" : " Compressed", "");
      u32 ro = nr2->RunOffset.get();
      QxPrint("   Runlist offset : 0x%4.4hx Max-Length : 0x%4.4hx = %hu bytes     Runlist:\n", (unsigned short)ro,
              (unsigned short)(w.len - ro), (unsigned short)(w.len - ro));
      // The header gives only where the runlist starts, so everything up to the attribute's end is
      // dumped, which may include padding after the closing zero.
      QxDisplayHex("", rec + w.off + ro, w.len - ro, (u32)(w.off + ro));
      // Only the piece that starts at the attribute's first cluster lists its extents; a
      // continuation in an extension record shows just its raw runlist.
      if (nr2->FirstVcn.get() == 0) (void)zrvNtfsSpDisplay(rec, len, type);   // a display: it shows its own errors
    } else if (resident) {
      if (type == NTFS_AT_DATA) {
        // Resident data lies in the record itself, so no clusters could have been given to another
        // file and no allocation check is needed.
        QxPrint("%s : %sPossible%s   (Resident, always OK)\n", inUse ? "Saveto cmd (copy)" : "Undelete filedata",
                CBG, CNN);
      }
      (void)zrvNtfsAttribValuePart(rec, len, type, v, vlen);   // a display: it shows its own errors
    }
    return true;
  });
  if (wrc) {
    QxPrint("%sAttribute error%s : an attribute does not lie within the record, display ends here\n", CBR, CNN);
    // An earlier fixup error is kept, as it may well be the cause of the broken attribute.
    if (rc == 0) rc = wrc;
  }
  return rc;
}

// Displays the sector types that belong to NTFS and returns ZRV_PENDING for the others. The work
// is done in rbuf: the given sector is placed first, and the rest of the structure is read in
// behind it.
QXRC zrvNtfsDispl(u32 psn, const u8 *type, const u8 *sectorIn)
{
  if (ntfs == nullptr || type == nullptr || sectorIn == nullptr) return ZRV_PENDING;
  u8 t = *type;
  u32 store = zrvNtfsStore();
  u32 bps = zrvNtfsBps();
  u32 lsn = zrvtPsn2LSN(store, psn);
  if (sectorIn != rbuf) memcpy(rbuf, sectorIn, bps);
  if (t == NST_INDX) {
    const NTFS_INDX *x = zrvOnDisk<NTFS_INDX>(rbuf, bps);
    // the block is its fixup count less one units of 512 bytes
    u32 count = x->FixupCount.get();
    // Rounds up to whole sectors: a count of 9 means 8 units or 4096 bytes, which is 8 sectors of
    // 512 bytes or 1 of 4096. A count of 0 or 1 describes no units, and the one sector at hand is
    // shown.
    u32 sectors = count > 1 ? (u32)(((u64)(count - 1) * NTFS_UNIT + bps - 1) / bps) : 1;
    // Limited to what rbuf holds after the first sector. If the read fails, that sector alone is
    // displayed.
    u32 more = std::min<u32>(sectors - 1, RBUFSECTORS - 1);
    if (more && zrvtRead(store, lsn + 1, more, rbuf + bps) != 0) more = 0;
    return zrvNtfsDirIndx(rbuf, (size_t)(more + 1) * bps);
  }
  switch (t) {
  case NST_FILE: case NST_DIR: case NST_EXTFILE: case NST_DELFILE: case NST_DELDIR: case NST_EMPTY: case NST_GHOST: {
    // the record's other sectors follow it in the MFT's extents, not
    // always on the disk
    std::vector<u8> rec(zrvNtfsRecBytes());
    // Only the part after the first sector is copied, so the sector passed in is what gets shown.
    // If the read fails the rest is zeroed, which keeps leftovers of an earlier read out of the
    // display.
    if (zrvNtfsReadRecordSectors(lsn, rec.data()) == 0) memcpy(rbuf + bps, rec.data() + bps, rec.size() - bps);
    else memset(rbuf + bps, 0, rec.size() - bps);
    // Set before the display, because a directory's entries may then point nav.down at the first
    // file, and a base record or attribute list may change nav.xtra. BOOTINI relies on this
    // distance to recognise a record.
    nav.down = nav.xtra = lsn + ntfs->MftRecSize;
    return zrvNtfsMftFile(rbuf, (size_t)ntfs->MftRecSize * bps, lsn);
  }
  default:
    return ZRV_PENDING;
  }
}
