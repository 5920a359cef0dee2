// Volume, file and reboot functions, Linux bodies.
#include "support/qx.h"
#include "support/qxstream.h"
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

// Reads the mount tables as text to describe volumes, opens and creates files without hanging on a
// pipe, and runs the reboot sequence. A volume listing goes from QxFsDrivemap through QxFsShow to
// QxFsType and QxFsSpace, with QxLinuxRootDevice replacing /dev/root by the device named in the
// fstab. The functions that create files or open streams for callers go through QxOpenNoWait,
// which decides whether a pipe is refused. The table paths, the cached root device, the refused
// pipes and the reboot steps are file statics without a lock.
static u32 critErrDepth = 0;

// A leave without a matching enter is ignored at depth 0, so the unsigned count cannot wrap round.
void QxFsAutoFailCriticalErrors(bool enter)
{
  if (enter) critErrDepth++;
  else if (critErrDepth > 0) critErrDepth--;
}

u32 QxFsAutoFailCount(void) { return critErrDepth; }

u32 QxFsVolumes(u32, char *buffer)
{
  if (buffer) *buffer = 0;
  return 0;
}

char *QxFsVolumeLabel(const char *, char *buffer)
{
  // Needs 12 bytes with the terminator, within QXFS_LABEL_SIZE.
  strcpy(buffer, "-not-ready-");
  return buffer;
}

// ------------------------------------------------------- the mount tables

static std::string mountsPath = "/proc/mounts";
static std::string fstabPath = "/etc/fstab";
// Set once the fstab has been searched, even without a result, so a failed search is not repeated
// for each lookup.
static bool rootKnown = false;
static char rootDevice[QX_PATH_SIZE];

void QxFsSetTablePaths(const char *mounts, const char *fstab)
{
  mountsPath = mounts ? mounts : "/proc/mounts";
  fstabPath = fstab ? fstab : "/etc/fstab";
  rootKnown = false;              // the fstab may have changed
}

#define QXFS_LINE 1024

// Reads one line into buf; a longer line is consumed to its end and
// reported as too long (false), so it can never look like two lines.
static bool readLine(FILE *f, char *buf, size_t size, bool *eof)
{
  *eof = false;
  // eof is set only when nothing is left to read. An overlong line also returns false but leaves
  // eof clear, so callers skip it and carry on.
  if (fgets(buf, (int)size, f) == nullptr) {
    *eof = true;
    return false;
  }
  size_t n = strlen(buf);
  if (n > 0 && buf[n - 1] == '\n') {
    buf[n - 1] = 0;
    return true;
  }
  // No newline and no end of file means the buffer filled up first. With 1024 bytes the longest
  // line accepted has 1022 characters.
  if (feof(f)) return true;       // last line without newline
  int c;
  while ((c = fgetc(f)) != EOF && c != '\n') {}
  return false;
}

// Copies at most size-1 characters and always terminates.
static void copyCut(char *dst, size_t size, const std::string &src)
{
  // size must be at least 1, since size - 1 would wrap at 0.
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  memcpy(dst, src.data(), n);
  dst[n] = 0;
}

// The first blank-delimited field of a line, exactly.
static std::string firstField(const char *line)
{
  size_t n = strcspn(line, " \t");
  return std::string(line, n);
}

// Rewrites name in place, and only when it is exactly /dev/root. On false the name is unchanged,
// so callers may ignore the result and go on with what they had.
bool QxLinuxRootDevice(char *name, size_t size)
{
  if (name == nullptr || strcmp(name, "/dev/root") != 0) return false;
  if (!rootKnown) {
    rootKnown = true;
    rootDevice[0] = 0;
    FILE *f = fopen(fstabPath.c_str(), "r");
    if (f != nullptr) {
      char line[QXFS_LINE];
      bool eof = false;
      while (!eof) {
        if (!readLine(f, line, sizeof line, &eof)) continue;
        if (line[0] == '#') continue;
        char dev[QXFS_LINE], mnt[QXFS_LINE];
        // The suppressed %*s is not counted, so 2 means both fields were read. Each buffer is as
        // large as the line, so the fields fit.
        if (sscanf(line, "%1023s %1023s %*s", dev, mnt) == 2 && strcmp(mnt, "/") == 0) {
          // A device name too long for the cache leaves it empty, which the check below reports as
          // not found.
          if (strlen(dev) < sizeof rootDevice) strcpy(rootDevice, dev);
          break;
        }
      }
      fclose(f);
    }
  }
  if (rootDevice[0] == 0 || strlen(rootDevice) + 1 > size) return false;
  strcpy(name, rootDevice);
  return true;
}

bool QxFsType(const char *device, char *fsname, char *detail)
{
  FILE *f = fopen(mountsPath.c_str(), "r");
  if (f == nullptr || device == nullptr) {
    if (f) fclose(f);
    return false;
  }
  bool found = false;
  char line[QXFS_LINE];
  bool eof = false;
  while (!found && !eof) {
    if (!readLine(f, line, sizeof line, &eof)) continue;
    std::string dev = firstField(line);
    // The whole field is compared, so /dev/sda1 does not match the line of /dev/sda10.
    bool match = (dev == device);
    // The table may list the root as /dev/root while the caller asks by its real name, so the
    // listed name is resolved before comparing.
    if (!match && dev == "/dev/root") {
      char resolved[QX_PATH_SIZE] = "/dev/root";
      match = QxLinuxRootDevice(resolved, sizeof resolved) && strcmp(resolved, device) == 0;
    }
    if (!match) continue;
    char mnt[QXFS_LINE], type[QXFS_LINE], opts[QXFS_LINE];
    if (sscanf(line, "%*s %1023s %1023s %1023s", mnt, type, opts) != 3) continue;
    found = true;
    if (fsname) copyCut(fsname, QXFS_NAME_SIZE, type);
    if (detail) {
      // The first two characters of the options give the access mode: "rw,relatime" on /mnt
      // becomes "RW /mnt".
      std::string d(opts, strnlen(opts, 2));
      for (char &c : d) c = (char)toupper((unsigned char)c);
      copyCut(detail, QXFS_DETAIL_SIZE, d + " " + mnt);
    }
  }
  fclose(f);
  return found;
}

QXRC QxFsSpace(const char *device, u64 *freeSect, u64 *totalSect, u32 *bps)
{
  char name[QX_PATH_SIZE];
  snprintf(name, sizeof name, "%s", device);
  QxLinuxRootDevice(name, sizeof name);
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return ZRV_NO_DEVICE_SIZE;
  unsigned long sectors = 0;
  // BLKGETSIZE counts 512-byte units, which is why bps is fixed at 512. When the call fails the
  // total is 0, yet the function still succeeds because the device could be opened.
  if (ioctl(fd, BLKGETSIZE, &sectors) != 0) sectors = 0;
  close(fd);
  if (freeSect) *freeSect = 0;
  if (totalSect) *totalSect = sectors;
  if (bps) *bps = 512;
  return 0;
}

void QxFsShow(const char *lead, const char *device)
{
  char fsname[QXFS_NAME_SIZE] = "";
  char detail[QXFS_DETAIL_SIZE] = "";
  char shown[QX_PATH_SIZE];
  char leader[64];
  snprintf(leader, sizeof leader, "%sMounted device", lead ? lead : "");
  snprintf(shown, sizeof shown, "%s", device);
  QxLinuxRootDevice(shown, sizeof shown);

  QxFsAutoFailCriticalErrors(true);
  bool known = QxFsType(device, fsname, detail);
  u64 total = 0;
  u32 bps = 0;
  // Starts as a failure, so a device missing from the mount table ends in the "not accessible"
  // branch without being opened.
  QXRC rc = ZRV_NO_DEVICE_SIZE;
  if (known && strcmp(fsname, "UNKNOWN") != 0) {
    for (char *p = fsname; *p; p++) *p = (char)toupper((unsigned char)*p);
    rc = QxFsSpace(device, nullptr, &total, &bps);
  }
  QxFsAutoFailCriticalErrors(false);

  if (rc == 0) {
    double mib = (double)total * bps / 1048576.0;
    // Makes the one-decimal output round down: 4055 sectors are 1.98 MiB and would print as 2.0,
    // but less 0.05 they print as 1.9.
    if (total > 100) mib -= 0.05;
    QxPrint("%-18.18s: %s%-15.15s%s Size% 9.1lf MiB, fs: %s%-8.8s%s  %s%s\n",
            leader, CBY, shown, CNN, mib, CBC, fsname, CNN, detail, "");
  } else {
    QxPrint("%-18.18s: %s%-15.15s%s is not accessible, fs: %s%-8.8s%s\n",
            leader, CBY, shown, CNN, CBC, known ? fsname : "-", CNN);
  }
}

void QxFsDrivemap(const char *lead, u32)
{
  FILE *f = fopen(mountsPath.c_str(), "r");
  if (f == nullptr) return;
  char line[QXFS_LINE];
  bool eof = false;
  while (!eof && !QxAbort()) {
    if (!readLine(f, line, sizeof line, &eof)) continue;
    // Skips entries with no device node behind them, such as proc or tmpfs.
    if (strncmp(line, "/dev/", 5) != 0) continue;
    QxFsShow(lead, firstField(line).c_str());
  }
  fclose(f);
}

// Creates the missing directories of a path, from the top.
QXRC QxMakePath(const char *path)
{
  if (path == nullptr || *path == 0) return 0;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Stops at each separator and at the end of the string: "/a/b" gives "/a" at i = 2 and "/a/b" at
  // i = 4. Starting at 1 keeps the root itself out.
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    // A doubled separator yields a part ending in '/', whose folder was already handled.
    if (part.empty() || part.back() == '/') continue;
    struct stat st;
    if (stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      QxPrint("\nCannot create directory, a file '%s' exists\n", part.c_str());
      return ZRV_FILE_EXISTS;
    }
    if (mkdir(part.c_str(), 0777) != 0) {
      // Another process may have made the folder between the stat and the mkdir; that counts as
      // success.
      if (errno == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      // the folder that failed is named and the system's reason kept in the rc
      QXRC rc = QxRcFromErrno();
      QxPrint("\nCannot create directory '%s'\n", part.c_str());
      return rc ? rc : ZRV_MKDIR_FAILED;
    }
  }
  return 0;
}

// ------------------------------------------------------------------ files

QXRC QxCreateEmptyFile(const char *path, bool confirm)
{
  if (confirm && QxFileExists(path)) {
    if (!QxConfirm(0, "File '%s' exists, replace ? [Y/N] : ", path)) return ZRV_ABORTED;
  }
  if (!QxWriteAllowed(path)) {
    // No system call has failed here, so errno is set by hand for callers that report it.
    errno = EEXIST;
    return ZRV_CREATE_FAILED;
  }
  int fd = QxOpenNoWait(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0) return ZRV_CREATE_FAILED;
  close(fd);
  return 0;
}

FILE *QxCreateFileNoFollow(const char *path)
{
  if (!QxWriteAllowed(path)) {
    errno = EEXIST;
    return nullptr;
  }
  int fd = QxOpenNoWait(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "wb");
  // Only a successful fdopen takes over the descriptor; otherwise it must be closed here.
  if (f == nullptr) close(fd);
  return f;
}

// The pipes refused during the current command: a command that tries a
// name twice (read-write, then read-only; a probe, then the read) or looks
// for it in several places names the refusal once.
static std::set<QXFILEID> qxRefusedPipes;

void QxOpenNewCommand(void) { qxRefusedPipes.clear(); }

// True the first time a pipe is seen in this command. The key is device and inode, so two names of
// one pipe give one message.
static bool qxFirstRefusal(const struct stat &st)
{
  QXFILEID id;
  id.device = (u64)st.st_dev;
  id.file = (u64)st.st_ino;
  return qxRefusedPipes.insert(id).second;
}

int QxOpenNoWait(const char *name, int flags, int mode)
{
  bool reading = (flags & O_ACCMODE) != O_WRONLY;
  // With O_NONBLOCK, opening a pipe for reading returns at once, and opening one for writing
  // without a reader fails with ENXIO instead of waiting.
  int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    struct stat st;
    // Saved because stat and QxPrint may change errno before the caller sees it.
    int err = errno;
    if (err == ENXIO && stat(name, &st) == 0 && S_ISFIFO(st.st_mode) && qxFirstRefusal(st)) {
      QxPrint("\n'%s' is a pipe that no process reads, not opened\n", name);
    }
    errno = err;
    return -1;
  }
  struct stat st;
  int err = fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && reading && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    if (qxFirstRefusal(st)) QxPrint("\n'%s' is a pipe, not a file: not read\n", name);
    // The same errno as for a pipe without a reader, so callers see both refusals alike.
    err = ENXIO;
  } else if (err == 0) {
    int fl = fcntl(fd, F_GETFL);   // from here on reads and writes wait as usual
    // This also clears an O_NONBLOCK the caller passed in flags.
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) err = errno;
  }
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

FILE *QxFopenNoWait(const char *name, const char *how)
{
  int flags = O_RDONLY;
  if (how[0] == 'w') flags = O_WRONLY | O_CREAT | O_TRUNC;
  else if (how[0] == 'a') flags = O_WRONLY | O_CREAT | O_APPEND;
  // Swaps only the access mode and keeps the other bits: "r+b" becomes O_RDWR without O_CREAT, so
  // a missing file is not created.
  if (strchr(how, '+') != nullptr) flags = (flags & ~O_ACCMODE) | O_RDWR;
  int fd = QxOpenNoWait(name, flags, 0666);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, how);
  if (f == nullptr) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

bool QxIsLink(const char *path)
{
  // lstat examines the link itself, so a dangling link is still recognised.
  struct stat st;
  return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool QxFileId(const char *path, QXFILEID *id)
{
  struct stat st;
  // stat follows links, which gives a link and its target the same identity.
  if (stat(path, &st) != 0) return false;
  id->device = (u64)st.st_dev;
  id->file = (u64)st.st_ino;
  return true;
}

bool QxFileExists(const char *name)
{
  // The test is whether the name opens for reading: a folder passes, a file without read
  // permission does not.
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool QxFileSize(const char *name, u64 *size)
{
  int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  off_t end = lseek(fd, 0, SEEK_END);   // also right for block devices
  close(fd);
  if (end < 0) return false;
  if (size) *size = (u64)end;
  return true;
}

QXRC QxFileSeek(intptr_t handle, s64 position, int origin)
{
  if (lseek((int)handle, (off_t)position, origin) < 0) return QxRcFromErrno();
  return 0;
}

// ----------------------------------------------------------------- reboot

static void defaultFlush(void) { sync(); }
// Process 1 is init, which gets this same signal from the kernel on Ctrl-Alt-Del.
static int  defaultSignalInit(void) { return kill(1, SIGINT); }

static const QXREBOOT_OPS defaultOps = {defaultFlush, QxSleepMsec, defaultSignalInit};
static const QXREBOOT_OPS *rebootOps = &defaultOps;

const QXREBOOT_OPS *QxSetRebootOps(const QXREBOOT_OPS *ops)
{
  const QXREBOOT_OPS *old = rebootOps;
  // Only the pointer is kept, so the caller's structure must outlive its use here.
  rebootOps = ops ? ops : &defaultOps;
  return old;
}

QXRC QxReboot(void)
{
  QxPrint("\nAutomatic reboot ");
  QxPrint("in progress ...\n");
  QxPrint("Flushing the filesystem, please wait ...\n");
  rebootOps->flush();
  rebootOps->sleepMsec(1000);
  QxPrint("Attempt automatic system shutdown and reboot ...\n");
  bool wait = true;
  if (rebootOps->signalInit() != 0) {
    int err = errno;
    QxPrint("\nError in 'kill': %s\n", strerror(err));
    // Without the privilege no shutdown is coming, so the minute's wait is skipped. Other errors
    // still wait.
    if (err == EPERM) {
      QxPrint("\nYou need to have ROOT privileges for shutdown/reboot!\n");
      wait = false;
    }
  }
  // Gives init time to take the system down; the message below appears only if that has not
  // happened.
  if (wait) rebootOps->sleepMsec(60000);
  QxPrint("Reboot the system manually to complete the function.\n");
  return 0;
}

char QxPathSeparator(void)
{
  return '/';
}
