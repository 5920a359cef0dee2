// Function tracing: entry and return lines indented by call depth.
#pragma once
#include "support/qxtypes.h"

// Levels by convention: 10 entry/return, 30 commands and summaries,
// 70 detail lines, 800 dumps; 1 means the (absent) window title.
extern u32 QxTrLevel;
extern u32 QxTrLogOnly;

// An argument "-<level>[s][t][l]" among the leading switches is the trace
// setting and is taken out: the arguments before it move up one place and
// *argv moves on by one. Without it the environment variable is read (unless
// a -l switch is given); unless "l" says no, the log "<logBase>-<level>.log"
// is opened. A level past 32 bits is refused (231): nothing is set, the
// setting is printed by the caller from QxTraceSpec().
[[nodiscard]] QXRC QxTraceInitMain(int *argc, char ***argv, const char *envVar, const char *logBase);
// The trace setting read at start-up ("" without one).
const char *QxTraceSpec(void);
// Opens the log "<logBase>-<level>.log" for the current level, as the start-up
// setting does; false when it cannot be opened.
bool QxTraceOpenLog(void);
void QxTraceSetStamp(bool on);
void QxTraceLeader(void);
void QxTraceEnter(const char *name);
void QxTraceReturn(const char *name, QXRC rc);
void QxTraceRetBool(const char *name, bool value);
void QxTraceRetDouble(const char *name, double value);
void QxTraceRetVoid(const char *name);
// One detail line: leader and text, to the log only unless QxTrLogOnly is 0.
void QxTraceLine(const char *fmt, ...) QX_PRINTF(1, 2);

// Cheap guards for hot paths: nothing but a compare below level 10.
#define QX_TRACE_ENTER(n)    do { if (QxTrLevel >= 10) [[unlikely]] QxTraceEnter(n); } while (0)
#define QX_TRACE_RETURN(n, rc) do { if (QxTrLevel >= 10) [[unlikely]] QxTraceReturn(n, rc); } while (0)
#define QX_TRACE_RETBOOL(n, b) do { if (QxTrLevel >= 10) [[unlikely]] QxTraceRetBool(n, b); } while (0)
#define QX_TRACE_RETDOUBLE(n, d) do { if (QxTrLevel >= 10) [[unlikely]] QxTraceRetDouble(n, d); } while (0)
#define QX_TRACE_RETVOID(n)  do { if (QxTrLevel >= 10) [[unlikely]] QxTraceRetVoid(n); } while (0)
// Detail line at a caller-chosen level (30, 70, 800).
#define QX_TRACE(lvl, ...)   do { if (QxTrLevel >= (lvl)) [[unlikely]] QxTraceLine(__VA_ARGS__); } while (0)

// One line at the head of a function traces its entry and, when the scope
// ends, its return: `QxTraceScope trace("zrvtRead"); ... return trace.rc(rc);`.
// A scope left without rc() or ok() returns void. The level is read once, at
// entry, so entry and return always pair up; below 10 nothing is formatted.
// `what` names the variant ("saveto", "FAT") and is shown as name(what).
class QxTraceScope {
 public:
  explicit QxTraceScope(const char *name, const char *what = nullptr)
    : on_(QxTrLevel >= 10)
  {
    if (on_) [[unlikely]] enter(name, what);
  }
  ~QxTraceScope()
  {
    if (on_) [[unlikely]] leave();
  }
  QxTraceScope(const QxTraceScope &) = delete;
  QxTraceScope &operator=(const QxTraceScope &) = delete;

  [[nodiscard]] QXRC rc(QXRC rc)
  {
    rc_ = rc;
    kind_ = 1;
    return rc;
  }
  bool ok(bool value)
  {
    rc_ = value ? 1 : 0;
    kind_ = 2;
    return value;
  }

 private:
  void enter(const char *name, const char *what);
  void leave();

  bool on_;
  u8   kind_ = 0;   // 0 void, 1 rc, 2 bool
  QXRC rc_ = 0;
  char name_[48];
};

// Thread number of the caller (platform body): 1 on Linux.
u32 qxTraceThread(void);
