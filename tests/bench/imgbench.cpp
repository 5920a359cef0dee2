// Driver of scripts/bench: saves or restores one image through the store
// layer, as the image commands do, and prints the seconds it took.
//   zarvo_imgbench save    raw|z  <object file> <image file>
//   zarvo_imgbench restore raw|z  <image file>  <target file> <sectors>
#include "zrv.h"
#include "zrvimage.h"
#include "engine/zrvengine.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
  if (argc < 5) {
    fprintf(stderr, "usage: %s save|restore raw|z <from> <to> [sectors]\n", argv[0]);
    return 2;
  }
  const bool save = strcmp(argv[1], "save") == 0;
  const bool z = strcmp(argv[2], "z") == 0;
  zrvRegisterEngine();
  QxScreenState(1);
  zrvtInitStoreInfo();
  zrva->batch = 1;
  zrva->Verbosity = 0;
  zrva->readAttempts = 1;

  auto t0 = std::chrono::steady_clock::now();
  QXRC rc;
  if (save) {
    rc = zrvtOpenFile(0, argv[3], false);
    if (rc == 0) rc = zrvSaveImageAs(0, zrvtGetLogicalSize(0), argv[4], z ? ZIF_COMPRESS : ZIF_NOHEADER, 0);
  } else {
    u32 sectors = argc > 5 ? (u32)strtoul(argv[5], nullptr, 0) : 1;
    rc = QxCreateEmptyFile(argv[4], false);
    if (rc == 0) rc = zrvtOpenFile(0, argv[4], false);
    if (rc == 0 && !z) {                       // a raw image has no size of its own
      S_STOREINFO *si = &sti[0];
      si->Sectors = sectors;
      zrvtLogicalLimits(0, 0, sectors - 1);
    }
    if (rc == 0) rc = zrvWriteImageTo(0, z ? 1 : sectors, z ? ZIR_HDRSIZE : 0, argv[3]);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  zrvtClose(0);
  if (rc) {
    fprintf(stderr, "%s %s: rc %u\n", argv[1], argv[2], rc);
    return 1;
  }
  printf("%.3f\n", secs);
  return 0;
}
