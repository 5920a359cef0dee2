// The portable halves of the Windows console: the ANSI sequences as console
// operations, and console key events as the engine's key codes.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include "support/qxansi.h"
#include "support/qxkeyevent.h"

namespace {

// Operations written as short words: T[text] M(rows,cols) G(row,col) C E S R A(attr)
void collect(void *ctx, const QXANSI_OP *op)
{
  // ctx is the string handed to QxAnsiParse. Operations are appended with a space between them, so
  // their order is part of the comparison.
  std::string &s = *static_cast<std::string *>(ctx);
  char b[40] = "";
  if (!s.empty()) s += ' ';
  switch (op->kind) {
  case QXAN_TEXT:
    s += "T[";
    // The text comes with a length, so the loop counts characters and relies on no terminating
    // zero. ESC is shown as ^ to keep the expected strings readable.
    for (size_t i = 0; i < op->len; i++) s += op->text[i] == 0x1B ? std::string("^") : std::string(1, op->text[i]);
    s += "]";
    return;
  case QXAN_MOVE:    snprintf(b, sizeof b, "M(%d,%d)", op->a, op->b); break;
  case QXAN_GOTO:    snprintf(b, sizeof b, "G(%d,%d)", op->a, op->b); break;
  case QXAN_CLEAR:   snprintf(b, sizeof b, "C"); break;
  case QXAN_CLREOL:  snprintf(b, sizeof b, "E"); break;
  case QXAN_SAVE:    snprintf(b, sizeof b, "S"); break;
  case QXAN_RESTORE: snprintf(b, sizeof b, "R"); break;
  case QXAN_ATTR:    snprintf(b, sizeof b, "A(%02X)", (unsigned)op->a); break;
  }
  s += b;
}

// One input with the colour attribute before and after it. The attribute has its own columns
// because a sequence that is rejected may already have changed it in part.
struct AnsiCase {
  const char *text;
  u16 before;
  const char *ops;
  u16 after;
};

// The low four bits of the attribute are the foreground, the next four the background, and 8 in
// the foreground is intensity. ANSI and the console swap red and blue: 44;33 is blue 1 behind
// yellow 6, so 0x16. A jump counts from 1 in the sequence and from 0 in the operation, so 3;1H
// gives G(2,0). Limits are tested on both sides: three digits pass and four do not, nine
// parameters pass and ten do not. A rejected sequence comes out unchanged as a text of its own.
const AnsiCase ansiCases[] = {
  {"\033[1;32mgreen", 0x07, "A(0A) T[green]", 0x0A},             // bright green
  {"\033[0m", 0x1E, "A(07)", 0x07},                              // alone: white on black
  {"\033[0;44;33m", 0x0F, "A(16)", 0x16},                        // among others: intensity off
  {"\033[1;47;30m", 0x07, "A(78)", 0x78},                        // bright black on white
  {"\033[5mtext", 0x07, "T[^[5mtext]", 0x07},                    // blink has no meaning
  {"\033[1;5;32mx", 0x07, "A(0F) T[^[1;5;32mx]", 0x0F},           // applied up to the bad value
  {"\033[3;1H", 0x07, "G(2,0)", 0x07},
  {"\033[3H", 0x07, "T[^[3H]", 0x07},                            // H wants two
  {"\033[1;2A", 0x07, "T[^[1;2A]", 0x07},                        // a move wants one
  {"\033[123A\033[4B\033[10C\033[7D", 0x07, "M(-123,0) M(4,0) M(0,10) M(0,-7)", 0x07},
  {"\033[1234A", 0x07, "T[^[1234A]", 0x07},                      // four digits
  {"\033[2J", 0x07, "C", 0x07},
  {"\033[1;1;1;1;1;1;1;1;32m", 0x07, "A(0A)", 0x0A},              // nine parameters
  {"\033[1;1;1;1;1;1;1;1;1;32m", 0x07, "T[^[1;1;1;1;1;1;1;1;1;32m]", 0x07},   // ten
  {"\033[A\033[B\033[C\033[D\033[H\033[K\033[s\033[u", 0x07,
   "M(-1,0) M(1,0) M(0,1) M(0,-1) G(0,0) E S R", 0x07},
  {"a\033[xb", 0x07, "T[a] T[^[xb]", 0x07},
  {"a\033Xb", 0x07, "T[a^Xb]", 0x07},                             // no "[": a character
  {"\033[1;m", 0x07, "T[^[1;m]", 0x07},                           // an empty parameter
  {"ab\033[1;3", 0x07, "T[ab] T[^[1;3]", 0x07},                   // cut off at the end
  {"x\033", 0x07, "T[x^]", 0x07},
  {"\033[5m\033[1m", 0x07, "T[^[5m] A(0F)", 0x0F},                // the next one still counts
  {"plain\n", 0x07, "T[plain\n]", 0x07},
};

TEST(WinAnsi, SequencesBecomeConsoleOperations)
{
  for (const AnsiCase &c : ansiCases) {
    std::string ops;
    u16 attr = c.before;
    // attr goes in with the old colours and comes back with the new ones, so the call gets a copy
    // and the table stays constant.
    QxAnsiParse(c.text, strlen(c.text), &attr, collect, &ops);
    // Starting one character later keeps a leading ESC out of the failure message, where a
    // terminal would obey it.
    EXPECT_EQ(ops, c.ops) << c.text + 1;
    EXPECT_EQ(attr, c.after) << c.text + 1;
  }
}

TEST(WinAnsi, HighAttributeBitsAreKept)
{
  std::string ops;
  u16 attr = 0x8007;                     // a console flag above the colours
  // The length 9 is 4 bytes for the reset and 5 for the red background. The reset makes the low
  // byte 0x07, red adds 0x40 and 0x8000 stays, which gives 0x8047.
  QxAnsiParse("\033[0m\033[41m", 9, &attr, collect, &ops);
  EXPECT_EQ(attr, 0x8047);
}

// One key event and the code expected for it, where 0 means that the event gives no key. Alt+X is
// 0x100 plus the scan code 45, so 0x12D. Shift wins over Alt, so Alt+Shift+X is a plain 'X'.
// Ctrl+2 gives 0x103 whether or not the event carries a character.
struct KeyCase {
  const char *name;
  QXKEYEVENT ev;
  u32 code;
};

// down, virtual key, scan code, character, enhanced, shift, ctrl, alt
const KeyCase keyCases[] = {
  {"Alt+X", {true, 'X', 45, 'x', false, false, false, true}, 0x12D},
  {"Alt+Shift+X", {true, 'X', 45, 'X', false, true, false, true}, 'X'},
  {"Shift+F1", {true, 0x70, 59, 0, false, true, false, false}, 0x154},
  {"F1", {true, 0x70, 59, 0, false, false, false, false}, 0x13B},
  {"Alt+F10", {true, 0x79, 68, 0, false, false, false, true}, 0x171},
  {"Ctrl+F12", {true, 0x7B, 88, 0, false, false, true, false}, 0x18A},
  {"Up", {true, 0x26, 72, 0, true, false, false, false}, 0x148},
  {"Shift+Up", {true, 0x26, 72, 0, true, true, false, false}, 0x048},
  {"Ctrl+Up", {true, 0x26, 72, 0, true, false, true, false}, 0x18D},
  {"Alt+Up", {true, 0x26, 72, 0, true, false, false, true}, 0x198},
  {"Ctrl+Delete", {true, 0x2E, 83, 0, true, false, true, false}, 0x193},
  {"Ctrl+2 no character", {true, '2', 3, 0, false, false, true, false}, 0x103},
  {"Ctrl+2", {true, '2', 3, '2', false, false, true, false}, 0x103},
  {"Ctrl+6", {true, '6', 7, 0, false, false, true, false}, 30},
  {"Ctrl+minus", {true, 0xBD, 12, 0, false, false, true, false}, 31},
  {"Ctrl+5 no character", {true, '5', 6, 0, false, false, true, false}, 0},
  {"Alt+1", {true, '1', 2, '1', false, false, false, true}, 0x178},
  {"Alt+0", {true, '0', 11, '0', false, false, false, true}, 0x181},
  {"Escape", {true, 0x1B, 1, 27, false, false, false, false}, 27},
  {"Escape without character", {true, 0x1B, 1, 0, false, false, false, false}, 27},
  {"Ctrl+A", {true, 'A', 30, 1, false, false, true, false}, 1},
  {"a", {true, 'A', 30, 'a', false, false, false, false}, 'a'},
  {"Alt+=", {true, 0xBB, 13, '=', false, false, false, true}, 0x183},
  {"Ctrl+=", {true, 0xBB, 13, '=', false, false, true, false}, '='},
  {"Alt+;", {true, 0xBA, 39, ';', false, false, false, true}, 0x127},
  {"Ctrl+;", {true, 0xBA, 39, ';', false, false, true, false}, ';'},
  {"Alt+[", {true, 0xDB, 26, '[', false, false, false, true}, 0x11A},
  {"Ctrl+[", {true, 0xDB, 26, '[', false, false, true, false}, 0x01B},
  {"Alt+minus", {true, 0xBD, 12, '-', false, false, false, true}, 0x182},
  {"Shift+Tab", {true, 9, 15, 9, false, true, false, false}, 0x10F},
  {"Alt+Backspace", {true, 8, 14, 8, false, false, false, true}, 0x10E},
  {"Enter", {true, 13, 28, 13, false, false, false, false}, 13},
  {"keypad Enter", {true, 13, 28, 13, true, false, false, false}, 13},
  {"keypad /", {true, 0x6F, 53, '/', true, false, false, false}, '/'},
  {"Caps Lock", {true, 0x14, 58, 0, false, false, false, false}, 0},
  {"Shift alone", {true, 16, 42, 0, false, true, false, false}, 0},
  {"Alt alone", {true, 18, 56, 0, false, false, false, true}, 0},
  {"Up released", {false, 0x26, 72, 0, true, false, false, false}, 0},
  {"scan code beyond the table", {true, 0xFF, 200, 0, false, false, false, false}, 0},
};

TEST(WinKeys, EventsGiveTheTerminalReadersCodes)
{
  for (const KeyCase &c : keyCases) {
    // A key release, a modifier alone and a scan code past the end of the table must all come back
    // as 0.
    EXPECT_EQ(QxKeyEventCode(&c.ev), c.code) << c.name;
  }
}

TEST(WinKeys, TableRows)
{
  // The four columns are plain, Shift, Ctrl and Alt. A key that types a character uses the row of
  // that character, other keys the row of their scan code: 97 is 'a', 59 is F1 and 72 is Up. Row
  // 59 is therefore not the semicolon, for which the event cases expect 0x127 with Alt and not
  // 0x168.
  struct { int row; u16 codes[4]; } rows[] = {
    {8, {0x008, 0x008, 0x008, 0x10E}},  {9, {0x009, 0x10F, 0x009, 0x009}},
    {13, {0x00D, 0x00D, 0x00A, 0x11C}}, {45, {0x02D, 0x02D, 0x01F, 0x182}},
    {50, {0x032, 0x032, 0x103, 0x179}}, {59, {0x13B, 0x154, 0x15E, 0x168}},
    {72, {0x148, 0x048, 0x18D, 0x198}}, {83, {0x153, 0x053, 0x193, 0x1A3}},
    {91, {0x05B, 0x05B, 0x01B, 0x11A}}, {97, {0x061, 0x041, 0x061, 0x11E}},
    {122, {0x07A, 0x05A, 0x07A, 0x12C}}, {87, {0x185, 0x187, 0x189, 0x18B}},
  };
  for (auto &r : rows) {
    for (int v = 0; v < 4; v++) EXPECT_EQ(qxw_winkey[r.row][v], r.codes[v]) << r.row << "/" << v;
  }
}

}  // namespace
