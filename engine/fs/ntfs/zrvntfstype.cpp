// NTFS sector types: recognising MFT records and index blocks, the type
// names and the type list.
#include "engine/fs/ntfs/zrvntfs.h"
#include <cstring>

namespace {

// Recognises NTFS structures by the first bytes of a sector and translates between type codes and
// display names. zrvNtfsIdent looks for the "FILE" or "INDX" signature and accepts it only when
// the header's sizes and offsets agree with the record sizes held in the mode state; recordType
// then picks the kind of MFT record. zrvNtfsStype turns a code back into text, and zrvNtfsTypes
// prints the list of codes. Without mode state, nothing is identified.
struct NtfsType {
  u8          code;
  const char *name;     // 17 characters
};

const NtfsType ntfsTypes[] = {
  {NST_FILE,     "MFT regular File "},
  {NST_DELFILE,  "MFT deleted File "},
  {NST_DIR,      "MFT regular Dir  "},
  {NST_DELDIR,   "MFT deleted Dir  "},
  {NST_EXTFILE,  "MFT 2ndary  File "},
  {NST_EXTDIR,   "MFT 2ndary  Dir  "},
  {NST_GHOST,    "MFT Ghost record "},
  {NST_EMPTY,    "MFT empty record "},
  {NST_BADFIX,   "MFT invalid fixup"},
  {NST_INDX,     "Directory index  "},
  {NST_PASTEND,  "Past last cluster"},
  {NST_FILEDATA, "File data        "},
  {NST_BADSECT,  "Bad sector-area  "},
};

const char *streamNames[16] = {
  "StandardInfo", "AttributeLst", "File Name   ", "Object Id   ", "SecurityDesc", "Volume name ",
  "Volume Info ", "Data Stream ", "Index Root  ", "Index Alloc ", "Alloc Bitmap", "ReparsePoint",
  "ExtAttr Info", "ExtAttr Data", "Property Set", "LoggedUtStrm",
};

// The type of an MFT record header that passed the checks.
u8 recordType(const NTFS_FILE *h, u32 lsn)
{
  // The order of the tests decides the result: a zero sequence number gives the empty type even
  // when the flags say in use, and a record at a sector that maps to no MFT number is a ghost
  // whatever its flags.
  if (h->Sequence.get() == 0) return NST_EMPTY;
  if (zrvNtfsLsn2Mft(lsn) == NTFS_NOREC) return NST_GHOST;
  u16 flags = h->Flags.get();
  bool dir = (flags & NTFS_FILE_DIR) != 0;
  if (!(flags & NTFS_FILE_INUSE)) return dir ? NST_DELDIR : NST_DELFILE;
  // A non-zero base reference marks a continuation of another record; one non-zero part of it is
  // enough.
  bool ext = h->Base.Record.get() != 0 || h->Base.RecordHi.get() != 0 || h->Base.Sequence.get() != 0;
  if (dir) return ext ? NST_EXTDIR : NST_DIR;
  return ext ? NST_EXTFILE : NST_FILE;
}

}  // namespace

QXRC zrvNtfsIdent(u32 lsn, u8 *type, const u8 *s)
{
  if (ntfs == nullptr || type == nullptr || s == nullptr) return ZRV_PENDING;
  u32 bps = zrvNtfsBps();
  if (QxTrLevel >= 70) {
    QxPrint("NTFS ident, start of sector:\n");
    QxDisplHexDump(s, 64);
  }
  // only the first sector is known to be there
  if (memcmp(s, "FILE", 4) == 0) {
    const NTFS_FILE *h = zrvOnDisk<NTFS_FILE>(s, SECTORSIZE);
    u32 count = h->FixupCount.get(), off = h->FixupOffset.get();
    // The fixup count includes the check value itself, hence count - 1: a 1024-byte record has two
    // units, so a count of 3 passes and 4 is refused.
    u32 recBytes = (u32)ntfs->MftRecSize * bps;
    // one fixup per 512-byte unit, whatever the sector size
    if (count > 1 && recBytes / NTFS_UNIT >= count - 1 && off > 31 && off <= bps &&
        h->AttrOffset.get() <= recBytes && h->AllocSize.get() >= h->UsedSize.get() &&
        h->AllocSize.get() == recBytes) {
      *type = recordType(h, lsn);
      return 0;
    }
    // A "FILE" sector that fails the checks ends here with *type left unwritten.
    return ZRV_PENDING;
  }
  if (memcmp(s, "INDX", 4) == 0) {
    const NTFS_INDX *x = zrvOnDisk<NTFS_INDX>(s, SECTORSIZE);
    u32 count = x->FixupCount.get(), off = x->FixupOffset.get();
    if (count > 1 && (u32)ntfs->DirRecSize * bps / NTFS_UNIT >= count - 1 && off <= bps &&
        x->Node.EntriesOffset.get() <= (u32)ntfs->DirRecSize * bps) {
      *type = NST_INDX;
      return 0;
    }
  }
  return ZRV_PENDING;
}

QXRC zrvNtfsStype(const u8 *type, char *name)
{
  if (type == nullptr || name == nullptr) return ZRV_PENDING;
  u8 t = *type;
  // Codes 1 to 16 are a file's attribute streams and 21 to 36 a directory's, both indexing the
  // same names: 8 and 28 each reach entry 7, "Data Stream ".
  if (t >= 1 && t <= 16) {
    snprintf(name, ZST_NAME_SIZE, "FILE %s", streamNames[t - 1]);
    return 0;
  }
  if (t >= 21 && t <= 36) {
    snprintf(name, ZST_NAME_SIZE, "DIR  %s", streamNames[t - 21]);
    return 0;
  }
  for (const NtfsType &nt : ntfsTypes) {
    if (t == nt.code) {
      snprintf(name, ZST_NAME_SIZE, "%s", nt.name);
      return 0;
    }
  }
  // the forms with bit 7 cleared
  for (const NtfsType &nt : ntfsTypes) {
    if ((nt.code & ZST_NOSEARCH) && (t | ZST_NOSEARCH) == nt.code) {
      snprintf(name, ZST_NAME_SIZE, "%s", nt.name);
      return 0;
    }
  }
  return ZRV_PENDING;
}

void zrvNtfsTypes(void)
{
  static const u8 order[] = {NST_FILE, NST_DELFILE, NST_DIR,     NST_DELDIR,  NST_EXTFILE,  NST_EXTDIR,
                             NST_GHOST, NST_EMPTY,  NST_INDX,    NST_PASTEND, NST_FILEDATA, NST_BADSECT};
  QxPrint("\nNTFS specific sector types");
  u32 i = 0;
  // Even positions start a new line, so the types print two to a line.
  for (u8 t : order) zrvSectorTypeInColor((i++ % 2) ? "  " : "\n", t);
  QxPrint("\n");
}
