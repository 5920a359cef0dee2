// The size and geometry of a volume store from what the device and the
// filesystem report, apart from the opening so that the rules can be tried
// with any numbers.
#pragma once
#include "support/qxtypes.h"

#define ZRV_MEDIA_FIXED 12              // a partition of a fixed disk

struct ZRV_VOLSIZE {
  // what was reported
  bool haveGeo;        // the device gave a geometry
  u32  cyls, heads, sects;
  u32  devBps;         // 0: not reported
  u32  mediaType;      // 0 unless the device tells
  u64  devBytes;       // byte count of the device, 0 unknown
  QXRC spaceRc;        // the filesystem's size query: 0 when it answered
  u64  fsTotal;        // its total sectors
  u32  fsBps;
  // the result
  u32  bps;
  u32  geoCyls, geoHeads, geoSects;
  u32  sectors;
  bool corrected;      // shortened to what the filesystem holds
};

void        zrvVolumeSize(ZRV_VOLSIZE *v);
const char *zrvMediaTypeName(u32 type);
