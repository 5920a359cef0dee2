// Apple partitioning: the driver descriptor map in block 0 and the
// partition map entries that follow it. Their numbers are big-endian.
#include "engine/partition/zrvpart.h"
#include <cstdio>
#include <cstring>
#include <vector>

#define MAC_MAX_DRIVERS   60       // driver entries that fit in block 0
#define MAC_MAX_BLOCKSIZE 2048

static u16 be16(const u8 *p) { return (u16)((p[0] << 8) | p[1]); }
static u32 be32(const u8 *p) { return ((u32)be16(p) << 16) | be16(p + 2); }

// A 32-character text field, cut at its first 0 and made fit for printing.
static void macText(char *out, size_t size, const u8 *field)
{
  char raw[33];
  memcpy(raw, field, 32);
  raw[32] = 0;
  zrvVisibleName(out, size, raw);
}

static u16 storeBps(void)
{
  u16 bps = zrvtGetSectorSize(zrvtGetDefaultStore());
  return bps ? bps : SECTORSIZE;
}

QXRC zrvFdskMacDPMline(u32 number, const u8 *entry)
{
  u32 start = be32(entry + 8), size = be32(entry + 12);
  char type[40], name[40];
  macText(type, sizeof type, entry + 48);
  macText(name, sizeof name, entry + 16);
  QxPrint("%2u %-10u %8.8X|%-10u", number, start, start, size);
  zrvSizeBps(" ", size, storeBps(), "|");
  QxPrint("%-.32s:%s%-.32s%s\n", type, CBG, name, CNN);
  return 0;
}

QXRC zrvFdskMacDPM(const u8 *entry)
{
  u32 store = zrvtGetDefaultStore();
  u32 heads = zrvtGeoHeads(store), spt = zrvtGeoSectors(store);
  u32 count = be32(entry + 4), start = be32(entry + 8), size = be32(entry + 12);
  u64 last = (u64)start + (size ? size - 1 : 0);
  char type[40], name[40];
  macText(type, sizeof type, entry + 48);
  macText(name, sizeof name, entry + 16);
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
  u16 bps = zrvtGetSectorSize(store);
  if (bps < SECTORSIZE || bps > ZRV_MAX_BPS) {
    return ZRV_ALLOC_ERROR;
  }
  std::vector<u8> sector;
  try {
    sector.assign(bps, 0);
  } catch (...) {
    return ZRV_ALLOC_ERROR;
  }
  const char *rule = "== ==========-======== ==========-========---========== ============================\n";
  u32 found = 0;
  u32 spt = zrvtGeoSectors(store);
  for (u32 psn = 1; psn <= spt && !QxAbort(); psn++) {
    if (zrvtReadPsn(store, psn, 1, sector.data()) != 0 || zrvIdentifySector(psn, sector.data()) != 'a') {
      continue;
    }
    found++;
    if (verbose) {
      QxPrint("\nDisk sector %8.8X for MAC partition %u\n", psn, found);
      zrvFdskMacDPM(sector.data());
    } else {
      if (found == 1) {
        QxPrint("\nnr Part-start   (hex)  Part-size    (hex)               Type:Name  \n%s", rule);
      }
      zrvFdskMacDPMline(found, sector.data());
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
  u16 blockSize = be16(sector + 2);
  u32 blocks = be32(sector + 4);
  u16 drivers = be16(sector + 16);
  zrvDec4("Block size, bytes : ", blockSize, "\n");
  QxPrint("Disk blocks, size : %10u dec = ", blocks);
  zrvSizeBps("", blocks, blockSize, "\n");
  if (drivers > MAC_MAX_DRIVERS || blockSize > MAC_MAX_BLOCKSIZE || memcmp(sector, "ER", 2) != 0) {
    QxPrint("DDM key values seem to be invalid, restrict display to %u entries!\n", MAC_MAX_DRIVERS);
    drivers = MAC_MAX_DRIVERS;
  }
  for (u16 i = 0; i < drivers && !QxAbort(); i++) {
    const u8 *d = sector + 18 + 8 * i;
    u32 start = be32(d);
    QxPrint("  Driver #%hu start : 0x%8.8X = %10u dec  Type : 0x%4.4hx\n", (u16)(i + 1), start, start, be16(d + 6));
    zrvSizeBps("  size in sectors : ", be16(d + 4), storeBps(), "\n");
  }
  QXRC rc = zrvFdskMacPartMap(QxaOption(QXA_CUR, 'v'));
  if (sector[510] == 0x55 && sector[511] == 0xAA) {
    zrvPartitionRecord(sector, ZST_MBR);
  }
  return rc;
}
