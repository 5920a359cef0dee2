// The wizard's engine driver: reading the listing and the progress output,
// the events, and the child process run for real with small shell scripts
// in the engine's place.
#include <gtest/gtest.h>
#include "wizard/src/engine.h"
#include "tests/unit/listrow.h"
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since)
{
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A row of "part -s -w-" with the fields at the columns the driver reads.
std::string Row(const char *id, int pd, const char *type, const char *hexid, const char *descr,
                const char *format, const char *label, const char *size)
{
  return ListRow{id, pd, "", type, hexid, descr, format, label, size}.Text();
}

void Lines(LineArray &a, const std::vector<std::string> &text)
{
  for (const std::string &t : text) a.add(Line(t.c_str()));
}

const char *kHead = "Id PD Active -descr.  Dr Type 0x Descr\n";
const char *kRule = "== == =-============= == ==== == =========\n";

}  // namespace

TEST(WizardDriver, CopyValTakesTrimmedFixedColumns)
{
  struct Case {
    const char *line;
    int pos, len;
    const char *want;
  } cases[] = {
      {"01, 1,  ", 0, 2, "01"},
      {"01, 7,  ", 3, 2, "7"},                       // " 7" gives 7
      {"xx     DATA       yy", 7, 11, "DATA"},       // label with trailing blanks
      {"ab          cd", 2, 10, ""},                 // blanks only
      {"abcdef", 4, 8, "ef"},                        // the line ends inside the field
      {"abc", 10, 4, ""},                            // the field lies past the end
      {"  42.5\n", 0, 15, "42.5"},                   // the line end is no character of it
  };
  for (const Case &c : cases) {
    char buf[32];
    memset(buf, 0, sizeof buf);
    ZarvoEngine::copyVal(c.line, buf, c.pos, c.len);
    EXPECT_STREQ(buf, c.want) << c.line;
  }
}

TEST(WizardDriver, ListingRowsAndDisks)
{
  LineArray lines;
  Lines(lines, {"Zarvo Linux : executing: part -s -w-\n", "01, 1, something before the table\n", kHead, kRule,
                Row("01", 2, "Free", "", "FreeSpace", "", "", "1.0"),
                Row("01", 2, "Prim", "0c", "FAT32-Extx", "FAT32", "DATA", "20.0"),
                Row("02", 2, "Log ", "83", "LinuxNatv", "EXT2", "", "10.5"),
                Row("03", 2, "Free", "", "FreeSpace", "", "", "2096658"),
                "Closing logfile\n", Row("09", 3, "Prim", "07", "Inst-FSys", "NTFS", "", "5.0")});
  PartitionInfoArray parts;
  PhDiskInfoArray disks;
  parseListing(lines, parts, disks);
  ASSERT_EQ(parts.size(), 4);                   // the rows end at the first non-digit line
  PartitionInfo *p = parts.get(1);
  EXPECT_STREQ(p->id, "01");
  EXPECT_EQ(p->pd, 2u);
  EXPECT_STREQ(p->type, "Prim");
  EXPECT_STREQ(p->hexid, "0c");
  EXPECT_STREQ(p->descr, "FAT32-Ext");          // nine characters, the tenth cut
  EXPECT_STREQ(p->format, "FAT32");
  EXPECT_STREQ(p->label, "DATA");
  EXPECT_STREQ(p->size, "20.0");
  EXPECT_FLOAT_EQ(p->nsize, 20.0f);
  EXPECT_FALSE(p->selected);
  EXPECT_STREQ(parts.get(0)->type, "Free");
  EXPECT_STREQ(parts.get(3)->size, "2096658");  // more than eight columns: read to the line's end

  // Disk numbers that skip: two records, the first without rows.
  ASSERT_EQ(disks.size(), 2);
  EXPECT_EQ(disks.get(0)->pd, 0u);
  EXPECT_STREQ(disks.get(0)->size, "");
  EXPECT_EQ(disks.get(1)->pd, 2u);
  EXPECT_STREQ(disks.get(1)->size, "2096689.5"); // free areas count in the disk's size
}

TEST(WizardDriver, ListingWithoutRuleHasNoRows)
{
  LineArray lines;
  Lines(lines, {kHead, Row("01", 1, "Prim", "06", "FAT16", "FAT16", "", "20.0")});
  PartitionInfoArray parts;
  PhDiskInfoArray disks;
  parseListing(lines, parts, disks);
  EXPECT_EQ(parts.size(), 0);
  EXPECT_EQ(disks.size(), 0);
}

TEST(WizardDriver, ProgressChunks)
{
  struct Case {
    const char *chunk;
    int len;
    int percent;
    const char *shown;
  } cases[] = {
      {"45.9%  partition 2 of 3\n", 80, 45, "45.9%  partition 2 of 3"},
      {"100.0%\n", 80, 100, "100.0%"},
      {"7.3%  , listed: 12\n", 80, 7, "7.3%  , listed: 12"},
      {"Message  231 : Partition number 9 does not exist!\n", 80, -1,
       "Message  231 : Partition number 9 does not exist!"},
      // Two lines in one chunk: the first percentage counts, both show.
      {"10.0%  partition 1 of 2\n20.0%  partition 1 of 2\n", 80, 10,
       "10.0%  partition 1 of 2" "20.0%  partition 1 of 2"},
      {"12.5%  partition 1 of 2\n", 6, 12, "12.5%"},  // cut to len - 1
      {"\tAnalysing disks\r\n", 80, -1, "Analysing disks"},
  };
  for (const Case &c : cases) {
    char str[80];
    memset(str, 'x', sizeof str);
    linecopy(str, c.chunk, c.len);
    EXPECT_STREQ(str, c.shown) << c.chunk;
    for (int i = (int)strlen(c.shown); i < c.len; i++) EXPECT_EQ(str[i], 0) << c.chunk;
    EXPECT_EQ(chunkPercent(c.chunk), c.percent) << c.chunk;
  }
}

TEST(WizardDriver, ImageNamesTheEngineCanCarry)
{
  struct Case {
    const char *name;
    bool ok;
    const char *created;
  } cases[] = {
      {"/tmp/out", true, "/tmp/out.hdd"},
      {"out.img", true, "out.img"},
      {"/tmp/dir.d/out", true, "/tmp/dir.d/out.hdd"},   // the dot of a folder is no extension
      {"my image #1;x", true, "my image #1;x.hdd"},     // blanks, separator and ';' go inside quotes
      {"-D-", true, "-D-.hdd"},
      {"it's", false, nullptr},
      {"say \"x\"", false, nullptr},
      {"back\\slash", false, nullptr},
      {"line\nbreak", false, nullptr},
      {"", false, nullptr},
  };
  for (const Case &c : cases) {
    std::string q;
    EXPECT_EQ(imageNameProblem(c.name) == nullptr, c.ok) << c.name;
    EXPECT_EQ(quoteImageName(c.name, q), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(q, std::string("\"") + c.name + "\"");
      EXPECT_EQ(grabImageName(c.name), c.created);
    }
  }
}

// The engine refuses a command of more than 259 characters without a word
// on its standard output; the pages refuse such a run before it starts.
TEST(WizardDriver, RunsLongerThanTheEngineTakesAreRefused)
{
  std::string ids80;
  for (int i = 1; i <= 79; i++) ids80 += (i < 10 ? "0" : "") + std::to_string(i) + " ";
  struct Case {
    const char *what;
    std::string ids, name;
    bool noDummy;
    bool ok;
  } cases[] = {
      {"grab, a name that just fits", "01 02 ", std::string(234, 'n'), true, true},
      {"grab, one character more", "01 02 ", std::string(235, 'n'), true, false},
      {"grab, the same name with dummies", "01 02 ", std::string(235, 'n'), false, true},
      {"grab, a short name and many partitions", ids80, "/tmp/images/x", false, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(grabProblem(c.ids.c_str(), c.name.c_str(), c.noDummy) == nullptr, c.ok) << c.what;
    ZarvoEngine e;
    if (!c.ok) {
      EXPECT_FALSE(e.createImage(c.ids.c_str(), c.name.c_str(), c.noDummy)) << c.what;
    }
  }
  // qvexpand "name" 12: 259 characters with a name of 245
  EXPECT_EQ(expandProblem(std::string(245, 'n').c_str(), 12), nullptr);
  EXPECT_NE(expandProblem(std::string(246, 'n').c_str(), 12), nullptr);
  EXPECT_NE(expandProblem("it's", 12), nullptr);
}

TEST(WizardDriver, ContainersCopyWhatTheyHold)
{
  LineArray a;
  char text[] = "first";
  EXPECT_EQ(a.add(Line(text)), 0);
  text[0] = 'F';                                   // the array keeps its own copy
  EXPECT_EQ(a.add(Line("second")), 1);
  ASSERT_EQ(a.size(), 2);
  EXPECT_STREQ(a.get(0)->line, "first");
  EXPECT_STREQ(a.get(1)->line, "second");
  afbuf b(16);
  EXPECT_EQ(b.getSize(), 16u);
  for (unsigned i = 0; i < 16; i++) EXPECT_EQ(b.buffer[i], 0);
}

// ---------------------------------------------------------------------------
// Events

TEST(WizardEvents, PostResetAndWait)
{
  myevent *ev = myevent_new();
  ASSERT_NE(ev, nullptr);
  myevent_post(ev);
  auto t0 = Clock::now();
  EXPECT_EQ(myevent_wait(ev, 10000), 0);           // posted before: at once
  EXPECT_LT(Seconds(t0), 1.0);
  myevent_reset(ev);

  t0 = Clock::now();
  EXPECT_EQ(myevent_wait(ev, 300), -1);            // nobody posts: the time runs out
  EXPECT_GE(Seconds(t0), 0.29);

  std::thread poster([ev] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    myevent_post(ev);
  });
  EXPECT_EQ(myevent_wait(ev, 30000), 1);
  poster.join();
  EXPECT_EQ(myevent_close(&ev), 1);
  EXPECT_EQ(ev, nullptr);
  EXPECT_EQ(myevent_close(&ev), 0);
  EXPECT_EQ(myevent_wait(nullptr, 1000), 0);
}

// ---------------------------------------------------------------------------
// Child processes

namespace {

struct Folder {
  fs::path dir, old;
  explicit Folder(const char *name)
  {
    dir = fs::temp_directory_path() / ("zarvo-wizdrv-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    snprintf(progDir, sizeof progDir, "%s/", dir.c_str());
  }
  ~Folder()
  {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  // A shell script in the engine's place.
  void Engine(const std::string &body) const
  {
    fs::path p = dir / "zarvolin";
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), 0755);
  }
  std::string Read(const char *name) const
  {
    std::ifstream f(dir / name);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

std::string ReadAll(PipedExec &pe)
{
  std::string out;
  char buf[257];
  int n;
  while ((n = pe.read(buf)) > 0) out.append(buf, (size_t)n);
  return out;
}

}  // namespace

TEST(WizardChild, StatusOfExitCancelAndOutput)
{
  Folder f("status");
  struct stat before, after;
  ASSERT_EQ(fstat(1, &before), 0);
  PipedExec pe;
  const char *args[] = {"/bin/sh", "-c",
                        "readlink /proc/self/fd/0; echo out; exit 252", nullptr};
  ASSERT_GT(pe.exec("/bin/sh", args), 0);
  ASSERT_EQ(fstat(1, &after), 0);                  // the wizard's own output stays its own
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadAll(pe), "/dev/null\nout\n");
  EXPECT_EQ(pe.cwait(), 252 << 8);                 // an engine failure: low byte 0
  EXPECT_EQ(pe.brk(), -1);                         // reaped: no signal goes anywhere
  EXPECT_EQ(pe.cwait(), 252 << 8);                 // and the run does not turn into a cancel

  PipedExec slow;
  const char *sleeper[] = {"/bin/sh", "-c", "echo started; exec sleep 60", nullptr};
  ASSERT_GT(slow.exec("/bin/sh", sleeper), 0);
  char buf[257];
  ASSERT_GT(slow.read(buf), 0);
  auto t0 = Clock::now();
  EXPECT_EQ(slow.brk(), 0);
  int st = slow.cwait();
  EXPECT_NE(st & 0xFF, 0);                         // cancelled
  EXPECT_LT(Seconds(t0), 30.0);
  EXPECT_EQ(slow.read(buf), 0);                    // the output has ended

  PipedExec none;
  const char *missing[] = {"/nonexistent/zarvolin", nullptr};
  EXPECT_EQ(none.exec("/nonexistent/zarvolin", missing), -1);
  EXPECT_EQ(none.cwait(), -1);
}

TEST(WizardChild, SignalNotSentByACancelIsAFailure)
{
  // A crash or another program's kill is no cancel: low byte 0, and the
  // signal is kept for the page's text.
  for (int sig : {SIGSEGV, SIGKILL, SIGTERM, SIGABRT}) {
    PipedExec pe;
    std::string script = "echo 5.0%; kill -" + std::to_string(sig) + " $$; sleep 30";
    const char *args[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_GT(pe.exec("/bin/sh", args), 0);
    EXPECT_EQ(ReadAll(pe), "5.0%\n");
    int st = pe.cwait();
    EXPECT_EQ(st, (128 + sig) << 8) << sig;
    EXPECT_FALSE(rcCancelled(st)) << sig;
    EXPECT_EQ(pe.termSignal, sig);
  }
  PipedExec cancelled;
  const char *sleeper[] = {"/bin/sh", "-c", "echo started; exec sleep 60", nullptr};
  ASSERT_GT(cancelled.exec("/bin/sh", sleeper), 0);
  char buf[257];
  ASSERT_GT(cancelled.read(buf), 0);
  EXPECT_EQ(cancelled.brk(), 0);
  EXPECT_TRUE(rcCancelled(cancelled.cwait()));
  EXPECT_EQ(cancelled.termSignal, 0);
}

TEST(WizardChild, OutputEndsWithTheChildThoughAProcessItStartedHoldsIt)
{
  // The background sleep keeps the pipe open; the child's output, its last
  // line too, is read whole and then the output ends.
  PipedExec pe;
  const char *args[] = {"/bin/sh", "-c", "echo first; sleep 60 & echo $!; echo last", nullptr};
  ASSERT_GT(pe.exec("/bin/sh", args), 0);
  auto t0 = Clock::now();
  std::string out = ReadAll(pe);
  EXPECT_LT(Seconds(t0), 20.0);
  EXPECT_EQ(pe.cwait(), 0);
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos);
  pid_t holder = (pid_t)atoi(out.c_str() + nl + 1);
  if (holder > 0) kill(holder, SIGKILL);
  EXPECT_EQ(out.substr(0, nl + 1), "first\n");
  EXPECT_EQ(out.substr(out.size() - 5), "last\n");
}

TEST(WizardChild, ListingRunArgumentsAndLogFile)
{
  Folder f("listing");
  // A log left from before is deleted before the engine starts.
  std::ofstream("zarvo.out") << "old\n==\n01, 9, stale\n";
  f.Engine("printf '%s\\n' \"$@\" > argv.txt\n"
           "test -e zarvo.out && echo stale-log-seen >> argv.txt\n"
           "printf 'x\\n==\\n' > zarvo.out\n"
           "printf '01, 1,%208s%8s\\n' '' 20.0 >> zarvo.out\n"
           "printf '02, 1,%208s%8s\\n' '' 1048576.0 >> zarvo.out\n"
           "exit 3\n");
  ZarvoEngine e;
  PartitionInfoArray parts;
  PhDiskInfoArray disks;
  EXPECT_GT(e.listPartitions(parts, disks), 0);    // the exit code plays no part
  EXPECT_EQ(f.Read("argv.txt"), "-l:zarvo.out\n-7\n-B-\n-t-\n-q\npart\n-s\n-w-\n");
  EXPECT_FALSE(fs::exists("zarvo.out"));           // deleted after reading
  ASSERT_EQ(parts.size(), 2);
  EXPECT_STREQ(parts.get(1)->size, "1048576.0");   // 1 TB: the whole size
  ASSERT_EQ(disks.size(), 1);
  EXPECT_STREQ(disks.get(0)->size, "1048596.0");
}

TEST(WizardChild, ListingFailures)
{
  Folder f("listfail");
  {
    ZarvoEngine e;                                 // no engine next to the wizard
    PartitionInfoArray parts;
    PhDiskInfoArray disks;
    EXPECT_EQ(e.listPartitions(parts, disks), -1);
  }
  f.Engine("exit 0\n");                            // runs, but writes no log
  ZarvoEngine e;
  PartitionInfoArray parts;
  PhDiskInfoArray disks;
  EXPECT_EQ(e.listPartitions(parts, disks), -1);
  EXPECT_EQ(parts.size(), 0);
}

TEST(WizardChild, ListingThatDoesNotAnswerIsStoppedFromTheWindow)
{
  // The window's idle call runs while the engine lists; a stop from it (Exit,
  // the window's close) ends the listing at once as a failure, its log gone.
  Folder f("liststop");
  f.Engine("printf '==\\n' > zarvo.out\nexec sleep 60\n");
  static int calls;
  calls = 0;
  listingIdle = [] {
    if (++calls == 5) {
      EXPECT_TRUE(stopListing());
    }
    usleep(10000);
  };
  ZarvoEngine e;
  PartitionInfoArray parts;
  PhDiskInfoArray disks;
  auto t0 = Clock::now();
  EXPECT_EQ(e.listPartitions(parts, disks), -1);
  listingIdle = nullptr;
  EXPECT_LT(Seconds(t0), 20.0);
  EXPECT_GE(calls, 5);
  EXPECT_FALSE(fs::exists("zarvo.out"));
  EXPECT_FALSE(stopListing());                     // nothing lists now
}

TEST(WizardChild, GrabAndExpandRuns)
{
  Folder f("grab");
  f.Engine("printf '%s\\n' \"$@\" >> argv.txt\n"
           "echo '33.3%  partition 1 of 2'\n"
           "echo 'Message  231 : refused'\n"
           "exit 5\n");
  {
    ZarvoEngine e;
    ASSERT_TRUE(e.createImage("02 05 ", "my image #1", true));
    std::string shown;
    int last = -2;
    char text[80];
    int percent = 0;
    while (e.getPercent(text, sizeof text, percent)) {
      shown += text;
      if (last == -2) last = percent;
    }
    EXPECT_EQ(last, 33);
    EXPECT_NE(shown.find("Message  231 : refused"), std::string::npos);
    int rc = e.getrc();
    EXPECT_EQ(rc, 5 << 8);
    EXPECT_FALSE(rcCancelled(rc));
  }
  {
    ZarvoEngine e;
    ASSERT_TRUE(e.expandImage("disk.hdd", 12));
    char text[80];
    int percent;
    while (e.getPercent(text, sizeof text, percent)) {}
    e.getrc();
  }
  {
    ZarvoEngine e;                                 // a name the engine could not carry
    EXPECT_FALSE(e.createImage("01 ", "it's", false));
  }
  EXPECT_EQ(f.Read("argv.txt"), "-q\n-G\nqvgrab\n\"my image #1\"\n-g:'02 05 '\n-D-\n"
                                "-q\n-G\nqvexpand\n\"disk.hdd\"\n12\n");
}

// The pipe joins what the engine wrote in pieces and splits it where a read
// ends: the pages still get one line at a time, each with its own percentage.
TEST(WizardChild, OutputComesLineByLineWhateverTheReadsBring)
{
  Folder f("lines");
  f.Engine("printf 'Analysing\\nMessage  231 : refused\\n42.5%%  partition 1 of 2\\n\\n'\n"
           "sleep 0.2\n"
           "printf 'Mess'\n"
           "sleep 0.2\n"
           "printf 'age  252 : end\\r\\n%s' \"$(printf '%300s' '' | tr ' ' x)\"\n"
           "exit 1\n");
  ZarvoEngine e;
  ASSERT_TRUE(e.createImage("01 ", "x", false));
  std::vector<std::pair<std::string, int>> got;
  char text[80];
  int percent;
  while (e.getPercent(text, sizeof text, percent)) got.emplace_back(text, percent);
  std::string x79(79, 'x');
  std::vector<std::pair<std::string, int>> want = {
      {"Analysing", -1}, {"Message  231 : refused", -1}, {"42.5%  partition 1 of 2", 42},
      {"Message  252 : end", -1}, {x79, -1}, {std::string(44, 'x'), -1}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(e.getrc(), 1 << 8);
}

TEST(WizardChild, CancelAndTimeOut)
{
  Folder f("cancel");
  f.Engine("trap 'echo term > got-term; exit 9' TERM\necho started\nwhile :; do sleep 0.05; done\n");
  {
    ZarvoEngine e;
    ASSERT_TRUE(e.createImage("01 ", "x", false));
    char text[80];
    int percent;
    ASSERT_TRUE(e.getPercent(text, sizeof text, percent));
    EXPECT_EQ(e.brk(), 0);
    while (e.getPercent(text, sizeof text, percent)) {}
    EXPECT_TRUE(rcCancelled(e.getrc()));
  }
  EXPECT_EQ(f.Read("got-term"), "term\n");

  // An engine that closes its output but goes on: the wait for its status
  // ends after its limit as a failure, and the engine is stopped.
  f.Engine("exec >&-\nwhile :; do sleep 0.05; done\n");
  auto t0 = Clock::now();
  {
    ZarvoEngine e;
    ASSERT_TRUE(e.createImage("01 ", "x", false));
    char text[80];
    int percent;
    while (e.getPercent(text, sizeof text, percent)) {}
    int rc = e.getrc();
    EXPECT_NE(rc, 0);
    EXPECT_FALSE(rcCancelled(rc));
  }
  EXPECT_LT(Seconds(t0), 40.0);
}

TEST(WizardChild, DriverDestroyedDuringRunStopsTheEngine)
{
  Folder f("destroy");
  f.Engine("echo $$ > pid\nexec sleep 60\n");
  pid_t child;
  {
    ZarvoEngine e;
    ASSERT_TRUE(e.createImage("01 ", "x", false));
    char text[80];
    int percent;
    // the shell makes the file before it writes the number into it
    auto written = [&] { return fs::exists("pid") && f.Read("pid").find('\n') != std::string::npos; };
    for (int i = 0; i < 2000 && !written(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(written());
    child = (pid_t)std::stoi(f.Read("pid"));
    (void)text;
    (void)percent;
  }
  EXPECT_NE(kill(child, 0), 0);                    // ended and reaped
}

// An old image under the grab's name: set aside before the engine runs,
// back under its name after a failure, gone after a success; a name with no
// file under it is left to the engine, and a failed grab's own file goes.
TEST(WizardDriver, OldImageWaitsAsideUntilTheGrabSucceeds)
{
  struct Case {
    const char *name;
    bool        old;          // a file was there
    bool        written;      // the engine wrote the image
    bool        succeeded;
    const char *after;        // contents afterwards, null: no file
  };
  const Case cases[] = {
      {"old, engine failed after writing", true, true, false, "old"},
      {"old, engine failed before writing", true, false, false, "old"},
      {"old, engine succeeded", true, true, true, "new"},
      {"none, engine failed after writing", false, true, false, nullptr},
      {"none, engine failed before writing", false, false, false, nullptr},
      {"none, engine succeeded", false, true, true, "new"},
      // 0 from something under the engine's name that wrote nothing
      {"old, engine ended with 0 without writing", true, false, true, "old"},
      {"none, engine ended with 0 without writing", false, false, true, nullptr},
  };
  fs::path dir = fs::temp_directory_path() / ("zarvo-keep-" + std::to_string(getpid()));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string stem = (dir / "disk").string();
    std::string image = stem + ".hdd";
    if (c.old) std::ofstream(image) << "old";
    EXPECT_EQ(grabImageExists(stem.c_str()), c.old);
    ImageKeep keep;
    ASSERT_TRUE(keepImage(stem.c_str(), keep));
    EXPECT_EQ(keep.image, image);
    EXPECT_FALSE(fs::exists(image));                 // the engine finds the name free
    EXPECT_EQ(keep.aside.empty(), !c.old);
    if (c.written) std::ofstream(image) << "new";
    int status = grabStatus(keep, c.succeeded ? 0 : 252 << 8);
    EXPECT_EQ(status == 0, c.succeeded && c.written);
    EXPECT_FALSE(rcCancelled(status));
    EXPECT_TRUE(settleImage(keep, status == 0));
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    if (c.after == nullptr) {
      EXPECT_TRUE(names.empty());
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"disk.hdd"});
      std::ifstream f(image);
      std::string now;
      std::getline(f, now);
      EXPECT_EQ(now, c.after);
    }
  }
  fs::remove_all(dir);
}

TEST(WizardDriver, OldImageThatCannotBeMovedStopsTheGrab)
{
  fs::path dir = fs::temp_directory_path() / ("zarvo-keep-dir-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub.hdd" / "inner");
  // A folder under the name cannot take the place of a file: nothing moves,
  // nothing is left beside it.
  std::string name = (dir / "sub.hdd").string();
  EXPECT_TRUE(grabImageExists(name.c_str()));
  ImageKeep keep;
  EXPECT_FALSE(keepImage(name.c_str(), keep));
  EXPECT_TRUE(keep.aside.empty());
  EXPECT_TRUE(fs::exists(dir / "sub.hdd" / "inner"));
  int entries = 0;
  for (const auto &e : fs::directory_iterator(dir)) entries += e.path().empty() ? 0 : 1;
  EXPECT_EQ(entries, 1);
  fs::remove_all(dir);
}
