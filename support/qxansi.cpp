// ANSI emulation as a parser: plain text runs, cursor moves, clears and
// colour changes, for a console that does not interpret the sequences.
#include "support/qxansi.h"

const u8 qxAnsiConsoleColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

#define QXAN_MAX_PARMS  9
#define QXAN_MAX_DIGITS 3
#define QXAN_WHITE      0x07
#define QXAN_BRIGHT     0x08

static void emit(QXANSI_SINK sink, void *ctx, QXANSI_KIND kind, s32 a = 0, s32 b = 0,
                 const char *text = nullptr, size_t len = 0)
{
  QXANSI_OP op = {kind, a, b, text, len};
  sink(ctx, &op);
}

// Applies the parameters of an "m" sequence in turn; false at a value that
// has no meaning, the ones before it staying applied.
static bool applyColours(const u32 *parm, u32 count, u16 *attr)
{
  for (u32 i = 0; i < count; i++) {
    u32 v = parm[i];
    if (v == 0) {
      if (count == 1) *attr = (u16)((*attr & ~0xFFu) | QXAN_WHITE);
      else            *attr = (u16)(*attr & ~QXAN_BRIGHT);
    } else if (v == 1) {
      *attr = (u16)(*attr | QXAN_BRIGHT);
    } else if (v == 2) {
      // faint: the console has no such thing
    } else if (v >= 30 && v <= 37) {
      *attr = (u16)((*attr & ~0x07u) | qxAnsiConsoleColour[v - 30]);
    } else if (v >= 40 && v <= 47) {
      *attr = (u16)((*attr & ~0x70u) | (qxAnsiConsoleColour[v - 40] << 4));
    } else {
      return false;
    }
  }
  return true;
}

// The sequence after Escape and "[" at p (end e): the number of bytes it
// takes after the "[", or 0 when it is invalid.
static size_t sequence(const char *p, const char *e, u16 *attr, QXANSI_SINK sink, void *ctx)
{
  if (p >= e) return 0;
  if (*p < '0' || *p > '9') {
    switch (*p) {
    case 'A': emit(sink, ctx, QXAN_MOVE, -1, 0); break;
    case 'B': emit(sink, ctx, QXAN_MOVE, 1, 0); break;
    case 'C': emit(sink, ctx, QXAN_MOVE, 0, 1); break;
    case 'D': emit(sink, ctx, QXAN_MOVE, 0, -1); break;
    case 'H': emit(sink, ctx, QXAN_GOTO, 0, 0); break;
    case 'K': emit(sink, ctx, QXAN_CLREOL); break;
    case 's': emit(sink, ctx, QXAN_SAVE); break;
    case 'u': emit(sink, ctx, QXAN_RESTORE); break;
    default: return 0;
    }
    return 1;
  }
  if (e - p >= 2 && p[0] == '2' && p[1] == 'J') {
    emit(sink, ctx, QXAN_CLEAR);
    return 2;
  }
  u32 parm[QXAN_MAX_PARMS];
  u32 count = 0;
  const char *q = p;
  for (;;) {
    u32 v = 0, digits = 0;
    while (q < e && *q >= '0' && *q <= '9') {
      if (++digits > QXAN_MAX_DIGITS) return 0;
      v = v * 10 + (u32)(*q++ - '0');
    }
    if (digits == 0 || count == QXAN_MAX_PARMS) return 0;
    parm[count++] = v;
    if (q >= e) return 0;
    if (*q != ';') break;
    q++;
  }
  size_t used = (size_t)(q - p) + 1;
  s32 n = (s32)parm[0];
  switch (*q) {
  case 'A': case 'B': case 'C': case 'D':
    if (count != 1) return 0;
    if (*q == 'A') emit(sink, ctx, QXAN_MOVE, -n, 0);
    if (*q == 'B') emit(sink, ctx, QXAN_MOVE, n, 0);
    if (*q == 'C') emit(sink, ctx, QXAN_MOVE, 0, n);
    if (*q == 'D') emit(sink, ctx, QXAN_MOVE, 0, -n);
    return used;
  case 'H':
    if (count != 2) return 0;
    emit(sink, ctx, QXAN_GOTO, n - 1, (s32)parm[1] - 1);
    return used;
  case 'm': {
    u16 before = *attr;
    bool ok = applyColours(parm, count, attr);
    if (*attr != before) emit(sink, ctx, QXAN_ATTR, *attr);
    return ok ? used : 0;
  }
  default:
    return 0;
  }
}

void QxAnsiParse(const char *text, size_t len, u16 *attribute, QXANSI_SINK sink, void *ctx)
{
  const char *p = text, *e = text + len, *run = text;
  while (p < e) {
    if (*p != 0x1B || p + 1 >= e || p[1] != '[') {
      p++;
      continue;
    }
    if (p > run) emit(sink, ctx, QXAN_TEXT, 0, 0, run, (size_t)(p - run));
    size_t used = sequence(p + 2, e, attribute, sink, ctx);
    if (used == 0) {
      run = p;        // the Escape and the rest as text
      p++;
      continue;
    }
    p += 2 + used;
    run = p;
  }
  if (p > run) emit(sink, ctx, QXAN_TEXT, 0, 0, run, (size_t)(p - run));
}
