// The model side of the window layer, the same on every body.
#include "wizard/win/gui.h"
#include <algorithm>

// A spin edit ignores cap and starts at "0", so its text agrees with its position; for the other
// kinds a null cap becomes an empty caption.
Control::Control(GuiKind k, Control *p, int i, GuiRect rect, const char *cap)
    : kind(k), parent(p), id(i), r(rect), caption(k == GK_SPIN ? "0" : cap ? cap : "")
{
  if (kind == GK_SPIN) {
    minimum = 0;
    maximum = 100000;
    step = 10;
  }
  // The parent owns the new control from here on and deletes it in its destructor.
  if (parent != nullptr) parent->children.push_back(this);
}

Control::~Control()
{
  // Children first, each taking itself out of this list.
  while (!children.empty()) delete children.back();
  // The body is told while the parent link still holds, but the children are already gone.
  guiForget(this);
  if (parent != nullptr) {
    auto &v = parent->children;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

Control *Control::form()
{
  Control *c = this;
  while (c->parent != nullptr) c = c->parent;
  return c;
}

GuiRect Control::formRect() const
{
  GuiRect out = r;
  // The walk stops before the form, whose own r is its place on the screen, not an offset: a label
  // at 24,46 in a frame at 10,60 on the form gives 34,106.
  for (const Control *p = parent; p != nullptr && p->parent != nullptr; p = p->parent) {
    out.x += p->r.x;
    out.y += p->r.y;
  }
  return out;
}

static int spinValue(const std::string &text, int lo, int hi)
{
  long v = 0;
  bool any = false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    any = true;
    // Digits past this bound are dropped so v cannot overflow: "123456789" stops at 1234567, which
    // the clamp then brings down to hi. Text after the digits is ignored, and no leading digit at
    // all gives lo.
    if (v < 1000000) v = v * 10 + (ch - '0');
  }
  if (!any) return lo;
  return (int)std::clamp<long>(v, lo, hi);
}

void Control::setText(const std::string &text)
{
  caption = text;
  if (kind == GK_SPIN) position = spinValue(text, minimum, maximum);
  guiUpdate(this, GC_TEXT);
  if ((kind == GK_EDIT || kind == GK_SPIN || kind == GK_MEMO) && onChange) onChange();
}

void Control::userText(const std::string &text)
{
  // Text the model already holds is no change, so a body that reports back what setText wrote does
  // not run onChange twice.
  if (text == caption) return;
  caption = text;
  if (kind == GK_SPIN) position = spinValue(text, minimum, maximum);
  if (onChange) onChange();
}

void Control::setEnabled(bool on)
{
  enabled = on;
  guiUpdate(this, GC_ENABLED);
}

void Control::setChecked(bool on)
{
  if (on && kind == GK_RADIO && parent != nullptr) {
    // The siblings are cleared directly: all radio buttons under one parent form one group, and no
    // handler runs for those that go off.
    for (Control *c : parent->children) {
      if (c != this && c->kind == GK_RADIO && c->checked) {
        c->checked = false;
        guiUpdate(c, GC_CHECKED);
      }
    }
  }
  checked = on;
  guiUpdate(this, GC_CHECKED);
}

void Control::userClick()
{
  if (!enabled) return;
  // The state changes before onClick runs, so the handler sees the new one.
  if (kind == GK_RADIO) setChecked(true);
  if (kind == GK_CHECK) setChecked(!checked);
  if (onClick) onClick();
}

void Control::setPosition(int pos)
{
  // Only the number changes here; the caption of a spin edit stays as it was, unlike setText,
  // which keeps both in step.
  position = std::clamp(pos, minimum, maximum);
  guiUpdate(this, GC_POSITION);
}

void Control::setRows(const std::vector<GuiRow> &rs)
{
  rows = rs;
  guiUpdate(this, GC_ROWS);
}

void Control::setBounds(GuiRect rect)
{
  r = rect;
  guiUpdate(this, GC_BOUNDS);
}

void Control::selectRow(int i, bool on)
{
  if (i < 0 || i >= (int)rows.size()) return;
  // This comes before the clearing below, so asking for an unselectable row in a single-choice
  // list leaves the other rows selected.
  if (on && !rows[i].selectable) on = false;
  if (on && !multiSelect) {
    for (GuiRow &row : rows) row.selected = false;
  }
  rows[i].selected = on;
  guiUpdate(this, GC_SELECTION);
  if (onChange) onChange();
}

void Control::userSelect(int i, bool on)
{
  if (i < 0 || i >= (int)rows.size()) return;
  // A row the user may not choose is taken off again at once.
  if (on && !rows[i].selectable) {
    rows[i].selected = false;
    guiUpdate(this, GC_SELECTION);
    return;
  }
  // An unchanged state ends here, so a report that merely echoes selectRow runs no handler. Other
  // rows are not cleared even in a single-choice list; the body has to report the row that lost
  // its selection as well.
  if (rows[i].selected == on) return;
  rows[i].selected = on;
  if (onChange) onChange();
}

int Control::selectedCount() const
{
  int n = 0;
  for (const GuiRow &row : rows) n += row.selected ? 1 : 0;
  return n;
}

void Control::repaint()
{
  guiUpdate(this, GC_TEXT);
}

void guiShowTree(Control *c)
{
  guiShow(c);
  for (Control *child : c->children) guiShowTree(child);
}

static bool tabStop(const Control *c)
{
  switch (c->kind) {
  case GK_BUTTON: case GK_CHECK: case GK_EDIT: case GK_LISTVIEW: case GK_SPIN: return c->enabled;
  case GK_RADIO: return c->enabled && c->checked;
  default: return false;
  }
}

Control *firstTabStop(Control *root)
{
  if (root == nullptr) return nullptr;
  // Depth first: a control is tested before those below it, and a container that is no tab stop
  // itself is still searched.
  for (Control *c : root->children) {
    if (tabStop(c)) return c;
    if (Control *below = firstTabStop(c)) return below;
  }
  return nullptr;
}
