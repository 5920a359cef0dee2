// OS/2 LVM information: the checksum rule, the matching pass that brings
// the information and signature sectors into the partition model, and the
// merge of LVM drive letters and names into the partition records.
#include "engine/partition/zrvpart.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

// Copies what the LVM sectors say into the partition and disk records, and later folds letters and
// names into the drive text and boot label. zrvPartLvmMatch takes one sector at a time and sends
// information sectors to matchInfo and signature sectors to matchSignature. The signature step
// tests the letter that the information step stored, so a partition's information sector must come
// first. zrvMergeLvmDriveInfo belongs after both, since it reads the stored entry and the
// drive-link position.
const char sg_lvinf[8] = {0x02, 'R', 'M', 'B', 'P', 'M', 'F', 'D'};
const char sg_lvsig[8] = {'2', 'S', 'C', 'J', 'K', 'D', 'R', 'B'};
const char sg_lvrem[8] = {'B', 'B', 'R', 'e', 'm', 'o', 'v', 'e'};

u32 zrvLvmSectorCrc(const u8 *sector, size_t crcOffset)
{
  // The field is zeroed in a copy, so the caller's sector stays as it was and the old checksum has
  // no effect on the result.
  u8 copy[SECTORSIZE];
  memcpy(copy, sector, sizeof copy);
  if (le32 *crc = zrvOnDiskW<le32>(copy, sizeof copy, crcOffset)) crc->set(0);
  return QxCalculateLvmCrc(copy, sizeof copy);
}

u32 zrvLvmStoredCrc(const u8 *sector, size_t crcOffset)
{
  const le32 *crc = zrvOnDisk<le32>(sector, SECTORSIZE, crcOffset);
  // A field that cannot be reached reads as 0, which a caller cannot tell from a stored 0.
  return crc ? crc->get() : 0;
}

void zrvLvmSetCrc(u8 *sector, size_t crcOffset)
{
  // Call this after the last edit of the sector: a later change to another byte makes the stored
  // value stale.
  if (le32 *crc = zrvOnDiskW<le32>(sector, SECTORSIZE, crcOffset)) crc->set(zrvLvmSectorCrc(sector, crcOffset));
}

char *zrvLvmVisible(char *dest, size_t size, const char *field)
{
  // A name that fills all 20 bytes has no terminator, so the extra byte supplies one.
  char raw[ZRV_LVM_NAME + 1];
  memcpy(raw, field, ZRV_LVM_NAME);
  raw[ZRV_LVM_NAME] = 0;
  return zrvVisibleName(dest, size, raw);
}

// ---------------------------------------------------------------------------
// Matching

S_PARTINFO *zrvLvmEntryPart(const S_LVINF *inf, int index, u32 sectorPsn, u16 disk)
{
  if (index < 0 || index >= ZRV_LVM_ENTRIES) {
    return nullptr;
  }
  const S_LVPART *e = &inf->entries[index];
  const S_DISKINFO *d = zrvGetDiskInfo(disk);
  // A size of 0 marks an unused entry. An unknown disk also leaves p null, which keeps the test
  // below from reading d->sectors through a null pointer.
  S_PARTINFO *p = e->size.get() != 0 && d != nullptr ? zrvFdskDlatEntry2Part(e, disk) : nullptr;
  // the information sector of a track describes the partitions of the
  // table in that track, each once: the edit changes that entry
  if (p == nullptr || (u64)p->brPsn + d->sectors - 1 != sectorPsn) {
    // With 63 sectors per track, a table at PSN 63 has its information sector at 63 + 63 - 1 =
    // 125; the same entry found in sector 62 is refused. The sum is 64 bits wide so that a high
    // PSN cannot wrap.
    return nullptr;
  }
  // The first used entry with a given start wins; unused entries before it do not count as
  // duplicates.
  for (int i = 0; i < index; i++) {
    if (inf->entries[i].size.get() != 0 && inf->entries[i].start.get() == e->start.get()) {
      return nullptr;
    }
  }
  return p;
}

static void matchInfo(const S_LVINF *inf, S_CBINFO *cbi)
{
  u16 disk = cbi->disknr;
  S_DISKINFO *d = zrvGetDiskInfo(disk);
  if (d == nullptr) {
    return;
  }
  for (int i = 0; i < ZRV_LVM_ENTRIES; i++) {
    const S_LVPART *e = &inf->entries[i];
    if (e->size.get() == 0) {
      continue;
    }
    S_PARTINFO *p = zrvLvmEntryPart(inf, i, cbi->thisSn, disk);
    if (p == nullptr) {
      QxPrint("WARNING disk nr %hu : Obsolete entry %d in LVM DLAT at %8.8X (remove: 'lvm -c')\n",
              disk, i, cbi->thisSn);
      continue;
    }
    p->lvmInfo = 1;
    p->lvm = *e;
    d->hasLvm = 1;
    // A disk serial of 0 means no reference values yet: the first matched entry supplies them, and
    // later entries on the disk are compared with them and only raise warnings.
    if (d->lvmDiskSerial != 0) {
      if (memcmp(inf->diskName, d->descr, ZRV_LVM_NAME) != 0) p->warn2 |= ZRV_W2_LVM_DISKNAME;
      if (inf->diskSerial.get() != d->lvmDiskSerial)                 p->warn2 |= ZRV_W2_LVM_DISKSERIAL;
      if (inf->bootDiskSerial.get() != d->lvmBootDiskSerial)         p->warn2 |= ZRV_W2_LVM_BOOTSERIAL;
    } else {
      d->lvmBootDiskSerial = inf->bootDiskSerial.get();
      d->lvmDiskSerial = inf->diskSerial.get();
      memcpy(d->descr, inf->diskName, ZRV_LVM_NAME);
      d->descr[ZRV_LVM_NAME] = 0;           // a full name has no terminator of its own
      if (inf->diskName[ZRV_LVM_NAME - 1] != 0) {
        d->warnings |= ZRV_DW_LVM_DISKNAME20;
      }
    }
    zrva->lvmPresent = 1;
    if (zrva->lvmBootSerial == 0) {
      zrva->lvmBootSerial = inf->bootDiskSerial.get();
    }
  }
}

static void matchSignature(const S_LVSIG *sig, S_CBINFO *cbi)
{
  u16 pid = zrvLvmSnP2PartId(cbi->disknr, sig->partSerial.get());
  S_PARTINFO *p = zrvGetPartInfo(pid);
  // Without a stored letter the signature is ignored, so the partition gets neither its reserved
  // value nor its drive-link position.
  if (p == nullptr || p->lvm.letter == 0) {
    return;
  }
  p->lvmReserved = sig->reserved.get();
  for (const S_LVFEAT &f : sig->features) {
    if (f.size.get() == 0 || f.id.get() != ZRV_LVM_DRIVELINK) {
      continue;
    }
    u32 store = zrvtGetDefaultStore();
    u16 bps = 0;
    if (!zrvBufferSectorSize(store, &bps)) {
      return;
    }
    std::vector<u8> buf;
    try {
      buf.assign(bps, 0);
    } catch (...) {
      // Running out of memory, like a failed read below, leaves the link fields as they were and
      // lets the pass go on.
      return;
    }
    if (zrvtReadPsn(store, f.primaryPsn.get(), 1, buf.data()) != 0) {
      return;
    }
    S_LVDLF dlf;
    memcpy(&dlf, buf.data(), sizeof dlf);
    p->driveLinkCount = dlf.linksInUse.get();
    // The count comes from the disk, so the array size bounds the loop as well. The stored index
    // counts from 1: a match in links[1] gives 2.
    for (u32 i = 0; i < dlf.linksInUse.get() && i < ZRV_LVM_LINKS; i++) {
      if (dlf.links[i].partSerial.get() == sig->partSerial.get()) {
        p->driveLinkIndex = i + 1;
      }
    }
    return;                              // only the first drive-link feature
  }
}

QXRC zrvPartLvmMatch(u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (phase != 1 || sector == nullptr || cbi == nullptr) {
    return 0;
  }
  switch (zrvIdentifySector(cbi->sn, sector)) {
  case ZST_LVINF: {
    S_LVINF inf;
    memcpy(&inf, sector, sizeof inf);
    matchInfo(&inf, cbi);
    break;
  }
  case ZST_LVSIG: {
    S_LVSIG sig;
    memcpy(&sig, sector, sizeof sig);
    matchSignature(&sig, cbi);
    break;
  }
  default:
    break;
  }
  // The pass reports success whatever the sector held, so odd LVM data does not stop the partition
  // reader.
  return 0;
}

// ---------------------------------------------------------------------------
// Merging

void zrvMergeLvmDriveInfo(bool preferLvm)
{
  for (u16 pid = 1; pid <= zrvPartitions(); pid++) {
    S_PARTINFO *p = zrvGetPartInfo(pid);
    if (p == nullptr || p->lvmInfo != 1) {
      continue;
    }
    const S_LVPART *e = &p->lvm;
    if (e->volName[ZRV_LVM_NAME - 1] != 0)  p->warn2 |= ZRV_W2_LVM_VOLNAME20;
    if (e->partName[ZRV_LVM_NAME - 1] != 0) p->warn2 |= ZRV_W2_LVM_PARTNAME20;
    // a byte outside A to Z is no letter: it never reaches the drive text
    char letter = (e->letter >= 'A' && e->letter <= 'Z') || (e->letter >= 'a' && e->letter <= 'z') ? e->letter : 0;
    // The comparison ignores case. Drive "C:" with LVM letter E becomes "Ce", and an empty drive
    // becomes "-e"; an empty drive without an LVM letter stays empty.
    if (preferLvm && toupper((u8)p->drive[0]) != toupper((u8)letter)) {
      char lower = letter ? (char)tolower((u8)letter) : '-';
      if (p->drive[0] == 0) {
        p->drive[0] = '-';
        p->drive[1] = 0;
      }
      if (p->drive[0] == '-' && p->driveLinkCount > 1 && p->driveLinkIndex > 1) {
        // A later member of a drive link shows its position instead: letter E with index 2 gives
        // "e2".
        snprintf(p->drive, sizeof p->drive, "%c%u", lower, p->driveLinkIndex);
      } else {
        p->drive[1] = lower;
      }
      p->drive[2] = 0;
    }
    if (e->onMenu) {
      // A volume serial of 0 means the entry belongs to no volume, so the partition name serves as
      // the label.
      const char *name = e->volSerial.get() != 0 ? e->volName : e->partName;
      memcpy(p->blabel, name, ZRV_LVM_NAME);
      p->blabel[ZRV_LVM_NAME] = 0;
    }
  }
}
