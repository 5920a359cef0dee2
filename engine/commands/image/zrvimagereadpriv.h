// What the image reader's start, record walk and verdict share: the state of
// one restore and of one file being read.
#pragma once
#include "engine/commands/image/zrvimagepriv.h"

// State of one restore over all its files.
struct ImgRestore {
  u32 start;                 // first LSN of the image
  u32 size;                  // sectors of the whole image
  u32 damaged = 0;           // damaged blocks in all files
  bool haveBase = false;     // file 1 had a header:
  u32 hdrBase = 0;           // its first LSN, where later files must continue
  bool firstPacked = false;  // file 1 was compressed: so must the later ones be
  bool clipped = false;      // the object could not take the whole image
};

// One file being read.
struct ImgReader {
  S_IMGOBJ *o;
  ImgRestore *st;
  u32 start, todo, flags, fileNr;
  const char *name;
  u32 *lastLsn;
  u32 bps, bufSect, bufBytes;
  bool verify, compare, progress = false;
  bool noHoles = false;      // the object made no hole: zeros are written

  ImgFile file;
  std::unique_ptr<ImgIn> in;
  S_IMGHEADER h;
  bool haveHeader = false, smartImage = false, crcImage = false, packed = false;
  u32 fileSectors = 0;       // from the header: sectors from this file's start to the image's end
  u32 blockSize = 0;
  u32 before = 0;            // sectors of the image in earlier files
  ImgZip zip;

  u32 done = 0, damaged = 0, recNr = 0;
  u16 shortLen = 0;          // length of a short record seen
  bool truncated = false;    // the file ends inside a record or its header
  bool overflow = false;     // the file holds more than its header says
  std::vector<u8> cmp;
};

// zrvimagehead.cpp: the start of a file (header and compressed mark).
[[nodiscard]] QXRC imgReadStart(ImgReader *r);
[[nodiscard]] QXRC imgEndedAfter(u32 sectors, u32 of);
// zrvimageread.cpp: the walk over a file's records or raw sectors.
[[nodiscard]] QXRC imgWalkRecords(ImgReader *r);
[[nodiscard]] QXRC imgWalkRaw(ImgReader *r);
