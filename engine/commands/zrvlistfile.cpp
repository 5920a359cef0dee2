// Sector list files: the .lsn text file of sector numbers and the optional
// data file with the contents of the listed sectors, in list order.
#include "engine/commands/zrvcommands.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <strings.h>
#include <system_error>
#include <vector>

#define ZRV_LSN_LINE   260        // a line of the lsn file: at most 259 characters
#define ZRV_RUN_MAX    RBUFSECTORS
// The first line of an lsn file whose entries are packed directory-entry
// references; readers that do not know it skip it as a line without a number.
#define ZRV_LSN_PACKED "; packed directory-entry references"

namespace {

// Created or emptied; never through a symbolic link.
FILE *openWrite(const char *name)
{
  return QxCreateFileNoFollow(name);
}

// Closes the file; false when data still buffered could not be written.
[[nodiscard]] bool closeWrite(FILE *f)
{
  bool ok = fflush(f) == 0 && !ferror(f);
  return fclose(f) == 0 && ok;
}

u32 listCount(void) { return zrva->snlist ? zrva->snlist[0] : 0; }

// A write to a host file failed part way (disk full, size limit).
[[nodiscard]] QXRC writeFailed(const char *kind, const char *name, int err)
{
  QxPrint("\nError writing %s : '%s', the file is incomplete (%s)\n", kind, name,
          err ? strerror(err) : "write failed");
  // the explanation names the file, not a sector of the store
  if (err) zrvDevNoteFileError(err, name);
  return ZRV_NOT_WRITTEN;
}

// The number of consecutive list entries from index i (1-based) that are
// consecutive sectors, at most `limit`. A run ends at the store's end: the
// store cuts a read there and answers success, so a sector past it is taken
// alone and fails as such.
u32 runLength(u32 store, const u32 *list, u32 i, u32 count, u32 limit)
{
  u32 n = 1;
  const u64 first = zrvListSector(list[i]);
  const u64 end = zrvtGetLogicalSize(store);
  if (first >= end) return 1;
  while (n < limit && i + n <= count && zrvListSector(list[i + n]) == first + n && first + n < end) n++;
  return n;
}

bool hasObject(u32 store)
{
  return sti[store].storeType != ZRV_ST_UNUSED;
}

[[nodiscard]] QXRC noObject(u32 store)
{
  zrvNoObjectMessage(store, "import/export!");
  return ZRV_FAILED;
}

[[nodiscard]] QXRC exportData(const char *dataName)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  u32 count = listCount();
  const u32 *list = zrva->snlist;
  if (!hasObject(store)) return noObject(store);
  FILE *f = openWrite(dataName);
  if (f == nullptr) {
    QxPrint("Error opening data-file : '%s' for write\n", dataName);
    return 110;
  }
  QxPrint("\nExporting data to : %s, press <Esc> to abort.\n", dataName);
  bool verbose = zrva->Verbosity != 0;
  time_t started = time(nullptr);
  if (verbose) zrvProgressInit(0, count, true, "Exported", true);
  QXRC rc = 0;
  u32 done = 0;
  for (u32 i = 1; i <= count && rc == 0 && !QxAbort(); ) {
    u32 n = runLength(store, list, i, count, ZRV_RUN_MAX);
    u32 lsn = zrvListSector(list[i]);
    rc = zrvtRead(store, lsn, n, rbuf);
    if (rc != 0) {
      zrvLsx("\nError reading LSN : ", lsn, CBR, "");
      QxPrint(", data export stopped\n");
      break;
    }
    size_t bytes = (size_t)n * bps;
    errno = 0;
    if (fwrite(rbuf, 1, bytes, f) != bytes) {
      int err = errno;
      fclose(f);
      return writeFailed("data-file", dataName, err);
    }
    if (verbose) zrvProgressShow(lsn, n, true);
    i += n;
    done += n;
  }
  errno = 0;
  if (!closeWrite(f)) return writeFailed("data-file", dataName, errno);
  if (verbose) {
    QxPrint("\n\n");
    zrvProgressTerm();
    zrvDisplayThroughput(started, done, (u16)bps);
  }
  return rc;
}

// A value of a line of the lsn file, or of a line that 'list' printed.
// false for lines that hold no number; `bad` is set for lines that are too
// short for their form or hold no valid 32-bit value.
bool lineValue(const char *line, size_t len, u32 *value, bool *bad)
{
  *bad = false;
  const char *text;
  if (line[0] == '0') {
    text = line;
  } else if (line[0] == '.') {
    // the value follows the decimal one (-v) or the distance column (-s,
    // no '=' at 7, its ':' at 18): at 9 those columns would be read as it.
    // From index 100000 on the index has six digits: every column one on.
    size_t digits = 0;
    while (1 + digits < len && isdigit((u8)line[1 + digits])) digits++;
    const size_t w = digits > 5 ? digits - 5 : 0;
    if (len > 29 + w && line[29 + w] == '=') text = line + 20 + w;
    else if (len > 20 + w && line[7 + w] != '=' && line[18 + w] == ':') text = line + 20 + w;
    else if (len > 9 + w) text = line + 9 + w;
    else { *bad = true; return false; }
  } else {
    return false;
  }
  while (*text == ' ') text++;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 16);
  // a value stands alone: "36.4 MiB" of a display line is no sector 0x36,
  // nor is "0-1", "01O0" or "044 55" of an lsn line the sector before the
  // first character that is not a digit
  const char *after = end;
  if (line[0] != '.') after += strspn(after, " \t");
  const bool alone = *after == 0 || (line[0] == '.' && *after == ' ');
  if (end == text || errno != 0 || v > 0xFFFFFFFFull || !alone) {
    *bad = true;
    return false;
  }
  *value = (u32)v;
  return true;
}

// One line of the lsn file without its end, read whole whatever bytes it
// holds; `longer` when it does not fit the buffer or holds a zero byte.
// false at the end of the file or a read error (ferror tells).
bool readLine(FILE *f, char *line, size_t size, size_t *len, bool *longer)
{
  *len = 0;
  *longer = false;
  errno = 0;
  int c = fgetc(f);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = fgetc(f)) {
    if (c == 0 || *len + 1 >= size) *longer = true;
    else line[(*len)++] = (char)c;
  }
  line[*len] = 0;
  return !ferror(f);
}

[[nodiscard]] QXRC importData(const char *lsnName, const char *dataName)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  u32 count = listCount();
  const u32 *list = zrva->snlist;
  FILE *f = QxFopenNoWait(dataName, "rb");
  if (f == nullptr) {
    QxPrint("\nError opening data-file : '%s' for read\n", dataName);
    return 110;
  }
  struct Closer { FILE *f; ~Closer() { fclose(f); } } closer{f};
  if (!hasObject(store)) return noObject(store);

  u64 size = 0;
  if (!QxFileSize(dataName, &size) || size < (u64)count * bps) {
    QxPrint("\nData-file '%s' holds %llu bytes, %u sectors of %u bytes need %llu\n", dataName,
            (unsigned long long)size, count, bps, (unsigned long long)count * bps);
    return ZRV_INCONSISTENT;
  }
  if (zrvtGetReadOnly(store, nullptr)) {
    QxPrint("\nThe current store is read-only, nothing imported from '%s'\n", dataName);
    return ZRV_READ_ONLY;
  }
  if (!zrva->batch) {
    char sizeText[64] = "";
    char descr[ZRV_DESCR_SIZE];
    zrvtrSizeBps(sizeText, "", count, (u16)bps, "");
    if (!QxConfirm(5007, "Write %s sectors from data-file %s\nto %s\nusing the sectornumbers from %s ? [Y/N] : ",
                   sizeText, dataName, zrvtStoreDescription1(store, descr), lsnName)) {
      QxPrint("\nImport from '%s' aborted, no changes made\n", dataName);
      return 0;
    }
  }
  if (!zrvtCheckWriteAccess(store)) return 0;

  QxPrint("\nImporting    from : %s, press <Esc> to abort.\n", dataName);
  bool verbose = zrva->Verbosity != 0;
  time_t started = time(nullptr);
  if (verbose) zrvProgressInit(0, count, true, "Imported", true);
  QXRC rc = 0;
  u32 done = 0;
  for (u32 i = 1; i <= count && rc == 0 && !QxAbort(); ) {
    u32 n = runLength(store, list, i, count, ZRV_RUN_MAX);
    u32 lsn = zrvListSector(list[i]);
    size_t bytes = (size_t)n * bps;
    if (fread(rbuf, 1, bytes, f) != bytes) {
      QxPrint("\nData-file '%s' ended early, at entry .%u\n", dataName, i - 1);
      rc = ZRV_INCONSISTENT;
      break;
    }
    rc = zrvtWrite(store, lsn, n, rbuf);
    if (rc != 0) {
      zrvLsx("\nError writing LSN : ", lsn, CBR, "");
      QxPrint(", import stopped\n");
      break;
    }
    if (verbose) zrvProgressShow(lsn, n, true);
    i += n;
    done += n;
  }
  if (verbose) {
    QxPrint("\n\n");
    zrvProgressTerm();
    zrvDisplayThroughput(started, done, (u16)bps);
  }
  return rc;
}

// The .lsn files of the working directory, listed without a shell.
void listLsnFiles(void)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<std::string> lines;
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < 5 || strcasecmp(name.c_str() + name.size() - 4, ".lsn") != 0) continue;
    std::error_code e2;
    if (!it->is_regular_file(e2)) continue;
    u64 size = it->file_size(e2);
    std::string shown;
    for (char c : name) shown += QxPrintable(c);
    char line[400];
    snprintf(line, sizeof line, " %12llu  %s\n", (unsigned long long)size, shown.c_str());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end(), [](const std::string &a, const std::string &b) {
    return a.substr(15) < b.substr(15);
  });
  for (const std::string &l : lines) QxPrint("%s", l.c_str());
}

}  // namespace

bool zrvDataFileName(const char *lsnName, const char *given, char *out, size_t size)
{
  const char *base = lsnName;
  for (const char *p = lsnName; *p; p++) {
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  }
  const char *dot = strrchr(base, '.');
  const char *ext = dot ? dot + 1 : "";
  char defExt[8] = "bin";
  if (strlen(ext) == 3 && isdigit((u8)ext[2])) {
    if (isdigit((u8)ext[1])) snprintf(defExt, sizeof defExt, "b%c%c", ext[1], ext[2]);
    else snprintf(defExt, sizeof defExt, "bn%c", ext[2]);
  }
  std::string name;
  if (given && given[0]) {
    name = given;
  } else {
    const char *first = strchr(base, '.');
    name.assign(lsnName, first ? (size_t)(first - lsnName) : strlen(lsnName));
  }
  if (name.size() + 5 > size) return false;
  snprintf(out, size, "%s", name.c_str());
  QxFnameExtension(out, defExt);
  return true;
}

// The sector of a directory-entry reference holds other entries too: its
// data is not the entry's, and writing it back would overwrite them.
QXRC zrvPackedListRefused(const char *consequence)
{
  QxPrint("\nThe sector list holds directory-entry references, not sectors: %s.\n", consequence);
  return ZRV_BAD_VALUE;
}

namespace {

// The data file named as the lsn file just written (the same name, a name
// the system folds onto it): its sectors would replace the list.
[[nodiscard]] bool dataIsLsnFile(const char *lsnName, const char *dataName)
{
  if (!QxSameFile(lsnName, dataName)) return false;
  QxPrint("\nData-file '%s' is the lsn-file '%s': no sector data exported\n", dataName, lsnName);
  return true;
}

}  // namespace

QXRC zrvExportSectorList(const char *lsnName, const char *dataName)
{
  QxTraceScope trace("zrvExportSectorList");
  if (dataName && dataName[0] && zrvListPacked()) {
    QXRC rc = zrvPackedListRefused("no sector data exported");
    return trace.rc(rc);
  }
  u32 count = listCount();
  FILE *f = openWrite(lsnName);
  if (f == nullptr) {
    QxPrint("Error opening lsn-file : '%s' for write\n", lsnName);
    return trace.rc(110);
  }
  QxPrint("Writing LSNs  to  : %s, press <Esc> to abort.\n", lsnName);
  u32 written = 0;
  // the reason of the first write that failed, whether a line or the close
  int err = 0;
  errno = 0;
  if (zrvListPacked() && fprintf(f, "%s\n", ZRV_LSN_PACKED) < 0) err = errno;
  for (u32 i = 1; err == 0 && i <= count && !QxAbort(); i++, written++) {
    errno = 0;
    if (fprintf(f, "0%X\n", zrva->snlist[i]) < 0) err = errno ? errno : EIO;
  }
  bool ok = !ferror(f);
  errno = 0;
  if (!closeWrite(f) || !ok) {
    if (err == 0) err = errno;
    QXRC rc = writeFailed("lsn-file", lsnName, err);
    return trace.rc(rc);
  }
  QxPrint("\nFinished writing %u LSN(s) to %s\n", written, lsnName);
  QXRC rc = 0;
  if (dataName && dataName[0] && !QxAbort()) {
    rc = dataIsLsnFile(lsnName, dataName) ? ZRV_BAD_VALUE : exportData(dataName);
  }
  return trace.rc(rc);
}

QXRC zrvImportSectorList(const char *lsnName, const char *dataName)
{
  QxTraceScope trace("zrvImportSectorList");
  // a folder opens for reading on some systems and then reads as an empty
  // file: the list would be emptied by a file that is not there
  std::error_code ec;
  FILE *f = std::filesystem::is_directory(lsnName, ec) ? nullptr : QxFopenNoWait(lsnName, "rb");
  if (f == nullptr) {
    QxPrint("Error opening lsn-file : '%s' for read\n", lsnName);
    return trace.rc(110);
  }
  QXRC rc = zrvInitList(0, "-w", "-d");
  if (rc != 0) {
    fclose(f);
    return trace.rc(rc);
  }
  QxPrint("Reading LSNs from : %s, press <Esc> to abort.\n", lsnName);
  char line[ZRV_LSN_LINE];             // 259 characters and the ending zero
  u32 skipped = 0;
  bool full = false;
  bool packed = false;
  size_t len = 0;
  bool longer = false;
  while (!QxAbort() && readLine(f, line, sizeof line, &len, &longer)) {
    if (longer) {
      // longer than a line may be, or holding a zero byte: no piece counts
      skipped++;
      continue;
    }
    while (len > 0 && line[len - 1] == '\r') line[--len] = 0;
    u32 value = 0;
    bool bad = false;
    if (listCount() == 0 && strcmp(line, ZRV_LSN_PACKED) == 0) {
      packed = true;
      continue;
    }
    if (!lineValue(line, len, &value, &bad)) {
      if (bad) skipped++;
      continue;
    }
    if (zrvAdd2List(value, 0, 0) != 0) {
      full = true;
      break;
    }
  }
  const int readErr = ferror(f) ? (errno ? errno : EIO) : 0;
  fclose(f);
  zrvSetListPacked(packed);
  QxPrint("\nFinished reading %u LSN(s) from %s\n", listCount(), lsnName);
  if (skipped) QxPrint("Skipped lines     : %u, too short, too long or without a valid number\n", skipped);
  if (full) QxPrint("Import aborted, size of internal list exceeded\n");
  if (readErr) {
    // the list holds what was read before the error, as after Escape
    QxPrint("\nError reading lsn-file : '%s', the list is incomplete (%s)\n", lsnName, strerror(readErr));
    errno = readErr;
    return trace.rc(QxRcFromErrno());
  }
  if (dataName && dataName[0] && !QxAbort()) {
    rc = packed ? zrvPackedListRefused("no sector data imported") : importData(lsnName, dataName);
  }
  return trace.rc(rc);
}

namespace {

[[nodiscard]] QXRC listFileCommand(bool exporting)
{
  const char *w = QxaArg(0);
  bool help = QxaOption(QXA_CUR, '?');
  if (help || QxaGetArgc(QXA_CUR) != 2 || QxaArgEmpty(1)) {
    QxPrint("%s the sectorlist, optionaly including the data\n", w);
    QxPrint("\n Usage:  %s  fname  [-d]\n\n   fname = filename to receive (ASCII) sectornumbers\n"
            "   -d    = %s sector-contents to/from 'fname.bin'\n", w, w);
    if (help) return 0;
    QxPrint("\nNo %s file specified (.lsn), present ones are:\n", w);
    listLsnFiles();
    return QxaGetArgc(QXA_CUR) > 2 || QxaArgEmpty(1) ? ZRV_BAD_VALUE : 0;
  }
  const char *given = QxaArg(1);
  char lsnName[ZRV_NAME_SIZE];
  char dataName[ZRV_NAME_SIZE] = "";
  if (strlen(given) + 5 > sizeof lsnName) {
    QxPrint("\nFile name too long : '%s'\n", given);
    return ZRV_BAD_VALUE;
  }
  if (!QxFnameNamesFile(given)) return ZRV_BAD_FILENAME;
  snprintf(lsnName, sizeof lsnName, "%s", given);
  QxFnameExtension(lsnName, "lsn");
  if (QxaOption(QXA_CUR, 'd') && QxaOptionYes(QXA_CUR, 'd')) {
    char value[ZRV_NAME_SIZE] = "";
    const char *named = QxaOptionStr(QXA_CUR, 'd', nullptr, nullptr);
    if (named) snprintf(value, sizeof value, "%s", named);
    if (value[0] && !QxFnameNamesFile(value)) return ZRV_BAD_FILENAME;
    if (!zrvDataFileName(lsnName, value, dataName, sizeof dataName)) {
      QxPrint("\nFile name too long : '%s'\n", value[0] ? value : lsnName);
      return ZRV_BAD_VALUE;
    }
  }
  return exporting ? zrvExportSectorList(lsnName, dataName) : zrvImportSectorList(lsnName, dataName);
}

}  // namespace

QXRC zrvCmdExport(const char *) { return listFileCommand(true); }
QXRC zrvCmdImport(const char *) { return listFileCommand(false); }
