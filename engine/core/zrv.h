// Engine core: what the core offers the rest of the engine.
#pragma once
#include "support/qx.h"
#include "support/qxrc.h"
#include "support/qxplatform.h"
#include "engine/core/zrvanchor.h"
#include "engine/core/zrvslots.h"    // the mode slots: typed bodies, adapters, callers
#include "engine/core/zrvdevice.h"   // block devices and image files
#include "engine/core/zrvstore.h"    // stores, translation, sector I/O
#include "engine/core/zrvundo.h"     // the undo of a command's metadata writes
#include "engine/core/zrvformat.h"   // number and size formatting
#include "engine/core/zrvstype.h"    // sector identification and sector types
#include "engine/core/zrvdisplay.h"  // sector display
#include "engine/core/zrvquery.h"    // query values, disk map, status line
#include "engine/core/zrvargs.h"     // command arguments and objects
#include "engine/core/zrvmedia.h"    // media map, raw image and memory virtual disks
#include "engine/core/zrvprogress.h" // progress reporting and the GUI protocol
#include "engine/core/zrvpmodel.h"   // the disk and partition model
#include "engine/core/zrvhooks.h"    // what the core calls in the layers above it
#include "engine/core/zrvsnlist.h"   // the sector list

#define ZRV_VERSION  "0.90"
#define ZRV_NOTICE   "(c) 2024 the Zarvo developers"
#define ZRV_WEBSITE  "www.zarvo.example"
#define ZRV_SYSNAME  (qxPlatform.sysName)

#define ZRV_CMD_LINE  260   // initial command and interactive line buffers

// Long option characters: preset by the parser and added by main.
#define ZRV_OPT_QUERY  0x7B
#define ZRV_OPT_TRACE  0x7F
#define ZRV_OPT_LVMSNP 0x89
#define ZRV_OPT_LVMSNV 0x8A
#define ZRV_OPT_LVMSND 0x8B
#define ZRV_OPT_LVMSNB 0x8C

// Start-up and shutdown (zrvstart.cpp, main.cpp)
[[nodiscard]] QXRC zrvStartupLogo(const char *initial);
[[nodiscard]] QXRC zrvInteractive(const char *initial);
// The program's arguments from index first on, joined into one command text
// that parses back to the same items; false when it does not fit the size.
bool zrvJoinArguments(QXA_HANDLE h, u32 first, char *out, size_t size);

// Shell (zrvshell.cpp)
extern u32 skip_double_prompt;
// A command text the engine composed: its words never reach the external runner.
[[nodiscard]] QXRC zrvMultiCommand(const char *cmd, u32 echo, u32 prompt, u32 output);
// A command line the operator wrote (prompt, program arguments, script line).
[[nodiscard]] QXRC zrvOperatorCommand(const char *cmd, u32 echo, u32 prompt, u32 output);
// The echo line of a command the engine runs as a typed call where its
// command text is shown to the operator (the values in it quoted).
void zrvEchoComposed(const char *text, u32 output);
// A command that reports a value as its rc returns it through zrvValueRc; the
// shell then takes it as a plain value (never quit, re-dispatch or external).
[[nodiscard]] QXRC zrvValueRc(QXRC value);
bool zrvRcIsValue(void);
// The rc of the last line means quit (not a value that happens to be 251).
bool zrvQuitAsked(QXRC rc);
[[nodiscard]] QXRC zrvSingleCommand(const char *cmd, u32 echo, u32 output);
extern const QX_CMDTABLE zrvShellCommands;   // the shell's own words
// Work running beside the command thread that no command may overlap (the
// background SLT build) sets a gate: every command calls it before it runs.
void zrvSetCommandGate(void (*gate)(void));
// First separator character outside quotes, or NULL.
const char *zrvFindSeparator(const char *text, char sep);
// First character of `set` outside quotes, or NULL; `open` (may be NULL)
// gets the quote left open at the end of the text, 0 when none.
const char *zrvFindUnquoted(const char *text, const char *set, char *open);
// One item quoted for a command text the engine builds (file names, names
// read from disks): the parser gives it back unchanged as one argument.
bool zrvQuoteItem(const char *item, char *out, size_t size);
// The same for an option value ("-x:" + value), which stays a text even
// where it begins with a digit or a sign.
bool zrvQuoteValue(const char *value, char *out, size_t size);
// Arguments from index first on and every option of a parsed command, as
// text that parses back to the same items.
bool zrvRebuildArguments(QXA_HANDLE h, u32 first, char *out, size_t size);
// A typed call: the current argument level becomes the word, each value as
// one argument exactly as given, then the items of an options text (split at
// blanks outside quotes, never at the separator). Nothing is read as command
// text again, so a value the operator quoted stays one value. zrvPushValues
// leaves the level for the caller to run and drop; zrvCallWithValues runs
// the handler on it and drops it.
[[nodiscard]] QXRC zrvPushValues(const char *word, const char *const *values, u32 count, const char *options);
[[nodiscard]] QXRC zrvCallWithValues(QX_CMDFUNC handler, const char *word, const char *const *values, u32 count,
                       const char *options);
// A typed call run as one command of a line, as zrvSingleCommand runs a
// parsed one: the current mode takes the word first, then the standard and
// generic commands; the command's switches apply, the last rc is set and
// explained. No echo, and the word never reaches the external runner.
// output 0 keeps the command's screen output quiet.
[[nodiscard]] QXRC zrvRunTyped(const char *word, const char *const *values, u32 count, const char *options, u32 output);
// The same for a level the caller pushed (zrvPushValues) and completed; it
// is dropped at the end.
[[nodiscard]] QXRC zrvRunPushed(u32 output);
// A typed call, then "d" that shows the sector the command left below the
// navigation; the rc is the display's, or the call's when that failed
// (250, no changes, is no failure).
[[nodiscard]] QXRC zrvRunAndShow(const char *word, const char *const *values, u32 count, const char *options);
void zrvRefuseLongCommand(const char *what, size_t length, size_t limit);
// The local time now, formatted by strftime's format into out.
void zrvNowText(char *out, size_t size, const char *format);

// Analysis mode selection (zrvmode.cpp)
[[nodiscard]] QXRC zrvInitFileSystem(void);
// The active filesystem mode started anew under its name, after the store's
// sector size changed: what the mode sized and derived from it at Init
// follows the new size (0 when no filesystem mode is active).
[[nodiscard]] QXRC zrvRestartFileSystem(void);
[[nodiscard]] QXRC zrvCloseFileSystem(void);

// Return-code texts (zrvrc.cpp)
void zrvExplainRC(QXRC rc);
// Counts the commands started, at every nesting level.
u32  zrvCommandSerial(void);
const char *zrvRcText(QXRC rc);
// The one answer of a command whose body is not part of this version yet:
// a message naming the word, rc 252.
[[nodiscard]] QXRC zrvNotYetAvailable(const char *word);
