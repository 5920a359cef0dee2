// HPFS sector identification, the mode's sector types and their names,
// the texts of its sector lookup table error bits.
#include "engine/fs/hpfs/zrvhpfs.h"
#include <cstring>

namespace {

// Recognises HPFS sectors by content and supplies the texts for sector types and error bits.
// zrvHpfsIdent compares signatures one after another, hands deleted structures to deletedType for
// a closer look and finds the bitmap table by its position alone. The type codes it gives are the
// ones typeTable names, and zrvHpfsStype and zrvHpfsTypes both read that table. Error bits are
// separate: zrvHpfsDispError turns them into lines from a table of its own.
struct HpfsType {
  u8          type;
  const char *name;
};

// In the order "types" lists them.
const HpfsType typeTable[] = {
  {HST_FILEDATA,   "File data        "},
  {HST_EADATA,     "EA data          "},
  {HST_ACLDATA,    "ACL data         "},
  {HST_MICROFSD,   "HPFS Micro-FSD   "},
  {HST_SUPER,      "HPFS superblock  "},
  {HST_SPARE,      "HPFS spareblock  "},
  {HST_HOTFIXTAB,  "Hotfix table     "},
  {HST_HOTFIXDAT,  "Hotfix data      "},
  {HST_BADLIST,    "Bad sector list  "},
  {HST_BADSECT,    "Bad sector area  "},
  {HST_DIRBLOCK,   "Directory   block"},
  {HST_SPAREDIR,   "Spare dirblocks  "},
  {HST_DIRBAND,    "Dir-band (free)  "},
  {HST_DIRBANDMAP, "Dir-band bitmap  "},
  {HST_DIRFNODE,   "Directory   Fnode"},
  {HST_DELDIR,     "Deleted Dir Fnode"},
  {HST_FILEFNODE,  "File        Fnode"},
  {HST_DELFILE,    "Deleted FileFnode"},
  {HST_ALLOC,      "Allocation  block"},
  {HST_DELALLOC,   "Deleted All-block"},
  {HST_CPINFO,     "Codepage info    "},
  {HST_CPDATA,     "Codepage data    "},
  {HST_USERID,     "HPFS386 User-id  "},
  {HST_BITMAPTAB,  "Bitmap Tables    "},
  {HST_BITMAP,     "Bitmap data      "},
};

// A deleted fnode or allocation sector, by its contents.
u8 deletedType(u32 lsn, const u8 *sector)
{
  // A deleted signature alone does not tell an fnode from an allocation sector, so both records
  // are laid over the same bytes and their fields are weighed. The strict fnode tests come first.
  const S_FNODE *fn = zrvOnDisk<S_FNODE>(sector, HPFS_SECTOR);
  const S_ALLOC *a = zrvOnDisk<S_ALLOC>(sector, HPFS_SECTOR);
  if (fn == nullptr || a == nullptr) return ZST_UNKNOWN;
  u32 t = zrvHpfsTotal();
  u32 parent = fn->Parent.get();
  // A name with a printable first character and a parent within the volume are required for both
  // kinds of fnode.
  bool named = fn->NameLength != 0 && fn->Name[0] >= 0x20 && parent > 18 && parent <= t;
  if (fn->DirFlag != 1 && named && fn->FreeEntries + fn->UsedEntries == 8 && fn->FirstFree.get() >= 8 &&
      fn->Alloc.Leaf[0].Lsn.get() != 0) {
    // A first relative sector of 0 means a leaf list, anything else a node list, and the LSN sits
    // at a different place in each. An LSN outside the volume makes the sector unknown, with no
    // further test.
    u32 ref = fn->Alloc.Leaf[0].RelSector.get() == 0 ? fn->Alloc.Leaf[0].Lsn.get() : fn->Alloc.Node[0].Lsn.get();
    return ref < t ? HST_DELFILE : ZST_UNKNOWN;
  }
  u32 first = fn->Alloc.Leaf[0].Lsn.get();
  if (fn->DirFlag != 0 && named && fn->FileSize.get() == 0 && fn->FreeEntries == 0 && fn->FirstFree.get() == 0 &&
      first != 0 && first <= t) {
    return HST_DELDIR;
  }
  // An allocation sector stores its own LSN, which serves as the proof. LSN 0 is left out, since a
  // zeroed field would match it.
  if (lsn != 0 && a->ThisLsn.get() == lsn) return HST_DELALLOC;
  return ZST_UNKNOWN;
}

}  // namespace

// *type is written in every case, with ZST_UNKNOWN alongside the result ZRV_PENDING.
QXRC zrvHpfsIdent(u32 lsn, u8 *type, const u8 *s)
{
  // the slot hands over one sector: every record below fits it
  const S_SUPER *super = zrvOnDisk<S_SUPER>(s, HPFS_SECTOR);
  const S_SPARE *spare = zrvOnDisk<S_SPARE>(s, HPFS_SECTOR);
  const S_FNODE *fn = zrvOnDisk<S_FNODE>(s, HPFS_SECTOR);
  const S_CPINF *cpi = zrvOnDisk<S_CPINF>(s, HPFS_SECTOR);
  const S_UITAB *uid = zrvOnDisk<S_UITAB>(s, HPFS_SECTOR);
  u8 t = ZST_UNKNOWN;
  if (super == nullptr || spare == nullptr || fn == nullptr || cpi == nullptr || uid == nullptr) {
    t = ZST_UNKNOWN;
  } else if (memcmp(super->Signature, sg_super, sizeof sg_super) == 0) {
    t = HST_SUPER;
  } else if (memcmp(spare->Signature, sg_spare, sizeof sg_spare) == 0) {
    t = HST_SPARE;
  } else if (memcmp(fn->Signature, sg_fnode, sizeof sg_fnode) == 0) {
    t = fn->DirFlag == 1 ? HST_DIRFNODE : HST_FILEFNODE;
  } else if (memcmp(fn->Signature, sg_fndel, 4) == 0 || memcmp(fn->Signature, sg_fd386, 4) == 0) {
    // This may still yield ZST_UNKNOWN, and the tests further down are then not tried.
    t = deletedType(lsn, s);
  } else if (memcmp(zrvOnDisk<S_DIRBL>(s, HPFS_SECTOR)->Signature, sg_dirbl, 4) == 0) {
    t = HST_DIRBLOCK;
  } else if (memcmp(zrvOnDisk<S_ALLOC>(s, HPFS_SECTOR)->Signature, sg_alloc, 4) == 0) {
    t = HST_ALLOC;
  } else if (memcmp(cpi->Signature, sg_cpinf, 4) == 0) {
    t = HST_CPINFO;
  } else if (memcmp(zrvOnDisk<S_CPDAT>(s, HPFS_SECTOR)->Signature, sg_cpdat, 4) == 0) {
    t = HST_CPDATA;
  } else if (memcmp(uid->Signature, sg_uitab, sizeof sg_uitab) == 0) {
    t = HST_USERID;
  } else if (lsn != 0 && hpfs && hpfs->super && lsn == zrvHpfsSuper()->BitmapTable.get()) {
    // Bitmap tables are matched by the LSN in the superblock, not by a signature. The condition
    // checks that HPFS state and superblock are loaded before it reads that LSN.
    t = HST_BITMAPTAB;
  }
  *type = t;
  return t == ZST_UNKNOWN ? ZRV_PENDING : 0;
}

// The name buffer needs 18 bytes, for 17 characters and the closing zero. It is left untouched
// when the type is not found.
QXRC zrvHpfsStype(const u8 *type, char *name)
{
  u8 t = *type;
  static const char exact[] = "CDZacdfmpsyz";
  // The letters listed are looked up as they stand; other codes get the ZST_NOSEARCH bit first, so
  // they match with or without it. The length leaves out the closing zero of the string, or type 0
  // would count as a listed letter.
  bool plain = memchr(exact, t, sizeof exact - 1) != nullptr;
  u8 want = plain ? t : (u8)(t | ZST_NOSEARCH);
  for (const HpfsType &e : typeTable) {
    bool group = (e.type & ZST_NOSEARCH) != 0;
    if (e.type == want && (plain != group)) {
      strcpy(name, e.name);
      return 0;
    }
  }
  return ZRV_PENDING;
}

void zrvHpfsTypes(void)
{
  QxPrint("\nHPFS specific sector types");
  size_t i = 0;
  // Two types share a row: an even index starts a new line, an odd one follows after two blanks.
  for (const HpfsType &e : typeTable) zrvSectorTypeInColor((i++ % 2) ? "  " : "\n", e.type);
}

// Several bits may be set, and each one found in the table gets its own line, in table order. Bits
// without a text are passed over silently.
void zrvHpfsDispError(u32 flags, const char *lead)
{
  static const struct {
    u32         bit;
    const char *text;
  } texts[] = {
    {HPFS_ERR_SHORTNAME,  "%sFnode shortname does not match name in directory\n"},
    {HPFS_ERR_ROOTFLAG,   "%sDirectory flag not set on root\n"},
    {HPFS_ERR_FNLARGER,   "%sFilesize in Fnode larger than in dir-entry\n"},
    {HPFS_ERR_FNSMALLER,  "%sFilesize in Fnode smaller than in dir-entry\n"},
    {HPFS_ERR_SIZELARGER, "%sFilesize larger than allocated-space\n"},
    {HPFS_ERR_SIZESMALL,  "%sFilesize smaller than allocated-space\n"},
    {HPFS_ERR_CHECKSUM,   "%sIncorrect checksum value\n"},
    {HPFS_ERR_FNODE,      "%sLSN does not point to a valid Fnode\n"},
    {HPFS_ERR_DIRBLOCK,   "%sLSN does not point to a valid Directory block\n"},
    {HPFS_ERR_ALLOC,      "%sLSN does not point to a valid Allocation sector\n"},
    {HPFS_ERR_TOOLARGE,   "%sLSN is too large for current volume\n"},
    {HPFS_ERR_CPINFO,     "%sLSN points to unreadable or corrupted CP-INFO sector\n"},
    {HPFS_ERR_CPDATA,     "%sLSN points to unreadable or corrupted CP-DATA sector\n"},
  };
  if (lead == nullptr) lead = "";
  for (const auto &t : texts) {
    // The table text is the format and lead its one argument, so a percent sign in lead prints as
    // it is.
    if (flags & t.bit) QxPrint(t.text, lead);
  }
}

