// Move (or copy) of the selected partition: its data cloned to the new
// place, the entry deleted and created again there with the same type,
// active flag and LVM values. Every step is a typed call of the partition
// layer or the clone; the lines shown to the operator carry names quoted.
#include "engine/commands/zrvcommands.h"
#include "engine/core/zrvquery.h"
#include "engine/partition/zrvpart.h"
#include "engine/partition/bootmgr/zrvbootmgr.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

static const char *cmd_move[] = {
  "",
  "MOVE -b|-e | -f  = Move towards Begin or End, or Move/Copy to freespace area",
  "",
  " Usage: MOVE  -b[:offset] | -e[:offset [-f:fsp-id [-c [-l:x]]] [-a | -A-]",
  "",
  "   -P          = prompt for the offset value, with the maximum shown",
  "   -b          = move to the exact begin of the freespace before the partition",
  "   -b:mcs      = move towards the begin of the freespace by the offset",
  "   -e          = move to the exact end of the freespace after the partition",
  "   -e:*        = move to the exact end of the freespace area given with -f",
  "   -e:mcs      = move towards the end by the offset (from the area start with -f)",
  "   -f:fsp-id   = move or copy into the freespace area with that id, on the same",
  "                 or another disk (implies -e, at its exact begin by default)",
  "   -c          = copy, do not delete the original partition (requires -f)",
  "   -l:letter   = preferred driveletter for the copy (requires -c)",
  "   -a          = align the new start on a cylinder boundary",
  "   -A-         = do not round KiB and MiB values to tracks or cylinders",
  "   -C-         = do not clone the data, only move the partition-table entry",
  "",
  " mcs-number : [0x|0t]nnnn[,g|m|k|c|t|s] decimal MiB by default",
  "",
  nullptr
};

u32 zrvLvmIdMangle(u32 serial, const char *text)
{
  u32 value = 0;
  for (const char *c = text; c != nullptr && *c; c++) {
    if (!isxdigit((u8)*c)) break;
    value = (value << 4) | (u32)(isdigit((u8)*c) ? *c - '0' : tolower((u8)*c) - 'a' + 10);
  }
  return (serial & 0xFFFFF000u) | (value & 0x00000FFFu);
}

QXRC zrvDeleteAndSelectDisk(u16 pid, u16 disk)
{
  QxPrint("\nDELETE the partition to be MOVEd from the original location ...");
  char cmd[48];
  snprintf(cmd, sizeof cmd, "delete -B %hu", pid);
  zrvEchoComposed(cmd, 1);
  u32 batch = zrva->batch;
  zrva->batch = 1;
  QXRC rc = zrvFdskDeletePartition(pid, disk, false);
  zrva->batch = batch;
  if (rc == 0) {
    snprintf(cmd, sizeof cmd, "disk -q %hu", disk);
    zrvEchoComposed(cmd, 1);
    rc = zrvSelectDiskObject(disk, true);
  }
  return rc;
}

namespace {

double mib(u64 sectors, u16 bps)
{
  return (double)sectors * (bps ? bps : SECTORSIZE) / 1048576.0;
}

[[nodiscard]] QXRC usage(QXRC rc)
{
  QxShowTxt(cmd_move);
  return rc;
}

// What the partition was, kept before any step changes the model.
struct MoveSource {
  u16  pid, disk;
  bool primary, active;
  u8   type;
  u32  start, sectors;
  u16  bps;
  bool lvm;
  S_LVPART lvmEntry;
  char fsform[16];
  char drive[16];
  u32  heads, track;
  char bmname[16];            // the boot manager's menu name, "" when not on it
};

// The LVM values of the new partition, all given as values.
[[nodiscard]] QXRC setLvmValues(u16 pid, const MoveSource &src, const char *partName, const char *volName, char letter,
                  u32 partSerial, u32 volSerial)
{
  S_PARTINFO *p = zrvGetPartInfo(pid);
  const S_DISKINFO *d = p ? zrvGetDiskInfo(p->disknr) : nullptr;
  if (p == nullptr || d == nullptr) return ZRV_NOT_FOUND;
  S_CBINFO cbi{};
  cbi.ptype = 0xFF;
  cbi.ntype = src.lvmEntry.onMenu ? 1 : 0;
  cbi.flag2 = 1;                           // start and size of the new place
  cbi.flag3 = 1;                           // the entry built anew
  cbi.Confirmed = 1;
  cbi.jfsVolume = src.type == 0x35;
  cbi.serialsGiven = 1u << ZRV_SN_PART | 1u << ZRV_SN_VOL | 1u << ZRV_SN_DISK | 1u << ZRV_SN_BOOT;
  cbi.serials[ZRV_SN_PART] = partSerial;
  cbi.serials[ZRV_SN_VOL] = volSerial;
  cbi.serials[ZRV_SN_DISK] = d->lvmDiskSerial;
  cbi.serials[ZRV_SN_BOOT] = d->lvmBootDiskSerial;
  snprintf(cbi.partName, sizeof cbi.partName, "%s", partName[0] ? partName : "-");
  snprintf(cbi.volName, sizeof cbi.volName, "%s", volName[0] ? volName : "-");
  if (isalpha((u8)letter)) cbi.shortName[0] = (char)toupper((u8)letter);
  else snprintf(cbi.shortName, sizeof cbi.shortName, "-");
  QXRC rc = zrvLvmSetInfoFor(p, &cbi, true);
  if (rc == ZRV_NO_CHANGES) rc = 0;
  zrvDropDiskInfo();
  return rc;
}

// A name field of 20 bytes as text; with a suffix cut so that both fit.
std::string lvmName(const char *field, const char *suffix)
{
  std::string name(field, strnlen(field, 20));
  if (suffix != nullptr && !name.empty()) {
    size_t room = 20 - strlen(suffix);
    if (name.size() > room) name.resize(room);
    name += suffix;
  }
  return name;
}

std::string quoted(const std::string &value)
{
  char out[ZRV_CMD_LINE];
  return zrvQuoteValue(value.c_str(), out, sizeof out) ? out : "''";
}

// The LVM values the new partition carries: for a copy the names marked and
// the serials mangled with " Cnn", the letter the operator gave.
struct LvmCarry {
  std::string partName, volName;
  u32 partSerial, volSerial;
  char letter;
};

LvmCarry lvmCarryOf(const MoveSource &src, u16 areaId, bool copy, char letter)
{
  LvmCarry c{"", "", src.lvmEntry.partSerial.get(), src.lvmEntry.volSerial.get(), letter};
  if (!src.lvm) return c;
  char suffix[8];
  snprintf(suffix, sizeof suffix, " C%02u", areaId % 100);
  c.partName = lvmName(src.lvmEntry.partName, copy ? suffix : nullptr);
  c.volName = lvmName(src.lvmEntry.volName, copy ? suffix : nullptr);
  if (copy) {
    c.partSerial = zrvLvmIdMangle(c.partSerial, suffix + 1);
    c.volSerial = zrvLvmIdMangle(c.volSerial, suffix + 1);
  } else {
    c.letter = src.lvmEntry.letter;
  }
  return c;
}

// The create command the request stands for, as the operator would type it.
void echoCreate(const MoveSource &src, const S_DISKINFO *d, u16 disk, u32 at, u32 size, const LvmCarry &c)
{
  char cmd[ZRV_CMD_LINE];
  int n = snprintf(cmd, sizeof cmd, "cr -B -I- %s %2.2hx -at:0x%X,s -size:0x%X,s -d:%hu%s -o",
                   src.primary ? "pri" : "log", (u16)src.type, at, size, disk, src.active ? " -F" : "");
  if (src.lvm && n > 0 && (size_t)n < sizeof cmd) {
    std::string lvm = std::string("-D -s") + (src.type == 0x35 ? " -J" : "") + " -p:" + quoted(c.partName) +
                      " -v:" + quoted(c.volName) + (src.lvmEntry.onMenu ? " -m" : "") + " -l:" +
                      (isalpha((u8)c.letter) ? std::string(1, (char)toupper((u8)c.letter)) : std::string("0"));
    char serials[96];
    snprintf(serials, sizeof serials, " -lvmsnp:0x%x -lvmsnv:0x%x -lvmsnd:0x%x -lvmsnb:0x%x", c.partSerial,
             c.volSerial, d ? d->lvmDiskSerial : 0, d ? d->lvmBootDiskSerial : 0);
    snprintf(cmd + n, sizeof cmd - n, " -Lvm:%s", quoted(lvm + serials).c_str());
  }
  zrvEchoComposed(cmd, 1);
}

// The create step with values, the line it stands for echoed. A logical
// partition's area begins with its EBR track: the request and the echoed
// line both name that area, and the partition itself must come out where
// the data was cloned to, with the same size.
[[nodiscard]] QXRC recreate(const MoveSource &src, u16 disk, u32 start, u16 areaId, bool copy, char letter, u16 *newPid)
{
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  const u32 track = d && d->sectors ? d->sectors : 1;
  const u32 at = src.primary ? start : start - track;
  const u32 size = src.sectors + (src.primary ? 0 : track);
  S_FDSKCREATE req{};
  snprintf(req.plt, sizeof req.plt, "%s", src.primary ? "pri" : "log");
  snprintf(req.type, sizeof req.type, "%2.2X", src.type);
  snprintf(req.size, sizeof req.size, "0x%X,s", size);
  snprintf(req.loc, sizeof req.loc, "%hu", disk);
  snprintf(req.pos, sizeof req.pos, "@0x%X,s", at);
  req.active = src.active;
  req.multi = 1;                           // other partitions keep their types
  req.confirmed = 1;
  req.image = ZRV_CR_IMAGE_SKIP;

  const LvmCarry c = lvmCarryOf(src, areaId, copy, letter);
  echoCreate(src, d, disk, at, size, c);
  if (src.lvm && copy && !isalpha((u8)c.letter)) {
    QxPrint("Copied volume will be HIDDEN (no driveletter), use LVM cmd/menu to assign one.\n");
  }
  *newPid = 0;
  QXRC rc = zrvFdskCreatePartition(&req, newPid);
  S_PARTINFO *np = rc == 0 && *newPid ? zrvGetPartInfo(*newPid) : nullptr;
  if (rc == 0 && (np == nullptr || np->basePsn != start || np->sectors != src.sectors)) {
    QxPrint("\nThe new partition does not start at 0x%8.8X with 0x%8.8X sectors!\n", start, src.sectors);
    rc = ZRV_FAILED;
  }
  if (rc == 0 && src.lvm) {
    rc = setLvmValues(*newPid, src, c.partName.c_str(), c.volName.c_str(), c.letter, c.partSerial, c.volSerial);
  }
  if (rc == 0 && !copy) rc = zrvBmCarryName(*newPid, src.bmname);
  return rc;
}

// The free area just before the partition on its disk, or NULL.
S_PARTINFO *areaBefore(const S_PARTINFO *p)
{
  S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
  u32 guard = 0;
  for (S_PARTINFO *f = d ? d->freeHead : nullptr; f != nullptr && guard++ < ZRV_FREE_WALK_MAX; f = f->freeLink) {
    if (f->id == p->id && f->lastPsn < p->basePsn) return f;
  }
  return nullptr;
}

S_PARTINFO *areaAfter(const S_PARTINFO *p)
{
  S_PARTINFO *f = zrvGetFreeAfter(p->id);
  return f != nullptr && f->pitype == ZRV_PI_FREE && f->disknr == p->disknr && f->basePsn > p->lastPsn ? f : nullptr;
}

// The lowest start a partition of this kind may have in an area: a primary
// never starts in the first track, a logical one a track after its EBR,
// which never lies in cylinder 0.
u64 lowestStart(const S_PARTINFO *area, bool primary)
{
  u64 track = area->geoSectors ? area->geoSectors : 1;
  if (primary) return std::max<u64>(area->basePsn, track);
  return std::max<u64>(area->basePsn, area->cylSize) + track;
}

// The new place suits the kind of partition before anything is written, as
// the create will find it: a primary needs a free MBR entry (its own, when
// it leaves the disk's table) and lies outside the extended container; a
// logical one (with its EBR track) may widen the container, which then must
// not take in a primary.
bool placeSuits(const MoveSource &src, u16 disk, u64 first, u64 last, bool copy)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) return false;
  const S_PARTINFO *ext = d->ebrHead;
  if (src.primary) {
    u32 used = d->primaries + (ext != nullptr ? 1 : 0);
    if (disk == src.disk && !copy && used > 0) used--;
    return used < 4 && (ext == nullptr || last < ext->basePsn || first > ext->lastPsn);
  }
  u64 lo = first, hi = last;
  if (ext != nullptr) {
    lo = std::min<u64>(lo, ext->basePsn);
    hi = std::max<u64>(hi, ext->lastPsn);
  } else if (d->primaries >= 4) {
    return false;
  }
  for (u16 pid = d->firstPid; pid != 0 && pid <= d->lastPid; pid++) {
    const S_PARTINFO *o = zrvGetPartInfo(pid);
    if (o != nullptr && o->primary && !(o->lastPsn < lo || o->basePsn > hi)) return false;
  }
  return true;
}

// The partition of the target disk (other than the one moved) that shares a
// sector with the new place, or 0. A table whose entries overlap gives free
// areas that the create does not find again: the move would copy the data
// over the old place and then fail to make the entry.
u16 placeOverlaps(const MoveSource &src, u16 disk, u64 first, u64 last, bool copy)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) return 0;
  for (u16 pid = d->firstPid; pid != 0 && pid <= d->lastPid; pid++) {
    const S_PARTINFO *o = zrvGetPartInfo(pid);
    if (o == nullptr || o->disknr != disk || (pid == src.pid && !copy)) continue;
    const u64 lo = o->primary ? o->basePsn : std::min(o->brPsn, o->basePsn);
    if (!(o->lastPsn < first || lo > last)) return pid;
  }
  return 0;
}

// The offset the option gives, in sectors: no value the full distance, "*"
// the maximum; 250 when a prompt was cancelled, 231 for a bad value.
[[nodiscard]] QXRC offsetValue(char option, const S_PARTINFO *geo, u64 full, u64 maximum, bool withArea, bool exact, u64 *offset)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  bool ask = QxaOption(QXA_CUR, 'P') || (o != nullptr && o->type == QXA_NOVALUE && zrva->dialogs && !zrva->batch);
  const u16 bps = geo->bps ? geo->bps : SECTORSIZE;
  if (ask) {
    char maxText[96];
    snprintf(maxText, sizeof maxText, "%.3lf cylinders = %.0lf MiB",
             geo->cylSize ? (double)maximum / geo->cylSize : 0.0, mib(maximum, bps));
    char answer[20] = "";
    if (!QxPrompt(5537, 15, answer, "%s\n%s\n\n%s, use '*' for maximum\nValue in mcs-number format, default MiB\n",
                  withArea ? "MAX offset from start: " : "MAX move offset: ", maxText,
                  withArea ? "Specify offset from start freespace" : "Specify offset to move partition")) {
      return ZRV_NO_CHANGES;
    }
    if (strcmp(answer, "*") == 0) {
      *offset = maximum;
    } else if (!zrvMoveTextSectors(answer, geo, exact, offset)) {
      return ZRV_BAD_VALUE;
    }
    return 0;
  }
  if (o == nullptr || o->type == QXA_NOVALUE) {
    *offset = full;
  } else if (o->type == QXA_STRING && strcmp(o->value.string, "*") == 0) {
    *offset = maximum;
    QxPrint("\nUsing MAXIMUM offset value: 0x%8.8x = %.0lf MiB\n", (u32)maximum, mib(maximum, bps));
  } else if (!zrvMoveOptionSectors(option, geo, exact, offset)) {
    QxPrint("\n* Need a NUMBER value for the '-%c' offset option!", option);
    return ZRV_BAD_VALUE;
  }
  return 0;
}

// What a move does, decided before the first write.
struct MovePlan {
  MoveSource src;
  u16  disk;                  // the target disk
  u32  to;                    // the new start
  u16  areaId;
  bool copy;
  char letter;
  bool noClone;
  bool overlap;               // old and new data share sectors
};

// The sector whose transfer failed, named by the rc explanation after the
// tables were read again.
u32 failPsn = L32_NONE;

char separator(void)
{
  return zrva->separator && zrva->separator[0] ? zrva->separator[0] : '#';
}

// The data copied to the new place, the target disk current; run tells how
// far it came. An unreadable sector ends the copy before anything is written
// in its place.
[[nodiscard]] QXRC cloneStep(const MovePlan &m, ZRV_CLONE_RUN *run)
{
  QxPrint("\nCLONE the partition data to the new location, may take a long time ...");
  char cmd[160];
  snprintf(cmd, sizeof cmd, "clone -B    -at:0x%X,s -from:0x%X,s -size:0x%X,s -d:%hu -trace-", m.to, m.src.start,
           m.src.sectors, m.src.disk);
  zrvEchoComposed(cmd, 1);
  const u32 toStore = zrvtGetDefaultStore(), fromStore = toStore == 1 ? 2 : 1;
  QXRC rc = zrvSelectDisk(m.disk, 0, 0);
  if (rc == 0) rc = zrvtOpenDisk(fromStore, m.src.disk, false, false);
  run->buffer = 2048;                       // 1 MiB transfers, read ahead of the write
  run->noAbortOnceWritten = m.overlap;
  run->strategy = 'q';
  if (rc == 0) {
    u32 batch = zrva->batch;
    zrva->batch = 1;
    rc = zrvCloneArea(m.to, m.src.sectors, fromStore, m.src.start, zrva->Verbosity != 0, run);
    zrva->batch = batch;
  }
  if (rc != 0) {
    QxPrint("\nCLONE partition failed!\n");
    if (run->badCount != 0) {
      QxPrint("Read error on %u sector(s) at PSN 0x%8.8X, the move stopped before overwriting them\n", run->badCount,
              run->badFirst);
      failPsn = run->badFirst;
    } else {
      failPsn = sti[toStore].lastAccessed;
    }
    return rc;
  }
  zrvDropDiskInfo();
  (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  return rc;
}

[[nodiscard]] QXRC deleteStep(const MovePlan &m)
{
  QXRC rc = m.copy ? 0 : zrvDeleteAndSelectDisk(m.src.pid, m.src.disk);
  if (rc != 0) {
    QxPrint("\nDelete old partition failed!\n");
    failPsn = sti[zrvtGetDefaultStore()].lastAccessed;
  }
  return rc;
}

[[nodiscard]] QXRC createStep(const MovePlan &m)
{
  QxPrint("\nRECREATE the partition with same properties in the new location ...");
  u16 newPid = 0;
  QXRC rc = recreate(m.src, m.disk, m.to, m.areaId, m.copy, m.letter, &newPid);
  if (rc != 0) {
    QxPrint("\nCREATE of partition in new location failed!\n");
    failPsn = sti[zrvtGetDefaultStore()].lastAccessed;
  }
  return rc;
}

// After an unreadable sector the advised copy stops before it again rather
// than write the pattern where the copy would overwrite its only copy.
const char *unreadableOption(const ZRV_CLONE_RUN &run)
{
  return run.badCount != 0 ? " -E:q" : "";
}

void unreadableAdvice(const ZRV_CLONE_RUN &run)
{
  if (run.badCount == 0) return;
  QxPrint("Sector 0x%8.8X could not be read: the copy stops before it (-E:q) until it reads; -E:i in place of\n"
          "-E:q writes 0xFE bytes in place of the sectors that cannot be read, and their data is lost.\n",
          run.badFirst);
}

// The tables as they were, the data at the new place left alone.
// (The copied sectors are bulk data: the undo keeps none of them.)
[[nodiscard]] QXRC restoreTables(void)
{
  QXRC rc = zrvTableRestore();
  (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  return rc;
}

void unchanged(void) { QxPrint("\nThe partition is unchanged at its old place.\n"); }

// The order keeps every sector at its old or new place and the table at
// the old or a complete new entry. Where the new data covers old sectors
// from below (or the old EBR track), the new entry is made first, its EBR
// lies below the old data, and the copy runs upwards: a failed copy leaves
// the entry at the new place, to be completed. Otherwise the copy comes
// before the new entry, and a failure puts the old tables back.
[[nodiscard]] QXRC runMove(const MovePlan &m)
{
  const u64 size = m.src.sectors, track = m.src.track ? m.src.track : 1;
  const u64 oldFirst = m.src.primary ? m.src.start : m.src.start - track;
  const bool sameDisk = m.disk == m.src.disk;
  const bool createFirst = !m.copy && sameDisk && m.to < m.src.start && (u64)m.to + size > oldFirst;
  QXRC rc = 0;
  if (createFirst || m.noClone) {
    if ((rc = deleteStep(m)) != 0 || (rc = createStep(m)) != 0) {
      if (restoreTables() == 0) unchanged();
      return rc;
    }
    if (m.noClone) return 0;
    zrvUndoAccept();              // the copy overwrites the old place: the new entry stands
    ZRV_CLONE_RUN run;
    rc = cloneStep(m, &run);
    if (rc != 0) {
      u32 done = std::min(run.done, m.src.sectors);
      QxPrint("\nThe partition-table holds the partition at its new place 0x%8.8X; 0x%X of its 0x%X sectors are "
              "copied there.\nCopy the rest with:\n"
              "  disk -q %hu %c clone -B -at:0x%X,s -from:0x%X,s -size:0x%X,s -d:%hu%s\n",
              m.to, done, m.src.sectors, m.disk, separator(), m.to + done, m.src.start + done, m.src.sectors - done,
              m.src.disk, unreadableOption(run));
      unreadableAdvice(run);
    }
    return rc;
  }
  // overlapping towards the end: the old entry goes first, as it will be
  // overwritten; the copy runs downwards from the end
  if (m.overlap && (rc = deleteStep(m)) != 0) {
    if (restoreTables() == 0) unchanged();
    return rc;
  }
  ZRV_CLONE_RUN run;
  rc = cloneStep(m, &run);
  if (rc != 0) {
    u32 done = std::min(run.done, m.src.sectors);
    // a table that did not go back has its prestore line; the advice below
    // goes on from there
    QXRC back = m.overlap ? restoreTables() : 0;
    if (!m.overlap || done == 0) {
      if (back == 0) unchanged();
    } else {
      QxPrint("\nIts last 0x%X of 0x%X sectors are copied to the new place 0x%8.8X.\n"
              "Copy the rest and move the entry with:\n"
              "  disk -q %hu %c clone -B -at:0x%X,s -from:0x%X,s -size:0x%X,s -d:%hu%s\n"
              "  part %hu %c move -e:0x%X,s -A- -C- -B\n",
              done, m.src.sectors, m.to, m.disk, separator(), m.to, m.src.start, m.src.sectors - done, m.src.disk,
              unreadableOption(run), m.src.pid, separator(), m.to - m.src.start);
      unreadableAdvice(run);
    }
    return rc;
  }
  if ((!m.overlap && (rc = deleteStep(m)) != 0) || (rc = createStep(m)) != 0) {
    QXRC back = restoreTables();
    if (!m.overlap) {
      if (back == 0) unchanged();
    } else {
      QxPrint("\nAll 0x%X sectors are copied to 0x%8.8X, parts of the old place are overwritten.\n"
              "Move the partition-table entry to the copy with:\n"
              "  part %hu %c move -e:0x%X,s -A- -C- -B\n",
              m.src.sectors, m.to, m.src.pid, separator(), m.to - m.src.start);
    }
  }
  return rc;
}

// The options of a move, checked against each other.
struct MoveOptions {
  bool hasB, hasE, hasF, copy, hasL, align, exact, noClone;
  char letter;
};

[[nodiscard]] QXRC moveOptions(MoveOptions *o)
{
  o->hasB = QxaOption(QXA_CUR, 'b');
  o->hasE = QxaOption(QXA_CUR, 'e');
  o->hasF = QxaOption(QXA_CUR, 'f');
  o->copy = QxaOption(QXA_CUR, 'c');
  o->hasL = QxaOption(QXA_CUR, 'l');
  o->align = QxaOptionYes(QXA_CUR, 'a');
  o->exact = QxaOption(QXA_CUR, 'A') && !QxaOptionYes(QXA_CUR, 'A');
  o->noClone = QxaOption(QXA_CUR, 'C') && !QxaOptionYes(QXA_CUR, 'C');
  o->letter = 0;
  if (!o->hasB && !o->hasE && !o->hasF) {
    QxPrint("\n* You MUST specify one of the '-f', '-e' or '-b' options!");
    return usage(ZRV_BAD_VALUE);
  }
  if (o->hasB && (o->hasE || o->hasF)) {
    QxPrint("\n* The '-b' option can not be combined with '-e' or '-f'!");
    return usage(ZRV_BAD_VALUE);
  }
  if (!o->hasF && (o->copy || o->hasL)) {
    QxPrint("\n* Options '-c' and '-l' can not be used if no '-f' freespace-area is specified!");
    return usage(ZRV_BAD_VALUE);
  }
  if (o->hasL && !o->copy) {
    QxPrint("\n* Option '-l' can only be used with the '-c' copy option!");
    return usage(ZRV_BAD_VALUE);
  }
  if (o->hasL) {
    const char *l = QxaOptionStr(QXA_CUR, 'l', nullptr, "");
    if (!isalpha((u8)l[0])) {
      QxPrint("\n* Need a driveletter value for the '-l' option!");
      return usage(ZRV_BAD_VALUE);
    }
    o->letter = (char)toupper((u8)l[0]);
  }
  return 0;
}

MoveSource moveSourceOf(const S_PARTINFO *p)
{
  MoveSource src{};
  src.pid = p->id;
  src.disk = p->disknr;
  src.primary = p->primary != 0;
  src.active = p->entry.status == 0x80;
  src.type = p->entry.type;
  src.start = p->basePsn;
  src.sectors = p->sectors;
  src.bps = p->bps ? p->bps : SECTORSIZE;
  src.lvm = p->lvmInfo != 0;
  src.lvmEntry = p->lvm;
  snprintf(src.fsform, sizeof src.fsform, "%s", p->fsform);
  snprintf(src.drive, sizeof src.drive, "%s", p->drive[0] ? p->drive : "--");
  snprintf(src.bmname, sizeof src.bmname, "%s", p->bmname);
  src.heads = p->geoHeads;
  src.track = p->geoSectors;
  return src;
}

// Where the partition goes: the free area, the window of new starts (in 64
// bits) and the start chosen in it.
struct MoveTarget {
  S_PARTINFO *area = nullptr;
  u16 areaId = 0;
  u16 disk = 0;
  S_PARTINFO geo{};           // units, alignment and positions follow the target disk
  u64 lowest = 0, highest = 0;
  u64 moved = 0;              // the distance shown to the operator
  s64 newStart = 0;
};

// The free area a -f option names, checked to hold the partition.
[[nodiscard]] QXRC namedArea(const MoveOptions &o, const MoveSource &src, MoveTarget *t)
{
  QXA_OPTION *f = QxaGetOption(QXA_CUR, 'f');
  if (f->type != QXA_NUMBER) {
    QxPrint("\n* Need a NUMBER value for '-f' freespace option!");
    return usage(ZRV_BAD_VALUE);
  }
  S_PARTINFO *area = f->value.number <= 0xFFFF ? zrvGetFreeInfo((u16)f->value.number) : nullptr;
  if (area == nullptr || area->pitype != ZRV_PI_FREE) {
    QxPrint("\n* Invalid freespace specification\n");
    return ZRV_BAD_VALUE;
  }
  t->area = area;
  t->areaId = area->id;
  QxPrint("\n%s to freespace area %hu on disk %hu\n", o.copy ? "Copy" : "Move", area->id, area->disknr);
  if (area->bps != src.bps) {
    QxPrint("\n* Selected freespace area has another sector size than the partition!\n");
    return ZRV_BAD_VALUE;
  }
  if (area->sectors < src.sectors) {
    QxPrint("\n* Selected freespace area is too small to hold the partition!\n");
    return ZRV_BAD_VALUE;
  }
  if (!zrvFreeSpaceTypeMatch(area->entry.type, false, src.primary)) {
    QxPrint("\n* Selected freespace area is not suited for a %s partition!\n", src.primary ? "PRIMARY" : "LOGICAL");
    return ZRV_BAD_VALUE;
  }
  return 0;
}

// The new start from the area, the offset and the alignment; ZRV_NO_CHANGES
// when the partition would stay where it is.
[[nodiscard]] QXRC planTarget(const MoveOptions &o, const S_PARTINFO *p, const MoveSource &src, MoveTarget *t)
{
  if (o.hasF) {
    QXRC rc = namedArea(o, src, t);
    if (rc != 0) return rc;
  } else {
    t->area = o.hasB ? areaBefore(p) : areaAfter(p);
  }
  const S_PARTINFO *area = t->area;
  t->disk = o.hasF ? area->disknr : src.disk;
  t->geo = *(o.hasF ? area : p);

  const u64 size = src.sectors;
  if (o.hasF) {
    t->lowest = lowestStart(area, src.primary);
    t->highest = (u64)area->lastPsn + 1 >= size ? (u64)area->lastPsn + 1 - size : 0;
  } else if (o.hasB) {
    t->lowest = area ? std::min<u64>(lowestStart(area, src.primary), src.start) : src.start;
    t->highest = src.start;
  } else {
    t->lowest = src.start;
    t->highest = area ? (u64)area->lastPsn + 1 - size : src.start;
  }
  if (t->highest < t->lowest) {
    QxPrint("\n* Selected freespace area is too small to hold the partition!\n");
    return ZRV_BAD_VALUE;
  }
  const u64 maximum = o.hasF ? t->highest - t->lowest : o.hasB ? src.start - t->lowest : t->highest - src.start;
  u64 offset = 0;
  QXRC rc = offsetValue(o.hasB ? 'b' : 'e', &t->geo, o.hasF ? 0 : maximum, maximum, o.hasF, o.exact, &offset);
  if (rc == ZRV_BAD_VALUE) return usage(rc);
  if (rc != 0) return rc;

  s64 newStart = o.hasF ? (s64)(t->lowest + offset) : o.hasB ? (s64)src.start - (s64)offset : (s64)(src.start + offset);
  const u64 cyl = t->geo.cylSize, track = t->geo.geoSectors ? t->geo.geoSectors : 1;
  if (o.align && cyl != 0 && newStart >= 0) {
    u64 s = (u64)newStart;
    // a primary starts on a cylinder (the first after the MBR track), a
    // logical one a track after its EBR, which starts the cylinder
    u64 aligned = s <= track         ? track
                  : src.primary      ? (s + cyl - 1) / cyl * cyl
                                     : ((s - track + cyl - 1) / cyl) * cyl + track;
    if (aligned > t->highest) {
      QxPrint("alignment (-a) invalidates move!\n");
      return ZRV_NO_CHANGES;
    }
    newStart = (s64)aligned;
  }
  if (!o.hasF && newStart == (s64)src.start) {
    QxPrint("offset 0, no move required!\n");
    return ZRV_NO_CHANGES;
  }
  t->newStart = newStart;
  t->moved = newStart >= (s64)src.start ? (u64)newStart - src.start : src.start - (u64)newStart;
  if (o.hasF) t->moved = offset;
  QxPrint("0x%llX Sectors = %.3lf Cyl = %.0lf MiB\n", (unsigned long long)t->moved, cyl ? (double)t->moved / cyl : 0.0,
          mib(t->moved, src.bps));
  return 0;
}

// The active primary of a disk other than `except` (0: none excepted), or 0.
u16 activePrimary(u16 disk, u16 except)
{
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  for (u16 pid = d ? d->firstPid : 0; pid != 0 && pid <= d->lastPid; pid++) {
    const S_PARTINFO *o = zrvGetPartInfo(pid);
    if (o != nullptr && o->disknr == disk && o->primary && o->entry.status == 0x80 && pid != except) return pid;
  }
  return 0;
}

// The target disk's map with the old and new places.
void showPlaces(const MoveSource &src, const MoveTarget &t)
{
  const u64 size = src.sectors;
  (void)zrvSelectDiskObject(t.disk, true);   // the display only
  QxPrint("\n");
  zrvShowMap(t.disk, 0);
  QxPrint("Old partition disk: %hu\n", src.disk);
  zrvGeoDispTransPsn("Old start position: ", src.heads, src.track, src.start);
  zrvGeoDispTransPsn("Old  end  position: ", src.heads, src.track, src.start + src.sectors - 1);
  QxPrint("\nNew partition disk: %hu\n", t.disk);
  if (t.newStart >= 0 && (u64)t.newStart + size - 1 <= 0xFFFFFFFFu) {
    zrvGeoDispTransPsn("New start position: ", t.geo.geoHeads, t.geo.geoSectors, (u32)t.newStart);
    zrvGeoDispTransPsn("New  end  position: ", t.geo.geoHeads, t.geo.geoSectors, (u32)(t.newStart + size - 1));
  }
}

// The new place lies in the window and on the disk, and suits the kind of
// partition.
[[nodiscard]] QXRC checkPlace(const MoveSource &src, const MoveTarget &t, bool copy)
{
  const u64 size = src.sectors, track = t.geo.geoSectors ? t.geo.geoSectors : 1;
  if (t.newStart < (s64)t.lowest) {
    QxPrint("\n* New start position is BEFORE allowed minimum,\n  partition would start before begin freespace!\n");
    return ZRV_BAD_VALUE;
  }
  if ((u64)t.newStart > t.highest) {
    QxPrint("\n* New start position is AFTER allowed maximum,\n  partition-end would extend beyond freespace!\n");
    return ZRV_BAD_VALUE;
  }
  const S_DISKINFO *td = zrvGetDiskInfo(t.disk);
  if (td == nullptr || (u64)t.newStart + size > td->disksects || (u64)t.newStart + size - 1 > 0xFFFFFFFEu) {
    QxPrint("\n* New position lies beyond the end of disk %hu!\n", t.disk);
    return ZRV_BAD_VALUE;
  }
  const u64 first = src.primary ? (u64)t.newStart : (u64)t.newStart - track;
  if (!placeSuits(src, t.disk, first, (u64)t.newStart + size - 1, copy)) {
    QxPrint("\n* Selected freespace area is not suited for a %s partition!\n", src.primary ? "PRIMARY" : "LOGICAL");
    return ZRV_BAD_VALUE;
  }
  const u16 other = placeOverlaps(src, t.disk, first, (u64)t.newStart + size - 1, copy);
  if (other != 0) {
    QxPrint("\n* The new position overlaps partition %hu, the partition-tables are inconsistent!\n", other);
    return ZRV_BAD_VALUE;
  }
  return 0;
}

// The operator's yes, twice when the places overlap; always yes in batch.
bool confirmed(const MoveOptions &o, const MoveSource &src, const MoveTarget &t, bool overlap)
{
  if (zrva->batch) return true;
  char offsetText[64];
  snprintf(offsetText, sizeof offsetText, "%.0lf MiB", mib(t.moved, src.bps));
  char partLine[160], action[96], fsform[20];
  snprintf(partLine, sizeof partLine, "Part-id: %2.2hu on disk %hu, type %2.2hx %2.2s %s %-6.6s %.1lf MiB", src.pid,
           src.disk, (u16)src.type, src.primary ? "Pr" : "Lg", src.drive,
           zrvVisibleName(fsform, sizeof fsform, src.fsform), mib(src.sectors, src.bps));
  if (o.hasF) snprintf(action, sizeof action, "%s to freespace %hu, on disk %hu", o.copy ? "Copy" : "Move", t.areaId, t.disk);
  else snprintf(action, sizeof action, "Move towards %s of freespace", o.hasB ? "BEGIN" : "END");
  char using_[80];
  snprintf(using_, sizeof using_, " using offset %s", offsetText);
  if (!QxConfirm(5539, "%s\n\n%s%s ? [Y/N] : ", partLine, action, using_)) return false;
  return !overlap || QxConfirm(5535, "\nThe old and new partition location OVERLAP! Do NOT press <Esc> while cloning, "
                               "this would cause the partition to be DELETED!\n\nStart the partition Move now ? [Y/N] : ");
}

// Both disks writable and their tables kept before anything is written.
[[nodiscard]] QXRC prepareWrites(u16 srcDisk, u16 disk)
{
  if (zrvSelectDiskObject(disk, true) != 0 || !zrvtCheckWriteAccess(zrvtGetDefaultStore()) ||
      (srcDisk != disk && (zrvSelectDiskObject(srcDisk, true) != 0 || !zrvtCheckWriteAccess(zrvtGetDefaultStore())))) {
    QxPrint("\nThe disk can not be written, nothing changed\n");
    return ZRV_READ_ONLY;
  }
  QXRC rc = zrvTablesReadable(srcDisk);
  if (rc == 0 && disk != srcDisk) rc = zrvTablesReadable(disk);
  if (rc != 0) {
    QxPrint("\nReading the partition-tables failed, nothing changed\n");
  }
  return rc;
}

void reportMove(QXRC rc, bool copy, u16 disk)
{
  if (rc == 0) {
    QxPrint("\n%s of partition completed.\n", copy ? "Copy" : "Move");
    QxMessage(!zrva->batch, 5533, "MOVE/COPY partition completed.\n\nThe partition needs to be rediscovered by the "
              "operating-system that wants to use it. The safest way to do that is (re)booting\n\nYou can safely do "
              "multiple move/copy operations before booting as long as the moved/copied partitions are NOT accessed "
              "at all.");
  }
  zrvShowMap(disk, 0);
  if (rc != 0 && failPsn != L32_NONE) sti[zrvtGetDefaultStore()].lastAccessed = failPsn;
}

}  // namespace

QXRC zrvMovePartition(const char *)
{
  if (QxaOption(QXA_CUR, '?')) return usage(0);
  S_PARTINFO *p = zrvSelectedPartition();
  if (p == nullptr) {
    QxPrint("\n* Moving requires a harddisk partition to be selected.\n"
            "  Use the 'part' command or menu to select a partition first!");
    return usage(ZRV_BAD_VALUE);
  }
  MoveOptions o;
  QXRC rc = moveOptions(&o);
  if (rc != 0) return rc;
  const MoveSource src = moveSourceOf(p);
  MoveTarget t;
  if ((rc = planTarget(o, p, src, &t)) != 0) return rc;
  showPlaces(src, t);
  if ((rc = checkPlace(src, t, o.copy)) != 0) return rc;
  const u32 to = (u32)t.newStart;
  // Old and new places share sectors: the old entry goes first, and the copy
  // runs in the direction that reads every sector before it is overwritten.
  // Logical partitions count with their EBR track.
  const u64 size = src.sectors, track = t.geo.geoSectors ? t.geo.geoSectors : 1;
  const u64 lead = src.primary ? 0 : track;
  const bool overlap = !o.copy && t.disk == src.disk && to - lead < src.start + size && src.start - lead < to + size;
  // One active primary per disk: beside its active original, or on a disk
  // whose own primary is active, the new entry is made inactive.
  MoveSource moved = src;
  const u16 active = src.active && src.primary ? activePrimary(t.disk, o.copy ? 0 : src.pid) : 0;
  if (active != 0) {
    moved.active = false;
    QxPrint("\nThe new partition is not marked ACTIVE: partition %hu is the active one on disk %hu\n", active, t.disk);
  }
  if (!confirmed(o, src, t, overlap)) return ZRV_NO_CHANGES;
  if ((rc = prepareWrites(src.disk, t.disk)) != 0) return rc;
  MovePlan plan{moved, t.disk, to, t.areaId, o.copy, o.letter, o.noClone, overlap};
  failPsn = L32_NONE;
  rc = runMove(plan);
  reportMove(rc, o.copy, t.disk);
  return rc;
}
