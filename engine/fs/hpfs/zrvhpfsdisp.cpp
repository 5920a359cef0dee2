// HPFS sector display: every HPFS structure field by field, with the
// navigation values that lead to its related structures. Every count read
// from the sector is held to what the sector can hold.
#include "engine/fs/hpfs/zrvhpfs.h"
#include "engine/commands/zrvcommands.h"
#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// Prints HPFS structures as text and leaves in nav the sector numbers a user can follow next.
// zrvHpfsDispl is the dispatcher: it turns the physical sector number into an LSN, picks a printer
// by sector type and first gathers four sectors for directory blocks and bitmap tables. The
// printers lay a record over the bytes with zrvHpfsRecord and give ZRV_INCONSISTENT when that
// yields nothing. The printers also share hpfs->cpTable, which the code page info display fills
// and the directory and code page data displays read, so those two show better results after it
// has run.
std::string timeText(u32 t, const char *format = "%a %b %d %H:%M:%S %Y")
{
  if (t == 0) return "Never";
  time_t v = (time_t)t;
  char text[64] = "";
  const struct tm *p = localtime(&v);
  if (p == nullptr) return "?";
  strftime(text, sizeof text, format, p);
  return text;
}

// Formats with gmtime, so directory times do not shift with the time zone of the host, unlike
// timeText. The text is 20 characters with its leading blank, which the directory listing relies
// on for its columns. Zero has no special case and shows as 01-01-1970 00:00:00.
std::string utcText(u32 t)
{
  time_t v = (time_t)t;
  char text[64] = "";
  const struct tm *p = gmtime(&v);
  if (p == nullptr) return "?";
  strftime(text, sizeof text, " %d-%m-%Y %H:%M:%S", p);
  return text;
}

// A name that fills its whole field has no closing zero byte, so strnlen stops the read at width.
std::string fixedText(const u8 *field, size_t width)
{
  std::string raw((const char *)field, strnlen((const char *)field, width));
  return zrvHpfsVisible((const u8 *)raw.data(), (u32)raw.size());
}

u16 bps(void) { return zrvHpfsBps(); }

// A clear bit prints nothing at all. The label serves as the format string, so it must hold
// exactly one %s, which takes the text.
void yes(const char *label, u8 flags, u8 bit, const char *text = "Yes")
{
  if (flags & bit) QxPrint(label, text);
}

}  // namespace

// Leaves the root fnode in nav.down and the user id table in nav.xtra; nav.up keeps its former
// value.
QXRC zrvHpfsSuperSec(const u8 *sector)
{
  const S_SUPER *s = zrvHpfsRecord<S_SUPER>(sector, HPFS_SECTOR, HPFS_LSN_SUPER);
  if (s == nullptr) return ZRV_INCONSISTENT;
  QxPrint("HPFS FileSys vers : %u.%u        = ", s->Version, s->FuncVersion);
  // The warning must be tested first, or a version such as 3.3 would pass as a known large volume.
  // 2.3 gives the line for more than 2 GiB and 2.2 the classic one.
  if (s->Version > 2 || s->FuncVersion > 3) QxPrint("%sNew HPFS version!%s, Zarvo update time!\n", CBR, CNN);
  else if (s->FuncVersion == 3) QxPrint("Volume > 2 GiB\n");
  else QxPrint("Classic HPFS\n");
  zrvLsx("ROOT dir      LSN : ", s->RootFnode.get(), CBG, "\n");
  QxPrint("Dir band Map  LSN : 0x%08X\n", s->DirBandBitmap.get());
  QxPrint("Dir band      LSN : 0x%08X\n", s->DirBandStart.get());
  QxPrint("Dir band End  LSN : 0x%08X\n", s->DirBandEnd.get());
  zrvSizeBps("Dir band size     : ", s->DirBandSize.get(), bps(), "\n");
  zrvLsx("Bitmap Indir. LSN : ", s->BitmapTable.get(), CNC, "\n");
  zrvSizeBps("Total sectors     : ", s->TotalSectors.get(), bps(), "\n");
  zrvDec8("Bad sectors       : ", s->BadSectors.get(), "\n");
  QxPrint("Bad list      LSN : 0x%08X\n", s->BadList.get());
  // The default format of timeText yields 24 characters, the width kept here, so nothing of the
  // year is cut off.
  QxPrint("Last Chkdsk  (/f) : %-24.24s\n", timeText(s->ChkdskTime.get()).c_str());
  QxPrint("Last Optimize     : %-24.24s\n", timeText(s->OptimizeTime.get()).c_str());
  QxPrint("VolumeName HPFS   : %-32.32s\n", fixedText(s->VolumeName, sizeof s->VolumeName).c_str());
  QxPrint("UserIdTable   LSN : 0x%08X\n", s->UserIdTable.get());
  nav.down = s->RootFnode.get();
  nav.xtra = s->UserIdTable.get();
  return 0;
}

QXRC zrvHpfsSpareSec(const u8 *sector)
{
  const S_SPARE *p = zrvHpfsRecord<S_SPARE>(sector, HPFS_SECTOR, HPFS_LSN_SPARE);
  if (p == nullptr) return ZRV_INCONSISTENT;
  u8 st = p->Status, ft = p->Features;
  // The dirty state is printed for both values of its bit, while the flags that go through yes()
  // appear only when set.
  QxPrint("Dirty bit         : %s\n", (st & 1) ? "Dirty" : "Clean");
  yes("Fast Format       : %s\n", st, 0x20);
  yes("SpareDir used     : %s\n", st, 0x02);
  yes("Hotfixes used     : %s\n", st, 0x04);
  yes("Volume Corrupt    : %s\n", st, 0x08);
  yes("Bad Bitmap        : %s\n", st, 0x10);
  yes("Reserved bit      : %s\n", st, 0x40, "Set");
  yes("Old HPFS/UTIL used: %s\n", st, 0x80);
  yes("Install DASD lim. : %s\n", ft, 0x01);
  yes("Resync. DASD info : %s\n", ft, 0x02);
  // The dirty bit 0x20 is looked at only while limits are active.
  if (ft & 0x04) {
    QxPrint("DASD limit active : %s\n", "Yes");
    QxPrint("DASD limits state : %s\n", (ft & 0x20) ? "Dirty" : "Clean");
  }
  yes("DCE ACL's  active : %s\n", ft, 0x10);
  if (ft & 0x08) {
    QxPrint("Multimedia active : %s\n", "Yes");
    QxPrint("MM contiguity fac : %u\n", p->MmContiguity);
  }
  zrvDec8("Hot fixes         : ", p->HotFixUsed.get(), "\n");
  zrvDec8("Max Hotfixes      : ", p->HotFixMax.get(), "\n");
  zrvLsx("Hot list      LSN : ", p->HotFixList.get(), CNC, "\n");
  zrvDec8("Code pages        : ", p->CodePages.get(), "\n");
  zrvLsx("CodePage      LSN : ", p->CodePageInfo.get(), CNC, "\n");
  QxPrint("Chksum SuperBlock : 0x%08X\n", p->SuperChecksum.get());
  QxPrint("Chksum SpareBlock : 0x%08X\n", p->SpareChecksum.get());
  zrvDec8("Max  SpareDirs    : ", p->SpareDirMax.get(), "\n");
  zrvDec8("Used SpareDirs    : ", p->SpareDirUsed.get(), "\n");
  nav.down = p->CodePageInfo.get();
  nav.xtra = p->HotFixList.get();
  // The count comes from disk and indexes SpareDir, so it is checked before the loop. A bad count
  // ends the display here, without the hotfix table, but the navigation values are already set.
  u32 used = p->SpareDirUsed.get();
  if (used > 127 || used > HPFS_SPARE_DIRLSNS) {
    QxPrint("\nNr of spare directories exceeds maximum!\n");
    return ZRV_INCONSISTENT;
  }
  QxPrint("SpareDirs sectors :");
  for (u32 i = 0; i < used; i++) {
    if (i && i % 8 == 0) QxPrint("\n                   ");
    QxPrint(" %08X", p->SpareDir[i].get());
  }
  QxPrint("\n");
  u32 inUse = p->HotFixUsed.get();
  if (inUse == 0) return 0;
  // The read fills four sectors, so the buffer is sized by the sector size of the volume, with
  // HPFS_SECTOR as the least.
  std::vector<u8> list((size_t)4 * std::max<u16>(bps(), HPFS_SECTOR));
  QXRC rc = zrvHpfsRead(p->HotFixList.get(), 4, list.data());
  if (rc) {
    QxPrint("\nError reading Hotfix table from disk\n");
    return rc;
  }
  const S_HOTFIX *h = zrvHpfsRecord<S_HOTFIX>(list.data(), list.size(), p->HotFixList.get());
  if (h == nullptr) return ZRV_INCONSISTENT;
  // The table holds the bad sectors first and their replacements from index max on. With max 100
  // and 3 in use, Lsn[0] pairs with Lsn[100] and Lsn[2] with Lsn[102]. The cap on n keeps max + i
  // inside the table, which needs HPFS_HOTFIX_LSNS to be no smaller than max.
  u32 max = std::min<u32>(p->HotFixMax.get(), 256);
  u32 n = std::min<u32>(std::min<u32>(inUse, 256), HPFS_HOTFIX_LSNS - max);
  QxPrint("\nHot-fix map table : Hot-fixed ==> replacement sectors :");
  for (u32 i = 0; i < n; i++) {
    if (i % 3 == 0) QxPrint("\n");
    QxPrint(" %08X ==> %08X   ", h->Lsn[i].get(), h->Lsn[max + i].get());
  }
  QxPrint("\n");
  return 0;
}

// Appends five fixed positions, blank where a flag is clear, so listings stay aligned. Flags 0xC0
// put N in the second place and S in the fifth. The text must already be a terminated string with
// room for five more characters and the closing zero.
void zrvtrHpfsAttrib(char *text, u8 flags)
{
  char f[6] = "     ";
  if (flags & 0x10) f[0] = 'E';
  if (flags & 0x80) f[1] = 'N';
  if (flags & 0x02) f[2] = 'A';
  if (flags & 0x20) f[3] = 'X';
  if (flags & 0x40) f[4] = 'S';
  strcat(text, f);
}

// Gives the number of bytes of the resident area to search for EAs, with 0 for none. The result
// never exceeds HPFS_RESIDENT_MAX, even when it stems from the external size, so it can bound a
// walk over fn->Resident.
u32 zrvHpfsSizeEaFnode(u32 lsn, const u8 *sector)
{
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(sector, HPFS_SECTOR, lsn);
  if (fn == nullptr) return 0;
  u32 size = fn->EaExtSize.get();
  u32 res = fn->EaFnSize.get();
  // A resident size takes precedence over the external one, but only when it fits the area; a
  // larger value is ignored.
  if (res >= 1 && res <= HPFS_RESIDENT_MAX) size = res;
  if (size == 0 && (memcmp(fn->Signature, sg_fndel, 4) == 0 || memcmp(fn->Signature, sg_fd386, 4) == 0)) {
    // a deleted fnode's sizes are gone: a valid first entry says EAs are there
    const S_EAENT *e = zrvOnDisk<S_EAENT>(fn->Resident, HPFS_RESIDENT_MAX);
    u32 n = e->NameLength;
    const u8 *name = zrvEaName(e);
    // The length test has to stand before name[n], because it proves that the closing zero of the
    // name lies within the resident area. An empty name or an empty value does not count as an EA.
    if ((e->Flags & EA_RESERVED) == 0 && n != 0 && name[0] != 0 && sizeof(S_EAENT) + n + 1 <= HPFS_RESIDENT_MAX &&
        name[n] == 0 && e->ValueLength.get() != 0) {
      // The real length is lost, so the whole area is offered to the caller.
      size = HPFS_RESIDENT_MAX;
    }
  }
  return std::min<u32>(size, HPFS_RESIDENT_MAX);
}

// The caller must have held size to the resident area. A tail shorter than one entry is left out:
// 50 bytes announce 2 entries, and the loop prints those at offsets 0 and 20 and stops at 40,
// since 60 exceeds 50.
[[nodiscard]] static QXRC aclArea(const char *label, const u8 *data, u32 size)
{
  QxPrint("%sInternal ACl size : %4.4X = %u Dec for %u ACL entries\n", label, size, size, size / 20);
  for (u32 i = 0; i + sizeof(S_ACLENT) <= size && !QxAbort(); i += sizeof(S_ACLENT)) {
    const S_ACLENT *a = zrvOnDisk<S_ACLENT>(data, size, i);
    QxPrint(" ACL entry nr: %2u : %8.8X  Uinf: %02X %02X %02X %02X  R: %8.8X %8.8X %8.8X\n", i / 20,
            a->Value.get(), a->Uinf[0], a->Uinf[1], a->Uinf[2], a->Uinf[3], a->R[0].get(), a->R[1].get(),
            a->R[2].get());
  }
  return 0;
}

// The two layouts share the same bytes, so node decides which pointer is read. The caller must
// hold n to the capacity of that layout. *down receives the LSN of the first entry and stays
// untouched when n is 0.
static void allocTable(const S_ALLEAF *leaves, const S_ALNODE *nodes, bool node, u32 n, u32 fileSectors, u32 *down)
{
  if (node) {
    QxPrint("\n RelSecNext AllocLSN  Allocated-size      %s", n > 1 ? " RelSecNext AllocLSN  Allocated-size\n" : "\n");
    const S_ALNODE *e = nodes;
    u32 previous = 0;
    // A node entry stores where its child ends, not how long it is, so the size is the distance
    // from the previous bound. RelNext values of 40 and 100 give sizes of 40 and 60.
    for (u32 i = 0; i < n; i++) {
      u32 rel = e[i].RelNext.get();
      u32 upto = rel == L32_NONE ? fileSectors + 1 : rel;
      if (rel == L32_NONE) QxPrint("           ");
      else QxPrint(" Rs %06X ", rel);
      QxPrint("%08X", e[i].Lsn.get());
      // Damaged entries may run backwards; the comparison keeps the unsigned difference from
      // wrapping to a huge size.
      if (upto > previous) zrvSiz4(" ", upto - previous, " ");
      else QxPrint(" Unknown in Fnode");
      previous = upto;
      QxPrint((i % 2 || i + 1 == n) ? "\n" : "  ");
      if (i == 0) *down = e[i].Lsn.get();
    }
    return;
  }
  QxPrint("\n RelSector  Data-LSN Extent-size          %s", n > 1 ? " RelSector  Data-LSN Extent-size\n" : "\n");
  const S_ALLEAF *e = leaves;
  for (u32 i = 0; i < n; i++) {
    QxPrint(" Rs %06X %08X", e[i].RelSector.get(), e[i].Lsn.get());
    zrvSiz4(" ", e[i].Length.get(), " ");
    QxPrint((i % 2 || i + 1 == n) ? "\n" : "  ");
    if (i == 0) *down = e[i].Lsn.get();
    // Stops once the extents reach the end of the file: with 10 file sectors, an extent at 8 of
    // length 2 is the last one shown. The sum is taken in 64 bits so that damaged values cannot
    // wrap, and a file of 0 sectors turns the test off.
    if ((u64)e[i].RelSector.get() + e[i].Length.get() >= fileSectors && fileSectors) break;
  }
}

// The result of the allocation check is kept in rc and returned at the end, so a damaged file
// still gets its remaining fields displayed.
[[nodiscard]] static QXRC fnodeSec(const u8 *sector, u32 lsn, u8 type)
{
  const S_FNODE *fn = zrvHpfsRecord<S_FNODE>(sector, HPFS_SECTOR, lsn);
  if (fn == nullptr) return ZRV_INCONSISTENT;
  // NameLength counts the full name, while the fnode holds no more than its first 15 characters. A
  // name of 40 therefore shows 15 here and 40 on the next line.
  std::string name = zrvHpfsVisible(fn->Name, std::min<u32>(fn->NameLength, 15));
  // The root directory is known by having no name and being its own parent.
  if (fn->NameLength == 0 && fn->Parent.get() == lsn) name = "<empty>  = Root Directory";
  QxPrint("Fnode Name string : %s\n", name.c_str());
  QxPrint("Full  name length : %u\n", fn->NameLength);
  char path[HPFS_PATH_MAX + 1] = "";
  u32 root = 0;
  zrvHpfsFindRootFnode(lsn, false, false, path, &root);
  QxPrint("Short-name   path : %s%s%s\n", CBY, zrvHpfsVisible((const u8 *)path, (u32)strlen(path)).c_str(), CNN);
  // The DASD fields are shown only if the spare block has limits active, the same bit that
  // zrvHpfsSpareSec tests.
  if (zrvHpfsSpare()->Features & 0x04) {
    QxPrint("First DASD alert  : %u %%\n", fn->DasdAlert);
    QxPrint("Delta DASD alert  : %u %%\n", fn->DasdDelta);
    zrvSizeBps("DASD limit (sect) : ", fn->DasdLimit.get(), bps(), "\n");
    zrvSizeBps("DASD usage (sect) : ", fn->DasdUsage.get(), bps(), "\n");
  }
  zrvLsx("Parent Dir    LSN : ", fn->Parent.get(), CNC, "\n");
  nav.up = fn->Parent.get();
  QxPrint("Parent structure  : %s\n", (fn->TreeFlags & 0x20) ? "Fnode" : "Dir Entry");
  QXRC rc = 0;
  u32 down = 0;
  if (fn->DirFlag != 1) {
    bool node = (fn->TreeFlags & HPFS_TREE_NODE) != 0;
    QxPrint("Allocation type   : %s\n", node ? "Node" : "Leaf");
    QxPrint("Free/used entries : %u / %u\n", fn->FreeEntries, fn->UsedEntries);
    // A leaf list begins at relative sector 0, so a first value other than 0 is taken for the
    // bound of a node entry, even if the node flag is not set.
    bool relNode = fn->Alloc.Leaf[0].RelSector.get() != 0;
    if (relNode && fn->TreeFlags == 0) QxPrint("Real Alloc type   : %s\n", "Node");
    node = node || relNode;
    u32 size = fn->FileSize.get();
    // Rounds up to whole sectors: 513 bytes at 512 per sector make 2. The sum needs 64 bits, as a
    // size close to 4 GiB would wrap in 32.
    u32 sectors = (u32)(((u64)size + bps() - 1) / bps());
    zrvSizeBps("Valid FileLength  : ", sectors, bps(), "");
    QxPrint(" = %u bytes\n", size);
    // The capped count drives the table, while the line below prints the stored one, so a damaged
    // count remains visible.
    u32 n = std::min<u32>(fn->UsedEntries, node ? HPFS_FN_NODES : HPFS_FN_LEAFS);
    zrvDec8(node ? "AllocationSectors : " : "Number of extents : ", fn->UsedEntries, "\n");
    u8 t = 0;
    u32 count = 0, failing = 0, first = 0;
    rc = zrvHpfsFnodeCheckAlloc(lsn, "", &t, &count, &failing, &first);
    QxPrint("%s : ", type == HST_FILEFNODE ? "Saveto cmd (copy)" : "Undelete filedata");
    if (rc == ZRV_INCONSISTENT) {
      QxPrint("%sUnreliable%s  ", CBR, CNN);
      zrvDec8("failing sectors : ", failing, "\n");
    } else if (rc == ZRV_SN_LIMIT) {
      QxPrint("%sImpossible%s, sector nrs are too large!\n", CBR, CNN);
    } else {
      QxPrint("%sPossible%s   (Allocation integrity is OK)\n", CBG, CNN);
    }
    allocTable(fn->Alloc.Leaf, fn->Alloc.Node, node, n, sectors, &down);
  } else {
    // In a directory fnode the first leaf holds the LSN of the top directory block instead of file
    // data.
    down = fn->Alloc.Leaf[0].Lsn.get();
    zrvLsx("DirBlock     LSN : ", down, CBG, "\n");
  }
  nav.down = down;
  if (fn->EaExtSize.get()) {
    zrvDec8("External EA's     : ", fn->EaExtSize.get(), "");
    QxPrint(", LSN : 0x%08X\n", fn->EaExtLsn.get());
  }
  if (fn->AclExtSize.get()) {
    zrvDec8("External ACL's    : ", fn->AclExtSize.get(), "");
    QxPrint(", LSN : 0x%08X\n", fn->AclExtLsn.get());
  } else {
    u32 ea = zrvHpfsSizeEaFnode(lsn, sector);
    if (ea && fn->EaExtSize.get() == 0) zrvEaBlockDisplay("Internal EA's     : ", fn->Resident, ea);
  }
  // aclArea trusts its size, so a value beyond the resident area must be turned away before the
  // call.
  u32 acl = fn->AclFnSize.get();
  if (acl > HPFS_RESIDENT_MAX) {
    QxPrint("Size of internal ACL exceeds maximum length!\n");
    return ZRV_INCONSISTENT;
  }
  if (acl) (void)aclArea("Internal ACL's    : ", fn->Resident, acl);   // a display: it shows its own errors
  return rc;
}

// Lists one allocation sector by its node flag. nav.down gets the first entry, or 0 if there is
// none.
[[nodiscard]] static QXRC allocSec(const u8 *sector, u32 lsn)
{
  const S_ALLOC *a = zrvHpfsRecord<S_ALLOC>(sector, HPFS_SECTOR, lsn);
  if (a == nullptr) return ZRV_INCONSISTENT;
  QxPrint("This sector   LSN : 0x%08X\n", a->ThisLsn.get());
  zrvLsx("Parent        LSN : ", a->Parent.get(), CNC, "\n");
  nav.up = a->Parent.get();
  bool node = (a->TreeFlags & HPFS_TREE_NODE) != 0;
  // Both counts come from disk, so their sum is held to what the sector can store, and the used
  // count is then held to that sum.
  u32 n = std::min<u32>((u32)a->FreeEntries + a->UsedEntries, node ? HPFS_AL_NODES : HPFS_AL_LEAFS);
  u32 used = std::min<u32>(a->UsedEntries, n);
  // In a sound leaf list each extent starts where the one before ends, as 0 with length 8 is
  // followed by 8. A gap only adds the remark about the real type; the listing still goes by the
  // flag.
  bool run = true;
  for (u32 i = 1; i < used && !node; i++) {
    const S_ALLEAF &p = a->Alloc.Leaf[i - 1], &c = a->Alloc.Leaf[i];
    if ((u64)p.RelSector.get() + p.Length.get() != c.RelSector.get()) run = false;
  }
  if (!node && !run) QxPrint("Real Alloc type   : %s\n", "Node");
  QxPrint("Parent structure  : %s", (a->TreeFlags & 0x20) ? "Fnode  " : "Dir Entry");
  QxPrint("  Alloc type : %s", node ? "Node" : "Leaf");
  QxPrint(" Nr of extents : %u\n", a->UsedEntries);
  u32 down = 0;
  if (node) {
    for (u32 i = 0; i < used; i++) {
      u32 rel = a->Alloc.Node[i].RelNext.get();
      if (i == 0) down = a->Alloc.Node[i].Lsn.get();
      if (rel == L32_NONE) {
        QxPrint("            %08X  <rest-of-file>\n", a->Alloc.Node[i].Lsn.get());
        break;
      }
      QxPrint(" Rs %06X  %08X\n", rel, a->Alloc.Node[i].Lsn.get());
    }
  } else {
    u64 sum = 0;
    for (u32 i = 0; i < used; i++) {
      const S_ALLEAF &c = a->Alloc.Leaf[i];
      // The listing ends at the first gap, before the entry is printed, so the total covers only
      // the unbroken run.
      if (i && (u64)a->Alloc.Leaf[i - 1].RelSector.get() + a->Alloc.Leaf[i - 1].Length.get() != c.RelSector.get()) break;
      if (i == 0) down = c.Lsn.get();
      QxPrint(" Rs %06X %08X", c.RelSector.get(), c.Lsn.get());
      zrvSiz4(" ", c.Length.get(), "\n");
      sum += c.Length.get();
    }
    zrvSizeBps("Sector alloc-size : ", (u32)std::min<u64>(sum, 0xFFFFFFFFu), bps(), "\n");
  }
  nav.down = down;
  return 0;
}

// The block must hold all HPFS_DIRBLOCK bytes, since entries are walked to that limit. The walk
// prints names, adds the LSNs found to the sector list and picks the navigation targets on the
// way.
[[nodiscard]] static QXRC dirBlock(const u8 *block, u32 lsn)
{
  const S_DIRBL *d = zrvHpfsRecord<S_DIRBL>(block, HPFS_DIRBLOCK, lsn);
  if (d == nullptr) return ZRV_INCONSISTENT;
  // The lowest bit of ChangeCount marks the top block of a tree, whose parent is an fnode instead
  // of another directory block.
  bool top = (d->ChangeCount.get() & 1) != 0;
  zrvLsx("Parent        LSN : ", d->Parent.get(), CNC, "\n");
  nav.up = d->Parent.get();
  QxPrint("Parent structure  : %s\n", top ? "Fnode" : "DirBlock");
  QxPrint("ChangeCount       : 0x%08X\n", d->ChangeCount.get());
  QxPrint("ThisBlock     LSN : 0x%08X\n", d->ThisLsn.get());
  nav.xtra = d->ThisLsn.get();
  const char *header = "\n Nr  Fnode    Creation/LastAccess Attr. Modified / Filename Filesize  EA's  Cp  Flag\n";
  const char *sep = "==== ======== =================== ===== =================== ========= ===== === ====\n";
  QxPrint("%s%s", header, sep);
  bool keep = false;
  // With keep set, the existing sector list is neither cleared nor extended. That happens for the
  // option value "-" and for an option given without a yes.
  if (QXA_OPTION *o = QxaGetOption(QXA_CUR, 'l')) keep = o->type == QXA_STRING && strcmp(o->value.string, "-") == 0;
  if (QxaOption(QXA_CUR, 'l') && !QxaOptionYes(QXA_CUR, 'l')) keep = true;
  if (!keep) (void)zrvInitList(0, nullptr, nullptr);   // a sector list that is off or full only lists fewer
  u32 count = 0, shown = 0;
  bool firstDown = true;
  for (u32 off = sizeof(S_DIRBL); off < HPFS_DIRBLOCK && !QxAbort();) {
    const S_DIRENT *e = zrvHpfsEntryAt(block, off);
    // The length moves the walk forward, so 0 would repeat the same entry without end. From 290
    // on, the entry is taken for damage and the walk stops.
    if (e == nullptr || e->Length.get() == 0 || e->Length.get() >= 290) break;
    if (e->Flags & HPFS_DE_FIRST) count = 0;
    const char *colour = (count % 2) ? CNC : CNW;
    // This comes before the test for special entries because the end entry too can lead to a lower
    // block.
    if (e->Flags & HPFS_DE_DOWN) {
      u32 down = zrvHpfsDownPointer(e);
      QxPrint("%s.%03u %08X  B-tree down pointer%s\n", colour, count, down, CNN);
      if (!keep) (void)zrvAdd2List(down, 0, 0);   // a sector list that is off or full only lists fewer
      if (firstDown) nav.down = down;
      firstDown = false;
    }
    // The first and the end entry stand for no file, so they get no listing line and do not count
    // as shown.
    if (!(e->Flags & (HPFS_DE_FIRST | HPFS_DE_END))) {
      char attr[16] = "";
      zrvtrFatAttrib(attr, e->FatAttrib);
      u32 ct = e->CreateTime.get();
      QxPrint("%s.%03u %08X%s %-6.6s", colour, count, e->Fnode.get(), utcText(ct).c_str(), attr);
      if (e->ModifyTime.get() != ct) QxPrint("%s", utcText(e->ModifyTime.get()).c_str());
      else QxPrint("                    ");
      if (e->FatAttrib & 0x10) QxPrint(" %10s", "<DIR>");
      else QxPrint(" %10u", e->FileSize.get());
      u8 cp = e->CodePage;
      // The index is checked against the 32 slots of cpTable; a larger value is printed as stored.
      QxPrint(" %5u %-3u 0x%2.2hx%s\n%s", e->EaSize.get(), cp < 32 ? hpfs->cpTable[cp] : e->CodePage,
              (unsigned short)e->Flags, CNN, colour);
      if (e->AccessTime.get() != ct) QxPrint("        accessed%s", utcText(e->AccessTime.get()).c_str());
      else QxPrint("                                    ");
      char flags[8] = "";
      zrvtrHpfsAttrib(flags, e->Flags);
      std::string name = zrvHpfsVisible(e->Name, e->NameLength);
      QxPrint(" %s %s%s\n", flags, name.c_str(), CNN);
      if (!keep) (void)zrvAdd2List(e->Fnode.get(), 0, 0);   // a sector list that is off or full only lists fewer
      // The first down pointer wins for nav.down. The fnode of the first listed entry serves until
      // one turns up, and the second listed entry replaces the block itself in nav.xtra.
      if (shown == 0) nav.down = firstDown ? e->Fnode.get() : nav.down;
      if (shown == 1) nav.xtra = e->Fnode.get();
      shown++;
    }
    // The end entry closes the block, so whatever bytes follow it are not read as entries.
    if (e->Flags & HPFS_DE_END) break;
    count++;
    off += e->Length.get();
  }
  if (count > 12) QxPrint("%s%s", sep, header);
  return 0;
}

// Besides printing, this stores the code page numbers that dirBlock and cpDat look up later.
[[nodiscard]] static QXRC cpInf(const u8 *sector, u32 lsn)
{
  const S_CPINF *c = zrvHpfsRecord<S_CPINF>(sector, HPFS_SECTOR, lsn);
  if (c == nullptr) return ZRV_INCONSISTENT;
  u32 n = c->Count.get();
  QxPrint("Cpib's in sector  : %u\n", n);
  QxPrint("Next CpInfo   LSN : 0x%08X\n", c->Next.get());
  // Entry is indexed up to this count, so an excessive one ends the display before any entry is
  // read.
  if (n > HPFS_CPI_MAX) {
    QxPrint("\nNr of CP-info blocks exceeds maximum!\n");
    return ZRV_INCONSISTENT;
  }
  for (u32 i = 0; i < n; i++) {
    const S_CPIB &e = c->Entry[i];
    QxPrint(" Vol. Specific Id : %-8u", e.VolumeId.get());
    QxPrint("   = Country code : %02u", e.Country.get());
    QxPrint("  Codepage : %4u\n", e.CodePage.get());
    QxPrint("  Nr DBCS ranges  : %u\n", e.DbcsRanges.get());
    QxPrint("  Checksum of Cp  : 0x%08X\n", e.Checksum.get());
    zrvLsx("  Cp data     LSN : ", e.DataLsn.get(), CNC, "\n");
    hpfs->cpTable[i] = e.CodePage.get();
  }
  return 0;
}

// Prints 64 character codes above their mapped values. With first at 64, code 193 stands over
// map[65]. The calls with 0 and 64 together cover codes 128 to 255.
static void charMap(const u8 *map, u32 first)
{
  char line[80];
  for (u32 i = 0; i < 64; i++) line[i] = (char)QxPrintSafe((u8)(128 + first + i));
  line[64] = 0;
  QxPrint("\n    [%s]\n", line);
  for (u32 i = 0; i < 64; i++) line[i] = (char)QxPrintSafe(map[first + i]);
  QxPrint("    [%s]\n", line);
}

[[nodiscard]] static QXRC cpDat(const u8 *sector, u32 lsn)
{
  const S_CPDAT *c = zrvHpfsRecord<S_CPDAT>(sector, HPFS_SECTOR, lsn);
  if (c == nullptr) return ZRV_INCONSISTENT;
  u32 n = c->Count.get();
  QxPrint("Cpdb's in sector  : %-8u\n", n);
  if (n > HPFS_CPD_MAX) {
    QxPrint("\nNr of CP-data blocks exceeds maximum!\n");
    return ZRV_INCONSISTENT;
  }
  for (u32 i = 0; i < n; i++) {
    u32 off = c->Offset[i].get();
    // The offset is a disk value; a block that does not fit inside the sector comes back as null
    // and ends the display.
    const S_CPDB *b = zrvOnDisk<S_CPDB>(sector, HPFS_SECTOR, off);
    if (b == nullptr) {
      QxPrint("\nCode-page data block %u at offset 0x%X is corrupted\n", i, off);
      return ZRV_INCONSISTENT;
    }
    u16 page = b->CodePage.get();
    bool active = false;
    // Page 0 is excluded, or it would match a slot of the table that holds zero.
    for (u32 j = 0; j < 32; j++) active = active || (page != 0 && hpfs->cpTable[j] == page);
    QxPrint("\n Cp  Country code : %02u", b->Country.get());
    QxPrint("  Codepage : %s%4u%s   %s\n", active ? "" : CBR, page, CNN, active ? "" : "(Not active!, display incorrect)");
    QxPrint("  Checksum CpData : 0x%08X", c->Checksum[i].get());
    QxPrint("   DBCS ranges  : %u\n", b->DbcsRanges.get());
    QxPrint("  Codepage map    : \n");
    charMap(b->Map, 0);
    charMap(b->Map, 64);
  }
  return 0;
}

[[nodiscard]] static QXRC uiTab(const u8 *sector, u32 lsn)
{
  const S_UITAB *u = zrvHpfsRecord<S_UITAB>(sector, HPFS_SECTOR, lsn);
  if (u == nullptr) return ZRV_INCONSISTENT;
  // The stored count is one higher than the number of entries, so 5 means 4. A stored 0 is kept at
  // 0 instead of wrapping around.
  u32 n = u->Count.get() ? u->Count.get() - 1 : 0;
  QxPrint("Uinf's  in sector : %-8u\n", n);
  n = std::min<u32>(n, HPFS_UID_MAX);
  for (u32 i = 0; i < n; i++) {
    QxPrint("  Uinf bytes 1..4 : %02X %02X %02X %02X\n", u->Uinf[i][0], u->Uinf[i][1], u->Uinf[i][2],
            u->Uinf[i][3]);
  }
  nav.xtra = lsn;
  return 0;
}

// Returns ZRV_PENDING when no HPFS state is loaded or the type has no display here. Without a
// sector from the caller, the shared buffer rbuf is shown.
QXRC zrvHpfsDispl(u32 psn, const u8 *typeIn, const u8 *sectorIn)
{
  if (hpfs == nullptr) return ZRV_PENDING;
  u8 type = *typeIn;
  const u8 *sector = sectorIn ? sectorIn : rbuf;
  u32 store = zrvHpfsStore();
  u32 lsn = zrvtPsn2LSN(store, psn);
  switch (type) {
  case HST_CPDATA: return cpDat(sector, lsn);
  case HST_DIRFNODE:
  case HST_FILEFNODE:
  case HST_DELDIR:
  case HST_DELFILE: return fnodeSec(sector, lsn, type);
  case HST_DELALLOC:
  case HST_ALLOC: return allocSec(sector, lsn);
  case HST_CPINFO: return cpInf(sector, lsn);
  case HST_DIRBLOCK: {
    // Only the first sector is at hand; the other three are read behind it. A read error returns
    // before anything is printed.
    std::vector<u8> block((size_t)4 * std::max<u16>(bps(), HPFS_SECTOR), 0);
    memcpy(block.data(), sector, HPFS_SECTOR);
    QXRC rc = zrvHpfsRead(lsn + 1, 3, block.data() + bps());
    if (rc) return rc;
    // When the sector came from rbuf, the complete block is put back there, so rbuf must have room
    // for all four sectors. A sector passed by the caller is left alone.
    if (sector == rbuf) memcpy(rbuf, block.data(), block.size());
    return dirBlock(block.data(), lsn);
  }
  case HST_BITMAPTAB: {
    std::vector<u8> table((size_t)4 * std::max<u16>(bps(), HPFS_SECTOR), 0);
    memcpy(table.data(), sector, HPFS_SECTOR);
    QXRC rc = zrvHpfsRead(lsn + 1, 3, table.data() + bps());
    if (rc) return rc;
    return zrvHpfsAllocBitmap(table.data(), (u32)table.size(), 5);
  }
  case HST_SPARE: return zrvHpfsSpareSec(sector);
  case HST_SUPER: return zrvHpfsSuperSec(sector);
  case HST_USERID: return uiTab(sector, lsn);
  default: return ZRV_PENDING;
  }
}
