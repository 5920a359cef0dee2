// HPFS mode commands: one table from word to handler; words whose handler
// is not part of this version are answered in one place.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/fs/zrvfs.h"
#include "engine/commands/zrvcommands.h"
#include "engine/slt/zrvslt.h"
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <strings.h>
#include <unordered_set>
#include <vector>

namespace {


// The command word itself is counted, so argc() > 1 means that at least one operand follows it;
// QxaArg(1) is that first operand.
u32 argc(void) { return QxaGetArgc(QXA_CUR); }

// Operand n as a sector number, with the current sector nav.thisLsn as the fallback value.
u32 thisOr(u32 n) { return zrvGetSymbolicSN(QxaArg(n), nav.thisLsn); }

// Reads and shows both sectors even when the first one fails, and returns the first error. The
// superblock comes second, so its display is the last one. `type` is cleared before each call
// because the call receives its address and may have changed it.
[[nodiscard]] QXRC cmdSuper(const char *)
{
  u8 type = 0;
  QXRC rc = zrvReadAnDisplay(HPFS_LSN_SPARE, &type);
  type = 0;
  QXRC rc2 = zrvReadAnDisplay(HPFS_LSN_SUPER, &type);
  return rc ? rc : rc2;
}

// Serves both 'findroot' and 'path'. zrvHpfsFindRootFnode climbs the parent links from the start
// sector until an fnode names itself as its parent; with search on, a start that is no fnode moves
// on to the next sector. 'path' prints the collected names and changes nothing, while 'findroot'
// stores the result in hpfs->root, where cmdFixroot picks it up.
[[nodiscard]] QXRC cmdFindroot(const char *word)
{
  u32 start = thisOr(1);
  char path[HPFS_PATH_MAX + 1] = "";
  u32 root = 0;
  if (!zrvHpfsFindRootFnode(start, true, true, path, &root)) {
    QxPrint("No HPFS Fnode with path to Root found\n");
    return ZRV_FAILED;
  }
  if (strcasecmp(word, "path") == 0) {
    QxPrint("Short-name   path : %s%s%s\n", CBY, zrvHpfsVisible((const u8 *)path, (u32)strlen(path)).c_str(), CNN);
    return 0;
  }
  hpfs->root = root;
  u8 type = 0;
  return zrvReadAnDisplay(root, &type);
}

// Without an operand the usage and the present state are shown and nothing is written. An operand
// starting with d, D or 1 sets the bit; any other operand clears it.
[[nodiscard]] QXRC cmdDirty(const char *word)
{
  S_SPARE *p = zrvHpfsSpare();
  QXRC rc = 0;
  const char *a = QxaArg(1);
  if (a[0] == 0) {
    QxPrint("\nUsage: %s  clean | dirty\n", word);
  } else {
    // The whole status byte is kept, since it holds more than the dirty bit. If the write fails it
    // is put back, so the working copy and the state printed below do not claim a change that was
    // not written.
    u8 old = p->Status;
    if (a[0] == 'd' || a[0] == 'D' || a[0] == '1') p->Status |= HPFS_SPARE_DIRTY;
    else p->Status &= (u8)~HPFS_SPARE_DIRTY;
    rc = zrvHpfsWriteSuperSpare();
    if (rc) p->Status = old;
    else zrva->FsDirty = (p->Status & HPFS_SPARE_DIRTY) ? 2 : 0;
  }
  QxPrint("\nHPFS Dirty bit is : %s\n", (p->Status & HPFS_SPARE_DIRTY) ? "Dirty" : "Clean");
  return rc;
}

// A sector the operator names for the superblock or the spareblock must lie
// on the volume: a typed number past it would be written as the volume's
// own pointer. What holds the value stays unchanged.
[[nodiscard]] QXRC onVolume(const char *what, u32 lsn)
{
  // Sector numbers start at 0, so a volume of 1000 sectors accepts 0 to 999; the size itself is
  // already outside.
  u32 size = zrvtGetLogicalSize(zrvHpfsStore());
  if (lsn < size) return 0;
  QxPrint("\n%s LSN 0x%8.8X lies outside the volume (0x%8.8X sectors), nothing changed\n", what, lsn, size);
  return ZRV_BAD_VALUE;
}

// Puts the root LSN into the working superblock and, when the band bitmap pointer is zero or -r is
// given, also computes the directory band fields from the volume total. The result is shown before
// it is written. Refusal at the prompt or a failed write restores both hpfs->super and hpfs->root.
[[nodiscard]] QXRC cmdFixroot(const char *)
{
  // A given operand wins over the root that 'findroot' stored. The fallback may itself be
  // L32_NONE, which is why the unknown case is tested after this and not before.
  u32 root = argc() > 1 ? zrvGetSymbolicSN(QxaArg(1), hpfs->root) : hpfs->root;
  if (root == L32_NONE) {
    QxPrint("RootDir sector not known yet, use 'findroot' command to find it; and try again\n");
    return 0;
  }
  if (QXRC rc = onVolume("RootDir", root); rc != 0) return rc;
  S_SUPER *s = zrvHpfsSuper();
  // Saved before the first change: the fields are edited in place in the working copy, and the two
  // exits that must undo them restore the sector from here.
  std::vector<u8> old(hpfs->super, hpfs->super + HPFS_SECTOR);
  u32 oldRoot = s->RootFnode.get();
  u32 oldKnown = hpfs->root;
  bool recalc = QxaOptionYes(QXA_CUR, 'r');
  if (s->DirBandBitmap.get() == 0 || recalc) {
    u64 t = s->TotalSectors.get();
    // About one percent of the volume, rounded down to a multiple of 4 because a directory block
    // takes 4 sectors. A total of 2048000 gives 20000; a total of 1000000 gives 9765, rounded to
    // 9764.
    u64 k = (10 * t / 1024) & ~3ull;
    // Centres the band and moves its start to a multiple of HPFS_BAND, which must be a power of
    // two for this mask. With 16384 sectors to a band, a total of 2048000 and k 20000 give 1014000
    // + 8192 = 1022192, cut to 1015808. Signed, because a tiny volume gives 0 here and the bitmap
    // position then drops below zero.
    s64 a = (s64)(((t - k) / 2 + 8192) & ~(u64)(HPFS_BAND - 1));
    s64 bitmap = a - 12;
    // A root inside the fixed sectors at the volume's start cannot be real, so the place 4 sectors
    // below the band is taken. This uses the band start before the shift on the next line, as the
    // bitmap position does: in the example above the bitmap is at 1015796 and the root at 1015804.
    if (root <= 18) root = (u32)std::max<s64>(a - 4, 0);
    if (a % 65536 == 0) a += 4;
    // The end is inclusive: start 1015808 with 20000 sectors ends at 1035807. That is why an end
    // equal to the total is refused just below.
    s64 end = (s64)k + a - 1;
    // Tested before the first field is set, so this exit needs no restore. A total of 0 ends here
    // too, since its bitmap position comes out as -12.
    if (bitmap <= 20 || end >= (s64)t) {
      QxPrint("\nThe directory band of a volume of %llu sectors would lie outside it, nothing changed\n",
              (unsigned long long)t);
      return ZRV_BAD_VALUE;
    }
    // a total past the store's end is a damaged superblock's, and the band
    // computed from it is not the volume's
    u32 held = zrvtGetLogicalSize(zrvHpfsStore());
    if (t > held) {
      QxPrint("\nThe volume total of %llu sectors lies past the store (0x%8.8X sectors), "
              "directory band not recalculated, nothing changed\n", (unsigned long long)t, held);
      return ZRV_BAD_VALUE;
    }
    s->DirBandBitmap.set((u32)bitmap);
    s->DirBandSize.set((u32)k);
    s->DirBandStart.set((u32)a);
    s->DirBandEnd.set((u32)end);
    QxPrint("\nSUPERBLOCK %s from remaining info:\n\n", recalc ? "recalculated" : "created new");
  } else {
    QxPrint("\nSUPERBLOCK updated with RootDirectory LSN:\n\n");
  }
  s->RootFnode.set(root);
  hpfs->root = root;
  (void)zrvHpfsSuperSec(hpfs->super);   // a display: it shows its own errors
  // Batch mode does not ask. On a refusal the command still returns 0, as declining is no error.
  if (!zrva->batch && !QxConfirm(0, "Do you want to replace the superblock (sector 0x10) with the updated one ? [Y/N] :\n")) {
    memcpy(hpfs->super, old.data(), HPFS_SECTOR);
    hpfs->root = oldKnown;
    return 0;
  }
  QXRC rc = zrvHpfsWriteSuperSpare();
  if (rc) {
    memcpy(hpfs->super, old.data(), HPFS_SECTOR);
    hpfs->root = oldKnown;
    return rc;
  }
  if (oldRoot != root) QxPrint("Rootdir LSN changed from 0x%8.8X to 0x%8.8X\n", oldRoot, root);
  return 0;
}

// 0 when the code-page LSN is known or given (and on the volume), into
// hpfs->cpInfo; ZRV_PENDING when it is not known (the hint printed).
[[nodiscard]] QXRC cpKnown(const char *word)
{
  // A known LSN with no operand passes straight through. An operand is checked against the volume
  // before it replaces hpfs->cpInfo, so a rejected one leaves the earlier value in place.
  if (hpfs->cpInfo == L32_NONE && argc() < 2) {
    QxPrint("\nCODEPAGE sector not known yet, use 'findcp' to find it,\n"
            "or force update by using %s known-cp-value or 0\n", word);
    return ZRV_PENDING;
  }
  if (argc() > 1) {
    u32 cp = zrvGetSymbolicSN(QxaArg(1), hpfs->cpInfo);
    if (QXRC rc = onVolume("CodePage", cp); rc != 0) return rc;
    hpfs->cpInfo = cp;
  }
  return 0;
}

// Changes just the code-page pointer of the working spareblock and writes it. ZRV_PENDING becomes
// 0 here because cpKnown has already printed its hint.
[[nodiscard]] QXRC cmdFixcp(const char *word)
{
  if (QXRC rc = cpKnown(word); rc != 0) return rc == ZRV_PENDING ? 0 : rc;
  S_SPARE *p = zrvHpfsSpare();
  u32 old = p->CodePageInfo.get();
  p->CodePageInfo.set(hpfs->cpInfo);
  QXRC rc = zrvHpfsWriteSuperSpare();
  if (rc) {
    p->CodePageInfo.set(old);
    return rc;
  }
  if (old != hpfs->cpInfo) QxPrint("\nCodePage LSN changed from 0x%8.8X to 0x%8.8X\n", old, hpfs->cpInfo);
  return 0;
}

// Rebuilds the whole working spareblock from the superblock, where cmdFixcp replaces a single
// pointer. The old sector is kept, and each exit that does not end in a successful write copies it
// back.
[[nodiscard]] QXRC cmdFixspare(const char *word)
{
  if (QXRC rc = cpKnown(word); rc != 0) return rc == ZRV_PENDING ? 0 : rc;
  std::vector<u8> old(hpfs->spr, hpfs->spr + HPFS_SECTOR);
  if (QXRC rc = zrvHpfsSuper2Spare(hpfs->super, hpfs->spr); rc != 0) {
    memcpy(hpfs->spr, old.data(), HPFS_SECTOR);
    return rc;
  }
  // the new pointers come from the superblock's band and list fields: from a
  // damaged superblock they may name sectors past the store
  const S_SPARE *sp = zrvOnDisk<S_SPARE>(hpfs->spr, HPFS_SECTOR);
  u64 held = zrvtGetLogicalSize(zrvHpfsStore());
  // `last` is the sector just past the furthest list or spare directory block, each taken as 4
  // sectors long. In a store of 1000 sectors a block at 996 still fits (996 + 4 = 1000), one at
  // 997 does not. The sum is 64-bit because a damaged pointer near the top of the 32-bit range
  // would wrap to a small number and pass.
  u64 last = (u64)sp->HotFixList.get() + 4;
  for (u32 i = 0; i < HPFS_SPARE_DIRLSNS; i++) last = std::max<u64>(last, (u64)sp->SpareDir[i].get() + 4);
  if (last > held) {
    QxPrint("\nThe superblock places the spareblock's lists past the store (0x%8.8X sectors), "
            "nothing changed\n", (u32)held);
    memcpy(hpfs->spr, old.data(), HPFS_SECTOR);
    return ZRV_BAD_VALUE;
  }
  QxPrint("\nNew SPAREBLOCK created from superblock and CodePage sector\n\n");
  (void)zrvHpfsSpareSec(hpfs->spr);   // a display: it shows its own errors
  if (!zrva->batch && !QxConfirm(0, "Do you want to replace the spareblock (sector 0x11) with the created one ? [Y/N] :\n")) {
    memcpy(hpfs->spr, old.data(), HPFS_SECTOR);
    return 0;
  }
  QXRC rc = zrvHpfsWriteSuperSpare();
  if (rc) {
    memcpy(hpfs->spr, old.data(), HPFS_SECTOR);
    return rc;
  }
  QxPrint("New SPAREBLOCK with updated checksums written to disk\n");
  return 0;
}

// Changes no field itself: the write routine brings the checksums up to date, so writing the
// unchanged working copies back is enough.
QXRC cmdFixcs(const char *) { return zrvHpfsWriteSuperSpare(); }

// Answers -? itself, as its table entry is marked QX_CMD_OWNHELP. The drive letter is optional;
// when the bootsector was made and a partition is selected, that partition is reopened so that the
// display shows the new state.
[[nodiscard]] QXRC cmdFixboot(const char *word)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFix the bootsector for an HPFS partition\n");
    QxPrint("\n Usage:  %s  [drive] [-c]\n\n", word);
    QxPrint("   drive     = driveletter, required if the partition has\n"
            "               a bootable OS/2 version installed.\n");
    QxPrint("   -c        = create a Classic (OS2 20.0) type HPFS bootsector\n"
            "               instead of the newer I13X (LVM) capable bootcode\n\n");
    return 0;
  }
  const char *letter = QxaArg(1);
  // Accepts nothing, one character, or one character and a colon. Longer text such as 'DX' becomes
  // '?', which lies below 'C' and so falls into the usage message of the range test.
  if (letter[0] && (letter[1] != 0 && !(letter[1] == ':' && letter[2] == 0))) letter = "?";
  char up = (char)toupper((u8)letter[0]);
  if (letter[0] && (up < 'C' || up > 'Z')) {
    QxPrint("\nUsage: %s  [drive C..Z] [-c]\n", word);
    return ZRV_BAD_VALUE;
  }
  QXRC rc = zrvHpfsMkBootRec(hpfs->super, letter);
  const S_PARTINFO *p = zrvSelectedPartition();
  if (rc == 0 && p) {
    QxPrint("Resulting partition after fixing the bootsector:\n\n");
    rc = zrvReopenAndShow(p->id);
  }
  return rc;
}

[[nodiscard]] QXRC cmdWrite(const char *word)
{
  // Taken before the edit command runs, because nav.thisLsn is the fallback and must be the value
  // from before the write.
  u32 target = thisOr(1);
  QXRC rc = zrvCmdEdit(word);
  if (rc == 0 && !QxaOption(QXA_CUR, '?')) {
    // the working copies follow what was written
    if (target == HPFS_LSN_SUPER) memcpy(hpfs->super, rbuf, HPFS_SECTOR);
    // Without this copy a later fixcs, fixcp or dirty would write the stale working spareblock
    // over the sector just edited.
    if (target == HPFS_LSN_SPARE) memcpy(hpfs->spr, rbuf, HPFS_SECTOR);
  }
  return rc;
}

// The head of the code-page chains among the sectors found: the first that
// no other found sector names as its next one.
u32 cpChainHead(const u32 *hits, u32 count)
{
  // Reads every listed sector again and keeps those that still identify as code-page information.
  // If sector 100 names 200 and 200 names 0, the named set is {200, 0} and 100 is the head,
  // whatever their order in the list. In a ring each one is named, so the first found is taken;
  // with none left the result is L32_NONE.
  std::vector<u8> buf(std::max<u16>(zrvHpfsBps(), HPFS_SECTOR));
  std::vector<u32> found;
  std::unordered_set<u32> named;
  for (u32 i = 0; i < count; i++) {
    u32 lsn = hits[i];
    if (zrvHpfsRead(lsn, 1, buf.data()) != 0 || zrvIdentifySector(lsn, buf.data()) != HST_CPINFO) continue;
    found.push_back(lsn);
    named.insert(zrvOnDisk<S_CPINF>(buf.data(), buf.size())->Next.get());
  }
  for (u32 lsn : found) {
    if (!named.count(lsn)) return lsn;
  }
  return found.empty() ? L32_NONE : found[0];
}

// Finds the code-page information sectors; the head of their chain becomes
// the code-page LSN that fixcp and fixspare write (identifying a sector on
// its own never changes it).
[[nodiscard]] QXRC cmdFindcp(const char *)
{
  // The search begins at the volume's start, wherever the operator was. This moves the current
  // sector.
  nav.thisLsn = 0;
  QXRC rc = zrvFindTyped("c", QxaOptionYes(QXA_CUR, 'a') ? "*" : "", nullptr, 0);
  // snlist[0] holds the number of entries and the sector numbers start at index 1, hence the + 1
  // below.
  u32 count = zrva->snlist ? zrva->snlist[0] : 0;
  u32 head = count ? cpChainHead(zrva->snlist + 1, count) : L32_NONE;
  if (head != L32_NONE) {
    QXRC cp = zrvHpfsSetCodePage(head);
    // An error of the search itself is kept in preference to one from storing the head; the head
    // is stored in either case.
    if (rc == 0) rc = cp;
  }
  return rc;
}

// Writes the sector list into the volume's bad-sector table. With 'clear' the list is emptied
// first, and the operand lets the empty list pass the test below, so an empty table is written.
// Without an operand an empty list is refused, which keeps a forgotten scan from wiping the table.
[[nodiscard]] QXRC cmdFixbs(const char *)
{
  const char *a = QxaArg(1);
  // a sector list that is off or full only lists fewer
  if (a[0] == 'c' || a[0] == 'C') (void)zrvInitList(0, nullptr, nullptr);
  u32 count = zrva->snlist ? zrva->snlist[0] : 0;
  if (count == 0 && a[0] == 0) {
    QxPrint("ZRV BADSEC list is empty, use 'scan', 'mem' or 'import' command and try again\n");
    return 0;
  }
  // ZRV_NO_CHANGES ends the command with 0; other access errors are passed on.
  if (QXRC rc = zrvHpfsWriteAccess()) return rc == ZRV_NO_CHANGES ? 0 : rc;
  if (zrvSlTableStatus(nullptr) != ZRV_SLT_READY) {
    QxPrint("Before updating the bad-sector list, run the 'CHECK'command, and try again\n");
    return ZRV_FAILED;
  }
  QXRC rc = zrvHpfsPutBadsecList(zrva->snlist, SNLIST_MAX - 1);
  // Follows the list and depends on its success: after a failed list update the superblock and
  // spareblock are not written from here.
  if (rc == 0) rc = zrvHpfsWriteSuperSpare();
  if (rc == 0) {
    zrvDec8("Bad-sector count  : ", zrva->snlist[0], "\n");
    QxPrint("HPFS bad-sector list updated, a reboot is needed to update HPFS.IFS\n"
            "and CHKDSK statistics like reserved and free-space.\n");
  }
  return rc;
}

// The reverse of cmdFixbs, filling the same list. The limit is SNLIST_MAX - 1 because slot 0 is
// taken by the count.
[[nodiscard]] QXRC cmdGetbs(const char *)
{
  if (zrva->snlist == nullptr) return ZRV_ALLOC_ERROR;
  return zrvHpfsGetBadsecList(zrva->snlist, SNLIST_MAX - 1);
}

[[nodiscard]] QXRC cmdCa(const char *)
{
  u32 lsn = thisOr(1);
  u8 type = 0;
  u32 sectors = 0, failing = 0, first = 0;
  QXRC rc = zrvHpfsFnodeCheckAlloc(lsn, zrva->Verbosity >= 1 ? "v" : "", &type, &sectors, &failing, &first);
  // ZRV_INCONSISTENT means the check ran and found errors, so its counts are valid and shown. With
  // other errors the counts are not used and the sector is reported as no fnode.
  if (rc == 0 || rc == ZRV_INCONSISTENT) {
    zrvDec8("Total filesectors : ", sectors, "\n");
    zrvDec8("Allocation errors : ", failing, "\n");
    return rc;
  }
  QxPrint("\nSector 0x%8.8x does not seem to be a valid FNODE!\n", lsn);
  return rc;
}

// The word 'all' is not compared: any operand selects the wider display.
QXRC cmdHpfsmap(const char *) { return zrvHpfsReadBitmap(argc() > 1 ? 9 : 1); }

[[nodiscard]] QXRC cmdDirmap(const char *)
{
  const S_SUPER *s = zrvHpfsSuper();
  u32 size = s->DirBandSize.get();
  zrvSizeBps("Dir. band sectors : ", size, zrvHpfsBps(), "\n");
  // One bit stands for a directory block of 4 sectors, so a byte covers 32 sectors, rounded up:
  // 20000 sectors need 625 bytes, 20004 need 626. Widened to 64 bits so that adding 31 to a
  // damaged, very large size cannot wrap.
  u32 bytes = (u32)(((u64)size + 31) / 32);
  return zrvHpfsMapSector(s->DirBandBitmap.get(), bytes, s->DirBandStart.get(), 4, 1, 3);
}

[[nodiscard]] QXRC cmdBitmap(const char *word)
{
  if (argc() < 2 || QxaOption(QXA_CUR, '?')) {
    QxPrint("Usage: %s bitmap-LSN [nr of sectors]  [-dirformat]\n", word);
    return 0;
  }
  u32 lsn = zrvGetSymbolicSN(QxaArg(1), nav.thisLsn);
  u32 size = argc() > 2 ? zrvGetSymbolicSize(QxaArg(2), 0, zrvHpfsStore(), lsn) : 0;
  // The size operand has two meanings. None or 0 gives 4 sectors, values below 126 count sectors,
  // and from 126 on the value is the byte count itself. With 512-byte sectors, 2 gives 1024 bytes
  // and 200 gives 200 bytes.
  u32 bytes = size == 0 ? 4 * HPFS_SECTOR : size < 126 ? size * zrvHpfsBps() : size;
  if (QxaOptionYes(QXA_CUR, 'd')) return zrvHpfsMapSector(lsn, bytes, 0, 4, 1, 3);
  // The allocation map is numbered from the start of the band in which the bitmap itself lies, so
  // a bitmap belonging to another band shows shifted sector numbers. The directory format above
  // counts from 0 because the band start is not known from the operands.
  return zrvHpfsMapSector(lsn, bytes, lsn & ~(HPFS_BAND - 1), 1, 2, 3);
}

// Serves 'filefind' and 'delfind'; the word typed picks the sector type and the option characters
// for zrvFindTyped, which does the searching.
[[nodiscard]] QXRC cmdFind(const char *word)
{
  bool deleted = strcasecmp(word, "delfind") == 0;
  if (QxaOption(QXA_CUR, '?')) {
    QxPrint("\nFind (deleted) files by direct searching the file-fnodes\n");
    QxPrint("\n Usage:  %s  [name]\n", word);
    QxPrint("   name      = part of filename wanted, not a true wildcard,\n"
            "               but may start and end in a '*' character\n"
            "   -c        = start from current sector, not start of volume\n");
    return 0;
  }
  char rest[QXA_COMMENT] = "";
  // Takes the text from the first operand on, not one word, so that a name containing spaces stays
  // whole. The loops below strip stars at both ends: '*.txt*' searches for '.txt', while a star in
  // the middle stays as an ordinary character.
  if (argc() > 1) QxaGetArgString(QXA_CUR, 1, 0, sizeof rest, rest);
  std::string name = rest;
  while (!name.empty() && name.front() == '*') name.erase(0, 1);
  while (!name.empty() && name.back() == '*') name.pop_back();
  std::string opts = "*$%";
  if (QxQueryLogFile(nullptr, nullptr)) opts += "!";
  opts += deleted ? "[" : "]";
  const char *types = deleted ? "z" : "f";
  QxPrint("Find %s files: HPFS specific, using: %s%s%s\n", deleted ? "deleted" : " normal", CBC,
          zrvHpfsVisible((const u8 *)name.data(), (u32)name.size()).c_str(), CNN);
  // Sectors 0 to 17, up to and including the spareblock, hold no fnodes, so the search position is
  // set past them unless -c keeps the current one.
  if (!QxaOptionYes(QXA_CUR, 'c')) nav.thisLsn = 18;
  return zrvFindTyped(types, opts.c_str(), (const u8 *)name.data(), (u32)name.size());
}

// Searches for a sector whose own place in the volume can be worked out, and subtracts that from
// its physical number to get the volume's base. It then sets the logical limits and restarts the
// HPFS mode on them. Sectors that give no base are passed over, unless a single type was asked
// for.
[[nodiscard]] QXRC cmdFindbase(const char *)
{
  u32 store = zrvHpfsStore();
  u32 start = nav.thisLsn;
  u32 end = argc() > 2 ? zrvGetSymbolicSize(QxaArg(2), 0, store, start) : zrvtGetLogicalSize(store);
  std::string types = argc() > 1 ? QxaArg(1) : "spad";
  bool single = types.size() == 1;
  zrvProgressInit(start, end > start ? end - start : 0, false, "searched", false);
  std::vector<u8> buf(std::max<u16>(zrvHpfsBps(), HPFS_SECTOR));
  u32 lsn = start;
  u32 pos = zrvHpfsBps();
  QXRC rc = ZRV_FAILED;
  bool reinit = false;          // a base was found: the mode starts again on it
  for (;;) {
    // A fresh, zero-terminated and writable copy for each round, so that a change made by the
    // search does not carry over into the next one.
    std::vector<char> t(types.begin(), types.end());
    t.push_back(0);
    u32 found = 0;
    if (!zrvFindTypeContaining("", lsn, t.data(), 0, nullptr, 0, nullptr, &found, &pos)) {
      char name[ZST_NAME_SIZE] = "";
      QxPrint("\nNo %s%s%s found\n", CBM, zrvSectorTypeAsAscii((u8)types[0], name), CNN);
      rc = ZRV_FAILED;
      break;
    }
    lsn = found;
    // Set back for the next round, because the search was given the address of `pos` and may have
    // changed it.
    pos = zrvHpfsBps();
    // From here on the physical number is used: the logical numbering rests on the present base,
    // which is the very thing in question.
    u32 psn = zrvtLSN2Psn(store, lsn);
    if (zrvtReadPsn(store, psn, 1, buf.data()) != 0) continue;
    u8 type = zrvIdentifySector(lsn, buf.data());
    zrvDisplaySnType("Original found SN : ", psn, type);
    // Signed, with -1 for no result. A sector at physical 10 that claims LSN 500 gives -490 and is
    // rejected in the same way.
    s64 base = -1;
    u32 first = 0;
    switch (type) {
    // The superblock is sector 16 of its volume, so one found at physical 79 puts the base at 63.
    // The spareblock follows at 17.
    case HST_SUPER: base = (s64)psn - 16; break;
    case HST_SPARE: base = (s64)psn - 17; break;
    case HST_DIRBLOCK:
      // Directory blocks and allocation sectors store their own LSN: physical 1063 with a stored
      // 1000 gives base 63.
      if (const S_DIRBL *d = zrvHpfsRecord<S_DIRBL>(buf.data(), buf.size(), lsn)) base = (s64)psn - d->ThisLsn.get();
      break;
    case HST_ALLOC:
    case HST_DELALLOC:
      if (const S_ALLOC *a = zrvHpfsRecord<S_ALLOC>(buf.data(), buf.size(), lsn)) base = (s64)psn - a->ThisLsn.get();
      break;
    case HST_FILEFNODE:
    case HST_DELFILE: {
      const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(buf.data(), buf.size(), lsn);
      if (fn == nullptr) break;
      first = fn->Alloc.Leaf[0].Lsn.get();
      // An fnode's own LSN is not read here but inferred from its data, assuming the first extent
      // directly follows it. With the fnode at physical 5063 and the first extent at LSN 5001, the
      // fnode is taken as LSN 5000 and the base as 63. This needs a leaf that starts at file
      // sector 0 and has a nonzero LSN.
      if (!(fn->TreeFlags & HPFS_TREE_NODE) && fn->Alloc.Leaf[0].RelSector.get() == 0 && first != 0) {
        QxPrint("\nFindbase on FNODE relies on default HPFS allocation and is NOT 100%% reliable!\n\n");
        base = (s64)psn - ((s64)first - 1);
      }
      break;
    }
    default: break;
    }
    if (base < 0) {
      char name[ZST_NAME_SIZE] = "";
      QxPrint("Findbase can't use: %s%s%s\n", CBM, zrvSectorTypeAsAscii(type, name), CNN);
      if (single) {
        rc = ZRV_FAILED;
        break;
      }
      // The operator's abort is asked for here so that a long run of unusable hits can be stopped.
      if (QxAbort()) {
        rc = ZRV_TYPE_MISMATCH;
        break;
      }
      continue;
    }
    u32 b = (u32)base;
    u32 last = zrvtLastPsn(store);
    // `end` serves as a length here: base 63 and 1000 sectors end at 1062. The sum is 64-bit and
    // is cut to the last sector of the store.
    u32 limit = end ? std::min<u64>((u64)b + end - 1, last) : last;
    // After a hit on another type, the sector 16 past the computed base is tried as the
    // superblock. If its signature matches and its total is not 0, that total replaces the limit:
    // base 63 and 2000 sectors end at 2062. The read reuses `buf`, so the record found before is
    // gone.
    const S_SUPER *super = type != HST_SUPER && zrvtReadPsn(store, b + 16, 1, buf.data()) == 0
                               ? zrvHpfsRecord<S_SUPER>(buf.data(), buf.size(), HPFS_LSN_SUPER)
                               : nullptr;
    if (super && memcmp(super->Signature, sg_super, sizeof sg_super) == 0) {
      u32 total = super->TotalSectors.get();
      if (total) limit = (u32)std::min<u64>((u64)b + total - 1, last);
    }
    zrvtLogicalLimits(store, b, limit);
    nav.up = 16;
    nav.xtra = 17;
    // The found sector stays current under its new logical number, physical minus base; the up and
    // xtra links lead to the superblock and spareblock.
    nav.thisLsn = nav.down = psn - b;
    QxPrint("Base limits set to: 0x%8.8X - 0x%8.8X\n", b, limit);
    QxPrint("Re-initializing to 'fs HPFS' ...\n");
    reinit = true;
    break;
  }
  zrvProgressTerm();
  // Run after the loop and the progress display have ended, and as the last step: restarting the
  // mode replaces its state, and nothing after it relies on the old one.
  if (reinit) {
    const char *mode[] = {"HPFS"};
    rc = zrvRunTyped("fs", mode, 1, nullptr, 1);
  }
  return rc;
}

// In the order of the help lines.
constexpr QX_CMD hpfsTable[] = {
  {nullptr,    0, nullptr, ""},
  {nullptr,    0, nullptr, "Active filesystem : HPFS, specific commands are:"},
  {nullptr,    0, nullptr, " \\[path-spec]    = find and show ROOT or file/directory relative to root"},
  {nullptr,    0, nullptr, " ALBIT a [lsn s] = Set/reset allocation bit in bitmap for lsn-range "},
  {"bitmap",   0, cmdBitmap, " BITMAP [xx,s,D] = Show bitmap at LSN xx, size s, in alloc or [D]ir format"},
  {"ca",       0, cmdCa, " CA   [lsn][opt] = Check Allocation integrity for (current) fnode lsn"},
  {"delfind",  0, cmdFind, " DELFIND  [name] = Find deleted files, with FNODE containing (partial) name", nullptr, QX_CMD_OWNHELP},
  {"dirty",    0, cmdDirty, " DIRTY [clean|d] = Make HPFS dirty-bit Clean (avoids CHKDSK) or set it Dirty"},
  {"dirmap",   0, cmdDirmap, " DIRMAP          = Show directory band allocation and usage map"},
  {"filefind", 0, cmdFind, " FILEFIND [name] = Find normal files, with FNODE containing (partial) name", nullptr, QX_CMD_OWNHELP},
  {"findbase", 0, cmdFindbase, " FINDBASE [t][l] = find the start of an HPFS partition by searching sectors"},
  {"findcp",   0, cmdFindcp, " FINDCP          = find the Codepage info sectors (before FIXCP and FIXSPARE)"},
  {"findroot", 0, cmdFindroot, " FINDROOT  [lsn] = find the Root directory starting at LSN  (before FIXSUPER)"},
  {"fixboot",  0, cmdFixboot, " FIXBOOT         = Create HPFS bootsector from template and partition-table", nullptr, QX_CMD_OWNHELP},
  {"fixbs",    0, cmdFixbs, " FIXBS   [clear] = Update bad-sector table with LSN's from Zarvo badsec-list"},
  {"fixcp",    0, cmdFixcp, " FIXCP     [cpi] = Update spareblock with found LSN for codepage info"},
  {"fixcs",    0, cmdFixcs, " FIXCS           = Calculate checksums and write superblock and spare-block"},
  {"fixroot",  0, cmdFixroot, " FIXROOT  [root] = Fix superblock using found/given root LSN and partition-info"},
  {"fixsuper", 0, cmdFixroot, " FIXSUPER [root] = Fix superblock using found/given root LSN and partition-info"},
  {"fixspare", 0, cmdFixspare, " FIXSPARE  [cpi] = Fix spareblock using found/given codepage LSN and superblock"},
  {"getbs",    0, cmdGetbs, " GETBS           = Read HPFS bad-sector table into Zarvo badsec-list"},
  {"hpfsmap",  0, cmdHpfsmap, " HPFSMAP   [all] = Show data-band allocation bitmaps, HPFS specific format"},
  {"path",     0, cmdFindroot, " PATH        [n] = Show all path-components for current fnode, upto root"},
  {"super",    0, cmdSuper, " SUPER           = Display the filesystem SPARE and SUPERBLOCK sectors"},
  {"write",    0, cmdWrite, nullptr, " WRITE   [sn]    = write the sector buffer back, HPFS checksums updated"},
  {"autobase", 0, cmdFindbase, nullptr, " AUTOBASE [t][l] = find the start of an HPFS partition and set the base"},
  {nullptr,    0, nullptr, ""},
};

// Built at compile time and sized from the table, so a new row needs no second count to be kept in
// step.
constinit QX_CMDHELP<std::size(hpfsTable)> hpfsHelp = QxCmdHelp(hpfsTable);

}  // namespace

constinit const char **const hpfs_txt = hpfsHelp.line;
const QX_CMDTABLE zrvHpfsCommands = QxCmdTableOf("HPFS", hpfsTable, true);
