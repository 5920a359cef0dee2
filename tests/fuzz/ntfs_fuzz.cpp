// The NTFS mode over one MFT record buffer: fixups, the attribute walk, the
// extents of every attribute (runlists, attribute lists in the record), the
// names, the label walk and the index entries of an index root. Input: a
// 2-byte head (sectors per cluster, record sectors) and the record bytes.
#include "tests/fuzz/fuzz.h"
#include "engine/fs/ntfs/zrvntfs.h"
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = [] {
    FuzzQuietEngine();
    zrvtInitStoreInfo();
    return FuzzStartupBuffers();
  }();
  (void)quiet;
  if (size < 2 || size > 2 + 16 * 512) return 0;
  static ntfs_anchor anchor;
  memset(&anchor, 0, sizeof anchor);
  anchor.ClustSize = 1u << (data[0] % 8);
  anchor.Clusters = 0x100000;
  anchor.MftRecSize = (u16)(1 + data[1] % 8);
  anchor.DirRecSize = 8;
  anchor.MftRecords = 64;
  ntfs = &anchor;
  ntfsw = S_NTFSWORK{};
  ntfsw.Bps = 512;
  ntfsw.MftLsn = 16;
  ntfsw.TotalSectors = 0x100000;

  std::vector<u8> rec(data + 2, data + size);
  rec.resize((size_t)anchor.MftRecSize * 512, 0);
  u32 fix = zrvNtfsFixupStructure(rec.data(), rec.size());
  FUZZ_CHECK(fix == 0 || fix == ZRV_INCONSISTENT || fix < anchor.MftRecSize + 1u);

  zrvNtfsWalkAttrs(rec.data(), rec.size(), NTFS_MAX_ATTRS, [&](const NTFS_AWALK &w) {
    FUZZ_CHECK(w.off + w.len <= rec.size());
    const u8 *v = nullptr;
    u32 vlen = 0;
    if (zrvNtfsAttrValue(rec.data(), rec.size(), w, &v, &vlen)) {
      FUZZ_CHECK(v >= rec.data() && v + vlen <= rec.data() + rec.size());
      if (w.a->Type.get() == NTFS_AT_IDXROOT) zrvNtfsAttribValuePart(rec.data(), rec.size(), NTFS_AT_IDXROOT, v, vlen);
    }
    return true;
  });
  for (u32 type : {(u32)NTFS_AT_DATA, (u32)NTFS_AT_IDXALLOC, (u32)NTFS_AT_ALL}) {
    NTFS_EXTENTS ext;
    zrvNtfsSpAlloc(rec.data(), rec.size(), type, &ext);
    for (u32 i = 0; i < ext.count; i++) {
      const S_SPACE &s = ext.space[i];
      FUZZ_CHECK(s.start == L32_NONE || (s.info & NTFS_RUN_OUTSIDE) || (u64)s.start + s.size <= 0x100000ull * anchor.ClustSize);
    }
    if (ext.resident) FUZZ_CHECK((u64)ext.resOffset + ext.resLength <= rec.size());
  }
  std::string name;
  u32 parent = 0;
  zrvNtfsMft2NameInfo(rec.data(), rec.size(), data[0] & 1, &parent, &name);
  char label[16];
  if (zrvNtfsLabelFromRecord(rec.data(), std::min<size_t>(rec.size(), 1024), label, sizeof label)) {
    FUZZ_CHECK(strlen(label) <= 15);
  }
  // the runlist decoder on the raw bytes
  u32 count = 0;
  S_SPACE *chunks = nullptr;
  zrvNtfsAllocChain(data + 2, (u32)(size - 2), 0, 0, 8, &count, &chunks);
  FUZZ_CHECK(count <= size);
  free(chunks);
  ntfs = nullptr;
  return 0;
}
