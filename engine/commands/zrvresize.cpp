// Resize and expand of the selected partition with its filesystem: the mode's
// FsAllocMap slot gives the limits, its FsTruncate slot changes the
// filesystem, and the table entry follows through typed calls of the
// partition layer.
#include "engine/commands/zrvcommands.h"
#include "engine/partition/bootmgr/zrvbootmgr.h"
#include "engine/partition/zrvpart.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

static const char *cmd_resize[] = {
  "",
  "Shrink the filesystem in the selected partition and the partition with it",
  "",
  " Usage: RESIZE  size | -size:remain | -s | -free:size | -f  [-m] [-c:0|1|2] [-A-] [-F] [-X] [-P]",
  "",
  "   size, -size:mcs = the remaining size of the partition",
  "   -m or -max      = the maximum, the current partition size",
  "   -s              = half the current size",
  "   -free:mcs       = the size of the freespace to create after the partition",
  "   -f              = free-up half the unused space in the filesystem",
  "   -c:[0|1|2]      = CHS dummy style beyond cylinder 1023: IBM, PQ or MS",
  "   -A-             = keep the size as given, its end not fitted to a cylinder",
  "   -F              = force, also below the minimum size the data needs",
  "   -X              = no messages",
  "   -P              = prompt for the size",
  "",
  " mcs-number : [0x|0t]nnnn[,g|m|k|c|t|s] decimal MiB by default, rounded to cylinders",
  "",
  nullptr
};

static const char *cmd_expand[] = {
  "",
  "Enlarge the selected partition into the freespace after it, and its filesystem",
  "",
  " Usage: EXPAND  [size] | -size:new | -s  [-P]",
  "",
  "   size, -size:mcs = the new size of the partition",
  "   -s              = use ALL freespace after the partition",
  "   -P              = prompt for the size",
  "",
  " mcs-number : [0x|0t]nnnn[,g|m|k|c|t|s] decimal MiB by default, rounded to cylinders",
  "",
  nullptr
};

static const char msg_resize[] =
  "Resizing any filesystem should only be done when the filesystem is not in use and CLEAN. This usually "
  "means you need to resize when booted from a diskette or another (maintenance) partition, and the "
  "filesystems had a regular shutdown or a CHKDSK";

static double mibOf(u64 sectors, u16 bps)
{
  return (double)sectors * (bps ? bps : SECTORSIZE) / 1048576.0;
}

u64 zrvMoveUnitSectors(u64 value, char unit, const S_PARTINFO *geo, bool exact)
{
  u64 bps = geo->bps ? geo->bps : SECTORSIZE;
  u64 track = geo->geoSectors ? geo->geoSectors : 1;
  u64 cyl = geo->cylSize ? geo->cylSize : track;
  u64 r;
  switch (tolower((u8)unit)) {
  case 'c':           return value * cyl;
  case 't': case 'h': return value * track;
  case 's':           return value;
  case 'k':
    r = (value * 1024 + bps - 1) / bps;
    return exact ? r : (r + track - 1) / track * track;
  case 'g':           r = value * 1024 * (1048576 / bps); break;
  default:            r = value * (1048576 / bps); break;
  }
  return exact ? r : (r + cyl - 1) / cyl * cyl;
}

// An mcs-number as typed: [0x|0t|0n|0o]digits[,unit] with a known unit and
// nothing after it. A value that would be read differently is refused
// rather than taken as MiB.
static bool mcsText(const char *text)
{
  if (text == nullptr) return false;
  const char *p = text;
  if (p[0] == '0' && p[1] != 0 && strchr("xXtTnNoO", p[1]) != nullptr) p += 2;
  const char *digits = p;
  while (isxdigit((u8)*p)) p++;
  if (p == digits) return false;
  if (*p == 0) return true;
  if (*p++ != ',' || *p == 0 || strchr("gGmMkKcCtThHsS", *p) == nullptr) return false;
  return p[1] == 0;
}

bool zrvMoveOptionSectors(char option, const S_PARTINFO *geo, bool exact, u64 *sectors)
{
  QXA_OPTION *o = QxaGetOption(QXA_CUR, (u8)option);
  if (o == nullptr || o->type != QXA_NUMBER || !mcsText(o->typed)) return false;
  char unit = (o->unit == 0 || o->unit == ' ') ? 'm' : (char)o->unit;
  *sectors = zrvMoveUnitSectors(o->value.number, unit, geo, exact);
  return true;
}

bool zrvMoveTextSectors(const char *text, const S_PARTINFO *geo, bool exact, u64 *sectors)
{
  if (text == nullptr || !isdigit((u8)text[0]) || !mcsText(text)) {
    QxaRefuseNumber(text, false);
    return false;
  }
  u8 unit = ' ';
  u32 value = QxaParseNumber(text, QXA_CLASS_SIZE, &unit);
  if (QxaNumberRefused()) return false;
  *sectors = zrvMoveUnitSectors(value, (unit == 0 || unit == ' ') ? 'm' : (char)unit, geo, exact);
  return true;
}

// A one-letter switch of resize and expand: -s (half, or all free space),
// -f (half the unused space), -m (the maximum). A value typed on it
// ("-s:12") is refused, not dropped: sizes have their long names (-size:12,
// -free:3), and the switch alone changes the partition by another amount
// than the one typed. "-s-" switches it off. *on tells whether it is given.
[[nodiscard]] static QXRC switchGiven(u32 c, const char *longName, bool *on)
{
  *on = false;
  QXA_OPTION *o = QxaGetOption(QXA_CUR, c);
  if (o == nullptr || (longName != nullptr && o->name != nullptr && strcasecmp(o->name, longName) == 0)) return 0;
  if (o->type == QXA_STRING || (o->type == QXA_NUMBER && o->typed != nullptr)) {
    QxPrint("\n* The '-%c' option takes no value", (int)c);
    if (longName != nullptr) QxPrint(", give a size as '-%s:n'", longName);
    QxPrint("!");
    return ZRV_BAD_VALUE;
  }
  *on = QxaOptionYes(QXA_CUR, c);
  return 0;
}

// The selected partition opened again (its mode initialised), as "part -r -q".
QXRC zrvReopenPartition(u16 pid)
{
  char id[8];
  snprintf(id, sizeof id, "%hu", pid);
  const char *values[] = {id};
  return zrvCallWithValues(zrvCmdPart, "part", values, 1, "-r -q");
}

// The mode's limits, computed once quietly.
static void computeLimits(void)
{
  if (zrva->FsMinSize == 0 && zrva->FsAllocMap != nullptr) {
    u8 screen = QxScreenState(2);
    QxScreenState(1);
    (void)zrvFsAllocMap("~");   // one that fails leaves FsMinSize 0: the limit unknown
    QxScreenState(screen);
  }
}

// The size the operator gives in a dialog, in sectors; 250 when cancelled.
[[nodiscard]] static QXRC promptSize(const S_PARTINFO *p, u64 minimum, u64 maximum, u32 helpId, u64 *sectors)
{
  char answer[32] = "";
  char fsform[20];
  if (!QxPrompt(helpId, 15, answer, "Partition id: %2.2hu, type %2.2hu %2.2s %-6.6s\nNew partition size in "
                "megabytes (MiB)\n\nMinimum: %.0lf MiB, maximum: %.0lf MiB", p->id, (u16)p->entry.type,
                p->primary ? "Pr" : "Lg", zrvVisibleName(fsform, sizeof fsform, p->fsform),
                mibOf(minimum, p->bps), mibOf(maximum, p->bps))) {
    return ZRV_NO_CHANGES;
  }
  if (!zrvMoveTextSectors(answer, p, true, sectors)) {
    QxPrint("\n* Need a NUMBER value for '-s' size option!");
    return ZRV_BAD_VALUE;
  }
  return 0;
}

// The messages shown before a resize or expand; the partition line.
static void resizeMessages(bool quiet)
{
  if (quiet) return;
  const ZRV_MODE_OPS *mode = zrva->SINF ? zrvModeFor(zrva->SINF->fsname) : nullptr;
  if (mode != nullptr && mode->resizeNote != nullptr) QxMessage(!zrva->batch, 0, "%s", mode->resizeNote);
  QxMessage(!zrva->batch, 0, "%s", msg_resize);
}

static void partLine(const S_PARTINFO *p, const char *typeFormat)
{
  char fmt[160];
  snprintf(fmt, sizeof fmt, "\nSize partition %%s%%2u%%s : 0x%%8.8x = %%8.1lf MiB, type %s = %%s%%s%%s\n",
           typeFormat);
  char descr[40];
  QxPrint(fmt, CBC, (u32)p->id, CNN, p->sectors, mibOf(p->sectors, p->bps), (u32)p->entry.type, CBC,
          zrvVisibleName(descr, sizeof descr, p->descr), CNN);
}

static void resultLines(const S_PARTINFO *p, const char *what, const char *typeFormat, u64 size)
{
  char fmt[160];
  snprintf(fmt, sizeof fmt, "\n%s : %%s  : new size = %%8.1lf MiB, type %s = %%s  on disk %%u\n", what,
           typeFormat);
  char descr[40];
  QxPrint(fmt, p->primary ? "Primary" : "Logical", mibOf(size, p->bps), (u32)p->entry.type,
          zrvVisibleName(descr, sizeof descr, p->descr), (u32)p->disknr);
  zrvGeoDispTransPsn(p->primary ? "Part-table in MBR : " : "Part-table in EBR : ", p->geoHeads, p->geoSectors,
                     p->brPsn);
  zrvGeoDispTransPsn("First part sector : ", p->geoHeads, p->geoSectors, p->basePsn);
  zrvGeoDispTransPsn("Last  part sector : ", p->geoHeads, p->geoSectors, (u32)(p->basePsn + size - 1));
  QxPrint("Size after update : 0x%8.8x = %s%8.1lf%s MiB\n\n", (u32)size, CBG, mibOf(size, p->bps), CNN);
}

// The new last sector moved up to the end of its cylinder, never beyond
// `ceiling`.
static u64 fitCylinderEnd(u64 last, u64 ceiling, u64 cyl)
{
  if (cyl != 0) last = (last / cyl + 1) * cyl - 1;
  return std::min(last, ceiling);
}

// The table entry of p made `size` sectors long (CHS with the -c style).
[[nodiscard]] static QXRC rewriteEntry(S_PARTINFO *p, u64 size)
{
  S_CBINFO cbi{};
  cbi.disknr = p->disknr;
  cbi.Related = 1;
  cbi.Confirmed = 1;
  cbi.sn = p->basePsn;
  cbi.snCount = (u32)size;
  cbi.ntype = p->entry.type;
  cbi.Flag = p->primary ? 1 : 0;
  u32 written = zrvTablesWritten;
  QXRC rc = zrvExecOnBootRec(p, p->disknr, zrvFdskTruncate, &cbi);
  if (rc == 0 && zrvTablesWritten == written) rc = ZRV_FAILED;   // nothing reached the disk
  zrvDropDiskInfo();
  return rc;
}

// The LVM information of the partition made to follow its table entry.
[[nodiscard]] static QXRC syncLvm(u16 pid)
{
  S_PARTINFO *p = zrvGetPartInfo(pid);
  if (p == nullptr || p->lvmInfo == 0) return 0;
  S_CBINFO cbi{};
  cbi.ntype = 0xFF;
  cbi.ptype = 0xFF;
  cbi.flag2 = 1;
  cbi.Confirmed = 1;
  QXRC rc = zrvLvmSetInfoFor(p, &cbi, true);
  zrvDropDiskInfo();
  return rc == ZRV_NO_CHANGES ? 0 : rc;
}

QXRC zrvResizeTo(S_PARTINFO *p, u64 size, bool force, bool quiet, bool exact)
{
  QxTraceScope trace("zrvResizeTo");
  const u16 pid = p->id;
  if (size > p->sectors) {
    QxPrint("\n* Remaining size bigger than the current partition size!");
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (size < zrva->FsMinSize && !force) {
    QxPrint("\nThe specified new size is too small to contain the existing data!\n");
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (size == 0) return ZRV_BAD_VALUE;
  const u64 asked = size;
  u64 last = exact ? (u64)p->basePsn + size - 1 : fitCylinderEnd((u64)p->basePsn + size - 1, p->lastPsn, p->cylSize);
  size = last - p->basePsn + 1;
  if (asked < p->sectors && size >= p->sectors) {
    // the cylinder end is the partition's own: the shrink asked for would not happen
    QxPrint("\n* The size fitted to a cylinder end is the current partition size, nothing changed\n"
            "  ('-A-' keeps the size as given)\n");
    return ZRV_NO_CHANGES;
  }
  if (!quiet) resultLines(p, "Resize", "%02.2X", size);
  if (size < zrva->FsMinSize && !force) {
    QxPrint("\nThe specified new size is too small to contain the existing data!\n");
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (size > 0xFFFFFFFFu || size == 0) return ZRV_BAD_VALUE;
  QXRC rc = zrvFsTruncate((u32)size, p);
  if (rc == ZRV_PENDING) {
    QxPrint("\nResizing not yet supported in mode %s%s%s\n", CBC, zrva->SINF ? zrva->SINF->fsname : "", CNN);
    return trace.rc(ZRV_FAILED);
  }
  if (rc != 0) {
    QxPrint("\nFilesystem is NOT resized!\n");
  } else if (size < p->sectors) {
    rc = zrvTablesReadable(p->disknr);
    if (rc == 0) rc = rewriteEntry(p, size);
    if (rc == 0) rc = syncLvm(pid);
    if (rc != 0) {
      // the filesystem's own writes go back with the table's
      QxPrint("\nThe partition-table entry could not be updated (rc %u)\n", rc);
      QXRC back = zrvTableRestore();
      QxPrint("\nFilesystem is %s!\n", back == 0 ? "NOT resized" : "resized, its partition-table entry is not");
    }
  }
  if (rc == 0) {
    QxPrint("\nResulting partition after the update:\n");
    rc = zrvReopenPartition(pid);
  }
  return trace.rc(rc);
}

QXRC zrvResizePartition(const char *)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_resize);
    return 0;
  }
  S_PARTINFO *p = zrvSelectedPartition();
  // a mode without a state record (AUX) still has its guard in FsTruncate
  if ((zrva->FsModeInfo == nullptr && zrva->FsTruncate == nullptr) || p == nullptr) {
    QxPrint("\n* Resizing is only supported on harddisk partitions.\n"
            "  Use the 'part' command to select the partition first!");
    QxShowTxt(cmd_resize);
    return ZRV_FAILED;
  }
  computeLimits();
  const bool quiet = QxaOption(QXA_CUR, 'X');
  QXA_OPTION *s = QxaGetOption(QXA_CUR, 's');
  QXA_OPTION *f = QxaGetOption(QXA_CUR, 'f');
  const bool sizeOpt = s != nullptr && s->name != nullptr && strcasecmp(s->name, "size") == 0;
  const bool freeOpt = f != nullptr && f->name != nullptr && strcasecmp(f->name, "free") == 0;
  bool half = false, halfUnused = false, maximum = false;
  if (switchGiven('s', "size", &half) != 0 || switchGiven('f', "free", &halfUnused) != 0 ||
      switchGiven('m', nullptr, &maximum) != 0) {
    QxShowTxt(cmd_resize);
    return ZRV_BAD_VALUE;
  }
  u64 size = 0;
  const char *text = QxaArgOr(1, nullptr);
  char shown[64] = "";
  if (text != nullptr || sizeOpt) {
    bool ok = text != nullptr ? zrvMoveTextSectors(text, p, true, &size) : zrvMoveOptionSectors('s', p, true, &size);
    if (!ok) {
      QxPrint("\n* Need a NUMBER value for '-s' size option!");
      QxShowTxt(cmd_resize);
      return ZRV_BAD_VALUE;
    }
    zrvtrS4XiB(shown, "", (u32)std::min<u64>(size, 0xFFFFFFFFu), p->bps, "");
    QxPrint("\nRESIZE to a remaining size of %s\n", shown);
  } else if (maximum) {
    size = p->sectors;
    QxPrint("\nRESIZE to the maximum (partition) size = %.0lf MiB\n", mibOf(size, p->bps));
  } else if (half) {
    size = p->sectors / 2;
    QxPrint("\nRESIZE to half the current size = %.0lf MiB\n", mibOf(size, p->bps));
  } else if (freeOpt) {
    u64 room = 0;
    if (!zrvMoveOptionSectors('f', p, true, &room)) {
      QxPrint("\n* Need a NUMBER value for '-f' freespace option!");
      QxShowTxt(cmd_resize);
      return ZRV_BAD_VALUE;
    }
    if (room >= p->sectors) {
      QxPrint("\n* Specified freespace too large for partition!");
      return ZRV_BAD_VALUE;
    }
    size = p->sectors - room;
    QxPrint("\nRESIZE to get a freespace of almost  %.0lf MiB, remaining: %.0lf MiB\n", mibOf(room, p->bps),
            mibOf(size, p->bps));
  } else if (halfUnused) {
    u64 unused = p->sectors > zrva->FsMinSize ? p->sectors - zrva->FsMinSize : 0;
    size = p->sectors - unused / 2;
    QxPrint("\nRESIZE to free-up half the available space, remaining = %.0lf MiB\n", mibOf(size, p->bps));
  } else if (QxaOption(QXA_CUR, 'P') || (zrva->dialogs && !zrva->batch)) {
    QXRC rc = promptSize(p, zrva->FsMinSize, p->sectors, 5541, &size);
    if (rc != 0) return rc;
  } else {
    QxShowTxt(cmd_resize);
    return ZRV_BAD_VALUE;
  }
  resizeMessages(quiet);
  if (!quiet) partLine(p, "0x%2.2x");
  const bool exact = QxaOption(QXA_CUR, 'A') && !QxaOptionYes(QXA_CUR, 'A');
  QXRC rc = zrvResizeTo(p, size, QxaOption(QXA_CUR, 'F'), quiet, exact);
  if (!quiet && rc != ZRV_NO_CHANGES) {
    QxPrint("\nResize filesystem : %s\n", rc == 0 ? "successfull" : "failed");
    if (rc == 0) {
      QxMessage(!zrva->batch, 5140, "RESIZE of partition completed.\n\nThe partition needs to be rediscovered by the "
                "operating-system that wants to use it. The safest way to do that is (re)booting\n\nAfter reboot, a "
                "full CHKDSK needs to be run, most likely it will be done automatically upon booting the OS that "
                "uses the partition.\n\nWhen NOT, schedule a 'CHKDSK /f' on the partition manually.\nFailing to do "
                "this MAY result in a non-accessible partition!");
    }
  }
  return rc;
}

// ---------------------------------------------------------------------------
// Expand

// The largest size the partition can have: its own sectors and the free area
// after it (0 when there is none), the end fitted down to a cylinder end.
static u64 expandLimit(const S_PARTINFO *p)
{
  const S_PARTINFO *f = zrvGetFreeAfter(p->id);
  if (f == nullptr || f->pitype != ZRV_PI_FREE || f->disknr != p->disknr || f->basePsn <= p->lastPsn) {
    return p->sectors;
  }
  u64 last = f->lastPsn;
  return last - p->basePsn + 1;
}

// What limits the filesystem's growth, as its mode names it.
static const char *growReason(void)
{
  const ZRV_MODE_OPS *mode = zrva->SINF ? zrvModeFor(zrva->SINF->fsname) : nullptr;
  return mode != nullptr && mode->growLimit != nullptr ? mode->growLimit : "what the filesystem can address";
}

u64 zrvExpandRoom(const S_PARTINFO *p)
{
  u64 room = expandLimit(p);
  return zrva->FsMaxSize != 0 ? std::min<u64>(room, std::max<u64>(zrva->FsMaxSize, p->sectors)) : room;
}

void zrvShowExpandRoom(void)
{
  const S_PARTINFO *p = zrvSelectedPartition();
  if (p == nullptr) return;
  u64 room = zrvExpandRoom(p);
  if (room > p->sectors) zrvSizeBps("Maximum vol. size : ", (u32)std::min<u64>(room, 0xFFFFFFFFu), p->bps,
                                    " (for Expanding)\n");
}

// Delete and create again at the same start with the new size, then grow the
// filesystem; any failure after the delete writes the original tables back.
[[nodiscard]] static QXRC expandSteps(S_PARTINFO *p, u64 size)
{
  const u16 disk = p->disknr, pid = p->id;
  const u32 start = p->basePsn, ebr = p->brPsn;
  const bool primary = p->primary != 0;
  const u8 type = p->entry.type;
  const bool active = p->entry.status == 0x80;
  const u32 preferred = p->partnr;
  char bmname[sizeof p->bmname];
  snprintf(bmname, sizeof bmname, "%s", p->bmname);
  QXRC rc = zrvTablesReadable(disk);
  if (rc != 0) {
    QxPrint("\nReading the partition-tables failed, nothing changed\n");
    return rc;
  }
  if (!zrvtCheckWriteAccess(zrvtGetDefaultStore())) return ZRV_NO_CHANGES;

  char cmd[160];
  snprintf(cmd, sizeof cmd, "fdisk -B delete %hu %hu -L-", pid, disk);
  zrvEchoComposed(cmd, 1);
  rc = zrvFdskDeletePartition(pid, disk, true);
  if (rc != 0) {
    QxPrint("\nDelete of the partition failed, nothing changed\n");
    return rc;
  }
  S_FDSKCREATE req{};
  u64 lead = primary ? 0 : (u64)start - ebr;     // the EBR track of a logical one
  snprintf(req.plt, sizeof req.plt, "%s", primary ? "pri" : "log");
  snprintf(req.type, sizeof req.type, "%2.2X", type);
  snprintf(req.size, sizeof req.size, "0x%X,s", (u32)(size + lead));
  snprintf(req.loc, sizeof req.loc, "%hu", disk);
  snprintf(req.pos, sizeof req.pos, "@0x%X,s", primary ? start : ebr);
  req.preferred = preferred;
  req.active = active;
  req.multi = 1;
  req.confirmed = 1;
  req.image = ZRV_CR_IMAGE_SKIP;
  if (!primary) {
    // a logical one keeps its EBR and its start, however far apart they are
    req.exactEbr = ebr;
    req.exactStart = start;
    req.exactSectors = (u32)size;
  }
  snprintf(cmd, sizeof cmd, "cr -B -I- %s %2.2hx -at:0x%X,s -size:0x%X,s -d:%hu%s -o", req.plt, (u16)type, start,
           (u32)size, disk, active ? " -F" : "");
  zrvEchoComposed(cmd, 1);
  u16 newPid = 0;
  rc = zrvFdskCreatePartition(&req, &newPid);
  S_PARTINFO *np = rc == 0 && newPid != 0 ? zrvGetPartInfo(newPid) : nullptr;
  if (rc == 0 && (np == nullptr || np->basePsn != start || np->sectors != size)) {
    QxPrint("\nThe new partition does not start at 0x%8.8X with 0x%8.8X sectors!\n", start, (u32)size);
    rc = ZRV_FAILED;
  }
  if (rc == 0) rc = zrvBmCarryName(newPid, bmname);   // the delete took it off the menu
  if (rc == 0) rc = zrvReopenPartition(newPid);
  if (rc == 0) {
    zrvEchoComposed("resize -B -max -X", 1);
    np = zrvSelectedPartition();
    computeLimits();
    u32 batch = zrva->batch;
    zrva->batch = 1;
    rc = np != nullptr ? zrvResizeTo(np, np->sectors, false, true) : ZRV_FAILED;
    zrva->batch = batch;
  }
  if (rc == 0) rc = syncLvm(newPid);          // the LVM entry stayed with the old size
  if (rc != 0) {
    QXRC back = zrvTableRestore();
    if (back == 0) (void)zrvReopenPartition(pid);   // after the failure whose rc is returned
  }
  return rc;
}

QXRC zrvExpandPartition(const char *)
{
  if (QxaOption(QXA_CUR, '?')) {
    QxShowTxt(cmd_expand);
    return 0;
  }
  S_PARTINFO *p = zrvSelectedPartition();
  if (p == nullptr) {
    QxPrint("\nExpanding is only supported on harddisk partitions.\nUse the 'part' command to select the "
            "partition first!\n");
    return ZRV_FAILED;
  }
  // a mode without a state (AUX: a filesystem not recognised) reports no
  // size it can grow to
  computeLimits();
  if (zrva->FsMaxSize <= p->sectors) {
    QxPrint("\nPartition cannot be expanded at the moment!\nReported max-size does not allow increase in size.\n");
    if (zrva->FsMaxSize != 0) QxPrint("The filesystem can grow no further than %s.\n", growReason());
    return ZRV_BAD_VALUE;
  }
  const u64 limit = expandLimit(p);
  u64 size = 0;
  QXA_OPTION *s = QxaGetOption(QXA_CUR, 's');
  const bool sizeOpt = s != nullptr && s->name != nullptr && strcasecmp(s->name, "size") == 0;
  const char *text = QxaArgOr(1, nullptr);
  bool all = false, allFree = false;
  if (switchGiven('s', "size", &allFree) != 0) {
    QxShowTxt(cmd_expand);
    return ZRV_BAD_VALUE;
  }
  if (text != nullptr || sizeOpt) {
    bool ok = text != nullptr ? zrvMoveTextSectors(text, p, true, &size) : zrvMoveOptionSectors('s', p, true, &size);
    if (!ok) {
      QxPrint("\n* Need a NUMBER value for '-s' size option!");
      QxShowTxt(cmd_expand);
      return ZRV_BAD_VALUE;
    }
    char shown[64] = "";
    zrvtrS4XiB(shown, "", (u32)std::min<u64>(size, 0xFFFFFFFFu), p->bps, "");
    QxPrint("\nEXPAND to a size of %s\n", shown);
  } else if (allFree) {
    size = limit;
    all = true;
    QxPrint("\nEXPAND to maximum size %.0lf MiB, using ALL freespace\n", mibOf(size, p->bps));
  } else if (QxaOption(QXA_CUR, 'P') || (zrva->dialogs && !zrva->batch)) {
    QXRC rc = promptSize(p, p->sectors, limit, 5541, &size);
    if (rc != 0) return rc;
  } else {
    QxShowTxt(cmd_expand);
    return ZRV_BAD_VALUE;
  }
  resizeMessages(false);
  partLine(p, "%2.2x");
  if (size < p->sectors) {
    QxPrint("\n* Expanded size smaller than the current partition size!");
    return ZRV_BAD_VALUE;
  }
  // The new end at a cylinder end: the last one inside the free space for
  // all of it, else the one at or after the size asked for.
  u64 last = (u64)p->basePsn + size - 1;
  u64 cyl = p->cylSize;
  if (cyl != 0) last = all ? (last + 1) / cyl * cyl - 1 : (last / cyl + 1) * cyl - 1;
  if (last <= p->lastPsn) last = p->lastPsn;
  if (last + 1 > (u64)p->basePsn + limit || last > 0xFFFFFFFEu) {
    QxPrint("\n* Expanded size larger than available space!");
    return ZRV_BAD_VALUE;
  }
  size = last - p->basePsn + 1;
  if (zrva->FsMaxSize != 0 && size > zrva->FsMaxSize) {
    char max[64] = "";
    zrvtrS4XiB(max, "", zrva->FsMaxSize, p->bps, "");
    QxPrint("\n* Expanded size larger than the filesystem can grow to: %s\n  (%s)\n", max, growReason());
    return ZRV_BAD_VALUE;
  }
  if (size == p->sectors) {
    QxPrint("\n* Expanded size equals the current partition size, nothing to do\n");
    return ZRV_NO_CHANGES;
  }
  resultLines(p, "Expand", "0x%02.2X", size);
  char shown[64] = "";
  zrvtrS4XiB(shown, "to a new size of: ", (u32)size, p->bps, "");
  if (!zrva->batch && !QxConfirm(5543, "Expand this %4.4s filesystem %s ? [Y/N] : ", p->fsform, shown)) {
    return ZRV_NO_CHANGES;
  }
  QXRC rc = expandSteps(p, size);
  QxPrint("\nExpand filesystem : %s\n", rc == 0 ? "successfull" : "failed");
  return rc;
}
