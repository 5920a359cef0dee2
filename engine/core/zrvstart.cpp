// Start-up of the engine: the initial command, the start-up logo with the
// profile, and the interactive loop.
#include "engine/core/zrv.h"
#include <cstdio>
#include <cstring>
#include <string>

// The program's arguments joined with single blanks: the command line means
// what the same line typed at the prompt means. Whoever builds the arguments
// from other data quotes each name inside its own argument.
bool zrvJoinArguments(QXA_HANDLE h, u32 first, char *out, size_t size)
{
  std::string text;
  u32 argc = QxaGetArgc(h);
  for (u32 i = first; i < argc; i++) {
    if (i > first) text += ' ';
    text += QxaGetArgv(h, i);
  }
  if (size == 0 || text.size() + 1 > size) return false;
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

static void zrvBanner(void)
{
  const char *lead = " ";
  QxPrint("\n%s     Zarvo version %s  %s\n", lead, ZRV_VERSION, ZRV_NOTICE);

  // A double rule with the web address in its middle.
  const size_t width = 76;
  std::string mid = std::string("[ ") + ZRV_WEBSITE + " ]";
  size_t left = (width - mid.size()) / 2;
  size_t right = width - mid.size() - left;
  std::string rule(left, '\xCD');
  rule += mid;
  rule.append(right, '\xCD');
  QxPrint("%s%s\n\n", lead, rule.c_str());

  bool shell = QxaOptionYes(QXA_1ST, 'S');
  if (zrva->readOnly) QxPrint("%sRun read-only %s-R%s, normal writing is disabled\n", lead, CBR, CNN);
  if (shell) QxPrint("%sRun as SHELL  %s-S%s, quit and <F3> are disabled\n", lead, CBC, CNN);
  if (zrva->readOnly || shell) QxPrint("\n");
}

QXRC zrvStartupLogo(const char *initial)
{
  QXRC rc = ZRV_OK;
  bool banner = !(QxaOption(QXA_1ST, 'B') && !QxaOptionYes(QXA_1ST, 'B'));
  QX_TRACE(70, "Startup command is '%s'\n", initial);
  if (banner) zrvBanner();

  char os[QX_OSVERSION_SIZE] = "";
  QxOsVersion(os);
  QX_TRACE(70, "OS version info '%s'\n", os);
  if (qxPlatform.windows && strstr(os, "Windows-9") != nullptr) {
    const char *text = "Windows-9x is not supported by this version of Zarvo!  Use ZRVDOS.EXE after "
                       "'Restart in MS-DOS mode' or use a DOS bootdisk.";
    if (zrva->batch) {
      QxMessage(false, 0, "%s\n\n", text);
    } else if (!QxConfirm(0, "%s\n\nDo you want to take the risk and continue with the program ? [Y/N]: ", text)) {
      return ZRV_QUIT;
    }
  }

  QX_TRACE(70, "Check for a Zarvo profile ...\n");
  char path[4096];
  if (FILE *f = QxFindAndOpenFile("profile.zrv", path)) {
    fclose(f);
    char quoted[ZRV_CMD_LINE];
    if (zrvQuoteItem(path, quoted, sizeof quoted)) {
      std::string cmd = std::string("run ") + quoted;
      (void)zrvMultiCommand(cmd.c_str(), 1, 0, 1);   // a failing profile line shows itself; the initial command runs
    } else {
      zrvRefuseLongCommand("Profile path", strlen(path), sizeof quoted - 1);
    }
  }

  if (initial[0] != 0) {
    QX_TRACE(70, "Execute initial command '%s'\n", initial);
    // the banner only
    if (banner && strstr(initial, "about") == nullptr) (void)zrvMultiCommand("about -c- -P-", 0, 0, 1);
    rc = zrvOperatorCommand(initial, 1, 0, 1);
  }
  return rc;
}

// Escape pressed to stop a command that had ended, or that does not stop
// on it, waits in the terminal's line and would lead the next line typed
// ("\x1b\x1bquit", no command then). Such a key belongs to the command
// before, as the abort cleared below does; a key sequence (ESC [ or ESC O,
// an arrow or a function key) stays as typed.
static char *zrvAfterEscapes(char *line)
{
  if (!QxStdinIsTerminal()) return line;
  while (line[0] == 0x1B && line[1] != '[' && line[1] != 'O') line++;
  return line;
}

// The prompt has no line editing: a cursor or function key pressed while a
// line was typed puts its code into the line ("\x1b[A" for Up), which would
// run as a word no command has, in the system shell after a question that
// the code garbles. Such a line is refused whole, its codes shown as dots.
[[nodiscard]] static bool zrvRefuseKeyCodes(const char *line)
{
  if (!QxStdinIsTerminal()) return false;
  const char *p = line;
  while (*p != 0 && ((u8)*p >= 0x20 || *p == '\t') && (u8)*p != 0x7F) p++;
  if (*p == 0) return false;
  char shown[ZRV_CMD_LINE + 1];
  QxPrint("\nThe line holds the code of a cursor, function or control key, which has\n"
          "no use at this prompt: '%s' not executed\n", zrvVisibleName(shown, sizeof shown, line));
  zrva->lastRc = ZRV_BAD_VALUE;
  zrvExplainRC(ZRV_BAD_VALUE);
  return true;
}

QXRC zrvInteractive(const char *initial)
{
  if (qxPlatform.ascii7) QxSetAscii7Mode(1);
  QXRC rc = zrvStartupLogo(initial);
  while (!zrvQuitAsked(rc) && zrva->autoQuit == 0) {
    QxPrint("%s;  Cmd : ", ZRV_SYSNAME);
    fflush(stdout);
    char line[ZRV_CMD_LINE + 1];
    size_t total = 0;
    if (!QxReadInputLine(line, sizeof line, &total)) break;   // end of input: as quit
    if (QxLineEndsKeyAnswer(line)) continue;                  // the Enter after a key answer
    size_t len = strlen(line);
    if (total >= ZRV_CMD_LINE) {
      // Longer than the line buffer: refuse it whole, never run a part.
      zrvRefuseLongCommand("Command line", total, ZRV_CMD_LINE - 1);
      zrva->lastRc = ZRV_BAD_VALUE;
      zrvExplainRC(ZRV_BAD_VALUE);
      rc = ZRV_BAD_VALUE;
      continue;
    }
    if (len > 0 && line[len - 1] == '\r') line[--len] = 0;
    QxCancelAbort();
    char *typed = zrvAfterEscapes(line);
    if (zrvRefuseKeyCodes(typed)) {
      rc = ZRV_BAD_VALUE;
      continue;
    }
    rc = zrvOperatorCommand(typed, 1, 1, 1);
  }
  return zrva->lastRc;
}
