// Partition save files ("name.pdN"): PSAVE writes the partitioning sectors,
// the LVM sectors and the boot records of one disk into one file, PRESTORE
// checks a file record by record and writes the chosen sectors back. The
// memory-disk mount uses these files as templates.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include "support/qxstream.h"
#include "support/ondisk/psave.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#define PD_HEADER        sizeof(ZRV_PSAVE_HEADER)
#define PD_TEXT_END      ZRV_PSAVE_TEXT_END
#define PD_RECORD_HEAD   sizeof(ZRV_PSAVE_HEAD)
#define PD_VERIFY        1            // cbi->state: check every record, write none
#define PD_WRITE         2            // cbi->state: check and write
#define PD_BAD           3            // a record failed its check: the walk ends

static_assert(PD_RECORD_HEAD == ZRV_SAVED_HEADER && ZRV_PARTINFO_SAVED == ZRV_PSAVE_PARTINFO &&
              ZRV_DISKINFO_SAVED == ZRV_PSAVE_DISKINFO, "the packed records fill the file's places");

static bool usageAsked(void)
{
  return strchr(QxaArg(1), '?') != nullptr || QxaOption(QXA_CUR, '?');
}

// Prints text read from a file: control characters other than line ends
// become '.', so the file cannot move the terminal.
static void printFileText(const char *text)
{
  std::string out;
  for (const char *c = text; *c; c++) {
    u8 ch = (u8)*c;
    out += (ch < 0x20 && ch != '\n') || ch == 0x7F ? '.' : (char)ch;
  }
  QxPrint("%s", out.c_str());
}

// ---------------------------------------------------------------------------
// PSAVE

struct PSAVE_FILE {
  QXSTREAM stream;
  bool     failed;          // a write came back short: disk full or an I/O error
  u32      tables;          // MBR/EBR and LVM records
  u32      boots;           // boot records
  u32      records;         // every record written
};

static ZRV_PSAVE_SEAL *sealOf(u8 *header)
{
  return zrvOnDiskW<ZRV_PSAVE_SEAL>(zrvOnDiskW<ZRV_PSAVE_HEADER>(header, PD_HEADER)->diskInfo, ZRV_PSAVE_DISKINFO);
}

// Writes the header marked as being written: a file the save does not
// finish keeps that mark.
static void startSaveFile(PSAVE_FILE *f, u8 *header)
{
  ZRV_PSAVE_SEAL *seal = sealOf(header);
  seal->state.set(ZRV_PSAVE_WRITING);
  seal->records.set(0);
  if (QxStreamWrite(&f->stream, header, PD_HEADER) != PD_HEADER) f->failed = true;
}

// Once every record is written: the header again, with the record count.
static void sealSaveFile(PSAVE_FILE *f, u8 *header)
{
  if (f->failed) return;
  ZRV_PSAVE_SEAL *seal = sealOf(header);
  seal->state.set(ZRV_PSAVE_SEALED);
  seal->records.set(f->records);
  if (!QxStreamSeek(&f->stream, 0) || QxStreamWrite(&f->stream, header, PD_HEADER) != PD_HEADER) {
    f->failed = true;
  }
}

// Closes the file: 0, or the rc of its failed or short write (112 full,
// 29 else), the file and its system reason kept for the explanation.
static QXRC closeSaveFile(PSAVE_FILE *f, const char *name)
{
  int err = f->failed ? QxStreamTakeError(&f->stream) : 0;
  QxStreamClose(&f->stream);
  if (!f->failed) return 0;
  zrvDevNoteFileError(err, name);
  QXRC rc = zrvDevWriteRc(err);
  return rc != 0 ? rc : ZRV_NOT_WRITTEN;      // a short write has no system reason
}

static void writeRecord(PSAVE_FILE *f, u32 psn, u8 letter, const u8 *sector, const S_PARTINFO *p)
{
  u8 rec[PD_RECORD_HEAD + SECTORSIZE] = {};
  ZRV_PSAVE_HEAD *head = zrvOnDiskW<ZRV_PSAVE_HEAD>(rec, sizeof rec);
  head->psn.set(psn);
  head->count.set(1);
  head->letter = letter;
  head->headRest.set(ZRV_PSAVE_HEAD_REST);
  char name[ZST_NAME_SIZE];
  char text[48];
  zrvSectorTypeAsAscii(letter, name);
  snprintf(text, sizeof text, "%16.16sPSN = 0x%8.8x", name, psn);
  memcpy(head->text, text, strnlen(text, sizeof head->text));
  if (p != nullptr) {
    S_PARTINFO_FILE packed;
    zrvPackPartInfo(p, &packed);
    memcpy(head->partInfo, &packed, sizeof head->partInfo);
  }
  memcpy(rec + PD_RECORD_HEAD, sector, SECTORSIZE);
  if (!f->failed && QxStreamWrite(&f->stream, rec, sizeof rec) != sizeof rec) {
    f->failed = true;
  }
  f->records++;
}

QXRC zrvFdskPsaveSect(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (phase == 1) {
    PSAVE_FILE *f = (PSAVE_FILE *)cbi->partInfo;
    u8 letter = cbi->thisSn == 0 ? ZST_MBR : (u8)(zrvIdentifySector(cbi->thisSn, sector) & 0x7F);
    writeRecord(f, cbi->thisSn, letter, sector, nullptr);
    f->tables++;
    QxPrint("%c", letter);
  }
  return 0;
}

QXRC zrvFdskPsaveBoot(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (phase == 1 && p != nullptr) {
    PSAVE_FILE *f = (PSAVE_FILE *)cbi->partInfo;
    writeRecord(f, cbi->thisSn, ZST_BOOT, sector, p);
    f->boots++;
    QxPrint("b");
  }
  return 0;
}

// The header: text lines, 0x1A at 383, the packed disk record at 384.
static void buildHeader(u8 *buf, u16 disk, const S_DISKINFO *d, const char *description)
{
  memset(buf, 0, PD_HEADER);
  ZRV_PSAVE_HEADER *header = zrvOnDiskW<ZRV_PSAVE_HEADER>(buf, PD_HEADER);
  char text[PD_TEXT_END];
  char when[40];
  time_t now = time(nullptr);
  struct tm tmv {};
  QxLocalTime(now, &tmv);
  strftime(when, sizeof when, "%d-%m-%Y %H:%M:%S", &tmv);
  u16 bps = d->bps ? d->bps : SECTORSIZE;
  double cylMib = d->cylSize ? (double)bps * d->cylSize / 1048576.0 : 0.0;
  if (d->cylSize > 100) {
    cylMib -= 0.05;
  }
  char size[80] = "";
  zrvtrSizeBps(size, "size : ", d->disksects, zrvtGetSectorSize(zrvtGetDefaultStore()), "");
  int n = snprintf(text, sizeof text,
                   "Saved disk sectors (MBR, EBR, BOOTREC%s LVM)\r\n"
                   "%s; version %s %s\r\n"
                   "PSAVE disk:%u on %s with %u partitions, %u primary\r\n"
                   "Geo Cyl:%5u H:%3u S:%2u = %4.2lf Mb %s\r\n",
                   zrva->lvmPresent ? " and" : ", no", ZRV_SYSNAME, ZRV_VERSION, __DATE__, disk, when,
                   d->partitions, d->primaries, d->cylinders, d->heads, d->sectors, cylMib, size);
  if (n < 0 || (size_t)n >= sizeof text) {
    n = (int)strlen(text);
  }
  // The description is cut so that its line end and the marker still fit.
  size_t room = sizeof text - (size_t)n;
  snprintf(text + n, room, "%.*s\r\n\r\n\x1A", room > 7 ? (int)(room - 7) : 0, description);
  memcpy(header->text, text, strlen(text));
  header->eof = 0x1A;
  S_DISKINFO_FILE packed;
  zrvPackDiskInfo(d, &packed);
  memcpy(header->diskInfo, &packed, sizeof header->diskInfo);
}

QXRC zrvSavePartInfo(u16 disk, const char *baseName, const char *description)
{
  QxTraceScope trace("zrvSavePartInfo");
  char name[QX_PATH_SIZE];
  if ((size_t)snprintf(name, sizeof name, "%s.pd%u", baseName, disk) >= sizeof name) {
    QxPrint("Destination file '%s' cannot be created\n", baseName);
    return trace.rc(2);
  }
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  // the records hold 512-byte sectors: a file of wider ones would not restore
  if (d != nullptr && d->bps != 0 && d->bps != SECTORSIZE) {
    QxPrint("\nDisk %hu has %u bytes per sector, a save file holds sectors of %u bytes: nothing saved\n", disk,
            d->bps, SECTORSIZE);
    return trace.rc(ZRV_BAD_VALUE);
  }
  PSAVE_FILE f{};
  if (QxStreamOpen(&f.stream, name, QXS_CREATE) != 0) {
    char vis[QX_PATH_SIZE];
    QxPrint("Destination file '%s' cannot be created\n", zrvVisibleName(vis, sizeof vis, name));
    return trace.rc(2);
  }
  if (d == nullptr) {
    QxStreamClose(&f.stream);
    return trace.rc(0);
  }
  QxPrint("\nSaving for disk%2u : ", disk);
  u8 header[PD_HEADER];
  buildHeader(header, disk, d, description);
  startSaveFile(&f, header);
  S_CBINFO cbi{};
  cbi.disknr = disk;
  cbi.Flag = 1;
  cbi.partInfo = &f;
  cbi.Related = zrva->lvmPresent ? 1 : 0;
  cbi.Option = zrva->lvmPresent ? 1 : 0;
  // An unreadable sector (a boot record past the disk's end among them) is
  // left out and named; the file keeps the rest and restores.
  cbi.passUnread = 1;
  QXRC rc = zrvItteratePlvm(zrvFdskPsaveSect, &cbi);
  if (rc == 0) {
    cbi.Related = 0;
    cbi.useBootSector = 1;
    cbi.disknr = disk;
    rc = zrvItteratePart(zrvFdskPsaveBoot, &cbi);
  }
  if (rc == 0) sealSaveFile(&f, header);        // a failed pass leaves its file unsealed
  QXRC written = closeSaveFile(&f, name);
  QxPrint("  done saving.\nSectors saved are : %u MBR/EBR or LVM and %u boot sectors in '%s'\n", f.tables,
          f.boots, name);
  if (written != 0) {
    QxPrint("Writing '%s' failed (disk full ?), the file is not complete\n", name);
    return trace.rc(written);
  }
  if (rc == 0 && cbi.unreadRc != 0) {
    QxPrint("Sectors that could not be read are not in '%s'\n", name);
    rc = cbi.unreadRc;
  }
  return trace.rc(rc);
}

// The old contents of sectors that a failed command could not write back,
// in a new save file "zarvo-undo-N.pdD" that PRESTORE writes back.
QXRC zrvSaveUndoFile(u16 disk, const ZRV_UNDO_SECTOR *sectors, u32 count, char *name, size_t size)
{
  QxTraceScope trace("zrvSaveUndoFile");
  for (u32 i = 0; i < count; i++) {
    if (sectors[i].data.size() != SECTORSIZE) return trace.rc(ZRV_BAD_VALUE);   // records hold 512 bytes
  }
  PSAVE_FILE f{};
  bool open = false;
  for (u32 n = 1; n < 1000 && !open; n++) {
    if ((size_t)snprintf(name, size, "zarvo-undo-%u.pd%u", n, disk) >= size) return trace.rc(ZRV_BAD_VALUE);
    open = QxStreamOpen(&f.stream, name, QXS_CREATE_NEW) == 0;
  }
  if (!open) return trace.rc(ZRV_CREATE_FAILED);
  S_DISKINFO none{};
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  u8 header[PD_HEADER];
  buildHeader(header, disk, d ? d : &none, "sectors a failed command could not write back");
  startSaveFile(&f, header);
  for (u32 i = 0; i < count; i++) {
    u8 copy[SECTORSIZE];
    memcpy(copy, sectors[i].data.data(), sizeof copy);
    // the kinds PRESTORE checks by their contents keep their letter; what
    // else the undo kept is named by none (its kind depends on the mode)
    u8 letter = sectors[i].psn == 0 ? ZST_MBR : (u8)(zrvIdentifySector(sectors[i].psn, copy) & 0x7F);
    if (sectors[i].psn != 0 && (letter == 0 || strchr("eblL", letter) == nullptr)) letter = ZST_UNKNOWN;
    writeRecord(&f, sectors[i].psn, letter, sectors[i].data.data(), nullptr);
  }
  sealSaveFile(&f, header);
  return trace.rc(closeSaveFile(&f, name));
}

QXRC zrvFdskCmdPsave(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 3 || usageAsked() || QxaArgEmpty(2)) {
    QxPrint("\nSave contents of all partition-table and LVM sectors to one or more files\n");
    QxPrint("\n Usage: %s  disknr | . | *  filename  [descr]\n\n", word);
    QxPrint("   disknr    = disk-number, '.' for current or '*' for all disks\n"
            "   filename  = base name for psave file(s) to be saved\n"
            "   descr     = one line description, to be added to the files\n");
    return usageAsked() || !QxaArgEmpty(2) ? 0 : ZRV_BAD_VALUE;
  }
  if (!QxFnameNamesFile(QxaArg(2))) return ZRV_BAD_FILENAME;
  u16 disk = zrvParseDiskSpec(QxaArg(1));
  char description[QXA_COMMENT];
  QxaGetArgString(QXA_CUR, 2, 0, sizeof description, description);
  QXRC rc = 0;
  if (disk == ZRV_ALL_DISKS) {
    for (u16 n = 1; n <= zrvPartitionableDisks(); n++) {
      rc = zrvSavePartInfo(n, QxaArg(2), description);
    }
  } else if (disk == 0 || disk > zrvPartitionableDisks()) {
    QxPrint("Invalid disk number: %u\n", disk);
    rc = ZRV_BAD_VALUE;
  } else {
    rc = zrvSavePartInfo(disk, QxaArg(2), description);
  }
  return rc;
}

// ---------------------------------------------------------------------------
// PRESTORE

struct PRESTORE_FILE {
  FILE       *file;
  const char *name;
  u32         disksects;      // sectors of the target disk
  u32         records;        // records read so far
  u32         written;
  bool        noTable;        // saved from a disk without partitions
};

// The file being restored: the iterator hands the operation the callback
// record only, whose partInfo is the open file.
static PRESTORE_FILE *restoring = nullptr;

// A record fit to be written: one sector, inside the disk, the MBR record
// at sector 0 and nowhere else, and content of the record's kind.
static bool recordOk(const u8 *sector, const ZRV_PSAVE_HEAD *head, const PRESTORE_FILE *pf, char *why, size_t size)
{
  u32 psn = head->psn.get();
  u32 count = head->count.get();
  u8 letter = head->letter;
  if (count != 1) {
    snprintf(why, size, "sector count %u", count);
    return false;
  }
  if (psn >= pf->disksects) {
    snprintf(why, size, "sector 0x%8.8x beyond the disk", psn);
    return false;
  }
  if ((psn == 0) != (letter == ZST_MBR)) {
    snprintf(why, size, "type '%c' at sector 0x%8.8x", isprint(letter) ? letter : '.', psn);
    return false;
  }
  u8 copy[SECTORSIZE];
  memcpy(copy, sector, sizeof copy);
  u8 found = (u8)(zrvIdentifySector(psn, copy) & 0x7F);
  bool kind;
  switch (letter) {
  case ZST_MBR:
    // a disk without partitions has its first sector saved as it was
    kind = zrvHasTableSignature(sector) || pf->noTable;
    break;
  case ZST_UNKNOWN:
    kind = true;                         // a sector the undo of a failed command kept, as it was
    break;
  default:
    // the letter the save gave the sector by its contents (a deleted
    // volume's signature, a cleared or unused track end among them)
    kind = letter != 0 && found == letter;
    break;
  }
  if (!kind) {
    snprintf(why, size, "type '%c' at sector 0x%8.8x does not match its contents", isprint(letter) ? letter : '.',
             psn);
  }
  return kind;
}

QXRC zrvRestorePsaveD(u8 *sector, u8 *headBytes, S_CBINFO *cbi)
{
  const ZRV_PSAVE_HEAD *head = zrvOnDisk<ZRV_PSAVE_HEAD>(headBytes, ZRV_SAVED_HEADER);
  PRESTORE_FILE *pf = restoring;
  if (pf == nullptr || cbi->state == PD_BAD) {
    return ZRV_INCONSISTENT;
  }
  pf->records++;
  char why[120];
  if (!recordOk(sector, head, pf, why, sizeof why)) {
    char vis[QX_PATH_SIZE];
    QxPrint("\nRecord %u of '%s' is damaged: %s\n", pf->records, zrvVisibleName(vis, sizeof vis, pf->name), why);
    cbi->state = PD_BAD;
    return ZRV_INCONSISTENT;
  }
  u8 letter = head->letter;
  // "s" selects the signature sectors, as the usage says, of volumes and
  // of deleted ones; the records keep their letters
  bool signature = (letter == ZST_LVSIG || letter == 'B') && strchr(cbi->pname, 's') != nullptr;
  bool wanted = cbi->pname[0] == 0 || strcmp(cbi->pname, "*") == 0 || strchr(cbi->pname, (char)letter) != nullptr ||
                signature;
  if (!wanted || cbi->state == PD_VERIFY) {
    return 0;
  }
  u32 psn = head->psn.get();
  char text[sizeof head->text + 1] = "";
  memcpy(text, head->text, sizeof head->text);
  char vis[40];
  zrvVisibleName(vis, sizeof vis, text);
  if (cbi->verbose) {
    QxPrint("\n");
    u8 copy[SECTORSIZE];
    memcpy(copy, sector, sizeof copy);
    (void)zrvDisplaySector(psn, 0, copy);   // a display: it shows its own errors
    QxPrint("\n");
  }
  if (letter == ZST_MBR && !zrvHasTableSignature(sector)) {
    QxPrint("The disk was saved without a partition table: sector 0 is restored as it was\n");
  }
  QxPrint("Sector to restore : %s%14.14s%s at PSN: 0x%s%8.8x%s  ", CBC, vis, CNN, CBG, psn, CNN);
  QXRC rc = 0;
  if (!cbi->noWrite) {
    bool ask = !zrva->batch && !(QxaOption(QXA_CUR, 'c') && !QxaOptionYes(QXA_CUR, 'c'));
    if (!ask || QxConfirm(0, "%14.14s at PSN: 0x%8.8x\n\nRestore this sector ? [Y/N] : ", vis, psn)) {
      u32 store = zrvtGetDefaultStore();
      if (!zrvtCheckWriteAccess(store)) {
        rc = ZRV_READ_ONLY;
      } else {
        rc = zrvtWritePsn(store, psn, 1, sector);
      }
      if (rc != 0) {
        QxPrint("\nWrite failed, PSN : 0x%8.8X", psn);
        cbi->state = PD_BAD;
      } else {
        pf->written++;
        zrvTablesWritten++;
        if (ask) {
          QxPrint("\nSector contents written to 0x%8.8X", psn);
        }
      }
    }
  }
  QxPrint("\n");
  return rc;
}

// A file restores only whole: one its save did not finish, or one cut after
// a record, would put part of a disk's tables on a disk.
static bool fileComplete(u8 *header, u32 records, const char *vis)
{
  const ZRV_PSAVE_SEAL *seal = sealOf(header);
  u32 state = seal->state.get();
  if (state == ZRV_PSAVE_WRITING) {
    QxPrint("Nothing restored from '%s': its save did not finish, the file is not complete\n", vis);
    return false;
  }
  if (state == ZRV_PSAVE_SEALED && seal->records.get() != records) {
    QxPrint("Nothing restored from '%s': it holds %u of the %u records saved, the file is cut\n", vis, records,
            seal->records.get());
    return false;
  }
  return true;
}

// Runs the records of the open file through the restore operation.
[[nodiscard]] static QXRC walkRecords(PRESTORE_FILE *pf, S_CBINFO *cbi, u32 state)
{
  if (fseek(pf->file, PD_HEADER, SEEK_SET) != 0) {
    return ZRV_INCONSISTENT;
  }
  cbi->state = state;
  pf->records = 0;
  restoring = pf;
  QXRC rc = zrvItteratePsaved(zrvRestorePsaveD, cbi);
  restoring = nullptr;
  return cbi->state == PD_BAD ? (rc ? rc : ZRV_INCONSISTENT) : rc;
}

// A name with an extension of its own is taken as it stands; a dot in one
// of its folders is no extension ("old.d/backup" is backup.pdN in old.d).
static bool hasExtension(const char *name)
{
  const char *base = QxGetBaseName(name);
  return strchr(base ? base : name, '.') != nullptr;
}

QXRC zrvRestorePartInfo(u16 disk, const char *fileName, const char *types)
{
  QxTraceScope trace("zrvRestorePartInfo");
  char name[QX_PATH_SIZE];
  if (hasExtension(fileName)) {
    snprintf(name, sizeof name, "%s", fileName);
  } else {
    snprintf(name, sizeof name, "%s.pd%u", fileName, disk);
  }
  char vis[QX_PATH_SIZE];
  zrvVisibleName(vis, sizeof vis, name);
  FILE *file = QxFopenNoWait(name, "rb");
  if (file == nullptr) {
    QxPrint("Source file '%s' cannot be read\n", vis);
    return trace.rc(2);
  }
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr || zrvSelectDisk(disk, 0, 0) != 0) {
    QxPrint("Specified physical disk %u cannot be accessed\n", disk);
    fclose(file);
    return trace.rc(ZRV_NOT_FOUND);
  }
  u32 store = zrvtGetDefaultStore();
  u16 bps = zrvtGetSectorSize(store);
  u32 disksects = sti[store].Sectors ? sti[store].Sectors : d->disksects;
  PRESTORE_FILE pf{file, name, disksects, 0, 0, false};
  S_CBINFO cbi{};
  cbi.noWrite = QxaOption(QXA_CUR, 'l');
  cbi.verbose = QxaOption(QXA_CUR, 'v');
  cbi.partInfo = file;
  cbi.disknr = disk;
  snprintf(cbi.pname, sizeof cbi.pname, "%s", types ? types : "");
  const char *action = cbi.noWrite ? "Display" : "Restore";

  u8 header[PD_HEADER];
  if (fread(header, 1, sizeof header, file) != sizeof header) {
    QxPrint("Source file '%s' is no partition save file\n", vis);
    fclose(file);
    return trace.rc(ZRV_INCONSISTENT);
  }
  S_DISKINFO_FILE savedDisk{};
  memcpy(&savedDisk, zrvOnDisk<ZRV_PSAVE_HEADER>(header, PD_HEADER)->diskInfo, ZRV_PSAVE_DISKINFO);
  pf.noTable = savedDisk.partitions == 0;
  char text[PD_TEXT_END + 1];
  memcpy(text, header, PD_TEXT_END);
  text[PD_TEXT_END] = 0;
  for (char *c = text; *c; c++) {
    if (*c == 0x1A) *c = 0;
    else if (*c == '\r') *c = ' ';
  }
  const char *saved = strstr(text, "PSAVE ");
  saved = saved ? saved + 6 : text + 76;
  QxPrint("\n====== Saved disk info description ====== (%s%s%s)\n\n", CBG, vis, CNN);
  printFileText(text);
  QxPrint("------ To be restored on current disk %hu with geometry:\n", disk);
  QxPrint("Geo Cyl:%5u H:%3u S:%2u  Bps:%u  Sectors: 0x%8.8x\n", zrvtGeoCylinders(store), zrvtGeoHeads(store),
          zrvtGeoSectors(store), bps, disksects);
  QxPrint("====== %s    : %s", action, cbi.noWrite || zrva->batch ? "above file\n" : "");
  if (bps != SECTORSIZE) {
    QxPrint("\nDisk %hu has %u bytes per sector, the file holds sectors of %u bytes\n", disk, bps, SECTORSIZE);
    fclose(file);
    return trace.rc(ZRV_BAD_VALUE);
  }
  // sector numbers of a disk with wider sectors would land elsewhere here
  if (savedDisk.bps != 0 && savedDisk.bps != SECTORSIZE) {
    QxPrint("\nThe file was saved from a disk of %u bytes per sector, its sector numbers do not fit disk %hu\n",
            savedDisk.bps, disk);
    fclose(file);
    return trace.rc(ZRV_BAD_VALUE);
  }
  QXRC rc = walkRecords(&pf, &cbi, PD_VERIFY);
  if (rc != 0) {
    QxPrint("Nothing restored from '%s': it holds a damaged record\n", vis);
    fclose(file);
    return trace.rc(rc);
  }
  if (!fileComplete(header, pf.records, vis)) {
    fclose(file);
    return trace.rc(ZRV_INCONSISTENT);
  }
  if (!cbi.noWrite && (zrvtGetReadOnly(store, nullptr) || !zrvtCheckWriteAccess(store))) {
    QxPrint("Nothing restored from '%s': the disk is read-only\n", vis);
    fclose(file);
    return trace.rc(ZRV_READ_ONLY);
  }
  if (!cbi.noWrite && !zrva->batch) {
    char line[80];
    snprintf(line, sizeof line, "%.60s", saved);
    char *end = strpbrk(line, "\n");
    if (end) *end = 0;
    char lvis[80];
    if (!QxConfirm(0, "Was %s%s sectors from %s to %s disk %hu ?  [Y/N] : ",
                   zrvVisibleName(lvis, sizeof lvis, line), action, vis,
                   zrvDid2DiskType(disk) == 'v' ? "VIRTUAL" : "physical", disk)) {
      QxPrint("Skipped %s of partition info from %s\n", action, vis);
      fclose(file);
      return trace.rc(0);
    }
  }
  QxPrint("\n");
  rc = walkRecords(&pf, &cbi, PD_WRITE);
  fclose(file);
  return trace.rc(rc);
}

// The N of a file name ending in ".pdN" (its own name, not its folders).
static u16 diskOfFileName(const char *name)
{
  const char *base = QxGetBaseName(name);
  const char *dot = base ? strrchr(base, '.') : nullptr;
  if (dot == nullptr || strncasecmp(dot + 1, "pd", 2) != 0 || !isdigit((u8)dot[3])) {
    return 0;
  }
  unsigned long n = strtoul(dot + 3, nullptr, 10);
  return n > 0 && n < ZRV_BAD_DISKNR ? (u16)n : 0;
}

QXRC zrvFdskCmdPrestore(const char *word)
{
  if (QxaGetArgc(QXA_CUR) < 3 || usageAsked() || QxaArgEmpty(2)) {
    QxPrint("\nRestore file with partition-table and LVM sectors info from specified file(s)\n");
    QxPrint("\n Usage: %s  disknr | . | *  filename  [types]\n\n", word);
    QxPrint("   disknr    = disk-number, or symbolic value:\n"
            "                    .  = Current disk\n"
            "                    *  = ALL disks when no file extension present\n"
            "                    *  = SAME disk as file with a file extension\n"
            "   filename  = name for psave file(s) to be restored\n"
            "   types     = only restore sectors of specified types:\n"
            "                    r  = Master boot record\n"
            "                    e  = Extended boot records\n"
            "                    b  = Filesystem boot records\n"
            "                    l  = LVM information sectors\n"
            "                    s  = LVM signature   sectors\n"
            "   options:  -c- = confirm file only, not each sector\n"
            "             -v  = verbose display and prompting\n"
            "             -l  = list sectors only (no write back)\n");
    QxPrint("\n To restore a file to a different disk, specify the NEW TARGET as disknr,\n"
            " and the ORIGINAL SOURCE as file extention. Example (disk 1 file to disk 3):\n\n"
            "         prestore 3 test.PD1\n");
    return usageAsked() || !QxaArgEmpty(2) ? 0 : ZRV_BAD_VALUE;
  }
  u16 disk = zrvParseDiskSpec(QxaArg(1));
  const char *file = QxaArg(2);
  const char *types = QxaArg(3);
  u16 disks = zrvPartitionableDisks();
  u32 written = zrvTablesWritten;
  QXRC rc = 0;
  if (disk == ZRV_ALL_DISKS && (!hasExtension(file) || strstr(file, ".*") != nullptr)) {
    char stem[QX_PATH_SIZE];
    snprintf(stem, sizeof stem, "%s", file);
    char *star = strstr(stem, ".*");
    if (star != nullptr) {
      *star = 0;
    }
    for (u16 n = 1; n <= disks && !QxAbort(); n++) {
      rc = zrvRestorePartInfo(n, stem, types);
    }
  } else {
    if (disk == ZRV_ALL_DISKS) {
      disk = diskOfFileName(file);
    }
    if (disk == 0 || disk > disks) {
      QxPrint("Invalid disk number: %u\n", disk);
      rc = ZRV_BAD_VALUE;
    } else {
      rc = zrvRestorePartInfo(disk, file, types);
    }
  }
  if (zrvTablesWritten != written) {
    zrvDropDiskInfo();
  }
  return rc;
}
