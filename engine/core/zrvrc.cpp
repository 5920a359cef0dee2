// Return-code texts and the explanation printed after a failing command.
#include "engine/core/zrv.h"
#include "engine/core/zrvdevice.h"
#include "engine/core/zrvformat.h"
#include "support/qxfile.h"
#include "support/qxplatform.h"
#include <cstdio>
#include <cstring>

struct ZRV_RCTEXT {
  u32         rc;
  const char *text;   // may hold one "%s": the sector suffix
};

// Ascending by code, the platform's own codes last.
static const ZRV_RCTEXT rcTexts[] = {
  {   2, "File not found" },
  {   3, "Path not found" },
  {   4, "Too many open files" },
  {   5, "Access denied" },
  {   6, "Invalid (file/disk) handle used" },
  {  15, qxPlatform.badPathText },
  {  18, "No (more) matching files or directories found" },
  {  19, "Drive/diskette is write-protected" },
  {  21, "Drive/diskette not ready, or LSN out of range" },
  {  23, "CRC error%s" },
  {  25, "Seek error%s" },
  {  27, "Sector not found%s" },
  {  29, "Write error%s" },
  {  30, "Read error%s" },
  {  31, "General failure%s" },
  {  32, "Sharing violation, file is locked" },
  {  33, "Lock violation" },
  {  34, "Wrong disk is in the drive" },
  {  80, "File exists with specified name" },
  {  87, "Not implemented or invalid API parameter" },
  { 107, "Wrong disk is in the drive" },
  { 108, "Drive locked by another proccess (open files)" },
  { 109, "Broken pipe" },
  { 110, "Open failure" },
  { 112, "Disk is full" },
  { 131, "Seek error, possible 2GB limit%s" },
  { 132, "Seek error, no disk or partition selected" },
  { 157, "Data was discarded" },
  { 206, "Invalid filename, probably on FAT" },
  { 207, "Inconsistent structure" },
  { 208, "Memory allocation error" },
  { 217, "Function pending, or not implemented" },
  { 219, "Writing is not allowed" },
  { 225, "Function, confirmation or message aborted" },
  { 228, "Display mode has changed" },
  { 231, "Specified value is not acceptable" },
  { 232, "Searched item not found" },
  { 233, "Sector list is empty" },
  { 234, "Script file could not be opened" },
  { 244, "No device opened" },
  { 245, "SN exceeds current limit%s" },
  { 246, "Sector-type mismatch" },
  { 250, "Function aborted or skipped, no changes made" },
  { 252, "Command completed with serious errors" },
  { 254, "Command completed with warnings" },
  { 8193, "Physical disk is not accessible (locked)\n" },
  { qxPlatform.deviceInUseRc, "Device in use" },
  { qxPlatform.noWildcardsRc, "Invalid path, no wildcards allowed" },
};
static_assert(sizeof rcTexts / sizeof rcTexts[0] == 48, "48 codes have a text");

static const char unknownText[] = "Unknown error%s";

const char *zrvRcText(QXRC rc)
{
  for (const ZRV_RCTEXT &t : rcTexts) {
    if (t.rc == rc) return t.text;
  }
  return unknownText;
}

// Format a table text with its suffix; texts without "%s" ignore it.
static void zrvFormatRcText(char *out, size_t size, const char *text, const char *suffix)
{
  const char *pos = strstr(text, "%s");
  if (pos == nullptr) {
    snprintf(out, size, "%s", text);
  } else {
    snprintf(out, size, "%.*s%s%s", (int)(pos - text), text, suffix, pos + 2);
  }
}

// The system's reason of the last failed transfer, for the rc that stands
// for such a failure.
static void deviceReason(QXRC rc, int err, char *reason, size_t size)
{
  reason[0] = 0;
  if (err == 0) return;
  switch (rc) {
  case ZRV_WRITE_PROTECTED: case 21: case 23: case 25: case 27: case ZRV_NOT_WRITTEN: case ZRV_READ_FAILED:
  case 31: case ZRV_DISK_FULL: case 131:
    snprintf(reason, size, " (%s)", strerror(err));
    break;
  default:
    break;
  }
}

// What the store layer noted of the last failed transfer: its system error,
// its first sector and its host file. Each is taken once.
struct FailureNotes {
  int err = 0;
  u64 failed = ZRV_NO_FAILED_PSN;
  bool inFile = false;
  char file[QX_PATH_SIZE] = "";
};

// The notes an explanation used, kept for the explanations of the same rc by
// the commands around the one that failed (the run of a script, the line that
// ran it): these come before any other command starts and find the notes
// taken; they named the last sector shown instead.
static FailureNotes explained;
static QXRC explainedRc = ZRV_OK;
static u32 explainedSerial = 0;

static FailureNotes takeNotes(QXRC rc)
{
  FailureNotes n;
  n.err = zrvDevTakeError();
  n.failed = zrvtTakeFailedPsn();
  n.inFile = zrvDevTakeFailedFile(n.file, sizeof n.file);
  bool fresh = n.err != 0 || n.failed != ZRV_NO_FAILED_PSN || n.inFile;
  if (!fresh && rc == explainedRc && explainedSerial == zrvCommandSerial()) return explained;
  explained = n;
  explainedRc = rc;
  explainedSerial = zrvCommandSerial();
  return n;
}

void zrvExplainRC(QXRC rc)
{
  if (rc == ZRV_OK || rc == ZRV_QUIT) {
    (void)takeNotes(rc);                 // the notes of a failure no one explains are dropped
    return;
  }
  const FailureNotes notes = takeNotes(rc);
  char reason[96];
  deviceReason(rc, notes.err, reason, sizeof reason);
  const u64 failed = notes.failed;
  const bool inFile = notes.inFile;
  const char *file = notes.file;

  char suffix[QX_PATH_SIZE + 160];
  char header[64];
  if (inFile) {
    char vis[QX_PATH_SIZE];
    snprintf(suffix, sizeof suffix, " on file '%s'%s", zrvVisibleName(vis, sizeof vis, file), reason);
  } else {
    // the sector of the transfer that failed, or the first past the store's
    // end that it asked for, not the last one touched since
    const bool known = failed != ZRV_NO_FAILED_PSN && (reason[0] || rc == ZRV_SN_LIMIT);
    u64 at = known ? failed : sti[zrvtGetDefaultStore()].lastAccessed;
    snprintf(suffix, sizeof suffix, " at sector 0x%8.8llx%s", (unsigned long long)at, reason);
  }
  if (zrvGuiStdOut()) {
    snprintf(header, sizeof header, "Message %4u : ", rc);
  } else {
    // the field takes three digits; a longer code keeps a blank before it
    snprintf(header, sizeof header, "\nZarvo message%s%s%4u%s : ", rc > 999 ? " " : "", CBR, rc, CNN);
    const char *descr = zrvtStoreDescription1(zrvtGetDefaultStore(), nullptr);
    size_t skip = strlen(descr) > 10 ? 10 : strlen(descr);
    size_t used = strlen(suffix);
    snprintf(suffix + used, sizeof suffix - used, "\n%20s%s", "", descr + skip);
  }
  char text[sizeof suffix + 160];
  const char *format = zrvRcText(rc);
  zrvFormatRcText(text, sizeof text, format, suffix);
  if (strstr(format, "%s") == nullptr && reason[0]) {
    size_t used = strlen(text);
    snprintf(text + used, sizeof text - used, "%s", reason);
  }

  char message[sizeof text + 64];
  snprintf(message, sizeof message, "%s%s", header, text);
  zrvGuiStdMessage(message);
  QxPrint("\n\n");
}

QXRC zrvNotYetAvailable(const char *word)
{
  QxPrint("\nThe '%s' command is not yet available in this version\n", word);
  return ZRV_FAILED;
}
