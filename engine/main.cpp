// The engine program: start-up, the command phase and shutdown.
#include "engine/core/zrv.h"
#include "engine/zrvengine.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Runs the engine from command line to exit code. main sets up the screen, tracing and colours,
// then zrvMain parses the switches, refuses a line it cannot take in full, and otherwise allocates
// the buffers, maps the media and hands one initial command to the interactive phase. Most
// settings and the last command's result live in the shared anchor zrva, which is why the switches
// are read before the phases that use them and the exit code is taken from there at the end.
static const char *switchHelp[] = {
  "",
  "  Switch character for zarvo switches is '-' or '/'. All single letter",
  "  switches are case-sensitive, long switchnames like 'query' are not.",
  "",
  "  [global-zarvo-switches]  [Zarvo multi-command]",
  "",
  " -123[t][s][l] = trace level 123, [t]stamp; to [s]creen; No trace [l]ogfile",
  "",
  " -?            = help on Zarvo commandline switches (this text)",
  " -7            = use 7-bit ASCII only (no 'graphic' characters)",
  " -a            = switch off usage of ANSI escape characters for color",
  " -A:nr         = number of sector read attempts, default 1 (no retries)",
  " -b            = batch option, automatic 'batch on' command at startup",
  " -B-           = surpress the version/copyright banner on Zarvo startup",
  " -c:[1|2]      = CHS dummy style: 1=PQmagic, 2=MS, default 0=IBM/Zarvo",
  " -d:[max]      = show at most 'max' physical disks at startup (mounted)",
  " -D:letter     = linux device letter, default is IDE, use 's' for SCSI",
  " -e[-]         = include or surpress (-e-) command echo before each cmd",
  " -E:[c|i|q]    = default error strategy Confirm, Ignore or Quit",
  " -f[-]         = force or surpress borderframe on text-window and desktop",
  " -G            = Display progress percentage to STDOUT only, every second",
  " -h:[1|2|3]    = PTE use hex SN+Size fields (1), CHS fields (2) or both (3)",
  " -H:mask       = Set default input-number radix HEX or DECimal, 0 = all DEC",
  " -l:logfile    = start logging immediately to 7bit ascii file 'logfile.log'",
  " -m[:autoshow] = use 'map' or user defined cmd for 'autoshow' in FDISK mode",
  " -O:[n|v|q|m]  = default output verbosity Normal, Verbose, Quiet, Maximum",
  " -p            = pedantic, allow all warnings and more low level details",
  " -P-           = don't use prompting and input dialog windows by default",
  " -Q[-]         = quit or do NOT quit automatically after last command",
  " -q            = quiet option, automatic 'screen off' command at startup",
  " -query        = execute a query command with logfile, quit automatically",
  " -R            = start in Read-only operation, no write back to disk/volumes",
  " -S            = shell mode, do not allow quit from Zarvo (use as OS shell)",
  " -s:separator  = specify a command separator character, default is '#'",
  " -t[-]         = include or surpress (-t-) timestamp before each command",
  "",
  " For help use the '?' and '?" "?' commands, and 'help command' for one of them",
  "",
  nullptr
};

// The switches the help above lists (and -query): any other one is most
// likely a slip (--help, -D:0 for -d:0) and the line is not run on a guess.
static bool zrvSwitchesKnown(void)
{
  // A new single-letter switch has to be added here too, or a command line that uses it is
  // refused.
  static const char known[] = "?7aAbBcdDeEfGhHilmOpPqQRSst";
  for (u32 c = QXA_FIRSTOPT; c <= QXA_LASTOPT; c++) {
    const QXA_OPTION *o = QxaGetOption(QXA_1ST, c);
    if (o == nullptr || c == ZRV_OPT_QUERY || (c < 0x7F && strchr(known, (int)c) != nullptr)) continue;
    char shown[40];
    // The temporary string lives until the whole snprintf call is finished, so its c_str() stays
    // valid. A name too long for the buffer is cut in the message.
    snprintf(shown, sizeof shown, "-%s", o->name != nullptr ? o->name : std::string(1, (char)c).c_str());
    QxPrint("\nThe switch '%s' is not known: not executed; -? lists the switches\n", shown);
    return false;
  }
  return true;
}

// Off only when given with a false value ("-x-").
static bool zrvSwitchNotOff(u32 c)
{
  // An absent switch and a plain "-Q" both give true; "-Q-" gives false. This suits settings that
  // are on by default.
  return !(QxaOption(QXA_1ST, c) && !QxaOptionYes(QXA_1ST, c));
}

static bool zrvOpenLog(const char *name)
{
  QXA_OPTION *o = QxaGetOption(QXA_1ST, 'l');
  // A bare -l keeps the caller's default name; a value given with the switch replaces it.
  if (o != nullptr && o->type != QXA_NOVALUE) name = QxaOptionStr(QXA_1ST, 'l', "zrv Logfile", name);
  return QxAppendToLogFile(name);
}

static void zrvReadSwitches(void)
{
  zrva->readOnly   = QxaOptionYes(QXA_1ST, 'R') ? 1 : 0;
  zrva->autoQuit   = zrvSwitchNotOff('Q') ? 1 : 0;
  zrva->pedantic   = QxaOptionYes(QXA_1ST, 'p') ? 1 : 0;
  QxSetNumberRadix(QxaOptionNum(QXA_1ST, 'H', nullptr, 0x2a));
  zrva->ignoreLock = zrvSwitchNotOff('i') ? 1 : 0;
  // Batch mode forces ignoreLock on, so it has to follow the line that reads 'i': with -b, an
  // "-i-" has no effect.
  if (QxaOptionYes(QXA_1ST, 'b')) {
    zrva->batch = 1;
    zrva->ignoreLock = 1;
  }
  zrva->separator  = QxaOptionStr(QXA_1ST, 's', "SeparatorCh", "#");
  // The default strategy depends on batch, which must therefore be set by now.
  zrva->eStrategy  = QxaErrorStrategy('E', zrva->batch != 0);
  zrva->Verbosity  = QxaOutputVerbosity('O');
  zrva->readAttempts = QxaOptionNum(QXA_1ST, 'A', nullptr, 5);
  zrva->chsStyle   = zrvGetChsStyle('c', QXA_1ST);
  // The platform limit can lower maxPath but does not raise it.
  if (zrva->maxPath > qxPlatform.maxPath) zrva->maxPath = qxPlatform.maxPath;
  QxSetPriority('H');
}

[[nodiscard]] static QXRC zrvAllocBuffers(void)
{
  QX_TRACE(70, "Allocating generic read and parameter buffers ...\n");
  rbuf = (u8 *)calloc(1, RBUF_BYTES);
  brec = (u8 *)calloc(1, BREC_BYTES);
  zrva->snlist = (u32 *)calloc(SNLIST_MAX, sizeof(u32));
  // Buffers that were obtained stay in their globals when another one fails; zrvMain calls
  // zrvFreeBuffers on that path as well.
  if (rbuf == nullptr || brec == nullptr || zrva->snlist == nullptr) {
    QxPrint("\nError allocating buffer memory\n");
    return ZRV_ALLOC_ERROR;
  }
  QX_TRACE(70, "Allocated %3hu sectors readbuffer at: %8.8lx\n", (u16)RBUFSECTORS, (unsigned long)(uintptr_t)rbuf);
  QX_TRACE(70, "Allocated %3hu sectors bootbuffer at: %8.8lx\n", (u16)BRECSECTORS, (unsigned long)(uintptr_t)brec);
  return ZRV_OK;
}

static void zrvFreeBuffers(void)
{
  zrvFreeDiskInfo();
  // free accepts null, so this also works after a partly failed allocation. The pointers are
  // cleared so that nothing keeps an address that has been freed.
  free(zrva->snlist);
  zrva->snlist = nullptr;
  free(brec);
  brec = nullptr;
  // Cleared along with brec, because code such as zrvNtfsTruncate uses boot first and falls back
  // to brec.
  zrva->boot = nullptr;
  free(rbuf);
  rbuf = nullptr;
}

// The program from its command line to the shutdown, traced as "main"
// while the log is still open.
static QXRC zrvMain(int argc, char **argv, const char *progName)
{
  QxTraceScope trace("main");
  QXRC exitCode = ZRV_OK;
  QXRC parseRc = QxaParseArgcArgv(argc, argv, progName, false, nullptr);
  QXRC initRc = QxLibraryInit();
  if (initRc != 0) return trace.rc(initRc);
  QxaOptionLongName(ZRV_OPT_LVMSNP, "lvmsnp");
  QxaOptionLongName(ZRV_OPT_LVMSNV, "lvmsnv");
  QxaOptionLongName(ZRV_OPT_LVMSND, "lvmsnd");
  QxaOptionLongName(ZRV_OPT_LVMSNB, "lvmsnb");
  QX_TRACE(70, "Executable name argv(0): '%s'\n", progName);

  // The log is opened before the parse result is examined, so the refusals below come after it.
  // Without -l, logged is true and nothing is opened here.
  bool logSwitch = QxaOption(QXA_1ST, 'l');
  // a run asked to be logged does not run unlogged, as the log command
  bool logged = !logSwitch || zrvOpenLog("zrvquery");

  // The first matching branch wins: parse errors, then unknown switches or bad values, then a log
  // that did not open, then the help request. Only the last branch touches buffers and media.
  if (parseRc != ZRV_OK) {
    // A shortened command line must never run: refuse the whole of it.
    if (parseRc == ZRV_TOO_MANY_ARGS) {
      QxPrint("\nThe command on the command line has more than %u words: not executed\n",
              (u32)QXA_MAXARGS - 1);
    } else {
      QxPrint("\nThe command line could not be parsed (rc %u): not executed\n", parseRc);
    }
    exitCode = parseRc;
  } else if (!zrvSwitchesKnown() || !zrvSwitchValuesFine(QXA_1ST, "dAGHEOc")) {
    exitCode = ZRV_BAD_VALUE;
  } else if (!logged) {
    QxPrint("\nThe log the -l switch names cannot be opened (Open failure): not executed\n");
    exitCode = 110;
  } else if (QxaOption(QXA_1ST, '?')) {
    QxPrint("\nUsage: %s ", progName);
    QxShowTxt(switchHelp);
  } else {
    // The initial command is "about", replaced by "query" for the query switch; command words on
    // the line overwrite either one.
    char initial[ZRV_CMD_LINE] = "about";
    if (QxaOptionYes(QXA_1ST, ZRV_OPT_QUERY)) {
      strcpy(initial, "query");
      // With -l a log is already open, so the default one is used only without that switch.
      if (!logSwitch) QxAppendToLogFile("zrvquery");
    }
    if (QxaOption(QXA_1ST, 'G')) zrva->guiInterval = QxaOptionNum(QXA_1ST, 'G', nullptr, 1);
    zrvtInitStoreInfo();
    zrvReadSwitches();

    exitCode = zrvAllocBuffers();
    if (exitCode == ZRV_OK) {
      zrva->lastRc = zrvInitMediaMap(QxaOptionNum(QXA_1ST, 'd', nullptr, 24));
      // From here on fits is the go-ahead for the command phase: a failed media map or a command
      // that is too long turns it off, while the closing steps below still run.
      bool fits = zrva->lastRc == 0;
      // Word 0 is skipped, so a count of 1 means that no command was given.
      if (fits && QxaGetArgc(QXA_1ST) > 1) {
        fits = zrvJoinArguments(QXA_1ST, 1, initial, sizeof initial);
        if (!fits) {
          QxPrint("\nThe command on the command line is longer than %u characters: not executed\n",
                  (u32)sizeof initial - 1);
          // The exit code is read from lastRc below; left alone, it would still hold the 0 of the
          // media map and the refusal would look like success.
          zrva->lastRc = ZRV_BAD_VALUE;
        }
      }
      if (fits) {
        QxSetDialogGate(zrvGuiStdOut);
        zrva->stdoutMsg = 1;
        zrva->dialogs = 0;
        (void)zrvInteractive(initial);   // its rc is the last command's, taken below
      }

      (void)zrvFsClose();   // at the end: the run's rc is its last command's
      zrvtInitStoreInfo();
      (void)zrvmUnmountMedium(0, false);   // at the end: the run's rc is its last command's
      // Replaces the allocation result with the last command's, or with the media map's failure
      // when no command ran.
      exitCode = zrva->lastRc;
    }
    // Comes after the filesystem close and the unmount, which run while the buffers still exist.
    zrvFreeBuffers();
  }

  // Reached by the refusals and the help branch too, so the parsed command is dropped on each path
  // past the library start.
  QxaDropParsedCommand(true);
  return trace.rc(exitCode);
}

int main(int argc, char **argv)
{
  // argc may be 0, in which case argv[0] is null and a fixed name is used.
  const char *progName = argc > 0 ? argv[0] : "zarvo";

  zrvRegisterEngine();
  QXRC screenRc = QxScreenInitialize();
  if (screenRc != 0) return (int)screenRc;
  // Takes argc and argv by address and may change them, so the calls below must use the values as
  // they are after it.
  QXRC traceRc = QxTraceInitMain(&argc, &argv, "ZARVOTRACE", "ZRV");
  QxDecideColours(argc, argv);
  if (traceRc != 0) {
    QxPrint("\nThe trace switch takes a level of at most 4294967295, not '%s': not executed\n", QxTraceSpec());
    QxLibraryExit();
    return (int)traceRc;
  }
  QXRC exitCode = zrvMain(argc, argv, progName);
  // zrvMain has returned by now, so its trace scope has ended before the library shuts down.
  QxLibraryExit();
  return (int)QxOutputVerdict(exitCode);
}
