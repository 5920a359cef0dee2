// CRC-32 (image records, FAT compare, MBR code), HPFS checksum, LVM CRC.
#include "support/qx.h"
#include <cstdlib>

// Reflected CRC-32, polynomial 0xEDB88320.
const u32 crc32Table[256] = {
  0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F,
  0xE963A535, 0x9E6495A3, 0x0EDB8832, 0x79DCB8A4, 0xE0D5E91E, 0x97D2D988,
  0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91, 0x1DB71064, 0x6AB020F2,
  0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7,
  0x136C9856, 0x646BA8C0, 0xFD62F97A, 0x8A65C9EC, 0x14015C4F, 0x63066CD9,
  0xFA0F3D63, 0x8D080DF5, 0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172,
  0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B, 0x35B5A8FA, 0x42B2986C,
  0xDBBBC9D6, 0xACBCF940, 0x32D86CE3, 0x45DF5C75, 0xDCD60DCF, 0xABD13D59,
  0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423,
  0xCFBA9599, 0xB8BDA50F, 0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924,
  0x2F6F7C87, 0x58684C11, 0xC1611DAB, 0xB6662D3D, 0x76DC4190, 0x01DB7106,
  0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
  0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D,
  0x91646C97, 0xE6635C01, 0x6B6B51F4, 0x1C6C6162, 0x856530D8, 0xF262004E,
  0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457, 0x65B0D9C6, 0x12B7E950,
  0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65,
  0x4DB26158, 0x3AB551CE, 0xA3BC0074, 0xD4BB30E2, 0x4ADFA541, 0x3DD895D7,
  0xA4D1C46D, 0xD3D6F4FB, 0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0,
  0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9, 0x5005713C, 0x270241AA,
  0xBE0B1010, 0xC90C2086, 0x5768B525, 0x206F85B3, 0xB966D409, 0xCE61E49F,
  0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81,
  0xB7BD5C3B, 0xC0BA6CAD, 0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A,
  0xEAD54739, 0x9DD277AF, 0x04DB2615, 0x73DC1683, 0xE3630B12, 0x94643B84,
  0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
  0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB,
  0x196C3671, 0x6E6B06E7, 0xFED41B76, 0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC,
  0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5, 0xD6D6A3E8, 0xA1D1937E,
  0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B,
  0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6, 0x41047A60, 0xDF60EFC3, 0xA867DF55,
  0x316E8EEF, 0x4669BE79, 0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236,
  0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F, 0xC5BA3BBE, 0xB2BD0B28,
  0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7, 0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D,
  0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F,
  0x72076785, 0x05005713, 0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38,
  0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7, 0x0BDBDF21, 0x86D3D2D4, 0xF1D4E242,
  0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
  0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69,
  0x616BFFD3, 0x166CCF45, 0xA00AE278, 0xD70DD2EE, 0x4E048354, 0x3903B3C2,
  0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB, 0xAED16A4A, 0xD9D65ADC,
  0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9,
  0xBDBDF21C, 0xCABAC28A, 0x53B39330, 0x24B4A3A6, 0xBAD03605, 0xCDD70693,
  0x54DE5729, 0x23D967BF, 0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94,
  0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D
};

// One byte per step: the reference for the sliced form below.
u32 QxCrc32Bytewise(const void *buf, u32 len)
{
  const u8 *p = (const u8 *)buf;
  // Starting from all ones makes leading zero bytes count; with len 0 the complement below turns
  // it into 0.
  u32 crc = 0xFFFFFFFF;
  while (len--) crc = (crc >> 8) ^ crc32Table[(crc ^ *p++) & 0xFF];
  return ~crc;
}

// Eight tables: entry n of table k is the register after byte n followed by
// k zero bytes, so eight bytes take eight independent lookups.
namespace {
// Filled by the compiler through the constexpr constructor. Table 0 holds the same values as
// crc32Table; the others extend it for crcSliced.
struct Crc32Slices {
  u32 t[8][256];
  constexpr Crc32Slices() : t()
  {
    for (u32 n = 0; n < 256; n++) {
      u32 c = n;
      // One shift per bit of the byte. For n = 128, seven plain shifts leave 1 and the eighth
      // gives 0xEDB88320, which is also crc32Table[128].
      for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      t[0][n] = c;
    }
    // Needs a second pass: the step looks up t[0] at an arbitrary index, so table 0 must be
    // complete first. Each k pushes one more zero byte through the entry of table k - 1.
    for (u32 n = 0; n < 256; n++) {
      for (int k = 1; k < 8; k++) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
  }
};
constexpr Crc32Slices crcSlices;
}

// Assembled from bytes, so p needs no alignment and the result is little-endian on any host.
static inline u32 crcLoad32(const u8 *p)
{
  return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// The register (not complemented) after the bytes, eight per step.
static u32 crcSliced(u32 crc, const u8 *p, size_t len)
{
  const auto &t = crcSlices.t;
  while (len >= 8) {
    // The 32-bit register only reaches the first four bytes; by the fifth it has been shifted out,
    // so b is used as loaded.
    u32 a = crcLoad32(p) ^ crc;
    u32 b = crcLoad32(p + 4);
    // The table number is the count of bytes still to come in the step: byte 0 has seven behind it
    // and uses t[7], byte 7 has none and uses t[0].
    crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24]
        ^ t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
    p += 8;
    len -= 8;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  // Left uncomplemented, because callers pass a register in and complement it themselves when the
  // data ends.
  return crc;
}

u32 QxCrc32Sliced(const void *buf, u32 len)
{
  return ~crcSliced(0xFFFFFFFF, (const u8 *)buf, len);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
// Tells QxCrc32 that the folding functions are compiled in. Their target attributes let them use
// instructions the rest of the file is not built for, so they may only be called after the
// matching CPU check.
#define QXCRC_CLMUL 1

// Carry-less multiplication where the CPU has it: four 16-byte lanes are
// folded forward by 64 bytes per step, then into one lane, then reduced to
// 32 bits (Barrett). The constants are powers of x modulo the polynomial,
// bit-reflected. len: at least 64, a multiple of 16; crc: the register.
// One lane folded forward by 16 bytes onto the next.
__attribute__((target("pclmul,sse4.1")))
static inline __m128i crcFold16(__m128i x, __m128i next, __m128i k)
{
  // Selector 0x00 multiplies the two low halves and 0x11 the two high halves; each half has its
  // own constant because they lie 64 bits apart.
  __m128i a = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), a), next);
}

// Shared end of crcFold and crcFoldWide: x1 stands for everything folded so far, p and len for the
// whole 16-byte blocks not yet taken.
static u32 crcReduce(__m128i x1, const u8 *p, size_t len);

__attribute__((target("pclmul,sse4.1")))
static u32 crcFold(u32 crc, const u8 *p, size_t len)
{
  // _mm_set_epi64x takes the high half first, so the second number is the one that meets the low
  // half of a lane.
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);

  __m128i x1 = _mm_loadu_si128((const __m128i *)(p + 0));
  __m128i x2 = _mm_loadu_si128((const __m128i *)(p + 16));
  __m128i x3 = _mm_loadu_si128((const __m128i *)(p + 32));
  __m128i x4 = _mm_loadu_si128((const __m128i *)(p + 48));
  // Continuing from a register equals XORing it into the first four message bytes, as crcSliced
  // does with its first word.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128((int)crc));
  p += 64;
  // Unsigned, so a len below 64 would wrap here. With 112 bytes, 48 remain, the loop is skipped
  // and crcReduce takes three blocks.
  len -= 64;
  while (len >= 64) {
    // The low products are taken first because the high products below overwrite x1 to x4.
    __m128i a1 = _mm_clmulepi64_si128(x1, k1k2, 0x00);
    __m128i a2 = _mm_clmulepi64_si128(x2, k1k2, 0x00);
    __m128i a3 = _mm_clmulepi64_si128(x3, k1k2, 0x00);
    __m128i a4 = _mm_clmulepi64_si128(x4, k1k2, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k1k2, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k1k2, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k1k2, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k1k2, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, a1), _mm_loadu_si128((const __m128i *)(p + 0)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, a2), _mm_loadu_si128((const __m128i *)(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, a3), _mm_loadu_si128((const __m128i *)(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, a4), _mm_loadu_si128((const __m128i *)(p + 48)));
    p += 64;
    len -= 64;
  }
  // Lanes join in message order, x1 being the earliest; each fold carries the sum 16 bytes on,
  // onto its neighbour.
  x1 = crcFold16(x1, x2, k3k4);
  x1 = crcFold16(x1, x3, k3k4);
  x1 = crcFold16(x1, x4, k3k4);
  return crcReduce(x1, p, len);
}

// The 16-byte steps left, then 128 bits to 32.
__attribute__((target("pclmul,sse4.1")))
static u32 crcReduce(__m128i x1, const u8 *p, size_t len)
{
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  // The low half is the polynomial with all 33 bits, 0xEDB88320 shifted left once plus 1; the high
  // half is the Barrett quotient constant.
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2;
  while (len >= 16) {
    x1 = crcFold16(x1, _mm_loadu_si128((const __m128i *)p), k3k4);
    p += 16;
    len -= 16;
  }
  // 128 bits to 64
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  // The low half, multiplied by the high constant of k3k4, is added to the old high half.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  // Folds the lowest 32 bits onto the rest, leaving 64 bits for the Barrett step.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k5, 0x00), x2);
  // Barrett reduction to 32 bits
  x2 = _mm_and_si128(x1, low32);
  // Multiplying by the quotient constant and keeping 32 bits gives the multiple of the polynomial
  // that cancels the low word of x1.
  x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
  x2 = _mm_and_si128(x2, low32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // The low word is now zero, so the remainder sits in the second one.
  return (u32)_mm_extract_epi32(x1, 1);
}

// The same on 64-byte vectors where the CPU has them: four of them folded
// forward by 256 bytes per step, then into one, then its four lanes into
// one. len: at least 256, a multiple of 16.
#define QXCRC_WIDE __attribute__((target("vpclmulqdq,avx512f,avx512vl,pclmul,sse4.1")))

QXCRC_WIDE static inline __m512i crcFold64(__m512i x, __m512i k, __m512i next)
{
  // 0x96 is the truth table of a three-way XOR, so both products and the next data are combined in
  // one instruction.
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

QXCRC_WIDE static u32 crcFoldWide(u32 crc, const u8 *p, size_t len)
{
  // The same pair is repeated for each 128-bit lane, since the multiply works within lanes. k64
  // repeats the pair of crcFold, which also moves data 64 bytes.
  const __m512i k256 = _mm512_set_epi64(0x01322d1430, 0x011542778a, 0x01322d1430, 0x011542778a, 0x01322d1430,
                                        0x011542778a, 0x01322d1430, 0x011542778a);
  const __m512i k64 = _mm512_set_epi64(0x01c6e41596, 0x0154442bd4, 0x01c6e41596, 0x0154442bd4, 0x01c6e41596,
                                       0x0154442bd4, 0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  // Mask 1 sets only the lowest 32-bit element, so the register touches just the first four bytes.
  __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_maskz_set1_epi32(1, (int)crc));
  __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
  p += 256;
  len -= 256;
  while (len >= 256) {
    x0 = crcFold64(x0, k256, _mm512_loadu_si512(p));
    x1 = crcFold64(x1, k256, _mm512_loadu_si512(p + 64));
    x2 = crcFold64(x2, k256, _mm512_loadu_si512(p + 128));
    x3 = crcFold64(x3, k256, _mm512_loadu_si512(p + 192));
    p += 256;
    len -= 256;
  }
  // Earliest vector first; x3 ends up holding the sum of all four.
  x1 = crcFold64(x0, k64, x1);
  x2 = crcFold64(x1, k64, x2);
  x3 = crcFold64(x2, k64, x3);
  // With 464 bytes, 208 are left after the first load: three rounds here, then 16 bytes for
  // crcReduce.
  while (len >= 64) {
    x3 = crcFold64(x3, k64, _mm512_loadu_si512(p));
    p += 64;
    len -= 64;
  }
  // The aligned store below needs this 64-byte alignment.
  alignas(64) u8 lanes[64];
  _mm512_store_si512(lanes, x3);
  __m128i y = _mm_load_si128((const __m128i *)lanes);
  // Lane 0 is the earliest data, so it is folded over lanes 1 to 3 in that order.
  for (u32 i = 1; i < 4; i++) y = crcFold16(y, _mm_load_si128((const __m128i *)(lanes + 16 * i)), k3k4);
  return crcReduce(y, p, len);
}

static bool crcHasWide(void)
{
  // Asked once and remembered. SSE4.1, which crcReduce needs too, is not tested here; QxCrc32
  // calls crcHasClmul first.
  static const bool has = __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx512f")
                          && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("pclmul");
  return has;
}

static bool crcHasClmul(void)
{
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

// The CPU's carry-less multiply for the bulk where present, else (and for
// the tail) the sliced tables.
u32 QxCrc32(const void *buf, u32 len)
{
  const u8 *p = (const u8 *)buf;
  u32 crc = 0xFFFFFFFF;
#ifdef QXCRC_CLMUL
  if (len >= 64 && crcHasClmul()) {
    // The folding functions need a multiple of 16. For len 300, n is 288 and the other 12 bytes go
    // to crcSliced.
    size_t n = len & ~(u32)15;
    crc = len >= 256 && crcHasWide() ? crcFoldWide(crc, p, n) : crcFold(crc, p, n);
    p += n;
    len -= (u32)n;
  }
#endif
  // Carries on from the folded register, or from all ones when nothing was folded, and complements
  // once at the end.
  return ~crcSliced(crc, p, len);
}

// Reads exactly 512 bytes, so sector must point to that many.
u32 QxHpfsCheckSum(const u8 *sector)
{
  u32 sum = 0;
  for (u32 i = 0; i < 512; i++) {
    sum += sector[i];
    // Rotating left by 7 after each addition makes the sum depend on byte order. A 1 in byte 0
    // alone is turned 3584 bits, 112 full rounds, and gives 1; in byte 1 it gives 0x02000000.
    sum = (sum << 7) | (sum >> 25);
  }
  return sum;
}

// The LVM table is built at run time on first use and kept for the run.
static u32 *crcTable = nullptr;

void QxCreateLvmCrcTable(void)
{
  if (crcTable) return;
  u32 *t = (u32 *)malloc(256 * sizeof(u32));
  // crcTable stays null, so the next call tries again.
  if (t == nullptr) return;
  for (u32 n = 0; n < 256; n++) {
    u32 c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320 : c >> 1;
    t[n] = c;
  }
  // Set only once all 256 entries are filled, since a non-null pointer means a usable table.
  crcTable = t;
}

// Same register as CRC-32, but LVM keeps the result uncomplemented.
u32 QxCalculateLvmCrc(const void *buf, u32 len)
{
  if (crcTable == nullptr) QxCreateLvmCrcTable();
  // Without a table the start value is returned, which is also the result for len 0.
  if (crcTable == nullptr) return 0xFFFFFFFF;
  const u8 *p = (const u8 *)buf;
  u32 crc = 0xFFFFFFFF;
  while (len--) crc = (crc >> 8) ^ crcTable[(crc ^ *p++) & 0xFF];
  // For the same non-empty bytes this is the bitwise complement of what QxCrc32 returns.
  return crc;
}
