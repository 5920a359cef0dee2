// FDISK argument parsing: disks, partitions, partition types, free-space
// locations, sizes and positions of new partitions. Numbers are worked in
// 64 bits; a value that does not fit is refused, never wrapped.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Turns the text and options of a command into disks, partition ids, type bytes, free areas and
// sector counts. For a new partition the calls build on each other: zrvParseNewSize first runs
// without an area, zrvParseLocation uses that size to choose a free area, zrvParseNewSize runs
// again with the area's geometry, and zrvParsePosition fixes the final start and net size. These
// steps share the caller's S_MCSNUMBER records and leave the boot record's sector in the area
// itself. Positions and sizes pass through the same small helpers for units, cylinder rounding and
// the cylinder-1024 limit, so both follow one arithmetic.
#define U32_MAX_64 0xFFFFFFFFull

static double sectorsMib(u64 sectors, u16 bps)
{
  double mib = (double)sectors * (bps ? bps : 512) / 1048576.0;
  // Half of the last printed digit comes off, so "%8.1lf" does not round up: 204799 sectors of 512
  // bytes show as 99.9 MiB, not 100.0. Up to 100 such sectors make less than 0.05 MiB and would
  // turn negative, so they are left alone.
  return sectors > 100 ? mib - 0.05 : mib;
}

static char unitOf(const S_MCSNUMBER *rec)
{
  // A number without a unit counts as MiB; the callers' switches rely on a lower-case letter here.
  return rec->unit[0] ? (char)tolower((u8)rec->unit[0]) : 'm';
}

static u64 roundUp(u64 sectors, u32 cylSize)
{
  // With cylinders of 16065 sectors, 204800 becomes 13 * 16065 = 208845, while an exact multiple
  // stays as it is. A cylinder size of 0 means no geometry and skips the division.
  return cylSize ? (sectors + cylSize - 1) / cylSize * cylSize : sectors;
}

// ---------------------------------------------------------------------------
// Disks and partitions

// A PID counted from the first partition of a disk (",r"); 0 when the
// position lies outside that disk's partitions.
static u16 relativePid(u64 value, u16 disk, bool *relative)
{
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  *relative = (d != nullptr && d->partitions != 0);
  // On a disk that is unknown or has no partitions, the number is taken as a plain PID. The cast
  // loses nothing, because both callers have already refused values from ZRV_ALL_PARTS up.
  if (!*relative) {
    return (u16)value;
  }
  // With PIDs 5 to 7 on the disk, "2,r" gives 6, and "4,r" gives 8, which lies past lastPid and
  // yields 0. Working in 64 bits keeps a large value from wrapping back into the range.
  u64 pid = (u64)d->firstPid + value - 1;
  return (value == 0 || pid > d->lastPid) ? 0 : (u16)pid;
}

// A non-empty text decides alone; the -p option is read only without one. The result 0 stands for
// ".", for a partition that does not exist and for a bad number, and only *rc tells the bad number
// apart. For ZRV_ALL_PARTS, *part is set to partition 1.
u16 zrvParsePartSpec(const char *text, u16 disk, S_PARTINFO **part, QXRC *rc)
{
  u16 pid = 0;
  bool bad = false;
  if (text != nullptr && text[0] != 0) {
    if (strcmp(text, ".") == 0) {
      pid = 0;
    } else if (strcmp(text, "*") == 0 || strcmp(text, "0") == 0) {
      pid = ZRV_ALL_PARTS;
    } else if (isdigit((u8)text[0])) {
      // the whole word is the number, ",r" the only suffix: "1x" is no PID 1
      size_t len = strlen(text);
      bool counted = len > 2 && strcmp(text + len - 2, ",r") == 0;
      u64 v;
      if (zrvWholeNumber(text, counted ? len - 2 : len, ZRV_ALL_PARTS - 1, false, &v) != 0) {
        bad = true;
      } else if (counted) {
        bool relative;
        pid = relativePid(v, disk, &relative);
      } else {
        pid = (u16)v;
      }
    } else {
      pid = zrvDrive2PartId(text);
    }
  } else {
    QXA_OPTION *opt = QxaGetOption(QXA_CUR, 'p');
    u64 v = 0;
    bool given = false;
    if (opt != nullptr && opt->type == QXA_STRING) {
      const char *s = opt->value.string;
      if (strcasecmp(s, "AUTO") == 0) {
        // The partition id held in SINF wins over autoPid, which zrvFdskCreatePartition sets to
        // the partition it made last. Either may be 0, which ends as "no partition" without an
        // error.
        v = (zrva->SINF && zrva->SINF->partid) ? zrva->SINF->partid : zrva->autoPid;
      } else if (zrvWholeNumber(s, strlen(s), U32_MAX_64, false, &v) != 0) {
        bad = true;
      }
      given = true;
    } else if (opt != nullptr && opt->type == QXA_NUMBER) {
      v = opt->value.number;
      given = true;
    }
    if (given && !bad) {
      // The option's number has not been through the limit that the text branch gives to
      // zrvWholeNumber, so it is checked here before the cast to 16 bits. Equality is refused too:
      // the marker for all partitions cannot be typed as a number.
      if (v >= ZRV_ALL_PARTS) {
        bad = true;
      } else if (opt->unit == 'r') {
        bool relative;
        pid = relativePid(v, disk, &relative);
      } else {
        pid = (u16)v;
      }
    }
  }
  if (bad) {
    QxPrint("\nPartition number '%s' is not valid\n", text && *text ? text : "-p");
    pid = 0;
  }
  // A well-formed PID that no partition has becomes 0 without a message and with *rc 0; reporting
  // it is left to the caller.
  if (pid != 0 && pid != ZRV_ALL_PARTS && zrvGetPartInfo(pid) == nullptr) {
    pid = 0;
  }
  if (part != nullptr) {
    *part = pid == ZRV_ALL_PARTS ? zrvGetPartInfo(1) : pid ? zrvGetPartInfo(pid) : nullptr;
  }
  if (rc != nullptr) {
    *rc = bad ? ZRV_BAD_VALUE : 0;
  }
  return pid;
}

QXRC zrvFdskDiskNumber(char option, const char *defSel, const char *sel, u16 *disk)
{
  *disk = zrvGetDiskNumber(option, defSel, sel, false);
  bool named = QxaGetOption(QXA_CUR, (u8)option) != nullptr || (sel != nullptr && sel[0] != 0);
  // Only a disk named by the option or by `sel` is checked. Otherwise *disk is passed on as the
  // reader gave it, together with a return of 0, so a caller that needs a real disk must still
  // test the value.
  if (!named || *disk == ZRV_ALL_DISKS) {
    return 0;
  }
  if (*disk == ZRV_BAD_DISKNR) {
    return ZRV_BAD_VALUE;              // the reader said why
  }
  if (*disk == 0 || *disk > zrvPartitionableDisks()) {
    QxPrint("Invalid disk number: %u\n", *disk);
    return ZRV_BAD_VALUE;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Partition types

static u8 fatType(const char *name, const S_CBINFO *cbi)
{
  // Without an area these defaults stand in for the real place: a plain "FAT" then gives 06 and
  // "FAT32" gives 0B.
  double mib = 1000.0;
  u64 lastCyl = 1000;
  const S_PARTINFO *area = cbi ? (const S_PARTINFO *)cbi->partInfo : nullptr;
  if (area != nullptr) {
    mib = sectorsMib(cbi->snCount, area->bps);
    // The cylinder of the partition's last sector, counted from 0. With 16065 sectors per
    // cylinder, a partition ending at sector 16450559 is in cylinder 1023 and gets 0B for FAT32;
    // one sector more reaches cylinder 1024 and gets 0C.
    lastCyl = area->cylSize ? ((u64)cbi->sn + cbi->snCount - 1) / area->cylSize : 0;
  }
  u8 fat32 = lastCyl >= 1024 ? 0x0C : 0x0B;
  if (strcasecmp(name, "FAT12") == 0) {
    return 0x01;
  }
  if (strcasecmp(name, "FAT16") == 0) {
    return mib >= 32 ? 0x06 : 0x04;
  }
  // Any other name that begins with "FAT" also arrives here and is chosen by place and size. An
  // end past cylinder 1023 or more than 2048 MiB forces FAT32; below that, under 16 MiB gives 01,
  // under 32 gives 04, and the rest 06.
  if (strcasecmp(name, "FAT32") == 0 || lastCyl >= 1024 || mib > 2048) {
    return fat32;
  }
  return mib < 16 ? 0x01 : mib >= 32 ? 0x06 : 0x04;
}

// Returns 0 for an empty text and for a refused number; zrvFdskCreatePartition turns type 0 away
// before it writes. An unknown name is no error but becomes type DF.
u8 zrvParsePartType(const char *text, S_CBINFO *cbi)
{
  if (text == nullptr || text[0] == 0) {
    return 0;
  }
  size_t len = strlen(text);
  // hex digits alone, or a leading digit, make a number, however long (no
  // name is made of them): "100" is a type past the byte and "7q" a typing
  // error, not unknown names
  bool hex = strspn(text, "0123456789abcdefABCDEF") == len;
  if (isdigit((u8)text[0]) || (isxdigit((u8)text[0]) && (qxHasMcsPrefix(text) || hex))) {
    u32 v = QxaParseNumber(text, QXA_CLASS_TYPE, nullptr);
    if (v > 0xFF) {
      // past the type byte: refused, never cut to its low byte
      if (!QxaNumberRefused()) QxaRefuseNumber(text, true);
      return 0;
    }
    return (u8)v;
  }
  if (strncasecmp(text, "FAT", 3) == 0) {
    return fatType(text, cbi);
  }
  static const struct { const char *name; u8 type; } names[] = {
    { "BMGR", 0x0A }, { "IFS", 0x07 }, { "HPFS", 0x07 }, { "NTFS", 0x07 },
    { "LVM", 0x35 }, { "JFS", 0x35 }, { "SWAP", 0x82 }, { "EXT2", 0x83 },
    { "EXT3", 0x83 }, { "LINUX", 0x83 }
  };
  for (const auto &n : names) {
    if (strcasecmp(text, n.name) == 0) {
      return n.type;
    }
  }
  if (strncasecmp(text, "REIS", 4) == 0) return 0x83;
  if (strcasecmp(text, "BEOS") == 0)     return 0xEB;
  if (strcasecmp(text, "BIGX") == 0)     return 0x0F;
  if (strcasecmp(text, "EXT") == 0)      return 0x05;
  // The message comes only without a request record. zrvFdskCreatePartition parses the same text
  // twice, first without the record and then with it, so the operator is told once.
  if (cbi == nullptr) {
    QxMessage(!zrva->batch, 0,
              "Symbolic partition-type '%s' is unknown, probably a mistake ...\n\n"
              "Type 0xdf = Zarvo-TMP will be used.", text);
  }
  return 0xDF;
}

// ---------------------------------------------------------------------------
// mcs-numbers, sizes and cylinders

QXRC zrvParseNewSize(const char *text, bool primary, S_PARTINFO *area, S_MCSNUMBER *size)
{
  QxTraceScope trace("zrvParseNewSize");
  u32 store = zrvtGetDefaultStore();
  u16 bps = area ? area->bps : zrvtGetSectorSize(store);
  if (bps == 0) {
    bps = 512;
  }
  u32 track = area ? area->geoSectors : zrvtGeoSectors(store);
  QXRC rc = zrvParseNumValue(text, size);
  if (rc == 0) {
    u64 v = size->value;
    u64 extra = 0;
    // zrvParsePosition later takes a track off the front of a logical partition, or of a primary
    // that starts in the first track. Adding it before rounding keeps the net size from falling
    // below the request: 100 MiB with 63-sector tracks and 16065-sector cylinders is 204800 + 63,
    // rounded up to 208845. A size of 0 must stay 0, as it asks for the maximum.
    if (area != nullptr && v != 0 && (!primary || area->basePsn < area->cylSize)) {
      extra = area->geoSectors;                 // the MBR or EBR track
    }
    char unit = unitOf(size);
    u64 r;
    switch (unit) {
    case 'c':           r = area ? v * area->cylSize : v; break;
    case 't': case 'h': r = v * track + extra; break;
    case 'k':           r = (v * 1024 + bps - 1) / bps + extra; break;
    case 's':           r = v; break;
    case 'g':           r = v * (1048576 / bps) * 1024 + extra; break;
    default:            r = v * (1048576 / bps) + extra; break;
    }
    // Only sizes in k, m and g are rounded to cylinders; c, t, h and s are taken as the operator
    // gave them.
    if (area != nullptr && r != 0 && strchr("cths", unit) == nullptr) {   // k, m, g
      r = roundUp(r, area->cylSize);
    }
    if (r > U32_MAX_64) {
      zrvValueTooLarge(text);
      rc = ZRV_BAD_VALUE;
    } else {
      size->value = (u32)r;
      const char *lead = area ? "Aligned PART size : " : "Specified    size : ";
      if (area == nullptr && unit == 'c') {
        QxPrint("%s%u Cyl\n", lead, (u32)v);
      } else if (r == 0) {
        QxPrint("%s%27snone, use maximum\n", lead, "");
      } else {
        QxPrint("%s0x%8.8x = %8.1lf MiB\n", lead, (u32)r, sectorsMib(r, bps));
      }
    }
  }
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Positions and locations

struct AreaGeo {
  u32 cylSize;
  u32 track;
  u16 bps;
  u64 limit;           // the Int-13 limit L
  bool endOfDisk;      // the disk is smaller than that limit
};

static AreaGeo geoOf(u32 cylSize, u32 track, u16 bps, u64 disksects)
{
  AreaGeo g{cylSize, track, bps ? bps : (u16)512, 0, false};
  u64 cyl1024 = (u64)cylSize * 1024;
  // A disk that ends before cylinder 1024 puts the limit at the end of its last whole cylinder:
  // 1000000 sectors with 16065 per cylinder give 62 * 16065 = 996030. The flag only changes the
  // name used in messages.
  if (cylSize != 0 && disksects < cyl1024) {
    g.limit = disksects / cylSize * cylSize;
    g.endOfDisk = true;
  } else {
    g.limit = cyl1024;
  }
  return g;
}

static AreaGeo geoOfArea(const S_PARTINFO *area)
{
  S_DISKINFO *d = zrvGetDiskInfo(area->disknr);
  // Without disk information, the area's own geometry has to supply the disk size.
  u64 disksects = d ? d->disksects : (u64)area->geoCylinders * area->cylSize;
  return geoOf(area->cylSize, area->geoSectors, area->bps, disksects);
}

// A position value in sectors; sizes in k, m and g round up to cylinders.
static u64 positionSectors(u64 v, char unit, const AreaGeo &g)
{
  // Without a cylinder size no unit is converted: the number is used as sectors whatever its
  // letter.
  if (g.cylSize == 0) {
    return v;
  }
  switch (unit) {
  case 'c':           return v * g.cylSize;
  case 't': case 'h': return v * g.track;
  case 's':           return v;
  case 'k':           return roundUp((v * 1024 + g.bps - 1) / g.bps, g.cylSize);
  case 'g':           return roundUp(v * (1048576 / g.bps) * 1024, g.cylSize);
  default:            return roundUp(v * (1048576 / g.bps), g.cylSize);
  }
}

// Finds the free area that holds an absolute position. The prefixes '+' and '-', or none, count
// from an area not yet chosen, so they return 0 with *fspid 0, and the caller may take any area.
QXRC zrvPosition2Fspid(const char *pos, S_DISKINFO *disk, u16 *fspid)
{
  *fspid = 0;
  S_MCSNUMBER rec;
  zrvMcsPreset(&rec, "+-*@{}");
  QXRC rc = zrvParseNumValue(pos, &rec);
  if (rc != 0 || disk == nullptr) {
    return rc;
  }
  AreaGeo g = geoOf(disk->cylSize, disk->sectors, disk->bps, disk->disksects);
  u64 v = positionSectors(rec.value, unitOf(&rec), g);
  // Signed, because '{' with a value larger than the limit falls below sector 0 and must then
  // match no area.
  s64 raw;
  switch (rec.prefix[0]) {
  case '@': raw = (s64)v; break;
  case '{': raw = (s64)g.limit - 1 - (s64)v; break;
  case '}': raw = (s64)g.limit - 1 + (s64)v; break;
  default:  return 0;
  }
  for (S_PARTINFO *f = disk->freeHead; f != nullptr; f = f->freeLink) {
    if (raw >= (s64)f->basePsn && raw <= (s64)f->lastPsn) {
      *fspid = f->id;
      break;
    }
  }
  return 0;
}

static void printPos(u64 v, u16 bps, const char *text)
{
  QxPrint("0x%8.8llx = %8.1lf MiB%s", (unsigned long long)v, sectorsMib(v, bps), text);
}

// On entry *size is the wanted size in sectors, or 0 for the largest that fits. On success
// posRec->value is the first sector relative to the area's base, *size is the net size, and
// area->brPsn is the sector of the partition's table (0, the MBR, for a primary). On failure *size
// and area->brPsn stay untouched.
QXRC zrvParsePosition(const char *pos, bool primary, S_PARTINFO *area, u32 *size, S_MCSNUMBER *posRec)
{
  QxTraceScope trace("zrvParsePosition");
  if (posRec->format[0] == 0) {
    zrvMcsPreset(posRec, "+-*@{}");
  }
  QXRC rc = zrvParseNumValue(pos, posRec);
  if (rc != 0) {
    return trace.rc(rc);
  }
  AreaGeo g = geoOfArea(area);
  const char *limitName = g.endOfDisk ? "End-of-disk" : "Cylinder-1024";
  u64 vu = positionSectors(posRec->value, unitOf(posRec), g);
  s64 v = (s64)vu;
  s64 S = *size;                  // 0: the largest that fits
  s64 F = area->sectors;
  s64 B = area->basePsn;
  s64 E = area->lastPsn;
  s64 L = (s64)g.limit;
  s64 P = 0;                      // first sector (absolute)
  s64 Z = 0;                      // size
  char err[200] = "";

  QxPrint("New part position : ");
  switch (posRec->prefix[0]) {
  case '-':
    // The partition ends v sectors before the end of the area. In an area 1000..1999 with v = 100
    // and size 200, P is 2000 - 200 - 100 = 1700 and the last sector is 1899.
    Z = S ? S : F - v;
    P = E + 1 - Z - v;
    if (Z < 1 || P < B) {
      snprintf(err, sizeof err, "Negative position too large for selected size and freespace area\n");
    } else {
      if (v) printPos(vu, g.bps, "     before"); else QxPrint("%27sat", "");
      QxPrint(" End of freespace\n");
    }
    break;
  case '@':
    P = v;
    Z = S ? S : E - v + 1;
    if (v < B || v > E || Z < 1 || P + Z - 1 > E) {
      snprintf(err, sizeof err, "Partition on absolute position does not fit in selected freespace area\n");
    } else {
      printPos((u64)(v - B), g.bps, "    from beginning of freespace\n");
      QxPrint("%20.20s", "");
      printPos(vu, g.bps, "    from start of disk\n");
    }
    break;
  case '{': {
    s64 T = L - 1 - v;            // the last sector before the limit
    Z = S ? S : T - B + 1;
    P = T - Z + 1;
    if (T - S < B || T > E || Z < 1 || P < B) {
      snprintf(err, sizeof err, "%s - position is not inside selected freespace area\n", limitName);
    } else {
      printPos(vu, g.bps, "    before ");
      QxPrint("%s\n", limitName);
    }
    break;
  }
  case '}': {
    s64 T = L - 1 + v;
    P = T + 1;
    Z = S ? S : E - T;
    if (T < B || Z < 1 || P + Z - 1 > E) {
      snprintf(err, sizeof err, "%s + position is not inside selected freespace area\n", limitName);
    } else {
      printPos(vu, g.bps, "    after ");
      QxPrint("%s\n", limitName);
    }
    break;
  }
  default:
    P = B + v;
    Z = S ? S : F - v;
    if (Z < 1 || P + Z - 1 > E) {
      snprintf(err, sizeof err, "Specified partition does not fit in selected freespace area\n");
    } else {
      if (v) printPos(vu, g.bps, "    after"); else QxPrint("%27sat", "");
      QxPrint(" beginning of freespace\n");
    }
    break;
  }

  if (err[0] == 0) {
    // Alignment: the entry of a primary goes into the MBR and it skips the
    // first track; a logical one starts with its EBR track and never lies
    // in cylinder 0.
    s64 start = P - B;
    s64 K = 0;
    s64 cyl = area->cylSize;
    s64 track = area->geoSectors;
    s64 brPsn;
    if (primary) {
      brPsn = 0;
      // The start moves up to the second track and K comes off the size, so the end stays put: at
      // sector 0 with 63-sector tracks, the partition starts at 63 and is 63 sectors smaller.
      if (B + start < track) {
        K = track - B - start;
      }
    } else {
      // The start moves to cylinder 1, which costs the sectors skipped; one cylinder is given back
      // if the area has room. With an area at sector 0 and a size of 2 * 16065 = 32130, Z drops to
      // 16065 and returns to 32130. The EBR then lies at 16065, the partition at 16128, and its
      // net size is 32067.
      if (B + start < cyl) {
        s64 moved = cyl - B - start;
        start = cyl - B;
        Z -= moved;
        if (start + Z + cyl < F) {
          Z += cyl;
        }
      }
      brPsn = B + start;
      K = track;
    }
    start += K;
    Z -= K;
    // Checked again because the shifts above may have used up the size or pushed the end past the
    // area. Results are stored only after this test.
    if (Z < 1 || start + Z > F) {
      snprintf(err, sizeof err, "Specified partition does not fit in selected freespace area\n");
    } else {
      QxPrint("Calc.  NETT  size : 0x%8.8x = %8.1lf MiB\n", (u32)Z, sectorsMib((u64)Z, g.bps));
      area->brPsn = (u32)brPsn;
      posRec->value = (u32)start;
      *size = (u32)Z;
    }
  }
  if (err[0] != 0) {
    printPos(vu, g.bps, "    ERROR:\n");
    QxPrint("%s", err);
    rc = ZRV_BAD_VALUE;
  }
  return trace.rc(rc);
}

static bool kindFits(u8 kind, bool primary)
{
  const char *kinds = primary ? ZRV_FS_PRIMARY_KINDS : ZRV_FS_LOGICAL_KINDS;
  // strchr also finds the terminating zero of the string, so without the first test kind 0 would
  // fit everywhere.
  return kind != 0 && strchr(kinds, (char)kind) != nullptr;
}

// Takes the first area that fits, by disk number and then in the order of the free list. The
// result points into the disk's own list, so it is not the caller's to free and lasts only as long
// as the disk information. NULL comes after a message.
S_PARTINFO *zrvParseLocation(const char *loc, const char *pos, bool primary, S_MCSNUMBER *size)
{
  QxTraceScope trace("zrvParseLocation");
  loc = loc ? loc : "";
  pos = pos ? pos : "";
  QX_TRACE(70, "loc:'%s'  pos:'%s'  primary: %s\n", loc, pos, primary ? "YES" : "NO");
  S_PARTINFO *found = nullptr;
  S_PARTINFO *named = nullptr;             // a named area that exists
  bool explicitId = false;                 // "@id"
  u16 disks = zrvPartitionableDisks();
  u32 first = 1, last = disks;
  u32 id = 0;
  bool ok = disks != 0;
  bool told = false;                       // the reason was given already
  if (ok && loc[0] == '@') {
    u64 v;
    if (zrvWholeNumber(loc + 1, strlen(loc + 1), 0xFFFF, true, &v) != 0) {
      ok = false;
      told = true;
    }
    id = (u32)v;
    explicitId = true;
  } else if (ok && loc[0] != 0) {
    u64 v;
    if (zrvWholeNumber(loc, strlen(loc), U32_MAX_64, true, &v) != 0) {
      ok = false;
      told = true;
    } else if (v == 0) {
      first = last = zrvCurrentDisk();
      ok = first != 0;
    } else if (v == ZRV_ALL_DISKS) {
      first = 1;
    } else if (v > disks) {
      QxPrint("Disk number %llu is not valid\n", (unsigned long long)v);
      ok = false;
      told = true;
    } else {
      first = last = (u32)v;
    }
  }
  for (u32 disk = first; ok && found == nullptr && disk <= last; disk++) {
    S_DISKINFO *d = zrvGetDiskInfo((u16)disk);
    if (d == nullptr) {
      continue;
    }
    u32 want = id;
    // An "@id" in the location outranks the position. Otherwise an absolute position selects the
    // area that holds it, and 0 leaves the choice open.
    if (!explicitId && pos[0] != 0) {
      u16 fspid = 0;
      (void)zrvPosition2Fspid(pos, d, &fspid);   // no partition there leaves 0
      want = fspid;
    }
    for (S_PARTINFO *f = d->freeHead; f != nullptr; f = f->freeLink) {
      if (want != 0 && f->id != want) {
        continue;
      }
      u64 required = size ? size->value : 0;
      if (size && unitOf(size) == 'c') {
        required *= f->cylSize;
      }
      if (want != 0) {
        named = f;
      }
      // An area picked by id or position is accepted even when it is too small; zrvParsePosition
      // refuses the misfit later with a more exact message. The kind must match in either case.
      if ((f->sectors >= required || required == 0 || want != 0) && kindFits(f->entry.type, primary)) {
        found = f;
        break;
      }
    }
  }
  // Every refusal says why: a free-space id that no area has, or no
  // current disk to look on, is no fitting free space either.
  if (found == nullptr && !told) {
    const char *kind = primary ? "Primary" : "Logical";
    if (named != nullptr) {
      QxPrint("%s partition cannot be created in freespace area %u type %s\n", kind, named->id, named->descr);
    } else {
      QxPrint("%s partition cannot be created on specified disk(s), there\n"
              "is insufficient, or not the right type of freespace available.", kind);
    }
  }
  (void)trace.rc(found ? 0 : ZRV_NOT_FOUND);
  return found;
}

// The default is stored first, so *sectors is usable even after false. False means the option was
// given without a number; only a text value gets a message here.
bool zrvOptionSizeSectors(char option, u32 store, u32 def, u32 *sectors)
{
  QXA_OPTION *opt = QxaGetOption(QXA_CUR, (u8)option);
  *sectors = def;
  if (opt == nullptr) {
    return true;
  }
  if (opt->type == QXA_STRING) {
    QxPrint("\n* Need a NUMBER value for the '-%c' option, using default!", option);
    return false;
  }
  if (opt->type != QXA_NUMBER) {
    return false;
  }
  u8 unit = (opt->unit == ' ' || opt->unit == 0) ? 'm' : opt->unit;
  *sectors = zrvApplyNumberUnit(opt->value.number, unit, store);
  return true;
}
