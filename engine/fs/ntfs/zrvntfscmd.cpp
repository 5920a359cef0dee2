// NTFS mode commands: one table from word to handler.
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/partition/zrvpart.h"
#include "engine/commands/zrvcommands.h"
#include <cstring>
#include <iterator>
#include <string>

namespace {

// An LSN shown as its sector number typed would show it.
[[nodiscard]] QXRC showLsn(u32 lsn)
{
  u8 type = 0;
  return zrvReadAnDisplay(lsn, &type);
}

// Serves both commands: the search starts at the first argument or the current sector, and only
// FINDROOT goes on to display the root it found.
[[nodiscard]] QXRC pathSearch(bool show)
{
  u32 start = QxaArg(1)[0] ? zrvGetSymbolicSN(QxaArg(1), nav.thisLsn) : nav.thisLsn;
  // Any second argument selects the 8.3 names, not just the '~' of the help text.
  bool shortNames = QxaArg(2)[0] != 0;
  std::string path;
  u32 root = 0;
  if (!zrvNtfsFindRoot(start, true, shortNames, true, &path, &root)) {
    QxPrint("No NTFS Mft with path to Root found\n");
    return ZRV_FAILED;
  }
  QxPrint("\nPath for MFT %8.8X : %s%s%s\n", start, CBY, path.c_str(), CNN);
  if (!show) return 0;
  u8 type = 0;
  return zrvReadAnDisplay(root, &type);
}

QXRC cmdFindroot(const char *) { return pathSearch(true); }
QXRC cmdPath(const char *) { return pathSearch(false); }

[[nodiscard]] QXRC cmdCa(const char *)
{
  u32 lsn = QxaArg(1)[0] ? zrvGetSymbolicSN(QxaArg(1), nav.thisLsn) : nav.thisLsn;
  // Without an option the check runs with "v", which prints a mark for each cluster compared.
  const char *opt = QxaArg(2)[0] ? QxaArg(2) : "v";
  u8 type = 0;
  u32 total = 0, failing = 0, first = 0;
  QXRC rc = zrvNtfsMftLsnCheckAlloc(lsn, opt, &type, &total, &failing, &first);
  // A mismatch or an out-of-range run is still a result of the check, so its counts are printed
  // below. Other errors mean that the check gave no counts worth showing.
  if (rc != 0 && rc != ZRV_INCONSISTENT && rc != ZRV_SN_LIMIT) {
    QxPrint("\nSector 0x%8.8x does not seem to be a valid MFT record!\n", lsn);
    return ZRV_TYPE_MISMATCH;
  }
  u16 bps = zrvNtfsBps();
  zrvSizeBps("Total filesectors : ", total, bps, "\n");
  zrvSizeBps("Allocation errors : ", failing, bps, "\n");
  return rc;
}

// Without an argument it translates the current sector into a record number; with one it goes the
// other way and displays the record.
[[nodiscard]] QXRC cmdMft(const char *)
{
  if (QxaArg(1)[0] == 0) {
    QxPrint("Current MFT rec nr: %8.8X\n", zrvNtfsLsn2Mft(nav.thisLsn));
    return 0;
  }
  u32 nr = zrvGetSymbolicSN(QxaArg(1), 0);
  u32 lsn = zrvNtfsMft2Lsn(nr);
  if (lsn == L32_NONE) {
    QxPrint("Invalid MFT    nr : %s%u%s\n", CBR, nr, CNN);
    // The highest number is one below the count; a count of 0 shows 0 instead of wrapping.
    QxPrint("Max MFT record nr : %u\n", ntfs->MftRecords ? ntfs->MftRecords - 1 : 0);
    return 0;
  }
  return showLsn(lsn);
}

[[nodiscard]] QXRC cmdMir(const char *)
{
  // Without an argument the mirror's first record, number 0, is shown.
  u32 nr = QxaArg(1)[0] ? zrvGetSymbolicSN(QxaArg(1), 0) : 0;
  u32 lsn = zrvNtfsMir2Lsn(nr);
  if (lsn == L32_NONE) return ZRV_BAD_VALUE;
  return showLsn(lsn);
}

[[nodiscard]] QXRC cmdMftext(const char *)
{
  // records whose base reference is not zero: the extension records
  char opts[16];
  // The doubled percent sign prints as one: a field offset of 32 gives the option text "*%^@32".
  snprintf(opts, sizeof opts, "*%%^@%u", (u32)offsetof(NTFS_FILE, Base));
  const u8 zero[sizeof(NTFS_REF)] = {};
  return zrvFindTyped("sS", opts, zero, sizeof zero);
}

// Runs the generic find with a name pattern, on type "z" for deleted files and "f" for normal
// ones. The command is built as text only to be shown; the search itself gets its values directly
// from the last call.
[[nodiscard]] QXRC nameFind(const char *word, bool deleted)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFind (deleted) files by direct searching the MFT-records\n");
    QxPrint("\n Usage:  %s  [name]\n", word);
    QxPrint("   name      = part of filename wanted, not a true wildcard,\n"
            "               but may start and end in a '*' character\n"
            "   -c        = start from current sector, not start of volume\n");
    return 0;
  }
  char text[ZRV_CMD_LINE];
  // Only the success of this call matters, as text is not used afterwards: arguments too long for
  // a command line are refused before they are joined.
  if (!zrvRebuildArguments(QXA_CUR, 1, text, sizeof text)) {
    zrvRefuseLongCommand(word, strlen(QxaArg(1)), sizeof text);
    return ZRV_BAD_VALUE;
  }
  // the arguments as one text, trimmed of the stars at its ends, then one
  // quoted item of the find command
  std::string name;
  // Blanks in a name split it into several arguments, which are joined again with single blanks:
  // *my and file* become "*my file*", and without the stars "my file".
  for (u32 i = 1; i < QxaGetArgc(QXA_CUR); i++) {
    if (!name.empty()) name += ' ';
    name += QxaArg(i);
  }
  while (!name.empty() && name.front() == '*') name.erase(name.begin());
  while (!name.empty() && name.back() == '*') name.pop_back();
  char quoted[ZRV_CMD_LINE];
  u32 a7 = 0, ro = 0;
  // The options here and those built for the real call below must stay alike, or the line shown
  // would no longer be the search that runs.
  std::string cmd = std::string("find -type:") + (deleted ? "z" : "f") + " -opt:*$/%" + (QxQueryLogFile(&a7, &ro) ? "!" : "");
  if (!name.empty()) {
    // The 1 counts the blank before the quoted name, and >= leaves room for the closing zero.
    if (!zrvQuoteItem(name.c_str(), quoted, sizeof quoted) || cmd.size() + 1 + strlen(quoted) >= ZRV_CMD_LINE) {
      zrvRefuseLongCommand(word, name.size(), sizeof quoted);
      return ZRV_BAD_VALUE;
    }
    cmd += " ";
    cmd += quoted;
  }
  QxPrint("Find %s files: NTFS specific, using: %s%s%s\n", deleted ? "deleted" : " normal", CNC,
          zrvNtfsVisible(cmd).c_str(), CNN);
  // NTFS reserves the first 16 records for its own files, so the search starts at record 16 unless
  // -c keeps the current sector. If record 16 has no position, the current sector stays as well.
  if (!QxaOptionYes(QXA_CUR, 'c')) {
    u32 lsn = zrvNtfsMft2Lsn(16);
    if (lsn != L32_NONE) nav.thisLsn = lsn;
  }
  // the line shown is the find that runs, with the name as its value
  const std::string opts = std::string("*$/%") + (QxQueryLogFile(&a7, &ro) ? "!" : "");
  // The name goes in as bytes with a length, so quotes and blanks in it need no parsing.
  return zrvFindTyped(deleted ? "z" : "f", opts.c_str(), (const u8 *)name.data(), (u32)name.size());
}

QXRC cmdFilefind(const char *word) { return nameFind(word, false); }
QXRC cmdDelfind(const char *word) { return nameFind(word, true); }

[[nodiscard]] QXRC cmdFixboot(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFix the bootsector for an NTFS partition by copying the spare\n");
    QxPrint("\n Usage:  %s\n\n", word);
    return 0;
  }
  const S_PARTINFO *p = zrvSelectedPartition();
  if (p == nullptr) {
    QxPrint("No partition information available, fix not possible\n");
    return 0;
  }
  // The id is kept because the partition is reopened by it once sector 0 has changed, which makes
  // the program work with the new boot record. With an id of 0 there is nothing to reopen, and the
  // command ends after the copy.
  u16 id = p->id;
  QXRC rc = zrvNtfsCopySpareBR();
  if (rc == 0 && id) {
    QxPrint("Resulting partition after replacing the bootsector:\n\n");
    rc = zrvReopenAndShow(id);
  }
  return rc;
}

// BOOT.INI: its MFT record found by the generic find, the default line of
// its data checked or patched (-c: the current sector holds the data).
[[nodiscard]] QXRC cmdBootini(const char *word)
{
  if (zrvBootIniHelp(word)) return 0;
  // A copy of its own, so the text does not depend on the argument store while the find command
  // runs below.
  std::string index = QxaArg(1);
  bool second = QxaOptionYes(QXA_CUR, '2');
  if (QxaOptionYes(QXA_CUR, 'c')) return zrvCheckFixNtBootIni(nav.thisLsn, index.c_str(), second);
  u32 lsn = zrvNtfsMft2Lsn(16);
  // Starts one sector before record 16. The test after the find takes an unchanged position as
  // "nothing found", so a hit in record 16 itself must still move it.
  nav.thisLsn = lsn != L32_NONE && lsn ? lsn - 1 : 0;
  u32 from = nav.thisLsn;
  QxPrint("\nSearch for the (first) boot.ini file in the filesystem ...\n");
  const char *values[] = {"boot.ini"};
  QXRC rc = zrvRunTyped("find", values, 1, "-type:f -opt:$/%", 1);
  if (rc != 0 || nav.thisLsn == from) {
    const S_PARTINFO *p = zrvSelectedPartition();
    if (p == nullptr) return rc ? rc : ZRV_NOT_FOUND;
    // With no file found but a partition selected, the command's result is the partition's
    // bootIniNr, handed on as a value and not as an error to explain.
    zrva->explainRc = 0;
    return zrvValueRc(p->bootIniNr);
  }
  // The display of an MFT record sets nav.down one record size further on. If that distance is
  // found, the current sector is the record itself; otherwise nav.down is taken as the record.
  u32 record = ntfs && nav.down - nav.thisLsn == ntfs->MftRecSize ? nav.thisLsn : nav.down;
  return zrvNtfsBootIni(record, index.c_str(), second);
}

// In the order of the help lines.
constexpr QX_CMD ntfsTable[] = {
  {nullptr,    0, nullptr,     ""},
  {nullptr,    0, nullptr,     "Active filesystem : NTFS, specific commands are:"},
  {nullptr,    0, nullptr,     ""},
  {"bootini",  0, cmdBootini,  " BOOTINI  [part] = Find the (first) boot.ini file present in the filesystem", nullptr, QX_CMD_OWNHELP},
  {"ca",       0, cmdCa,       " CA   [lsn][opt] = Check Allocation integrity for (current) MFT lsn"},
  {"delfind",  0, cmdDelfind,  " DELFIND  [name] = Find deleted files, with MFT containing (partial) name", nullptr, QX_CMD_OWNHELP},
  {"filefind", 0, cmdFilefind, " FILEFIND [name] = Find normal files,  with MFT containing (partial) name", nullptr, QX_CMD_OWNHELP},
  {"findroot", 0, cmdFindroot, " FINDROOT [n][~] = find the Root directory without using the superblock"},
  {nullptr,    0, nullptr,     "                   starting the search at LSN [n]; [~] = use 8.3 names"},
  {"fixboot",  0, cmdFixboot,  " FIXBOOT         = Recover NTFS bootsector from the spare-copy, if available"},
  {"mft",      0, cmdMft,      " MFT             = Translate and display 'this' LSN as an MFT record nr"},
  {nullptr,    0, nullptr,     " MFT  mft-recnr  = Calculate LSN for MFT record-nr and perform default display"},
  {"mir",      0, cmdMir,      " MIR [mft-recnr] = Calculate LSN for MFT-mirror record-nr, do default display"},
  {"mftext",   0, cmdMftext,   " MFTEXT          = Find all external MFT records (continuation for base-MFT)"},
  {"path",     0, cmdPath,     " PATH     [n][~] = Show all path-components for MFT, upto root [use 8.3] name"},
  {nullptr,    0, nullptr,     ""},
};

// The help lines come from the command table itself, so a new row is enough to add both a command
// and its help. Rows without a word carry text only.
constinit QX_CMDHELP<std::size(ntfsTable)> ntfsHelp = QxCmdHelp(ntfsTable);

}  // namespace

constinit const char **const ntfs_txt = ntfsHelp.line;
const QX_CMDTABLE zrvNtfsCommands = QxCmdTableOf("NTFS", ntfsTable, true);
