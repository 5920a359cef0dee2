// The MBR: the built-in boot code, new boot code (NEWMBR), the disk
// signature (NTSIGN), recognising which boot code an MBR holds, and the
// drive letter of a partition in the model (SETLET).
#include "engine/partition/zrvpart.h"
#include "engine/partition/zrvntreg.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Assembled at build time from mbr/zrvmbr.asm.
const u8 zrvMbrTemplate[SECTORSIZE] = {
#include "zrvmbrcode.inc"
};

// Base of the default signature. The disk number is added, so disk 1 gets 0x7B3C4200 and disk 2
// gets 0x7B3C4201, which keeps the defaults of different disks apart.
#define ZRV_NTSIGN_DEFAULT 0x7B3C41FFu

// ---------------------------------------------------------------------------
// Boot code identification

static const struct { u32 crc; const char *text; } knownC384[] = {
  {0x00BE54BB, "MS-DOS 6, Nederlands"},
  {0x01F61820, "VirtualPC or classic DOS"},
  {0x0B6012F2, "Windows 98 (MS-DOS 7)"},
  {0x22C6FD33, "IBM OS/2 Warp 4 English"},
  {0x2FB01F85, "IBM OS/2 version 2.xx, US/English"},
  {0x2FC0BF03, "IBM OS/2 Warp 4 German"},
  {0x50047175, "Windows (W2K/XP) German NLS version"},
  {0x54AF7652, "IBM OS/2 Warp 3 English"},
  {0x7D590A21, "Classic, Warp-3 .. Win-XP"},
  {0x884764D2, "Iomega Corporation boot code (ZIP)"},
  {0x99AB7A76, "Iomega Corporation boot code (ZIP)"},
  {0xAC7036E0, "IBM OS/2 Warp 3 Connect US"},
  {0xC7A1B67B, "Caldera DrDOS"},
  {0xCCE185ED, "IBM OS/2 LVM or W4 from FP9"},
  {0xDD3C5A78, "IBM Thinkpad, preloaded MBR"},
  {0xEDC95DC5, "IBM OS/2 version 2.xx, US/English"},
  {0xF1680109, "Windows NT version 4"},
};

// Checksums over the first 192 bytes only, tried after the 384-byte ones. They still match when
// boot code differs just in bytes 192 to 383, so their texts are less specific.
static const struct { u32 crc; const char *text; } knownC192[] = {
  {0x2E1E78BC, "Classic MS or IBM MBR code"},
  {0xB5BE8C03, "Windows (W2K/XP) NLS version"},
  {0xFC947E97, "IBM OS/2 Warp 3 NLS version"},
};

// Searches raw bytes, since a string function would stop at the first 0 in the code. The loop
// bound keeps the compare inside the buffer, and a text longer than the data is simply not found.
static bool contains(const u8 *data, size_t size, const char *text)
{
  size_t n = strlen(text);
  for (size_t i = 0; i + n <= size; i++) {
    if (memcmp(data + i, text, n) == 0) {
      return true;
    }
  }
  return false;
}

// Names the boot code by the first test that fits: Mac driver map, no code at all, the built-in
// template, the 384-byte table, the 192-byte table, then texts inside the sector. The sector must
// hold at least SECTORSIZE bytes. The 384-byte checksum is returned in every case; a null lead
// only suppresses the printed line.
u32 zrvMbrIdentifyDisplay(const u8 *sector, const char *lead)
{
  u32 c384 = QxCrc32(sector, 384);
  u32 c192 = QxCrc32(sector, 192);
  std::string text;
  // Identification must not change the caller's sector.
  u8 copy[SECTORSIZE];
  memcpy(copy, sector, sizeof copy);
  bool uniform = true;
  // Code counts as absent when the first 384 bytes are all equal, whatever their value, so a
  // sector filled with 0xF6 is treated like one filled with zeros.
  for (u32 i = 1; i < 384 && uniform; i++) {
    uniform = sector[i] == sector[0];
  }
  if (zrvIdentifySector(0, copy) == 'A') {
    text = "MAC driver description. Disk is NOT bootable on PC!";
  } else if (uniform) {
    text = "Bootcode not present. Disk is NOT bootable!";
  } else {
    // The template's checksum is computed here instead of being listed in the table, so a changed
    // template is still recognised.
    if (c384 == QxCrc32(zrvMbrTemplate, 384)) {
      text = "Zarvo generic MBR, English messages";
    }
    for (const auto &k : knownC384) {
      if (text.empty() && k.crc == c384) text = k.text;
    }
    for (const auto &k : knownC192) {
      if (text.empty() && k.crc == c192) text = k.text;
    }
    // Last resort, over the whole sector. The order decides when several texts occur: a sector
    // with both LILO and GRUB is reported as LILO.
    if (text.empty()) {
      text = contains(sector, SECTORSIZE, "SYSCMNDRSYS") ? "V Communications System Commander"
           : contains(sector, SECTORSIZE, "LILO")        ? "Linux LILO loader and bootmanager"
           : contains(sector, SECTORSIZE, "GRUB")        ? "Linux GRUB loader and bootmanager"
                                                         : "MBR bootcode unknown to Zarvo";
    }
    // Added to whatever name was found, the unknown one included, but not to a Mac map or an empty
    // code area.
    if (memcmp(sector + ZRV_I13X_OFFSET, "I13X", 4) == 0) {
      text += ", I13X";
    }
  }
  if (lead != nullptr) {
    QxPrint("%s %8.8x : 0x%8.8x = %s\n", lead, c192, c384, text.c_str());
  }
  return c384;
}

// ---------------------------------------------------------------------------
// PSN 0 of a disk

[[nodiscard]] static QXRC readMbr(u16 disk, std::vector<u8> &sector)
{
  QxTraceScope trace("readMbr");
  u32 store = 0;
  u16 bps = 0;
  if (QXRC rc = zrvSelectDiskSectors(disk, &store, &bps); rc != 0) {
    return trace.rc(rc);
  }
  // Sized by the disk's own sector size, because the read fills one whole sector, which can be
  // larger than SECTORSIZE.
  sector.assign(bps, 0);
  return trace.rc(zrvtReadPsn(store, 0, 1, sector.data()));
}

// Takes no disk number: it writes sector 0 of the default store, so the disk to be changed must be
// the one selected last. The buffer must hold a full sector of that store.
[[nodiscard]] static QXRC writeMbr(const std::vector<u8> &sector)
{
  QxTraceScope trace("writeMbr");
  u32 store = zrvtGetDefaultStore();
  if (!zrvtCheckWriteAccess(store)) {
    return trace.rc(ZRV_NO_CHANGES);
  }
  QXRC rc = zrvtWritePsn(store, 0, 1, sector.data());
  // Only a successful write is counted. The commands compare this counter before and after their
  // work to decide whether the disk information must be dropped.
  if (rc == 0) {
    zrvTablesWritten++;
  }
  return trace.rc(rc);
}

// The program's own directory with a trailing separator, "" when unknown.
static std::string programDir(void)
{
  std::string prog = QxaGetArgv(QXA_1ST, 0);
  size_t slash = prog.find_last_of("/\\");
  // The separator stays in the result so that a file name can be appended directly:
  // "C:\tools\zrv.exe" gives "C:\tools\".
  return slash == std::string::npos ? std::string() : prog.substr(0, slash + 1);
}

// The code image that -I names: its text as given, else newmbr.img in the
// program's directory (batch) or the name the operator types. Never searched
// along PATH: boot code must come from where the operator expects it.
static bool imagePath(std::string *path)
{
  // False means only that -I was not given, and the path is then left alone. With -I a path is
  // always set; whether the file exists is found out by the caller.
  QXA_OPTION *o = QxaGetOption(QXA_CUR, 'I');
  if (o == nullptr) {
    return false;
  }
  char text[QX_PATH_SIZE] = "";
  if (o->type == QXA_STRING && o->value.string[0] != 0) {
    snprintf(text, sizeof text, "%s", o->value.string);
  } else if (o->type == QXA_NUMBER) {
    // An image name made of digits arrives as a number, so it is turned back into text: 123
    // becomes the file name "123".
    snprintf(text, sizeof text, "%ld", (long)o->value.number);
  } else if (zrva->batch) {
    snprintf(text, sizeof text, "%snewmbr.img", programDir().c_str());
  } else if (!QxPrompt(0, sizeof text, text, "NEWMBR Image filename") || text[0] == 0) {
    snprintf(text, sizeof text, "%snewmbr.img", programDir().c_str());
  }
  *path = text;
  return true;
}

// Builds the complete sector in memory and writes it once, at the very end. Every return before
// writeMbr therefore leaves the target's MBR as it was, whether it comes from a read error or from
// the operator's refusal.
QXRC zrvFdskNewMbr(u16 disk, bool clean)
{
  QxTraceScope trace("zrvFdskNewMbr");
  std::vector<u8> source;
  bool fromDisk = QxaGetOption(QXA_CUR, 'f') != nullptr;
  QXRC rc = 0;
  if (fromDisk) {
    u16 current = zrva->SINF->disknr ? zrva->SINF->disknr : 1;
    u16 from = (u16)QxaOptionNum(QXA_CUR, 'f', "Disk", current);
    if (QxaNumberRefused()) return trace.rc(ZRV_BAD_VALUE);   // not the disk typed
    // The source disk is read before the target is selected. Doing it later would leave the source
    // as the default store, and writeMbr would then write to the wrong disk.
    rc = from == 0 || from > zrvPartitionableDisks() ? ZRV_NOT_FOUND : readMbr(from, source);
    if (rc != 0) {
      QxPrint("Error accessing MBR partition-info for disk %hu\n", from);
      return trace.rc(rc);
    }
    QxPrint("\nSuccessfully read MBR bootcode from disk %hu\n", from);
  }
  S_DISKINFO *d = zrvGetDiskInfo(disk);   // before the store is opened: a build closes it
  u16 partitions = d ? d->partitions : 0;
  std::vector<u8> sector;
  if (clean) {
    if ((rc = zrvSelectDisk(disk, 0, 0)) != 0) {
      QxPrint("Error accessing MBR partition-info for disk %hu\n", disk);
      return trace.rc(rc);
    }
    // The old sector is not read in this branch, so a disk with an unreadable MBR can still be
    // initialised. A sector size outside SECTORSIZE to ZRV_MAX_BPS is replaced by SECTORSIZE,
    // which also guarantees that offsets 510 and 511 exist.
    u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
    sector.assign(bps < SECTORSIZE || bps > ZRV_MAX_BPS ? SECTORSIZE : bps, 0);
    QxPrint("Partition-table initialized and empty, 0 partitions left\nALL PARTITIONS ARE TO BE DELETED !!!\n");
  } else if ((rc = readMbr(disk, sector)) != 0) {
    QxPrint("Error accessing MBR partition-info for disk %hu\n", disk);
    return trace.rc(rc);                           // never write an MBR that was not read
  } else {
    QxPrint("Keep existing partition-table with %hu partitions being used\n", partitions);
  }
  // The boot signature is set in both branches: a cleared sector has none yet, and a BIOS normally
  // refuses to start an MBR without it.
  sector[510] = 0x55;
  sector[511] = 0xAA;

  bool placed = false;
  std::string path;
  if (imagePath(&path)) {
    FILE *f = QxFopenNoWait(path.c_str(), "rb");
    if (f == nullptr) {
      QxPrint("\nMBR Imagefile '%s' not found, MBR code will be taken\nfrom the Zarvo default MBR template!\n",
              path.c_str());
    } else {
      u8 code[ZRV_MBR_NEWCODE];
      size_t got = fread(code, 1, sizeof code, f);
      fclose(f);
      // The image is read into its own buffer first, so a short file cannot leave half of its code
      // in the sector. Of a longer file only the first ZRV_MBR_NEWCODE bytes are used.
      if (got == sizeof code) {
        memcpy(sector.data(), code, sizeof code);
        placed = true;
        QxPrint("\nSuccessfully read MBR bootcode from: '%s'\n", path.c_str());
      } else {
        QxPrint("\nError reading from Imagefile '%s', MBR code will be taken\nfrom the Zarvo default MBR template!\n",
                path.c_str());
      }
    }
  }
  // Reached without an image, or with one that could not be used. Bytes beyond the copied length
  // keep what the sector held, which is how an existing partition table survives.
  if (!placed) {
    if (fromDisk) {
      memcpy(sector.data(), source.data(), ZRV_MBR_NEWCODE);
    } else {
      memcpy(sector.data(), zrvMbrTemplate, ZRV_MBR_CODE);
    }
  }
  // A refusal returns 0, not an error, so with '*' the loop in zrvFdskCmdNewmbr goes on to the
  // next disk. Batch mode writes without asking.
  if (!zrva->batch &&
      !QxConfirm(0, "Write new bootcode in MBR on disk %hu %s ? [Y/N] : ", disk,
                 clean ? "and clear all the partition tables,\n\nDELETING ALL CURRENT PARTITIONS   "
                       : "leaving all partition tables intact")) {
    QxPrint("Skipped MBR refresh on disk %hu, no change\n", disk);
    return trace.rc(0);
  }
  if ((rc = writeMbr(sector)) != 0) {
    return trace.rc(rc);
  }
  QxPrint("Bootcode in MBR on disk %hu refreshed\n", disk);
  return trace.rc(0);
}

// ---------------------------------------------------------------------------
// Disk signature

QXRC zrvFdskNtSignature(u16 disk, const char *text)
{
  QxTraceScope trace("zrvFdskNtSignature");
  // Stays in force when no text or an empty one is given; otherwise the parsed value replaces it.
  u32 value = ZRV_NTSIGN_DEFAULT + disk;
  if (text != nullptr && text[0] != 0) {
    size_t n = strlen(text);
    // Eight hexadecimal digits are exactly what 32 bits can hold. The digit check also refuses
    // signs, blanks and a "0x" prefix; the text is always read as hexadecimal, so "10" means 16.
    if (n > 8 || strspn(text, "0123456789abcdefABCDEF") != n || QxaReadDigits(text, n, 16, 0, &value) != 0) {
      QxPrint("Invalid NT-signature value '%s', give at most 8 hexadecimal digits\n", text);
      return trace.rc(ZRV_BAD_VALUE);
    }
  }
  std::vector<u8> sector;
  if (readMbr(disk, sector) != 0) {
    QxPrint("Error accessing MBR-sector (0) for disk %hu\n", disk);
    return trace.rc(ZRV_READ_FAILED);
  }
  if (zrvIdentifySector(0, sector.data()) == ZST_BOOT) {
    // Offset 440 of a boot sector is its code: a signature would break it.
    QxPrint("Sector 0 of disk %hu is a boot record, not an MBR: no NT-signature written\n", disk);
    return trace.rc(ZRV_TYPE_MISMATCH);
  }
  if (!zrva->batch && !QxConfirm(0, "Write NT-signature value %8.8X in MBR on disk %hu ? [Y/N] : ", value, disk)) {
    QxPrint("Skipped NT-signature for disk %hu, no change\n", disk);
    return trace.rc(0);
  }
  // Only these four bytes change; the rest of the sector goes back as it was read, boot code and
  // partition table included.
  memcpy(sector.data() + ZRV_NTSIGN_OFFSET, &value, sizeof value);
  QXRC rc = writeMbr(sector);
  if (rc != 0) {
    return trace.rc(rc);
  }
  // The model is updated only after the write succeeded, so it never shows a signature that the
  // disk did not get.
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d != nullptr) {
    d->ntSignature = value;
  }
  QxPrint("NT-signature in MBR on disk %hu set to %8.8X\n", disk, value);
  return trace.rc(0);
}

// ---------------------------------------------------------------------------
// Drive letter in the model

QXRC zrvSetDriveLetter(S_PARTINFO *p, const char *text)
{
  // Only the first character counts, so "e:" and "E" are the same. A null text becomes 0 and fails
  // the range check below. The cast keeps characters above 127 from reaching toupper as negative
  // values.
  char letter = (char)toupper((u8)(text ? text[0] : 0));
  if (letter != '-' && (letter < 'A' || letter > 'Z')) {
    QxPrint("Invalid driveletter '%s', use a letter or '-'\n", text ? text : "");
    return ZRV_BAD_VALUE;
  }
  if (!zrva->batch && letter != '-') {
    char volumes[64] = "";
    QxFsVolumes(0xFFFFFFFFu, volumes);
    // The letter is known to be A to Z here. That matters because strchr would also find a 0, as
    // the end of the string.
    if (strchr(volumes, letter) != nullptr) {
      if (!QxConfirm(0, "Drive letter '%c:' seems to be in use. (to be checked with the 'vol' command)\n\n"
                        "Are you sure you want to set it ? [Y/N] : ", letter)) {
        // Unlike a refused MBR write this is returned as an error, so zrvFdskCmdSetlet does not go
        // on to synchronise the registry for a letter that was not set.
        return ZRV_FAILED;
      }
      QxPrint("\nMake sure driveletters will be unique after you are done!\n");
    }
  }
  // Only the model's text is changed here, nothing on the disk; "--" stands for a partition
  // without a letter.
  if (letter == '-') {
    snprintf(p->drive, sizeof p->drive, "--");
  } else {
    snprintf(p->drive, sizeof p->drive, "%c:", letter);
  }
  QxPrint("\nDriveletter for partition %2.2u on disk %u (%s) set to '%s%s%s'\n", p->id, p->disknr, p->descr, CBY,
          p->drive, CNN);
  return 0;
}

// ---------------------------------------------------------------------------
// Commands

QXRC zrvFdskCmdNewmbr(const char *word)
{
  const char *a1 = QxaArg(1);
  // Clearing can be asked for by option or by a second word that begins with c, so "1 clean" has
  // the same effect as "1 -c".
  bool clean = QxaGetOption(QXA_CUR, 'c') != nullptr || tolower((u8)QxaArg(2)[0]) == 'c';
  if (QxaGetOption(QXA_CUR, '?') != nullptr || strchr(a1, '?') != nullptr) {
    QxPrint("\nWrite NEW MBR bootcode to the MBR sector (sector 0)\n\n");
    QxPrint(" Usage: %s disk | . | * | -d[:disk]  [-clean]  [-I[:image]]\n\n"
            "  disk      = disk-number, '.' for current or '*' for all disks\n"
            "  -d:disk   = apply to specified disk or current disk\n"
            "  -c[lean]  = clear the partition tables too, resulting\n"
            "              in an empty disk, with valid MBR code\n"
            "  -f:disk   = Clone MBR-code from the specified disk to this one\n"
            "  -I[:img]  = Use specified or default (newmbr.img) imagefile\n"
            "              for the bootcode instead of the builtin code\n", word);
    return 0;
  }
  // The target disk may come from the parameter or from -d, and the code from -I or from -f, but
  // not from both; such a combination ends the command before a disk is touched.
  if ((a1[0] != 0 && !QxaMutualX(QXA_CUR, 1, "d", "if a (disk) parameter is specified", nullptr)) ||
      !QxaMutualX(QXA_CUR, 0, "If", "", nullptr)) {
    QxPrint("\n");
    return 0;
  }
  u16 disk = zrvGetDiskNumber('d', "*", a1, false);
  u16 disks = zrvPartitionableDisks();
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  if (disk == ZRV_ALL_DISKS) {
    // Stops at the first failure: if disk 2 of 3 fails, disk 3 is not attempted and the error of
    // disk 2 is returned.
    for (u16 d = 1; d <= disks && rc == 0 && !QxAbort(); d++) {
      rc = zrvFdskNewMbr(d, clean);
    }
  } else if (disk == 0 || disk > disks) {
    QxPrint("Invalid disk number: %u\n", disk);
    return ZRV_BAD_VALUE;
  } else {
    rc = zrvFdskNewMbr(disk, clean);
  }
  // Tests the counter and not rc, because the model is out of date as soon as one MBR was written.
  // If disk 1 succeeds and disk 2 fails, the information is still dropped, but the automatic
  // display is left out.
  if (zrvTablesWritten != written) {
    zrvDropDiskInfo();
    if (clean && rc == 0) {
      zrvFdskSingleAutoShow(disk == ZRV_ALL_DISKS ? 0 : disk);
    }
  }
  return rc;
}

QXRC zrvFdskCmdNtsign(const char *)
{
  u16 disk = zrvParseDiskSpec(QxaArg(1));
  u16 disks = zrvPartitionableDisks();
  const char *value = QxaArg(2);
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  // A failure on one disk does not end this loop, unlike the one in zrvFdskCmdNewmbr. Without a
  // value each disk gets its own default signature.
  if (disk == ZRV_ALL_DISKS) {
    for (u16 d = 1; d <= disks; d++) {
      rc = zrvFdskNtSignature(d, value);
    }
  } else if (disk == 0 || disk > disks) {
    QxPrint("Invalid disk number: %u\n", disk);
    return ZRV_BAD_VALUE;
  } else {
    rc = zrvFdskNtSignature(disk, value);
  }
  if (zrvTablesWritten != written) {
    zrvDropDiskInfo();
  }
  return rc;
}

QXRC zrvFdskCmdSetlet(const char *word)
{
  const char *a1 = QxaArg(1);
  if (QxaGetArgc(QXA_CUR) < 2 || strchr(a1, '?') != nullptr || QxaGetOption(QXA_CUR, '?') != nullptr) {
    QxPrint("\nSet internal Zarvo driveletter\n");
    QxPrint("\n Usage: %s  pid  letter | -  [-nosync]\n", word);
    return 0;
  }
  // This is only advice; the command carries on afterwards.
  if (zrva->lvmPresent) {
    QxMessage(!zrva->batch, 0,
              "Using '%s' on an LVM system is not very useful! To change the volume driveletter or other LVM "
              "info for the OS/2 or Arc system, use the LVM command instead.", word);
  }
  if (!zrvFdskWarningW2KXP(word)) {
    return 0;
  }
  // The disk against which the partition argument is resolved: -d if given, else the current disk,
  // else disk 1.
  u16 disk = QxaGetOption(QXA_CUR, 'd') != nullptr ? zrvGetDiskNumber('d', ".", "", false)
                                                    : (zrva->SINF->disknr ? zrva->SINF->disknr : 1);
  S_PARTINFO *p = nullptr;
  QXRC rc = 0;
  u16 pid = zrvParsePartSpec(a1, disk, &p, &rc);
  if (rc != 0) {
    return rc;
  }
  if (pid == ZRV_ALL_PARTS) {
    QxPrint("Multiple partitions (%s) not supported!\n", a1);
    return 0;
  }
  // Must come before the call below, since zrvSetDriveLetter uses the partition pointer without
  // checking it.
  if (pid == 0 || p == nullptr) {
    return zrvFdskPidNotFound(a1);
  }
  rc = zrvSetDriveLetter(p, QxaArg(2));
  // The registry step needs a letter that was really set and an NT system, and -nosync turns it
  // off. It follows the model change so that it works with the new letter.
  if (rc == 0 && zrvNtSystem() != nullptr && !QxaOptionYes(QXA_CUR, 'n')) {
    ntregSyncDevMapDiskKey();
    (void)ntregShowDriveLetters();   // the listing after the change whose rc is returned
  }
  return rc;
}
