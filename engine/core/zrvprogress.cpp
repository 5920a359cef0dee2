// Progress reporting: a row of dots on the screen, or the GUI protocol, a
// stream of percentage lines on standard output that the wizard reads.
#include "engine/core/zrv.h"
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// One run's state, held in a single static instance. zrvProgressItemsTodo announces a series,
// zrvProgressInit then sets up each run of it, zrvProgressShow reads the state for each step, and
// zrvProgressTerm clears the range. A second Init before the first run ends replaces its base,
// size and interval.
struct ProgressState {
  u32  base;
  u32  size;
  u32  interval;
  const char *intervalText;
  char opText[40];
  bool listFlag;
  u32  itemsTodo;
  u32  itemsDone;
  char itemName[40];
};

ProgressState pg = {0, 0, 1, ".5 KiB", "", false, 0, 0, ""};

struct IntervalRow {
  u32 above;
  u32 interval;
  const char *text;
};

// Dot interval by run size: the first row whose size is exceeded.
const IntervalRow intervals[] = {
  {0x20000000, 0x800000, " 4 GiB"},
  {0x08000000, 0x200000, " 1 GiB"},
  {0x02000000, 0x080000, "256MiB"},
  {0x00800000, 0x020000, "64 MiB"},
  {0x00200000, 0x008000, "16 MiB"},
  {0x00080000, 0x002000, " 4 MiB"},
  {0x00020000, 0x000800, " 1 MiB"},
  {0x00008000, 0x000200, "256KiB"},
  {0x00002000, 0x000080, "64 KiB"},
  {0x00000800, 0x000020, "16 KiB"},
  {0x00000100, 0x000008, " 4 KiB"},
  {0x00000000, 0x000001, ".5 KiB"},   // "otherwise": every size, 0 included
};

u32 realClock(void)
{
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  // Counted from the first use, so the 32-bit value does not wrap in practice;
  // never 0, so that a progressNext of 0 is always in the past.
  return (u32)duration_cast<milliseconds>(steady_clock::now() - origin).count() + 1;
}

u32 (*progressClock)(void) = realClock;

void copyText(char *dest, size_t room, const char *src)
{
  // Cuts longer text to fit and still terminates it: a 40-byte field keeps at most 39 characters.
  snprintf(dest, room, "%s", src ? src : "");
}

}  // namespace

u32 zrvProgressClock(void) { return progressClock(); }

void zrvProgressSetClock(u32 (*clock)(void))
{
  progressClock = clock ? clock : realClock;
}

bool zrvGuiStdOut(void)
{
  return zrva->guiInterval != 0 && zrva->stdoutMsg != 0;
}

void zrvGuiStdMessage(const char *text)
{
  if (text == nullptr) text = "";
  if (zrvGuiStdOut()) {
    fputs(text, stdout);
    fputc('\n', stdout);
    // Flushed per line because standard output is usually block buffered on a pipe, and the reader
    // would otherwise see the text late.
    fflush(stdout);
  }
  QxPrint("%s\n", text);
}

void zrvProgressItemsTodo(u32 items, const char *itemName)
{
  pg.itemsTodo = items;
  pg.itemsDone = 0;
  copyText(pg.itemName, sizeof pg.itemName, itemName);
  if (QxTrLevel >= 70) {
    QxPrint("Todo: %u of things with itemname: '%s'\n", items, pg.itemName);
  }
}

void zrvProgressInit(u32 baseLsn, u32 size, bool listFlag, const char *opText, bool dots)
{
  QxTraceScope trace("zrvProgressInit");
  // After zrvProgressItemsTodo(3, ...) three calls count items 1, 2 and 3; a fourth finds 3 >= 3
  // and drops the series. The suffix therefore stays through the whole last item.
  if (pg.itemsTodo != 0 && pg.itemsDone >= pg.itemsTodo) {
    pg.itemsTodo = 0;                   // the last item ran: the suffix goes
    pg.itemsDone = 0;
  } else {
    pg.itemsDone++;
    if (QxTrLevel >= 70 && pg.itemsTodo != 0) {
      QxPrint("Starting %s %u of %u\n", pg.itemName, pg.itemsDone, pg.itemsTodo);
    }
  }
  pg.listFlag = listFlag;
  copyText(pg.opText, sizeof pg.opText, opText);
  pg.base = baseLsn;
  pg.size = size;
  // The comparison is strict: 0x80001 sectors take the " 4 MiB" row, while exactly 0x80000 fall
  // through to " 1 MiB".
  for (const IntervalRow &row : intervals) {
    if (size > row.above || row.above == 0) {
      pg.interval = row.interval;
      pg.intervalText = row.text;
      break;
    }
  }
  zrva->progressNext = 0;
  if (dots) {
    QxPrint("Progress %s/. ", pg.intervalText);
    zrvLsn(": ", baseLsn, CBW, "  ");
  }
}

void zrvProgressShow(u32 currentLsn, u32 done, bool dots)
{
  // A position below the base counts as 0 instead of wrapping to a huge unsigned distance.
  u64 rel = currentLsn >= pg.base ? (u64)currentLsn - pg.base : 0;

  if (dots && !zrvGuiStdOut()) {
    // A dot for every multiple of the interval inside this step; the
    // multiples are computed, not searched sector by sector.
    u64 iv   = pg.interval ? pg.interval : 1;
    u64 line = iv * 48;
    u64 end  = rel + done;
    // Rounds up to the next multiple. With an interval of 8, a step from 10 to 30 prints dots for
    // 16 and 24. The end is exclusive, so a multiple lying on it belongs to the next step and
    // adjoining steps never print it twice.
    u64 at   = (rel + iv - 1) / iv * iv;
    bool nl  = QxTrLevel >= 10 && !QxTrLogOnly;
    for (; at < end; at += iv) {
      // Starts a new line after 48 dots; position 0 is skipped because zrvProgressInit has already
      // printed the first heading.
      if (at != 0 && at % line == 0) {
        zrvSize("\n", (u32)at, "");
        QxPrint("+%s/. : ", pg.intervalText);
        zrvLsn("", (u32)(pg.base + at), CBW, "  ");
      }
      QxPrint(nl ? ".\n" : ".");
    }
    return;
  }

  u64 reached = rel + done;
  u32 now = progressClock();
  // The end of the run and steps over 2000 sectors report regardless of the time.
  bool due = reached >= pg.size || now > zrva->progressNext || done > 2000;
  if (!due) return;

  if (zrvGuiStdOut()) {
    // A size of 0 gives 100% and avoids the division; 1500 of 3000 sectors give "50.0%".
    double pct = pg.size ? (double)reached / (double)pg.size * 100.0 : 100.0;
    char percent[32];
    char suffix[96] = "";
    char line[160];
    snprintf(percent, sizeof percent, "%.1lf%%", pct);
    if (pg.itemsTodo != 0) {
      snprintf(suffix, sizeof suffix, " %s %u of %u", pg.itemName, pg.itemsDone, pg.itemsTodo);
    } else if (pg.listFlag && zrva->snlist && zrva->snlist[0] != 0) {
      snprintf(suffix, sizeof suffix, ", listed: %u", zrva->snlist[0]);
    }
    int n = snprintf(line, sizeof line, "%-6.6s%s\n", percent, suffix);
    if (n > 0) {
      fwrite(line, 1, strlen(line), stdout);
      fflush(stdout);
    }
    zrva->progressNext = now + zrva->guiInterval * 1000;
  } else {
    // Nothing is printed here; just the shared deadline moves on.
    zrva->progressNext = now + 333;
  }
}

void zrvProgressTerm(void)
{
  pg.size = 0;
  pg.base = 0;
}

void zrvDisplayThroughput(time_t start, u32 sectors, u16 bps)
{
  double seconds = difftime(time(nullptr), start);
  // Also keeps the divisor below well above zero.
  if (seconds <= 2.0) return;
  double mib = 0.0;
  if (sectors != 0) {
    mib = (double)sectors * (bps ? bps : 512) / 1048576.0;
    if (sectors > 100) mib -= 0.05;
  }
  double rate = mib / seconds;
  char unit[] = "MiB/sec";
  if (rate < 1.0) {
    rate *= 1024.0;
    unit[0] = 'K';
  }
  QxPrint("Elapsed time is   : %.0lf seconds, throughput %.2lf %s\n", seconds, rate, unit);
}
