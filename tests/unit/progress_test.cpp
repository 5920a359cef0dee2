// Progress reporting and the GUI protocol, driven with a clock the test owns.
#include <gtest/gtest.h>
#include "zrv.h"
#include "zrvtestutil.h"
#include <string>
#include <vector>

namespace {

u32 fakeNow = 1000;
u32 fakeClock(void) { return fakeNow; }

// Runs the engine's progress functions with a fixed clock and collects what
// reaches standard output. The screen output is off unless asked for, so that
// only the protocol lines are captured.
class ProgressDriver : public EngineTest {
protected:
  u32 list[8] = {0};
  u8  savedScreen = 0;

  void SetUp() override
  {
    EngineTest::SetUp();
    zrvProgressSetClock(fakeClock);
    fakeNow = 1000;
    zrva->guiInterval = 1;
    zrva->stdoutMsg = 1;
    zrva->snlist = list;
    savedScreen = screen_act;
    screen_act = 1;
    zrvProgressItemsTodo(0, "");
    zrvProgressInit(0, 1, false, "", false);   // clears any item count left over
    zrvProgressTerm();
  }
  void TearDown() override
  {
    zrvProgressSetClock(nullptr);
    zrva->guiInterval = 0;
    zrva->stdoutMsg = 0;
    zrva->snlist = nullptr;
    screen_act = savedScreen;
    EngineTest::TearDown();
  }

  struct Step {
    u32 lsn;      // current LSN given to the show call
    u32 done;     // sectors done in the step
    u32 advance;  // milliseconds the clock moves before the call
  };

  std::string run(u32 base, u32 size, bool listFlag, const std::vector<Step> &steps)
  {
    testing::internal::CaptureStdout();
    zrvProgressInit(base, size, listFlag, "test", false);
    for (const Step &s : steps) {
      fakeNow += s.advance;
      zrvProgressShow(s.lsn, s.done, false);
    }
    zrvProgressTerm();
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(ProgressDriver, LinesDueByClockEndAndLargeSteps)
{
  struct Case {
    const char *name;
    u32 base, size;
    std::vector<Step> steps;
    const char *expect;
  };
  const Case cases[] = {
    // The first call is always due (nothing shown yet), then only the end.
    {"clock standing still", 0, 1000,
     {{0, 100, 0}, {100, 100, 0}, {200, 100, 0}, {900, 100, 0}},
     "10.0% \n100.0%\n"},
    // The interval of 1 s passes between every step.
    {"interval passes", 0, 1000,
     {{0, 100, 0}, {100, 100, 1001}, {200, 100, 500}, {300, 100, 501}},
     "10.0% \n20.0% \n40.0% \n"},
    // Exactly the interval is not yet past it.
    {"interval boundary", 0, 1000,
     {{0, 100, 0}, {100, 100, 1000}, {200, 100, 1}},
     "10.0% \n30.0% \n"},
    // Steps above 2000 sectors always write, 2000 itself does not.
    {"large steps", 0, 10000,
     {{0, 2001, 0}, {2001, 2001, 0}, {4002, 2000, 0}, {6002, 3998, 0}},
     "20.0% \n40.0% \n100.0%\n"},
    // The percentage is relative to the base of the run.
    {"base offset", 0x1000, 200,
     {{0x1000, 10, 0}, {0x100A, 190, 0}},
     "5.0%  \n100.0%\n"},
    // Past the end still counts as the end.
    {"beyond the end", 0, 100, {{0, 50, 0}, {90, 20, 0}}, "50.0% \n110.0%\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run(c.base, c.size, false, c.steps), c.expect) << c.name;
  }
}

TEST_F(ProgressDriver, ItemSuffixCountsRunsAndResets)
{
  zrvProgressItemsTodo(3, "Pass");
  EXPECT_EQ(run(0, 20, false, {{0, 1, 0}, {1, 19, 0}}), "5.0%   Pass 1 of 3\n100.0% Pass 1 of 3\n");
  EXPECT_EQ(run(0, 20, false, {{0, 20, 0}}), "100.0% Pass 2 of 3\n");
  EXPECT_EQ(run(0, 20, false, {{0, 20, 0}}), "100.0% Pass 3 of 3\n");
  EXPECT_EQ(run(0, 20, false, {{0, 20, 0}}), "100.0%\n") << "a fourth run has no suffix";
}

TEST_F(ProgressDriver, ListedSuffixOnlyWithFlagAndEntries)
{
  EXPECT_EQ(run(0, 20, true, {{0, 20, 0}}), "100.0%\n") << "empty list";
  list[0] = 7;
  EXPECT_EQ(run(0, 20, true, {{0, 1, 0}, {1, 19, 0}}), "5.0%  , listed: 7\n100.0%, listed: 7\n");
  EXPECT_EQ(run(0, 20, false, {{0, 20, 0}}), "100.0%\n") << "no list flag";
  zrvProgressItemsTodo(2, "partition");
  EXPECT_EQ(run(0, 20, true, {{0, 20, 0}}), "100.0% partition 1 of 2\n") << "items win";
}

TEST_F(ProgressDriver, IntervalFromGuiSwitch)
{
  zrva->guiInterval = 3;
  EXPECT_EQ(run(0, 1000, false,
                {{0, 100, 0}, {100, 100, 2999}, {200, 100, 2}, {300, 100, 3000}}),
            "10.0% \n30.0% \n");
}

TEST_F(ProgressDriver, NoProtocolWithoutGuiOrStdoutPermission)
{
  zrva->guiInterval = 0;
  EXPECT_EQ(run(0, 100, false, {{0, 50, 0}, {50, 50, 0}}), "");
  EXPECT_EQ(zrva->progressNext, fakeNow + 333);
  zrva->guiInterval = 1;
  zrva->stdoutMsg = 0;
  EXPECT_EQ(run(0, 100, false, {{0, 3000, 0}}), "");
  EXPECT_FALSE(zrvGuiStdOut());
}

TEST_F(ProgressDriver, GuiNextLineDueAfterInterval)
{
  zrva->guiInterval = 2;
  run(0, 100, false, {{0, 10, 0}});
  EXPECT_EQ(zrva->progressNext, fakeNow + 2000);
}

TEST_F(ProgressDriver, DotsIntervalsByRunSize)
{
  struct Case { u32 size; const char *text; };
  const Case cases[] = {
    {0xFFFFFFFF, " 4 GiB"}, {0x20000001, " 4 GiB"}, {0x20000000, " 1 GiB"},
    {0x8000001, " 1 GiB"},  {0x8000000, "256MiB"},  {0x2000001, "256MiB"},
    {0x800001, "64 MiB"},   {0x200001, "16 MiB"},   {0x80001, " 4 MiB"},
    {0x20001, " 1 MiB"},    {0x8001, "256KiB"},     {0x2001, "64 KiB"},
    {0x801, "16 KiB"},      {0x101, " 4 KiB"},      {0x100, ".5 KiB"}, {0, ".5 KiB"},
  };
  zrva->guiInterval = 0;
  screen_act = 0;
  for (const Case &c : cases) {
    testing::internal::CaptureStdout();
    zrvProgressInit(0x20, c.size, false, "dots", true);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind(std::string("Progress ") + c.text + "/. : ", 0), 0u) << c.size << " " << out;
    EXPECT_NE(out.find("00000020"), std::string::npos) << out;
  }
}

TEST_F(ProgressDriver, DotsPerIntervalAndNewLineEvery48)
{
  zrva->guiInterval = 0;
  screen_act = 0;
  zrvProgressInit(0, 0x800, false, "dots", true);         // interval 8 sectors
  testing::internal::CaptureStdout();
  for (u32 lsn = 0; lsn < 8 * 50; lsn += 5) zrvProgressShow(lsn, 5, true);
  std::string out = testing::internal::GetCapturedStdout();
  size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_EQ(out.substr(0, nl), std::string(48, '.'));
  std::string second = out.substr(nl + 1);
  EXPECT_NE(second.find("+ 4 KiB/. : "), std::string::npos) << out;
  EXPECT_NE(second.find("00000180"), std::string::npos) << "the LSN of the new line: " << out;
  // the size done so far leads the line; 50 dots in all
  EXPECT_NE(second.find("192"), std::string::npos) << out;
  EXPECT_EQ(second.substr(second.rfind("  ") + 2), "..") << out;
}

TEST_F(ProgressDriver, DotsOffInGuiMode)
{
  zrvProgressInit(0, 100, false, "dots", false);
  testing::internal::CaptureStdout();
  zrvProgressShow(0, 100, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100.0%\n");
}

TEST_F(ProgressDriver, GuiStdMessageGoesToStdoutOnlyInGuiMode)
{
  testing::internal::CaptureStdout();
  zrvGuiStdMessage("Message  231 : Specified value is not acceptable");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Message  231 : Specified value is not acceptable\n");
  zrva->guiInterval = 0;
  testing::internal::CaptureStdout();
  zrvGuiStdMessage("not for the front end");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ProgressThroughput, ShownAfterTwoSecondsWithUnit)
{
  u8 saved = screen_act;
  screen_act = 0;
  testing::internal::CaptureStdout();
  zrvDisplayThroughput(time(nullptr), 1000000, 512);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "short runs print nothing";
  testing::internal::CaptureStdout();
  zrvDisplayThroughput(time(nullptr) - 3, 10, 0);
  std::string out = testing::internal::GetCapturedStdout();
  // 10 x 512 bytes in 3 s is below 1 MiB/sec: shown per KiB (the second may tick)
  EXPECT_TRUE(out.find("Elapsed time is   : 3 seconds, throughput 1.67 KiB/sec\n") != std::string::npos ||
              out.find("Elapsed time is   : 4 seconds, throughput 1.25 KiB/sec\n") != std::string::npos) << out;
  testing::internal::CaptureStdout();
  zrvDisplayThroughput(time(nullptr) - 4, 2048 * 100 + 400, 512);   // 100.2 MiB - 0.05
  out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(out.find("4 seconds, throughput 25.04 MiB/sec") != std::string::npos ||
              out.find("5 seconds, throughput 20.03 MiB/sec") != std::string::npos) << out;
  screen_act = saved;
}

}  // namespace
