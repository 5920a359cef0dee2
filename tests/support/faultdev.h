// A fault-injecting body of the device layer for tests: reads and writes
// that fail at chosen sectors, reads that come back short, writes that are
// reported done but never kept. The medium is an in-memory disk or, with
// `files` set, the image files the platform body opens.
#pragma once
#include "engine/core/zrvdevice.h"
#include <cerrno>
#include <set>
#include <string>
#include <vector>

struct FaultDevice {
  std::vector<u8> data;          // the in-memory disk (when files is false)
  bool files = false;            // pass opens, sizes and transfers to the platform body
  u32  bps = 512;                // the sector size, also the unit of the sets below
  std::set<u64> readErrors;      // a read touching one of these fails with `err`
  std::set<u64> writeErrors;     // so does a write
  std::set<u64> shortReads;      // a read reaching one of these stops before it (done < len)
  bool loseWrites = false;       // writes succeed without reaching the medium
  int  err = EIO;
  u32  opens = 0, reads = 0, writes = 0;
  std::string opened;            // the name of the last open

  // Later opens go through this device until it is removed or destroyed;
  // handles opened meanwhile keep using it, so it must outlive them.
  void Install();
  static void Remove();
  ~FaultDevice();

  static FaultDevice *current;
  static const ZRV_DEVICE_OPS ops;
};
