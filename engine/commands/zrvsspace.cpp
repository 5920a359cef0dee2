// Extent lists (S_SPACE): a file's data as runs of sectors, the translation
// between a file's relative sector numbers and LSNs, reading through the
// list, joining two lists and showing one.
#include "zrvcommands.h"
#include <cstdlib>
#include <cstring>

// An extent list maps a file's relative sectors (RSN) to disk sectors (LSN) by position: each
// extent covers the next size sectors, and a start of L32_NONE marks a sparse run that takes up
// RSNs but has no LSN. Lookup walks the list, subtracting sizes until the RSN falls inside an
// extent. With extents 100+8, sparse+4 and 200+8, RSN 15 becomes 7, then 3, giving LSN 203.
// Reading goes through this lookup; L32_NONE also answers an RSN past the end.
u32 zrvSspaceRsn2Lsn(u32 count, const S_SPACE *space, u32 rsn)
{
  for (u32 i = 0; space != nullptr && i < count; i++) {
    if (rsn < space[i].size) {
      if (space[i].start == L32_NONE) return L32_NONE;   // sparse: no sector
      u64 lsn = (u64)space[i].start + rsn;
      return lsn >= L32_NONE ? L32_NONE : (u32)lsn;
    }
    rsn -= space[i].size;
  }
  return L32_NONE;
}

// The reverse walk adds up the sizes passed, sparse ones included: in a list of 100+8, sparse+4
// and 200+8, LSN 203 gives 12 + 3 = 15.
u32 zrvSspaceLsn2Rsn(u32 count, const S_SPACE *space, u32 lsn)
{
  u64 before = 0;
  for (u32 i = 0; space != nullptr && i < count; i++) {
    if (space[i].start != L32_NONE && lsn >= space[i].start && (u64)lsn < (u64)space[i].start + space[i].size) {
      u64 rsn = before + (lsn - space[i].start);
      return rsn >= L32_NONE ? L32_NONE : (u32)rsn;
    }
    before += space[i].size;
  }
  return L32_NONE;
}

QXRC zrvSspaceReadFilePart(u32 count, const S_SPACE *space, u32 rsn, u32 sectors, u8 *buffer)
{
  u32 store = zrvtGetDefaultStore();
  u32 bps = zrvtGetSectorSize(store);
  // Sectors are looked up one at a time because neighbours may lie in different extents. The
  // buffer must hold sectors * bps bytes; after a failure it keeps those already read.
  for (u32 i = 0; i < sectors; i++) {
    u32 lsn = zrvSspaceRsn2Lsn(count, space, rsn + i);
    QXRC rc = zrvtRead(store, lsn, 1, buffer + (size_t)i * bps);
    if (rc) return rc;
  }
  return 0;
}

// Takes ownership of both lists, even on failure: the caller must not use or free them afterwards,
// and frees the result instead.
QXRC zrvSspaceJoin(u32 count1, S_SPACE *space1, u32 count2, S_SPACE *space2, u32 *count, S_SPACE **space)
{
  *count = 0;
  *space = nullptr;
  if (space1 == nullptr || count1 == 0) {
    free(space1);
    *count = space2 ? count2 : 0;
    *space = space2;
    // An empty first list needs no copy; the second is handed over as it is.
    return 0;
  }
  u64 total = (u64)count1 + (space2 ? count2 : 0);
  // The limit on the total keeps the byte size of the allocation in bounds.
  S_SPACE *joined = total < 0x10000000u ? (S_SPACE *)calloc((size_t)total, sizeof(S_SPACE)) : nullptr;
  if (joined == nullptr) {
    free(space1);
    free(space2);
    return ZRV_ALLOC_ERROR;
  }
  memcpy(joined, space1, (size_t)count1 * sizeof(S_SPACE));
  if (space2) memcpy(joined + count1, space2, (size_t)count2 * sizeof(S_SPACE));
  free(space1);
  free(space2);
  *count = (u32)total;
  *space = joined;
  return 0;
}

void zrvSspaceDisplay(u32 options, u32 count, const S_SPACE *space)
{
  u32 store = zrvtGetDefaultStore();
  u16 bps = zrvtGetSectorSize(store);
  bool clusters = (options & ZRV_SPACE_CLUSTERS) != 0;
  bool info = (options & ZRV_SPACE_INFO) != 0;
  u32 unit = clusters ? zrvtGetClusterSize(store) : 1;
  // A cluster size of 0 would make the division below fail.
  if (unit == 0) unit = 1;
  u64 total = 0;

  QX_TRACE(70, "Options: %8.8x  Chunks: %u, space: %8.8lx\n", options, count, (unsigned long)(uintptr_t)space);
  QxPrint("\nRel%s Extent-size        Data-LSN%s\n", clusters ? "Cluster" : "Sector ",
          info ? "  Index     Info hex  ch" : "");
  for (u32 i = 0; space != nullptr && i < count && !QxAbort(); i++) {
    char line[256] = "";
    u64 rel = total / unit;
    snprintf(line, sizeof line, "%c %08X ", clusters ? 'C' : 'S', (u32)rel);
    zrvtrSizeBps(line, "", space[i].size, bps, "");
    size_t n = strlen(line);
    if (space[i].start == L32_NONE) {
      snprintf(line + n, sizeof line - n, " %s-sparse-%s", CNY, CNN);
    } else {
      snprintf(line + n, sizeof line - n, "  %s%8.8X%s", CBG, space[i].start, CNN);
    }
    QxPrint("%s", line);
    if (info) {
      u8 c = (u8)space[i].info;
      QxPrint("  %8.8x  %8.8x  %s%c%s", space[i].index, space[i].info, CNC, QxPrintSafe(c), CNN);
    }
    QxPrint("\n");
    total += space[i].size;
  }
  // The total is kept in 64 bits and shown as at most FFFFFFFF sectors, not wrapped to a small
  // number.
  zrvSizeBps("\n Total allocation : ", total > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)total, bps, "");
  QxPrint(" in %s%u%s extents\n", CBY, space ? count : 0, CNN);
}
