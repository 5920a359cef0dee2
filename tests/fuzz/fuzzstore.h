// A sparse memory disk behind the device layer for the filesystem targets:
// a volume of several GiB whose sectors read as zeros until written, so
// that a mode sees a disk of realistic size while an input costs only the
// sectors it lays over it. The disk is made once; each input lays its
// sectors, runs, and the reset drops just the sectors laid or written.
#pragma once
#include "support/qxtypes.h"
#include <cstddef>
#include <string>

namespace fuzzstore {

// The name every open of the device layer reaches while the disk is
// installed; "im" opens it as an image file.
extern const char *const kName;

// Installs the disk (once; later calls change only its size). Sectors of
// 512 bytes.
void Install(u64 sectors);
u64  Sectors();
// Puts one sector (512 bytes) over `count` sectors (at most 256) of the
// disk, over what was laid there before.
void Lay(u64 sector, u32 count, const u8 *data);
// Drops every sector laid or written since the last reset.
void Reset();
u32  Stored();                        // runs laid and sectors written

// One input as the filesystem targets take it: a head of `head` bytes, then
// records of a sector number (u32, taken modulo the disk size), a repeat
// count n (u8) and 512 bytes laid over n + 1 sectors from there (a bitmap's
// free run, a filled log), at most `maxRecords` of them. Lays the records and returns false
// when the input is too short for its head or holds no record.
bool LayRecords(const u8 *data, size_t size, size_t head, size_t maxRecords);

// A folder of its own below TMPDIR for the files a run saves, emptied by
// Clean() and removed when the process ends.
const std::string &SaveFolder();
void Clean();

// The engine set up once for the filesystem targets: quiet, batch, the
// start-up buffers and stores, the disk installed.
void StartEngine(u64 sectors);

// Runs one command line as the operator would type it, its output dropped.
u32  Run(const char *line);

// One pass of the real path over the laid disk: opens it as an image file,
// starts the mode of the given name ("NTFS -a", "HPFS", "FAT32"...), builds
// the lookup table, runs the allocation map and check and saves the file
// that owns the SLT entry picked by `pick`, then closes mode and store.
// `extra` are further command lines run with the mode active (NULL ends).
void RealPath(const char *mode, u32 pick, const char *const *extra);

}  // namespace fuzzstore
