// Function tracing: entry and return lines indented by call depth.
#include "support/qx.h"
#include <string>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

u32 QxTrLevel = 0;
u32 QxTrLogOnly = 1;

static u32 trStamp = 0;
static u32 trMainThread = 1;
static u32 trDepth[64];
static std::string trLogBase;

#define QX_TRACE_MAX_INDENT 200   // keeps a runaway depth inside QxPrint's buffer

// Trace lines go to the log only unless tracing to the screen is asked for.
static u8 qxTraceScreenOff(void)
{
  u8 old = QxScreenState(2);
  if (QxTrLogOnly) QxScreenState(1);
  return old;
}

static void qxTraceScreenBack(u8 old)
{
  QxScreenState(old);
}

static std::string trSpec;

const char *QxTraceSpec(void)
{
  return trSpec.c_str();
}

QXRC QxTraceInitMain(int *argc, char ***argv, const char *envVar, const char *logBase)
{
  trMainThread = qxTraceThread();
  trLogBase = logBase ? logBase : "";
  const char *tspec = nullptr;
  char **av = *argv;
  // The trace switch may stand wherever the program's switches do: among
  // the leading arguments that begin with a dash or a slash.
  int at = 0;
  for (int i = 1; i < *argc && at == 0 && (av[i][0] == '-' || av[i][0] == '/'); i++) {
    if (av[i][0] == '-' && strlen(av[i]) >= 3 && isdigit((unsigned char)av[i][1])) at = i;
  }
  if (at != 0) {
    tspec = av[at] + 1;
    // The arguments before it move up one place: argv now starts one
    // element later, the rest keep their order.
    for (int i = at; i > 0; i--) av[i] = av[i - 1];
    av[0] = (char *)tspec - 1;
    (*argc)--;
    (*argv)++;
  } else {
    bool logSwitch = false;
    for (int i = 1; i < *argc; i++) {
      if (strncmp(av[i], "-l", 2) == 0) logSwitch = true;
    }
    if (!logSwitch && envVar) {
      tspec = getenv(envVar);
      if (tspec && *tspec == 0) tspec = nullptr;
    }
  }
  if (tspec == nullptr) return 0;

  trSpec = tspec;
  // A level past 32 bits would wrap to some other level and log name.
  u64 level = 0;
  for (const char *d = tspec; isdigit((unsigned char)*d) && level <= 0xFFFFFFFFull; d++) level = level * 10 + (u64)(*d - '0');
  if (level > 0xFFFFFFFFull) return ZRV_BAD_VALUE;
  QxTrLevel = (u32)level;
  if (strchr(tspec, 's')) QxTrLogOnly = 0;
  if (strchr(tspec, 't')) trStamp = 1;
  if (strchr(tspec, 'l') == nullptr) QxTraceOpenLog();
  return 0;
}

bool QxTraceOpenLog(void)
{
  char name[300];
  snprintf(name, sizeof name, "%s-%u", trLogBase.c_str(), QxTrLevel);
  return QxAppendToLogFile(name);
}

void QxTraceSetStamp(bool on)
{
  trStamp = on ? 1 : 0;
}

static u32 *qxTraceDepth(void)
{
  return &trDepth[qxTraceThread() % 64];
}

void QxTraceLeader(void)
{
  char stamp[48] = "";
  char thread[16] = "";
  u32 tid = qxTraceThread();
  if (trStamp) {
    snprintf(stamp, sizeof stamp, "%s%7.7lu ", CNZ, (unsigned long)clock());
  }
  if (trStamp || tid != trMainThread) {
    snprintf(thread, sizeof thread, "%2.2u", tid);
  }
  int indent = (int)trDepth[tid % 64];
  if (indent > QX_TRACE_MAX_INDENT) indent = QX_TRACE_MAX_INDENT;
  QxEndOpenLine();
  QxPrint("%s%s%s%*.*s ", stamp, thread, CNN, indent, indent, "");
}

void QxTraceLine(const char *fmt, ...)
{
  char text[QX_OUTBUF_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  u8 old = qxTraceScreenOff();
  QxTraceLeader();
  QxPrint("%s", text);
  qxTraceScreenBack(old);
}

void QxTraceEnter(const char *name)
{
  u8 old = qxTraceScreenOff();
  QxTraceLeader();
  QxPrint("%sEnter func%s : %s%s%s\n", CNM, CNN, CNC, name, CNN);
  (*qxTraceDepth())++;
  qxTraceScreenBack(old);
}

// Returning more often than entering never makes the depth negative.
static void qxTraceLeave(void)
{
  u32 *depth = qxTraceDepth();
  if (*depth > 0) (*depth)--;
}

void QxTraceReturn(const char *name, QXRC rc)
{
  u8 old = qxTraceScreenOff();
  qxTraceLeave();
  QxTraceLeader();
  QxPrint("%sRet%s:%s%8.8X %s%s%s\n", CNM, CNN, rc ? CBR : CBG, rc, CNC, name, CNN);
  qxTraceScreenBack(old);
}

void QxTraceRetBool(const char *name, bool value)
{
  u8 old = qxTraceScreenOff();
  qxTraceLeave();
  QxTraceLeader();
  QxPrint("%sRet%s:%s%s %s%s%s\n", CNM, CNN, value ? CBG : CBR,
          value ? "True    " : "False   ", CNC, name, CNN);
  qxTraceScreenBack(old);
}

void QxTraceRetDouble(const char *name, double value)
{
  u8 old = qxTraceScreenOff();
  qxTraceLeave();
  QxTraceLeader();
  QxPrint("%sRet%s:%s%8.2lf %s%s%s\n", CNM, CNN, CBG, value, CNC, name, CNN);
  qxTraceScreenBack(old);
}

void QxTraceRetVoid(const char *name)
{
  u8 old = qxTraceScreenOff();
  qxTraceLeave();
  QxTraceLeader();
  QxPrint("%sReturn void%s: %s%s%s\n", CNM, CNN, CNC, name, CNN);
  qxTraceScreenBack(old);
}

void QxTraceScope::enter(const char *name, const char *what)
{
  if (what != nullptr) {
    snprintf(name_, sizeof name_, "%s(%s)", name, what);
  } else {
    snprintf(name_, sizeof name_, "%s", name);
  }
  QxTraceEnter(name_);
}

void QxTraceScope::leave()
{
  switch (kind_) {
    case 1:  QxTraceReturn(name_, rc_); break;
    case 2:  QxTraceRetBool(name_, rc_ != 0); break;
    default: QxTraceRetVoid(name_); break;
  }
}
