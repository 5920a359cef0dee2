// OS/2 extended attributes on FAT12/16: the hidden file "EA DATA. SF" in
// the root directory, its index area, EA index to sector translation and
// the display of EA records.
#include "engine/fs/fat/zrvfat.h"
#include <cstdlib>
#include <cstring>
#include <vector>

// Zeroing the struct after the frees makes a second call harmless, and a null Index makes
// zrvFatEaIndex2Rsn answer 0.
void zrvFatEaTerminate(S_FATEA *ea)
{
  free(ea->Space);
  free(ea->Index);
  memset(ea, 0, sizeof *ea);
}

// A volume without a usable EA file still gives rc 0; only a failed allocation is an error. Chunks
// and Space stay set even when the index is rejected, so zrvFatEAdataDisplay can still follow the
// file's extents.
QXRC zrvFatEaInit(S_FATEA *ea)
{
  // Frees what an earlier call left, so the struct must be zeroed or already initialized on entry.
  zrvFatEaTerminate(ea);
  if (fat == nullptr || fat->FatBits == 32) return 0;   // EA indexes are FAT12/16 only
  u32 count = 0;
  S_SPACE *root = nullptr;
  QXRC rc = zrvDirLsn2Space(fat->Root, &count, &root);
  if (rc) return 0;                                     // no root: no EA file
  S_FATDIR entry;
  bool found = zrvFatDirSpace2Entry("EA DATA. SF", count, root, nullptr, &entry);
  free(root);
  if (!found || zrvFatDir2Clust(&entry) < 2) return 0;

  zrvFatAllocChain(zrvFatDir2Clust(&entry), entry.FileSize.get(), nullptr, &ea->Chunks, &ea->Space);
  if (ea->Chunks == 0) return 0;
  u64 fileSectors = 0;
  for (u32 i = 0; i < ea->Chunks; i++) fileSectors += ea->Space[i].size;

  u32 bps = zrvFatBps();
  std::vector<u8> first(bps);
  if (zrvSspaceReadFilePart(ea->Chunks, ea->Space, 0, 1, first.data()) != 0) {
    return 0;                                           // no index: every lookup answers 0
  }
  const S_EAINDEX *hdr = zrvOnDisk<S_EAINDEX>(first.data(), first.size());
  // Table[0] is used as the index area's length in clusters: with 4 sectors per cluster and a
  // value of 2, the area is 8 sectors.
  u64 hdrSectors = (u64)fat->ClustSize * hdr->Table[0].get();
  // The header must describe an index area the file really has, with a map.
  if (memcmp(hdr->Signature, "ED", 2) != 0 || hdrSectors < 2 || hdrSectors > fileSectors ||
      hdrSectors > 0xFFFF) {
    return 0;
  }
  u8 *index = (u8 *)calloc((size_t)hdrSectors, bps);
  if (index == nullptr) return ZRV_ALLOC_ERROR;
  if (zrvSspaceReadFilePart(ea->Chunks, ea->Space, 0, (u32)hdrSectors, index) != 0) {
    free(index);
    return 0;
  }
  // Set only after the whole area was read, so a non-null Index means Map and MapSize are valid
  // too. The struct owns the buffer from here.
  ea->Index = index;
  ea->HdrSectors = (u16)hdrSectors;
  ea->Map = index + 512;
  // Two bytes per map entry, first sector excluded: 8 sectors of 512 bytes give 512 * 7 / 2 = 1792
  // entries.
  u64 mapSize = (u64)bps * (hdrSectors - 1) / 2;
  ea->MapSize = (u16)(mapSize > 0xFFFF ? 0xFFFF : mapSize);
  return 0;
}

// The result is relative to the start of the EA file, not an LSN. Index 300 falls in group 2; with
// Table[2] = 5, a map word of 3 and 4 sectors per cluster it gives (5 + 3) * 4 = 32.
u32 zrvFatEaIndex2Rsn(u16 index)
{
  if (fat == nullptr) return 0;
  const S_FATEA *ea = &fat->EaData;
  if (ea->Index == nullptr || index >= ea->MapSize) return 0;
  const S_EAINDEX *hdr = zrvOnDisk<S_EAINDEX>(ea->Index, SECTORSIZE);
  u32 group = index / 128u;
  if (group >= sizeof hdr->Table / sizeof hdr->Table[0]) return 0;
  // the map is a run of little-endian words
  const le16 *mapWord = zrvOnDisk<le16>(ea->Map, 2u * ea->MapSize, 2u * index);
  if (mapWord == nullptr) return 0;
  return ((u32)hdr->Table[group].get() + mapWord->get()) * fat->ClustSize;
}

void zrvFatDisplayEA(const S_EADATA *record, u32 length)
{
  // One byte longer than the field, which may fill its full width without a terminator.
  char name[sizeof record->Name + 1];
  memcpy(name, record->Name, sizeof record->Name);
  name[sizeof record->Name] = 0;
  zrvFatVisible(name);
  QxPrint("Size of EA data   : %-5u ", record->Size.get());
  QxPrint("for filename: %s%s%s", CBG, name, CNN);
  QxPrint(", EA data index : %u\n", record->Index.get());
  u32 data = length > 30 ? length - 30 : 0;
  zrvEaBlockDisplay("EA data. sf area  : ", record->Data, data);
}

QXRC zrvFatEAdataDisplay(u32 lsn)
{
  if (fat == nullptr) return ZRV_PENDING;
  u32 bps = zrvFatBps();
  u32 store = zrvFatStore();
  std::vector<u8> first(bps);
  QXRC rc = zrvtRead(store, lsn, 1, first.data());
  if (rc) return rc;
  const S_EADATA *rec = zrvOnDisk<S_EADATA>(first.data(), first.size());
  // A Size of 1000 with 512-byte sectors gives 1030 / 512 + 1 = 3 sectors.
  u32 want = ((u32)rec->Size.get() + 30) / bps + 1;
  // Reading by position within the file lets a record continue across extents that are not
  // adjacent on disk.
  u32 rsn = zrvSspaceLsn2Rsn(fat->EaData.Chunks, fat->EaData.Space, lsn);
  std::vector<u8> buf;
  if (rsn != L32_NONE) {
    buf.assign((size_t)want * bps, 0);
    rc = zrvSspaceReadFilePart(fat->EaData.Chunks, fat->EaData.Space, rsn, want, buf.data());
    if (rc) buf.clear();
  }
  if (buf.empty()) buf = first;                         // outside the EA file: this sector only
  u32 length = (u32)rec->Size.get() + 30;
  // Matters after the one-sector fallback: 1030 is cut to 512, so the display stays inside the
  // buffer.
  if (length > buf.size()) length = (u32)buf.size();
  zrvFatDisplayEA(zrvOnDisk<S_EADATA>(buf.data(), buf.size()), length);
  return 0;
}

QXRC zrvFatDispEAindex(const u8 *sector)
{
  const S_EAINDEX *hdr = zrvOnDisk<S_EAINDEX>(sector, SECTORSIZE);
  QxPrint("Nr index clusters : %u\n", hdr->Table[0].get());
  QxPrint("Max used EA index : %u\n", hdr->MaxUsed.get());
  return 0;
}
