// FAT mode commands: one table from word to handler; words whose handler
// is not part of this version are answered in one place.
#include "engine/fs/fat/zrvfat.h"
#include "engine/fs/zrvfs.h"
#include "engine/partition/zrvpart.h"
#include "engine/commands/zrvcommands.h"
#include "engine/commands/image/zrvimage.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <string>
#include <vector>

namespace {

// A count typed by the operator, up to max.
[[nodiscard]] QXRC countArg(const char *text, u32 max, u32 *value)
{
  // A result other than 0 means the text was not accepted; callers test it before they use the
  // value.
  return QxaArgNumber(text, QXA_CLASS_OPTION, max, value);
}

// The FAT of number `which` (1 the default, anything else the second).
[[nodiscard]] QXRC fatOfArg(const char *text, u32 *lsn)
{
  // The sector is set even when the number is refused, so the result code has to be looked at
  // first. An empty argument picks the first FAT.
  u32 which = 0;
  QXRC rc = countArg(text, 0xFFFFFFFFu, &which);
  *lsn = text[0] == 0 || which == 1 ? fat->Fat1 : fat->Fat2;
  return rc;
}

[[nodiscard]] QXRC cmdFatselect(const char *)
{
  u32 which = 0;
  if (QXRC rc = countArg(QxaArg(1), 0xFFFFFFFFu, &which)) return rc;
  // A value other than 2, such as 0 or 3, loads the first FAT.
  u32 lsn = which == 2 ? fat->Fat2 : fat->Fat1;
  QXRC rc = zrvFatGetFAT(lsn, 0);
  if (rc == 0) zrvLsx("\nSuccessfully read FAT sectors from LSN : ", lsn, CBG, "\n");
  return rc;
}

[[nodiscard]] QXRC cmdFatshow(const char *)
{
  const char *a = QxaArg(1);
  // Without an argument 160 entries are shown.
  u32 count = 160;
  // Entries run from 0 to MaxCluster, which makes MaxCluster + 1 of them. A larger count is cut to
  // the same number below: with MaxCluster 4095, a request for 5000 shows 4096.
  if (a[0] == '*') count = fat->MaxCluster + 1;
  else if (a[0] && countArg(a, 0xFFFFFFFFu, &count) != 0) return ZRV_BAD_VALUE;
  if (count > fat->MaxCluster) count = fat->MaxCluster + 1;
  return zrvFatShowFAT(count);
}

[[nodiscard]] QXRC cmdFindroot(const char *)
{
  if (fat->FatBits != 32) {
    QxMessage(!zrva->batch, 0, "FINDROOT only useful on FAT32 filesystems!");
    return 0;
  }
  // The search puts each candidate in the sector list, which is where 'setroot .nn' takes its
  // sector from.
  u32 n = zrvFatFindFat32Roots();
  if (n > 0) {
    QxPrint("\n%u possible Rootdirectories found, you can use the 'list -f' command\n"
            "to view them, 'export' and 'import'to save and restore them and\n"
            "finally 'setroot' and 'fixboot' to select one for further use.\n", n);
  } else {
    QxPrint("Warning: No Root directory candidates found!\n");
  }
  return 0;
}

// Points the open volume at another root directory. This changes the values in memory and leaves
// the disk alone; writing the boot record is a separate step with fixboot. Both forms of the
// argument, list index and sector number, end in the same cluster check before anything is
// changed.
[[nodiscard]] QXRC cmdSetroot(const char *word)
{
  if (fat->FatBits != 32) {
    QxMessage(!zrva->batch, 0, "SETROOT is only useful on FAT32 filesystems!");
    return 0;
  }
  const char *a = QxaArg(1);
  if (a[0] == 0) {
    QxPrint("\nSet rootdirectory sector (LSN) for FAT32 bootsector\n");
    QxPrint("\nUsage: %s   hex-sectornumber or .nnnn listnumber\n", word);
    return 0;
  }
  u32 lsn;
  if (a[0] == '.') {
    // .nn counts from 0, as every sector-list index does
    u32 index = 0;
    if (QXRC rc = countArg(a + 1, 0xFFFFFFFFu, &index)) return rc;
    // Element 0 of the list holds its length and the entries follow from element 1. With three
    // entries, .0 reads element 1, .2 reads element 3 and .3 is refused. A list that does not
    // exist counts as empty, so every index is refused.
    u32 count = zrva->snlist ? zrva->snlist[0] : 0;
    if (index >= count) {
      QxPrint("\nSector-list index : %s is invalid, the list holds %u entries\n", a, count);
      return ZRV_BAD_VALUE;
    }
    lsn = zrva->snlist[index + 1];
  } else {
    if (QXRC rc = QxaArgNumber(a, QXA_CLASS_SN, 0xFFFFFFFFu, &lsn)) return rc;
  }
  u32 cluster = 0;
  // A root that does not begin a cluster could not be followed as a chain, so such a sector is
  // refused while the old root is still in place.
  if (!zrvFatDataClusterStart(lsn, &cluster)) {
    QxPrint("\nSector 0x%8.8x is no cluster start in the data area (clusters 2 to 0x%x), root not changed\n",
            lsn, fat->MaxCluster);
    return ZRV_BAD_VALUE;
  }
  // Both values must move together: the FAT code finds the root by the first, and the second is
  // the entry sector kept for the file system as a whole.
  fat->Root = lsn;
  zrva->FsEntryLsn = lsn;
  QxPrint("\nRoot directory at : %8.8x = cluster: %8.8x\n\n", lsn, cluster);
  QxPrint("\nUse 'fixboot 9' to write this value to the bootsector\n");
  return 0;
}

// Without an argument the status is read and the usage shown; with one it is written. In both
// cases zrvFatDirtyStatus hands back a value that is displayed at the end.
[[nodiscard]] QXRC cmdDirty(const char *word)
{
  const char *a = QxaArg(1);
  int value = -1;                                     // -1: sector 0 not read
  QXRC rc = 0;
  if (a[0] == 0) {
    rc = zrvFatDirtyStatus(false, 0, &value);
    QxPrint("\nUsage: %s  clean | dirty | status-value\n", word);
    QxPrint("\n      0 = FS clean");
    QxPrint("\n      1 = CHKDSK required");
    QxPrint("\n      2 = Surface-SCAN required\n");
  } else {
    u32 want = 0;
    // Just the first letter is looked at, before the text is tried as a number, so any word that
    // starts with c means 0 and any word that starts with d means 1.
    if (a[0] == 'c' || a[0] == 'C') {
      want = 0;
    } else if (a[0] == 'd' || a[0] == 'D') {
      want = 1;
    } else if (countArg(a, 0xFF, &want) != 0) {
      // nothing is written for a value that is no number or past a byte
      QxPrint("\nUsage: %s  clean | dirty | status-value\n", word);
      return ZRV_BAD_VALUE;
    }
    rc = zrvFatDirtyStatus(true, (u8)want, &value);
  }
  // The value is still -1 when nothing could be read, and then there is no status to show. Once a
  // value is known it is displayed even if rc reports an error, and that rc is still returned.
  if (value < 0) return rc;
  QxPrint("\nFAT DIRTY status  : 0x%2.2hx = ", (unsigned short)value);
  if (value == 0)      QxPrint("CLEAN\n");
  else if (value <= 3) QxPrint("DIRTY, surface-SCAN/CHKDSK required (MS)\n");
  else                 QxPrint("DIRTY ? non-standard value!\n");
  return rc;
}

// Repairs the boot sector in one of two ways. On FAT32, no argument, 1 or 2 copies the spare from
// sector 6 over sector 0, after checks and a question. Every other case goes to zrvFatMkBootRec
// with the letter given. The spare is read into the same buffer that holds the boot record in use,
// so each way out that writes nothing has to put the saved bytes back.
[[nodiscard]] QXRC cmdFixboot(const char *word)
{
  const char *a = QxaArg(1);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFix the bootsector for a FAT16 or FAT32 partition\n");
    QxPrint("\n Usage:  %s  [os] [-s]\n\n", word);
    QxPrint("   os        = Operating system to be booted from this FAT partition:\n\n");
    QxPrint("                 I or P   IBM/PC-DOS with IBMBIO/IBMDOS.COM  \n"
            "                 M        MSDOS      with IO/MSDOS.SYS       \n"
            "                 O        OS/2       with OS2BOOT            \n");
    QxPrint("                 N        Win-NT     with NTLDR       (FAT16)\n"
            "                 9        Win-9x     with WINBOOT.SYS (FAT32)\n\n");
    QxPrint("   -s        = Force a copy of the SPARE bootsector   (FAT32)\n\n");
    return 0;
  }
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  bool fat32 = fat->FatBits == 32;
  // QxaArg gives an empty text for a missing argument, so a plain 'fixboot' counts as a request
  // for the spare. The digit decides how many sectors are written: 2 means sectors 0 and 1, while
  // 1 or nothing means sector 0 alone.
  bool spareArg = a[0] == 0 || a[0] == '1' || a[0] == '2';
  const S_PARTINFO *p = zrvSelectedPartition();
  // The buffer must have room for two sectors, since sectors 6 and 7 are read into it together and
  // the saved copy covers the same length.
  u8 *boot = zrva->boot ? zrva->boot : brec;
  // the boot record in use comes back into the buffer when nothing is written
  std::vector<u8> kept(boot, boot + 2 * (size_t)bps);
  // Puts back the bytes saved above. It may be called more than once, as the saved copy does not
  // change.
  auto keep = [&]() { memcpy(boot, kept.data(), kept.size()); };
  // The spare is read for -s as well as for a spare argument, but the later copy to sector 0 asks
  // for the argument. With -s and a system letter the read changes no sector.
  if (fat32 && (QxaOptionYes(QXA_CUR, 's') || spareArg)) {
    // a read the store cuts at its end succeeds with 0xFE for the rest:
    // that would be copied over sector 1 as the spare
    QXRC rc = zrvtGetLogicalSize(store) < 8 ? ZRV_SN_LIMIT : zrvtRead(store, 6, 2, boot);
    if (rc != 0) {
      QxPrint("Reading FAT32 spare-sectors failed!\n");
      // the buffer holds no spare: the boot record in use would be written
      // back as if it were one
      keep();
      // With -s and a system letter a failed read is not final: the buffer has been restored, and
      // the work goes on to zrvFatMkBootRec.
      if (spareArg) {
        QxPrint("\nCommand aborted, no changes made\n");
        return rc;
      }
    } else if (zrvFatBootValid(boot)) {
      const S_BOOTR *b = zrvOnDisk<S_BOOTR>(boot, SECTORSIZE);
      // A selected partition keeps its own geometry. With none selected, the spare is the source
      // for the sector and cluster size of the store.
      if (p == nullptr) {
        zrvtSetSectorSize(store, b->BytesPerSector.get());
        zrvtSetClusterSize(store, b->SectPerCluster);
      }
    } else {
      QxPrint("Sector %u is not a valid FAT32 BOOT-record!\n", 6);
    }
    // On FAT32 a spare argument leads through here or out of the function, so the test of
    // SpareBoot that follows holds for it.
    fat->SpareBoot = 1;
  }
  if (fat32 && fat->SpareBoot && spareArg) {
    bool two = a[0] == '2';
    const char *why = "no boot record";
    // The volume described by the spare must fit in the partition, or in the whole store when no
    // partition is selected.
    u64 limit = p ? p->sectors : zrvtGetLogicalSize(store);
    // The order matters: the fields of the record are examined after it is known to be a boot
    // record. When the first test fails, the reason keeps its starting text "no boot record".
    if (!zrvFatBootValid(boot) || !zrvFatBootFits(boot, limit, &why)) {
      // a spare that is no boot record, or that does not describe this
      // volume, is never offered
      QxPrint("\nThe spare bootsector does not describe this volume (%s)\n", why);
      keep();
      QxPrint("\nCommand aborted, no changes made\n");
      return ZRV_NO_CHANGES;
    }
    // Batch mode goes on without the question; the checks above and the write access test below
    // apply there too.
    if (!zrva->batch &&
        !QxConfirm(0, "Do you want to replace the FAT32 bootsector%s ? [Y/N] : ",
                   two ? "s (0/1) with the spare copies from sector 6/7" : " (0) with the spare copy from sector 6")) {
      keep();
      QxPrint("\nCommand aborted, no changes made\n");
      return ZRV_NO_CHANGES;
    }
    if (!zrvtCheckWriteAccess(store)) {
      keep();
      return ZRV_NO_CHANGES;
    }
    // From here the buffer is not restored: after a good write it holds the same boot record as
    // sector 0.
    QXRC rc = zrvtWrite(store, 0, two ? 2 : 1, boot);
    if (rc) return rc;
    QxPrint("\nFAT32 boot record updated from spare ...\n");
    // The open partition still has the values of the old boot record, so a command such as "part
    // -r 3" opens it again. The command is handed to QxaReParseCommand, and ZRV_PENDING is
    // returned when that accepts it.
    if (p) {
      char cmd[64];
      QxPrint("Resulting partition after the update:\n\n");
      snprintf(cmd, sizeof cmd, "part -r %hu", (unsigned short)p->id);
      if (QXRC rp = QxaReParseCommand(cmd); rp != 0) return rp;
      return ZRV_PENDING;
    }
    return 0;
  }
  // The buffer may hold the spare sectors by now, for instance after -s, so the boot record in use
  // is put back before a new one is made.
  keep();
  QXRC rc = zrvFatMkBootRec(a[0]);
  // When the record was made and a partition is selected, it is opened again to pick up the new
  // values, and the result of that becomes the result of the command.
  if (rc == 0 && p) {
    QxPrint("Resulting partition after fixing the bootsector:\n\n");
    rc = zrvReopenAndShow(p->id);
  }
  return rc;
}

[[nodiscard]] QXRC cmdSpace(const char *)
{
  const char *a = QxaArg(1);
  // Without an argument the cluster that holds the current sector is shown.
  u32 cluster = a[0] ? zrvGetSymbolicSN(a, 0) : zrvFatLsn2Cl(nav.thisLsn);
  zrvFatShowAlloc(cluster);
  return 0;
}

// ------------------------------------------------------------ bootini

// The BOOT.INI file: its first data sector found by the generic find (or
// the current sector with -c), then checked or patched.
[[nodiscard]] QXRC cmdBootini(const char *word)
{
  if (zrvBootIniHelp(word)) return 0;
  // Index and option are taken before the find, which runs as a command with arguments of its own.
  std::string index = QxaArg(1);
  bool second = QxaOptionYes(QXA_CUR, '2');
  u32 lsn = nav.thisLsn;
  if (!QxaOptionYes(QXA_CUR, 'c')) {
    u32 first = zrvFatCl2Lsn(2);
    // The search has to start at the lower of the two places. On FAT12 and FAT16 the root lies
    // before cluster 2, while on FAT32 it is itself a cluster chain and usually begins at cluster
    // 2 or later.
    nav.thisLsn = first < fat->Root ? first : fat->Root;
    QxPrint("\nSearch for the (first) boot.ini file in the filesystem ...\n");
    const char *values[] = {"boot    ini"};          // the 8.3 name as the directory entry holds it
    QXRC rc = zrvRunTyped("find", values, 1, "-type:Dds -opt:$%]Ff", 1);
    // If nothing is found and a partition is selected, its bootIniNr is returned as the command's
    // value, with explainRc cleared so that the number is not explained as an error. Without a
    // partition the result of the find is passed on.
    if (rc != 0) {
      const S_PARTINFO *p = zrvSelectedPartition();
      if (p == nullptr) return rc;
      zrva->explainRc = 0;
      return zrvValueRc(p->bootIniNr);
    }
    // the find stops at the directory sector: the file's entry gives its data
    lsn = L32_NONE;
    std::vector<u8> dir(zrvFatBps());
    // The entry may be in the current sector or in the one nav.down points to, so both are tried
    // in that order. The first match ends the search, and a sector that cannot be read is passed
    // over.
    for (u32 at : {nav.thisLsn, nav.down}) {
      if (lsn != L32_NONE || zrvtRead(zrvFatStore(), at, 1, dir.data()) != 0) continue;
      for (size_t i = 0; i + sizeof(S_FATDIR) <= dir.size(); i += sizeof(S_FATDIR)) {
        const S_FATDIR *e = zrvOnDisk<S_FATDIR>(dir.data(), dir.size(), i);
        // The 11 bytes compared run from the name field on into the extension. A directory of the
        // same name is skipped, since its cluster holds entries and not text.
        if (strncasecmp((const char *)e->Name, "BOOT    INI", 11) == 0 && !(e->FatAttrib & FAT_ATTR_DIR)) {
          lsn = zrvFatCl2Lsn(zrvFatDir2Clust(e));
          break;
        }
      }
    }
    // With no matching entry in either sector, the sector in nav.down is tried as the file's data.
    if (lsn == L32_NONE) return zrvCheckFixNtBootIni(nav.down, index.c_str(), second);
  }
  return zrvCheckFixNtBootIni(lsn, index.c_str(), second);
}

// ---------------------------------------------------- FAT image save/restore

// The sectors of the FAT at lsn that the store holds: a FAT size read from
// the boot record never carries a save or a restore past the store.
u32 fatSectorsHeld(u32 lsn)
{
  // A store of 1000 sectors with a FAT at 900 and a FAT size of 200 gives 100. A FAT that starts
  // at or past the end gives 0, because the subtraction is skipped when it would wrap.
  u32 held = zrvtGetLogicalSize(zrvFatStore());
  u32 room = held > lsn ? held - lsn : 0;
  return fat->FatSectors < room ? fat->FatSectors : room;
}

// The FAT area goes to an image file as a whole: the file name is passed
// to the image writer as it is, never as command text.
[[nodiscard]] QXRC cmdFatsim(const char *word)
{
  const char *name = QxaArg(1);
  if (name[0] == 0) {
    QxPrint("\nSave all sectors for the FAT table to a file\n");
    QxPrint("\nUsage: %s  [-z]  filename  [1 | 2]\n", word);
    return 0;
  }
  // The option decides two things that belong together: the extension, imz or img, and the format,
  // compressed or plain sectors without a header.
  bool z = QxaOptionYes(QXA_CUR, 'z');
  char fname[ZIMG_NAMESIZE];
  // Name and FAT number are both settled before the image writer is called, so a wrong argument
  // leaves no file behind.
  if (!zrvImageNameWithExt(name, z ? "imz" : "img", fname, sizeof fname)) return ZRV_BAD_FILENAME;
  u32 lsn = 0;
  if (QXRC rc = fatOfArg(QxaArg(2), &lsn)) return rc;
  return zrvSaveImageAs(lsn, fatSectorsHeld(lsn), fname, z ? ZIF_COMPRESS : ZIF_NOHEADER, 0);
}

// Writes an image back over one FAT. File name, FAT number, the operator's answer and write access
// are settled in that order before the first sector is written.
[[nodiscard]] QXRC cmdFatwrim(const char *word)
{
  const char *name = QxaArg(1);
  if (name[0] == 0) {
    QxPrint("\nRestore all sectors for the FAT table from a file\n");
    QxPrint("\nUsage: %s  filename  [1 | 2]\n", word);
    return 0;
  }
  char fname[ZIMG_NAMESIZE];
  if (QXRC rc = zrvImageFileToRead(name, fname, sizeof fname)) return rc;
  u32 lsn = 0;
  if (QXRC rc = fatOfArg(QxaArg(2), &lsn)) return rc;
  u32 store = zrvFatStore();
  u32 sectors = fatSectorsHeld(lsn);
  // The question names the FAT by comparing sectors, and shows the number of sectors after the cut
  // to the size of the store. Batch mode skips it.
  if (!zrva->batch && !QxConfirm(0, "Restore FAT %c (0x%X sectors at LSN 0x%X) from imagefile %s ? [Y/N] : ",
                                 lsn == fat->Fat1 ? '1' : '2', sectors, lsn, fname)) {
    QxPrint("\nCommand aborted, no changes made\n");
    return ZRV_NO_CHANGES;
  }
  if (!zrvtCheckWriteAccess(store)) return ZRV_NO_CHANGES;
  // The sector count is passed along as the bound of the restore. Even when this fails, the cached
  // data is dropped below, because some sectors may have been written already.
  QXRC rc = zrvWriteImageTo(lsn, sectors, 0, fname);
  // the cached part of the FAT is read again from the disk
  zrvFatStoreDrop();
  // the cache only; the rc is the write's
  if (fat->CacheLsn == lsn) (void)zrvFatGetFAT(fat->CacheLsn, fat->CacheBase);
  return rc;
}

// ------------------------------------------------------------------ finds

bool startHere(void) { return QxaOptionYes(QXA_CUR, 'c'); }

// Entries stand in every kind of directory sector: the first sector of a
// folder is 's' (its parent is the root) or 'd', all others 'D'.
constexpr const char *entryTypes = "Dds";

// Turns the name into one of three search patterns. '*.doc' searches the extension for "DOC", a
// name with a dot such as 'readme.txt' becomes the 11 bytes of an entry, "README  TXT", and any
// other text is searched for as typed. The option string goes with the shape of the pattern.
[[nodiscard]] QXRC cmdFilefind(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFind normal files, directory entries containing [name]\n");
    QxPrint("\n Usage:  %s   [name]\n", word);
    QxPrint("   name      = part or whole filename wanted, NOT a true wildcard,\n"
            "               do not use any '?' characters, and only use '*' to\n"
            "               search for extensions as in '*.doc' or '*.c*'\n\n"
            "   -c        = start from current sector, not start of volume\n");
    return 0;
  }
  std::string name = QxaArg(1);
  std::string pattern;
  const char *opts;
  if (name.size() >= 2 && name[0] == '*' && name[1] == '.') {
    pattern = name.substr(2);
    if (pattern.find('*') == std::string::npos) {
      // Without a star the extension is made exactly three characters: 'c' becomes "C  ", so it
      // does not match "CPP", and 'html' is cut to "HTM". With a star, as in '*.c*', it is not
      // padded, and the cut at the star leaves "C".
      pattern.resize(3, ' ');
    }
    for (char &c : pattern) c = (char)toupper((u8)c);
    opts = "*$%]MFe!";
    // zrvFatVisible gets a copy to work on, so the pattern that is searched for stays as it was
    // built.
    std::string shown(pattern);
    QxPrint("Find files by EXT : %s%s%s\n", CBY, zrvFatVisible(shown.data()), CNN);
  } else {
    if (name.find('.') != std::string::npos) {
      char entry[11];
      zrvFatName2Entry(name.c_str(), entry);
      pattern.assign(entry, 11);
    } else {
      pattern = name;
    }
    opts = "*$%]MFf!";
    std::string shown(pattern);
    QxPrint("Find file (entry) : %s%s%s\n", CBY, zrvFatVisible(shown.data()), CNN);
  }
  // star characters stand for any text in the extension: the part before one
  size_t star = pattern.find('*');
  if (star != std::string::npos) pattern.resize(star);
  // The first sector after the second FAT, so the fixed root directory of FAT12 and FAT16 is
  // searched as well.
  if (!startHere()) nav.thisLsn = fat->Fat2 + fat->FatSectors;
  return zrvFindTyped(entryTypes, opts, (const u8 *)pattern.data(), (u32)pattern.size());
}

[[nodiscard]] QXRC cmdDelfind(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFind deleted files, directory entries containing [name]\n");
    QxPrint("\n Usage:  %s  [name]\n", word);
    QxPrint("   name      = part or whole filename wanted, not a true wildcard,\n"
            "               do not use any '*' or '?' characters\n\n"
            "   -c        = start from current sector, not start of volume\n");
    return 0;
  }
  std::string name = QxaArg(1);
  std::string pattern;
  if (name.empty()) {
    // Without a name the delete mark itself is the pattern, which fits every deleted entry.
    pattern = "\xE5";
  } else {
    if (name.find('.') != std::string::npos) {
      char entry[11];
      zrvFatName2Entry(name.c_str(), entry);
      // The dot form is expanded to the layout of an entry before the first character is dropped:
      // 'readme.txt' becomes "README  TXT" and then "EADME  TXT".
      name.assign(entry, 11);
    }
    pattern = name.substr(1);      // a deleted entry has 0xE5 in the first place
  }
  std::string shown(pattern);
  QxPrint("Find deleted file : %s%s%s\n", CBY, zrvFatVisible(shown.data()), CNN);
  if (!startHere()) nav.thisLsn = fat->Fat2 + fat->FatSectors;
  return zrvFindTyped(entryTypes, "*$%MFd!", (const u8 *)pattern.data(), (u32)pattern.size());
}

// Finds the first sectors of subdirectories by sector type alone, with no text to match. The
// argument narrows the types to folders below the root (s) or deeper ones (d).
[[nodiscard]] QXRC cmdSubfind(const char *)
{
  const char *a = QxaArg(1);
  const char *types = "sd";
  if (a[0] == 'd' || a[0] == 'D') {
    types = "d";
    QxPrint("Find subdirectory : non-ROOT only  : %s%s%s\n", CBY, types, CNN);
  } else if (a[0] == 's' || a[0] == 'S') {
    types = "s";
    QxPrint("Find subdirectory : from ROOT only : %s%s%s\n", CBY, types, CNN);
  } else {
    QxPrint("Find subdirectory : ROOT & non-ROOT: %s%s%s\n", CBY, types, CNN);
  }
  // Subdirectories live in clusters, so the search can skip the fixed root area and start at
  // cluster 2.
  if (!startHere()) nav.thisLsn = zrvFatCl2Lsn(2);
  return zrvFindTyped(types, "*", nullptr, 0);
}

// In the order of the help lines.
constexpr QX_CMD fatTable[] = {
  {nullptr,     0, nullptr,      ""},
  {nullptr,     0, nullptr,      "Active filesystem : FAT, specific commands are:"},
  {nullptr,     0, nullptr,      ""},
  {nullptr,     0, nullptr,      " \\[path-spec]    = find and show ROOT or file/directory relative to root"},
  {"bootini",   0, cmdBootini,   " BOOTINI  [part] = Find the (first) boot.ini file present in the filesystem", nullptr, QX_CMD_OWNHELP},
  {"delfind",   0, cmdDelfind,   " DELFIND  [name] = Find deleted files with DIR-entry containing (partial) name", nullptr, QX_CMD_OWNHELP},
  {"dirty",     0, cmdDirty,     " DIRTY   [d|c|#] = Display/set DIRTY, CLEAN  status or numeric flag value #"},
  {"fatselect", 0, cmdFatselect, " FATSELECT [fat] = Select fat to be used (cached), fat = 1 or 2; default is 1"},
  {"fatshow",   0, cmdFatshow,   " FATSHOW  [*|nr] = Display contents of the FAT from memory, [nr]= # of entries"},
  {"fatsim",    0, cmdFatsim,    " FATSIM  img [f] = Save FAT table contents for FAT 'f' (1 or 2) to an imagefile"},
  {"fatwrim",   0, cmdFatwrim,   " FATWRIM img [f] = Restore an imagefile with the FAT table to FAT 'f' (1 or 2)"},
  {"filefind",  0, cmdFilefind,  " FILEFIND [name] = Find normal files with DIR-entry containing (partial) name", nullptr, QX_CMD_OWNHELP},
  {"findroot",  0, cmdFindroot,  " FINDROOT        = Find and list possible FAT32 root directory clusters/sectors"},
  {"fixboot",   0, cmdFixboot,   " FIXBOOT  [os|2] = Fix FAT(32) bootsector from P-tables or spares for OS 'os'", nullptr, QX_CMD_OWNHELP},
  {"setroot",   0, cmdSetroot,   " SETROOT [s|.nn] = Set FAT32 root directory LSN to sector [s] or listvalue [.nn]"},
  {"space",     0, cmdSpace,     " SPACE   [clust] = Show allocation for specified cluster or current LSN 'this'"},
  {"subfind",   0, cmdSubfind,   " SUBFIND  [opts] = Find subdirectories (.. entry) from start or current lsn"},
  {nullptr,     0, nullptr,      ""},
};

// The help lines are derived from the command table, so a command and its help text are changed in
// one place.
constinit QX_CMDHELP<std::size(fatTable)> fatHelp = QxCmdHelp(fatTable);

}  // namespace

// Points into fatHelp, which lasts as long as the program; nobody frees it.
constinit const char **const fat_txt = fatHelp.line;
const QX_CMDTABLE zrvFatCommands = QxCmdTableOf("FAT", fatTable, true);

const char *zrvFatListLocation(void)
{
  bool i = QxaOption(QXA_CUR, 'I'), c = QxaOption(QXA_CUR, 'C');
  return i && c ? "RelClust" : i ? "EA-index" : c ? " Cluster" : "Location";
}
