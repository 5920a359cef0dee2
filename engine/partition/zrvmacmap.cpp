// Apple partitioning: the driver descriptor map in block 0 and the
// partition map entries that follow it. Their numbers are big-endian.
#include "engine/partition/zrvpart.h"
#include "support/ondisk/mac.h"
#include <cstdio>
#include <cstring>
#include <vector>

// Largest block size zrvFdskMacDDM accepts before it calls the map doubtful; 2048 itself still
// passes, as the test there is "greater than".
#define MAC_MAX_BLOCKSIZE 2048

// A 32-character text field, cut at its first 0 and made fit for printing.
static void macText(char *out, size_t size, const u8 (&field)[32])
{
  // One byte longer than the field, because a name that fills all 32 characters has no terminating
  // 0 of its own.
  char raw[sizeof field + 1];
  memcpy(raw, field, sizeof field);
  raw[sizeof field] = 0;
  zrvVisibleName(out, size, raw);
}

// The entry in the block the caller read (one sector).
static const S_MACPART *macEntry(const u8 *entry)
{
  // A null entry goes in with size 0; the message is printed here, so the callers only have to
  // return ZRV_INCONSISTENT.
  const S_MACPART *e = zrvOnDisk<S_MACPART>(entry, entry ? SECTORSIZE : 0);
  if (e == nullptr) QxPrint("\nNo partition map entry to show\n");
  return e;
}

// Sector size for the size displays, with SECTORSIZE in place of a reported 0, so the result is
// never 0.
static u16 storeBps(void)
{
  u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  return bps ? bps : SECTORSIZE;
}

QXRC zrvFdskMacDPMline(u32 number, const u8 *entry)
{
  const S_MACPART *e = macEntry(entry);
  if (e == nullptr) return ZRV_INCONSISTENT;
  u32 start = e->Start.get(), size = e->Size.get();
  char type[40], name[40];
  macText(type, sizeof type, e->Type);
  macText(name, sizeof name, e->Name);
  QxPrint("%2u %-10u %8.8X|%-10u", number, start, start, size);
  zrvSizeBps(" ", size, storeBps(), "|");
  QxPrint("%-.32s:%s%-.32s%s\n", type, CBG, name, CNN);
  return 0;
}

QXRC zrvFdskMacDPM(const u8 *entry)
{
  u32 store = zrvtGetDefaultStore();
  u32 heads = zrvtGeoHeads(store), spt = zrvtGeoSectors(store);
  const S_MACPART *e = macEntry(entry);
  if (e == nullptr) return ZRV_INCONSISTENT;
  u32 count = e->MapBlocks.get(), start = e->Start.get(), size = e->Size.get();
  // Summed in 64 bits because the end can pass the 32-bit range: start 0xFFFFFFF0 with size 0x20
  // ends at 0x10000000F and is shown as L32_NONE. An empty partition ends at its own start instead
  // of one sector before it.
  u64 last = (u64)start + (size ? size - 1 : 0);
  char type[40], name[40];
  macText(type, sizeof type, e->Type);
  macText(name, sizeof name, e->Name);
  QxPrint("Nr of DPM sectors : %2u         Decimal start block :%10u  size %10u\n", count, start, size);
  zrvGeoDispTransPsn("First part sector : ", heads, spt, start);
  zrvGeoDispTransPsn("Last  part sector : ", heads, spt, last > 0xFFFFFFFFull ? L32_NONE : (u32)last);
  zrvSizeBps("Part blocks, size : ", size, storeBps(), "\n");
  QxPrint("Part type & name  : %-32.32s %s%-32.32s%s\n", type, CBG, name, CNN);
  return 0;
}

QXRC zrvFdskMacPartMap(bool verbose)
{
  u32 store = zrvtGetDefaultStore();
  u16 bps = 0;
  if (!zrvBufferSectorSize(store, &bps)) {
    return ZRV_ALLOC_ERROR;
  }
  std::vector<u8> sector;
  // The buffer must hold one whole sector of the store, whatever its size; a failed allocation is
  // turned into a return code here.
  try {
    sector.assign(bps, 0);
  } catch (...) {
    return ZRV_ALLOC_ERROR;
  }
  const char *rule = "== ==========-======== ==========-========---========== ============================\n";
  u32 found = 0;
  u32 spt = zrvtGeoSectors(store);
  // Block 0 holds the driver map, so the scan starts at 1. It covers the rest of the first track,
  // for example sectors 1 to 63 with 63 sectors per track, and does not use the entry count stored
  // in the map.
  for (u32 psn = 1; psn <= spt && !QxAbort(); psn++) {
    // An unreadable or foreign sector is passed over without ending the scan. Numbers follow the
    // entries found, not the sectors: entries in sectors 1, 2 and 4 become 1, 2 and 3.
    if (zrvtReadPsn(store, psn, 1, sector.data()) != 0 || zrvIdentifySector(psn, sector.data()) != 'a') {
      continue;
    }
    found++;
    if (verbose) {
      QxPrint("\nDisk sector %8.8X for MAC partition %u\n", psn, found);
      (void)zrvFdskMacDPM(sector.data());   // a display: it shows its own errors
    } else {
      // The heading waits for the first entry, so an empty map prints no table; the closing rule
      // below has the same condition.
      if (found == 1) {
        QxPrint("\nnr Part-start   (hex)  Part-size    (hex)               Type:Name  \n%s", rule);
      }
      (void)zrvFdskMacDPMline(found, sector.data());   // a display: it shows its own errors
    }
  }
  if (!verbose && found != 0) {
    QxPrint("%s", rule);
  }
  QxPrint("\n#of MAC partitions: %u\n\n", found);
  return 0;
}

QXRC zrvFdskMacDDM(const u8 *sector)
{
  const S_MACDDM *m = zrvOnDisk<S_MACDDM>(sector, sector ? SECTORSIZE : 0);
  if (m == nullptr) return ZRV_INCONSISTENT;
  u16 blockSize = m->BlockSize.get();
  u32 blocks = m->Blocks.get();
  u16 drivers = m->Drivers.get();
  zrvDec4("Block size, bytes : ", blockSize, "\n");
  QxPrint("Disk blocks, size : %10u dec = ", blocks);
  zrvSizeBps("", blocks, blockSize, "\n");
  // The driver count comes from the disk and bounds the loop below, so it is not used when it is
  // too large. A bad block size or signature makes it doubtful as well, and MAC_MAX_DRIVERS
  // entries are then shown even if the stored count is lower.
  if (drivers > MAC_MAX_DRIVERS || blockSize > MAC_MAX_BLOCKSIZE || memcmp(m->Signature, "ER", 2) != 0) {
    QxPrint("DDM key values seem to be invalid, restrict display to %u entries!\n", MAC_MAX_DRIVERS);
    drivers = MAC_MAX_DRIVERS;
  }
  for (u16 i = 0; i < drivers && !QxAbort(); i++) {
    const S_MACDRIVER &d = m->Driver[i];
    u32 start = d.Start.get();
    QxPrint("  Driver #%hu start : 0x%8.8X = %10u dec  Type : 0x%4.4hx\n", (u16)(i + 1), start, start,
            d.SysType.get());
    zrvSizeBps("  size in sectors : ", d.Size.get(), storeBps(), "\n");
  }
  // The result of the partition map listing is what the caller gets; the PC partition table shown
  // after it does not change that.
  QXRC rc = zrvFdskMacPartMap(QxaOption(QXA_CUR, 'v'));
  if (m->BootSignature.get() == 0xAA55) {
    (void)zrvPartitionRecord(sector, ZST_MBR);   // a display: it shows its own errors
  }
  return rc;
}
