// Bulk transfers: the buffers in which scan, clone and compare read and write
// many of their buffers per system call.
#include "engine/commands/zrvcommands.h"
#include "support/qxmem.h"

#define BULK_PAGE 4096

u32 zrvBulkSectors(u32 buffer, u16 bps)
{
  if (buffer == 0) buffer = 1;
  if (bps == 0) bps = SECTORSIZE;
  // A multiple of whole pages as well: every transfer after the first keeps
  // the alignment of the first, which copies from the page cache reward.
  u32 page = bps < BULK_PAGE ? BULK_PAGE / bps : 1;
  u32 g = buffer, r = page;
  while (r != 0) {
    u32 t = g % r;
    g = r;
    r = t;
  }
  u64 unit = (u64)buffer * (page / g);
  if (unit * bps > ZRV_BULK_BYTES) unit = buffer;      // whole buffers only
  // Within the bulk size: a transfer that stays in the processor's cache is
  // copied faster than a larger one.
  u64 n = ZRV_BULK_BYTES / (unit * bps);
  return n * unit <= buffer ? buffer : (u32)(n * unit);
}

ZRV_BULKBUF::~ZRV_BULKBUF() { QxBulkFree(data, bytes); }

bool zrvBulkAlloc(ZRV_BULKBUF *b, u32 buffer, u16 bps, u32 todo)
{
  if (buffer == 0) buffer = 1;
  if (bps == 0) bps = SECTORSIZE;
  u32 want = zrvBulkSectors(buffer, bps);
  if (todo < want) want = todo > buffer ? todo : buffer;
  QxBulkFree(b->data, b->bytes);
  b->data = nullptr;
  b->sectors = 0;
  b->bytes = 0;
  // Not filled: only what a read brought in is ever used.
  for (u32 sectors : {want, buffer}) {
    size_t bytes = (size_t)sectors * bps;
    b->data = (u8 *)QxBulkAlloc(bytes);
    if (b->data == nullptr) continue;
    b->sectors = sectors;
    b->bytes = bytes;
    return true;
  }
  return false;
}

bool zrvPatternFits(u32 length, u32 most, const char *name)
{
  if (length <= most) return true;
  QxPrint("\nThe %s is %u bytes long, at most %u bytes can be used!\n", name, length, most);
  return false;
}

QXRC zrvFirstUnreadable(u32 store, u32 lsn, u32 count, u8 *buf, QXRC rc)
{
  if (store >= ZRV_STORES || count < 2) return rc;
  const u32 last = sti[store].lastAccessed;
  for (u32 i = 0; i < count; i++) {
    QXRC one = zrvtRead(store, lsn + i, 1, buf);
    if (one != 0) return one;
  }
  // each sector reads by itself: the transfer's own error, where it was
  sti[store].lastAccessed = last;
  return rc;
}
