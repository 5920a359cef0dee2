// The LZW decoder on any byte stream: a level byte, then the stream. The
// output never passes its buffer, one handle decodes the same stream twice
// alike, and what the coder packs it unpacks unchanged.
#include "tests/fuzz/fuzz.h"
#include "support/qxlzw.h"
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool quiet = FuzzQuietEngine();
  (void)quiet;
  if (size < 1 || size > 65536) return 0;
  const u32 level = 9 + data[0] % 6;            // 9 .. 14 bits
  const u8 *src = data + 1;
  const u32 len = (u32)size - 1;
  const u32 room = 63 * 512;                    // one image record
  static std::vector<u8> out1(room + 64), out2(room + 64), packed(room), back(room);
  memset(&out1[room], 0xEE, 64);

  // one handle for the run, as an image worker keeps one for all its records
  static QxZipHandle *h = [] {
    QxZipHandle *made = nullptr;
    if (QxZipRegister(&made) != 0) abort();
    return made;
  }();
  u32 n1 = 0, n2 = 0;
  QXRC rc1 = QxZipBufUncompress(h, level, src, len, out1.data(), room, &n1);
  QXRC rc2 = QxZipBufUncompress(h, level, src, len, out2.data(), room, &n2);
  FUZZ_CHECK(n1 <= room);
  for (u32 i = room; i < room + 64; i++) FUZZ_CHECK(out1[i] == 0xEE);
  FUZZ_CHECK(rc1 == rc2 && n1 == n2 && memcmp(out1.data(), out2.data(), n1) == 0);

  // the input itself as data: packed and unpacked again
  if (len <= room) {
    u32 plen = 0, blen = 0;
    if (QxZipBufCompress(h, level, src, len, packed.data(), room, &plen) == 0) {
      FUZZ_CHECK(QxZipBufUncompress(h, level, packed.data(), plen, back.data(), room, &blen) == 0);
      FUZZ_CHECK(blen == len && memcmp(back.data(), src, len) == 0);
    }
  }
  return 0;
}
