// QUERY values, the disk allocation map and the status line (zrvquery.h).
#include "engine/core/zrv.h"
#include "engine/core/zrvquery.h"
#include "engine/core/zrvhooks.h"
#include <cctype>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- status line

const char *zrvtCurrentFsName(void) { return zrva->SINF ? zrva->SINF->fsname : "FDISK"; }

// Prints two lines: first the store, object, drive, mode and time, then the return code with the
// navigation sectors. Without a current object in SINF, the default store's own object supplies
// the drive and disk number.
void zrvQxPrintStatusLine(QXRC rc)
{
  u32 store = zrvtGetDefaultStore();
  const S_OBJINFO *obj = zrva->SINF ? zrva->SINF : &sti[store].obj;
  char ro[16];
  zrvtGetReadOnly(store, ro);
  char drive[sizeof obj->drive];
  zrvVisibleName(drive, sizeof drive, obj->drive);

  char object[128];
  int width = 18;
  int n = snprintf(object, sizeof object, " Store %s%u%s : ", CNG, store, CNN);
  if (obj->disknr != 0) {
    snprintf(object + n, sizeof object - n, "%sDisk : %s%u%s PartId %2.2hu = ",
             zrvDid2DiskType(obj->disknr) == 'v' ? "Virt" : "Phys", CNC, obj->disknr, CNN, obj->partid);
    // The disk text is longer than the other kinds, so the drive column shrinks from 18 to 2 to
    // make up for it.
    width = 2;
  } else {
    const char *kind = "Image  : ";
    // The first match decides: "C:" is a volume, "/dev/sda" a device, and a leading dash, blank or
    // empty name is unused. Whatever remains keeps the image label.
    if (isalpha((u8)drive[0]) && drive[1] == ':' && drive[2] == 0) kind = "Volume : ";
    else if (strncmp(drive, "/dev/", 5) == 0) kind = "Device : ";
    else if (drive[0] == '-' || drive[0] == ' ' || drive[0] == 0) kind = "Unused : ";
    snprintf(object + n, sizeof object - n, "%s", kind);
  }
  // the lookup table's state while there is one, else the time
  char when[32];
  if (zrvHookSltStatusText(when)[0] == 0) zrvNowText(when, sizeof when, "%d%m%y-%H%M%S");
  char fsname[sizeof obj->fsname + 1];
  zrvVisibleName(fsname, sizeof fsname, zrvtCurrentFsName());
  QxPrint("\n%s%s%s%-*s%s    mode=%s%-8.8s%s  %s\n", ro, object, CNG, width, drive, CNN,
          CNM, fsname, CNN, when);

  char enter[16];
  // L32_NONE is no sector to go to, so the Enter key is labelled with the table page instead of a
  // hexadecimal number.
  if (nav.down == L32_NONE) snprintf(enter, sizeof enter, "SLT-page");
  else snprintf(enter, sizeof enter, "%08X", nav.down);
  QxPrint("RC:%s%-6u%s <Enter> : %s%s%s u=%s%08X%s x=%s%08X%s this=%s%08X%s  Base=%s%08X%s\n",
          CBR, rc, CNN, CBY, enter, CNN, CNC, nav.up, CNN, CNC, nav.xtra, CNN,
          CNC, nav.thisLsn, CNN, CNC, zrvtLSN2Psn(store, 0), CNN);
}

// --------------------------------------------------------------- query values

const char *zrvQueryUsage[] = {
  "Usage: QUERY info-specifier [disk, partition or freespace-nr; or 0 for highest]",
  "",
  " Note: All values are ROUNDED DOWN to fit a 16-bit integer value!\n",
  "",
  " Without parameters, a compact partition list is shown (like 'part -C -m')",
  "",
  " PArts    nr of partitions   FRee     freespace exists   DIsks    nr of disks",
  " PValid   0 = valid pid      FValid   0 = valid fsp-id   DValid   0 = valid disk",
  " PLet     driveletter        FId      freespace id       DBmgr    1 = has BMGR",
  " PPrim    1 = primary        FDisk    disknr             DCyls    cylinders",
  " PType    partition type     FType    freespace type     DHeads   heads",
  " PCyls    nr of cylinders    FPrim    1 = primary fits   DSects   sectors",
  " PFirst   first cylinder     FLog     2 = logical fits   DPrim    nr primaries",
  " PEnd     last  cylinder     FCyls    nr of cylinders    DLog     nr logicals",
  " PHeads   heads              FFirst   first cylinder     DTotal   nr partitions",
  " PSects   sectors            FEnd     last  cylinder     DKiB     cylinder KiB",
  " PKiB     size in KiB        FHeads   heads              DMiB     size in MiB",
  " PMiB     size in MiB        FSects   sectors            DGiB     size in GiB",
  " PGiB     size in GiB        FKiB     size in KiB        DFree    nr freespaces",
  " PDisk    disknr             FMiB     size in MiB        DFKiB    free in KiB",
  " P-clus   sectors/cluster    FGiB     size in GiB        DFMiB    free in MiB",
  " PInfo    FS letter (upper)  POk      0 = clean FS       DFGiB    free in GiB",
  " PBootini BOOT.INI check     Lvm      1 = LVM present",
  "",
  " MKiB     MMiB     MGiB      smallest filesystem size",
  " GKiB     GMiB     GGiB      grabable: size minus the smallest size",
  " UKiB     UMiB     UGiB      used space     XKiB XMiB XGiB  maximum free space",
  "",
  " Cyls     Heads    Sects     geometry of the current object",
  " Version  VMinor             major and minor version number",
  nullptr
};

// Counts with 512-byte sectors, 2 to a KiB, and the integer division rounds down: 5000 sectors are
// 2 MiB. An unknown unit gives 0.
static u32 sizeIn(u32 sectors, char unit)
{
  switch (unit) {
  case 'K': return sectors / 2;
  case 'M': return sectors / 2048;
  case 'G': return sectors / 2097152;
  default:  return 0;
  }
}

static bool isSizeUnit(char c) { return c == 'K' || c == 'M' || c == 'G'; }

// The value of a partition or free-area item (second letter c, third c3).
static bool areaValue(const S_PARTINFO *p, char c, char c3, u32 *value)
{
  // A cylinder size of 0 becomes 1 to keep the divisions below valid.
  u32 cyl = p->cylSize ? p->cylSize : 1;
  switch (c) {
  // Counts every cylinder the area touches, partly used ones included. With 16065 sectors a
  // cylinder, sectors 63 to 32129 run from cylinder 0 to 1 and give 2.
  case 'C': *value = p->lastPsn / cyl - p->basePsn / cyl + 1; return true;
  case 'F': *value = p->basePsn / cyl; return true;
  case 'E': *value = p->lastPsn / cyl; return true;
  case 'H': *value = p->geoHeads; return true;
  case 'S': *value = p->geoSectors; return true;
  case 'K': case 'M': case 'G': *value = sizeIn(p->sectors, c); return true;
  case 'D': *value = p->disknr; return true;
  default: (void)c3; return false;
  }
}

static S_PARTINFO *lastFreeOf(u16 disk)
{
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  S_PARTINFO *last = nullptr;
  for (S_PARTINFO *f = d ? d->freeHead : nullptr; f != nullptr; f = f->freeLink) last = f;
  return last;
}

// A typed call of a command on the partition id, quiet as a query is.
[[nodiscard]] static u32 runOnPartition(const char *word, u16 pid, const char *options)
{
  char id[8];
  snprintf(id, sizeof id, "%hu", pid);
  const char *values[] = {id};
  // A pid of 0 runs the command without a partition argument, which is how bootini is called
  // below.
  return zrvRunTyped(word, values, pid ? 1 : 0, options, 0);
}

// An item of a disk: "D" and its second letter, the size unit of "DF" third.
static u32 diskValue(const S_DISKINFO *d, char c2, char c3)
{
  switch (c2) {
  case 'B': return d->bmgrPsn != ZRV_NO_BMGR ? 1 : 0;
  case 'C': return d->cylinders;
  case 'H': return d->heads;
  case 'S': return d->sectors;
  case 'P': return d->primaries;
  case 'L': return d->partitions - d->primaries;
  case 'T': return d->partitions;
  // DKiB is the size of one cylinder, not of the disk: 16065 sectors give 8032. The M and G items
  // do use the disk size.
  case 'K': return d->cylSize / 2;
  case 'M': case 'G': return sizeIn(d->disksects, c2);
  // A bare DF counts the free areas; a unit as third letter turns it into their total size.
  case 'F': return isSizeUnit(c3) ? sizeIn(d->freeSectors, c3) : d->freeAreas;
  default: return 0;
  }
}

// An item of partition `pid`: "P" and its second letter.
static u32 partValue(const S_PARTINFO *p, u16 pid, char c2, char c3)
{
  u32 value = 0;
  switch (c2) {
  // The drive letter is returned as its character code, so C gives 67.
  case 'L': value = (u8)zrvPartInfoDrive(p)[0]; break;
  case 'P': value = p->primary ? 1 : 0; break;
  case 'T': value = p->entry.type; break;
  case '-': value = p->scluster; break;
  case 'I': value = (u8)toupper((u8)p->fsform[0]); break;
  case 'O':
    // The command has to run before FsDirty is read. A nonzero return code is the answer itself,
    // and the dirty state counts only after a 0.
    value = runOnPartition("part", pid, "-q");
    if (value == 0) value = zrva->FsDirty;
    break;
  case 'B':
    // The check runs only for a primary partition whose mode lists boot types; for others the
    // answer stays 0. The bootini command follows only when part returned 0, and a final code of
    // 232 is reported as 0.
    if (p->primary && zrvModeFor(p->fsform) && zrvModeFor(p->fsform)->bootIniTypes[0] != 0) {
      value = runOnPartition("part", pid, "-q");
      if (value == 0) value = runOnPartition("bootini", 0, nullptr);
      if (value == 232) value = 0;
    }
    break;
  default: areaValue(p, c2, c3, &value); break;
  }
  return value;
}

// The first letter chooses the group, the second the item and, for DF, the third the unit. The
// result is limited to 16 bits, printed with the object it belongs to, and returned. Bad numbers
// and unknown items return early with their own codes and print no value line.
u32 zrvQueryValue(const char *item, const char *numberText)
{
  char c1 = (char)toupper((u8)item[0]);
  // Each letter is read only if the one before it was not the terminator, so a one-letter item is
  // never read past its end.
  char c2 = c1 ? (char)toupper((u8)item[1]) : 0;
  char c3 = c2 ? (char)toupper((u8)item[2]) : 0;
  u32 parsed = 0;
  if (QxaArgNumber(numberText, QXA_CLASS_OPTION, 0xFFFFFFFFu, &parsed) != 0) return ZRV_BAD_VALUE;
  // a number past 16 bits is past the highest as 0xFFFF is
  u16 n = parsed == 0 ? 99 : parsed > 0xFFFF ? 0xFFFF : (u16)parsed;
  // A number of 0 has become 99 by now, and the limits below bring it down to the highest disk or
  // partition: with 2 disks, 0 and 99 both select disk 2.
  u16 disks = zrvPartitionableDisks();
  u16 parts = zrvPartitions();
  u32 value = 0;
  enum { NONE, DISK, PART, FREE } on = NONE;
  u16 onDisk = 0;

  switch (c1) {
  case 'D': {
    if (c2 == 'V') {
      // Validity is judged before n is limited; afterwards every number past the end would look
      // valid. With 2 disks, 3 gives 1 (invalid), and the line then names disk 2.
      value = (n >= 1 && n <= disks) ? 0 : 1;
      if (n > disks) n = disks;
      on = DISK;
      break;
    }
    // strchr also finds the terminating zero, so an empty second letter must be caught before it.
    // Letters outside the set fall back to the number of disks.
    if (c2 == 'I' || !c2 || !strchr("BCHSPLTKMGF", c2)) {
      value = disks;
      break;
    }
    if (n > disks) n = disks;
    on = DISK;
    const S_DISKINFO *d = zrvGetDiskInfo(n);
    if (d != nullptr) value = diskValue(d, c2, c3);
    break;
  }
  case 'P': {
    if (c2 == 'V') {
      value = (n >= 1 && n <= parts) ? 0 : 1;
      if (n > parts) n = parts;
      on = PART;
      onDisk = zrvGetPartInfo(n) ? zrvGetPartInfo(n)->disknr : 0;
      break;
    }
    if (c2 == 'A' || !c2 || !strchr("LPTCFEHSKMGD-IOB", c2)) {
      value = parts;
      break;
    }
    if (n > parts) n = parts;
    on = PART;
    S_PARTINFO *p = zrvGetPartInfo(n);
    // Without a partition the value stays 0, and the line is still printed.
    if (p == nullptr) break;
    onDisk = p->disknr;
    value = partValue(p, n, c2, c3);
    break;
  }
  case 'F': {
    S_PARTINFO *f = nullptr;
    // Free areas are addressed through partitions. A number up to the partition count selects the
    // area linked to that partition; a higher one selects the last area of disk n - parts. With 5
    // partitions and 2 disks, 7 means the last area on disk 2, and so does 99 once limited. In
    // that second case n becomes the area's own id for the output.
    if (n <= parts) {
      S_PARTINFO *p = zrvGetPartInfo(n);
      f = p ? p->freeLink : nullptr;
    } else {
      u16 disk = (u16)(n - parts);
      if (disk > disks) disk = disks;
      f = lastFreeOf(disk);
      if (f) n = f->id;
    }
    on = FREE;
    if (f == nullptr) QxPrint("There is no freespace area with id %02hu\n", n);
    else onDisk = f->disknr;
    switch (c2) {
    case 'V': value = f ? 0 : 1; break;
    case 'I': value = f ? f->id : 0; break;
    case 'T': value = f ? f->entry.type : 0; break;
    case 'P': value = f ? (f->entry.type & 0x01) : 0; break;
    // The class bit is passed on unshifted, so a match reads 2, as the usage text says.
    case 'L': value = f ? (f->entry.type & 0x02) : 0; break;
    default:
      if (f == nullptr || !areaValue(f, c2, c3, &value)) value = 0;
      break;
    }
    break;
  }
  case 'M': case 'G': case 'U': case 'X': {
    if (!isSizeUnit(c2)) {
      QxShowTxt(zrvQueryUsage);
      return ZRV_QUERY_USAGE;
    }
    if (n > parts) n = parts;
    on = PART;
    S_PARTINFO *p = zrvGetPartInfo(n);
    if (p == nullptr) break;
    onDisk = p->disknr;
    // Opening the partition comes first, because the sizes below are read from zrva after it.
    if (u32 openRc = runOnPartition("part", n, "-q -a"); openRc != 0) {
      value = openRc;                    // no mode values to size it from
      break;
    }
    // An unknown minimum counts as the full size, which leaves nothing grabable.
    u32 minSize = zrva->FsMinSize ? zrva->FsMinSize : p->sectors;
    u32 sectors = 0;
    switch (c1) {
    case 'M': sectors = minSize; break;
    // The comparisons here and in the next case keep the unsigned subtraction from wrapping. For
    // 1000000 sectors with a minimum of 500000 and 600000 free, GMiB is 244 and UMiB is 195.
    case 'G': sectors = p->sectors > minSize ? p->sectors - minSize : 0; break;
    case 'U': sectors = p->sectors > zrva->FsFreeSpace ? p->sectors - zrva->FsFreeSpace : 0; break;
    case 'X': sectors = zrva->FsFreeSpace; break;
    }
    value = sizeIn(sectors, c2);
    break;
  }
  case 'C': value = zrvtGeoCylinders(zrvtGetDefaultStore()); break;
  case 'H': value = zrvtGeoHeads(zrvtGetDefaultStore()); break;
  case 'S': value = zrvtGeoSectors(zrvtGetDefaultStore()); break;
  case 'L': value = zrva->lvmPresent; break;
  case 'V': {
    unsigned major = 0, minor = 0;
    sscanf(ZRV_VERSION, "%u.%u", &major, &minor);
    value = c2 == 'M' ? minor : major;
    break;
  }
  default:
    QxShowTxt(zrvQueryUsage);
    return ZRV_QUERY_USAGE;
  }

  // rounded down to fit 16 bits, as the usage says: a larger value is the
  // largest, never what is left of it past bit 15
  u16 v = value > 0xFFFF ? 0xFFFF : (u16)value;
  QxPrint("Value %s%11.11s%s : 0x%4.4hx = %s%4hu%s", CBY, item, CNN, v, CBC, v, CNN);
  if (on != NONE) {
    QxPrint("  on %s %s%hu%s", on == DISK ? "disk" : on == FREE ? "freespace area" : "partition",
            CBG, n, CNN);
    if (on != DISK) QxPrint(", disknumber: %s%hu%s", CBM, onDisk, CNN);
  }
  QxPrint("\n");
  return v;
}

// ------------------------------------------------------------------ disk map

#define MAP_MIN_WIDTH 72
#define MAP_LINE_MAX  3996

// The type test leaves out entries of the array that are not partitions.
static bool onDisk(const S_PARTINFO *p, u16 disk) { return p->disknr == disk && p->pitype == ZRV_PI_PARTITION; }

// Gives each disk its map width and each box its columns; the line functions below depend on both.
// A box gets four fixed columns plus its share of the rest by sizeClass, and the widest box takes
// up what rounding leaves over.
void zrvCalcRelativeSizes(void)
{
  u16 disks = zrvPartitionableDisks();
  u32 width = zrva->dispWidth ? zrva->dispWidth : 80;
  u32 step = 1;
  // Splits the columns beyond 72 among the other disks: width 80 with 3 disks gives a step of 4.
  if (disks > 1 && width > MAP_MIN_WIDTH) step = (width - MAP_MIN_WIDTH) / (disks - 1u);
  for (u16 dn = 1; dn <= disks; dn++) {
    S_DISKINFO *d = &zrvDiskInfo[dn];
    u32 sum = 0;
    u16 frees = 0, partCount = 0;
    for (S_PARTINFO *f = d->freeHead; f != nullptr; f = f->freeLink) {
      sum += f->sizeClass;
      frees++;
    }
    for (u16 i = 0; i < zrvNrPart; i++) {
      if (!onDisk(&zrvPartInfo[i], dn)) continue;
      sum += zrvPartInfo[i].sizeClass;
      partCount++;
    }
    d->mapSum = (u16)(sum > 0xFFFF ? 0xFFFF : sum);
    d->mapFrees = frees;
    d->mapParts = partCount;

    u32 w = width - 1;
    for (u16 other = 1; other <= disks; other++) {
      // Every larger disk narrows this one by a step, never below 72. At width 80, three disks of
      // different size get 79, 75 and 72 columns.
      if (other != dn && zrvDiskInfo[other].disksects > d->disksects && w > MAP_MIN_WIDTH) {
        w = w - step < MAP_MIN_WIDTH ? MAP_MIN_WIDTH : w - step;
      }
    }

    // Overhead: 4 columns a box, 3 for the margin and the two outer sides;
    // a track-0 area in front is drawn one column wide.
    S_PARTINFO *first = d->freeHead;
    bool track0 = first != nullptr && first->entry.type == ZRV_FS_TRACK0;
    u32 overhead = 4u * (frees + partCount) + 3;
    // The track-0 box was counted with four columns but takes one.
    if (track0) overhead -= 3;
    u32 left = w > overhead ? w - overhead : 0;
    u32 boxesRoom = w - 3;

    S_PARTINFO *widest = nullptr;
    for (S_PARTINFO *f = d->freeHead; f != nullptr; f = f->freeLink) {
      if (f == first && track0) continue;
      // The free area is chosen by sizeClass, the partition further down by sectors, and on equal
      // classes the partition wins.
      if (widest == nullptr || f->sizeClass > widest->sizeClass) widest = f;
    }
    S_PARTINFO *widestPart = nullptr;
    for (u16 i = 0; i < zrvNrPart; i++) {
      S_PARTINFO *p = &zrvPartInfo[i];
      if (onDisk(p, dn) && (widestPart == nullptr || p->sectors > widestPart->sectors)) widestPart = p;
    }
    if (widestPart != nullptr && (widest == nullptr || widestPart->sizeClass >= widest->sizeClass)) {
      widest = widestPart;
    }
    u32 used = 0;
    auto give = [&](S_PARTINFO *r) {
      if (r == first && track0) r->mapCols = 1;
      else r->mapCols = (u16)(4 + (sum ? left * r->sizeClass / sum : 0));
      // The widest box stays out of the sum, so it must be chosen before the first call.
      if (r != widest) used += r->mapCols;
    };
    for (S_PARTINFO *f = d->freeHead; f != nullptr; f = f->freeLink) give(f);
    for (u16 i = 0; i < zrvNrPart; i++) {
      if (onDisk(&zrvPartInfo[i], dn)) give(&zrvPartInfo[i]);
    }
    if (widest != nullptr) {
      // In the example above, 76 columns minus 25 used leave 51, so the box of 50 grows by one and
      // the right side lines up. If the remainder is smaller than its share, the map is widened
      // instead.
      if (boxesRoom > used && boxesRoom - used >= widest->mapCols) {
        widest->mapCols = (u16)(boxesRoom - used);
      } else {
        w = used + widest->mapCols + 3;
      }
    }
    d->mapWidth = (u16)w;
  }
}

// The background colour class of a partition type: a table of its own, the
// colours group types by kind, not by the mode that reads them.
static u8 typeBackground(const S_PARTINFO *p)
{
  const ZRV_MODE_OPS *mode = zrvModeFor(p->fsform);
  if (mode != nullptr && mode->mapColour != 0) return mode->mapColour;
  u8 t = p->entry.type;
  // Below 0x20 the hidden bit is dropped, so 0x17 gets the colour of 0x07.
  if (t < 0x20) t &= (u8)~0x10;
  switch (t) {
  case 0x87: case 0xC7: return 1;
  case 0x07: return 4;
  case 0x01: case 0x04: case 0x06: case 0x0E: case 0x86: case 0xC6: return 2;
  case 0x0A: return 3;
  case 0x02: case 0x03: case 0x42: case 0x82: case 0x83: case 0xEE: return 4;
  case 0x0B: case 0x0C: case 0x35: case 0x84: case 0xEB: case 0xFE: return 6;
  default: return 5;
  }
}

static std::string repeat(char c, int count)
{
  // A negative count must give an empty string, as the cast to size_t would make it huge. Callers
  // pass differences such as width - shown - 1 unchecked.
  return count > 0 ? std::string((size_t)count, c) : std::string();
}

// Text cut or padded to exactly `width` columns.
static std::string fit(const char *text, int width)
{
  if (width <= 0) return std::string();
  char vis[128];
  zrvVisibleName(vis, sizeof vis, text);
  std::string s(vis);
  if ((int)s.size() > width) s.resize((size_t)width);
  return s + repeat(' ', width - (int)s.size());
}

static std::string partText(const S_PARTINFO *p, u16 row, int width)
{
  char t[128] = "";
  switch (row) {
  case 0: snprintf(t, sizeof t, "%02u", p->id); break;
  case 1: zrvSizeMb((u16)width, p->sectors, p->bps, t); break;
  case 2: snprintf(t, sizeof t, "%s", zrvPartInfoDrive(p)); break;
  case 3: snprintf(t, sizeof t, "%s", p->label); break;
  case 4: snprintf(t, sizeof t, "%s", p->fsform); break;
  case 5: snprintf(t, sizeof t, "%02x", p->entry.type); break;
  case 6: zrvSizeMb((u16)width, p->osFree, p->bps, t); break;
  case 7: {
    const char *dev = zrvDiskDevName(p->disknr);
    char full[128];
    // A primary with partnr 0 becomes number 1; logicals are numbered past the four MBR entries,
    // so tablenr 1 becomes 5.
    snprintf(full, sizeof full, "%s%u", dev ? dev : "", p->primary ? p->partnr + 1u : p->tablenr + 4u);
    size_t len = strlen(full);
    // Keeps the tail when the name is too long, so the number stays visible: "/dev/sda1" in 6
    // columns is "v/sda1".
    snprintf(t, sizeof t, "%s", (int)len > width ? full + len - width : full);
    break;
  }
  default: break;
  }
  return fit(t, width);
}

void zrvAddDiskMapFree(std::string &line, const S_PARTINFO *area, u16 row, char)
{
  if (area == nullptr || area->mapCols == 0) return;
  line += ansi[0x57];
  if (area->mapCols > 1) {
    char t[64] = "";
    // The leading blank and the closing bar take the other two columns. A one-column area, such as
    // track 0, is a single coloured blank without text.
    int width = area->mapCols - 2;
    switch (row) {
    case 0: snprintf(t, sizeof t, "%02u", area->id); break;
    case 1: case 6: zrvSizeMb((u16)width, area->sectors, area->bps, t); break;
    case 4: snprintf(t, sizeof t, "%s", zrvFreeSpaceDescription(area->entry.type)); break;
    default: break;
    }
    line += " ";
    line += ansi[(row & 1) ? 0x5F : 0x5E];
    line += fit(t, width);
    line += ansi[0x57];
    line += "\xB3";
  } else {
    line += " ";
  }
  line += CNN;
}

static void addFree(std::string &line, const S_PARTINFO *f, u16 row, char mode)
{
  if (f == nullptr) return;
  // Rows 256 and 272 are the outer top and bottom edges. A logical area stays blank there, so it
  // looks inset like the logical partitions.
  if (f->entry.type == ZRV_FS_LOGICAL && (row == 256 || row == 272)) {
    line += repeat(' ', f->mapCols);
    return;
  }
  zrvAddDiskMapFree(line, f, row, mode);
}

// Primary boxes use rows 256 and 272 as their edges, with 257 and 273 as empty inner rows. Logical
// boxes are blank on the outer pair and draw their edges on the inner one, which makes them two
// rows lower in height.
static void addPart(std::string &line, const S_PARTINFO *p, u16 row)
{
  int w = p->mapCols;
  if (w < 2) return;
  // Background in the high four bits, text colour in the low four, alternating by row: class 4 on
  // an even row gives index 0x4F.
  char colour = (char)((typeBackground(p) << 4) | ((row & 1) ? 0x0E : 0x0F));
  const char *c = ansi[(u8)colour];
  if (p->primary) {
    if (row == 256 || row == 272) {
      line += ansi[0x7E];
      line += row == 256 ? "\xC9" : "\xC8";
      line += repeat('\xCD', w - 2);
      line += row == 256 ? "\xBB" : "\xBC";
    } else {
      line += c;
      line += '\xBA';
      line += row < 8 ? partText(p, row, w - 2) : repeat(' ', w - 2);
      line += '\xBA';
    }
  } else {
    if (row == 256 || row == 272) {
      line += repeat(' ', w);
      return;
    }
    line += c;
    if (row == 257 || row == 273) {
      line += row == 257 ? "\xDA" : "\xC0";
      line += repeat('\xC4', w - 2);
      line += row == 257 ? "\xBF" : "\xD9";
    } else {
      line += '\xB3';
      line += row < 8 ? partText(p, row, w - 2) : repeat(' ', w - 2);
      line += '\xB3';
    }
  }
  line += CNN;
}

// Builds one row across the whole disk, boxes in the order of zrvPartInfo, each preceded by the
// free area linked to it. The string is printed in one go at the end.
void zrvShowDiskMapLine(u16 disk, u16 row, char mode)
{
  std::string line;
  line += CNW;
  line += "\xB3";
  line += row == 0 ? 'm' : row == 2 ? 'b' : row == 4 ? 'r' : ' ';
  line += CNN;
  const S_DISKINFO *d = &zrvDiskInfo[disk];
  const S_PARTINFO *lastDrawn = nullptr;
  for (u16 i = 0; i < zrvNrPart; i++) {
    const S_PARTINFO *p = &zrvPartInfo[i];
    if (!onDisk(p, disk)) continue;
    if (p->freeLink != nullptr) {
      addFree(line, p->freeLink, row, mode);
      lastDrawn = p->freeLink;
    }
    addPart(line, p, row);
  }
  // What remains is the area behind the last one drawn, or the head of the list if no partition
  // had an area in front.
  addFree(line, lastDrawn ? lastDrawn->freeLink : d->freeHead, row, mode);
  line += CNW;
  line += "\xB3";
  line += CNN;
  line += "\n";
  // The length is in bytes, colour sequences included, so it is far larger than the visible width.
  if (line.size() > MAP_LINE_MAX) {
    QxPrint("\nInternal ERROR: MAP assembly %d bytes!\n", (int)line.size());
    return;
  }
  QxPrint("%s", line.c_str());
}

// Draws one disk from the widths zrvCalcRelativeSizes left in it. Mode '-' omits the heading and
// the outer edges, '+' shows all eight text rows, and other modes show rows 0, 2 and 4.
void zrvShowDiskMap(u16 disk, char mode)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr || d->accessError) {
    QxPrint("\nDisk number %hu cannot be opened, partition-information (MBR) is not available.\n"
            "It could be a removable that is not-ready, a damaged disk or it is locked by\n"
            "another program like a disk-utility (FDISK, LVM, Zarvo ...)\n", disk);
    return;
  }
  int width = d->mapWidth;
  if (mode != '-') {
    char dev[64], descr[64];
    const char *devName = zrvDiskDevName(disk);
    zrvVisibleName(dev, sizeof dev, devName ? devName : "");
    zrvVisibleName(descr, sizeof descr, d->descr);
    char head[512];
    snprintf(head, sizeof head, "%s\xDA\xC4\xC4<%sdisk %2hu%s>\xC4\xC4\xC4<%s%s%s>\xC4\xC4\xC4<%s%s%s>",
             CNW, CNC, disk, CNW, CNY, dev, CNW, CNC, descr, CNW);
    // Counts visible columns, since the head's own length includes colour sequences. The 9 is
    // "<disk nn>", and each name adds 2 for its angle brackets.
    int shown = 1 + 2 + 9 + 3 + (int)strlen(dev) + 2 + 3 + (int)strlen(descr) + 2;
    QxPrint("%s%s\xBF%s\n", head, repeat('\xC4', width - shown - 1).c_str(), CNN);
    zrvShowDiskMapLine(disk, 256, mode);
  }
  zrvShowDiskMapLine(disk, 257, mode);
  for (u16 row = 0; row < 8; row++) {
    if (mode == '+' || row == 0 || row == 2 || row == 4) zrvShowDiskMapLine(disk, row, mode);
  }
  zrvShowDiskMapLine(disk, 273, mode);
  if (mode != '-') {
    zrvShowDiskMapLine(disk, 272, mode);
    QxPrint("%s\xC0%s\xD9%s\n", CNW, repeat('\xC4', width - 2).c_str(), CNN);
  }
}

void zrvShowMap(u16 disk, char mode)
{
  u16 disks = zrvPartitionableDisks();
  // 0 and 0xFFFF both stand for all disks and must pass the range test.
  if (disk != 0 && disk != 0xFFFF && disk > disks) {
    QxPrint("Invalid disk nr   : %u\n", disk);
    return;
  }
  // Runs for all disks even when one is shown, because a disk's width depends on how many others
  // are larger.
  zrvCalcRelativeSizes();
  for (u16 dn = 1; dn <= disks; dn++) {
    if (disk == 0 || disk == 0xFFFF || disk == dn) zrvShowDiskMap(dn, mode);
  }
}
