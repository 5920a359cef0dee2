// JFS mode commands: one table from word to handler and help line.
#include "engine/fs/jfs/zrvjfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/partition/zrvpart.h"
#include "engine/commands/zrvcommands.h"
#include "engine/core/zrvundo.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A writable view of the cached first sector, not a copy: changes through it stay in memory until
// a write routine is called. jfs->sb must not be null, so callers test superValid first.
S_JFSUP *super1(void) { return zrvOnDiskW<S_JFSUP>(jfs->sb, SECTORSIZE); }

// The null test comes first because the cached sector may be absent.
bool superValid(void) { return jfs->sb != nullptr && zrvJfsIsSuper(jfs->sb, SECTORSIZE); }

// "super": the first superblock, shown as the dispatcher shows a sector.
[[nodiscard]] QXRC cmdSuper(const char *)
{
  u8 type = 0;
  return zrvReadAnDisplay(JFS_SUPER1_LSN, &type);
}

// "bl"/"cl": a block number shown, or a block shown or handed to a command.
[[nodiscard]] QXRC cmdBlock(const char *)
{
  // The count includes the command word, so fewer than two items means no block was given and the
  // current LSN is translated instead.
  if (QxaGetArgc(QXA_CUR) < 2) {
    zrvLsx("Current block   nr: ", zrvJfsLSN2Block(nav.thisLsn), CBM, "\n");
    return 0;
  }
  u32 block = zrvGetSymbolicSN(QxaArg(1), 0);
  std::string then = QxaArg(2);
  // Blocks 0 and 1 are refused along with numbers past the last block, LSNs that cannot be
  // expressed, and a second word that starts with a dash, which would be an option rather than a
  // command.
  if (block <= 1 || block > jfs->lastBlock || zrvJfsBlock2LSN(block) == L32_NONE || then[0] == '-') {
    zrvLsx("Invalid block   nr: ", block, CBR, "\n");
    return 0;
  }
  u32 lsn = zrvJfsBlock2LSN(block);
  if (then.empty()) {
    u8 type = 0;
    return zrvReadAnDisplay(lsn, &type);
  }
  // The command runs with the sector as its argument: the items are set
  // as values, nothing is parsed again.
  char sn[16];
  // The leading zero makes the number start with a digit even when its first hex digit is a
  // letter: 0xABC becomes 0ABC. At most nine characters are produced, so the buffer is ample.
  snprintf(sn, sizeof sn, "0%X", lsn);
  // The command word was copied into a string above, so it does not depend on the parsed command
  // dropped here. The new element then gets the command first and the sector second, and
  // ZRV_PENDING passes it on for execution.
  QxaDropParsedCommand(false);
  QXRC rc = QxaNewParseElement();
  if (rc == 0) rc = QxaSetItem(QXA_CUR, then.c_str());
  if (rc == 0) rc = QxaSetItem(QXA_CUR, sn);
  return rc ? rc : ZRV_PENDING;
}

void dirtyUsage(const char *word)
{
  QxPrint("\nUsage: %s  clean | dirty | status-value  [1|2]\n", word);
  QxPrint("\n      0 = FS unmounted and clean");
  QxPrint("\n      1 = FS mounted cleanly");
  QxPrint("\n      2 = FS is dirty");
  QxPrint("\n      4 = recovery failed (logredo())");
  QxPrint("\n      8 = extendfs() in progress\n");
  QxPrint("\n      4 & 8 can be combined with others\n");
  QxPrint("\n  [1|2] : Update 1st or 2nd superblock only (default is both)\n");
}

// Sets the state in one or both superblocks, then shows the state of the cached first one. All
// arguments are checked before anything changes.
[[nodiscard]] QXRC cmdDirty(const char *word)
{
  const char *a = QxaArg(1);
  const char *which = QxaArg(2);
  QXRC rc = 0;
  // Needed even when only the second copy is to change, because the closing status line reads the
  // first.
  if (!superValid()) {
    QxPrint("\nNo valid JFS superblock at 0x%2.2x, status not available\n", JFS_SUPER1_LSN);
    return ZRV_FAILED;
  }
  if (a[0] == 0 || QxaOption(QXA_CUR, '?')) {
    dirtyUsage(word);
  } else {
    u32 state;
    char c = (char)tolower((u8)a[0]);
    // Only the first letter counts: clean gives 0, mounted 1 and dirty 2. Other input has to parse
    // as a number.
    if (c == 'c' || c == 'd' || c == 'm') {
      state = c == 'c' ? 0 : c == 'd' ? 2 : 1;
    } else if (QxaArgNumber(a, QXA_CLASS_OPTION, 0xFFFFFFFFu, &state) != 0) {
      dirtyUsage(word);
      return ZRV_BAD_VALUE;
    }
    if (which[0] != 0 && strcmp(which, "1") != 0 && strcmp(which, "2") != 0) {
      dirtyUsage(word);
      return ZRV_BAD_VALUE;
    }
    if (strcmp(which, "2") == 0) {
      // the second copy alone, in a buffer of its own
      u32 store = zrvtGetDefaultStore();
      std::vector<u8> copy(jfs->bps > SECTORSIZE ? jfs->bps : SECTORSIZE);
      rc = zrvtRead(store, JFS_SUPER2_LSN, 1, copy.data());
      if (rc != 0) {
        QxPrint("Error reading 2nd JFS Super-block\n");
        return rc;
      }
      if (!zrvJfsIsSuper(copy.data(), copy.size())) {
        QxPrint("No 2nd JFS Super-block found at 0x%2.2x, nothing written\n", JFS_SUPER2_LSN);
        return ZRV_INCONSISTENT;
      }
      // Only the separate buffer changes, so the status printed at the end still shows the first
      // superblock's own state.
      zrvOnDiskW<S_JFSUP>(copy.data(), copy.size())->State.set(state);
      zrvJfsDisplayStatus("\nSB2 status set to : ", state);
      rc = zrvJfsWriteCopies(copy.data(), SECTORSIZE, 2);
    } else {
      // Kept so that the cached state can be put back if the write fails.
      u32 before = super1()->State.get();
      super1()->State.set(state);
      rc = zrvJfsWriteSuperBlocks(which[0] == '1' ? 1 : 3);
      if (rc != 0) {
        // a refused or failed write leaves memory as the disk holds it: a
        // copy written before the failure goes back first
        super1()->State.set(before);
        // The cached sector is read again only after a successful rollback; otherwise the restored
        // state field has to do.
        if (zrvUndoRollback() == 0) (void)zrvJfsReloadFirst();
      } else {
        // Any nonzero state counts as dirty here, so a state of 1 (mounted) also sets the flag to
        // 2. The branch for the second copy leaves the flag alone.
        zrva->FsDirty = state != 0 ? 2 : 0;
      }
    }
  }
  zrvJfsDisplayStatus("\nJFS SB1 status is : ", super1()->State.get());
  return rc;
}

// Reads the chosen copy fresh from disk instead of using the cached one, then writes it over both
// places and into the cache. Without an argument it shows the usage and returns 0; a wrong
// argument returns ZRV_BAD_VALUE.
[[nodiscard]] QXRC cmdSync(const char *word)
{
  const char *a = QxaArg(1);
  if (a[0] == 0 || (strcmp(a, "1") != 0 && strcmp(a, "2") != 0)) {
    QxPrint("\nUsage: %s   1 | 2\n", word);
    QxPrint("\n   1 = sync 1st copy at 0x40 to 2nd at 0x78\n");
    QxPrint("   2 = sync 2nd copy at 0x78 to 1st at 0x40\n");
    return a[0] == 0 ? 0 : ZRV_BAD_VALUE;
  }
  u32 from = a[0] == '2' ? JFS_SUPER2_LSN : JFS_SUPER1_LSN;
  u32 store = zrvtGetDefaultStore();
  std::vector<u8> copy(jfs->bps > SECTORSIZE ? jfs->bps : SECTORSIZE);
  QXRC rc = zrvtRead(store, from, 1, copy.data());
  if (rc != 0) {
    QxPrint("Error reading %s JFS Super-block\n", from == JFS_SUPER2_LSN ? "2nd" : "1st");
    return rc;
  }
  // An invalid source needs the operator's consent; batch mode goes ahead without asking.
  if (!zrvJfsIsSuper(copy.data(), copy.size()) && !zrva->batch &&
      !QxConfirm(0, "No valid JFS superblock found at 0x%2.2x. Sync anyway ? [Y/N] :\n", from)) {
    return ZRV_NO_CHANGES;
  }
  // The cache is overwritten before the disk is, so its former contents are saved first for the
  // failure path.
  std::vector<u8> was(jfs->sb, jfs->sb + SECTORSIZE);
  memcpy(jfs->sb, copy.data(), SECTORSIZE);
  rc = zrvJfsWriteCopies(copy.data(), copy.size(), 3);
  if (rc != 0) {
    // the copy written before the failure goes back, and memory with it
    memcpy(jfs->sb, was.data(), SECTORSIZE);
    if (zrvUndoRollback() == 0) (void)zrvJfsReloadFirst();
  }
  return rc;
}

// "write" of the first superblock keeps the second one in step; other
// sectors go to the generic write.
[[nodiscard]] QXRC cmdWrite(const char *)
{
  // ZRV_PENDING leaves the command to the generic write: for these options, for the second
  // superblock and for ordinary sectors. Only the first superblock's sector is written here.
  if (QxaOption(QXA_CUR, '?') || QxaOption(QXA_CUR, 'a')) return ZRV_PENDING;
  u32 target = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
  if (target == JFS_SUPER2_LSN) {
    QxPrint("\nWarning: Updated 2nd superblock is NOT automatically synchronised to 1st!\n");
    return ZRV_PENDING;
  }
  if (target != JFS_SUPER1_LSN) return ZRV_PENDING;
  bool super = zrvJfsIsSuper(rbuf, SECTORSIZE);
  if (super) QxPrint("\nInfo: Update to 1st superblock will be automatically synchronised to 2nd!\n");
  else QxPrint("\nWarning: the sector shown is no JFS superblock, the 2nd copy at 0x%2.2x is left as it is\n",
               JFS_SUPER2_LSN);
  if (!zrva->batch && !QxConfirm(5516, "Write edited sector to sectornumber %8.8x ? [Y/N]: ", target)) return 0;
  // Contents that are no superblock go to the first location alone, so the second copy survives as
  // a source for a later sync. The cache follows only after the write succeeds.
  if (!super) {
    u32 store = zrvtGetDefaultStore();
    if (!zrvtCheckWriteAccess(store)) return 0;
    QXRC rc = zrvtWrite(store, target, 1, rbuf);
    if (rc == 0) QxPrint("\nCurrent sector contents written to %8.8X\n", target);
    else QxPrint("\nWrite failed, LSN : %8.8X\n", target);
    if (rc == 0) memcpy(jfs->sb, rbuf, SECTORSIZE);
    return rc;
  }
  memcpy(jfs->sb, rbuf, SECTORSIZE);
  u32 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  // The length is capped at the size of the sector buffer, so a store with larger sectors does not
  // cause a read past its end.
  return zrvJfsWriteCopies(rbuf, bps < RBUF_BYTES ? bps : RBUF_BYTES, 3);
}

[[nodiscard]] QXRC cmdFixboot(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFix the bootsector for an OS/2 or Arc JFS partition (not Linux)\n");
    QxPrint("\n Usage:  %s\n\n", word);
    return 0;
  }
  // Without a valid superblock a null pointer is passed, and the boot sector is then made from the
  // partition data alone. super1 is reached only after the validity test.
  QXRC rc = zrvJfsMkBootRec(superValid() ? super1() : nullptr);
  const S_PARTINFO *p = zrvSelectedPartition();
  // Reopening after a successful return makes the display reflect the new boot sector. A refusal
  // or an error skips it and is returned unchanged.
  if (rc == 0 && p) {
    QxPrint("Resulting partition after fixing the bootsector:\n\n");
    rc = zrvReopenAndShow(p->id);
  }
  return rc;
}

// In the order of the help lines; ALLOC is the generic command's.
constexpr QX_CMD jfsTable[] = {
  {nullptr,   0, nullptr,    ""},
  {nullptr,   0, nullptr,    "Active filesystem : JFS, specific commands are:"},
  {nullptr,   0, nullptr,    " ALLOC     [+|-] = Display allocation map for JFS, more [+] or less [-] detail"},
  {"bl",      0, cmdBlock,   " BL              = Translate and display 'this' LSN as a block number"},
  {"cl",      0, cmdBlock,   " BL block  [cmd] = Translate specified block-number to LSN, display using 'cmd'"},
  {"dirty",   0, cmdDirty,   " DIRTY [d|c|m|#] = Display/set DIRTY, CLEAN, MOUNT status or numeric value #", nullptr, QX_CMD_OWNHELP},
  {"sync",    0, cmdSync,    " SYNC       1|2  = Sync superblock, copy from 1st or from 2nd instance"},
  {"fixboot", 0, cmdFixboot, " FIXBOOT         = Create JFS bootsector from superblock, template and p-table"},
  {"super",   0, cmdSuper,   " SUPER           = Display the filesystem SUPERBLOCK sector"},
  {"write",   0, cmdWrite,   nullptr, " WRITE   [sn]    = write the sector buffer back"},
  {nullptr,   0, nullptr,    ""},
};

// The help lines come from the same table as the handlers, so a command is added or changed in one
// place. constinit demands initialisation at compile time, so the text is ready before any
// start-up code runs.
constinit QX_CMDHELP<std::size(jfsTable)> jfsHelp = QxCmdHelp(jfsTable);

}  // namespace

constinit const char **const jfs_txt = jfsHelp.line;
const QX_CMDTABLE zrvJfsCommands = QxCmdTableOf("JFS", jfsTable, true);
