// Console key events to the engine's key codes: plain characters, and 0x100
// plus the PC scan code for special keys, the same codes the terminal key
// reader gives.
#pragma once
#include "support/qxtypes.h"

// One keyboard event as the console reports it.
struct QXKEYEVENT {
  bool down;        // key pressed (releases give no code)
  u16  vkey;        // virtual key
  u16  scan;        // PC scan code
  u8   ch;          // character, 0 when the key has none
  bool enhanced;    // a key of the extended block
  bool shift;
  bool ctrl;
  bool alt;
};

#define QXW_KEYROWS 123
// Codes per row: plain, Shift, Ctrl, Alt. A row is the key's character or,
// for a key without one, its scan code.
extern const u16 qxw_winkey[QXW_KEYROWS][4];

// The code of one event; 0 when the event gives no key.
u32 QxKeyEventCode(const QXKEYEVENT *ev);
