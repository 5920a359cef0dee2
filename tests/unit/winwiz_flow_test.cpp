// The Windows wizard's pages and flow over the headless window body, with
// the real English language file and a shell script in the engine's place
// (the Linux driver starts it as it starts the engine).
#include <gtest/gtest.h>
#include "wizard/win/gui_headless.h"
#include "wizard/win/lang.h"
#include "wizard/win/pages.h"
#include "wizard/win/winexec.h"
#include "tests/unit/listrow.h"
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// ZARVO_SOURCE_DIR has to come from the build as a string literal. The tests need the source tree
// at run time, because SetUp copies the English language file out of it.
const fs::path sourceDir = fs::path(ZARVO_SOURCE_DIR);

// A row of "part -s -w-" at the columns the driver reads.
std::string Row(const char *id, int pd, const char *drive, const char *type, const char *hexid, const char *size)
{
  // Every row gets FAT16, the free area too, so these tests can't tell partitions apart by file
  // system. Id, disk, drive, type and size are what distinguish them.
  return ListRow{id, pd, drive, type, hexid, "FAT16", "", "", size}.Text();
}

// Disk 1: one partition; disk 2: a partition, a free area and a logical
// partition with the same id as the one on disk 1.
std::string Listing()
{
  // Disk 2 adds up to 85.0 with its free area (50 + 10 + 20 + 5), and the tests expect that figure
  // as the disk's size. Id 02 stands there twice, as a free area and as a logical partition, so a
  // search by disk and id alone could end on the wrong record.
  return "Zarvo partition list\n====\n" + Row("01", 1, "C:", "Prim", "06", "100.0") +
         Row("01", 2, "D:", "Prim", "0c", "50.0") + Row("02", 2, "", "Free", "00", "10.0") +
         Row("02", 2, "-E", "Log", "83", "20.0") + Row("03", 2, "", "Log", "07", "5.0") + "\n";
}

// The wizard keeps its state in globals (headless, ww, progDir, MainForm, the language tables), so
// the fixture renews them around each test and gives the test a folder of its own as current
// directory. The script, its listing and its log all use relative names and depend on that
// directory. A test writes list.txt and run.sh and calls Engine() before the step that starts the
// engine.
struct Flow : testing::Test {
  fs::path dir, old;
  // Owned by the fixture and deleted in TearDown. A test that deletes the form itself has to set
  // this back to null.
  TMainForm *m = nullptr;

  // The order matters. The language file must be in the folder before InitLanguage, which ends the
  // process when it finds no default file. LangReset must come first as well, since a second
  // InitLanguage without it does nothing.
  void SetUp() override
  {
    // Process id and test name together keep apart tests that run at the same time from several
    // processes.
    dir = fs::temp_directory_path() /
          ("zarvo-winflow-" + std::to_string(getpid()) + "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
    snprintf(progDir, sizeof progDir, "%s/", dir.c_str());
    fs::copy_file(sourceDir / "wizard/win/MireloW_EN.LNG", dir / "MireloW_EN.LNG");
    // A fresh object drops the messages, questions, queued answers and focus of the test before.
    // The program path is set afterwards, because this assignment would wipe it.
    headless = HeadlessGui();
    headless.programPath = (dir / "MireloW.exe").string();
    LangReset();
    InitLanguage();
    ww = WinWizardData();
    Put("list.txt", Listing());
  }
  // Also called by hand in the middle of a test that wants a fresh start for each of its cases.
  // Deleting null does nothing, so a test that never opened the form or listed the disks passes
  // through here too.
  void TearDown() override
  {
    delete m;
    MainForm = nullptr;
    // The partition and disk lists are plain pointers that nobody else frees here. The assignment
    // below then leaves no pointer to the freed lists for the next test.
    delete ww.partitions;
    delete ww.disks;
    ww = WinWizardData();
    LangReset();
    // The process leaves the folder before the folder is removed, so the next test does not start
    // in a directory that is gone.
    fs::current_path(old);
    fs::remove_all(dir);
  }
  // The stream is a temporary, so the file is written out and closed by the end of the statement,
  // and an engine started next reads it whole. An existing file is replaced.
  void Put(const char *name, const std::string &text) const { std::ofstream(dir / name) << text; }
  // The engine: a listing copies list.txt; a grab or expand runs run.sh.
  void Engine() const
  {
    // Every run appends its arguments as one line to args.log, so after a grab the first line is
    // the listing and the second the grab. A listing is recognised by -l:zarvo.out and leaves
    // before run.sh is read. Otherwise run.sh is sourced, not started, so its exit code is the
    // engine's and an exec in it replaces the engine process itself.
    fs::path p = dir / "zarvolin";
    std::ofstream(p) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> args.log\n"
                        "case \"$*\" in *-l:zarvo.out*) cp list.txt zarvo.out; exit 0;; esac\n"
                        ". ./run.sh\n";
    // A file made by ofstream has no execute permission, and without it the script could not be
    // started.
    chmod(p.c_str(), 0755);
  }
  void Start()
  {
    m = new TMainForm();
    MainForm = m;
  }
  void Next() { m->nextBtn->userClick(); }
  void Back() { m->prevBtn->userClick(); }
  // Null when another page is showing, so comparing the result with null is how the tests ask
  // which page the wizard is on.
  template <class P> P *Page() { return dynamic_cast<P *>(m->currentPage); }
  // To the partition page of disk 2.
  TPartList *ToPartitions()
  {
    // The script has to exist before the first Next, which leaves the task page by running the
    // listing. Row 1 is the second disk, as rows count from 0.
    Engine();
    Start();
    Next();
    THddList *h = Page<THddList>();
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that
    // return void.
    EXPECT_NE(h, nullptr);
    h->ListView->userSelect(1, true);
    Next();
    return Page<TPartList>();
  }
  TRunPage *ToProgress(const char *run, const char *image)
  {
    // Chooses rows 0 and 2 of disk 2, which are 01 (50.0, drive D:) and the logical 02 (20.0,
    // drive -E); row 1 is the free area. The last Next is Go! and starts the engine with the given
    // script. When the image already exists, the caller must queue the answer to the replace
    // question beforehand.
    Put("run.sh", run);
    TPartList *p = ToPartitions();
    p->ListView->userSelect(0, true);
    p->ListView->userSelect(2, true);
    Next();
    Page<TOptionsPage>()->filename->userText(image);
    Next();
    // If the name was refused the options page is still showing, and the last message box tells
    // why.
    EXPECT_NE(Page<TConfirmPage>(), nullptr) << (headless.messages.empty() ? "" : headless.messages.back());
    Next();
    return Page<TRunPage>();
  }
  bool WaitEnd(TRunPage *p)
  {
    // The progress page sets its engine pointer to null when the run has ended, however it ended.
    // The limit turns a run that hangs into a failed test.
    return headlessPumpUntil([p] { return p->engine == nullptr; }, 10000);
  }
};

}  // namespace

TEST_F(Flow, PageTableLogoTitleAndButtons)
{
  Engine();
  // The file is there before the walk begins, so the step to the confirmation page asks whether to
  // replace it. One answer is queued and one question is expected at the end.
  Put("big.hdd", "x");
  headless.questionAnswers.push_back(true);     // replace it
  struct Step {
    const char *name;
    std::function<void(Flow &)> go;
    int logo;
    const char *title, *next;
    bool back, nextOn;
  };
  // Each step works on what the steps before it left, so a row can't be moved or dropped by
  // itself. On the way back the choices are kept and Next stays enabled. Expanding goes from the
  // task page straight to its options, where the button already reads Go! because no confirmation
  // follows.
  const Step steps[] = {
      {"task page", [](Flow &f) { f.Start(); }, 0, "Select action", "Next  >", false, true},
      {"disk page", [](Flow &f) { f.Next(); }, 1, "Select physical drive", "Next  >", true, false},
      {"disk chosen", [](Flow &f) { f.Page<THddList>()->ListView->userSelect(1, true); }, 1,
       "Select physical drive", "Next  >", true, true},
      {"partition page", [](Flow &f) { f.Next(); }, 1, "Select partitions", "Next  >", true, false},
      {"partition chosen", [](Flow &f) { f.Page<TPartList>()->ListView->userSelect(0, true); }, 1,
       "Select partitions", "Next  >", true, true},
      {"options page", [](Flow &f) { f.Next(); }, 2, "Select image filename and options", "Next  >", true, false},
      {"blank name", [](Flow &f) { f.Page<TOptionsPage>()->filename->userText("   "); }, 2,
       "Select image filename and options", "Next  >", true, false},
      {"name typed", [](Flow &f) { f.Page<TOptionsPage>()->filename->userText("big.hdd"); }, 2,
       "Select image filename and options", "Next  >", true, true},
      {"confirmation", [](Flow &f) { f.Next(); }, 3, "Check selected options", "Go!", true, true},
      {"back to options", [](Flow &f) { f.Back(); }, 2, "Select image filename and options", "Next  >", true, true},
      {"back to partitions", [](Flow &f) { f.Back(); }, 1, "Select partitions", "Next  >", true, true},
      {"back to disks", [](Flow &f) { f.Back(); }, 1, "Select physical drive", "Next  >", true, true},
      {"back to task", [](Flow &f) { f.Back(); }, 0, "Select action", "Next  >", false, true},
      {"expand chosen", [](Flow &f) { f.Page<TPage1>()->rbExpandImage->userClick(); }, 0, "Select action",
       "Next  >", false, true},
      {"expand options", [](Flow &f) { f.Next(); }, 2, "Select image filename and new size", "Go!", true, false},
      {"task again", [](Flow &f) { f.Back(); }, 0, "Select action", "Next  >", false, true},
  };
  for (const Step &s : steps) {
    s.go(*this);
    // Fatal, since the steps after this one would use a page that is not there.
    ASSERT_NE(m->currentPage, nullptr) << s.name;
    EXPECT_EQ(m->logoIndex, s.logo) << s.name;
    EXPECT_EQ(m->pageTitle->caption, s.title) << s.name;
    EXPECT_EQ(m->nextBtn->caption, s.next) << s.name;
    EXPECT_EQ(m->prevBtn->caption, "<  Back") << s.name;
    EXPECT_EQ(m->exitBtn->caption, "Exit") << s.name;
    EXPECT_EQ(m->prevBtn->enabled, s.back) << s.name;
    EXPECT_EQ(m->nextBtn->enabled, s.nextOn) << s.name;
    EXPECT_TRUE(m->exitBtn->enabled) << s.name;
  }
  // The task page shows the task that was chosen; the disabled tasks stay off.
  TPage1 *p = Page<TPage1>();
  EXPECT_TRUE(p->rbExpandImage->checked);
  EXPECT_FALSE(p->rbCreateImage->checked);
  p->rbCompressImage->userClick();
  EXPECT_FALSE(p->rbCompressImage->checked);
  EXPECT_EQ(p->rbCreateImage->caption, "Create image");
  EXPECT_TRUE(headless.messages.empty());
  // One question for the whole walk: going back through the pages does not ask again.
  EXPECT_EQ(headless.questions, std::vector<std::string>{"The file \"big.hdd\" already exists.\nDo you want to replace it?"});
}

// With one disk there is nothing to choose: the page comes with it chosen
// and Next goes on; with two, nothing is chosen until the user picks one.
TEST_F(Flow, TheOnlyDiskIsChosenAtOnce)
{
  // The single disk has number 3, so a wizard that took the row's position for the disk number
  // would fail. A disk of 0 in the second case means that none is chosen yet.
  struct Case {
    const char *name;
    std::string listing;
    bool nextOn;
    int disk;
  };
  const Case cases[] = {
      {"one disk", "Zarvo partition list\n====\n" + Row("01", 3, "C:", "Prim", "06", "100.0") + "\n", true, 3},
      {"two disks", Listing(), false, 0},
  };
  for (const Case &c : cases) {
    Put("list.txt", c.listing);
    Engine();
    // The lists of the case before were freed at the end of the loop, so the pointers to them are
    // dropped before the wizard runs again.
    ww = WinWizardData();
    Start();
    Next();
    THddList *h = Page<THddList>();
    ASSERT_NE(h, nullptr) << c.name;
    EXPECT_EQ(m->nextBtn->enabled, c.nextOn) << c.name;
    EXPECT_EQ(h->ListView->selectedCount(), c.nextOn ? 1 : 0) << c.name;
    EXPECT_EQ(ww.disk, c.disk) << c.name;
    if (c.nextOn) {
      Next();
      EXPECT_NE(Page<TPartList>(), nullptr) << c.name;
    }
    // The loop opens a new form for each case and has to do TearDown's work itself. The form
    // pointers go back to null so that TearDown does not delete the last form a second time.
    delete m;
    m = nullptr;
    MainForm = nullptr;
    delete ww.partitions;
    delete ww.disks;
  }
  // Drops the pointers freed in the last round, which TearDown would otherwise delete again.
  ww = WinWizardData();
}

TEST_F(Flow, SelectionsOnDiskTwoLandOnTheirRecords)
{
  TPartList *p = ToPartitions();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ww.disk, 2);
  // The listing has five records and the page shows the four of disk 2. Row n is therefore record
  // n + 1, and the checks below would notice if the page took one for the other.
  ASSERT_EQ(p->ListView->rows.size(), 4u);
  EXPECT_EQ(p->ListView->rows[1].cells[3], "Free");
  EXPECT_EQ(p->ListView->columns[1].caption, "Id");
  EXPECT_EQ(p->ListView->columns[9].caption, "Size, MB");
  // A free area cannot be chosen.
  p->ListView->userSelect(1, true);
  EXPECT_FALSE(p->ListView->rows[1].selected);
  EXPECT_FALSE(m->nextBtn->enabled);
  p->ListView->userSelect(2, true);
  p->ListView->userSelect(3, true);
  Next();
  // The flags sit on exactly the chosen records, not on disk 1's "01".
  std::vector<std::pair<std::string, bool>> flags;
  // Walks all records in listing order, those of disk 1 included, so a flag set on a record too
  // many shows up as well as a missing one.
  for (int i = 0; i < ww.partitions->size(); i++) {
    PartitionInfo *r = ww.partitions->get(i);
    flags.push_back({std::to_string(r->pd) + ":" + r->id + ":" + r->type, r->selected});
  }
  std::vector<std::pair<std::string, bool>> want = {
      {"1:01:Prim", false}, {"2:01:Prim", false}, {"2:02:Free", false}, {"2:02:Log", true}, {"2:03:Log", true}};
  EXPECT_EQ(flags, want);
  // Back shows them again; a change on the page is forgotten by Back.
  Back();
  p = Page<TPartList>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ListView->selectedCount(), 2);
  // Next writes the selection to the records and Back does not. Row 0 is selected here and then
  // left by Back, so when the page is built again from the records it shows the two rows chosen
  // earlier.
  p->ListView->userSelect(0, true);
  Back();
  Next();
  EXPECT_EQ(Page<TPartList>()->ListView->selectedCount(), 2);
  EXPECT_EQ(Page<TPartList>()->ListView->rows[0].selected, false);
}

TEST_F(Flow, FailedListingStaysAndNextRetries)
{
  // Engine() is left out on purpose, so the listing fails and the wizard has to stay on the task
  // page with Next still enabled.
  Start();
  Next();     // no engine program beside the wizard
  ASSERT_NE(Page<TPage1>(), nullptr);
  ASSERT_EQ(headless.messages.size(), 1u);
  EXPECT_EQ(headless.messages[0], "Error executing Zarvo engine!");
  EXPECT_TRUE(m->nextBtn->enabled);
  // The script appears while the wizard is running. The second Next has to start the listing anew
  // instead of remembering the failure.
  Engine();
  Next();
  ASSERT_NE(Page<THddList>(), nullptr);
  EXPECT_EQ(Page<THddList>()->ListView->rows.size(), 2u);
  EXPECT_EQ(Page<THddList>()->ListView->rows[1].cells[1], "2");
  // The size of disk 2 is the sum of its rows, free area included: 50 + 10 + 20 + 5.
  EXPECT_EQ(Page<THddList>()->ListView->rows[1].cells[2], "85.0");
}

TEST_F(Flow, ImageLocationAndNames)
{
  struct Case {
    const char *name;
    const char *message;    // null: the confirmation page follows
  };
  // 260 characters with the drive, the shortest length that the rule "shorter than 260" refuses.
  std::string longName = "Z:" + std::string(258, 'a');
  // qvgrab "name" -g:'01 02 ': 259 characters with a name of 238, which the
  // system would take
  std::string fits = "Z:/" + std::string(235, 'a'), tooLong = "Z:/" + std::string(236, 'a');
  // One text serves all the reasons for refusing a name, so the quote, the long name and the long
  // command line are expected to give the same message.
  const char *invalid = "The image filename is not valid: it must be shorter than 260 characters, must not contain quotes "
                        "or control characters, and must fit the engine's command line (259 characters, a grab's "
                        "partition numbers included).";
  // The grabbed partitions have the drives "D:" and "-E". The typed d: and E:/ must both match
  // them, whatever the letter's case, with or without a slash after the colon, and despite the
  // dash in the listing. For the length: qvgrab and a space take 7, the quotes 2, the space 1 and
  // -g:'01 02 ' 11, so a name of 238 gives 259 and one of 239 gives 260.
  const Case cases[] = {
      {"d:img.hdd", "The image file cannot be written to a partition that is being grabbed. Please choose another drive."},
      {"E:/x/img.hdd", "The image file cannot be written to a partition that is being grabbed. Please choose another drive."},
      {"Z:/img.hdd", nullptr},
      {"C:img.hdd", nullptr},        // drive C holds a partition of disk 1, which is not grabbed
      {"Z:/quote\"d.hdd", invalid},
      {longName.c_str(), invalid},
      {fits.c_str(), nullptr},
      {tooLong.c_str(), invalid},
  };
  TPartList *p = ToPartitions();
  p->ListView->userSelect(0, true);
  p->ListView->userSelect(2, true);
  Next();
  for (const Case &c : cases) {
    // Cleared for each case, so that the count of one below belongs to this name alone.
    headless.messages.clear();
    Page<TOptionsPage>()->filename->userText(c.name);
    Next();
    if (c.message == nullptr) {
      EXPECT_NE(Page<TConfirmPage>(), nullptr) << c.name;
      EXPECT_TRUE(headless.messages.empty()) << c.name;
      // Each round has to begin on the options page. A refused name leaves the wizard there, an
      // accepted one needs this step back.
      Back();
    } else {
      EXPECT_NE(Page<TOptionsPage>(), nullptr) << c.name;
      ASSERT_EQ(headless.messages.size(), 1u) << c.name;
      EXPECT_EQ(headless.messages[0], c.message) << c.name;
    }
  }
}

TEST_F(Flow, DriveOfPartition)
{
  struct Case {
    const char *drive, *want;
  };
  // A result needs a letter with either a dash before it or a colon after it, and comes out in
  // upper case with a colon: "-e" gives "E:". A letter alone, a digit or a bare dash gives an
  // empty string.
  const Case cases[] = {{"C:", "C:"}, {"-e", "E:"}, {"e:", "E:"}, {"", ""}, {"-", ""}, {"1:", ""}, {"C", ""}, {"--", ""}};
  for (const Case &c : cases) {
    PartitionInfo p = {};
    snprintf(p.drive, sizeof p.drive, "%s", c.drive);
    // A different letter in the other field shows that the answer is taken from drive.
    strcpy(p.driveLetter, "Q:");
    EXPECT_STREQ(driveOf(&p), c.want) << c.drive;
  }
}

TEST_F(Flow, ConfirmationTemplateTakesExactlyFiveValues)
{
  TPartList *p = ToPartitions();
  p->ListView->userSelect(0, true);
  p->ListView->userSelect(2, true);
  Next();
  Page<TOptionsPage>()->filename->userText("Z:img");
  // confirmText reads ww, and ww takes over the page's values at Next, which has not been pressed
  // yet. The test therefore fills in the two values by hand.
  ww.filename = "Z:img";
  ww.compat = false;
  // The text used when a template is refused. 85.0 is the size of the whole disk, not the sum of
  // the two chosen partitions.
  const std::string builtin = "Selected HDD: 2, 85.0 MB\n\nSelected partitions: \n01, 50.0 MB\r\n02, 20.0 MB\r\n\n"
                              "Image filename: Z:img\nCreate compatibility partitions: No";
  struct Case {
    const char *tmpl, *want;
  };
  // A template is accepted with %d or %u first and then four plain %s, with %% allowed as text. It
  // comes from a translated file and is filled in like a printf format, where a wrong conversion
  // would read a value of another type or one that was not passed. Any deviation, even a width as
  // in %10s or a lone % at the end, gives the built-in text.
  const Case cases[] = {
      {"%d|%s|%s|%s|%s|100%%", "2|85.0|01, 50.0 MB\r\n02, 20.0 MB\r\n|Z:img|No|100%"},
      {"%u %s %s %s %s", "2 85.0 01, 50.0 MB\r\n02, 20.0 MB\r\n Z:img No"},
      {"%d %s %s %s", nullptr},
      {"%d %s %s %s %s %s", nullptr},
      {"%s %s %s %s %s", nullptr},
      {"%d %s %n %s %s", nullptr},
      {"%d %s %s %s %10s", nullptr},
      {"%d %s %s %s %s%", nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(confirmText(c.tmpl), c.want ? c.want : builtin) << c.tmpl;
  Next();
  // Yes, although compat was set to false above: Next copies the option from the page over the
  // value set by hand.
  EXPECT_EQ(Page<TConfirmPage>()->ConfirmMemo->caption,
            "Selected HDD: 2, 85.0 MB\r\n\r\nSelected partitions: \r\n01, 50.0 MB\r\n02, 20.0 MB\r\n\r\n"
            "Image filename: Z:img\r\nCreate compatibility partitions: Yes");
}

TEST_F(Flow, GrabSuccess)
{
  // The script stops reporting at 45.9% and then creates the image before it ends with 0. The bar
  // must still finish at 100, and "Completed" must replace the engine's last message.
  TRunPage *r = ToProgress("echo '45.9%  partition 1 of 2'\necho 'Message'\n: > img.hdd\nexit 0\n", "img");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(r->ProgressBar->position, 100);
  EXPECT_EQ(r->engineMsg->caption, "Completed");
  // After a success Finish is the one way on; Back, Exit and Cancel are all off.
  EXPECT_FALSE(m->exitBtn->enabled);
  EXPECT_FALSE(m->prevBtn->enabled);
  EXPECT_TRUE(m->nextBtn->enabled);
  EXPECT_EQ(m->nextBtn->caption, "Finish");
  EXPECT_FALSE(r->cancelBtn->enabled);
  EXPECT_EQ(m->pageDesc->caption, "Image created successfully. Press \"Finish\" button.");
  EXPECT_TRUE(fs::exists(dir / "img.hdd"));
  std::ifstream args(dir / "args.log");
  std::string listing, grab;
  std::getline(args, listing);
  std::getline(args, grab);
  // The name goes to the engine as typed, without the .hdd that the file gets. The quotes are part
  // of the arguments, and each id is followed by a space, the last one too.
  EXPECT_EQ(grab, "-q -G qvgrab \"img\" -g:'01 02 '");
  Next();       // Finish ends the program
  EXPECT_EQ(m->currentPage, nullptr);
  EXPECT_TRUE(headless.quit);
}

// More than 21 partitions chosen (63 characters of ids) ended in "Error
// executing Zarvo engine!" after Go!: the list goes to the engine whole.
TEST_F(Flow, ManyPartitionsGoToTheEngineWhole)
{
  std::string list = "Zarvo partition list\n====\n" + Row("01", 1, "C:", "Prim", "06", "100.0");
  std::string ids;
  // Thirty partitions on disk 2, with ids 02 to 31. At three characters each the list is 90
  // characters long, well past the 63 that once were the limit.
  for (int i = 2; i <= 31; i++) {
    char id[3];
    snprintf(id, sizeof id, "%02d", i);
    list += Row(id, 2, "", i < 5 ? "Prim" : "Log", "83", "1.0");
    ids += std::string(id) + " ";
  }
  Put("list.txt", list + "\n");
  Put("run.sh", ": > img.hdd\nexit 0\n");
  TPartList *p = ToPartitions();
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 30; i++) p->ListView->userSelect(i, true);
  Next();
  Page<TOptionsPage>()->filename->userText("img");
  Next();
  ASSERT_NE(Page<TConfirmPage>(), nullptr);
  Next();
  TRunPage *r = Page<TRunPage>();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitEnd(r));
  // gtest evaluates what is streamed into a check only when the check fails, so back() is not
  // called on an empty list.
  EXPECT_TRUE(headless.messages.empty()) << headless.messages.back();
  EXPECT_EQ(r->engineMsg->caption, "Completed");
  std::ifstream args(dir / "args.log");
  std::string listing, grab;
  std::getline(args, listing);
  std::getline(args, grab);
  EXPECT_EQ(grab, "-q -G qvgrab \"img\" -g:'" + ids + "'");
}

TEST_F(Flow, GrabFailureRemovesOnlyTheNewImage)
{
  // The typed name is "img" but the image is img.hdd. This file has exactly the typed name, and
  // removing the failed image must not touch it.
  Put("img", "an unrelated file of the same stem");
  // The engine's last line before the exit code 3 is the one that stays on the page, and the bar
  // goes back from 10 to 0.
  TRunPage *r = ToProgress("echo '10.0%'\n: > img.hdd\nsleep 0.3\necho 'Message: failed'\nexit 3\n", "img");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(r->ProgressBar->position, 0);
  EXPECT_EQ(r->engineMsg->caption, "Message: failed");
  EXPECT_TRUE(m->prevBtn->enabled);
  EXPECT_FALSE(m->nextBtn->enabled);
  EXPECT_FALSE(r->cancelBtn->enabled);
  EXPECT_EQ(m->pageDesc->caption, "Image not created, press \"Back\" or \"Exit\".");
  EXPECT_FALSE(fs::exists(dir / "img.hdd"));
  EXPECT_TRUE(fs::exists(dir / "img"));
  Back();
  EXPECT_NE(Page<TConfirmPage>(), nullptr);
}

TEST_F(Flow, FailedGrabKeepsAnImageThatWasThere)
{
  // This engine ends with an error before it touches the image, so clearing up after the failure
  // must not take the old file for a new one.
  Put("old.hdd", "kept");
  headless.questionAnswers.push_back(true);
  TRunPage *r = ToProgress("exit 2\n", "old.hdd");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_TRUE(fs::exists(dir / "old.hdd"));
}

// An image under the typed name: the user is asked; the old file is whole
// again after a failed or cancelled grab and gives way only to a complete
// one; nothing is left beside it.
TEST_F(Flow, ExistingImageIsAskedForAndKeptUntilTheGrabSucceeds)
{
  struct Case {
    const char *name;
    const char *run;        // the engine truncates the image first, as the real one does
    bool        cancel;
    const char *after;      // the file's contents afterwards
  };
  // Hides the fixture's member of the same name within this test; TearDown still uses the member.
  // The length makes a truncated or partly restored file differ from the original.
  const std::string old(3000, 'o');
  const Case cases[] = {
      {"failed", ": > old.hdd\necho '10.0%'\nsleep 0.2\nexit 3\n", false, nullptr},
      {"cancelled", ": > old.hdd\necho '5.0%'\nexec sleep 30\n", true, nullptr},
      {"succeeded", "echo new > old.hdd\nexit 0\n", false, "new\n"},
      // 0 from an engine that wrote nothing is no success
      {"ended with 0 without writing", "echo '100.0%'\nexit 0\n", false, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // gtest has already called SetUp once, so each case first clears that or the previous case
    // away. SetUp also empties the queue of answers, which is why the answer is queued after it.
    TearDown();
    SetUp();
    Put("old.hdd", old);
    headless.questionAnswers.push_back(true);
    TRunPage *r = ToProgress(c.run, "old.hdd");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(headless.questions.size(), 1u);
    EXPECT_EQ(headless.questions[0], "The file \"old.hdd\" already exists.\nDo you want to replace it?");
    if (c.cancel) {
      // The script truncates the file before it prints 5%, so once the bar shows 5 the cancel is
      // sure to come after the old contents were overwritten.
      ASSERT_TRUE(headlessPumpUntil([r] { return r->ProgressBar->position == 5; }, 10000));
      r->cancelBtn->userClick();
    }
    ASSERT_TRUE(WaitEnd(r));
    EXPECT_EQ(m->nextBtn->enabled, c.after != nullptr);
    std::ifstream f(dir / "old.hdd", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    std::string now((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, c.after ? std::string(c.after) : old);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Looks for names that begin like the image and go on after a dot, as a copy set aside during
    // the grab would.
    for (const std::string &n : names) EXPECT_EQ(n.find("old.hdd."), std::string::npos) << n;
    EXPECT_TRUE(headless.messages.empty()) << headless.messages.back();
  }
}

TEST_F(Flow, ExistingImageNotToBeReplaced)
{
  // The test ends on the confirmation page, so this script is there but does not run.
  Put("run.sh", "exit 0\n");
  Put("img.hdd", "old");
  TPartList *p = ToPartitions();
  p->ListView->userSelect(0, true);
  Next();
  TOptionsPage *o = Page<TOptionsPage>();
  ASSERT_NE(o, nullptr);
  // A name without extension means the file with ".hdd": that one is asked for.
  o->filename->userText("img");
  headless.questionAnswers.push_back(false);
  Next();
  // The same page object as before: saying no leaves the user on the page and does not build it
  // anew.
  EXPECT_EQ(Page<TOptionsPage>(), o);
  ASSERT_EQ(headless.questions.size(), 1u);
  EXPECT_EQ(headless.questions[0], "The file \"img.hdd\" already exists.\nDo you want to replace it?");
  // A name the Save dialog gave has been asked for there.
  headless.fileAnswers.push_back("img.hdd");
  // The same file, this time through the dialog. Next goes on without asking, and the number of
  // questions stays at one.
  o->fnButton->userClick();
  Next();
  EXPECT_NE(Page<TConfirmPage>(), nullptr);
  EXPECT_EQ(headless.questions.size(), 1u);
  std::ifstream f(dir / "img.hdd");
  std::string now;
  std::getline(f, now);
  // Agreeing to replace the file changes nothing yet; the old contents stay until a grab runs.
  EXPECT_EQ(now, "old");
}

// The keyboard starts on each page's first control: the checked task, the
// list, the name; on a page without one on Next; on the progress page on
// Cancel, and at the end on the button that leads on.
TEST_F(Flow, FocusOnThePagesFirstControl)
{
  // The pause after 5% keeps the engine running long enough for the test to find the focus on
  // Cancel before the run ends.
  Put("run.sh", ": > img.hdd\necho '5.0%'\nsleep 0.3\nexit 0\n");
  Engine();
  Start();
  EXPECT_EQ(headless.focus, Page<TPage1>()->rbCreateImage);
  Page<TPage1>()->rbExpandImage->userClick();
  Next();
  ASSERT_NE(Page<TExpandOptionsPage>(), nullptr);
  EXPECT_EQ(headless.focus, Page<TExpandOptionsPage>()->filename);
  Back();
  // The focus follows the checked task, not the first button of the page.
  EXPECT_EQ(headless.focus, Page<TPage1>()->rbExpandImage);
  Page<TPage1>()->rbCreateImage->userClick();
  Next();
  EXPECT_EQ(headless.focus, Page<THddList>()->ListView);
  Page<THddList>()->ListView->userSelect(1, true);
  Next();
  EXPECT_EQ(headless.focus, Page<TPartList>()->ListView);
  Page<TPartList>()->ListView->userSelect(0, true);
  Next();
  EXPECT_EQ(headless.focus, Page<TOptionsPage>()->filename);
  Page<TOptionsPage>()->filename->userText("img");
  Next();
  EXPECT_EQ(headless.focus, m->nextBtn);
  Next();
  TRunPage *r = Page<TRunPage>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(headless.focus, r->cancelBtn);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(headless.focus, m->nextBtn);
}

TEST_F(Flow, CancelAndExitDuringARun)
{
  // The sleep outlasts the waits of this test, so the run can end in time only by being stopped.
  // With exec the sleep takes the place of the shell, and stopping the engine process stops it
  // too.
  TRunPage *r = ToProgress(": > img.hdd\necho '5.0%'\nexec sleep 30\n", "img");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(headlessPumpUntil([r] { return r->ProgressBar->position == 5; }, 10000));
  EXPECT_TRUE(m->exitBtn->enabled);
  EXPECT_FALSE(m->prevBtn->enabled);
  r->cancelBtn->userClick();
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(r->engineMsg->caption, "Cancelled");
  EXPECT_EQ(r->ProgressBar->position, 0);
  EXPECT_FALSE(fs::exists(dir / "img.hdd"));
  EXPECT_FALSE(headless.quit);
  // Again, and Exit this time: the program ends after the end state.
  Back();
  Next();
  r = Page<TRunPage>();
  ASSERT_NE(r, nullptr);
  // The new run has its own page and therefore a new r. The script starts from an empty place
  // again, because the cancelled run removed its image.
  ASSERT_TRUE(headlessPumpUntil([r] { return r->ProgressBar->position == 5; }, 10000));
  // Exit during a run first stops the engine. The program ends only when the run has ended and the
  // partial image is gone, so quit is still false right after the click.
  m->exitBtn->userClick();
  EXPECT_FALSE(headless.quit);
  // Waits for quit and not for the page, which may be gone once the program ends.
  ASSERT_TRUE(headlessPumpUntil([] { return headless.quit; }, 10000));
  EXPECT_FALSE(fs::exists(dir / "img.hdd"));
}

TEST_F(Flow, EngineThatCannotStart)
{
  // The first run is there to fail, which opens the way back to the confirmation page with the
  // choices intact.
  TRunPage *r = ToProgress("exit 1\n", "img");
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitEnd(r));
  // The same pages with no engine: the listing ran, then the program went.
  fs::remove(dir / "zarvolin");
  Back();
  Next();
  r = Page<TRunPage>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(headless.messages.back(), "Error executing Zarvo engine!");
  // Needs no waiting: when the start fails, the page is in its end state as soon as Next returns.
  EXPECT_EQ(r->engine, nullptr);
  EXPECT_EQ(r->ProgressBar->position, 0);
  EXPECT_TRUE(m->prevBtn->enabled);
  EXPECT_FALSE(m->nextBtn->enabled);
  EXPECT_FALSE(r->cancelBtn->enabled);
  EXPECT_EQ(m->pageDesc->caption, "Image not created, press \"Back\" or \"Exit\".");
}

TEST_F(Flow, ExpandFileSizes)
{
  const long long MiB = 1048576;
  struct Case {
    const char *name;
    std::string content;
    long long want;
  };
  // Sizes are rounded to the nearest MiB and exact halves to the even number: 1.5 and 2.5 both
  // give 2, and 0.5 gives 0, while one byte more gives 1. A file that begins with either of the
  // two markers gives -2, whatever its length.
  const Case cases[] = {
      {"half.hdd", std::string(MiB * 3 / 2, 'x'), 2},       {"twohalf.hdd", std::string(MiB * 5 / 2, 'x'), 2},
      {"small.hdd", std::string(MiB / 2 + 1, 'x'), 1},      {"tiny.hdd", std::string(MiB / 2, 'x'), 0},
      {"empty.hdd", "", 0},
      {"packed.hdd", "WithoutFreeSpace" + std::string(MiB, 'x'), -2},
      {"ours.imz", "ZarvoImageFile #" + std::string(100, 'x'), -2},
  };
  for (const Case &c : cases) {
    Put(c.name, c.content);
    EXPECT_EQ(expandFileMB((dir / c.name).string()), c.want) << c.name;
  }
  // -1 stands for what can't be read as a file, a missing name as well as a folder.
  EXPECT_EQ(expandFileMB((dir / "missing.hdd").string()), -1);
  EXPECT_EQ(expandFileMB(dir.string()), -1);
}

TEST_F(Flow, ExpandPageSizesAndRefusals)
{
  // 1.5 MiB, which the page shows as 2. The sums further down start from this rounded figure: 2 +
  // 10 = 12 and 2 + 100 = 102.
  Put("disk.hdd", std::string(1048576 * 3 / 2, '\0'));
  Put("packed.hdd", "WithoutFreeSpace");
  // Writes nothing and ends with 0, which is a success for expanding. A grab with the same script
  // would count as failed, because no image was written.
  Put("run.sh", "exit 0\n");
  Engine();
  Start();
  Page<TPage1>()->rbExpandImage->userClick();
  Next();
  TExpandOptionsPage *e = Page<TExpandOptionsPage>();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->addMB->enabled);
  // Setting the text makes the page read the file at once. The field for the added size becomes
  // usable, but Go! waits until a size is entered.
  e->filename->setText((dir / "disk.hdd").string());
  EXPECT_EQ(e->curMB->caption, "2");
  EXPECT_TRUE(e->addMB->enabled);
  EXPECT_FALSE(m->nextBtn->enabled);
  EXPECT_EQ(e->addMB->step, 10);
  EXPECT_EQ(e->addMB->maximum, 100000);
  e->addMB->userText("10");
  EXPECT_EQ(e->resMB->caption, "12");
  EXPECT_TRUE(m->nextBtn->enabled);
  // A compressed image clears both sizes and Go!.
  e->filename->setText((dir / "packed.hdd").string());
  ASSERT_EQ(headless.messages.size(), 1u);
  EXPECT_EQ(headless.messages[0], "This is a compressed Image, please select another image.");
  EXPECT_EQ(e->filename->caption, "");
  EXPECT_EQ(e->curMB->caption, "");
  EXPECT_EQ(e->resMB->caption, "");
  EXPECT_FALSE(m->nextBtn->enabled);
  EXPECT_FALSE(e->addMB->enabled);
  e->filename->setText((dir / "none.hdd").string());
  EXPECT_EQ(headless.messages.back(), "Can't open image!");
  // qvexpand "path" and ten digits: 260 characters with a path of 238; the
  // start would fail after Go! with "Error executing Zarvo engine!".
  std::string longName = std::string(237 - dir.string().size(), 'x');
  // Folder, slash and name make 238 characters. With qvexpand and a space (9), the quotes (2), a
  // space (1) and ten digits (10) that is 260, one over the limit. Ten digits are reckoned because
  // the new size is not known yet when the file is chosen.
  Put(longName.c_str(), std::string(1048576, '\0'));
  e->filename->setText((dir / longName).string());
  EXPECT_EQ(headless.messages.back(),
            "The image filename is not valid: it must be shorter than 260 characters, must not contain quotes or "
            "control characters, and must fit the engine's command line (259 characters, a grab's partition "
            "numbers included).");
  EXPECT_EQ(e->filename->caption, "");
  EXPECT_EQ(e->curMB->caption, "");
  EXPECT_FALSE(m->nextBtn->enabled);
  // One character less gives a line of exactly 259, which is accepted.
  longName.pop_back();
  Put(longName.c_str(), std::string(1048576, '\0'));
  e->filename->setText((dir / longName).string());
  EXPECT_EQ(e->curMB->caption, "1");
  // Through the dialog, then Go!.
  headless.fileAnswers.push_back((dir / "disk.hdd").string());
  e->fnButton->userClick();
  e->addMB->userText("100");
  Next();
  TRunPage *r = Page<TRunPage>();
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitEnd(r));
  EXPECT_EQ(r->engineMsg->caption, "Completed");
  EXPECT_EQ(ww.resMB, 102);
  EXPECT_EQ(ww.addMB, 100);
  std::ifstream args(dir / "args.log");
  std::string line;
  // Expanding does not list the disks, so its command is the first line of the log. The engine
  // gets the resulting size, 102, and not the 100 that was added.
  std::getline(args, line);
  EXPECT_EQ(line, "-q -G qvexpand \"" + (dir / "disk.hdd").string() + "\" 102");
}

TEST(WinWizardCommandLine, ArgumentsComeBackAsTheyWere)
{
  // The arguments are laid out like argv, ended by null. The first one is a placeholder: the
  // program path, in quotes, takes its place in the line.
  struct Case {
    std::vector<const char *> args;
    const char *want;
  };
  // An argument is quoted when it is empty or holds a space or a quote. Backslashes are doubled
  // only in front of a quote: two of them and a quote become five and the quote, and the one at
  // the end of a quoted argument is doubled so that it does not swallow the closing quote. Others
  // stay as they are.
  const Case cases[] = {
      {{"x", "-q", "-G", "qvgrab", nullptr}, "\"C:\\e z\\zarvowin.exe\" -q -G qvgrab"},
      {{"x", "\"Z:\\my image\"", nullptr}, "\"C:\\e z\\zarvowin.exe\" \"\\\"Z:\\my image\\\"\""},
      {{"x", "-g:'01 02 '", nullptr}, "\"C:\\e z\\zarvowin.exe\" \"-g:'01 02 '\""},
      {{"x", "", nullptr}, "\"C:\\e z\\zarvowin.exe\" \"\""},
      {{"x", "a\\\\\"b", nullptr}, "\"C:\\e z\\zarvowin.exe\" \"a\\\\\\\\\\\"b\""},
      {{"x", "dir\\ with\\", nullptr}, "\"C:\\e z\\zarvowin.exe\" \"dir\\ with\\\\\""},
      {{"x", "C:\\plain\\path", nullptr}, "\"C:\\e z\\zarvowin.exe\" C:\\plain\\path"},
  };
  for (const Case &c : cases) {
    std::string line;
    ASSERT_TRUE(buildCommandLine("C:\\e z\\zarvowin.exe", c.args.data(), line)) << c.want;
    EXPECT_EQ(line, c.want);
  }
  // Over the system's limit: refused, never cut; a quote in the path too.
  std::string big(32760, 'a');
  // The quoted path (17), a space and the 32760 letters already make 32778 characters, and Windows
  // takes at most 32767 for a command line.
  const char *longArgs[] = {"x", big.c_str(), "more words", nullptr};
  std::string line;
  EXPECT_FALSE(buildCommandLine("C:\\zarvowin.exe", longArgs, line));
  const char *one[] = {"x", nullptr};
  EXPECT_FALSE(buildCommandLine("C:\\bad\"path.exe", one, line));
  // The string was used for the two refused calls before. The result must be this call's text
  // alone, with nothing left over from them.
  EXPECT_TRUE(buildCommandLine("C:\\zarvowin.exe", one, line));
  EXPECT_EQ(line, "\"C:\\zarvowin.exe\"");
}
