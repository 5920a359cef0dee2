// OS/2 LVM information editing: the sector operation that the LVM commands
// hand to the iterators (a partition's entry in the information sector of
// its track and its signature sector, or the disk-level name, geometry and
// checksum repair), the header of a new information sector, the recovery of
// an entry from the signature sector and the drive-link serial update.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvdisplay.h"
#include "engine/core/zrvformat.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Edits LVM information in two passes over a sector. Phase 0 prints the change, asks and returns 0
// to go on or LVM_SKIP to decline; phase 1 edits the buffer, renews the checksum and returns
// ZRV_PENDING for a sector to write, or 0 when nothing changed. The S_CBINFO carries state between
// calls: Confirmed saves a second question, flag2 permits syncing size and position, and in the
// name and letter requests empty means no change and "-" means remove. An information sector has
// to come before its signature sector, which relies on the answer given there.
#define LVM_SKIP  ZRV_FAILED            // 252: phase 0 declines, nothing written

static const char readOnlyText[] = "LVM Read-only mode, no changes made!\n";

// Used where a disk has no serial yet. Adding the disk number keeps the defaults of different
// disks apart: disk 2 gets ZRV_LVM_DISKSERIAL + 2.
static u32 defaultDiskSerial(u16 disk)
{
  return ZRV_LVM_DISKSERIAL + disk;
}

// Taking off 0.05 makes the one-decimal output round down instead of to nearest. With 512-byte
// sectors, 206800 sectors are 100.977 MiB: the result 100.927 prints as 100.9, not 101.0. A sector
// size of 0 falls back to SECTORSIZE.
static double lvmMib(u32 sectors, u16 bps)
{
  if (sectors == 0) {
    return 0;
  }
  double mib = (double)sectors * (bps ? bps : SECTORSIZE) / 1048576.0;
  return sectors > 100 ? mib - 0.05 : mib;
}

// A 20-byte name field made printable (control characters visible).
static std::string vis(const char *field)
{
  // One byte longer than the field, because a name that fills the whole field has no terminator of
  // its own.
  char out[ZRV_LVM_NAME + 1];
  return zrvLvmVisible(out, sizeof out, field);
}

// A requested name, which may come from a disk (VCU), made printable.
static std::string req(const char *name)
{
  std::vector<char> out(strlen(name) + 1);
  return zrvVisibleName(out.data(), out.size(), name);
}

// Clears the whole field first, so that the bytes after a short name are zero. The compare in
// diskPhase0 and the volume serial computed over the full field both depend on that. A longer name
// is cut and then has no terminator.
static void putName(char *field, const char *name)
{
  memset(field, 0, ZRV_LVM_NAME);
  memcpy(field, name, strnlen(name, ZRV_LVM_NAME));
}

// Which of the request's serials a serial option stands for, -1 for none.
static int serialIndex(u32 code)
{
  // The result serves both as index into cbi->serials and as bit number in cbi->serialsGiven, so
  // the two have to keep the same numbering.
  switch (code) {
  case ZRV_OPT_LVMSNP: return ZRV_SN_PART;
  case ZRV_OPT_LVMSNV: return ZRV_SN_VOL;
  case ZRV_OPT_LVMSND: return ZRV_SN_DISK;
  case ZRV_OPT_LVMSNB: return ZRV_SN_BOOT;
  default:             return -1;
  }
}

// A serial the request carries as a value, or else the current command's
// option.
static bool serialGiven(const S_CBINFO *cbi, u32 code)
{
  int i = serialIndex(code);
  // The test for i >= 0 has to come first: shifting by -1 is undefined.
  return (i >= 0 && (cbi->serialsGiven & (1u << i)) != 0) || QxaOption(QXA_CUR, code);
}

// `value` keeps the current serial when neither gives one.
static bool serialOption(const S_CBINFO *cbi, u32 code, const char *name, u32 *value)
{
  int i = serialIndex(code);
  // A value carried by the request wins over the command's option, which is then not looked at.
  if (i >= 0 && (cbi->serialsGiven & (1u << i)) != 0) {
    *value = cbi->serials[i];
    return true;
  }
  // The caller presets *value with the current serial, which is handed on as the default for the
  // option's number.
  if (!QxaOption(QXA_CUR, code)) {
    return false;
  }
  *value = QxaOptionNum(QXA_CUR, code, name, *value);
  return true;
}

static bool anySerialOption(const S_CBINFO *cbi)
{
  return serialGiven(cbi, ZRV_OPT_LVMSNP) || serialGiven(cbi, ZRV_OPT_LVMSNV) || serialGiven(cbi, ZRV_OPT_LVMSND) ||
         serialGiven(cbi, ZRV_OPT_LVMSNB);
}

// Capital 'R' asks for a query without changes. It is not the small 'r' of tryRecover, which
// switches recovery from the signature sector.
static bool readOnlyAsked(void)
{
  return QxaOption(QXA_CUR, 'R') && QxaOptionYes(QXA_CUR, 'R');
}

// ---------------------------------------------------------------------------
// A new information sector and recovery from the signature sector

void zrvInitLvmDskInfo(u8 *sector, S_DISKINFO *d, const S_PARTINFO *p)
{
  // Works on a copy that goes back into the sector at the end. Entries and other fields not set
  // here keep what the sector held, so the caller must have put a valid layout there first. The
  // checksum is left to the caller.
  S_LVINF inf;
  memcpy(&inf, sector, sizeof inf);
  u16 disk = p ? p->disknr : (d ? d->disknr : 0);
  if (d != nullptr) {
    // The description is built anew when the disk has no serial, no text, or a blank as third
    // character. The default text, such as "Disk1 - " followed by the size, has an 's' there, so
    // it is kept on the next call once the serial below is set.
    if (d->lvmDiskSerial == 0 || d->descr[0] == 0 || d->descr[2] == ' ') {
      char text[80] = "";
      if (QxaOption(QXA_CUR, 'n')) {
        snprintf(text, sizeof text, "%s", QxaOptionStr(QXA_CUR, 'n', nullptr, ""));
      } else {
        char size[40] = "";
        zrvtrS4XiB(size, "", d->disksects, d->bps, "");
        snprintf(text, sizeof text, "%s%hu - %s", zrvDid2DiskType(disk) == 'v' ? "Virt" : "Disk", disk, size);
      }
      memset(d->descr, 0, sizeof d->descr);
      // Cut one short of the field length after clearing, so the text stays terminated.
      memcpy(d->descr, text, strnlen(text, ZRV_LVM_NAME - 1));
    }
    memset(inf.diskName, 0, sizeof inf.diskName);
    memcpy(inf.diskName, d->descr, strnlen(d->descr, ZRV_LVM_NAME - 1));
    if (d->lvmDiskSerial == 0) {
      d->lvmDiskSerial = defaultDiskSerial(disk);
    }
    inf.diskSerial.set(d->lvmDiskSerial);
    // The disk's own boot serial comes first, then the one shared in zrva, then bmgrDisk.
    u32 boot = d->lvmBootDiskSerial ? d->lvmBootDiskSerial
             : zrva->lvmBootSerial  ? zrva->lvmBootSerial
                                    : zrva->bmgrDisk;
    inf.bootDiskSerial.set(boot);
    // The first boot serial settled on is kept in zrva, so that later disks without one of their
    // own get the same value.
    if (zrva->lvmBootSerial == 0) {
      zrva->lvmBootSerial = boot;
    }
    inf.cylinders.set(d->cylinders);
    inf.heads.set(d->heads);
    inf.sectors.set(d->sectors);
  }
  memcpy(sector, &inf, sizeof inf);
}

// Fills entry `index` from the signature sector at the partition's last PSN. On false the caller's
// sector is untouched. The menu and installable flags are not taken over and stay as the entry had
// them, and the checksum is not renewed. Mode is the phase: 0 also prints what was recovered, 1
// works silently.
bool zrvInitInfoFromSig(u8 *sector, int index, u32 mode, const S_PARTINFO *p)
{
  if ((mode != 0 && mode != 1) || p == nullptr || index < 0 || index >= ZRV_LVM_ENTRIES) {
    return false;
  }
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  // The read buffer follows the store's sector size, which need not be SECTORSIZE.
  if (!zrvBufferSectorSize(store, &bps)) {
    return false;
  }
  std::vector<u8> buf;
  try {
    buf.assign(bps, 0);
  } catch (...) {
    return false;
  }
  if (zrvtReadPsn(store, p->lastPsn, 1, buf.data()) != 0) {
    return false;
  }
  u8 type = zrvIdentifySector(p->lastPsn, buf.data());
  if (type != ZST_LVSIG && type != 'B') {
    return false;
  }
  S_LVSIG sig;
  memcpy(&sig, buf.data(), sizeof sig);
  S_LVINF inf;
  memcpy(&inf, sector, sizeof inf);
  S_LVPART *e = &inf.entries[index];
  // This field belongs to the sector header, so recovering one entry changes the boot disk serial
  // for the other entries as well.
  inf.bootDiskSerial = sig.bootDiskSerial;
  e->volSerial = sig.volSerial;
  e->partSerial = sig.partSerial;
  // The start and size are those the signature recorded, not those of the partition tables. A
  // difference is left for infoPhase0 to find and offer for syncing.
  e->start.set(sig.firstPsn.get());
  e->size = sig.size;
  e->letter = sig.letter;
  memcpy(e->partName, sig.partName, ZRV_LVM_NAME);
  memcpy(e->volName, sig.volName, ZRV_LVM_NAME);
  memcpy(sector, &inf, sizeof inf);
  if (mode == 0) {
    // A byte outside 0x21 to 0x7E is shown as '-', so that a control character from the disk does
    // not reach the screen.
    char l = (e->letter > 0x20 && e->letter < 0x7F) ? e->letter : '-';
    QxPrint("LVM info recovered from LVM-sig sector at 0x%8.8x.\n", p->lastPsn);
    QxPrint("\n Volume    name   : %-25.25s  Id : 0x%8.8x", vis(e->volName).c_str(), e->volSerial.get());
    QxPrint("\n Partition name   : %-25.25s  Id : 0x%8.8x", vis(e->partName).c_str(), e->partSerial.get());
    QxPrint("\n Drive letter     : %c%c", l, e->letter ? ':' : '-');
    QxPrint("\n On BMGR menu     : %s\n", e->onMenu ? "Yes" : "No ");
  }
  return true;
}

// ---------------------------------------------------------------------------
// Drive-link serials

// *unread: the sector could not be read (the rc is the read's).
static QXRC setDriveLink(u32 psn, u32 newDisk, u32 newPart, u32 oldPart, bool *unread)
{
  *unread = false;
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  if (!zrvBufferSectorSize(store, &bps)) {
    return ZRV_INCONSISTENT;
  }
  std::vector<u8> buf;
  try {
    buf.assign(bps, 0);
  } catch (...) {
    return ZRV_ALLOC_ERROR;
  }
  QXRC rc = zrvtReadPsn(store, psn, 1, buf.data());
  if (rc != 0) {
    *unread = true;
    return rc;
  }
  // A sector that is no drive-link sector is not an error: nothing is written and the caller goes
  // on.
  if (zrvIdentifySector(psn, buf.data()) != 'd') {
    return 0;
  }
  S_LVDLF f;
  memcpy(&f, buf.data(), sizeof f);
  bool changed = false;
  // The count comes from the disk, so it is also limited to the size of the array.
  for (u32 i = 0; i < f.linksInUse.get() && i < ZRV_LVM_LINKS; i++) {
    S_LVLINK *l = &f.links[i];
    // A link that already has the new serial is passed over, so equal old and new serials lead to
    // no write.
    if (l->partSerial.get() != oldPart || l->partSerial.get() == newPart) {
      continue;
    }
    // Just the first match is changed. Further links with the old serial are reported as
    // duplicates and keep it.
    if (changed) {
      QxPrint(" DriveLink sector : 0x%8.8x partS# 0x%8.8x was a DUPLICATE!\n", psn, l->partSerial.get());
      continue;
    }
    QxPrint(" DriveLink sector : 0x%8.8x partS# 0x%8.8x => 0x%8.8x\n", psn, l->partSerial.get(), newPart);
    l->partSerial.set(newPart);
    if (l->diskSerial.get() != newDisk) {
      QxPrint(" DriveLink sector : 0x%8.8x diskS# 0x%8.8x => 0x%8.8x\n", psn, l->diskSerial.get(), newDisk);
      l->diskSerial.set(newDisk);
    }
    changed = true;
  }
  if (!changed) {
    return 0;
  }
  // The links have to be in the buffer before the checksum is computed over it. Unlike the
  // information and signature sectors, which go back to the caller as ZRV_PENDING, this sector is
  // written here at once.
  memcpy(buf.data(), &f, sizeof f);
  zrvLvmSetCrc(buf.data(), ZRV_LVM_CRC_FEAT);
  return zrvtWritePsn(store, psn, 1, buf.data());
}

// Drops the flag that tells a failed read from a failed write, so the caller gets either one as a
// plain error code.
QXRC zrvFdskLvmSetDriveLink(u32 psn, u32 newDisk, u32 newPart, u32 oldPart)
{
  bool unread;
  return setDriveLink(psn, newDisk, newPart, oldPart, &unread);
}

// Both copies of a drive-link feature take the new serials. A copy that
// cannot be read (a position past the disk's end) is left alone and does
// not stop the edit; a failed write does.
static QXRC setDriveLinks(const S_LVFEAT &f, u32 newDisk, u32 newPart, u32 oldPart)
{
  for (u32 psn : {f.primaryPsn.get(), f.secondaryPsn.get()}) {
    bool unread;
    QXRC rc = setDriveLink(psn, newDisk, newPart, oldPart, &unread);
    if (unread) {
      QxPrint(" DriveLink sector : 0x%8.8x can not be read (rc %u), left alone\n", psn, rc);
    } else if (rc != 0) {
      return rc;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The partition's information sector

// Rebuilds the sector as a fresh information sector.
static void freshInfo(u8 *sector, S_PARTINFO *p)
{
  // The order matters: the template goes into a cleared sector, and zrvInitLvmDskInfo then
  // replaces the disk fields in it. Whatever entries the sector had are lost, and the checksum is
  // still to be set.
  memset(sector, 0, SECTORSIZE);
  memcpy(sector, sg_lvinf, sizeof sg_lvinf);
  zrvInitLvmDskInfo(sector, zrvGetDiskInfo(p->disknr), p);
}

static bool tryRecover(u8 *sector, int index, u32 phase, S_PARTINFO *p, S_CBINFO *cbi)
{
  // Recovery is on by default; it takes option 'r' with a "no" to stop it.
  bool allowed = !(QxaOption(QXA_CUR, 'r') && !QxaOptionYes(QXA_CUR, 'r'));
  if (allowed && zrvInitInfoFromSig(sector, index, phase, p)) {
    // infoPhase1 looks for this note and then treats the sector as changed, even when the
    // recovered values equal those of the partition.
    snprintf(cbi->lvmNote, sizeof cbi->lvmNote, "%s", "recover");
    return true;
  }
  return false;
}

// Steps before the entry is edited: the sector is an information sector
// afterwards and `index` the partition's entry; `made` tells that the sector
// or the entry was built anew (a change to write even when no value
// differs); false when there is no room for the entry (nothing to do).
static bool prepareInfo(u8 *sector, u32 phase, S_CBINFO *cbi, S_PARTINFO *p, int *index, bool *made)
{
  *made = false;
  // Default names for both volume and partition need option 'V' with a "yes".
  bool defaults = QxaOption(QXA_CUR, 'V') ? QxaOptionYes(QXA_CUR, 'V') : false;
  u8 type = zrvIdentifySector(cbi->thisSn, sector);
  int found = -1, freeIdx = -1;
  // With flag3 the sector of a non-primary partition is rebuilt as a whole. For a primary one the
  // branch below clears just the entry that matches its start, which leaves the other entries
  // alone.
  if (type == ZST_LVINF && cbi->flag3 && !p->primary) {
    freshInfo(sector, p);
    *made = true;
    // If the recovery finds nothing, entry 0 has size 0 and is filled from the partition tables
    // further down.
    found = 0;
    tryRecover(sector, 0, phase, p, cbi);
  } else if (type == ZST_LVINF) {
    S_LVINF inf;
    memcpy(&inf, sector, sizeof inf);
    for (int i = 0; i < ZRV_LVM_ENTRIES; i++) {
      S_LVPART *e = &inf.entries[i];
      // Size 0 marks a free entry. The first free one is remembered in case no entry starts where
      // the partition does.
      if (e->size.get() == 0) {
        if (freeIdx < 0) freeIdx = i;
      } else if (found < 0 && e->start.get() == p->basePsn) {
        found = i;
        if (cbi->flag3) {
          *made = true;
          // The entry is cleared in the sector itself and not in `inf`, because tryRecover works
          // on the sector. That is why `inf` is read again after the branches.
          memset(sector + offsetof(S_LVINF, entries) + (size_t)i * sizeof(S_LVPART), 0, sizeof(S_LVPART));
          tryRecover(sector, i, phase, p, cbi);
        }
      }
    }
  } else {
    // A new information sector only where no partition's data can be in
    // the way: the last sector of a track in which a partition starts may
    // hold that partition's data.
    u64 trackEnd = (u64)p->brPsn + p->geoSectors - 1;
    // The partition itself is tested too. With brPsn 0 and 63 sectors per track the track ends at
    // 62: a partition starting at 63 does no harm, while one starting at 34 stops the creation.
    for (u16 pid = 1; pid <= zrvPartitions(); pid++) {
      const S_PARTINFO *o = zrvGetPartInfo(pid);
      if (o != nullptr && o->disknr == p->disknr && o->basePsn >= p->brPsn && o->basePsn <= trackEnd) {
        if (phase == 0) {
          QxPrint("\nNo LVM information at 0x%8.8x: partition %02hu starts inside that track, nothing written\n",
                  cbi->thisSn, o->id);
        }
        return false;
      }
    }
    if (phase == 0) {
      QxPrint("Not an LVM sector\n");
    }
    freshInfo(sector, p);
    *made = true;
    found = 0;
    // A successful recovery gives the entry a size, so it is normally accepted below as an
    // existing one and needs neither notice nor default names.
    if (!tryRecover(sector, 0, phase, p, cbi)) {
      QxPrint("LVM information created from scratch (compatibility only).\n");
      // the notice is about information about to be written: a query
      // (-R) writes none and asks for no names
      if (!cbi->jfsVolume && !QxaOption(QXA_CUR, 'J') && p->entry.type == 0x35 && !readOnlyAsked()) {
        QxMessage(!zrva->batch, 0, "%s",
                  "You can only create a PARTITION for an LVM/JFS filesystem using Zarvo.\n"
                  "A VOLUME needs to be created using the regular LVM.EXE or LvmGui program (create a new "
                  "volume 'not-bootable', 'from existing partition').\n\n"
                  "When using Zarvo only the LVM information for the volume will be incomplete and a format "
                  "of the new volume as JFS would fail!\n\n"
                  "Do NOT specify a volumename or driveletter in the dialog now!");
        // The "-" asks for no volume and no drive letter. Being non-empty, it also keeps a default
        // volume name from being filled in below.
        snprintf(cbi->volName, sizeof cbi->volName, "-");
        snprintf(cbi->shortName, sizeof cbi->shortName, "-");
        // no default names for this partition alone: the next partitions
        // of a walk or of VCU still get theirs
        defaults = false;
      }
    }
  }

  S_LVINF inf;
  memcpy(&inf, sector, sizeof inf);
  // An entry with a size is used as it stands, whether found or just recovered. Any mismatch with
  // the partition tables is handled in the two phase functions.
  if (found >= 0 && inf.entries[found].size.get() != 0) {
    *index = found;
    return true;
  }
  // No entry yet: a free one, else one whose partition is gone.
  int use = found >= 0 ? found : freeIdx;
  // Runs only when there is neither a matching nor a free entry, and then takes the first one that
  // no partition on this disk belongs to.
  for (int i = 0; use < 0 && i < ZRV_LVM_ENTRIES; i++) {
    if (zrvLvmEntryPart(&inf, i, cbi->thisSn, p->disknr) == nullptr) {
      use = i;
    }
  }
  if (use < 0) {
    if (phase == 0) {
      QxPrint("No free entry in the LVM information sector at 0x%8.8x for partition %02hu\n", cbi->thisSn, p->id);
    }
    return false;
  }
  S_LVPART *e = &inf.entries[use];
  if (e->size.get() != 0) {
    *e = S_LVPART{};                     // a stale entry keeps nothing of its partition
  }
  // Default names are put into the request and not into the entry, so they go through the same
  // preview and edit as names the user gave. A name already requested or present in the entry is
  // kept.
  if (cbi->partName[0] == 0 && e->partName[0] == 0 && (defaults || !cbi->flag3)) {
    if (p->entry.type == 0x0A) {
      snprintf(cbi->partName, sizeof cbi->partName, "BootManager - P%02hu", p->id);
    } else {
      char size[40] = "";
      zrvtrS4XiB(size, "", p->sectors, p->bps, "");
      char text[64];
      snprintf(text, sizeof text, "P%02hu - %s", p->id, size);
      snprintf(cbi->partName, sizeof cbi->partName, "%.*s", ZRV_LVM_NAME - 1, text);
    }
  }
  // Stricter than for the partition name: a missing volume name is made up only when the defaults
  // were asked for.
  if (cbi->volName[0] == 0 && e->volName[0] == 0 && defaults) {
    if (p->entry.type == 0x0A) {
      snprintf(cbi->volName, sizeof cbi->volName, "OS2");
    } else {
      char descr[16] = "";
      zrvPartTypeDescription(p->entry.type, descr);
      std::string d = descr;
      while (!d.empty() && d.back() == ' ') d.pop_back();
      while (!d.empty() && d.front() == ' ') d.erase(0, 1);
      char text[40];
      snprintf(text, sizeof text, "V%02hu - %s", p->id, d.c_str());
      snprintf(cbi->volName, sizeof cbi->volName, "%.*s", ZRV_LVM_NAME - 1, text);
    }
  }
  e->size.set(p->sectors);
  e->start.set(p->basePsn);
  // Size and start were just taken from the partition, so the sync question in infoPhase0 is not
  // needed. The same flag lets partitionSignature bring its values in line.
  cbi->flag2 = 1;
  *made = true;
  memcpy(sector, &inf, sizeof inf);
  *index = use;
  return true;
}

// The preview of a name line (volume or partition name).
static bool previewName(char *request, size_t requestSize, const char *field, const char *colour,
                        const char *removed, bool createNew)
{
  // The result tells whether there is something to change; infoPhase0 collects it to decide
  // whether to ask at all.
  if (strcmp(request, "-") == 0) {
    QxPrint("%snone %s%s", CBG, field[0] ? removed : "", CNN);
    return true;
  }
  if (request[0] != 0) {
    QxPrint("%s%s%s   %s", colour, req(request).c_str(), CNN, createNew ? "(create new)" : "");
    return true;
  }
  // A name that uses the last byte of its field has no terminator. Its shortened form, 19 of 20
  // characters, is stored in the request, so that infoPhase1 writes it like a name the user typed.
  if (field[ZRV_LVM_NAME - 1] != 0) {
    std::string shortened = vis(field).substr(0, ZRV_LVM_NAME - 1);
    snprintf(request, requestSize, "%.*s", ZRV_LVM_NAME - 1, field);
    QxPrint("%s%s%s   (shortened)", colour, shortened.c_str(), CNN);
    return true;
  }
  QxPrint("no change");
  return false;
}

// Shows old and new values side by side and asks once for all of them. The entry is not modified
// here; what has to reach phase 1 goes into cbi.
[[nodiscard]] static QXRC infoPhase0(const S_LVINF *inf, const S_LVPART *e, S_CBINFO *cbi, S_PARTINFO *p, bool made)
{
  cbi->updated = 1;
  // Set before any of the declines below, so the navigation positions also hold after a query or a
  // refusal.
  nav.down = cbi->thisSn;
  nav.xtra = p->brPsn;
  if (!zrva->batch) {
    QxPrint("\nLVMinfo on disk %u : %8.8x   partition: %2.2hu", cbi->disknr, cbi->thisSn, p->id);
  }
  // This answer is separate from the final confirmation. Without flag2 the differences are still
  // shown, here and in phase 1, but size and position stay as they are. A batch run syncs without
  // asking.
  if (!cbi->flag2 && (e->size.get() != p->sectors || e->start.get() != p->basePsn)) {
    if (zrva->batch) {
      cbi->flag2 = 1;
    } else if (QxConfirm(0, "%s", "The size or startsector in the LVM information do not match the information "
                                  "from the partition tables. Synchronize the LVM values ? [Y/N] : ")) {
      cbi->flag2 = 1;
    }
  }
  if (readOnlyAsked()) {
    QxPrint("%s", readOnlyText);
    return LVM_SKIP;
  }
  // Returns without a preview and without knowing whether anything differs; infoPhase1 finds that
  // out for itself.
  if (zrva->batch || cbi->Confirmed) {
    return 0;
  }
  bool change = made;
  QxPrint("\n Partition start  : 0x%8.8x for partition %02u  => ", e->start.get(), p->id);
  if (e->start.get() != p->basePsn) {
    if (cbi->flag2) {
      QxPrint("0x%s%8.8x%s", CBG, p->basePsn, CNN);
      change = true;
    } else {
      QxPrint("0x%s%8.8x%s  NOT changed!", CBR, p->basePsn, CNN);
    }
  } else {
    QxPrint("no change");
  }
  QxPrint("\n Partition size   : 0x%8.8x =%8.1lf MiB%-5.5s=> ", e->size.get(), lvmMib(e->size.get(), p->bps), "");
  if (e->size.get() != p->sectors) {
    if (cbi->flag2) {
      QxPrint("0x%s%8.8x%s  =%8.1lf MiB", CBG, p->sectors, CNN, lvmMib(p->sectors, p->bps));
      change = true;
    } else {
      QxPrint("0x%s%8.8x%s  =%8.1lf MiB!", CBR, p->sectors, CNN, lvmMib(p->sectors, p->bps));
    }
  } else {
    QxPrint("no change");
  }
  QxPrint("\n Volume    name   : %-20.20s         => ", vis(e->volName).c_str());
  // The |= makes sure that previewName runs even if a change is already known. A short-circuit ||
  // would lose the output and the shortening of the name.
  change |= previewName(cbi->volName, sizeof cbi->volName, e->volName, CBY, "(delete volume)", e->volSerial.get() == 0);
  QxPrint("\n Partition name   : %-20.20s         => ", vis(e->partName).c_str());
  change |= previewName(cbi->partName, sizeof cbi->partName, e->partName, CBC, "(anonymous)", e->partSerial.get() == 0);
  char l = (e->letter > 0x20 && e->letter < 0x7F) ? e->letter : '-';
  QxPrint("\n Drive letter     : %c%c%27.27s=> ", e->letter ? l : '-', e->letter ? ':' : '-', "");
  if (strcmp(cbi->shortName, "-") == 0) {
    QxPrint("%snone (hidden)%s", CBG, CNN);
    change = true;
  } else if (cbi->shortName[0] != 0) {
    QxPrint("%s%c:%s", CBG, cbi->shortName[0], CNN);
    change = true;
  } else {
    QxPrint("no change");
  }
  QxPrint("\n On BMGR menu     : %s%26.26s=> ", e->onMenu ? "Yes" : "No ", "");
  // 0xFF stands for "not requested", since 0 is a valid request to switch the flag off. The
  // installable flag works the same way.
  if (cbi->ntype != 0xFF) {
    QxPrint("%s%s%s", CBM, cbi->ntype ? "Yes" : "No ", CNN);
    change = true;
  } else {
    QxPrint("no change");
  }
  QxPrint("\n Installable flag : %s%26.26s=> ", e->installable ? "Yes" : "No ", "");
  if (cbi->ptype != 0xFF) {
    QxPrint("%s%s%s", CBM, cbi->ptype ? "Yes" : "No ", CNN);
    change = true;
  } else {
    QxPrint("no change");
  }
  QxPrint("\n Part/Vol/Disk Id : 0x%8.8x/%8.8x/%8.8x => ", e->partSerial.get(), e->volSerial.get(), inf->diskSerial.get());
  // A serial that was given counts as a change without being compared with the current one.
  if (anySerialOption(cbi)) {
    QxPrint("%sForced update%s\n", CBC, CNN);
    change = true;
  } else {
    QxPrint("no change\n");
  }
  if (!change) {
    return LVM_SKIP;
  }
  QxPrint("\n");
  if (QxConfirm(0, "Cmd: %s\n\nUpdate LVM values for partition %2.2hu to displayed values ? [Y/N] : ", cbi->pname,
                p->id)) {
    // The answer stays in cbi, so that partitionSignature can go ahead without asking again.
    cbi->Confirmed = 1;
    return 0;
  }
  // Set only when the user refuses, not when there was nothing to change.
  zrva->explainRc = 1;
  return LVM_SKIP;
}

// Prints and sets the field only when the serial was given. `now` starts as the old value, which
// then serves as the default.
static void serialLine(const S_CBINFO *cbi, const char *lead, le32 *field, u32 code, const char *name)
{
  u32 old = field->get(), now = old;
  if (serialOption(cbi, code, name, &now)) {
    field->set(now);
    QxPrint("%s0x%8.8x%19.19s=> 0x%8.8x\n", lead, old, "", now);
  }
}

// Applies the request to the caller's copy of the sector and decides anew whether anything
// changes, as phase 0 may have returned early. The caller copies the result back and sets the
// checksum.
[[nodiscard]] static QXRC infoPhase1(S_LVINF *inf, S_LVPART *e, S_CBINFO *cbi, S_PARTINFO *p, bool made)
{
  bool change = made;
  QxPrint("\nLVMinfo on disk %u : 0x%8.8x,  partition: %2.2hu\n", cbi->disknr, cbi->thisSn, p->id);
  if (strcmp(cbi->lvmNote, "recover") == 0) {
    QxPrint("Recovered info from signature sector applied ...\n");
    change = true;
  }
  if (e->size.get() != p->sectors) {
    QxPrint(" Partition size   : 0x%8.8x = %8.1lf MiB    => ", e->size.get(), lvmMib(e->size.get(), p->bps));
    if (cbi->flag2) {
      QxPrint("0x%s%8.8x%s  = %8.1lf Mb\n", CBG, p->sectors, CNN, lvmMib(p->sectors, p->bps));
      e->size.set(p->sectors);
      change = true;
    } else {
      QxPrint("0x%s%8.8x%s  = %8.1lf Mb!\n", CBR, p->sectors, CNN, lvmMib(p->sectors, p->bps));
    }
  }
  if (e->start.get() != p->basePsn) {
    QxPrint(" Partition start  : 0x%8.8x%19.19s=> ", e->start.get(), "");
    if (cbi->flag2) {
      QxPrint("0x%s%8.8x%s\n", CBG, p->basePsn, CNN);
      e->start.set(p->basePsn);
      change = true;
    } else {
      QxPrint("0x%s%8.8x%s  NOT changed!\n", CBR, p->basePsn, CNN);
    }
  }
  if (anySerialOption(cbi)) {
    change = true;
  }
  // The serials come before the names, because the name steps below look at them: the partition
  // serial is derived only if it is still 0 here.
  serialLine(cbi, " LVM partition Id : ", &e->partSerial, ZRV_OPT_LVMSNP, "Partition-S#");
  serialLine(cbi, " LVM volume    Id : ", &e->volSerial, ZRV_OPT_LVMSNV, "Volume-S#");
  serialLine(cbi, " LVM this disk Id : ", &inf->diskSerial, ZRV_OPT_LVMSND, "ThisDisk-S#");
  serialLine(cbi, " LVM boot disk Id : ", &inf->bootDiskSerial, ZRV_OPT_LVMSNB, "BootDisk-S#");
  if (cbi->volName[0] != 0) {
    QxPrint(" Volume    name   : %-20.20s         => ", vis(e->volName).c_str());
    if (strcmp(cbi->volName, "-") == 0) {
      QxPrint("%snone %s%s\n", CBG, e->volName[0] ? "(delete volume)" : "", CNN);
      memset(e->volName, 0, ZRV_LVM_NAME);
      // Comes after the serial options, so deleting the volume clears its serial even when one was
      // given.
      e->volSerial.set(0);
    } else {
      QxPrint("%s%s%s\n", CBY, req(cbi->volName).c_str(), CNN);
      putName(e->volName, cbi->volName);
      if (!serialGiven(cbi, ZRV_OPT_LVMSNV)) {
        // The serial is computed from the zero-padded name field. partitionSignature does the
        // same, so equal names give equal serials in both sectors.
        e->volSerial.set(QxCalculateLvmCrc(e->volName, ZRV_LVM_NAME));
      }
    }
    change = true;
  }
  if (cbi->partName[0] != 0) {
    QxPrint(" Partition name   : %-20.20s         => ", vis(e->partName).c_str());
    if (strcmp(cbi->partName, "-") == 0) {
      QxPrint("%snone %s%s\n", CBG, e->partName[0] ? "(anonymous)" : "", CNN);
      memset(e->partName, 0, ZRV_LVM_NAME);
    } else {
      QxPrint("%s%s%s\n", CBC, req(cbi->partName).c_str(), CNN);
      putName(e->partName, cbi->partName);
      if (e->partSerial.get() == 0) {
        // Disk number in the top four bits plus the start sector: disk 1 with start 63 gives
        // 0x1000003F. The cast drops what exceeds 32 bits, so disk 16 gives the same as disk 0. An
        // existing serial survives a rename.
        e->partSerial.set((u32)((u64)p->disknr * 0x10000000u + p->basePsn));
      }
    }
    change = true;
  }
  if (cbi->shortName[0] != 0) {
    char l = (e->letter > 0x20 && e->letter < 0x7F) ? e->letter : '-';
    QxPrint(" Drive letter     : %c%c%27.27s=> ", e->letter ? l : '-', e->letter ? ':' : '-', "");
    if (strcmp(cbi->shortName, "-") == 0) {
      QxPrint("%snone (hidden)%s\n", CBG, CNN);
      e->letter = 0;
    } else {
      // The cast to u8 is needed because toupper is undefined for negative values, which a plain
      // char can hold.
      e->letter = (char)toupper((u8)cbi->shortName[0]);
      QxPrint("%s%c:%s\n", CBG, e->letter, CNN);
    }
    change = true;
  }
  if (cbi->ntype != 0xFF) {
    QxPrint(" On BMGR menu     : %s%26.26s=> ", e->onMenu ? "Yes" : "No ", "");
    QxPrint("%s%s%s\n", CBM, cbi->ntype ? "Yes" : "No ", CNN);
    e->onMenu = cbi->ntype;
    change = true;
  }
  if (cbi->ptype != 0xFF) {
    QxPrint(" Installable flag : %s%26.26s=> ", e->installable ? "Yes" : "No ", "");
    QxPrint("%s%s%s\n", CBM, cbi->ptype ? "Yes" : "No ", CNN);
    e->installable = cbi->ptype;
    change = true;
  }
  if (!change) {
    QxPrint("No changes to LVM information needed\n");
    return 0;
  }
  return ZRV_PENDING;
}

[[nodiscard]] static QXRC partitionInfo(u8 *sector, u32 phase, S_CBINFO *cbi, S_PARTINFO *p)
{
  int index = -1;
  bool made = false;
  if (!prepareInfo(sector, phase, cbi, p, &index, &made)) {
    // Having no room for the entry declines in phase 0 and counts as "nothing to write" in phase
    // 1, not as an error.
    return phase == 0 ? LVM_SKIP : 0;
  }
  S_LVINF inf;
  memcpy(&inf, sector, sizeof inf);
  S_LVPART *e = &inf.entries[index];
  if (phase == 0) {
    return infoPhase0(&inf, e, cbi, p, made);
  }
  QXRC rc = infoPhase1(&inf, e, cbi, p, made);
  // The copy has to be back in the sector before the checksum is computed, and the checksum is
  // renewed only for a sector that is to be written.
  memcpy(sector, &inf, sizeof inf);
  if (rc == ZRV_PENDING) {
    zrvLvmSetCrc(sector, ZRV_LVM_CRC_INFO);
  }
  return rc;
}

// ---------------------------------------------------------------------------
// The partition's signature sector

static void endLine(const char *lead, u32 old, u32 now, bool sync, le32 *field)
{
  // `old` is passed by value, so the line shows the former number while `field` receives the new
  // one. Without sync the field is left alone.
  QxPrint("%s0x%8.8x%19.19s=> ", lead, old, "");
  if (sync) {
    QxPrint("0x%s%8.8x%s\n", CBG, now, CNN);
    field->set(now);
  } else {
    QxPrint("0x%s%8.8x%s  NOT changed!\n", CBR, now, CNN);
  }
}

[[nodiscard]] static QXRC partitionSignature(u8 *sector, S_CBINFO *cbi, S_PARTINFO *p)
{
  // No question is asked here. Without a yes from the information sector, or a batch run, the
  // signature stays as it is.
  if (!zrva->batch && !cbi->Confirmed) {
    return 0;
  }
  // The answer is used up here, so that the next partition in a walk is asked about on its own.
  cbi->Confirmed = 0;
  S_LVSIG sig;
  memcpy(&sig, sector, sizeof sig);
  bool change = false;
  bool sync = cbi->flag2 != 0;
  QxPrint("\nLVMsign on disk %u : 0x%8.8x,  partition: %2.2hu\n", cbi->disknr, cbi->thisSn, p->id);
  if (sig.size.get() != p->sectors) {
    QxPrint(" Partition size   : 0x%8.8x = %8.1lf MiB    => ", sig.size.get(), lvmMib(sig.size.get(), p->bps));
    if (sync) {
      QxPrint("0x%s%8.8x%s  = %8.1lf Mb\n", CBG, p->sectors, CNN, lvmMib(p->sectors, p->bps));
      sig.size.set(p->sectors);
    } else {
      QxPrint("0x%s%8.8x%s  = %8.1lf Mb!\n", CBR, p->sectors, CNN, lvmMib(p->sectors, p->bps));
    }
    change |= sync;
  }
  if (sig.firstPsn.get() != p->basePsn) {
    endLine(" Partition start  : ", sig.firstPsn.get(), p->basePsn, sync, &sig.firstPsn);
    change |= sync;
  }
  if (sig.lastPsn.get() != p->lastPsn) {
    // Has to be saved first, as endLine overwrites the field when syncing.
    u32 oldLast = sig.lastPsn.get();
    endLine(" Partition endPsn : ", sig.lastPsn.get(), p->lastPsn, sync, &sig.lastPsn);
    if (sync) {
      change = true;
      // An end that moves from 1000 to 900 gives 100, and a feature at 950 becomes 850. For a
      // growing partition the unsigned difference wraps, and subtracting it adds the distance.
      // Only the recorded positions change; no sectors are moved here.
      u32 delta = oldLast - p->lastPsn;  // the volume's tail moves with its end
      if (sig.fakeEbrActive) {
        QxPrint(" Fake EBR  at Psn : 0x%8.8x%19.19s=> 0x%8.8x\n", sig.fakeEbrPsn.get(), "", sig.fakeEbrPsn.get() - delta);
        sig.fakeEbrPsn.set(sig.fakeEbrPsn.get() - (delta));
      }
      for (u32 i = 0; i < ZRV_LVM_FEATURES; i++) {
        S_LVFEAT *f = &sig.features[i];
        // Size 0 is an empty slot. Bad block relocation entries keep their positions.
        if (f->size.get() == 0 || f->id.get() == ZRV_LVM_BBR) {
          continue;
        }
        // A position of 0 means there is no such copy and must stay 0; the shift would turn it
        // into a bogus sector number.
        if (f->primaryPsn.get() != 0) {
          QxPrint(" Feature %3u prim : 0x%8.8x%19.19s=> 0x%8.8x\n", i, f->primaryPsn.get(), "", f->primaryPsn.get() - delta);
          f->primaryPsn.set(f->primaryPsn.get() - (delta));
        }
        if (f->secondaryPsn.get() != 0) {
          QxPrint(" Feature %3u sec. : 0x%8.8x%19.19s=> 0x%8.8x\n", i, f->secondaryPsn.get(), "", f->secondaryPsn.get() - delta);
          f->secondaryPsn.set(f->secondaryPsn.get() - (delta));
        }
      }
    }
  }
  // Has to run before the serial lines below, because the drive links are searched by the old
  // partition serial, which sig still holds at this point.
  if (serialGiven(cbi, ZRV_OPT_LVMSNP) || serialGiven(cbi, ZRV_OPT_LVMSND)) {
    const S_DISKINFO *d = zrvGetDiskInfo(p->disknr);
    for (const S_LVFEAT &f : sig.features) {
      if (f.size.get() == 0 || f.id.get() != ZRV_LVM_DRIVELINK) {
        continue;
      }
      u32 newPart = sig.partSerial.get(), newDisk = d ? d->lvmDiskSerial : 0;
      serialOption(cbi, ZRV_OPT_LVMSNP, "Partition-S#", &newPart);
      serialOption(cbi, ZRV_OPT_LVMSND, "ThisDisk-S#", &newDisk);
      // The new disk serial goes into a link only along with a changed partition serial.
      if (newPart != sig.partSerial.get()) {
        // The link sectors are written right here. If that fails, the error is returned before the
        // signature sector's buffer has been touched.
        if (QXRC rc = setDriveLinks(f, newDisk, newPart, sig.partSerial.get()); rc != 0) {
          return rc;
        }
      }
    }
  }
  // The disk's own serial is missing from this test because the three lines below do not set it in
  // this sector.
  if (serialGiven(cbi, ZRV_OPT_LVMSNP) || serialGiven(cbi, ZRV_OPT_LVMSNV) || serialGiven(cbi, ZRV_OPT_LVMSNB)) {
    change = true;
  }
  serialLine(cbi, " LVM partition Id : ", &sig.partSerial, ZRV_OPT_LVMSNP, "Partition-S#");
  serialLine(cbi, " LVM volume    Id : ", &sig.volSerial, ZRV_OPT_LVMSNV, "Volume-S#");
  serialLine(cbi, " LVM boot disk Id : ", &sig.bootDiskSerial, ZRV_OPT_LVMSNB, "BootDisk-S#");
  if (cbi->volName[0] != 0) {
    QxPrint(" Volume    name   : %-29.29s=> ", vis(sig.volName).c_str());
    if (strcmp(cbi->volName, "-") == 0) {
      QxPrint("%snone (delete volume)%s\n", CBG, CNN);
      memset(sig.volName, 0, ZRV_LVM_NAME);
      sig.volSerial.set(0);
      // Deleting the volume also replaces the signature bytes, not just the name and serial.
      memcpy(sig.signature, sg_lvrem, sizeof sg_lvrem);
    } else {
      QxPrint("%s%s%s\n", CBY, req(cbi->volName).c_str(), CNN);
      putName(sig.volName, cbi->volName);
      if (!serialGiven(cbi, ZRV_OPT_LVMSNV)) {
        sig.volSerial.set(QxCalculateLvmCrc(sig.volName, ZRV_LVM_NAME));
      }
    }
    change = true;
  }
  if (cbi->partName[0] != 0) {
    QxPrint(" Partition name   : %-29.29s=> ", vis(sig.partName).c_str());
    if (strcmp(cbi->partName, "-") == 0) {
      QxPrint("%snone (noname)%s\n", CBG, CNN);
      memset(sig.partName, 0, ZRV_LVM_NAME);
    } else {
      QxPrint("%s%s%s\n", CBC, req(cbi->partName).c_str(), CNN);
      putName(sig.partName, cbi->partName);
      if (sig.partSerial.get() == 0) {
        sig.partSerial.set((u32)((u64)p->disknr * 0x10000000u + p->basePsn));
      }
    }
    change = true;
  }
  if (cbi->shortName[0] != 0) {
    char l = (sig.letter > 0x20 && sig.letter < 0x7F) ? sig.letter : '-';
    QxPrint(" Drive letter     : %c%c%27.27s=> ", sig.letter ? l : '-', sig.letter ? ':' : '-', "");
    if (strcmp(cbi->shortName, "-") == 0) {
      QxPrint("%snone (hidden)%s\n", CBG, CNN);
      sig.letter = 0;
    } else {
      sig.letter = (char)toupper((u8)cbi->shortName[0]);
      QxPrint("%s%c:%s\n", CBG, sig.letter, CNN);
    }
    change = true;
  }
  if (!change) {
    QxPrint("No changes to LVM signature-sector needed.\n");
    return 0;
  }
  // The buffer is touched only when there is a change, and the checksum comes last so that it
  // covers the new contents.
  memcpy(sector, &sig, sizeof sig);
  zrvLvmSetCrc(sector, ZRV_LVM_CRC_INFO);
  return ZRV_PENDING;
}

// ---------------------------------------------------------------------------
// Disk-level work: name, geometry, obsolete entries and checksums

static char *diskNameField(u8 *sector, u8 type)
{
  // Any type other than ZST_LVINF is taken to have the signature layout, so a caller must have
  // ruled out sectors that are not LVM.
  return (char *)sector + (type == ZST_LVINF ? offsetof(S_LVINF, diskName) : offsetof(S_LVSIG, diskName));
}

// The request selects one of three jobs: state 1 without a name sets the geometry, a name in
// volName sets the disk name, and state 0 without a name removes obsolete entries and checks the
// checksum. Returning 0 sends the sector on to diskPhase1.
[[nodiscard]] static QXRC diskPhase0(u8 *sector, u8 type, S_CBINFO *cbi, S_DISKINFO *d)
{
  bool lvm = type == ZST_LVINF || type == ZST_LVSIG || type == 'B';
  u32 stored = 0;
  if (lvm) {
    // The stored checksum is saved before the right one replaces it in the buffer. The comparison
    // at the end needs both.
    stored = zrvLvmStoredCrc(sector, ZRV_LVM_CRC_INFO);
    zrvLvmSetCrc(sector, ZRV_LVM_CRC_INFO);
  }
  u16 disk = cbi->disknr;
  if (type == ZST_LVINF && cbi->state == 1 && cbi->volName[0] == 0) {
    if (readOnlyAsked()) {
      QxPrint("%s", readOnlyText);
      return LVM_SKIP;
    }
    if (!zrva->batch && !cbi->Confirmed &&
        !QxConfirm(0, "Force LVM geometry for disk %hu to the current Zarvo logical geometry:\n\n"
                      "  L-Geo  Cyl :%6u H:%3u S:%-3u  ? [Y/N] : ", disk, d->cylinders, d->heads, d->sectors)) {
      return LVM_SKIP;
    }
    S_LVINF inf;
    memcpy(&inf, sector, sizeof inf);
    QxPrint("LVM-DLAT   disk %u : 0x%8.8X Cyl:%6u H:%3u S:%-3u => ", disk, cbi->thisSn, inf.cylinders.get(), inf.heads.get(),
            inf.sectors.get());
    if (inf.cylinders.get() == d->cylinders && inf.heads.get() == d->heads && inf.sectors.get() == d->sectors) {
      QxPrint("OK, no change needed.\n");
      return LVM_SKIP;
    }
    QxPrint("Cyl:%6u H:%3u S:%-3u\n", d->cylinders, d->heads, d->sectors);
    // Stays set, so the following disks of the same command are not asked about again.
    cbi->Confirmed = 1;
    return 0;
  }
  if (cbi->volName[0] != 0) {
    // A "-" as partition name means that each disk is named after its own description. cbi->number
    // remembers which disk volName was filled for, so it is filled again when the walk reaches
    // another disk.
    if (strcmp(cbi->partName, "-") == 0 && cbi->number != disk) {
      cbi->number = disk;
      snprintf(cbi->volName, sizeof cbi->volName, "%.*s", ZRV_LVM_NAME - 1, d->descr);
    }
    if (!lvm) {
      QxPrint("LVM-????   disk %u : No LVM sector yet!    0x%8.8X     Set name not possible\n", disk, cbi->thisSn);
      return LVM_SKIP;
    }
    char *field = diskNameField(sector, type);
    QxPrint("LVM-%s disk %u : %-*.*s at 0x%8.8X  => %s\n", type == ZST_LVINF ? "DLAT  " : "BBR   ", disk, 20, 20,
            vis(field).c_str(), cbi->thisSn, req(cbi->volName).c_str());
    char wanted[ZRV_LVM_NAME];
    putName(wanted, cbi->volName);
    // Compares all bytes of the field, so leftovers behind the end of an equal name also count as
    // a difference.
    if (memcmp(field, wanted, ZRV_LVM_NAME) != 0) {
      if (readOnlyAsked()) {
        QxPrint("%s", readOnlyText);
        return LVM_SKIP;
      }
      if (zrva->batch || cbi->Confirmed ||
          QxConfirm(0, "Update LVM disk name for disk %hu to:\n\n  '%s'  ? [Y/N] : ", disk, req(cbi->volName).c_str())) {
        cbi->Confirmed = 1;
        return 0;
      }
      return LVM_SKIP;
    }
    if (type == ZST_LVINF) {
      S_LVINF inf;
      memcpy(&inf, sector, sizeof inf);
      // The name is right already, but phase 1 is still needed to bring the serials in line with
      // those known for the disk.
      if (inf.bootDiskSerial.get() != d->lvmBootDiskSerial || inf.diskSerial.get() != d->lvmDiskSerial) {
        return 0;
      }
    }
    return LVM_SKIP;
  }
  if (cbi->state != 0 || !lvm) {
    return LVM_SKIP;
  }
  if (type == ZST_LVINF) {
    S_LVINF inf;
    memcpy(&inf, sector, sizeof inf);
    for (u32 i = 0; i < ZRV_LVM_ENTRIES; i++) {
      S_LVPART *e = &inf.entries[i];
      // An entry is obsolete when it has a size but no partition on the disk belongs to it.
      if (e->size.get() == 0 || zrvLvmEntryPart(&inf, (int)i, cbi->thisSn, disk) != nullptr) {
        continue;
      }
      if (readOnlyAsked()) {
        QxPrint("LVM-info   disk %u : obsolete DLAT entry %u (LVM 'corrupt' errors!)\n", disk, i + 1);
        continue;
      }
      QxPrint("\n");
      (void)zrvDisplaySector(cbi->thisSn, ZST_LVINF, sector);   // a display: it shows its own errors
      char where[120] = "";
      snprintf(where, sizeof where, "Partition 1st PSN : 0x%8.8X = %-10u", e->start.get(), e->start.get());
      zrvtrS4XiB(where, " size : ", e->size.get(), d->bps, "");
      if (zrva->batch || cbi->Confirmed ||
          QxConfirm(0, "Obsolete entry %u found in LVM DLAT info sector 0x%8.8X on disk %hu. This may cause "
                       "'corrupted partition table' messages from the LVM program!\n\n%s\n\n"
                       "Remove this DLAT entry ? [Y/N] : ", i, cbi->thisSn, disk, where)) {
        *e = S_LVPART{};
        // The sector and its checksum are updated at once, so the next entry is displayed from the
        // current state. The new checksum normally differs from the stored one, and that
        // difference is what makes the check below return 0 and get the removal written.
        memcpy(sector, &inf, sizeof inf);
        zrvLvmSetCrc(sector, ZRV_LVM_CRC_INFO);
        cbi->Confirmed = 1;
        QxPrint("LVM-info   disk %u : Removed obsolete entry from : 0x%8.8X\n", disk, cbi->thisSn);
      }
    }
  }
  // This is the computed value by now: the buffer's checksum was renewed on entry and after each
  // removal.
  u32 right = zrvLvmStoredCrc(sector, ZRV_LVM_CRC_INFO);
  QxPrint("LVM-%s disk %u : %-*.*s at 0x%8.8x, CRC: 0x%s%8.8x%s =", type == ZST_LVINF ? "DLAT  " : "BBR   ", disk, 20,
          20, vis(diskNameField(sector, type)).c_str(), cbi->thisSn, stored == right ? CBG : CBR, stored, CNN);
  if (stored == right) {
    QxPrint("  OK\n");
    return LVM_SKIP;
  }
  if (!readOnlyAsked() &&
      (zrva->batch || cbi->Confirmed || QxConfirm(0, "Update CRC value for disk %hu ? [Y/N] : ", disk))) {
    QxPrint("> 0x%8.8x\n", right);
    cbi->Confirmed = 1;
    return 0;
  }
  QxPrint("  invalid!\n");
  return LVM_SKIP;
}

// Makes no checks and asks nothing, as it counts on diskPhase0 having accepted the sector.
[[nodiscard]] static QXRC diskPhase1(u8 *sector, u8 type, S_CBINFO *cbi, S_DISKINFO *d)
{
  if (cbi->volName[0] != 0) {
    putName(diskNameField(sector, type), cbi->volName);
    if (type == ZST_LVINF) {
      S_LVINF inf;
      memcpy(&inf, sector, sizeof inf);
      // A disk without serials gets its default for both, so disk 1 ends up with
      // ZRV_LVM_DISKSERIAL + 1 twice. Storing them in `d` as well makes the comparison in
      // diskPhase0 find them equal from then on.
      inf.bootDiskSerial.set(d->lvmBootDiskSerial ? d->lvmBootDiskSerial : defaultDiskSerial(cbi->disknr));
      inf.diskSerial.set(d->lvmDiskSerial ? d->lvmDiskSerial : defaultDiskSerial(cbi->disknr));
      d->lvmBootDiskSerial = inf.bootDiskSerial.get();
      d->lvmDiskSerial = inf.diskSerial.get();
      memcpy(sector, &inf, sizeof inf);
    }
  }
  if (type == ZST_LVINF && cbi->state == 1) {
    S_LVINF inf;
    memcpy(&inf, sector, sizeof inf);
    inf.cylinders.set(d->cylinders);
    inf.heads.set(d->heads);
    inf.sectors.set(d->sectors);
    memcpy(sector, &inf, sizeof inf);
  }
  // For a pure checksum repair this is the whole job, so the sector is returned as pending even
  // when no other field was changed.
  zrvLvmSetCrc(sector, ZRV_LVM_CRC_INFO);
  return ZRV_PENDING;
}

// ---------------------------------------------------------------------------
// The operation

QXRC zrvFdskLvmSetInfo(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  // Comes before the pointer checks, so phase 2 succeeds whatever else is passed.
  if (phase == 2) {
    return 0;
  }
  if (phase > 1 || sector == nullptr || cbi == nullptr) {
    return LVM_SKIP;
  }
  u8 type = zrvIdentifySector(cbi->thisSn, sector);
  S_PARTINFO *p = (S_PARTINFO *)cbi->partInfo;
  // Without a partition the request is for the disk as a whole.
  if (p == nullptr) {
    S_DISKINFO *d = zrvGetDiskInfo(cbi->disknr);
    if (d == nullptr) {
      return LVM_SKIP;
    }
    return phase == 0 ? diskPhase0(sector, type, cbi, d) : diskPhase1(sector, type, cbi, d);
  }
  if (type == ZST_LVSIG || type == 'B') {
    // A signature that is not at the partition's own last sector is left alone. At the right place
    // phase 0 agrees silently, and partitionSignature decides by the confirmation whether to edit.
    if (cbi->sn != p->lastPsn) {
      return phase == 0 ? LVM_SKIP : 0;
    }
    return phase == 0 ? 0 : partitionSignature(sector, cbi, p);
  }
  // The information sector is the last one of the track that begins at brPsn: with 63 sectors per
  // track, brPsn 0 gives 62. The sum is 64 bits wide so that it cannot wrap to a low sector
  // number.
  u64 infoPsn = (u64)p->brPsn + p->geoSectors - 1;
  if (cbi->sn != infoPsn) {
    return 0;                            // a signature place holding anything else is left alone
  }
  return partitionInfo(sector, phase, cbi, p);
}
