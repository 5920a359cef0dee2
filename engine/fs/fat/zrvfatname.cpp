// FAT names and paths: the 11-character entry form, names made printable,
// the path lookup from the root, entry references and the volume label.
#include "engine/fs/fat/zrvfat.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

// Converts between path text and 11-character FAT directory entries, and finds entries on disk.
// The path lookup needs an active mode, as it starts at the root held in `fat`; it walks one
// directory per path part and hands back a reference that packs a sector and an entry index, which
// the entry reader unpacks again. The volume label search works from a boot record and a reader
// callback instead, so the same scan serves both an opened store and a probe.
bool zrvValidFatName(const char *text, u32 length)
{
  static const char bad[] = ":;\"|\\=?*<>,+[]/";
  // The length bounds the text, not a terminator: an embedded zero is refused, and a length of 0
  // passes.
  for (u32 i = 0; i < length; i++) {
    if (text[i] == 0 || strchr(bad, text[i]) != nullptr) return false;
  }
  return true;
}

// Fills exactly 11 bytes, blank padded and without a terminator: "readme.md" becomes "README  MD
// ", and "longname1.text" is cut to "LONGNAMETEX".
void zrvFatName2Entry(const char *name, char *entry)
{
  memset(entry, ' ', 11);
  const char *dot = strchr(name, '.');
  size_t base = dot ? (size_t)(dot - name) : strlen(name);
  for (size_t i = 0; i < base && i < 8; i++) entry[i] = (char)toupper((unsigned char)name[i]);
  if (dot) {
    for (size_t i = 0; dot[1 + i] && i < 3; i++) entry[8 + i] = (char)toupper((unsigned char)dot[1 + i]);
  }
}

char *zrvFatVisible(char *text)
{
  for (char *p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c < 0x20 || c == 0x7F) *p = '.';
  }
  return text;
}

// The name buffer needs 13 bytes: 8 + dot + 3 + terminator.
char *zrvFatEntry2Name(const S_FATDIR *entry, char *name)
{
  size_t n = 0;
  size_t end = 8;
  while (end > 0 && entry->Name[end - 1] == ' ') end--;
  for (size_t i = 0; i < end; i++) name[n++] = (char)entry->Name[i];
  if (n > 0 && (u8)name[0] == FAT_DELETED) name[0] = '!';
  size_t extEnd = 3;
  while (extEnd > 0 && entry->Ext[extEnd - 1] == ' ') extEnd--;
  if (extEnd > 0) {
    // A volume label is one 11-character text, so it gets no dot before its last three characters.
    if ((entry->FatAttrib & FAT_ATTR_LABEL) == 0) name[n++] = '.';
    for (size_t i = 0; i < extEnd; i++) name[n++] = (char)entry->Ext[i];
  }
  name[n] = 0;
  // Zero bytes inside the name must go first, since zrvFatVisible stops at the first one.
  for (size_t i = 0; i < n; i++) {
    if (name[i] == 0) name[i] = '.';
  }
  return zrvFatVisible(name);
}

QXRC zrvLsnInf2Entry(u32 ref, S_FATDIR *entry)
{
  u32 bps = zrvFatBps();
  std::vector<u8> sector(bps);
  QXRC rc = zrvtRead(zrvFatStore(), LI2LSN(ref), 1, sector.data());
  if (rc) return rc;
  u32 index = LI2INF(ref);
  // With 512-byte sectors and 32-byte entries, index 15 ends at 512 and passes; 16 is refused.
  if ((index + 1) * sizeof(S_FATDIR) > bps) return ZRV_BAD_VALUE;
  memcpy(entry, sector.data() + index * sizeof(S_FATDIR), sizeof(S_FATDIR));
  return 0;
}

QXRC zrvFatFindPath(bool verbose, const char *path, u32 *result)
{
  if (fat == nullptr) return ZRV_PENDING;
  if (path == nullptr) path = "";
  std::string shown(path);
  char *s = shown.data();
  zrvFatVisible(s);
  if (verbose) QxPrint("RootDirectory LSN : %08X   find path: '%s'\n", fat->Root, shown.c_str());
  // Preset to the root, which is the answer for an empty path; it stays so when the lookup fails,
  // so callers must test the return code.
  if (result) *result = fat->Root;
  while (*path == '\\') path++;
  if (*path == 0) return 0;

  u32 dirLsn = fat->Root;
  std::string rest(path);
  size_t pos = 0;
  while (true) {
    size_t end = rest.find('\\', pos);
    std::string part = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // A single trailing backslash still makes this the last part: "DIR\" gives the entry of DIR,
    // while a doubled one inside the path gives an empty part and 3.
    bool last = end == std::string::npos || end + 1 >= rest.size();
    if (part.empty()) return 3;
    // Only this copy is made printable; the search below uses the part as typed.
    std::string visible(part);
    zrvFatVisible(visible.data());
    u32 count = 0;
    S_SPACE *space = nullptr;
    QXRC rc = zrvDirLsn2Space(dirLsn, &count, &space);
    if (rc) return rc;
    if (verbose) QxPrint("Base DirBlock LSN : %08X%s", dirLsn, "");
    u32 ref = 0;
    S_FATDIR entry;
    bool found = zrvFatDirSpace2Entry(part.c_str(), count, space, &ref, &entry);
    free(space);
    if (!found) {
      if (verbose) QxPrint(" - Search failed   for '%s'\n", visible.c_str());
      return 3;
    }
    if (verbose) QxPrint(" - LsnInf %08X for '%s'\n", ref, visible.c_str());
    if (last) {
      if (result) *result = ref;
      return 0;
    }
    u32 cluster = zrvFatDir2Clust(&entry);
    if ((entry.FatAttrib & FAT_ATTR_DIR) == 0) {
      if (verbose) QxPrint("Object at cluster : %8.8X is not a directory\n", cluster);
      return 3;
    }
    // A ".." entry that leads to the root stores cluster 0, which has no data sectors of its own.
    dirLsn = cluster == 0 ? fat->Root : zrvFatCl2Lsn(cluster);
    pos = end + 1;
  }
}

// Reads one sector at an LSN of the volume.
typedef bool (*LABEL_READ)(const void *ctx, u64 lsn, u8 *sector);

// The label entry of the root directory, read with `read` from a volume
// whose sectors hold `bps` bytes (label: 12 bytes).
static bool rootLabel(const u8 *boot, u32 bps, LABEL_READ read, const void *ctx, char *label)
{
  const S_BOOTR *b = zrvOnDisk<S_BOOTR>(boot, SECTORSIZE);
  label[0] = 0;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  if (b->BytesPerSector.get() != bps) return false;   // the reader reads other sectors
  if (b->SectPerCluster == 0 || b->Signature.get() != 0xAA55) return false;
  u64 lsn;
  u64 sectors;
  // A zero 16-bit FAT size marks FAT32. Otherwise the root follows both FATs: 1 reserved sector, 9
  // per FAT and 224 entries of 512-byte sectors give LSN 19 and 14 sectors.
  if (b->FatSectors16.get() != 0) {
    lsn = (u64)b->ReservedSectors.get() + 2 * (u64)b->FatSectors16.get();
    sectors = (u64)b->RootEntries.get() * 32 / bps;
  } else {
    u32 rootCluster = b->f32.RootCluster.get() & 0x0FFFFFFF;
    if (rootCluster < 2) return false;
    // Data clusters are numbered from 2, so root cluster 2 lies directly behind the second FAT.
    lsn = (u64)b->ReservedSectors.get() + 2 * (u64)b->f32.FatSectors32.get() + (u64)(rootCluster - 2) * b->SectPerCluster;
    sectors = b->SectPerCluster;
  }
  std::vector<u8> sector(bps);
  for (u64 i = 0; i < sectors; i++) {
    if (!read(ctx, lsn + i, sector.data())) return false;
    for (u32 off = 0; off < bps; off += 32) {
      const S_FATDIR *e = zrvOnDisk<S_FATDIR>(sector.data(), sector.size(), off);
      if (e->Name[0] == 0) return false;               // the end of the directory
      // Long-name entries also carry the label bit, so they must be skipped before the label test.
      if (e->Name[0] == FAT_DELETED || e->FatAttrib == FAT_ATTR_LFN) continue;
      if (e->FatAttrib & FAT_ATTR_LABEL) {
        memcpy(label, e->Name, 11);
        label[11] = 0;
        for (int k = 10; k >= 0 && label[k] == ' '; k--) label[k] = 0;
        zrvFatVisible(label);
        return true;
      }
    }
  }
  return false;
}

bool zrvFatRootLabel(const u8 *boot, u32 base, char *label)
{
  struct Where { u32 store; u32 base; } where = {zrvtGetDefaultStore(), base};
  LABEL_READ read = [](const void *ctx, u64 lsn, u8 *sector) {
    const Where *w = (const Where *)ctx;
    // Added in 64 bits so that the sum cannot wrap before the limit check and the narrowing.
    u64 psn = (u64)w->base + lsn;
    return psn < L32_NONE && zrvtReadPsn(w->store, (u32)psn, 1, sector) == 0;
  };
  return rootLabel(boot, zrvtGetSectorSize(where.store), read, &where, label);
}

bool zrvFatVolumeLabel(const ZRV_PROBE *p, char *label, size_t size)
{
  if (p == nullptr || p->boot == nullptr || label == nullptr || size == 0) return false;
  LABEL_READ read = [](const void *ctx, u64 lsn, u8 *sector) {
    const ZRV_PROBE *probe = (const ZRV_PROBE *)ctx;
    return lsn < L32_NONE && probe->read(probe, (u32)lsn, 1, sector) == 0;
  };
  char found[12];
  // On failure the caller's label is left untouched.
  if (!rootLabel(p->boot, p->bps, read, p, found)) return false;
  snprintf(label, size, "%s", found);
  return true;
}
