// The physical disks of a Linux host: the device names probed and the check
// that one is a block device the program can open.
#include "engine/core/zrvmedia.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

// The devices that exist but were refused (no access), with the system's
// reason: a user who sees no disk is told why, not that there is none. The
// last check's refusal answers for its name; the first one of the probe is
// named when no disk was found.
static std::string lastName, firstName;
static int lastErrno = 0, firstErrno = 0;

int zrvDeviceRefusal(const char *name)
{
  if (name == nullptr) return firstName.empty() ? 0 : firstErrno;
  return lastName == name ? lastErrno : 0;
}

const char *zrvRefusedDevice(void)
{
  return firstName.empty() ? nullptr : firstName.c_str();
}

void zrvClearDeviceRefusals(void)
{
  lastName.clear();
  firstName.clear();
  lastErrno = firstErrno = 0;
}

static void refuse(const char *name, int err)
{
  lastName = name;
  lastErrno = err;
  if (firstName.empty()) {
    firstName = name;
    firstErrno = err;
  }
}

bool zrvLinuxDeviceExists(const char *name)
{
  bool exists = false;
  QxTraceScope trace("zrvLinuxDeviceExists");
  QX_TRACE(70, "Verify device: '%s'\n", name);
  lastName.clear();
  lastErrno = 0;
  struct stat st;
  if (stat(name, &st) != 0) {
    int err = errno;
    QX_TRACE(70, "Stat fail, errno %hu = '%s'\n", (u16)err, strerror(err));
    if (err != ENOENT && err != ENOTDIR) {   // there may be one, out of reach
      refuse(name, err);
    }
  } else {
    QX_TRACE(70, "stat OK, st_mode: %4.4x (BLK = 0x6000\n", (u32)st.st_mode);
    if (S_ISBLK(st.st_mode)) {
      QX_TRACE(70, "Is a blockdevice ...\n");
      int fd = open(name, O_RDWR | O_LARGEFILE | O_CLOEXEC);
      if (fd < 0) {
        int err = errno;
        QX_TRACE(70, "Open fail, errno %hu = '%s'\n", (u16)err, strerror(err));
        refuse(name, err);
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
