// Volume, path and file utilities; the reboot seam.
#include <gtest/gtest.h>
#include "support/qx.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Temporary directories of this file, removed when the program ends.
struct TempDirs {
  std::vector<std::string> made;
  // Runs when the static object is destroyed at program end, so a directory outlives the test that
  // made it. The error_code overload reports a failed removal in ec; an exception leaving a
  // destructor would end the program.
  ~TempDirs()
  {
    std::error_code ec;
    for (const std::string &d : made) std::filesystem::remove_all(d, ec);
  }
} tempDirs;

// mkdtemp writes the unique name into tmpl, which must therefore be a writable array. When it
// fails the caller gets /tmp itself, which is not recorded, or the cleanup would try to delete all
// of /tmp.
std::string TempDir()
{
  char tmpl[] = "/tmp/zarvo-unit-XXXXXX";
  const char *d = mkdtemp(tmpl);
  if (d == nullptr) return "/tmp";
  tempDirs.made.push_back(d);
  return d;
}

// An existing file is replaced. The stream is closed on return, so the text is in the file before
// the code under test opens it.
void WriteFile(const std::string &path, const std::string &text)
{
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string &path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Restores an environment variable at the end of a test.
class EnvGuard {
public:
  // The value is copied because the pointer from getenv may no longer hold it after a later
  // setenv. had_ keeps an unset variable apart from one set to nothing, so that the destructor can
  // unset it again.
  explicit EnvGuard(const char *name) : name_(name)
  {
    const char *v = getenv(name);
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard()
  {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }

private:
  std::string name_, old_;
  bool had_ = false;
};

TEST(Wildcard, Table)
{
  struct Case { const char *s, *p; bool match; } cases[] = {
    {"readme.txt", "*.txt", true},
    {"readme.txt", "read?e.txt", true},
    {"readme.txt", "*.doc", false},
    {"abc", "abc?", false},          // '?' does not match past the end
    {"aba", "*a", false},            // the first 'a' is taken, no retry
    {"abc", "*", true},
    {"", "*", true},
    {"", "?", false},
    {"abc", "a*c", true},
    {"a*c", "a?c", false},           // '?' does not take a '*' of the string
    {"abcd", "??*", true},           // a run with '*' takes one per '?'
    {"a", "??*", false},
    {"abc", "abc", true},
    {"abc", "abd", false},
    {"abcx", "abc", false},          // the string must be used up
    {"x.tar.gz", "*.gz", true},
  };
  for (const Case &c : cases) {
    // Zero means a match. A mismatch must be negative whatever the order of the texts: "abcx"
    // against "abc" is below zero too, so the result is no sort order.
    EXPECT_EQ(QxStrWcmp(c.s, c.p) == 0, c.match) << c.s << " ~ " << c.p;
    if (!c.match) {
      EXPECT_LT(QxStrWcmp(c.s, c.p), 0) << c.s << " ~ " << c.p;
    }
  }
  // Only the variant with the i ignores case; the same pair fails in the plain compare.
  EXPECT_EQ(QxStrWicmp("README.TXT", "*.txt"), 0);
  EXPECT_NE(QxStrWcmp("README.TXT", "*.txt"), 0);
  std::string longName(3000, 'x');
  longName += ".txt";                // no length limit cuts the compare short
  EXPECT_EQ(QxStrWicmp(longName.c_str(), "*.TXT"), 0);
}

TEST(EightDotThree, Table)
{
  // A shortened name keeps its first five and last three characters and gets a new three-character
  // extension: "abcdefghij" gives abcde + hij. For "verylongname.text" the last three come from
  // the old extension, veryl + ext. Spaces, and a dot that starts no valid extension, become
  // underscores; the directory part stays.
  struct Case { const char *in, *out; bool shortened; } cases[] = {
    {"abc.txt", "abc.txt", false},
    {"12345678.txt", "12345678.txt", false},
    {"ab.cdef", "ab_cdef", false},     // more than 3 after the dot: no extension
    {"abcdefghij", "abcdehij.794", true},
    {"dir/LongFileName", "dir/LongFame.543", true},
    {"verylongname.text", "verylext.DD8", true},
    {"My Documents", "My_Donts.BEB", true},
    {"c:\\dos\\readme.txt", "c:\\dos\\readme.txt", false},
  };
  for (const Case &c : cases) {
    char out[64];
    // The return value is the length of the result only if the name was shortened. "ab.cdef"
    // changes to "ab_cdef" and still returns 0, so 0 does not mean the text is unchanged.
    u32 rc = QxMake8dot3(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(rc, c.shortened ? (u32)strlen(c.out) : 0u) << c.in;
  }
  char small[6];
  memset(small, 'Z', sizeof small);
  // With a size of 5 there is room for four characters and the NUL. The sixth byte of the array is
  // the guard checked below.
  QxMake8dot3("abcdefghij/klmnopqrs", small, 5);
  EXPECT_EQ(strlen(small), 4u);
  EXPECT_EQ(small[5], 'Z');           // nothing written past the size
}

TEST(Names, PartsOfPaths)
{
  // The dot in "dir.d" belongs to the directory and is no extension, so one is added here and none
  // is stripped below. A name that has an extension keeps it.
  char a[64] = "dir.d/name";
  EXPECT_STREQ(QxFnameExtension(a, "zrv"), "dir.d/name.zrv");
  char b[64] = "name.x";
  EXPECT_STREQ(QxFnameExtension(b, "zrv"), "name.x");
  char c[64] = "dir.d/name";
  EXPECT_STREQ(QxStripExtension(c), "dir.d/name");
  char d[64] = "dir/name.tar.gz";
  // Only the last extension goes.
  EXPECT_STREQ(QxStripExtension(d), "dir/name.tar");
  EXPECT_STREQ(QxGetBaseName("a/b/c.zrv"), "c.zrv");
  // A drive colon ends the directory part just as a slash does.
  EXPECT_STREQ(QxGetBaseName("C:x.zrv"), "x.zrv");
  EXPECT_STREQ(QxGetBaseName("plain"), "plain");
  char e[64] = "a/b/c";
  // The path is cut in place at its last slash and the part behind it returned. Without a slash
  // the result is null and the text stays as it was, so callers must check for null.
  EXPECT_STREQ(QxStripBaseName(e), "c");
  EXPECT_STREQ(e, "a/b");
  char f[64] = "nodir";
  EXPECT_EQ(QxStripBaseName(f), nullptr);
  EXPECT_STREQ(f, "nodir");
}

TEST(Names, Utf16)
{
  // Little-endian 16-bit units. The two units without an ASCII form, 0xFFFF and 0x0441, leave a
  // single '*' between them in the result. The zero unit ends the text although seven units are
  // allowed, so 'q' is not reached. The text is added behind the "x" already in the buffer.
  const u8 uni[] = {'A', 0, 'b', 0, 0xFF, 0xFF, 0x41, 0x04, 'z', 0, 0, 0, 'q', 0};
  char out[32] = "x";
  EXPECT_STREQ(QxUnicAppend(uni, out, 7), "xAb*z");
  char two[32] = "";
  EXPECT_STREQ(QxUnicAppend(uni + 1, two, 0), "");   // unaligned input, nothing asked
  const u8 name[] = {'N', 0, 'a', 0, 'm', 0, 'E', 0};
  EXPECT_EQ(QxUnicStrncmp(name, "NamE", 4), 0);
  EXPECT_EQ(QxUnicStrncmp(name, "Nam", 4), 0);       // stops at the ASCII end
  // At the first difference the result is the difference of the two characters, here -1.
  EXPECT_EQ(QxUnicStrncmp(name, "Nbm", 4), 'a' - 'b');
  EXPECT_NE(QxUnicStrncmp(name, "name", 4), 0);
  EXPECT_EQ(QxUnicStrnicmp(name, "name", 4), 0);
}

TEST(Files, FindAlongPath)
{
  // Puts PATH back however the test ends, also when an ASSERT returns early; later tests would
  // otherwise search these directories.
  EnvGuard pathGuard("PATH");
  std::string root = TempDir();
  std::string a = root + "/a", b = root + "/b", c = root + "/c";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  mkdir(c.c_str(), 0755);
  mkdir((a + "/tool.zrv").c_str(), 0755);            // a directory is no find
  WriteFile(b + "/tool.zrv", "say found\n");
  WriteFile(c + "/tool.zrv", "say later\n");
  // The search order is a, an empty element, b, c. The directory named tool.zrv in a and the empty
  // element must both be passed over, and b must win over c.
  setenv("PATH", (a + "::" + b + ":" + c).c_str(), 1);

  char buf[QX_PATH_SIZE];
  ASSERT_NE(QxFindByPath("tool.zrv", "PATH", buf), nullptr);
  EXPECT_EQ(std::string(buf), b + "/tool.zrv");
  char tiny[8];
  // A path that does not fit gives null, not a shortened path that could name another file.
  EXPECT_EQ(QxFindByPath("tool.zrv", "PATH", tiny, sizeof tiny), nullptr);
  EXPECT_EQ(QxFindByPath("tool.zrv", "ZARVO_NO_SUCH_VARIABLE", buf), nullptr);

  char full[QX_PATH_SIZE] = "";
  // No variable is named here, yet the file in b is found through PATH. The open stream belongs to
  // the caller, who closes it.
  FILE *f = QxFindAndOpenFile("tool.zrv", full);
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(std::string(full), b + "/tool.zrv");
  // A name with a directory part is taken as given and not searched.
  EXPECT_EQ(QxFindAndOpenFile("sub/tool.zrv", full), nullptr);
  EXPECT_EQ(QxFindAndOpenFile("absent.zrv", full), nullptr);
}

TEST(Files, SizeExistsSeekCreate)
{
  std::string dir = TempDir();
  std::string file = dir + "/data.bin";
  WriteFile(file, std::string(5000, 'x'));
  u64 size = 0;
  EXPECT_TRUE(QxFileExists(file.c_str()));
  EXPECT_TRUE(QxFileSize(file.c_str(), &size));
  EXPECT_EQ(size, 5000u);
  EXPECT_FALSE(QxFileExists((dir + "/none").c_str()));
  EXPECT_FALSE(QxFileSize((dir + "/none").c_str(), &size));

  FILE *f = fopen(file.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(QxFileSeek(fileno(f), 4096, SEEK_SET), 0u);
  // lseek by 0 from the current position only reports the offset. From the end it is 5000 - 10 =
  // 4990, and a target before the start of the file is refused.
  EXPECT_EQ(lseek(fileno(f), 0, SEEK_CUR), 4096);
  EXPECT_EQ(QxFileSeek(fileno(f), -10, SEEK_END), 0u);
  EXPECT_EQ(lseek(fileno(f), 0, SEEK_CUR), 4990);
  EXPECT_NE(QxFileSeek(fileno(f), -1, SEEK_SET), 0u);
  fclose(f);

  // The 5000-byte file exists already and is replaced by an empty one.
  EXPECT_EQ(QxCreateEmptyFile(file.c_str(), false), 0u);
  EXPECT_TRUE(QxFileSize(file.c_str(), &size));
  EXPECT_EQ(size, 0u);

  // Replacing through a symbolic link is refused; the target stays.
  std::string target = dir + "/target";
  WriteFile(target, "keep");
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(QxCreateEmptyFile((dir + "/link").c_str(), false), 205u);
  EXPECT_EQ(ReadFile(target), "keep");
  // A missing parent directory is not created; it gives the same code as the refused link.
  EXPECT_EQ(QxCreateEmptyFile((dir + "/nodir/x").c_str(), false), 205u);
}

TEST(Files, MakePath)
{
  std::string dir = TempDir();
  std::string deep = dir + "/one/two/three";
  // None of the three levels exists yet; one call makes them all.
  EXPECT_EQ(QxMakePath(deep.c_str()), 0u);
  struct stat st;
  ASSERT_EQ(stat(deep.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(QxMakePath((deep + "/").c_str()), 0u);     // already there
  WriteFile(dir + "/file", "x");
  testing::internal::CaptureStdout();
  // A plain file stands where a directory is needed. The message names that file and not the whole
  // path asked for.
  EXPECT_EQ(QxMakePath((dir + "/file/sub").c_str()), 80u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Cannot create directory, a file '" + dir + "/file' exists"), std::string::npos);
}

class MountTables : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir_ = TempDir();
    // ShowLines compares the printed text as a whole, so the ANSI mode is 0 during these tests.
    QxSetAnsiMode(0);
  }
  void TearDown() override
  {
    // The table paths are kept outside the fixture and would still name this test's files in later
    // tests.
    QxFsSetTablePaths(nullptr, nullptr);
    QxSetAnsiMode(0x1B);
  }
  // Must run before any lookup in a test: it writes both tables and then points the lookups at
  // them.
  void Tables(const std::string &mounts, const std::string &fstab)
  {
    WriteFile(dir_ + "/mounts", mounts);
    WriteFile(dir_ + "/fstab", fstab);
    QxFsSetTablePaths((dir_ + "/mounts").c_str(), (dir_ + "/fstab").c_str());
  }
  std::string dir_;
};

TEST_F(MountTables, ExactDeviceMatch)
{
  // sda10 comes first on purpose: a compare by prefix would answer xfs for sda1. The detail text
  // is RO or RW, from the mount options, followed by the mount point.
  Tables("/dev/sda10 /data xfs rw,noatime 0 0\n"
         "/dev/sda1 /boot ext4 ro,relatime 0 0\n",
         "");
  char fs[QXFS_NAME_SIZE], detail[QXFS_DETAIL_SIZE];
  EXPECT_TRUE(QxFsType("/dev/sda1", fs, detail));
  EXPECT_STREQ(fs, "ext4");
  EXPECT_STREQ(detail, "RO /boot");
  EXPECT_TRUE(QxFsType("/dev/sda10", fs, detail));
  EXPECT_STREQ(fs, "xfs");
  EXPECT_FALSE(QxFsType("/dev/sda", fs, detail));     // no prefix matches
  EXPECT_FALSE(QxFsType("/dev/sda100", fs, detail));
}

TEST_F(MountTables, LongLinesAreNotSplit)
{
  // The tail of an over-long line must not be read as a line of its own.
  std::string longLine = "/dev/loop0 /" + std::string(1100, 'p') + " /dev/sdz1 /evil ext2 rw 0 0";
  std::string longName(900, 'n');
  // The entry after the over-long line must still be found, so that line has to be skipped exactly
  // to its end.
  Tables(longLine + "\n/dev/sdb1 /" + longName + " vfat rw 0 0\n", "");
  char fs[QXFS_NAME_SIZE], detail[QXFS_DETAIL_SIZE];
  EXPECT_FALSE(QxFsType("/dev/sdz1", fs, detail));
  EXPECT_TRUE(QxFsType("/dev/sdb1", fs, detail));
  EXPECT_STREQ(fs, "vfat");
  EXPECT_EQ(strlen(detail), (size_t)QXFS_DETAIL_SIZE - 1);   // cut to the buffer
}

TEST_F(MountTables, RootDeviceFromFstab)
{
  // The mount table knows the root only as /dev/root; the real device comes from the fstab line
  // whose mount point is "/". The commented line names "/" as well and must not win.
  Tables("/dev/root / ext4 rw 0 0\n",
         "# /dev/sdx9 / ext4 defaults 0 1\n"
         "/dev/sdb5 /home ext4 defaults 0 2\n"
         "/dev/sdb2 / ext4 defaults 0 1\n");
  char name[QX_PATH_SIZE] = "/dev/root";
  EXPECT_TRUE(QxLinuxRootDevice(name, sizeof name));
  EXPECT_STREQ(name, "/dev/sdb2");
  char tooSmall[6] = "/dev/";
  EXPECT_FALSE(QxLinuxRootDevice(tooSmall, sizeof tooSmall));
  // A longer name that merely begins with /dev/root is not resolved.
  char other[QX_PATH_SIZE] = "/dev/rootx";
  EXPECT_FALSE(QxLinuxRootDevice(other, sizeof other));
  char fs[QXFS_NAME_SIZE], detail[QXFS_DETAIL_SIZE];
  // sdb2 is not in the mount table itself; it is found because the /dev/root entry resolves to it.
  EXPECT_TRUE(QxFsType("/dev/sdb2", fs, detail));
  EXPECT_STREQ(detail, "RW /");
}

TEST_F(MountTables, ShowLines)
{
  std::string img = dir_ + "/disk.img";
  WriteFile(img, "x");
  Tables(img + " /mnt/img ext4 rw 0 0\n/dev/zarvo-none /x vfat rw 0 0\n", "");
  testing::internal::CaptureStdout();
  QxFsShow("OS ", img.c_str());
  QxFsShow("OS ", "/dev/zarvo-none");
  QxFsShow("OS ", "/dev/zarvo-unmounted");
  std::string out = testing::internal::GetCapturedStdout();
  char expect[512];
  // The device is padded or cut to 15 characters and the file system name to 8, in capitals. One
  // byte of data rounds to 0.0 MiB.
  snprintf(expect, sizeof expect, "%-18.18s: %-15.15s Size      0.0 MiB, fs: %-8.8s  RW /mnt/img\n",
           "OS Mounted device", img.c_str(), "EXT4");
  std::string want = expect;
  // This device is in the table but does not exist, so its type is known and its size is not. The
  // next one is not in the table, hence the "-", and its name is cut to 15 characters.
  want += "OS Mounted device : /dev/zarvo-none is not accessible, fs: VFAT    \n";
  want += "OS Mounted device : /dev/zarvo-unmo is not accessible, fs: -       \n";
  EXPECT_EQ(out, want);
  EXPECT_EQ(QxFsSpace("/dev/zarvo-none", nullptr, nullptr, nullptr), 215u);
}

TEST(Volumes, LinuxHasNoLetters)
{
  // Starts with text in it, to show that the call clears the buffer when there are no volumes.
  char buf[32] = "junk";
  EXPECT_EQ(QxFsVolumes(0xFF, buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_STREQ(QxFsVolumeLabel("/dev/sda1", buf), "-not-ready-");
  // The requests nest: two on and one off leave one more than before. The two further offs end at
  // 0 only from a starting depth of 0 or 1, so earlier tests must not leave more than one open.
  u32 depth = QxFsAutoFailCount();
  QxFsAutoFailCriticalErrors(true);
  QxFsAutoFailCriticalErrors(true);
  QxFsAutoFailCriticalErrors(false);
  EXPECT_EQ(QxFsAutoFailCount(), depth + 1);
  QxFsAutoFailCriticalErrors(false);
  QxFsAutoFailCriticalErrors(false);                 // never below zero
  EXPECT_EQ(QxFsAutoFailCount(), 0u);
}

// The reboot runs against a recording seam: nothing reaches the machine.
std::vector<std::string> rebootCalls;
// Chooses the outcome of RecSignal: 0 for success, otherwise the errno it sets while returning -1,
// as kill() does.
int rebootErrno = 0;
void RecFlush(void) { rebootCalls.push_back("flush"); }
// Records the time without waiting, so the 61 seconds of a full run cost nothing.
void RecSleep(u32 ms) { rebootCalls.push_back("sleep " + std::to_string(ms)); }
int RecSignal(void)
{
  rebootCalls.push_back("signal");
  if (rebootErrno == 0) return 0;
  errno = rebootErrno;
  return -1;
}

TEST(Reboot, ThroughTheSeam)
{
  const QXREBOOT_OPS rec = {RecFlush, RecSleep, RecSignal};
  // The filesystem is flushed before the signal. Afterwards a minute's wait follows, except on
  // EPERM, where no reboot can be under way; ESRCH reports an error but still waits. QxReboot
  // returns 0 in all three cases.
  struct Case { int err; std::vector<std::string> calls; std::vector<const char *> texts; } cases[] = {
    {0, {"flush", "sleep 1000", "signal", "sleep 60000"},
     {"\nAutomatic reboot in progress ...\nFlushing the filesystem, please wait ...\n"
      "Attempt automatic system shutdown and reboot ...\n"
      "Reboot the system manually to complete the function.\n"}},
    {EPERM, {"flush", "sleep 1000", "signal"},
     {"\nError in 'kill': ", "\nYou need to have ROOT privileges for shutdown/reboot!\n"}},
    {ESRCH, {"flush", "sleep 1000", "signal", "sleep 60000"},
     {"\nError in 'kill': "}},
  };
  for (const Case &c : cases) {
    // The call list is shared by the rounds and has to start empty in each.
    rebootCalls.clear();
    rebootErrno = c.err;
    const QXREBOOT_OPS *old = QxSetRebootOps(&rec);
    testing::internal::CaptureStdout();
    EXPECT_EQ(QxReboot(), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    // The former operations go back before the results are checked, so no later code runs with
    // this test's local table.
    QxSetRebootOps(old);
    EXPECT_EQ(rebootCalls, c.calls) << c.err;
    for (const char *t : c.texts) EXPECT_NE(out.find(t), std::string::npos) << out;
    // Checked in both directions: the hint about privileges must appear for EPERM and be absent
    // otherwise.
    EXPECT_EQ(c.err == EPERM, out.find("ROOT privileges") != std::string::npos);
  }
}

}  // namespace
