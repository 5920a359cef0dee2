// NTFS BOOT.INI: the file's data, found through its MFT record, checked and
// patched where it lies: resident in the record, or in its clusters.
#include "engine/fs/ntfs/zrvntfs.h"
#include <algorithm>
#include <cstring>
#include <vector>

#define NTFS_BOOTINI_MAX (64 * 1024)   // bytes of a BOOT.INI looked at

namespace {

struct Resident {
  NTFS_RECORD *rec;
  u32 offset;
};

[[nodiscard]] QXRC writeResident(void *ctx, const u8 *data, size_t len)
{
  Resident *r = (Resident *)ctx;
  memcpy(r->rec->data() + r->offset, data, len);
  return zrvNtfsWriteFixMft(r->rec);
}

// The file's first sectors, as the extents map them: one read or write per
// run of sectors.
struct Clusters {
  const NTFS_EXTENTS *ext;
  u32 sectors;
};

template <typename F> QXRC eachRun(const Clusters &c, F f)
{
  u32 done = 0;
  for (u32 i = 0; i < c.ext->count && done < c.sectors; i++) {
    const S_SPACE &s = c.ext->space[i];
    u32 n = std::min(s.size, c.sectors - done);
    if (s.start == L32_NONE) return ZRV_INCONSISTENT;   // a sparse run holds no sectors to patch
    QXRC rc = f(s.start, n, (size_t)done * zrvNtfsBps());
    if (rc) return rc;
    done += n;
  }
  return done == c.sectors ? 0 : ZRV_INCONSISTENT;
}

[[nodiscard]] QXRC writeClusters(void *ctx, const u8 *data, size_t)
{
  const Clusters *c = (const Clusters *)ctx;
  return eachRun(*c, [&](u32 lsn, u32 n, size_t at) { return zrvtWrite(zrvNtfsStore(), lsn, n, data + at); });
}

}  // namespace

QXRC zrvNtfsBootIni(u32 lsn, const char *indexText, bool alsoSecond)
{
  QxTraceScope trace("zrvNtfsBootIni");
  NTFS_RECORD rec;
  u8 type = 0;
  QXRC rc = zrvNtfsReadFixMft(lsn, &type, &rec);
  NTFS_EXTENTS ext;
  if (rc == 0 && type != NST_FILE) rc = ZRV_TYPE_MISMATCH;
  if (rc == 0) rc = zrvNtfsSpAlloc(rec.data(), rec.size(), NTFS_AT_DATA, &ext);
  if (rc != 0) {
    QxPrint("\nThe MFT record of BOOT.INI at LSN 0x%8.8X cannot be used\n", lsn);
    return trace.rc(rc);
  }
  if (ext.flags & (NTFS_ATTR_COMPRESSED | NTFS_ATTR_ENCRYPTED) || ext.outside) {
    QxPrint("\nBOOT.INI at LSN 0x%8.8X is compressed, encrypted or outside the volume, not checked\n", lsn);
    return trace.rc(ZRV_INCONSISTENT);
  }
  if (ext.resident) {
    std::vector<u8> data(rec.data() + ext.resOffset, rec.data() + ext.resOffset + ext.resLength);
    Resident where{&rec, ext.resOffset};
    rc = zrvCheckFixBootIniData(data.data(), data.size(), indexText, alsoSecond, writeResident, &where);
    return trace.rc(rc);
  }
  const u32 bps = zrvNtfsBps();
  const size_t bytes = (size_t)std::min<u64>(ext.dataSize, NTFS_BOOTINI_MAX);
  Clusters where{&ext, (u32)((bytes + bps - 1) / bps)};
  std::vector<u8> data((size_t)where.sectors * bps);
  rc = eachRun(where, [&](u32 at, u32 n, size_t off) { return zrvtRead(zrvNtfsStore(), at, n, data.data() + off); });
  if (rc != 0) {
    QxPrint("\nThe data of BOOT.INI cannot be read\n");
    return trace.rc(rc);
  }
  rc = zrvCheckFixBootIniData(data.data(), bytes, indexText, alsoSecond, writeClusters, &where);
  return trace.rc(rc);
}
