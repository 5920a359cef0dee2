// The image reader on any image file: verified, compared or restored into a
// memory object, which it never writes past and grows only as far as the
// object allows. Input: a mode byte (verify, compare, restore, restore with
// the size from the header), then the file.
#include "tests/fuzz/fuzz.h"
#include "engine/commands/image/zrvimage.h"
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const u32 kMaxSectors = 4096;         // the object grows to 2 MiB at most

struct Mem {
  std::vector<u8> data;
  u32 sectors() const { return (u32)(data.size() / 512); }
};

QXRC memRead(void *ctx, u32 lsn, u32 n, u8 *buf)
{
  Mem *m = static_cast<Mem *>(ctx);
  if ((u64)lsn + n > m->sectors()) return ZRV_SN_LIMIT;
  memcpy(buf, &m->data[(size_t)lsn * 512], (size_t)n * 512);
  return 0;
}

QXRC memWrite(void *ctx, u32 lsn, u32 n, const u8 *buf)
{
  Mem *m = static_cast<Mem *>(ctx);
  if ((u64)lsn + n > m->sectors()) return ZRV_SN_LIMIT;
  memcpy(&m->data[(size_t)lsn * 512], buf, (size_t)n * 512);
  return 0;
}

QXRC memGrow(void *ctx, u32 sectors)
{
  Mem *m = static_cast<Mem *>(ctx);
  if (sectors > kMaxSectors) return ZRV_SN_LIMIT;
  m->data.resize((size_t)sectors * 512, 0);
  return 0;
}

// The image file in a folder of its own, removed when the run ends.
std::string folder;
std::string imageFile()
{
  const char *tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarvo-fuzz-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) abort();
  folder = templ;
  atexit([] {
    unlink((folder + "/f.imz").c_str());
    rmdir(folder.c_str());
  });
  return folder + "/f.imz";
}

// The input over the file in place, cut to its size: a file cut to nothing
// is flushed to the disk when closed (ext4 does so for files that are
// rewritten that way), which costs more than most inputs.
void writeImage(const std::string &name, const u8 *p, size_t n)
{
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) abort();
  const bool ok = (n == 0 || pwrite(fd, p, n, 0) == (ssize_t)n) && ftruncate(fd, (off_t)n) == 0;
  if (close(fd) != 0 || !ok) abort();
}

QXRC readImage(const std::string &name, u32 flags)
{
  static Mem m;                       // its memory kept from input to input
  m.data.assign(256 * 512, 0x5A);
  S_IMGOBJ o{};
  o.ctx = &m;
  o.bps = 512;
  o.sectors = m.sectors();
  o.bufSectors = ZIMG_MAXBUF;
  o.imageFile = true;
  o.read = memRead;
  o.write = memWrite;
  o.grow = memGrow;
  QXRC rc = zrvImgWriteTo(&o, 0, o.sectors, flags, name.c_str());
  FUZZ_CHECK(m.sectors() <= kMaxSectors);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  // one core: one decoder, and its thread, handle and buffers kept from
  // input to input (made anew for each, they cost more than most inputs)
  static bool quiet = (setenv("ZARVO_WORKERS", "1", 1), zrvImgKeepDecoders(true), FuzzQuietEngine());
  static const std::string name = imageFile();
  (void)quiet;
  static const u32 modes[] = {ZIR_VERIFY, ZIR_VERIFY | ZIR_COMPARE, 0, ZIR_HDRSIZE};
  if (size < 1 || size > 1 << 20) return 0;
  writeImage(name, data + 1, size - 1);
  readImage(name, modes[data[0] % 4]);
  return 0;
}
