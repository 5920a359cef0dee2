// Number and size formatting.
#include "zrv.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// Appends printf-style text to buf; the caller gives a buffer with room.
static char *append(char *buf, const char *fmt, ...) QX_PRINTF(2, 3);
// Appends after the terminator already in buf, so buf must hold a valid string first; the printers
// start theirs as "". The text is measured by a first pass, built in a temporary string of that
// length, then joined on.
static char *append(char *buf, const char *fmt, ...)
{
  va_list ap, ap2;
  va_start(ap, fmt);
  // The measuring pass uses up ap, so the second pass needs its own copy, taken beforehand.
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  // Empty text or a formatting error leaves buf as it was.
  if (n > 0) {
    std::string s((size_t)n + 1, '\0');
    vsnprintf(s.data(), s.size(), fmt, ap2);
    strcat(buf, s.c_str());
  }
  va_end(ap2);
  return buf;
}

// Lets callers pass null for a lead, colour or trailer; a null given to %s would be undefined.
static const char *txt(const char *s) { return s ? s : ""; }

// The text goes in as an argument, not as the format, so a '%' in a lead or trailer prints as
// itself.
static void printText(const char *text) { QxPrint("%s", text); }

// Four significant places from a value in KiB.
static char *s4xib(char *buf, double v)
{
  // Each limit lies below the point where rounding would add a digit: 99.95 skips "%4.1f" and
  // prints as " 100 KiB". 1440 stays in KiB, while 5000 goes on to the loop and becomes "4.88
  // MiB".
  if (v <= 99.9) return append(buf, "%4.1f KiB", v);
  if (v <= 4999) return append(buf, "%4.0f KiB", v);
  static const char *const unit[] = {"MiB", "GiB", "TiB"};
  for (const char *u : unit) {
    v /= 1024;
    if (v <= 9999) {
      if (v <= 9.99) return append(buf, "%4.2f %s", v, u);
      if (v <= 99.9) return append(buf, "%4.1f %s", v, u);
      return append(buf, "%4.0f %s", v, u);
    }
  }
  // Only a byte count from zrvtrLLXiB can get here; 32-bit sector counts with 16-bit sector sizes
  // stay below 257 TiB.
  return append(buf, "overflow");
}

char *zrvtrS4XiB(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail)
{
  append(buf, "%s", txt(lead));
  // Converting to double before multiplying keeps large sector counts from wrapping at 32 bits.
  s4xib(buf, (double)sectors * (bps ? bps : 512) / 1024);
  return append(buf, "%s", txt(trail));
}

static u16 defaultBps(void) { return zrvtGetSectorSize(zrvtGetDefaultStore()); }

void zrvSize(const char *lead, u32 sectors, const char *trail)
{
  char text[512] = "";
  printText(zrvtrS4XiB(text, lead, sectors, defaultBps(), trail));
}

char *zrvtrLLXiB(char *buf, const char *lead, u64 bytes, const char *trail)
{
  append(buf, "%s", txt(lead));
  s4xib(buf, (double)bytes / 1024);
  return append(buf, "%s", txt(trail));
}

void zrvLLSize(const char *lead, u64 bytes, const char *trail)
{
  char text[512] = "";
  printText(zrvtrLLXiB(text, lead, bytes, trail));
}

char *zrvtrSiz4(char *buf, const char *lead, u32 sectors, const char *trail)
{
  append(buf, "%s", txt(lead));
  // Each form is seven characters wide up to 0xFFFFFF, so the sizes line up; 0xB40 sectors of 512
  // bytes give "0B40 = 1440 KiB".
  if (sectors == L32_NONE)     append(buf, "**** = ");
  else if (sectors < 0x10000)  append(buf, "%4.4X = ", sectors);
  else                         append(buf, "%-6X=", sectors);
  return zrvtrS4XiB(buf, "", sectors, defaultBps(), trail);
}

void zrvSiz4(const char *lead, u32 sectors, const char *trail)
{
  char text[512] = "";
  printText(zrvtrSiz4(text, lead, sectors, trail));
}

char *zrvtrSiz6(char *buf, const char *lead, u32 sectors, const char *trail)
{
  append(buf, "%s", txt(lead));
  // All three forms take ten characters, so the size starts in the same column for every 32-bit
  // count.
  if (sectors == L32_NONE)      append(buf, " ****** = ");
  else if (sectors < 0x1000000) append(buf, " %6.6X = ", sectors);
  else                          append(buf, "%-8X =", sectors);
  return zrvtrS4XiB(buf, "", sectors, defaultBps(), trail);
}

void zrvSiz6(const char *lead, u32 sectors, const char *trail)
{
  char text[512] = "";
  printText(zrvtrSiz6(text, lead, sectors, trail));
}

char *zrvtrSizeXiB(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail)
{
  append(buf, "%s", txt(lead));
  // A zero sector size is reported here, not replaced by 512 as in zrvtrS4XiB. This text and
  // "--MAXIMUM--" both fill the eleven columns of a normal size.
  if (bps == 0) {
    append(buf, "0 (bps = 0)");
  } else {
    double kib = (double)sectors * bps / 1024;
    if (kib <= 4999.9)               append(buf, "%7.1f KiB", kib);
    else if (kib / 1024 <= 99999.9)  append(buf, "%7.1f MiB", kib / 1024);
    else if (sectors == L32_NONE)    append(buf, "--MAXIMUM--");
    else                             append(buf, "%7.1f GiB", kib / 1048576);
  }
  return append(buf, "%s", txt(trail));
}

void zrvSizeXiB(const char *lead, u32 sectors, u16 bps, const char *trail)
{
  char text[512] = "";
  printText(zrvtrSizeXiB(text, lead, sectors, bps, trail));
}

char *zrvtrSizeBps(char *buf, const char *lead, u32 sectors, u16 bps, const char *trail)
{
  append(buf, "%s0x%8.8X = ", txt(lead), sectors);
  return zrvtrSizeXiB(buf, "", sectors, bps, trail);
}

void zrvSizeBps(const char *lead, u32 sectors, u16 bps, const char *trail)
{
  char text[512] = "";
  printText(zrvtrSizeBps(text, lead, sectors, bps, trail));
}

char *zrvtrDec8(char *buf, const char *lead, u32 value, const char *trail)
{
  // The decimal field is nine wide, so values from 1000000000 push the trailer one column right;
  // zrvtrDecX reserves ten.
  return append(buf, "%s0x%8.8X = %9u%s", txt(lead), value, value, txt(trail));
}

void zrvDec8(const char *lead, u32 value, const char *trail)
{
  char text[512] = "";
  printText(zrvtrDec8(text, lead, value, trail));
}

char *zrvtrDecX(char *buf, const char *lead, u32 value, const char *trail)
{
  return append(buf, "%s0x%8.8X = %10u%s", txt(lead), value, value, txt(trail));
}

char *zrvtrDec4(char *buf, const char *lead, u32 value, const char *trail)
{
  return append(buf, "%s%4.4X = %-5u%s", txt(lead), value, value, txt(trail));
}

void zrvDec4(const char *lead, u32 value, const char *trail)
{
  char text[512] = "";
  printText(zrvtrDec4(text, lead, value, trail));
}

char *zrvtrLL64Gb(char *buf, const char *lead, u64 bytes, const char *trail)
{
  u32 hi = (u32)(bytes >> 32);
  u32 lo = (u32)bytes;
  if (hi == 0) {
    // The four spaces bring this form to the 27 columns of the GiB form below.
    zrvtrDecX(buf, lead, lo, "    ");
  } else {
    // One unit of hi is 4 GiB, and lo is cut to whole MiB. For 0x140000000, hi is 1 and lo >> 20
    // is 1024, giving 4 + 1 = 5.00 GiB.
    double gib = (double)hi * 4 + (double)(lo >> 20) / 1024;
    append(buf, "%s0x%4.4x%8.8x = %6.2f GiB", txt(lead), hi, lo, gib);
  }
  return append(buf, "%s", txt(trail));
}

char *zrvtrHugeGb(char *buf, const char *lead, const u64 *bytes, const char *trail)
{
  return zrvtrLL64Gb(buf, lead, bytes ? *bytes : 0, trail);
}

char *zrvtrLsn(char *buf, const char *lead, u32 value, const char *colour, const char *trail)
{
  return append(buf, "%s%s%8.8X%s%s", txt(lead), txt(colour), value, CNN, txt(trail));
}

void zrvLsn(const char *lead, u32 value, const char *colour, const char *trail)
{
  char text[512] = "";
  printText(zrvtrLsn(text, lead, value, colour, trail));
}

char *zrvtrLsx(char *buf, const char *lead, u32 value, const char *colour, const char *trail)
{
  // The 0x stays outside the colour, which covers just the eight digits.
  return append(buf, "%s0x%s%8.8X%s%s", txt(lead), txt(colour), value, CNN, txt(trail));
}

void zrvLsx(const char *lead, u32 value, const char *colour, const char *trail)
{
  char text[512] = "";
  printText(zrvtrLsx(text, lead, value, colour, trail));
}

char *zrvtrFatAttrib(char *buf, u8 attrib)
{
  // Only the exact value 0x08 is spelled out; combined with other bits it becomes the L of the map
  // below. Both results are six characters, and 0x21 gives " A  R ".
  if (attrib == 0x08) return strcat(buf, " Label");
  char a[7] = "      ";
  if (attrib & 0x08) a[0] = 'L';
  if (attrib & 0x20) a[1] = 'A';
  if (attrib & 0x04) a[2] = 'S';
  if (attrib & 0x02) a[3] = 'H';
  if (attrib & 0x01) a[4] = 'R';
  if (attrib & 0x10) a[5] = 'D';
  return strcat(buf, a);
}

char *zrvSizeMb(u16 width, u32 sectors, u16 bps, char *out)
{
  char label[64] = "";
  if (sectors != 0) {
    double mib = (double)sectors * (bps ? bps : 512) / 1048576;
    // Taking off half a tenth makes "%.1f" cut down instead of rounding up: 4055 sectors of 512
    // bytes are 1.98 MiB and show as 1.9.
    if (sectors > 100) mib -= 0.05;
    if (width >= 6)                               snprintf(label, sizeof label, "%-8.1f", mib);
    else if (width == 5)                          snprintf(label, sizeof label, "%-7.1f", mib);
    else if (width == 4)                          snprintf(label, sizeof label, "%-6.1f", mib);
    else if (width == 3 && sectors < 0x32000)     snprintf(label, sizeof label, "%-3.1f", mib);
    else if (width == 2 && sectors < 0x5000)      snprintf(label, sizeof label, "%-2.1f", mib);
  }
  char *l = label;
  // Narrow bars save columns: "0.5" becomes ".5", and "5.0" becomes "5". Labels for width 4 and up
  // are padded past four characters, so they keep their ".0".
  if (*l == '0') l++;
  size_t n = strlen(l);
  if (n >= 2 && n <= 4 && l[n - 1] == '0') l[n - 2] = 0;
  n = strlen(l);
  // Fifteen characters and the terminator fill the 16 bytes the caller must provide.
  if (n > 15) n = 15;
  memcpy(out, l, n);
  out[n] = 0;
  return out;
}

char *zrvVisibleName(char *dest, size_t size, const char *src)
{
  // Without this exit, size - 1 would wrap to a huge limit and the terminator would be written
  // into a buffer with no room.
  if (size == 0) {
    return dest;
  }
  size_t i = 0;
  for (; src != nullptr && src[i] != 0 && i < size - 1; i++) {
    // The unsigned cast keeps bytes from 0x80 up out of the control range, so they are copied
    // unchanged.
    u8 c = (u8)src[i];
    dest[i] = (c < 0x20 || c == 0x7F) ? '.' : (char)c;
  }
  dest[i] = 0;
  return dest;
}
