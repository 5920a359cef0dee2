// The physical disks of a Linux host: the device names probed and the check
// that one is a block device the program can open.
#include "engine/core/zrvmedia.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool zrvLinuxDeviceExists(const char *name)
{
  bool exists = false;
  QxTraceScope trace("zrvLinuxDeviceExists");
  QX_TRACE(70, "Verify device: '%s'\n", name);
  struct stat st;
  if (stat(name, &st) != 0) {
    QX_TRACE(70, "Stat fail, errno %hu = '%s'\n", (u16)errno, strerror(errno));
  } else {
    QX_TRACE(70, "stat OK, st_mode: %4.4x (BLK = 0x6000\n", (u32)st.st_mode);
    if (S_ISBLK(st.st_mode)) {
      QX_TRACE(70, "Is a blockdevice ...\n");
      int fd = open(name, O_RDWR | O_LARGEFILE | O_CLOEXEC);
      if (fd < 0) {
        QX_TRACE(70, "Open fail, errno %hu = '%s'\n", (u16)errno, strerror(errno));
      } else {
        QX_TRACE(70, "Open successfull, handle: %hu\n", (u16)fd);
        close(fd);
        exists = true;
      }
    }
  }
  return trace.ok(exists);
}

// The device names probed for physical disks, in order: the IDE and SCSI
// names first (their numbers follow the letter), then the names that
// current machines give their disks (virtio, Xen, NVMe, MMC).
void zrvPhysCandidates(std::vector<std::string> *names)
{
  names->clear();
  char name[32];
  static const char *const lettered[] = {"/dev/hd", "/dev/sd", "/dev/vd", "/dev/xvd"};
  for (const char *prefix : lettered) {
    for (char c = 'a'; c <= 'h'; c++) {
      snprintf(name, sizeof name, "%s%c", prefix, c);
      names->push_back(name);
    }
  }
  for (int ctl = 0; ctl < 8; ctl++) {
    for (int ns = 1; ns <= 4; ns++) {
      snprintf(name, sizeof name, "/dev/nvme%dn%d", ctl, ns);
      names->push_back(name);
    }
  }
  for (int n = 0; n < 8; n++) {
    snprintf(name, sizeof name, "/dev/mmcblk%d", n);
    names->push_back(name);
  }
}
