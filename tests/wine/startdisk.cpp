// The start-up media map of the Windows build over fake physical disks:
// PHYSICALDRIVE0, 1 and 3 exist (a gap after the second), each an in-memory
// disk with one FAT16 primary. For -d values of 0 and 24 it prints what the
// map holds, which disk the current store opened and its first sector's
// partition type, one line each.
#include "engine/core/zrv.h"
#include "engine/core/zrvmedia.h"
#include "engine/zrvengine.h"
#include "tests/support/faultdev.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

static bool fakeExists(const char *name)
{
  return strcmp(name, "\\\\.\\PHYSICALDRIVE0") == 0 || strcmp(name, "\\\\.\\PHYSICALDRIVE1") == 0 ||
         strcmp(name, "\\\\.\\PHYSICALDRIVE3") == 0;
}

int main()
{
  zrvRegisterEngine();
  QxScreenState(1);                      // the partition reader's notes stay off the lines below
  zrva->batch = 1;
  rbuf = (u8 *)calloc(1, RBUF_BYTES);
  brec = (u8 *)calloc(1, BREC_BYTES);
  if (rbuf == nullptr || brec == nullptr) return 1;
  FaultDevice dev;
  dev.data.assign(2000 * 512, 0);
  u8 *entry = dev.data.data() + 446;
  entry[4] = 0x06;
  entry[8] = 63;
  entry[12] = 0xE8;                      // 1000 sectors
  entry[13] = 0x03;
  dev.data[510] = 0x55;
  dev.data[511] = 0xAA;
  dev.Install();
  zrvSetDeviceExistsCheck(fakeExists);

  for (u32 max : {0u, 24u}) {
    zrvtInitStoreInfo();
    dev.opens = 0;
    dev.opened.clear();
    if (zrvInitMediaMap(max) != 0) return 1;
    u32 store = zrvtGetDefaultStore();
    u8 sector[512];
    memset(sector, 0, sizeof sector);
    int type = dev.opens != 0 && zrvtReadPsn(store, 0, 1, sector) == 0 ? sector[446 + 4] : -1;
    printf("max %u: mapped %u, partitions %u, current disk %u, opened '%s', type %d\n", max,
           (u32)pMediaMapped, (u32)zrvPartitions(), (u32)zrva->SINF->disknr, dev.opened.c_str(), type);
  }
  zrvtInitStoreInfo();
  if (zrvmUnmountMedium(0, false) != 0) return 1;
  zrvFreeDiskInfo();
  return 0;
}
