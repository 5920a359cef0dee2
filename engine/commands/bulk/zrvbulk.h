// Bulk sector commands: scan, wipe, find, clone, compare and the I/O speed,
// over whole buffers of sectors per call. The public header of
// engine/commands/bulk.
#pragma once
#include "engine/core/zrv.h"
#include <cstddef>

// Bulk transfers (zrvbulk.cpp): scan, clone and compare move whole buffers
// of `buffer` sectors, as many as fit in ZRV_BULK_BYTES in whole pages (one
// buffer at least), per call, and go back to one buffer at a time where such
// a transfer fails.
#define ZRV_BULK_BYTES 0x100000
struct ZRV_BULKBUF {
  u8    *data = nullptr;        // page-aligned; what a read left there
  u32    sectors = 0;           // room, a multiple of the buffer
  size_t bytes = 0;             // allocated
  ZRV_BULKBUF() = default;
  ZRV_BULKBUF(const ZRV_BULKBUF &) = delete;
  ZRV_BULKBUF &operator=(const ZRV_BULKBUF &) = delete;
  ~ZRV_BULKBUF();
};
u32  zrvBulkSectors(u32 buffer, u16 bps);
// Room for a bulk transfer (no more than `todo` sectors need), else for one
// buffer; false when not even that can be had.
bool zrvBulkAlloc(ZRV_BULKBUF *b, u32 buffer, u16 bps, u32 todo);

// A pattern longer than the command takes is refused with a message (false),
// never cut: its first bytes alone would match, or be written, where the
// whole pattern was asked for.
bool zrvPatternFits(u32 length, u32 most, const char *name);

// After a read of `count` sectors at `lsn` failed with `rc`: the rc of the
// first of them that cannot be read by itself, so that the error names that
// sector and not the first of the transfer (`buf` holds one sector).
[[nodiscard]] QXRC zrvFirstUnreadable(u32 store, u32 lsn, u32 count, u8 *buf, QXRC rc);

// Bad-sector scan (zrvscan.cpp): the last rc, 245 when it ran to the end.
[[nodiscard]] QXRC zrvBadSectorScan(bool writeTest, bool showOwner, u32 startLsn);

// Wipe (zrvwipe.cpp): the pattern (at most 512 bytes) runs on continuously
// over the whole area. -t or -~ on the current command writes nothing.
// zrvWipeArea: 0 (also when the store ends inside the area), 246 when the
// verify read differs, 225 aborted, 208, or the write rc.
[[nodiscard]] QXRC zrvWipeArea(u32 first, u32 size, bool progress, bool verify, const u8 *pattern, u32 length);
// Only the sectors the mode's FsAllocated slot calls free.
[[nodiscard]] QXRC zrvWipeFree(u32 first, u32 size, bool progress, const u8 *pattern, u32 length);
// A selection beginning with '!' wipes every listed sector; otherwise the
// mode's FsFileInfo slot picks the sectors of the selected files.
[[nodiscard]] QXRC zrvDelWipeList(const u32 *list, const u8 *pattern, u32 length, const char *selection);
[[nodiscard]] QXRC zrvDelWipeSingle(u32 lsn, const u8 *pattern, u32 length, const char *selection);
[[nodiscard]] QXRC zrvCmdWipe(const char *);        // wipe
[[nodiscard]] QXRC zrvCmdWipel(const char *);       // wipel...
[[nodiscard]] QXRC zrvCmdWipeSecure(const char *);  // wipesecure
[[nodiscard]] QXRC zrvCmdZerofree(const char *);    // zerofree

// Find (zrvfind.cpp, zrvfindcmd.cpp). The search goes on from `firstLsn`:
// at byte *posInOut of it when that is below the sector size, else at the
// next sector (the next cylinder boundary with '~', the previous sector with
// '-'). A match lies at a position inside its sector and within the bytes
// read. TRUE on a match: *lsnOut its LSN (with F the packed directory-entry
// form), *posInOut its position; else *lsnOut where the search stopped and
// *posInOut the sector size. `types` is reordered in place.
bool zrvFindTypeContaining(const char *opts, u32 firstLsn, char *types, u16 patLen, const u8 *pattern,
                           u16 andLen, const u8 *andPattern, u32 *lsnOut, u32 *posInOut);
// The same search with its rc: 245 when it ran off the store, a read rc
// the error strategy kept, 231 for a walk without geometry.
[[nodiscard]] QXRC zrvFindSearch(const char *opts, u32 firstLsn, char *types, u32 patLen, const u8 *pattern,
                   u32 andLen, const u8 *andPattern, u32 *lsnOut, u32 *posInOut, bool *found);
// While a session is open the search reads many sectors per call and serves
// its one- and two-sector requests from them; nothing may write meanwhile.
void zrvFindSession(bool open);
// The next cylinder-boundary sector after (or before) lsn; 0xFFFFFFFF at
// the end or without a geometry.
u32  zrvFindWalkNext(u32 lsn, bool more, bool backward);
[[nodiscard]] QXRC zrvCmdFind(const char *);        // find...
// The find command with values: sector types, search options (as -o: takes
// them) and the pattern's bytes as they are; nothing of them is parsed as
// command text. 231 without a pattern or types.
[[nodiscard]] QXRC zrvFindTyped(const char *types, const char *opts, const u8 *pattern, u32 len);
[[nodiscard]] QXRC zrvCmdBsfind(const char *);      // bsfind

// Clone and compare (zrvclone.cpp): FROM is fromStore, TO the current store.
// A start beyond either object is 231; fewer sectors than asked (an object
// ends) 254; Escape 225. Clone copies backward when the TO area lies above
// the FROM start on the same medium (disk, memory disk, or file by device
// and inode), and where the areas overlap no transfer is longer than their
// distance, so a source sector is overwritten only after its copy is written. Compare: 0 identical, 246 different.
[[nodiscard]] QXRC zrvCloneStoreArea(u32 toLsn, u32 sectors, u32 fromStore, u32 fromLsn, bool verbose);
// The same with its values given (zrvCloneStoreArea takes -b and -M from the
// current command) and what was done reported: the sectors copied, counted
// from the end of the area when the copy ran backward.
struct ZRV_CLONE_RUN {
  u32  buffer = 0;                   // sectors per transfer, 0: one track
  bool merge = false;                // unreadable sectors leave the target as it is
  bool noAbortOnceWritten = false;   // Escape ends the copy only before its first write
  char strategy = 0;                 // on read errors: 'q', 'c', 'i'; 0 the anchor's
  u32  done = 0;
  bool backward = false;
  u32  badFirst = 0, badCount = 0;   // the unreadable sectors that ended the copy
  u32  unchosen = 0;                 // first sector that got the pattern with no one asked
  bool anyUnchosen = false;
};
[[nodiscard]] QXRC zrvCloneArea(u32 toLsn, u32 sectors, u32 fromStore, u32 fromLsn, bool verbose, ZRV_CLONE_RUN *run);
[[nodiscard]] QXRC zrvCompareStoreArea(u32 toLsn, u32 sectors, u32 fromStore, u32 fromLsn, bool verbose);
[[nodiscard]] QXRC zrvCmdClone(const char *);    // clone, comp...

// I/O speed (zrvspeed.cpp): about ten seconds of reads (and writes back
// with writeTest) from startLsn, then the throughput; the rc of a transfer
// that failed (the end of the object is none).
[[nodiscard]] QXRC zrvMeasureIoSpeed(bool writeTest, u32 startLsn);
[[nodiscard]] QXRC zrvCmdSpeed(const char *);    // speed
