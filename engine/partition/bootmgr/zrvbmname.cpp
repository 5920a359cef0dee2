// Boot-manager menu names of single partitions: the slot of a primary
// partition in the primary-names table of the boot manager, and the name
// field of a logical partition in its own EBR. Create, delete and the name
// command use these.
#include "engine/partition/zrvpart.h"
#include "engine/core/zrvmedia.h"
#include <cstdio>
#include <cstring>

#define BM_NAMES_FIRST  3        // names table: sectors +3 to +5 of the boot manager
#define BM_NAMES_SECTS  3
// Slot layout as written below: byte 0 disk and status, bytes 1 to 3 the start CHS, byte 4 the
// menu flag, bytes 5 to 13 the name and its 0. 23 disks with 4 slots each take 1472 bytes, which
// fit in three 512-byte sectors.
#define BM_SLOT_SIZE    16
#define BM_DISK_SLOTS   4
#define BM_MAX_DISK     23       // disks 1..23 own slots
#define EBR_BM_FLAG     0x18A    // 1: on the menu
#define EBR_BM_NAME     0x18B    // 8 characters and a 0
#define EBR_BM_NEXT     0x194    // hex PSN of the next EBR and a 0

// A name as the boot manager keeps it: 8 characters padded with blanks and
// a 0; longer names are cut. An empty or missing name gives "".
void zrvBmPadName(const char *name, char *out)
{
  // Callers test this first byte: an empty result is what turns a set into a removal. `out` must
  // hold ZRV_BM_NAME_LEN + 1 bytes.
  out[0] = 0;
  if (name == nullptr || name[0] == 0) {
    return;
  }
  memset(out, ' ', ZRV_BM_NAME_LEN);
  size_t len = strnlen(name, ZRV_BM_NAME_LEN);
  memcpy(out, name, len);
  out[ZRV_BM_NAME_LEN] = 0;
}

// Finds a slot in two passes over the disk's own four: first one that already holds this start
// CHS, then one that no known primary of the disk claims. False, with *index at -1, when all four
// belong to other primaries or the disk owns no slots.
bool zrvFdskGetBmiIndex(u16 disk, const S_PTENTRY *entry, const u8 *table, int *index)
{
  *index = -1;
  if (disk == 0 || disk > BM_MAX_DISK || entry == nullptr || table == nullptr) {
    return false;
  }
  // The compares and copies take 3 bytes from here, so they run on into the two entry bytes after
  // startHead.
  const u8 *chs = &entry->startHead;
  // Disk 2 starts at slot 4, so it searches slots 4 to 7, bytes 64 to 127 of the table.
  u32 first = (u32)(disk - 1) * BM_DISK_SLOTS;
  if (QxTrLevel >= 70) {
    QxDisplHexDump((const u8 *)entry, sizeof *entry);
    QxDisplHexDump(table, 128);
  }
  // The exact match must come first: a free slot with a lower number would otherwise win and leave
  // the partition's old slot behind as a duplicate.
  for (u32 i = first; i < first + BM_DISK_SLOTS && *index < 0; i++) {
    if (memcmp(table + i * BM_SLOT_SIZE + 1, chs, 3) == 0) {
      *index = (int)i;
      QX_TRACE(70, "Found exact match at bm index: %u\n", i);
    }
  }
  for (u32 i = first; i < first + BM_DISK_SLOTS && *index < 0; i++) {
    const u8 *slot = table + i * BM_SLOT_SIZE;
    bool claimed = false;
    // Claims are judged by the partition model, not by the slot's content, so a slot left by a
    // partition that is gone counts as free even though it isn't blank.
    for (u16 pid = 1; pid <= zrvNrPart && !claimed; pid++) {
      const S_PARTINFO *p = &zrvPartInfo[pid - 1];
      claimed = p->primary && p->disknr == disk && memcmp(slot + 1, &p->entry.startHead, 3) == 0;
    }
    if (!claimed) {
      *index = (int)i;
      QX_TRACE(70, "Valid primary     at bm index: %u\n", i);
    }
  }
  QX_TRACE(70, "resulting index: %lu\n", (unsigned long)(long)*index);
  return *index >= 0;
}

// ---------------------------------------------------------------------------
// Primary partitions: their slot in the names table

QXRC zrvFdskPriBmName(u8 *table, u32 phase, S_CBINFO *cbi)
{
  const S_PARTINFO *p = (const S_PARTINFO *)cbi->partInfo;
  if (p == nullptr) {
    return 0;
  }
  bool remove = cbi->Option == 1;
  bool del = cbi->Flag == 1;
  int index = -1;
  // Without a slot the message appears once, in phase 0, and phase 1 returns 0 instead of
  // ZRV_PENDING with the table unchanged.
  if (!zrvFdskGetBmiIndex(p->disknr, &p->entry, table, &index)) {
    if (phase == 0) {
      QxPrint("Required existing/free entry not found in BMGR info!\n");
      QxPrint(del ? "Partition deleted, but some BMGR info is remaining\n"
                  : "BMGR info for this partition is not created/updated\n");
    }
    return phase <= 2 ? 0 : ZRV_FAILED;
  }
  u8 *slot = table + (size_t)index * BM_SLOT_SIZE;
  switch (phase) {
  case 0:
    if (!zrva->batch && !cbi->Confirmed) {
      char current[ZRV_BM_NAME_LEN + 1];
      memcpy(current, slot + 5, ZRV_BM_NAME_LEN);
      current[ZRV_BM_NAME_LEN] = 0;
      char vis[40], drive[40];
      zrvVisibleName(vis, sizeof vis, remove ? current : cbi->pname);
      zrvVisibleName(drive, sizeof drive, p->drive);
      if (!QxConfirm(0, "%s '%s' for partition %02u (%s) ? [Y/N] : ",
                     del ? "Delete BM-info" : remove ? "Remove BM-name" : "Set as BM-name", vis, p->id,
                     drive)) {
        return ZRV_FAILED;
      }
    }
    return 0;
  case 1:
    if (del) {
      memset(slot, 0, BM_SLOT_SIZE);
    } else {
      // Disk numbers end at 23, so the zero-based number stays clear of status bit 0x80: an active
      // partition on disk 2 gives 0x81.
      slot[0] = (u8)((p->disknr - 1) | p->entry.status);
      memcpy(slot + 1, &p->entry.startHead, 3);
      if (remove) {
        char hex[ZRV_BM_NAME_LEN + 1];
        // Off the menu, the slot stays owned through its CHS, but the name gives way to the
        // relative start in hex: 63 becomes "0000003f".
        snprintf(hex, sizeof hex, "%8.8x", p->entry.relStart.get());
        slot[4] = 0;
        memcpy(slot + 5, hex, sizeof hex);
      } else {
        slot[4] = 1;
        memcpy(slot + 5, cbi->pname, ZRV_BM_NAME_LEN + 1);
      }
    }
    return ZRV_PENDING;
  default:
    return zrvFdskShowPhase(phase, p->disknr);
  }
}

// The name selects the action: text sets it, "" takes the partition off the menu but keeps its
// slot, and NULL wipes the slot for a deleted partition.
QXRC zrvFdskSetPriBm(S_PARTINFO *partition, const char *name, u32 confirmed)
{
  if (partition == nullptr) {
    return 0;
  }
  if (zrva->bmgrDisk == 0) {
    if (name != nullptr && name[0] != 0) {
      char vis[40];
      QxPrint("There is no bootmanager menu to set the name in ...\n"
              "The specified name '%s' will be ignored.\n", zrvVisibleName(vis, sizeof vis, name));
    }
    return 0;
  }
  S_DISKINFO *bm = zrvGetDiskInfo(zrva->bmgrDisk);
  if (bm == nullptr || bm->bmgrPsn == ZRV_NO_BMGR || bm->bmgrPsn > 0xFFFFFFFFu - BM_NAMES_FIRST) {
    return 0;
  }
  if (!zrvBmSectorsInside(zrva->bmgrDisk, BM_NAMES_FIRST, BM_NAMES_SECTS)) {
    // the sectors there belong to no names table: the partition's own
    // change goes on without them
    QxPrint("%s", name == nullptr ? "Partition deleted, but some BMGR info is remaining\n"
                                  : "BMGR info for this partition is not created/updated\n");
    return 0;
  }
  u16 before = zrva->SINF ? zrva->SINF->disknr : 0;
  S_CBINFO cbi{};
  cbi.Confirmed = confirmed;
  cbi.disknr = zrva->bmgrDisk;
  cbi.partInfo = partition;
  cbi.sn = bm->bmgrPsn + BM_NAMES_FIRST;
  cbi.snCount = BM_NAMES_SECTS;
  zrvBmPadName(name, cbi.pname);
  if (cbi.pname[0] == 0) {
    cbi.Option = 1;
    // Padding makes NULL and "" look alike in pname, so the original pointer decides between
    // wiping and removing.
    cbi.Flag = name == nullptr ? 1 : 0;
  }
  QXRC rc = zrvExecOnSectors(zrvFdskPriBmName, &cbi);
  // The sector operation can leave the boot manager's disk selected. The earlier disk is selected
  // again, and a failure there is reported only if the change itself succeeded.
  if (before != 0 && zrva->SINF && zrva->SINF->disknr != before) {
    QXRC sel = zrvSelectDisk(before, 0, 0);
    if (rc == 0) {
      rc = sel;
    }
  }
  return rc;
}

// ---------------------------------------------------------------------------
// Logical partitions: the name in their EBR

QXRC zrvFdskLogBmName(S_PARTINFO *p, u8 *sector, u32 phase, S_CBINFO *cbi)
{
  if (p == nullptr) {
    return 0;
  }
  bool remove = cbi->Option == 1;
  switch (phase) {
  case 0:
    if (!zrva->batch && !cbi->Confirmed) {
      char current[ZRV_BM_NAME_LEN + 1];
      memcpy(current, sector + EBR_BM_NAME, ZRV_BM_NAME_LEN);
      current[ZRV_BM_NAME_LEN] = 0;
      char vis[40], drive[40];
      zrvVisibleName(vis, sizeof vis, remove ? current : cbi->pname);
      zrvVisibleName(drive, sizeof drive, p->drive);
      if (!QxConfirm(0, "%s '%8.8s' for partition %02u (%s) ? [Y/N] : ",
                     remove ? "Remove BM-name" : "Set as BM-name", vis, p->id, drive)) {
        return ZRV_FAILED;
      }
    }
    return 0;
  case 1: {
    // A partnr above 3 does not index the four table entries, so entry 0 is used.
    u32 index = p->partnr > 3 ? 0 : p->partnr;
    u8 *status = sector + ZRV_PT_OFFSET + 16 * index;
    if (remove) {
      char hex[ZRV_BM_NAME_LEN + 1];
      // Unlike the primary slot, this holds the absolute start sector, not the relative one.
      snprintf(hex, sizeof hex, "%8.8x", p->basePsn);
      sector[EBR_BM_FLAG] = 0;
      memcpy(sector + EBR_BM_NAME, hex, sizeof hex);
      *status = 0;
    } else {
      sector[EBR_BM_FLAG] = 1;
      memcpy(sector + EBR_BM_NAME, cbi->pname, ZRV_BM_NAME_LEN + 1);
      *status = 0x80;
    }
    // The first link leads to the partition's own EBR, the second to the next one in the chain.
    // The field is rewritten on set and remove alike, and stays zero at the end of the chain.
    const S_PARTINFO *ebr = p->ebrLink;
    const S_PARTINFO *next = ebr ? ebr->ebrLink : nullptr;
    memset(sector + EBR_BM_NEXT, 0, ZRV_BM_NAME_LEN + 1);
    if (next != nullptr) {
      char hex[ZRV_BM_NAME_LEN + 1];
      snprintf(hex, sizeof hex, "%8.8x", next->basePsn);
      memcpy(sector + EBR_BM_NEXT, hex, sizeof hex);
    }
    return ZRV_PENDING;
  }
  default:
    return zrvFdskShowPhase(phase, p->disknr);
  }
}

// NULL and "" both remove the name here. A missing boot manager only brings a warning: the name
// lives in the partition's EBR and is still written.
QXRC zrvFdskSetLogBm(S_PARTINFO *partition, const char *name, u32 confirmed)
{
  if (partition == nullptr) {
    return 0;
  }
  if (zrva->bmgrDisk == 0 && name != nullptr && name[0] != 0) {
    QxPrint("WARNING: There is currently no active BMGR menu ...\n");
  }
  S_CBINFO cbi{};
  cbi.Confirmed = confirmed;
  cbi.disknr = partition->disknr;
  zrvBmPadName(name, cbi.pname);
  if (cbi.pname[0] == 0) {
    cbi.Option = 1;
  }
  return zrvExecOnBootRec(partition, partition->disknr, zrvFdskLogBmName, &cbi);
}

// Sets the name without asking, as confirmed is 1. An empty name changes nothing, so this cannot
// remove one.
QXRC zrvBmCarryName(u16 pid, const char *name)
{
  if (name == nullptr || name[0] == 0) return 0;
  S_PARTINFO *p = zrvGetPartInfo(pid);
  QXRC rc = ZRV_NOT_FOUND;
  if (p != nullptr) rc = p->primary ? zrvFdskSetPriBm(p, name, 1) : zrvFdskSetLogBm(p, name, 1);
  // Partition pointers obtained before this point, `p` included, must not be used after the model
  // is dropped.
  zrvDropDiskInfo();
  (void)zrvReadDiskInfo(0);   // the model is read again; the rc is the change's
  return rc;
}
