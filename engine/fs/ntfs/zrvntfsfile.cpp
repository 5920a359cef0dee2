// NTFS file access for the generic commands: saving a file's data, the
// one-line file description, and the sector lookup table build.
#include "engine/fs/ntfs/zrvntfs.h"
#include "engine/slt/zrvslt.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool isFileType(u8 t)
{
  return t == NST_DIR || t == NST_EXTDIR || t == NST_FILE || t == NST_EXTFILE || t == NST_DELDIR ||
         t == NST_DELFILE || t == NST_GHOST;
}

std::string noNameText(const NTFS_RECORD &rec)
{
  char text[48];
  snprintf(text, sizeof text, "-mft-%8.8x-at-%8.8x-", zrvNtfsRecordNr(rec.data(), rec.size(), rec.lsn), rec.lsn);
  return text;
}

std::string lsnPrefix(u32 lsn)
{
  char text[16];
  snprintf(text, sizeof text, "%8.8X_", lsn);
  return text;
}

}  // namespace

// A record without unnamed data may keep its data in a named stream
// ($Secure's $SDS): saveto saves the unnamed data only, and says so.
static bool namedStreamOnly(const NTFS_RECORD &rec, u32 lsn)
{
  std::string stream;
  u64 size = 0;
  // a damaged record ends the walk; what was found counts
  (void)zrvNtfsWalkAttrs(rec.data(), rec.size(), 64, [&](const NTFS_AWALK &w) {
    if (w.a->Type.get() != NTFS_AT_DATA || w.a->NameLength == 0) return true;
    const u8 *n = rec.data() + w.off + w.a->NameOffset.get();
    for (u32 i = 0; i < w.a->NameLength; i++) {
      u16 c = (u16)(n[2 * i] | n[2 * i + 1] << 8);
      stream += c >= 0x20 && c < 0x7F ? (char)c : '?';
    }
    if (w.a->NonResident) {
      size = zrvOnDisk<NTFS_NONRES>(rec.data(), rec.size(), w.off)->DataSize.get();
    } else {
      size = zrvOnDisk<NTFS_RESIDENT>(rec.data(), rec.size(), w.off)->ValueLength.get();
    }
    return false;
  });
  if (stream.empty()) return false;
  QxPrint("\nThe MFT record at LSN 0x%8.8X has no unnamed data; its data (%llu bytes) is in the\n"
          "named stream '%s', which saveto does not save: nothing saved\n", lsn, (unsigned long long)size,
          stream.c_str());
  return true;
}

QXRC zrvNtfsFileSaveAs(u32 lsn, const char *dirText, const char *newName)
{
  if (ntfs == nullptr) return ZRV_PENDING;
  NTFS_RECORD rec;
  u8 type = 0;
  QXRC rc = zrvNtfsReadFixMft(lsn, &type, &rec);
  if (rc) return rc;
  if (!isFileType(type)) return ZRV_TYPE_MISMATCH;
  const NTFS_FILE *h = zrvNtfsFileHdr(rec.data(), rec.size());
  bool inUse = (h->Flags.get() & NTFS_FILE_INUSE) != 0;
  bool dir = (h->Flags.get() & NTFS_FILE_DIR) != 0;
  NTFS_EXTENTS ext;
  rc = dir ? 0 : zrvNtfsSpAlloc(rec.data(), rec.size(), NTFS_AT_DATA, &ext);
  if (rc == ZRV_INCONSISTENT) {
    // a save that answers 207 has saved the file (its allocation doubtful): here nothing was
    QxPrint("The data of the MFT record at LSN 0x%8.8X cannot be followed (a damaged attribute, runlist or "
            "attribute list): nothing saved\n", lsn);
    return ZRV_FAILED;
  }
  if (rc) return rc;

  const char *given = newName ? newName : "";
  std::string name;
  if (given[0] && given[0] != '-') {
    name = given;
  } else if (zrvNtfsMft2NameInfo(rec.data(), rec.size(), false, nullptr, &name) != 0) {
    name = noNameText(rec);
  } else {
    name = zrvNtfsComponent(name);   // as the paths of the files in it name it
  }
  bool prefixed = QxaOptionYes(QXA_CUR, 'u');
  if (prefixed) name = lsnPrefix(lsn) + name;
  const char *folder = dirText && dirText[0] ? dirText : ".";
  // a name that lands on a file already there (two names that read the
  // same, or one written earlier in this recovery) gets the LSN in front
  if (!dir && !prefixed) {
    std::string target = std::string(folder) + QxPathSeparator() + zrvSafeComponent(name, QxPathSeparator() == '\\');
    if (QxFileExists(target.c_str())) name = lsnPrefix(lsn) + name;
  }
  if (ext.outside) {
    QxPrint("The data of MFT record at LSN 0x%8.8X lies outside the volume, not saved\n", lsn);
    return ZRV_SN_LIMIT;
  }
  if (dir) return zrvSspaceFileSaveAs(0, nullptr, 0, ZRV_NO_FILESIZE, true, folder, name.c_str());
  // an unnamed $DATA of length 0 is an empty file, whatever its named streams hold
  if (!ext.found && namedStreamOnly(rec, lsn)) return ZRV_FAILED;
  if ((ext.flags & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_ENCRYPTED)) && !ext.resident) {
    // the sectors on disk are not the file's contents: no file of them
    QxPrint("The data of MFT record at LSN 0x%8.8X is %s, not saved\n", lsn,
            (ext.flags & NTFS_ATTR_ENCRYPTED) ? "encrypted" : "compressed");
    return ZRV_FAILED;
  }
  if (ext.resident) {
    rc = zrvMemoryFileSaveAs(ext.resLength, rec.data() + ext.resOffset, folder, name.c_str());
  } else {
    // what lies past the initialized size was never written: the file reads zeros there
    rc = zrvSspaceFileSaveAs(ext.count, ext.space, inUse ? 0 : 1, ext.dataSize, false, folder, name.c_str(),
                             ext.initSize);
  }
  return rc;
}

u32 zrvNtfsFileInfo(u32 lsn, const char *selText, char *lead)
{
  if (ntfs == nullptr) return ZRV_PENDING;
  u8 type = 0;
  u32 total = 0, failing = 0, first = 0;
  QXRC rc = zrvNtfsMftLsnCheckAlloc(lsn, "", &type, &total, &failing, &first);
  if (!isFileType(type)) return ZRV_PENDING;
  if (rc != 0 && rc != ZRV_INCONSISTENT && rc != ZRV_SN_LIMIT) return rc;

  ZRV_FILESEL sel;
  if (QXRC bad = zrvFileSelRead(selText, &sel); bad != 0) return bad;   // the command read it already
  bool shortNames = lead && lead[0] == '~';
  std::string path;
  zrvNtfsFindRoot(lsn, false, shortNames, false, &path, nullptr, true);
  u32 percent = zrvFileSelPercentOk(total, failing);
  if (!zrvFileSelMatches(&sel, path.c_str(), percent)) return ZRV_TYPE_MISMATCH;

  NTFS_RECORD rec;
  u8 t2 = 0;
  char start[16] = "";
  if (zrvNtfsReadFixMft(lsn, &t2, &rec) == 0) {
    NTFS_EXTENTS ext;
    (void)zrvNtfsSpAlloc(rec.data(), rec.size(), NTFS_AT_DATA, &ext);   // a damaged runlist shows what was found
    if (ext.count && ext.space[0].start == L32_NONE) snprintf(start, sizeof start, "  sparse");
    else if (ext.count) snprintf(start, sizeof start, "%8X", ext.space[0].start);
    else snprintf(start, sizeof start, "resident");
  }
  char size[64] = "";
  zrvtrS4XiB(size, "", total, zrvNtfsBps(), "");
  QxPrint("%s%s%c %s%3u%%%s %s %s%s%s%s\n", lead ? lead : "", CNM, (char)(type & 0x7F), rc == 0 ? CBG : CBR,
          percent, CNN, start, size, CBY, path.c_str(), CNN);
  if (lead) snprintf(lead, ZRV_FILEINFO_SIZE, "%s", path.c_str());
  return 0;
}

// ---------------------------------------------------------------- SLT build

static u32 addMftFile(u32 lsn, const char *, u32 record)
{
  if (zrvSlTableStatus(nullptr) == ZRV_SLT_STOPPING) return ZRV_QUIT;
  u8 st = 0;
  NTFS_EXTENTS ext;
  QXRC rc = zrvNtfsMftLsn2Alloc(lsn, NTFS_AT_ALL, &st, &ext);
  if (rc == ZRV_INCONSISTENT) {
    zrvSlTableAdd(lsn, ntfs->MftRecSize, st, L32_NONE, 8);
    return 0;
  }
  if (rc == ZRV_ALLOC_ERROR) return rc;
  if (rc) {
    zrvSlTableAdd(lsn, ntfs->MftRecSize, NST_FILE, L32_NONE, 4);
    QxPrint("\nUnexpected error %u on MFT %u at lsn %8.8x\n", rc, record, lsn);
    return 0;
  }
  if ((st == NST_FILE || st == NST_DIR) && ext.count) {
    // runs the decoder flagged are not entered
    u32 kept = 0;
    for (u32 i = 0; i < ext.count; i++) {
      if (!(ext.space[i].info & NTFS_RUN_OUTSIDE)) ext.space[kept++] = ext.space[i];
    }
    zrvSlTableSpaceAdd(kept, ext.space, 0xFF, lsn, 0);
  }
  return 0;
}

QXRC zrvNtfsSltBuild(void *)
{
  if (ntfs == nullptr || ntfs->MftSpace == nullptr) return ZRV_TYPE_MISMATCH;
  u32 total = ntfsw.TotalSectors;
  u32 end = zrvNtfsCl2Lsn(ntfs->Clusters);
  if (end < total) zrvSlTableAdd(end, total - end, NST_PASTEND, L32_NONE, 0);
  zrvSlTableAdd(total, 1, ZST_BOOT, L32_NONE, 0);
  if (total < L32_NONE - 1) zrvSlTableAdd(total + 1, SLT_OPEN, ST_SLT_END, L32_NONE, 0);
  return zrvNtfsMftItterator(addMftFile, 0, NTFS_NOREC);
}

void zrvNtfsDispError(u32 bits, const char *lead)
{
  if (lead == nullptr) lead = "";
  if (bits & 8) QxPrint("%sMFT record is damaged, bad fixup value in last 2 bytes\n", lead);
  else if (bits & 4) QxPrint("%sMFT record might be damaged, unknown sector type\n", lead);
}
