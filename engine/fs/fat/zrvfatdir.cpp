// FAT directories: recognising directory clusters, listings with long
// names, one entry in detail, name lookup in a directory, and the search for
// a lost FAT32 root directory.
#include "engine/fs/fat/zrvfat.h"
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Odd and even rows get different colours, so callers pass a running row number.
const char *rowColour(u32 n) { return (n & 1) ? CNC : CNW; }

bool allBytes(const u8 *p, u32 len, u8 value)
{
  for (u32 i = 0; i < len; i++) {
    if (p[i] != value) return false;
  }
  return true;
}

// One ENTRY_BAD rules out the whole cluster as a directory. ENTRY_DAMAGED is put up with, provided
// the cluster also has whole entries.
enum EntryKind { ENTRY_BAD, ENTRY_GOOD, ENTRY_DAMAGED };

// A name that holds characters a name may not hold (forbidden ones,
// control bytes): the entry is damaged, but while its attribute byte has no
// reserved bit set the bytes around the name are still a directory entry,
// and the cluster holding it is still a directory.
bool damagedName(const S_FATDIR *e)
{
  return (e->FatAttrib & 0xC0) == 0;
}

// One entry of a cluster examined as directory data.
EntryKind plausibleEntry(const S_FATDIR *e, u32 *labels)
{
  // The caller keeps the label count across all entries of one cluster. An entry that does not
  // pass as a short name gets a second chance as a long name slot.
  const u8 *raw = (const u8 *)e;
  // An unused entry must be zero throughout; a zero first byte with other data behind it points to
  // something that is not a directory.
  if (raw[0] == 0) return allBytes(raw, 32, 0) ? ENTRY_GOOD : ENTRY_BAD;
  // 32 equal bytes are a fill pattern, not an entry.
  if (allBytes(raw, 32, raw[0])) return ENTRY_BAD;
  if (zrvFatDir2Clust(e) <= fat->MaxCluster && e->FatAttrib != FAT_ATTR_LFN) {
    bool valid = zrvValidFatName((const char *)raw, 11);
    if (valid || damagedName(e)) {
      // The limits are compared as whole packed values: 0x7F9F is 31-12-2043, and 0xBF80 lies just
      // above 23:59:58, which is 0xBF7D. A date of 0 is refused too.
      if (e->Date.get() == 0 || e->Date.get() > 0x7F9F || e->Time.get() > 0xBF80) return ENTRY_BAD;
      // A directory holds at most one volume label, so a second one in the same cluster rules it
      // out.
      if ((e->FatAttrib & FAT_ATTR_LABEL) && ++*labels > 1) return ENTRY_BAD;
      return valid ? ENTRY_GOOD : ENTRY_DAMAGED;
    }
  }
  const S_VFSLOT *s = zrvFatLfnSlot(e);
  u8 id = s->Id;
  // Slots are numbered 1 to 20, and the one with the end of the name has 0x40 added, which gives
  // 0x41 to 0x54. A deleted slot has lost its number to the delete mark.
  bool idOk = (id >= 1 && id <= 20) || (id >= 0x41 && id <= 0x54) || id == FAT_DELETED;
  return s->FatAttrib == FAT_ATTR_LFN && s->Cluster.get() == 0 && s->Type == 0 && idOk ? ENTRY_GOOD : ENTRY_BAD;
}

// Date and time of an entry as "dd-mm-yyyy hh:mm:ss".
void dateTime(char *out, size_t size, u16 date, u16 time)
{
  // Unpacks the FAT bit fields: date 0x5A21 gives 01-01-2025 and time 0x6C20 gives 13:33:00.
  // Seconds are stored in steps of two.
  snprintf(out, size, "%02u-%02u-%04u %02u:%02u:%02u", date & 0x1F, (date >> 5) & 0x0F, 1980 + (date >> 9),
           time >> 11, (time >> 5) & 0x3F, 2 * (time & 0x1F));
}

// Bytes of a name field made printable, exactly `len` characters.
void fieldText(char *out, const u8 *p, u32 len)
{
  // The output needs room for len + 1 characters. Bytes from 0x80 up are kept as they are, since
  // names may hold them.
  for (u32 i = 0; i < len; i++) out[i] = (p[i] < 0x20 || p[i] == 0x7F) ? '.' : (char)p[i];
  out[len] = 0;
}

// The cluster of an entry's EA record, 0 when it has none.
u32 eaCluster(const S_FATDIR *e)
{
  // The same field is the upper half of the cluster number on FAT32 and the EA index on the other
  // types, so FAT32 must leave here first.
  if (fat->FatBits == 32 || e->ClusterHi.get() == 0) return 0;
  u32 rsn = zrvFatEaIndex2Rsn(e->ClusterHi.get());
  if (rsn == 0) return 0;
  u32 lsn = zrvSspaceRsn2Lsn(fat->EaData.Chunks, fat->EaData.Space, rsn);
  return lsn == L32_NONE ? 0 : zrvFatLsn2Cl(lsn);
}

}  // namespace

bool zrvFatIsLfnSlot(const S_FATDIR *e)
{
  // The cluster test keeps out an entry that merely has the attribute value of a slot but points
  // to data.
  return e->FatAttrib == FAT_ATTR_LFN && e->Cluster.get() == 0;
}

// Tells whether a sector belongs to a directory by examining the whole cluster around it. The
// answer for the last cluster examined is kept in fatw, so asking for its sectors one after
// another reads it once. Code that changes what the answer depends on has to clear DirValid, as
// zrvFatFindFat32Roots does.
u8 zrvFatDirClusterType(u32 lsn)
{
  if (fat == nullptr || (s64)lsn <= fatw.ClBase) return ZST_UNKNOWN;
  if (fatw.DirValid && lsn >= fatw.DirFirst && lsn <= fatw.DirLast) {
    // A subdirectory type belongs to the first sector of the cluster; its other sectors are plain
    // directory data. ZST_UNKNOWN holds for all sectors alike.
    if (lsn != fatw.DirFirst && fatw.DirType != ZST_UNKNOWN) return FST_DIRDATA;
    return fatw.DirType;
  }
  u32 data = zrvFatCl2Lsn(2);
  if (lsn < data) return ZST_UNKNOWN;
  u32 cluster = zrvFatLsn2Cl(lsn);
  u32 first = zrvFatCl2Lsn(cluster);
  if (cluster > fat->MaxCluster || first == L32_NONE) return ZST_UNKNOWN;
  u32 bps = zrvFatBps();
  std::vector<u8> buf((size_t)fat->ClustSize * bps);
  // A failed read returns before the cache is filled, so the next call tries the disk again.
  if (zrvtRead(zrvFatStore(), first, fat->ClustSize, buf.data()) != 0) return ZST_UNKNOWN;

  u8 type = FST_DIRDATA;
  u32 labels = 0, good = 0, damaged = 0;
  u32 entries = (u32)(buf.size() / sizeof(S_FATDIR));
  for (u32 i = 0; i < entries; i++) {
    const u8 *raw = buf.data() + i * 32;
    EntryKind kind = plausibleEntry(zrvOnDisk<S_FATDIR>(buf.data(), buf.size(), (size_t)i * 32), &labels);
    if (kind == ENTRY_BAD) {
      type = ZST_UNKNOWN;
      break;
    }
    if (kind == ENTRY_DAMAGED) damaged++;
    else if (raw[0] != 0) good++;
  }
  // damaged names count only beside entries that are whole
  if (type == FST_DIRDATA && damaged > 0 && good == 0) type = ZST_UNKNOWN;
  if (type == FST_DIRDATA && entries >= 2) {
    const S_FATDIR *dot = zrvOnDisk<S_FATDIR>(buf.data(), buf.size());
    // The entries "." and ".." mark the first cluster of a subdirectory. A cluster of 0 in ".."
    // stands for the root as parent, which gives FST_SUBROOT.
    if (memcmp(dot[0].Name, ".          ", 11) == 0 && memcmp(dot[1].Name, "..         ", 11) == 0) {
      type = zrvFatDir2Clust(&dot[1]) != 0 ? FST_SUBDIR : FST_SUBROOT;
    }
  }
  fatw.DirValid = 1;
  fatw.DirFirst = first;
  fatw.DirLast = first + fat->ClustSize - 1;
  fatw.DirType = type;
  if (lsn != first && type != ZST_UNKNOWN) return FST_DIRDATA;
  return type;
}

// Puts the text of one slot, up to 13 characters, in front of what is collected so far, because
// slots are stored with the end of the name first. For "long file name.txt" the first call adds
// "e.txt" and the second puts "long file nam" before it. The buffer must hold FAT_LFN_MAX + 1
// bytes and start as an empty string.
void zrvFatAddLfnSlot(const S_VFSLOT *slot, char *lfn)
{
  char part[14];
  u32 n = 0;
  auto take = [&](const le16 *chars, u32 count) {
    for (u32 i = 0; i < count; i++) {
      u16 u = chars[i].get();
      // A zero ends the name and 0xFFFF fills the rest of the slot; either one also keeps the
      // later fields from being read.
      if (u == 0 || u == 0xFFFF) return false;
      part[n++] = u < 0x20 || u == 0x7F ? '.' : u < 256 ? (char)u : '*';
    }
    return true;
  };
  if (take(slot->Name0, 5) && take(slot->Name1, 6)) take(slot->Name2, 2);
  part[n] = 0;
  size_t have = strlen(lfn);
  if (have + n > FAT_LFN_MAX) return;          // a run longer than 20 slots: the rest is dropped
  // The move includes the closing zero and has to be memmove, as source and target overlap.
  memmove(lfn + n, lfn, have + 1);
  memcpy(lfn, part, n);
}

void zrvFatDirHeader(const char *lead, u32 flag)
{
  char line[80];
  // 0xC4 is the horizontal line character of the PC code page. The line goes below the heading for
  // flag 1 and above it for flag 0, when the heading is repeated under a listing.
  memset(line, 0xC4, 78);
  line[78] = 0;
  if (flag == 0) QxPrint("%s\n", line);
  QxPrint(" %s Date       Time     Attr. Filename     Filesize   %s\n", lead,
          fat && fat->FatBits == 32 ? "        Cluster" : "EA-Clus Cluster");
  if (flag == 1) QxPrint("%s\n", line);
}

void zrvFatShowDirEntry(const S_FATDIR *e, u32 colour)
{
  char when[40];
  char name[9], ext[4];
  char attr[16] = "";
  dateTime(when, sizeof when, e->Date.get(), e->Time.get());
  fieldText(name, e->Name, 8);
  fieldText(ext, e->Ext, 3);
  zrvtrFatAttrib(attr, e->FatAttrib);
  char dot = (e->FatAttrib & FAT_ATTR_LABEL) ? ' ' : '.';
  QxPrint(" %s%s %s %s%c%s", rowColour(colour), when, attr, name, dot, ext);
  // Labels and directories have no meaningful size in the entry, so blanks keep the columns in
  // place.
  bool noSize = (e->FatAttrib & (FAT_ATTR_LABEL | FAT_ATTR_DIR)) != 0;
  if (noSize) QxPrint(" %10s", "");
  else        QxPrint(" %10u", e->FileSize.get());
  u32 ea = eaCluster(e);
  if (fat->FatBits != 32) {
    if (ea) QxPrint(" %s%8X%s", CBY, ea, rowColour(colour));
    else    QxPrint(" %8s", "");
  }
  u32 cluster = zrvFatDir2Clust(e);
  // Cluster 0 is explained by the attribute: a label owns no data, a directory with 0 means the
  // root, and a file with 0 is empty.
  if (cluster)                          QxPrint("%8X", cluster);
  else if (e->FatAttrib & FAT_ATTR_LABEL) QxPrint(" Label 0");
  else if (e->FatAttrib & FAT_ATTR_DIR)   QxPrint(" Root  0");
  else                                    QxPrint(" Empty 0");
  QxPrint("%s\n", CNN);
}

void zrvFatShowVfdEntry(const S_FATDIR *e, const char *lfn, u32 colour)
{
  bool empty = e->CrtDate.get() == 0 && e->CrtTime.get() == 0 && e->AccDate.get() == 0 && (lfn == nullptr || lfn[0] == 0);
  if (empty) return;
  QxPrint("%s             ", rowColour(colour));
  // The value 33 is 01-01-1980, the first date the format can hold, and is treated like a missing
  // date.
  if (e->AccDate.get() != 0 && e->AccDate.get() != 33) {
    QxPrint(" %s\xc0%02u-%02u-%04u %s", CNZ, e->AccDate.get() & 0x1F, (e->AccDate.get() >> 5) & 0x0F,
            1980 + (e->AccDate.get() >> 9), rowColour(colour));
  }
  if (e->CrtDate.get() != 0 && e->CrtDate.get() != 33) {
    QxPrint(" %02u-%02u-%04u", e->CrtDate.get() & 0x1F, (e->CrtDate.get() >> 5) & 0x0F, 1980 + (e->CrtDate.get() >> 9));
  }
  // CrtTimeFine counts in steps of 10 ms, so 50 is shown as 500.
  QxPrint(" %02u:%02u:%02u:%03u", e->CrtTime.get() >> 11, (e->CrtTime.get() >> 5) & 0x3F, 2 * (e->CrtTime.get() & 0x1F),
          (u32)e->CrtTimeFine * 10 % 1000);
  if (lfn && lfn[0]) QxPrint("   %s%s%s", CBW, lfn, rowColour(colour));
  QxPrint("%s\n", CNN);
}

// Lists the entries of all extents in order. Long name slots come before their entry, so their
// text gathers in lfn until the short entry is printed and is then cleared; this also works across
// sector borders. Returns the number of rows.
u32 zrvFatDirectory(u32 count, const S_SPACE *space)
{
  if (fat == nullptr) return 0;
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  u32 perSector = bps / 32;
  bool useList = !(QxaOption(QXA_CUR, 'l') && !QxaOptionYes(QXA_CUR, 'l'));
  std::vector<u8> sector(bps);
  char lfn[FAT_LFN_MAX + 1] = "";
  u32 listed = 0, deleted = 0, zeros = 0;
  bool stop = false;

  QxPrint("\n");
  zrvFatDirHeader("Nr  Sector  ", 1);
  if (useList && zrvInitList(0, "-w", "-d") == 0) zrvSetListPacked(true);
  for (u32 x = 0; x < count && !stop; x++) {
    for (u32 s = 0; s < space[x].size && !stop; s++) {
      if (QxAbort()) {
        stop = true;
        break;
      }
      u64 lsn64 = (u64)space[x].start + s;
      if (lsn64 >= L32_NONE) break;
      u32 lsn = (u32)lsn64;
      if (zrvtRead(store, lsn, 1, sector.data()) != 0) {
        stop = true;
        break;
      }
      for (u32 i = 0; i < perSector; i++) {
        const S_FATDIR *e = zrvOnDisk<S_FATDIR>(sector.data(), sector.size(), (size_t)i * 32);
        // A zero entry normally ends a directory, but here the scan goes on. If a used entry
        // follows, the warning tells how many zero entries lie before it.
        if (e->Name[0] == 0) {
          zeros++;
          lfn[0] = 0;
          continue;
        }
        // Text gathered so far does not belong to a deleted entry. A deleted short entry is still
        // listed, without the long name.
        if (e->Name[0] == FAT_DELETED) {
          deleted++;
          lfn[0] = 0;
        }
        if (zrvFatIsLfnSlot(e)) {
          zrvFatAddLfnSlot(zrvFatLfnSlot(e), lfn);
          continue;
        }
        if (zeros) {
          QxPrint("\nWARNING: %u Invalid ZERO entries, regular 'dir' will not see rest of directory!\n\n", zeros);
          zeros = 0;
        }
        listed++;
        u32 target = zrvFatCl2Lsn(zrvFatDir2Clust(e));
        QxPrint("%s.%03u", rowColour(listed), listed);
        QxPrint(" %8.8X", target);
        zrvFatShowDirEntry(e, listed);
        zrvFatShowVfdEntry(e, lfn, listed);
        lfn[0] = 0;
        // a sector list that is off or full only lists fewer
        if (useList) (void)zrvAdd2List(FAT_REF(lsn, i), 0, 0);
        // The targets of the first two rows become the follow-up sectors for navigation.
        if (listed == 1) nav.down = target;
        if (listed == 2) nav.xtra = target;
      }
    }
  }
  if (listed > 12) zrvFatDirHeader("Nr  Sector  ", 0);
  if (deleted) QxPrint("\n%u entries are for deleted files.\n", deleted);
  return listed;
}

QXRC zrvFatDirDisplay(u32 psn, u8 type)
{
  if (fat == nullptr) return ZRV_PENDING;
  u32 store = zrvFatStore();
  u32 lsn = zrvtPsn2LSN(store, psn);
  u32 count = 0;
  S_SPACE *space = nullptr;
  QXRC rc = 0;
  // The top bit is not part of the comparison, so types that differ in it alone are handled alike.
  type &= 0x7F;
  if (type == FST_SUBDIR || type == FST_SUBROOT) {
    u32 cluster = zrvFatLsn2Cl(lsn);
    if (cluster < 2) {
      QxPrint("Invalid cluster   : %s0x%8.8X%s for directory at LSN 0x%8.8X\n", CBR, cluster, CNN, lsn);
      QxPrint("This could be caused by wrong bootsector values or an\n"
              "incorrect starting sector set for the partition.\n\n");
      return ZRV_INCONSISTENT;
    }
    QxPrint("Subdir cluster nr : %s%8.8X%s\n", CBY, cluster, CNN);
    rc = zrvDirLsn2Space(lsn, &count, &space);
  } else {
    rc = zrvDirLsn2Space(lsn, &count, &space);
  }
  if (rc == 0) zrvFatDirectory(count, space);
  // The extent list belongs to this function after the call; on failure the pointer is still null,
  // which free accepts.
  free(space);
  return rc;
}

// Shows one entry with its long name, its allocation and its extended attributes. The sectors
// before it are read along because a name can take 20 slots and may begin in an earlier sector.
QXRC zrvFatShowDetails(u32 lsn, u32 index)
{
  if (fat == nullptr) return ZRV_PENDING;
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  u32 perSector = bps / 32;
  if (index >= perSector) return ZRV_BAD_VALUE;
  u32 before = lsn >= 2 ? 2 : lsn;            // the two sectors before it may hold slots
  std::vector<u8> buf((size_t)3 * bps);
  QXRC rc = zrvtRead(store, lsn - before, before + 1, buf.data());
  if (rc) {
    QxPrint("\nError reading sector : %s0x%8.8X%s\n", CBR, lsn, CNN);
    // past the end the message names the sector asked for, not the first one read
    if (rc == ZRV_SN_LIMIT) zrvtSetFailedLsn(store, lsn);
    return rc;
  }
  u8 *sector = buf.data() + (size_t)before * bps;
  u8 type = zrvIdentifySector(lsn, sector) & 0x7F;
  if (type != FST_DIRDATA && type != FST_SUBDIR && type != FST_SUBROOT && type != (FST_ROOT & 0x7F)) {
    return ZRV_PENDING;
  }
  const S_FATDIR *all = zrvOnDisk<S_FATDIR>(buf.data(), buf.size());
  // With 16 entries in a sector and two sectors in front, index 3 becomes position 35.
  u32 pos = before * perSector + index;       // the entry among the sectors read
  const S_FATDIR *e = all + pos;

  // Back from the entry over its slots: where the run of slots ends.
  u32 d = 1;
  u32 endPos = pos;
  bool named = false;
  // The bound on pos keeps the walk inside the buffer when the entry is near the start of the
  // volume.
  for (; d <= 20 && d <= pos; d++) {
    const S_FATDIR *s = all + pos - d;
    if (!zrvFatIsLfnSlot(s)) {
      // No slot directly before the entry is normal for a short name; a run that breaks off later
      // lacks its end slot, and the name is then not shown.
      if (d != 1) QxPrint("\nWarning: LFN slot %u, bad terminator\n", d);
      break;
    }
    u8 id = zrvFatLfnSlot(s)->Id;
    // Counting back from the entry, the slots must be numbered 1, 2, 3 and so on. A wrong number
    // gives a warning, but the walk goes on.
    if ((u32)(id & ~0x40) != d) QxPrint("\nWarning: LFN slot %u, bad sequence\n", d);
    endPos = pos - d;
    if (id & 0x40 || d == 20) {
      named = true;
      break;
    }
  }
  char lfn[FAT_LFN_MAX + 1] = "";
  if (named) {
    // the slot the walk ended on holds the end of the name: each next one goes in front
    for (u32 p = endPos; p < pos; p++) zrvFatAddLfnSlot(zrvFatLfnSlot(all + p), lfn);
  }

  char lead[40];
  snprintf(lead, sizeof lead, "DirSec/entry");
  QxPrint("\n");
  zrvFatDirHeader(lead, 1);
  QxPrint("%8.8X/%02u", lsn, index);
  zrvFatShowDirEntry(e, 0);
  zrvFatShowVfdEntry(e, lfn, 0);
  S_FATDIR entry = *e;                        // the buffer is reused below
  // A directory has a size of 0 in its entry yet owns clusters, hence the test of its attribute.
  if (entry.FileSize.get() != 0 || (entry.FatAttrib & FAT_ATTR_DIR)) {
    QxPrint("\n");
    zrvFatShowAlloc(zrvFatDir2Clust(&entry));
  }
  if (fat->FatBits != 32 && entry.ClusterHi.get() != 0) {
    u32 rsn = zrvFatEaIndex2Rsn(entry.ClusterHi.get());
    u32 eaLsn = rsn ? zrvSspaceRsn2Lsn(fat->EaData.Chunks, fat->EaData.Space, rsn) : L32_NONE;
    if (eaLsn != L32_NONE) {
      nav.xtra = eaLsn;
      QxPrint("\n");
      (void)zrvFatEAdataDisplay(eaLsn);   // a display: it shows its own errors
    }
  }
  return 0;
}

// Looks up one short name. False means not found, but also a read error or an abort by the
// operator; ref and entry are written on a match alone, and each may be null.
bool zrvFatDirSpace2Entry(const char *name, u32 count, const S_SPACE *space, u32 *ref, S_FATDIR *entry)
{
  if (fat == nullptr || space == nullptr) return false;
  char want[11];
  zrvFatName2Entry(name, want);
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  std::vector<u8> sector(bps);
  for (u32 x = 0; x < count; x++) {
    for (u32 s = 0; s < space[x].size; s++) {
      if (QxAbort()) return false;
      u64 lsn = (u64)space[x].start + s;
      if (lsn >= L32_NONE || zrvtRead(store, (u32)lsn, 1, sector.data()) != 0) return false;
      for (u32 i = 0; i < bps / 32; i++) {
        const S_FATDIR *e = zrvOnDisk<S_FATDIR>(sector.data(), sector.size(), (size_t)i * 32);
        // Long name slots carry the label bit in their attribute too, so this skips them along
        // with the volume label.
        if (e->FatAttrib & FAT_ATTR_LABEL) continue;
        if (strncasecmp((const char *)e->Name, want, 11) != 0) continue;
        if (ref) *ref = FAT_REF((u32)lsn, i);
        if (entry) *entry = *e;
        return true;
      }
    }
  }
  return false;
}

u32 zrvFatDirUsed(u32 count, const S_SPACE *space)
{
  if (fat == nullptr || space == nullptr) return 0;
  u32 store = zrvFatStore();
  u32 bps = zrvFatBps();
  std::vector<u8> sector(bps);
  u32 used = 0;
  for (u32 x = 0; x < count; x++) {
    for (u32 s = 0; s < space[x].size; s++) {
      u64 lsn = (u64)space[x].start + s;
      // A read error ends the count, and what was counted so far is returned.
      if (lsn >= L32_NONE || zrvtRead(store, (u32)lsn, 1, sector.data()) != 0) return used;
      for (u32 i = 0; i < bps / 32; i++) {
        u8 first = sector[i * 32];
        // Long name slots and labels take up an entry too and are counted.
        if (first != 0 && first != FAT_DELETED) used++;
      }
    }
  }
  return used;
}

bool zrvFatRootCandidate(u32 cluster)
{
  u32 lsn = zrvFatCl2Lsn(cluster);
  if (lsn == L32_NONE) return false;
  // A root directory has no "." and ".." entries, so it shows up as plain directory data; clusters
  // that begin a subdirectory have another type and drop out. Later clusters of a directory look
  // the same as a root, which is why the search also tests for references.
  u8 type = zrvFatDirClusterType(lsn);
  return type == FST_DIRDATA || type == FST_ROOT;
}

u32 zrvFatFindFat32Roots(void)
{
  if (fat == nullptr) return 0;
  // Root and Roots are changed for the length of the search and must be put back; every way out of
  // the loop leads to the lines that do so.
  u32 root = fat->Root, roots = fat->Roots;
  fat->Root = 0;                               // no sector counts as the root area now
  fat->Roots = 0;
  fatw.DirValid = 0;
  QxPrint("\nSearching for possible rootdirectory clusters ...\n\n");
  (void)zrvInitList(0, "-w", "-d");   // a sector list that is off or full only lists fewer
  u32 found = 0;
  u32 previous = 0;
  // The second condition ends the loop if cl wraps to 0.
  for (u32 cl = 2; cl <= fat->MaxCluster && cl >= 2; cl++) {
    if ((cl & 0xFF) == 0 && QxAbort()) break;
    u32 v = zrvFatValue(cl);
    // If entry 7 holds 8, then cluster 8 continues a chain and cannot start the root. This costs
    // no disk read, so it comes before the directory test.
    bool head = previous != cl;                // not the continuation of cluster - 1
    previous = v;
    if (v == 0 || FAT_IS_BAD(v) || !head) continue;
    if (!zrvFatRootCandidate(cl)) continue;
    // A cluster that another one refers to is not the head of a chain. This test comes last, so it
    // is made just for clusters that look like a directory.
    if (zrvFatFindReference(cl) != 0) continue;
    u32 lsn = zrvFatCl2Lsn(cl);
    (void)zrvAdd2List(lsn, 0, 0);   // a sector list that is off or full only lists fewer
    QxPrint("Possible root DIR : %8.8x = LSN: %8.8x\n", cl, lsn);
    found++;
  }
  fat->Root = root;
  fat->Roots = roots;
  // The cached type was found with the root area set to 0 and may not hold for the restored
  // values.
  fatw.DirValid = 0;
  return found;
}
