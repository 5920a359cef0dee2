// What the bodies of the coder of many buffers at once share: sixteen
// buffers of one length go on in step, one byte of each per turn. One
// buffer's search is a chain of table loads, each waiting for the one
// before; sixteen chains in the lanes of the wide vectors overlap their
// loads, and no lane branches on where its strings end. Each buffer has a
// table of its own, small enough that all sixteen stay near the core, and
// writes the very stream of the buffer coder: the same strings, codes,
// widths, checks and resets. A body (one per width of the vectors) runs
// the turns; the steps a lane takes alone are here, one copy for all.
#pragma once
#include "support/qx.h"
#include "support/qxlzwpriv.h"

#define QXL_LANES 16
#define QXL_SLOTS 8192                   // per table; two tables per lane
#define QXL_HASH_SHIFT 19                // 32 - log2(QXL_SLOTS)
#define QXL_HELD  1024                   // codes held back per lane
// A lane's held codes lie this far apart: a body may store a lane's next
// code before it knows whether there is one, also at QXL_HELD.
#define QXL_HELD_STRIDE (QXL_HELD + 16)
// Past the tables, a word per lane where a body stores the new string of
// a lane that adds none (the narrow vectors store all lanes).
#define QXL_SPARE (2 * QXL_SLOTS * QXL_LANES)

// A lane's table: a string of code `at` and byte c may sit in one slot of
// each of two tables, at at ^ hash(c); all 12-bit codes of one byte fall on
// different slots, so a slot and the byte it holds tell the code. A slot
// holds gen << 20 | c << 12 | code, where gen numbers the lane's tables
// since it was cleared: a slot of an older number is free, and a new table
// is a new number. A new string goes where one of its two slots is free,
// else it moves a string to its other slot (a table at most half full
// rarely needs that, and a lane that cannot place one goes back to the
// buffer coder).
static const u32 qxlK1 = 0x9E3779B1u, qxlK2 = 0x85EBCA6Bu;
static inline u32 qxlHash1(u32 c) { return (c * qxlK1) >> QXL_HASH_SHIFT; }
static inline u32 qxlHash2(u32 c) { return (c * qxlK2) >> QXL_HASH_SHIFT; }

struct QxZipLanes {
  u32 *t;                                // per lane 2 * QXL_SLOTS, then QXL_SPARE's words
  u32 *held;                             // per lane QXL_HELD_STRIDE
  u8 *tr;                                // byte p of lane r at p * QXL_LANES + r
  u32 trBytes;
  u32 gen[QXL_LANES];                    // each lane's table number, 1..4095
  // What a reset walks: the lanes keep no list of slots, so it goes over
  // this one.
  u32 slots[4096];
  QxLzwState s[QXL_LANES];
  u32 handedBack;                        // by the last call
};

// A run's lanes outside the vectors, one word per lane (loaded into and
// stored from the vectors unaligned: nothing here needs a wide alignment).
struct QxlRun {
  u32 n;                                 // buffers
  u32 cnt[QXL_LANES];                    // codes held
  u32 stop[QXL_LANES];                   // codes it may hold before its next rarer step
  u32 rareAt[QXL_LANES];                 // input byte past which a full table's ratio is checked
  u32 next[QXL_LANES];                   // next code
  u32 at[QXL_LANES];                     // the string so far (its code)
  u32 gen[QXL_LANES];                    // table number
  u32 tailFrom[QXL_LANES];               // a lane near its room's end goes on alone from there
  u32 active, redo, tail, grow;          // lane bits
  bool wide;                             // codes go out on the wide packer
};

// The buffers side by side (l->tr), lanes past n given buffer 0; the lanes'
// states set for a run. The bodies' common start and end.
void qxlBegin(QxZipLanes *l, QxlRun *u, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize);
void qxlEnd(QxZipLanes *l, QxlRun *u, const u8 *const *src, u32 srcLen, u32 dstSize, u32 *dstPos, QXRC *rc);
// Lane r's rarer step at input byte p (its codes held out, a wider code,
// the ratio check and reset, the end of its room): true when its table was
// renewed, so that the next turn reads it afresh.
bool qxlRare(QxZipLanes *l, QxlRun *u, u32 r, u32 p);
// Lane r's new string (entry e of string `at`) that found both slots
// taken goes in by moving others; false when it cannot (the lane stops).
bool qxlPlaceLane(QxZipLanes *l, QxlRun *u, u32 r, u32 at, u32 e);

// The wide packer of codes (qxlzwlanes512.cpp): codes of 9 to 12 bits
// sixteen at a time, where the processor has the byte permutes for it.
bool qxlHasWidePacker(void);
void qxlPutWide(QxLzwState &s, const u32 *codes, u32 n);

// The bodies, or null where the processor lacks their vectors.
typedef bool (*QxlBody)(QxZipLanes *l, u32 n, const u8 *const *src, u32 srcLen, u8 *const *dst, u32 dstSize,
                        u32 *dstPos, QXRC *rc);
QxlBody qxlBody512(void);
QxlBody qxlBody256(void);
