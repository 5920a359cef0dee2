// Partition grab: selected partitions of one disk copied into a raw disk
// image whose partition table lists only those partitions (with one-cylinder
// dummies for skipped ones), built on a memory virtual disk that mirrors the
// source disk's table.
#include "engine/commands/zrvcommands.h"
#include "support/qxworker.h"
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvdevice.h"
#include "engine/core/zrvmedia.h"
#include "support/qxstream.h"
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define GRAB_CMD_SIZE   260
#define GRAB_BUF_SECTS  2048u       // sectors per read and write: 1 MiB stays in the cache between the two
#define GRAB_SHOW_STEP  2000u       // progress steps: a line per interval, not per read
#define GRAB_TEST_STEP  1000000u
#define GRAB_TEST_PAUSE 777

static const char *cmd_grab[] = {
  "Grab one or more partitions from one disk to a (RAW) imagefile",
  "",
  " Usage: QVGRAB  [filename]  -g:'PID1 PID2 .. PIDn'  [-D-] [-v-] [-m-] [-t]",
  "",
  "   filename  = fully qualified name of the image to create, default extension .hdd",
  "   -g:'PIDs' = absolute partition numbers, ascending, from the same disk",
  "   -D-       = no dummy partitions for skipped ones",
  "   -G-       = do not force a 255 head, 63 sector geometry, keep the source disk's",
  "   -A        = advanced: partitions from several disks and in any order, implies -D-",
  "   -v-       = no verbose progress reporting and no command echo",
  "   -m-       = no 'prepare' and 'finishing' message lines",
  "   -t        = test mode, simulated writing only",
  nullptr
};

static void grabUsage(void)
{
  QxShowTxt(cmd_grab);
  QxPrint("\n Use the '-q -G' switches to surpress normal output, and enable\n error messages and a percentage "
          "progress on STDOUT, to drive\n a GUI frontend progress indicator.  Example invocation:\n\n %s -q -G "
          "qvgrab x:\\grabfile -g:'1 3' -D-\n", QxGetBaseName(QxaGetArgv(QXA_1ST, 0)));
}

// A message of the grab: on the screen, and on standard output in GUI mode.
static void grabMessage(const char *fmt, ...) QX_PRINTF(1, 2);
static void grabMessage(const char *fmt, ...)
{
  char text[320];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  zrvGuiStdMessage(text);
  zrva->explainRc = 0;
}

[[nodiscard]] static QXRC grabCommand(const char *cmd, bool verbose, bool output)
{
  return zrvMultiCommand(cmd, verbose ? 1 : 0, 0, output ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Verification of the id list

static bool addEntry(S_GRABLIST *list, u16 pid, bool dummy)
{
  if (list->count >= GRAB_MAX_ENTRIES) {
    grabMessage("Too many partitions in the list, at most %u fit!", GRAB_MAX_ENTRIES);
    return false;
  }
  S_GRABENTRY *e = &list->entry[list->count++];
  e->pid = pid;
  e->dummy = dummy ? 1 : 0;
  return true;
}

QXRC zrvQvGrabVerify(const char *ids, u32 flags, bool verbose, S_GRABLIST **out)
{
  QxTraceScope trace("zrvQvGrabVerify");
  *out = nullptr;
  S_GRABLIST *list = (S_GRABLIST *)calloc(1, sizeof(S_GRABLIST));
  if (list == nullptr) {
    return trace.rc(ZRV_ALLOC_ERROR);
  }
  QXRC rc = 0;
  u32 next = 0;                      // the next id expected
  bool first = true;
  const char *p = ids;
  while (*p == ' ') p++;
  while (*p != 0 && rc == 0) {
    if (!isdigit((u8)*p)) {
      grabMessage("Invalid character in partition number string: '%c'!", *p);
      rc = ZRV_BAD_VALUE;
      break;
    }
    u32 number = 0;
    for (; isdigit((u8)*p); p++) {
      number = number * 10 + (u32)(*p - '0');
      if (number > 0xFFFF) number = 0xFFFF;     // no such partition either way
    }
    u16 pid = (u16)number;
    S_PARTINFO *part = pid != 0 ? zrvGetPartInfo(pid) : nullptr;
    if (part == nullptr) {
      grabMessage("Partition number %hu does not exist!", pid);
      rc = ZRV_BAD_VALUE;
      break;
    }
    if (first) {
      list->srcDisk = part->disknr;
      S_DISKINFO *d = zrvGetDiskInfo(part->disknr);
      next = d != nullptr ? d->firstPid : (u32)pid - 1;
      first = false;
    } else {
      if ((flags & GRAB_SAMEDISK) && part->disknr != list->srcDisk) {
        grabMessage("Partition number %hu is not on the SAME disk!", pid);
        rc = ZRV_BAD_VALUE;
        break;
      }
      if ((flags & GRAB_ASCENDING) && pid < next) {
        grabMessage("Partition number %hu is not in ascending order!", pid);
        rc = ZRV_BAD_VALUE;
        break;
      }
    }
    if (flags & GRAB_DUMMIES) {
      for (u32 d = next; d < pid && rc == 0; d++) {
        if (!addEntry(list, (u16)d, true)) rc = ZRV_BAD_VALUE;
        else if (verbose) QxPrint("1cyl dummy for nr : %hu\n", (u16)d);
      }
    }
    if (rc != 0) break;
    if (!addEntry(list, pid, false)) {
      rc = ZRV_BAD_VALUE;
      break;
    }
    list->realCount++;
    if (verbose) QxPrint("Grab partition nr : %hu\n", pid);
    next = (u32)pid + 1;
    while (*p == ' ') p++;
  }
  if (rc == 0 && list->realCount == 0) {
    grabMessage("List of partitions in -g: option is mandatory!");
    rc = ZRV_BAD_VALUE;
  }
  if (rc != 0) {
    free(list);
  } else {
    *out = list;
  }
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// The source disk's OS/2 LVM information on the mirror

// A name field of the source's LVM entry as the LVM operation takes a
// requested name: its first 19 characters, "-" (remove) when empty.
static void lvmName(char *out, size_t size, const char *lead, const char *field)
{
  char text[64];
  snprintf(text, sizeof text, "%s%.*s", lead, (int)strnlen(field, ZRV_LVM_NAME), field);
  if (text[0] == 0) snprintf(out, size, "-");
  else snprintf(out, size, "%.*s", ZRV_LVM_NAME - 1, text);
}

// The LVM values of one mirror partition, those of its source partition's
// entry `lvm`. The names read from the source go to the LVM operation as
// data; the options it reads from the command (serials, the disk name of a
// new information sector, -J) come from an element built of numbers and the
// quoted image name only.
[[nodiscard]] static QXRC lvmMirrorEntry(const char *diskName, u32 diskSerial, u32 bootSerial, bool dummy, const S_LVPART &lvm,
                           S_PARTINFO *mirror)
{
  char name[ZRV_NAME_SIZE * 2 + 4];
  char opts[ZRV_NAME_SIZE * 2 + 160];
  if (!zrvQuoteValue(diskName, name, sizeof name)) return ZRV_BAD_VALUE;
  snprintf(opts, sizeof opts, "lvm -J -n:%s -lvmsnv:0x%8.8x -lvmsnp:0x%8.8x -lvmsnd:0x%8.8x -lvmsnb:0x%8.8x", name,
           lvm.volSerial.get(), lvm.partSerial.get(), diskSerial, bootSerial);
  QXA_ELEMENT *element = nullptr;
  QXRC rc = QxaParseCommandString(opts, true, &element);
  if (rc == 0) {
    S_CBINFO cbi = {};
    cbi.ptype = 0xFF;
    cbi.flag2 = 1;                           // start and size of the mirror
    cbi.flag3 = 1;                           // the entry built anew
    if (dummy) {
      lvmName(cbi.volName, sizeof cbi.volName, "Dummy:", lvm.volName);
      snprintf(cbi.shortName, sizeof cbi.shortName, "-");
      cbi.ntype = 0;
    } else {
      lvmName(cbi.volName, sizeof cbi.volName, "", lvm.volName);
      if (isalpha((u8)lvm.letter)) cbi.shortName[0] = (char)toupper((u8)lvm.letter);
      else snprintf(cbi.shortName, sizeof cbi.shortName, "-");
      cbi.ntype = lvm.onMenu ? 1 : 0;
    }
    lvmName(cbi.partName, sizeof cbi.partName, "", lvm.partName);
    snprintf(cbi.pname, sizeof cbi.pname, "qvgrab LVM %hu", mirror->id);
    u8 screen = QxScreenState(2);
    QxScreenState(1);
    rc = zrvLvmSetInfoFor(mirror, &cbi, true);
    QxScreenState(screen);
  }
  if (element != nullptr) QxaDropParsedCommand(false);
  return rc;
}

// With LVM information on the source disk: every mirror partition whose
// source has an LVM entry gets that entry's names, letter and serials, a
// volume its signature area; a dummy gets the names and serials marked as
// such, without letter. The commands run here may rebuild the model: its
// records are looked up again after each.
[[nodiscard]] static QXRC mirrorLvm(const char *image, bool verbose, S_GRABLIST *list)
{
  const S_DISKINFO *sd = zrvGetDiskInfo(list->srcDisk);
  if (sd == nullptr || !sd->hasLvm) return 0;
  const u32 diskSerial = sd->lvmDiskSerial, bootSerial = sd->lvmBootDiskSerial;
  const char *diskName = image[0] != 0 ? QxGetBaseName(image) : "Virtual GRAB test";
  char cmd[GRAB_CMD_SIZE];
  QXRC rc = 0;
  for (u16 i = 0; i < list->count && rc == 0; i++) {
    const S_GRABENTRY *e = &list->entry[i];
    const S_PARTINFO *src = zrvGetPartInfo(e->pid);
    const S_PARTINFO *m = zrvGetPartInfo(e->vpid);
    if (src == nullptr || m == nullptr) {
      rc = ZRV_FAILED;
      break;
    }
    if (!src->lvmInfo) continue;             // nothing to carry over
    const S_LVPART lvm = src->lvm;
    u32 area = src->lvmReserved;
    if (!e->dummy && area != 0 && area < src->sectors && area <= m->sectors) {
      if (verbose) QxPrint("\nClone to virtual  : %hu, LVM-sig area\n", e->pid);
      snprintf(cmd, sizeof cmd, "clone -B -d:%hu -f:0x%x,s -a:0x%x,s -s:0x%x,s", list->srcDisk,
               src->lastPsn - area + 1, m->lastPsn - area + 1, area);
      rc = zrvSelectDisk(list->virtDisk, 0, 0);
      if (rc == 0) {
        u32 interval = zrva->guiInterval;   // the wizard's percentage is the partitions' only
        zrva->guiInterval = 0;
        rc = grabCommand(cmd, verbose, false);
        zrva->guiInterval = interval;
      }
    }
    S_PARTINFO *mirror = zrvGetPartInfo(e->vpid);
    if (rc == 0 && mirror == nullptr) rc = ZRV_FAILED;
    if (rc == 0) rc = lvmMirrorEntry(diskName, diskSerial, bootSerial, e->dummy != 0, lvm, mirror);
    if (rc != 0) grabMessage("LVM information for partition %hu cannot be written to the image!", e->pid);
  }
  (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  return rc;
}

// ---------------------------------------------------------------------------
// The mirror on a memory virtual disk

// A mirror partition like the source one (its kind, its type unhidden, its
// table entry), in batch mode and without screen output: a dummy of one
// cylinder, a grabbed one of at least the source's size (in KiB, rounded up
// to cylinders: its size in whole MiB may come out a cylinder short where
// the copy starts a track later than the source). The line it stands for
// is echoed when verbose.
[[nodiscard]] static QXRC mirrorCreate(const S_PARTINFO *src, const S_GRABENTRY *e, bool startable, bool verbose, u16 *vpid)
{
  S_FDSKCREATE req{};
  u8 type = zrvPartTypeVisible(src->entry.type);
  snprintf(req.plt, sizeof req.plt, "%s", src->primary ? "pri" : "log");
  snprintf(req.type, sizeof req.type, "%2.2X", type);
  if (e->dummy) snprintf(req.size, sizeof req.size, "1,c");
  else snprintf(req.size, sizeof req.size, "%u,k", (u32)(((u64)src->sectors * src->bps + 1023) / 1024));
  snprintf(req.loc, sizeof req.loc, "0");
  req.preferred = src->partnr;
  req.active = startable;
  req.multi = 1;
  req.image = ZRV_CR_IMAGE_SKIP;
  if (verbose) {
    char cmd[GRAB_CMD_SIZE];
    snprintf(cmd, sizeof cmd, "cr -B -Q -I- -M -As:%hu%s -s:%s%s", e->pid, startable ? " -F" : "", req.size,
             e->dummy ? " ;dummy" : "");
    zrvEchoComposed(cmd, 0);                // -Q: no output, not even its blank line
  }
  u32 batch = zrva->batch;
  zrva->batch = 1;
  u8 screen = QxScreenState(2);
  QxScreenState(1);
  QXRC rc = zrvFdskCreatePartition(&req, vpid);
  QxScreenState(screen);
  zrva->batch = batch;
  return rc;
}

QXRC zrvQvGrabVirtual(const char *image, bool verbose, bool forceGeo, S_GRABLIST *list)
{
  QxTraceScope trace("zrvQvGrabVirtual");
  char cmd[GRAB_CMD_SIZE];
  QXRC rc = zrvSelectDisk(list->srcDisk, 0, 0);
  S_DISKINFO *sd = zrvGetDiskInfo(list->srcDisk);
  if (rc == 0 && (sd == nullptr || sd->heads == 0 || sd->sectors == 0)) rc = ZRV_FAILED;
  if (rc == 0) {
    // Every copy ends on a cylinder boundary, so it may take up to a
    // cylinder more than its source: the mirror gets that room beyond the
    // source disk's size (sectors never written cost nothing).
    u32 heads = forceGeo ? 255 : sd->heads;
    u32 sects = forceGeo ? 63 : sd->sectors;
    u64 cylSize = (u64)heads * sects;
    u64 cyls = ((u64)sd->disksects + cylSize - 1) / cylSize + list->count + 1;
    if (cyls * cylSize > 0xFFFFFFFFull) cyls = 0xFFFFFFFFull / cylSize;
    snprintf(cmd, sizeof cmd, "mount -virtual %llu,c %u %u", (unsigned long long)cyls, heads, sects);
    u16 before = pMediaMapped;
    rc = grabCommand(cmd, verbose, verbose);
    if (rc == 0 && pMediaMapped == before) rc = ZRV_NO_DEVICE;
    if (rc == 0) list->virtDisk = pMediaMapped;
  }
  if (rc == 0) rc = grabCommand("fdisk autoshow -", false, false);
  if (rc == 0) {
    snprintf(cmd, sizeof cmd, "newmbr -B -Q -disk:%hu -from:%hu", list->virtDisk, list->srcDisk);
    rc = grabCommand(cmd, verbose, verbose);
  }
  u32 active = 0;
  for (u16 i = 0; i < list->count && rc == 0; i++) {
    S_GRABENTRY *e = &list->entry[i];
    S_PARTINFO *src = zrvGetPartInfo(e->pid);
    if (src == nullptr) {
      rc = ZRV_FAILED;
      break;
    }
    bool startable = src->entry.status == 0x80;
    if (startable) active++;
    u16 vpid = 0;
    rc = mirrorCreate(src, e, startable, verbose, &vpid);
    if (rc == 0 && vpid == 0) rc = ZRV_FAILED;
    if (rc == 0) {
      e->vpid = vpid;
      if (verbose) QxPrint("Map Phys->Virtual : %2hu -> %2hu\n", e->pid, e->vpid);
      (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
    }
  }
  if (rc == 0 && active == 0) {
    S_DISKINFO *v = zrvGetDiskInfo(list->virtDisk);
    S_PARTINFO *first = v != nullptr && v->partitions != 0 ? zrvGetPartInfo(v->firstPid) : nullptr;
    if (first != nullptr) {
      snprintf(cmd, sizeof cmd, "startable -B %hu", v->firstPid);
      if (verbose) zrvEchoComposed(cmd, verbose);
      u32 batch = zrva->batch;
      zrva->batch = 1;
      u8 screen = QxScreenState(2);
      if (!verbose) QxScreenState(1);
      rc = zrvFdskSetStartable(first, 1);
      QxScreenState(screen);
      zrva->batch = batch;
      (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
    }
  }
  if (rc == 0) rc = mirrorLvm(image, verbose, list);
  if (rc == 0 && verbose) rc = grabCommand("part -w- -d", false, true);
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Writing the image

namespace {

enum PieceFrom { FROM_VIRT, FROM_SOURCE };

// A stretch of the image, at its position in the mirror disk.
struct Piece {
  u32         first;       // mirror PSN
  u32         count;
  PieceFrom   from;
  u16         disk;        // FROM_SOURCE: the disk and its first PSN
  u32         srcPsn;
  u16         pid;         // progress: the grabbed partition, 0 none
  std::string text;        // the line that announces it
};

struct ImageWriter {
  QXSTREAM            file;
  std::vector<u8>     buffer;
  u64                 written = 0;    // sectors
  u64                 failedAt = 0;   // the sector a write failed at
  const char         *name = "";

  // A short write is an error; `report` false leaves its message to the
  // caller (reportFailure), who may have to wait for another thread first.
  QXRC put(const u8 *data, u32 sectors, bool report = true)
  {
    size_t bytes = (size_t)sectors * SECTORSIZE;
    size_t done = QxStreamWrite(&file, data, bytes);
    if (done != bytes) {
      failedAt = written + done / SECTORSIZE;
      if (report) reportFailure();
      // the system's reason (a full disk is 112), and the explanation names
      // the image, not a sector of the disk the grab reads
      const int err = QxStreamTakeError(&file);
      zrvDevNoteFileError(err, name);
      const QXRC rc = err ? zrvDevWriteRc(err) : 0;
      return rc ? rc : ZRV_NOT_WRITTEN;
    }
    written += sectors;
    return 0;
  }

  void reportFailure() const
  {
    grabMessage("Error writing to image file '%s' at sector 0x%8.8llx!", name, (unsigned long long)failedAt);
  }

  [[nodiscard]] QXRC zeros(u32 sectors)
  {
    std::fill(buffer.begin(), buffer.end(), 0);
    QXRC rc = 0;
    while (sectors != 0 && rc == 0) {
      u32 n = sectors < GRAB_BUF_SECTS ? sectors : GRAB_BUF_SECTS;
      rc = put(buffer.data(), n);
      sectors -= n;
    }
    return rc;
  }
};

[[nodiscard]] QXRC writeVirtual(ImageWriter &w, u16 slot, const Piece &pc)
{
  QXRC rc = 0;
  u32 done = 0;
  while (done < pc.count && rc == 0) {
    u32 n = pc.count - done < GRAB_BUF_SECTS ? pc.count - done : GRAB_BUF_SECTS;
    for (u32 i = 0; i < n && rc == 0; i++) {
      rc = zrvReadVdiskSector(slot, pc.first + done + i, w.buffer.data() + (size_t)i * SECTORSIZE);
    }
    if (rc == 0) rc = w.put(w.buffer.data(), n);
    done += n;
  }
  return rc;
}

[[nodiscard]] QXRC writeSource(ImageWriter &w, const Piece &pc, bool progress)
{
  u32 store = zrvtGetDefaultStore();
  QXRC rc = zrvSelectDisk(pc.disk, 0, 0);
  if (rc != 0) {
    grabMessage("Disk %hu with partition %hu cannot be opened!", pc.disk, pc.pid);
    return rc;
  }
  auto chunk = [&pc](u32 done) { return pc.count - done < GRAB_BUF_SECTS ? pc.count - done : GRAB_BUF_SECTS; };
  // A second buffer and the reading thread; without them the reads and
  // writes take turns.
  // Both are copies that the system makes, and two cores make them side by
  // side. While a read runs, nothing else touches the store, and the thread
  // prints nothing (tracing keeps the reads in order).
  std::vector<u8> spare;
  std::unique_ptr<QxWorker> ahead;
  if (QxTrLevel == 0 && pc.count > GRAB_BUF_SECTS) {
    try {
      spare.assign(w.buffer.size(), 0);
      ahead = std::make_unique<QxWorker>();
    } catch (...) {
      ahead.reset();
    }
  }
  auto start = [&](u32 psn, u32 count, u8 *buffer) {
    ahead->post([=] { return (s64)zrvtReadPsn(store, psn, count, buffer); });
  };
  u8 *current = w.buffer.data(), *next = spare.data();
  if (progress) zrvProgressInit(0, pc.count, false, "grabbed", false);
  if (ahead) start(pc.srcPsn, chunk(0), current);
  u32 done = 0;
  while (done < pc.count && rc == 0) {
    if (QxAbort()) {
      rc = ZRV_ABORTED;
      break;
    }
    u32 n = chunk(done);
    rc = ahead ? (QXRC)ahead->wait() : zrvtReadPsn(store, pc.srcPsn + done, n, current);
    if (rc != 0) {
      grabMessage("Read error on partition %hu at sector 0x%8.8x, image not completed!", pc.pid,
                  pc.srcPsn + done);
      break;
    }
    if (ahead && done + n < pc.count) start(pc.srcPsn + done + n, chunk(done + n), next);
    rc = w.put(current, n, false);
    if (rc != 0) {
      if (ahead) ahead->wait();
      w.reportFailure();
      break;
    }
    if (progress) {
      for (u32 s = 0; s < n; s += GRAB_SHOW_STEP) {
        u32 step = n - s < GRAB_SHOW_STEP ? n - s : GRAB_SHOW_STEP;
        zrvProgressShow(done + s, step, false);
      }
    }
    done += n;
    if (ahead) std::swap(current, next);
  }
  ahead.reset();                            // a read still running ends first
  if (progress) zrvProgressTerm();
  return rc;
}

const char *kindText(const S_PARTINFO *p) { return p->primary ? "primary" : "logical"; }

// The post-processing a grabbed partition needs on the image.
u32 postBits(const S_PARTINFO *src, const S_PARTINFO *mirror)
{
  u32 post = 0;
  u8 type = src->entry.type;
  u8 base = zrvPartTypeVisible(type);
  if (zrvPartTypeBootGeometry(type)) post |= GRAB_FIXPBR;
  const ZRV_MODE_OPS *mode = zrvModeFor(src->fsform);
  bool winType = mode != nullptr && base != 0 && memchr(mode->bootIniTypes, base, sizeof mode->bootIniTypes) != nullptr;
  if (src->primary && winType && src->bootIniNr != mirror->bootIniNr) post |= GRAB_FIXBOOT;
  return post;
}

// The pieces of the image in mirror order; false (with a message) when the
// mirror does not hold the sources where they belong.
[[nodiscard]] QXRC planImage(S_GRABLIST *list, bool test, std::vector<Piece> &pieces)
{
  S_DISKINFO *sd = zrvGetDiskInfo(list->srcDisk);
  S_DISKINFO *vd = zrvGetDiskInfo(list->virtDisk);
  if (sd == nullptr || vd == nullptr) return ZRV_FAILED;
  if (sd->bps != SECTORSIZE) {
    grabMessage("Disk %hu has %hu bytes per sector, only %u can be grabbed!", list->srcDisk, sd->bps, SECTORSIZE);
    return ZRV_FAILED;
  }
  if (!test) {
    u32 track = vd->sectors;                 // the mirror's track 0
    u32 boot = sd->sectors < track ? sd->sectors : track;
    pieces.push_back({0, 1, FROM_VIRT, 0, 0, 0, "\nWrite MBR track-0 : first sector with partition table"});
    if (boot > 2) {
      pieces.push_back({1, boot - 2, FROM_SOURCE, list->srcDisk, 1, 0,
                        "\nWrite MBR track-0 : possible BMGR/overlay code"});
    }
    u32 from = boot > 1 ? boot - 1 : 1;
    if (track > from) {
      pieces.push_back({from, track - from, FROM_VIRT, 0, 0, 0, "\nWrite MBR track-0 : last sector, possible LVM info"});
    }
  }
  char line[160];
  for (u16 i = 0; i < list->count; i++) {
    S_GRABENTRY *e = &list->entry[i];
    S_PARTINFO *src = zrvGetPartInfo(e->pid);
    S_PARTINFO *m = zrvGetPartInfo(e->vpid);
    if (src == nullptr || m == nullptr || m->disknr != list->virtDisk) return ZRV_FAILED;
    u32 start = m->primary ? m->basePsn : m->brPsn;
    if (e->dummy) {
      snprintf(line, sizeof line, "\nWrite partition   : %hu, 1-cylinder %s DUMMY", e->pid, kindText(m));
      pieces.push_back({start, m->lastPsn - start + 1, FROM_VIRT, 0, 0, 0, line});
      continue;
    }
    e->post = postBits(src, m);
    S_DISKINFO *d = zrvGetDiskInfo(src->disknr);
    u64 diskEnd = d != nullptr ? (u64)d->disksects : 0;
    if ((u64)src->basePsn + src->sectors > diskEnd) {
      grabMessage("Partition %hu runs past the end of its disk, it cannot be grabbed!", e->pid);
      return ZRV_FAILED;
    }
    if (m->sectors < src->sectors) {
      grabMessage("Copy of partition %hu (%u sectors) is smaller than the partition (%u sectors)!",
                  e->pid, m->sectors, src->sectors);
      return ZRV_FAILED;
    }
    if (!m->primary) {
      if (m->basePsn < start) return ZRV_FAILED;
      snprintf(line, sizeof line, "\nWrite partition   : %hu, logical EBR track", e->pid);
      pieces.push_back({start, m->basePsn - start, FROM_VIRT, 0, 0, 0, line});
    }
    u32 lvm = src->lvmReserved < src->sectors ? src->lvmReserved : 0;
    snprintf(line, sizeof line, "\nWrite partition   : %hu, %s 0x%2.2hx partition contents", e->pid,
             kindText(m), src->entry.type);
    pieces.push_back({m->basePsn, src->sectors - lvm, FROM_SOURCE, src->disknr, src->basePsn, e->pid, line});
    if (lvm != 0) {
      snprintf(line, sizeof line, "\nWrite partition   : %hu, %s 0x%2.2hx LVM signature area", e->pid,
               kindText(m), src->entry.type);
      pieces.push_back({m->lastPsn - lvm + 1, lvm, FROM_VIRT, 0, 0, 0, line});
    }
  }
  // Every piece at its own place: ascending, never overlapping.
  u64 end = 0;
  for (const Piece &pc : pieces) {
    if (pc.first < end) {
      grabMessage("The mirror partition table does not hold the partitions in order, image not written!");
      return ZRV_FAILED;
    }
    end = (u64)pc.first + pc.count;
  }
  return 0;
}

}  // namespace

QXRC zrvQvGrabWrite(const char *image, bool verbose, bool test, S_GRABLIST *list)
{
  QxTraceScope trace("zrvQvGrabWrite");
  std::vector<Piece> pieces;
  QXRC rc = planImage(list, test, pieces);
  if (rc != 0) {
    return trace.rc(rc);
  }
  zrvProgressItemsTodo(list->realCount, "partition");
  if (test) {
    for (u16 i = 0; i < list->count && rc == 0 && !QxAbort(); i++) {
      const S_GRABENTRY *e = &list->entry[i];
      S_PARTINFO *src = e->dummy ? nullptr : zrvGetPartInfo(e->pid);
      if (src == nullptr) continue;
      QxPrint("\nSimulated write   : partition %hu to imagefile %s\n", e->pid, image);
      zrvProgressInit(0, src->sectors, false, "qvgrab test", verbose);
      for (u32 done = 0; done < src->sectors && !QxAbort(); done += GRAB_TEST_STEP) {
        u32 step = src->sectors - done < GRAB_TEST_STEP ? src->sectors - done : GRAB_TEST_STEP;
        QxSleepMsec(GRAB_TEST_PAUSE);
        zrvProgressShow(done, step, verbose);
      }
      zrvProgressTerm();
    }
    return trace.rc(rc);
  }

  ImageWriter w;
  w.name = image;
  w.buffer.assign((size_t)GRAB_BUF_SECTS * SECTORSIZE, 0);
  rc = QxStreamOpen(&w.file, image, QXS_CREATE);
  if (rc != 0) {
    grabMessage("Image file '%s' cannot be created!", image);
    return trace.rc(rc);
  }
  u16 slot = zrvDid2RealDiskNr(list->virtDisk);
  for (const Piece &pc : pieces) {
    if (w.written < pc.first) rc = w.zeros((u32)(pc.first - w.written));     // gaps are zero
    if (rc != 0) break;
    if (verbose) QxPrint("%s\n", pc.text.c_str());
    rc = pc.from == FROM_VIRT ? writeVirtual(w, slot, pc) : writeSource(w, pc, pc.pid != 0);
    if (rc != 0) break;
  }
  // The image ends with its last partition, whole.
  if (rc == 0) {
    S_PARTINFO *last = list->count ? zrvGetPartInfo(list->entry[list->count - 1].vpid) : nullptr;
    if (last != nullptr && w.written <= last->lastPsn) rc = w.zeros((u32)((u64)last->lastPsn + 1 - w.written));
  }
  QxStreamClose(&w.file);
  if (rc == 0 && verbose) QxPrint("\nImage size        : %llu sectors\n", (unsigned long long)w.written);
  return trace.rc(rc);
}

// ---------------------------------------------------------------------------
// Repairs on the mounted image

QXRC zrvQvGrabPostProcess(bool verbose, S_GRABLIST *list)
{
  QxTraceScope trace("zrvQvGrabPostProcess");
  char cmd[GRAB_CMD_SIZE];
  // The first repair whose write failed: the image is not as it should be.
  // A repair that found nothing to do or no record (a value rc) is a warning.
  QXRC failed = 0;
  for (u16 i = 0; i < list->count; i++) {
    const S_GRABENTRY *e = &list->entry[i];
    if (e->post == 0) continue;
    snprintf(cmd, sizeof cmd, "part -r -q %hu", e->vpid);
    QXRC rc = grabCommand(cmd, verbose, verbose);
    if (rc != 0 || zrva->SINF->partid != e->vpid) {
      QxPrint("\nWarning: partition %hu on the image could not be selected, not repaired\n", e->vpid);
      continue;
    }
    QXRC fix = (e->post & GRAB_FIXPBR) ? grabCommand("fixpbr -B", verbose, verbose) : 0;
    if (fix != 0) {
      QxPrint("\nWarning: boot sector of partition %hu on the image not repaired\n", e->vpid);
      if (failed == 0 && zrvDevWriteFailed(fix)) failed = fix;
    }
    fix = (e->post & GRAB_FIXBOOT) ? grabCommand("bootini -B fix -2", verbose, verbose) : 0;
    if (fix != 0) {
      QxPrint("\nWarning: BOOT.INI of partition %hu on the image not updated\n", e->vpid);
      if (failed == 0 && zrvDevWriteFailed(fix)) failed = fix;
    }
  }
  (void)grabCommand("part -a -c -V -d", verbose, false);   // the listing only
  return trace.rc(failed);
}

// ---------------------------------------------------------------------------
// The command

// The image disk is unmounted whatever the grab's rc, which is kept, and so
// are the failure's reason and file: the unmount's own explanation would
// take them, and the grab's would name neither.
static void grabUnmountLast(bool verbose)
{
  const int err = zrvDevTakeError();
  char file[QX_PATH_SIZE];
  const bool inFile = zrvDevTakeFailedFile(file, sizeof file);
  (void)grabCommand("unmount -B -last", verbose, verbose);
  if (inFile) zrvDevNoteFileError(err, file);
  else        zrvDevNoteError(err);
}

QXRC zrvvGrabPartitions(const char *)
{
  QxTraceScope trace("zrvvGrabPartitions");
  if (QxaOption(QXA_CUR, '?') || strcmp(QxaArg(1), "?") == 0) {
    grabUsage();
    return trace.rc(0);
  }
  bool verbose = !QxaOption(QXA_CUR, 'v') || QxaOptionYes(QXA_CUR, 'v');
  bool messages = !QxaOption(QXA_CUR, 'm') || QxaOptionYes(QXA_CUR, 'm');
  bool forceGeo = !QxaOption(QXA_CUR, 'G') || QxaOptionYes(QXA_CUR, 'G');
  bool test = QxaOption(QXA_CUR, 't') && QxaOptionYes(QXA_CUR, 't');
  u32 flags = GRAB_DUMMIES | GRAB_SAMEDISK | GRAB_ASCENDING;
  if (QxaOption(QXA_CUR, 'A')) flags = 0;
  if (QxaOption(QXA_CUR, 'D') && !QxaOptionYes(QXA_CUR, 'D')) flags &= ~(u32)GRAB_DUMMIES;

  // The id list as typed: a number value is the text of its digits.
  char ids[GRAB_CMD_SIZE] = "";
  QXA_OPTION *g = QxaGetOption(QXA_CUR, 'g');
  if (g != nullptr && g->type == QXA_STRING) snprintf(ids, sizeof ids, "%s", g->value.string);
  else if (g != nullptr && g->type == QXA_NUMBER && g->value.number != 0) snprintf(ids, sizeof ids, "%u", g->value.number);
  if (g == nullptr || ids[0] == 0) {
    grabMessage("List of partitions in -g: option is mandatory!");
    grabUsage();
    return trace.rc(ZRV_BAD_VALUE);
  }
  if (messages) grabMessage("Analysing disks, prepare to create image");

  char image[ZRV_NAME_SIZE];
  const char *a1 = QxaArg(1);
  if (strlen(a1) + 5 > sizeof image) {
    grabMessage("Image file name is too long!");
    return trace.rc(ZRV_BAD_VALUE);
  }
  snprintf(image, sizeof image, "%s", a1);
  bool ownLog = false;
  if (image[0] != 0) {
    QxFnameExtension(image, "hdd");
    const char *log = QxQueryLogName();
    if (log == nullptr || log[0] == 0) {
      char name[ZRV_NAME_SIZE], logName[ZRV_NAME_SIZE];
      snprintf(name, sizeof name, "%s", image);
      QxStripExtension(name);
      snprintf(logName, sizeof logName, "%s", name);
      QxFnameExtension(logName, "log");
      // An image named *.log would take its own log's lines: it gets none.
      if (strcasecmp(logName, image) != 0) ownLog = QxAppendToLogFile(name);
    }
  }

  (void)zrvReadDiskInfo(0);   // the verify below refuses what the model lacks
  S_GRABLIST *list = nullptr;
  u32 interval = zrva->guiInterval;
  QXRC rc = zrvQvGrabVerify(ids, flags, verbose, &list);
  if (rc == 0) {
    rc = zrvQvGrabVirtual(image, verbose, forceGeo, list);
    if (rc == 0) {
      if (image[0] != 0) {
        rc = zrvQvGrabWrite(image, verbose, test, list);
        if (rc == 0 && messages) grabMessage("Partitions copied, finishing image");
        if (rc == 0 && !test) {
          rc = zrvmCreateRawImageDisk(image);
          if (rc == 0) {
            (void)zrvReadDiskInfo(0);   // the model is read again with the new disk
            char cmd[GRAB_CMD_SIZE];
            snprintf(cmd, sizeof cmd, "unmount -B %hu", list->virtDisk);
            rc = grabCommand(cmd, verbose, verbose);
          }
          zrva->guiInterval = 0;
          if (rc == 0) rc = zrvQvGrabPostProcess(verbose, list);
        }
      }
      grabUnmountLast(verbose);
    }
  }
  zrva->guiInterval = interval;
  free(list);
  if (ownLog) QxAppendToLogFile("");
  if (rc == ZRV_BAD_VALUE) grabUsage();
  return trace.rc(rc);
}
