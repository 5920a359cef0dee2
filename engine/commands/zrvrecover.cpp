// File recovery: saving a file's extents or resident data to a host file,
// one file or every file of the sector list, and the saveto and recover
// commands. Whatever a disk says a file is called, it lands below the
// folder the operator named.
#include "engine/commands/zrvcommands.h"
#include "support/qxstream.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#define RECOVER_CHUNK    128        // sectors per read while saving
#define RECOVER_NOWRITE  29         // the rc of a failed write
#define RECOVER_NAME_MAX 200        // longest component written
#define RECOVER_REFRESH_MS 125      // status line refresh while files are skipped
#define ZRV_OPEN_STORE   0xFFFFFFFEu  // inside createFile only: the target is held open as a store

namespace fs = std::filesystem;

static const bool hostWindows = qxPlatform.windows;
// Paths are composed with the host's own separator: a Windows name for the
// system as it stands ("\\\\?\\C:\\...") takes no '/'.
static const char hostSep = qxPlatform.dirSep;

std::string zrvSafeComponent(const std::string &in, bool windows)
{
  std::string out;
  for (unsigned char c : in) {
    bool bad = c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':';
    if (windows && strchr("*?\"<>|", c) != nullptr) bad = true;
    out += bad ? '_' : (char)c;
  }
  if (out.size() > RECOVER_NAME_MAX) out.resize(RECOVER_NAME_MAX);
  if (windows) {
    // the system drops trailing dots and blanks, and device names open devices
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.back() = '_';
    std::string base = out.substr(0, out.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char &c : base) c = (char)toupper((unsigned char)c);
    static const char *devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$", nullptr};
    bool device = false;
    for (const char **d = devices; *d; d++) device |= base == *d;
    // the system takes a superscript digit (its bytes in the ANSI code page)
    // for a port number as well: COM\xB9 is COM1
    const unsigned char port = base.size() == 4 ? (unsigned char)base[3] : 0;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
        (isdigit(port) || port == 0xB9 || port == 0xB2 || port == 0xB3)) {
      device = true;
    }
    if (device) out.insert(out.begin(), '_');
  }
  if (out.empty()) out.push_back('_');
  if (out.find_first_not_of('.') == std::string::npos && out.size() <= 2) out.assign(out.size(), '_');
  return out;
}

std::string zrvPathComponent(const std::string &name)
{
  std::string out = name;
  for (char &c : out) {
    if (c == '/' || c == '\\') c = '_';       // as zrvSafeComponent makes them
  }
  return out;
}

namespace {

// Set by a save that wrote fewer bytes than the file's size: such a file is
// a failed recovery, unlike one whose allocation looked doubtful.
bool savedShort = false;
// Set when the target refused a folder, a file or a write: unlike a file
// whose data failed, that would fail every file after it as well.
bool targetFailed = false;
// The files a recovery of the list has created so far: -o replaces a file
// that was there before, never one this recovery saved (two names on disk
// that become the same host name).
// They are known by the system's identity: on a host whose names ignore
// case, "AB.TXT" and "ab.txt" are one file.
std::set<QXFILEID> *savedThisRun = nullptr;

// A host file or folder of the target failed: the rc is the system's
// reason, and its explanation names that file, not a sector of the store.
[[nodiscard]] QXRC hostFileFailed(int err, const std::string &name, QXRC otherwise)
{
  targetFailed = true;
  if (err == 0) return otherwise;
  zrvDevNoteFileError(err, name.c_str());
  errno = err;
  QXRC rc = QxRcFromErrno();
  return rc ? rc : otherwise;
}

std::string withoutTrailingSeparator(std::string path)
{
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// The 8.3 form of a component that holds no separator.
std::string shortComponent(const std::string &safe)
{
  std::vector<char> f(safe.size() + 16);
  QxMake8dot3(safe.c_str(), f.data(), f.size());
  return zrvSafeComponent(f.data(), hostWindows);
}

// A folder below the target made from a name on disk: created when missing
// (*made, when asked for), refused when the name is taken by a link or a file.
[[nodiscard]] QXRC enterFolder(const std::string &path, bool *made = nullptr)
{
  // a link is never followed, whatever it points at (the system's own
  // question: a link to a folder reads as a folder in some libraries)
  std::error_code ec;
  fs::file_status st = fs::symlink_status(path, ec);
  const bool link = QxIsLink(path.c_str());
  if (link || (!ec && fs::exists(st))) {
    if (!link && fs::is_directory(st) && !fs::is_symlink(st)) return 0;
    QxPrint("\nNot a directory, not used as target: '%s'\n", path.c_str());
    return hostFileFailed(EEXIST, path, ZRV_MKDIR_FAILED);
  }
  if (!fs::create_directory(path, ec) && ec) {
    QxPrint("\nCannot create directory '%s'\n", path.c_str());
    return hostFileFailed(ec.value(), path, ZRV_MKDIR_FAILED);
  }
  if (made) *made = true;
  return 0;
}

// The full name of the file to create, and the directory flag's folder.
[[nodiscard]] QXRC targetName(const char *path, const char *name, std::string &full)
{
  std::string dir = withoutTrailingSeparator(path && path[0] ? path : ".");
  QXRC rc = QxMakePath(dir.c_str());
  if (rc) return rc;
  std::string file = zrvSafeComponent(name ? name : "", hostWindows);
  u32 limit = zrva->maxPath ? zrva->maxPath : 260;
  // only the name read from the disk is shortened: the folder the operator
  // named stays as it is
  if (QxaOptionYes(QXA_CUR, '8') || dir.size() + 1 + file.size() >= limit) {
    file = shortComponent(file);
    if (dir.size() + 1 + file.size() >= limit) return ZRV_BAD_FILENAME;
  }
  // a folder that ends with a separator of the host ("/", "C:\\") takes no other
  const bool ends = strchr(qxPlatform.dirSeps, dir.back()) != nullptr;
  full = dir + (ends ? "" : std::string(1, hostSep)) + file;
  return 0;
}

[[nodiscard]] QXRC createFile(const std::string &full, const char *name, QXSTREAM *out, std::string &used)
{
  const bool replace = QxaOptionYes(QXA_CUR, 'o');
  auto modeFor = [&](const std::string &path) {
    QXFILEID id;
    bool ours = savedThisRun != nullptr && QxFileId(path.c_str(), &id) && savedThisRun->count(id) != 0;
    return replace && !ours ? QXS_CREATE : QXS_CREATE_NEW;
  };
  // the image or disk being read is never replaced by a file saved from it
  auto open = [&](const std::string &path) {
    return zrvDevIsOpen(path.c_str()) ? ZRV_OPEN_STORE : QxStreamOpen(out, path.c_str(), modeFor(path));
  };
  used = full;
  QXRC rc = open(full);
  if (rc && rc != ZRV_FILE_EXISTS && rc != ZRV_OPEN_STORE) {
    // the 8.3 form of the name, in the same folder
    std::string dir = full.substr(0, full.rfind(hostSep) + 1);
    used = dir + shortComponent(zrvSafeComponent(name ? name : "", hostWindows));
    rc = open(used);
  }
  if (QXFILEID id; rc == 0 && savedThisRun != nullptr && QxFileId(used.c_str(), &id)) savedThisRun->insert(id);
  if (rc == ZRV_OPEN_STORE) {
    rc = ZRV_FILE_EXISTS;
    QxPrint("Create failure, rc:%u on '%s' (it is the image or disk being read, never replaced)\n", rc,
            used.c_str());
  } else if (rc == ZRV_FILE_EXISTS && replace) {
    QxPrint("Create failure, rc:%u on '%s' (this recovery saved another file under that name, use -u for "
            "names with the sector in front)\n", rc, used.c_str());
  } else if (rc == ZRV_FILE_EXISTS) {
    QxPrint("Create failure, rc:%u on '%s' (it exists, use -o to replace it)\n", rc, used.c_str());
  } else if (rc) {
    QxPrint("Create failure, rc:%u on '%s'\n", rc, used.c_str());
    // the explanation of the rc names the file and the system's reason
    if (const int err = QxStreamTakeError(out)) zrvDevNoteFileError(err, used.c_str());
    targetFailed = true;
  }
  return rc;
}

}  // namespace

namespace {

// One file being saved from its extents.
struct SaveRun {
  QXSTREAM    out;
  std::string used;             // the name it was created under
  u32         store = 0, bps = 0;
  u32         expect = 0;       // 0: sectors should be allocated, 1: free
  u64         room = 0;         // bytes the file may take: its size
  u64         valid = 0;        // bytes of it read from the disk, zeros after them
  u64         pos = 0;          // bytes of the file done, written or left as a hole
  u64         wrong = 0;        // sectors failing the allocation check
  QXRC        readRc = 0;
  std::vector<u8> buf;
};

// Bytes of the file that lie in sectors on the disk (sparse runs are holes),
// no more than the file's size.
u64 realBytes(u32 count, const S_SPACE *space, u64 room, u32 bps)
{
  u64 at = 0, real = 0;
  for (u32 x = 0; space && x < count && at < room; x++) {
    u64 n = std::min<u64>((u64)space[x].size * bps, room - at);
    if (space[x].start != L32_NONE) real += n;
    at += n;
  }
  return real;
}

// A save whose data would not fit the target's free space is refused
// before anything is created.
[[nodiscard]] QXRC fitsTarget(const std::string &full, u64 real)
{
  std::error_code ec;
  fs::path dir = fs::path(full).parent_path();
  fs::space_info si = fs::space(dir.empty() ? fs::path(".") : dir, ec);
  if (ec || real <= si.available) return 0;
  QxPrint("\nThe file's data (%llu bytes) does not fit the free space of the target (%llu bytes): not saved\n",
          (unsigned long long)real, (unsigned long long)si.available);
  return ZRV_DISK_FULL;
}

// n sectors of a chunk at lsn read into the buffer; an unreadable sector
// is filled and its rc kept, the others are saved.
void readSectors(SaveRun &r, u64 lsn, u32 n)
{
  // a read the store cuts at its end succeeds and leaves the rest of the
  // buffer as it was: such a piece is read sector by sector
  const u64 end = std::min<u64>(zrvtGetLogicalSize(r.store), 0xFFFFFFFFull);
  QXRC rc = lsn + n <= end ? zrvtRead(r.store, (u32)lsn, n, r.buf.data()) : ZRV_SN_LIMIT;
  if (rc) {
    for (u32 i = 0; i < n; i++) {
      u8 *s = r.buf.data() + (size_t)i * r.bps;
      QXRC one = lsn + i < 0xFFFFFFFFull ? zrvtRead(r.store, (u32)(lsn + i), 1, s) : ZRV_SN_LIMIT;
      if (one) {
        memset(s, 0xFE, r.bps);
        r.readRc = one;
      }
    }
  }
  for (u32 i = 0; i < n; i++) {
    u32 a = zrvFsAllocated(lsn + i);
    bool ok = r.expect == 0 ? a != 0 : a == 0;
    if (!ok) r.wrong++;
  }
}

// Writes the chunks: real sectors at their place in the file, sparse runs
// skipped as holes; never a byte past the file's size.
[[nodiscard]] QXRC writeChunks(SaveRun &r, u32 count, const S_SPACE *space)
{
  u64 written = 0;                      // where the file's own position stands
  for (u32 x = 0; space && x < count && r.pos < r.room; x++) {
    for (u32 done = 0; done < space[x].size && r.pos < r.room;) {
      if (QxAbort()) return ZRV_ABORTED;
      u64 left = r.room - r.pos;
      u32 n = (u32)std::min<u64>({space[x].size - done, RECOVER_CHUNK, (left + r.bps - 1) / r.bps});
      size_t want = (size_t)std::min<u64>((u64)n * r.bps, left);
      done += n;
      if (space[x].start == L32_NONE || r.pos >= r.valid) {
        r.pos += want;                  // a hole: nothing written
        continue;
      }
      readSectors(r, (u64)space[x].start + done - n, n);
      if (r.valid - r.pos < want) memset(r.buf.data() + (r.valid - r.pos), 0, want - (size_t)(r.valid - r.pos));
      if ((written != r.pos && !QxStreamSeek(&r.out, r.pos)) || QxStreamWrite(&r.out, r.buf.data(), want) != want) {
        QXRC rc = hostFileFailed(QxStreamTakeError(&r.out), r.used, RECOVER_NOWRITE);
        QxPrint("\nWrite failed, rc: %u on '%s'\n", rc, r.used.c_str());
        return rc;
      }
      r.pos += want;
      written = r.pos;
    }
  }
  return 0;
}

}  // namespace

QXRC zrvSspaceFileSaveAs(u32 count, const S_SPACE *space, u32 expect, u64 bytes, bool directory,
                         const char *path, const char *name, u64 valid)
{
  QxTraceScope trace("zrvSspaceFileSaveAs");
  SaveRun r;
  r.store = zrvtGetDefaultStore();
  r.bps = zrvtGetSectorSize(r.store);
  r.expect = expect;
  if (zrva->Verbosity >= 2) {
    // the name comes from the disk
    std::vector<char> shown(strlen(name ? name : "") + 1);
    zrvVisibleName(shown.data(), shown.size(), name);
    QxPrint("Chunks: %u  size : %8.8llX, to path: '%s'  basename: '%s'\n", count,
            (unsigned long long)(bytes == ZRV_NO_FILESIZE ? 0 : bytes), path, shown.data());
  }
  std::string full;
  QXRC rc = targetName(path, name, full);
  if (rc) return trace.rc(rc);
  if (directory) {
    rc = enterFolder(full);
    if (rc == 0) QxPrint("Created directory : '%s'\n", full.c_str());
    return trace.rc(rc);
  }
  // the runs of a damaged record may map far more than the file's size:
  // nothing past its size is written
  r.room = bytes == ZRV_NO_FILESIZE ? ~0ull : bytes;
  r.valid = std::min(valid, r.room);
  bool sparse = r.valid < r.room;
  for (u32 x = 0; space && x < count; x++) sparse |= space[x].start == L32_NONE;
  rc = fitsTarget(full, realBytes(count, space, r.valid, r.bps));
  if (rc) return trace.rc(rc);
  rc = createFile(full, name, &r.out, r.used);
  if (rc) return trace.rc(rc);
  if (zrva->Verbosity >= 1) QxPrint("SaveTo '%s'\n", r.used.c_str());
  // where the platform must be told, the file keeps its holes (where it
  // cannot, they are written as zeros and the data stays the same)
  if (sparse) (void)QxStreamSetSparse(&r.out);
  r.buf.resize((size_t)RECOVER_CHUNK * r.bps);
  rc = writeChunks(r, count, space);
  if (rc != 0 && rc != ZRV_ABORTED) {
    QxStreamClose(&r.out);
    return trace.rc(rc);
  }
  // a chain that ended early is kept as far as it reached; a hole at the
  // end is made by the size
  if (bytes != ZRV_NO_FILESIZE && r.pos >= bytes) {
    QX_TRACE(70, "Set length of new file to: %llu\n", (unsigned long long)bytes);
    if (!QxStreamSetSize(&r.out, bytes)) {
      rc = hostFileFailed(QxStreamTakeError(&r.out), r.used, RECOVER_NOWRITE);
      QxPrint("Error %u setting filesize\n", rc);
    }
  }
  QxStreamClose(&r.out);
  if (rc == 0 && bytes != ZRV_NO_FILESIZE && r.pos < bytes) {
    QxPrint("Saved %llu of %llu bytes only, the file is incomplete!\n", (unsigned long long)r.pos,
            (unsigned long long)bytes);
    savedShort = true;
    rc = ZRV_INCONSISTENT;
  }
  if (r.wrong) {
    QxPrint("Allocation error detected on %llu sectors, saved data is unreliable!\n", (unsigned long long)r.wrong);
    if (rc == 0) rc = ZRV_INCONSISTENT;
  } else if (zrva->Verbosity >= 1 && rc == 0 && r.readRc == 0) {
    QxPrint("No errors detected while saving the filedata.\n");
  }
  if (rc == 0) rc = r.readRc;
  return trace.rc(rc);
}

QXRC zrvMemoryFileSaveAs(u32 bytes, const u8 *data, const char *path, const char *name)
{
  QxTraceScope trace("zrvMemoryFileSaveAs");
  QX_TRACE(70, "size : %8.8X, to path: '%s'  basename: '%s'\n", bytes, path, name);
  std::string full;
  QXRC rc = targetName(path, name, full);
  if (rc) return trace.rc(rc);
  QX_TRACE(70, "Resulting path+filename: '%s'\n", full.c_str());
  QXSTREAM out;
  std::string used;
  rc = createFile(full, name, &out, used);
  if (rc) return trace.rc(rc);
  QxPrint("MFT resident: ");
  u32 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  for (u32 at = 0; at < bytes; at += bps) {
    size_t n = std::min<u32>(bps, bytes - at);
    if (QxStreamWrite(&out, data + at, n) != n) {
      rc = hostFileFailed(QxStreamTakeError(&out), used, RECOVER_NOWRITE);
      QxPrint("\nWrite failed, rc: %u on '%s'\n", rc, used.c_str());
      break;
    }
  }
  if (rc == 0) QxPrint("\n");                // the line the status lines follow
  QxStreamClose(&out);
  return trace.rc(rc);
}

QXRC zrvRecoverSingle(u32 lsn, const char *path, const char *selection, const char *name)
{
  QxTraceScope trace("zrvRecoverSingle");
  char info[ZRV_FILEINFO_SIZE];
  snprintf(info, sizeof info, "Recover  %8.8X : ", lsn);
  QXRC rc = zrvFsFileInfo(lsn, selection, info);
  if (rc == 0) {
    // the file's folder on disk becomes folders below the target, each
    // name reduced to one safe component; modes build their paths with the
    // host's separator or a backslash
    std::string onDisk(info);
    while (!onDisk.empty() && (onDisk.back() == '\\' || onDisk.back() == '/')) onDisk.pop_back();
    size_t cut = onDisk.find_last_of("\\/");
    onDisk = cut == std::string::npos ? "" : onDisk.substr(0, cut);
    std::string base = withoutTrailingSeparator(path && path[0] ? path : ".");
    std::vector<std::string> parts;
    for (size_t pos = 0; pos <= onDisk.size();) {
      size_t end = onDisk.find_first_of("\\/", pos);
      if (end == std::string::npos) end = onDisk.size();
      std::string part = onDisk.substr(pos, end - pos);
      // an empty start is the root; a folder without a name inside the path
      // is saved as zrvSafeComponent names it
      if (!part.empty() || pos != 0) parts.push_back(zrvSafeComponent(part, hostWindows));
      pos = end + 1;
    }
    // folder names from the disk are shortened as file names are, and the
    // path must hold an 8.3 file name before any folder is made
    const size_t limit = zrva->maxPath ? zrva->maxPath : 260;
    auto below = [&](bool shortened) {
      std::string t = base;
      for (const std::string &part : parts) t += hostSep + (shortened ? shortComponent(part) : part);
      return t;
    };
    bool shortened = QxaOptionYes(QXA_CUR, '8');
    std::string target = below(shortened);
    if (!shortened && target.size() + 13 >= limit) target = below(true);
    if (target.size() + 13 >= limit) {
      QxPrint("\nThe folders of the file at 0x%8.8X make a path longer than %u characters: not saved, "
              "nothing created\n", lsn, (u32)limit - 1);
      return trace.rc(ZRV_BAD_FILENAME);
    }
    rc = QxMakePath(base.c_str());
    std::vector<std::string> made;               // the folders this save created
    for (size_t at = base.size(); rc == 0 && at < target.size();) {
      size_t end = target.find(hostSep, at + 1);
      if (end == std::string::npos) end = target.size();
      bool created = false;
      rc = enterFolder(target.substr(0, end), &created);
      if (created) made.push_back(target.substr(0, end));
      at = end;
    }
    savedShort = false;
    if (rc == 0) {
      rc = zrvFsFileSaveAs(lsn, target.c_str(), name ? name : "");
    }
    // saved whole, the doubtful allocation reported; a short file failed
    if (rc == ZRV_INCONSISTENT && !savedShort) rc = 0;
    // nothing saved: the folders made for it go again (only while empty)
    for (auto it = made.rbegin(); rc != 0 && it != made.rend(); ++it) {
      std::error_code ec;
      fs::remove(*it, ec);
    }
    return trace.rc(rc);
  }
  if (rc == ZRV_PENDING || rc == ZRV_TYPE_MISMATCH) {
    if (rc == ZRV_PENDING) snprintf(info, sizeof info, "Not a valid sector");
    if (zrva->Verbosity >= 3) {
      char shown[sizeof info];
      QxPrint("Skipping %8.8X : %s\n", lsn, zrvVisibleName(shown, sizeof shown, info));
    }
    return trace.rc(rc);
  }
  QxPrint("Abort on %8.8X : error %u\n", lsn, rc);
  return trace.rc(rc);
}

QXRC zrvRecoverList(const u32 *list, const char *path, const char *selection, const char *name)
{
  QxTraceScope trace("zrvRecoverList");
  char sel[ZRV_FILEINFO_SIZE];
  snprintf(sel, sizeof sel, "%s", selection ? selection : "");
  u32 total = list ? list[0] : 0;
  if (QxaOptionYes(QXA_CUR, 'P')) {
    if (!QxPrompt(5208, 84, sel, "List contains %u potential filenames.\n\nSpecify a wildcard for path+filename "
                  "or leave as is to recover every file in the list.", total)) {
      return trace.rc(ZRV_NO_CHANGES);
    }
  }
  ZRV_FILESEL read;
  if (QXRC bad = zrvFileSelRead(sel, &read); bad != 0) return trace.rc(bad);   // before any file is saved
  std::set<QXFILEID> saved;
  savedThisRun = &saved;
  struct Forget {
    ~Forget() { savedThisRun = nullptr; }
  } forget;
  QxPrint("\nStart recovery for a maximum of %u files to %s\nusing selection: '%s'\n\n", total, path, sel);
  u32 recovered = 0, failed = 0;
  QXRC rc = 0, failedRc = 0;
  bool stopped = false;
  // The status line: rewritten in place where control sequences go (a
  // terminal), elsewhere one line per refresh. Whatever a file's save
  // prints starts on the line the status took.
  const bool inPlace = qxc_ansi != 0;
  bool shown = false;
  u32 refreshed = zrvProgressClock();
  auto status = [&](u32 n) {
    QxPrint("File  : %7u of%7u; recovered:%7u%s%s", n, total, recovered, ansi[QX_CLEAR_EOL], inPlace ? "\r" : "\n");
    shown = inPlace;
    refreshed = zrvProgressClock();
  };
  for (u32 i = 1; i <= total && i < SNLIST_MAX && !QxAbort(); i++) {
    if (shown) {
      QxPrint("%s", ansi[QX_CLEAR_EOL]);
      shown = false;
    }
    targetFailed = false;
    rc = zrvRecoverSingle(list[i], path, sel, name);
    if (rc == 0) {
      recovered++;
      status(i);
      continue;
    }
    if (zrvProgressClock() - refreshed >= RECOVER_REFRESH_MS) status(i);
    if (rc == ZRV_PENDING || rc == ZRV_TYPE_MISMATCH) {
      rc = 0;
      continue;
    }
    failed++;
    failedRc = rc;
    // a file that failed is counted and the next one taken; the error
    // strategy decides only when the target failed
    if (!targetFailed) continue;
    u32 strategy = zrva->eStrategy;
    if (strategy == 'q') {
      stopped = true;
    } else if (strategy == 'c') {
      if (zrva->batch || QxConfirm(5201, "Recovery of the last file failed. Do you want to continue "
                                         "with the rest of the files ? [Y/N]: ")) {
        QxPrint("\nContinue recovering more files ...\n");
        QxCancelAbort();
      } else {
        stopped = true;
      }
    }
    if (stopped) break;
  }
  if (shown) QxPrint("\n");
  if (stopped) QxPrint("\nRecovery aborted after a failure\n");
  QxPrint("\n%u files recovered, %u failed out of a total of %u.\n", recovered, failed, total);
  // a recovery that left files behind does not end as a success
  return trace.rc(rc == 0 ? failedRc : rc);
}

// --------------------------------------------------------------- commands

[[nodiscard]] static QXRC takeTargetPath(const char *given)
{
  if (given[0] == 0 || strcmp(given, ".") == 0) return 0;
  if (strlen(given) >= ZRV_NAME_SIZE) {
    QxPrint("\nPath too long: '%s'\n", given);
    return ZRV_BAD_FILENAME;
  }
  snprintf(zrvSavetoPath, ZRV_NAME_SIZE, "%s", given);
  return 0;
}

QXRC zrvCmdSaveto(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nSave filedata for current file (FNODE/MFT/...) to a file\n");
    QxPrint("\n Usage:  %s  [path] [lsn] [name]\n\n   path = Path to save file, default . or last path used\n"
            "   lsn  = SN of LSN/MFT/... reference, default is 'this'\n"
            "   name = New name to use for the file (rename on copy)\n", w);
    return 0;
  }
  QXRC rc = takeTargetPath(QxaArg(1));
  if (rc) return rc;
  u32 sn = zrvGetSymbolicSN(QxaArg(2), nav.thisLsn);
  rc = zrvRecoverSingle(sn, zrvSavetoPath, "", QxaArg(3));
  return rc == ZRV_PENDING ? ZRV_TYPE_MISMATCH : rc;
}

QXRC zrvCmdRecover(const char *)
{
  const char *w = QxaArg(0);
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nSave filedata for files from the filelist to a file\n");
    QxPrint("\n Usage:  %s  [path] [sel]\n\n   path = Path to save file, default . or last path used\n\n"
            "   sel  = File selection parameters, in the form:\n\n"
            "          wildcard%%threshold  (sometimes shown as [w%%t])\n\n"
            "            wildcard   =  wildcard selection for display/recover\n\n"
            "            threshold  =  +nn = Minimum allocation-OK percentage\n"
            "                      or  -nn = Maximum allocation-OK percentage\n\n"
            "          default: *%%100 ==> only recover 100%% ones\n", w);
    return 0;
  }
  QXRC rc = takeTargetPath(QxaArg(1));
  if (rc) return rc;
  const char *sel = QxaArg(2);
  if (zrva->snlist == nullptr) return ZRV_LIST_EMPTY;
  return zrvRecoverList(zrva->snlist, zrvSavetoPath, sel[0] ? sel : "*%100", "");
}
