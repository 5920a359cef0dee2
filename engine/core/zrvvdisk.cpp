// Memory virtual disks: sparse sector stores that cost memory only for the
// sectors that were written with data.
#include "engine/core/zrvmedia.h"
#include "engine/core/zrvstore.h"
#include <cstdlib>
#include <cstring>

// Keeps each virtual disk as a singly linked list of sector nodes in ascending PSN order, starting
// with a node for PSN 0 that exists from creation. Reads and writes look a sector up from the
// disk's hint, the node used last, or from the head when the PSN lies before it. A sector without
// a node reads as zeros, and a node is added only when data other than zeros is written. Nodes are
// freed only with their whole disk, so a nonzero stored count also marks the slot as in use.
S_VDISK zrvvdisk[ZRV_MEDIA_SLOTS];
u16     zrvVirtDisks = 0;

static S_VDISK *vdiskSlot(u16 nr)
{
  if (nr == 0 || nr >= ZRV_MEDIA_SLOTS || zrvvdisk[nr].stored == 0) {
    return nullptr;
  }
  return &zrvvdisk[nr];
}

// Sectors of the disk; a PSN at or beyond it is no sector of the disk.
static u64 vdiskSize(const S_VDISK *vd)
{
  // The cast makes the whole product 64 bits wide: 300000 x 255 x 63 is 4819500000, which does not
  // fit in 32.
  return (u64)vd->cylinders * vd->heads * vd->sectors;
}

static bool sectorHasData(const u8 *data)
{
  u32 word;
  for (u32 i = 0; i < ZRV_VSECTOR; i += sizeof word) {
    // Copying the word out avoids any alignment demand on the caller's buffer.
    memcpy(&word, data + i, sizeof word);
    if (word != 0) {
      return true;
    }
  }
  return false;
}

// Where a lookup starts: at the hint when the PSN is not below it.
static S_VDNODE *searchStart(const S_VDISK *vd, u32 psn)
{
  // The list has no way back, so a hint beyond the PSN is of no use and the search starts at the
  // head.
  return (vd->hint != nullptr && psn >= vd->hint->psn) ? vd->hint : vd->first;
}

u16 zrvvGetFreeVirtSlot(void)
{
  // Slot 0 is left out because 0 is the answer for no free slot.
  for (u16 nr = 1; nr < ZRV_MEDIA_SLOTS; nr++) {
    if (zrvvdisk[nr].stored == 0) {
      return nr;
    }
  }
  return 0;
}

QXRC zrvMakeVirtualDisk(u32 cylinders, u32 heads, u32 sectors, u16 *nrOut)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvMakeVirtualDisk");
  u16 nr = zrvvGetFreeVirtSlot();
  if (nr == 0) {
    rc = ZRV_NO_DEVICE;
  } else {
    // The zeroed node stands for PSN 0 with empty contents; it gives every search a start and
    // every insertion a predecessor.
    S_VDNODE *node = (S_VDNODE *)calloc(1, sizeof(S_VDNODE));
    if (node == nullptr) {
      rc = ZRV_ALLOC_ERROR;
    } else {
      S_VDISK *vd = &zrvvdisk[nr];
      *vd = S_VDISK{};
      vd->cylinders = cylinders;
      vd->heads     = heads;
      vd->sectors   = sectors;
      vd->first     = node;
      vd->hint      = node;
      vd->stored    = 1;
      zrvVirtDisks++;
      if (nrOut) {
        *nrOut = nr;
      }
    }
  }
  return trace.rc(rc);
}

QXRC zrvRemoveVirtualDisk(u16 nr)
{
  QXRC rc = 0;
  QxTraceScope trace("zrvRemoveVirtualDisk");
  S_VDISK *vd = vdiskSlot(nr);
  if (vd == nullptr) {
    rc = ZRV_NO_DEVICE;
  } else {
    for (S_VDNODE *node = vd->first; node != nullptr;) {
      // The link must be read before the node that holds it is freed.
      S_VDNODE *next = node->next;
      free(node);
      node = next;
    }
    *vd = S_VDISK{};
    zrvVirtDisks--;
  }
  return trace.rc(rc);
}

QXRC zrvGetVdiskGeometry(u16 nr, u32 *cylindersOut, u32 *headsOut, u32 *sectorsOut)
{
  S_VDISK *vd = vdiskSlot(nr);
  if (vd == nullptr) {
    return ZRV_NO_DEVICE;
  }
  if (cylindersOut) *cylindersOut = vd->cylinders;
  if (headsOut)     *headsOut     = vd->heads;
  if (sectorsOut)   *sectorsOut   = vd->sectors;
  return 0;
}

// Needs a start node at or before psn. On a miss the result is the last node below psn, the place
// to insert after: with nodes 0, 5 and 9, a search for 7 stops at 5.
bool zrvvFindSector(S_VDNODE *start, u32 psn, S_VDNODE **nodeOut)
{
  S_VDNODE *node = start;
  while (node->psn != psn && node->next != nullptr && node->next->psn <= psn) {
    node = node->next;
  }
  *nodeOut = node;
  return node->psn == psn;
}

// Keeps the list in order only if after is the node that zrvvFindSector gave for this PSN. The
// caller fills in the data and raises the stored count.
QXRC zrvvAddSector(S_VDNODE *after, u32 psn, S_VDNODE **nodeOut)
{
  S_VDNODE *node = (S_VDNODE *)calloc(1, sizeof(S_VDNODE));
  if (node == nullptr) {
    return ZRV_ALLOC_ERROR;
  }
  node->psn   = psn;
  node->next  = after->next;
  after->next = node;
  *nodeOut = node;
  return 0;
}

QXRC zrvReadVdiskSector(u16 nr, u32 psn, u8 *buffer)
{
  S_VDISK *vd = vdiskSlot(nr);
  if (vd == nullptr) {
    return ZRV_NO_DEVICE;
  }
  if (psn >= vdiskSize(vd)) {
    return ZRV_SN_LIMIT;
  }
  S_VDNODE *node;
  if (zrvvFindSector(searchStart(vd, psn), psn, &node)) {
    memcpy(buffer, node->data, ZRV_VSECTOR);
    vd->hint = node;
    vd->found++;
  } else {
    // A miss leaves the hint where it was, since there is no node to point at.
    memset(buffer, 0, ZRV_VSECTOR);
  }
  vd->reads++;
  return 0;
}

QXRC zrvWriteVdiskSector(u16 nr, u32 psn, const u8 *buffer)
{
  S_VDISK *vd = vdiskSlot(nr);
  if (vd == nullptr) {
    return ZRV_NO_DEVICE;
  }
  if (psn >= vdiskSize(vd)) {
    return ZRV_SN_LIMIT;
  }
  QXRC rc = 0;
  S_VDNODE *node;
  if (zrvvFindSector(searchStart(vd, psn), psn, &node)) {
    memcpy(node->data, buffer, ZRV_VSECTOR);   // zeros too: a node stays
    vd->hint = node;
    // Hits by reads and by writes share this counter, so the status display divides it by the sum
    // of both.
    vd->found++;
  } else if (sectorHasData(buffer)) {
    S_VDNODE *added;
    rc = zrvvAddSector(node, psn, &added);
    if (rc == 0) {
      memcpy(added->data, buffer, ZRV_VSECTOR);
      vd->hint = added;
      vd->stored++;
    }
  }
  // Counts writes of zeros that stored nothing and failed allocations too, but not a PSN beyond
  // the disk, which returned earlier.
  vd->writes++;
  return rc;
}

u16 zrvGetVirtualDisks(void)
{
  return zrvVirtDisks;
}

u32 zrvGetVdiskWrites(u16 nr)
{
  const S_VDISK *vd = vdiskSlot(nr);
  return vd ? vd->writes : 0;
}

void zrvShowVdiskStatus(void)
{
  QxTraceScope trace("zrvShowVdiskStatus");
  QxPrint("\nNumber of Vdisks  : %s%hu%s\n\n", CBY, zrvVirtDisks, CNN);
  u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  for (u16 nr = 1; nr < ZRV_MEDIA_SLOTS; nr++) {
    S_VDISK *vd = vdiskSlot(nr);
    if (vd == nullptr) {
      continue;
    }
    u32 cylSize = vd->heads * vd->sectors;
    double cylMib = (double)cylSize * ZRV_VSECTOR / 1048576.0;
    if (cylSize > 100) {
      cylMib -= 0.05;
    }
    QxPrint("\nGeo Vdisk %sV%-2hu%s Cyl : %5u H:%3u S:%2u = %4.2lf Mb ",
            CBY, nr, CNN, vd->cylinders, vd->heads, vd->sectors, cylMib);
    char text[128] = "";
    u64 size = vdiskSize(vd);
    // A size beyond 32 bits is shown as the largest 32-bit value instead of being cut to its low
    // bits.
    zrvtrSizeBps(text, "Disksize : ", size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size, bps, "\n");
    QxPrint("%s", text);
    zrvSizeBps("Non-zero  sectors : ", vd->stored, bps, "  ");
    // This is the PSN of the hint, so reads of sectors without a node do not show up here.
    QxPrint("Last PSN : 0x%8.8x\n", vd->hint ? vd->hint->psn : 0);
    u64 accesses = (u64)vd->reads + vd->writes;
    // Without any access the rate is set to 100, which avoids a division by zero; 3 hits in 4
    // accesses give 75.
    double pct = accesses ? (double)vd->found * 100.0 / (double)accesses : 100.0;
    QxPrint("Total nr of Reads : %-11u    Writes : %-11u   SecFound : %5.1lf%%\n",
            vd->reads, vd->writes, pct);
  }
}
