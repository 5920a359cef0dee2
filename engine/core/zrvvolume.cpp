// Volume size rules: sector size, default geometry, and the correction of a
// partition whose geometry counts more than its filesystem holds.
#include "engine/core/zrvvolume.h"

#define DEFAULT_VOL_SECTS 32
#define DEFAULT_VOL_CYLS  64000

static u32 fit32(u64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)v; }

const char *zrvMediaTypeName(u32 type)
{
  switch (type) {
  case 1:  return "1.2 Mb 5.25\" diskette";
  case 2:  return "1.44 Mb 3.5\" diskette";
  case 3:  return "2.88 Mb 3.5\" diskette";
  case 5:  return "720 Kb  3.5\" diskette";
  case 11: return "Removable media CD/DVD";
  case 12: return "Fixed disk (partition)";
  default: return "120 Mb 3.5\" / unknown";
  }
}

void zrvVolumeSize(ZRV_VOLSIZE *v)
{
  v->corrected = false;
  v->bps = v->devBps ? v->devBps : (v->spaceRc == 0 && v->fsBps ? v->fsBps : 512);
  v->sectors = fit32(v->devBytes / 512);
  if (!v->haveGeo || v->cyls == 0 || v->heads == 0 || v->sects == 0) {
    v->geoSects = DEFAULT_VOL_SECTS;
    v->geoHeads = 32768 / v->bps ? 32768 / v->bps : 1;
    u32 perCyl = v->geoHeads * v->geoSects;
    v->geoCyls = v->sectors ? (v->sectors - 1) / perCyl + 1 : DEFAULT_VOL_CYLS;
  } else {
    v->geoHeads = v->heads;
    v->geoSects = v->sects;
    v->geoCyls = v->sectors ? v->sectors / (v->heads * v->sects) : v->cyls;
  }
  if (v->sectors == 0) v->sectors = fit32((u64)v->geoCyls * v->geoHeads * v->geoSects);
  // Only a filesystem that answered with a size can shorten the volume: an
  // unformatted one says 0 and leaves the geometry's size.
  u64 perCyl = (u64)v->geoHeads * v->geoSects;
  if (v->mediaType == ZRV_MEDIA_FIXED && v->spaceRc == 0 && v->fsTotal != 0 && v->fsTotal < v->sectors) {
    if (v->sectors - v->fsTotal < perCyl) {
      v->sectors -= v->geoSects;
    } else {
      v->geoCyls = fit32((v->fsTotal - 1) / perCyl + 1);
      v->sectors = fit32((u64)v->geoCyls * perCyl);
    }
    v->corrected = true;
  }
}
