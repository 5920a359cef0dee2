// The ANSI sequences of the engine's output as console operations: a pure
// parser, so the Windows console body only carries the operations out.
#pragma once
#include "support/qxtypes.h"
#include <cstddef>

enum QXANSI_KIND : u8 {
  QXAN_TEXT,       // text .. text+len as characters
  QXAN_MOVE,       // cursor by rows a, columns b (negative: up, left)
  QXAN_GOTO,       // cursor to row a, column b (from 0)
  QXAN_CLEAR,      // clear the screen, cursor to the top left
  QXAN_CLREOL,     // clear from the cursor to the end of its line
  QXAN_SAVE,       // remember the cursor position
  QXAN_RESTORE,    // back to the remembered position
  QXAN_ATTR,       // console attribute a
};

struct QXANSI_OP {
  QXANSI_KIND kind;
  s32         a;
  s32         b;
  const char *text;
  size_t      len;
};

typedef void (*QXANSI_SINK)(void *ctx, const QXANSI_OP *op);

// Console colours of the ANSI colours 0..7.
extern const u8 qxAnsiConsoleColour[8];

// Turns len bytes of text into operations for the sink, in order. attribute
// is the console attribute before the text and is updated by "m" sequences.
// An invalid sequence is not interpreted: its Escape and what follows are
// text.
void QxAnsiParse(const char *text, size_t len, u16 *attribute, QXANSI_SINK sink, void *ctx);
