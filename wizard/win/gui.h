// The wizard's small window layer. The model of every control (caption,
// state, list rows, positions) lives here and is the same on every body;
// a body shows it: gui_win.cpp with Win32 windows, gui_headless.cpp with
// nothing at all, for the flow tests. Every control has a stable id, so a
// test program finds it in the running wizard.
#pragma once
#include <functional>
#include <string>
#include <vector>

enum GuiKind {
  GK_FORM, GK_FRAME, GK_PANEL, GK_SHAPE, GK_LABEL, GK_PAINTBOX, GK_BUTTON, GK_RADIO,
  GK_CHECK, GK_EDIT, GK_MEMO, GK_LISTVIEW, GK_PROGRESS, GK_SPIN
};

struct GuiRect {
  int x, y, w, h;
};

enum GuiAlign { GA_LEFT, GA_CENTRE, GA_RIGHT };

struct GuiColumn {
  std::string caption;
  int         width;      // 0: as wide as its header
  GuiAlign    align;
};

struct GuiRow {
  std::vector<std::string> cells;
  int  image;             // -1: none
  bool selected;
  bool selectable;
  void *tag;              // the record the row shows
};

// What a body has to show anew after a change of the model.
enum GuiChange { GC_TEXT, GC_ENABLED, GC_CHECKED, GC_ROWS, GC_SELECTION, GC_POSITION, GC_VISIBLE, GC_BOUNDS };

class Control {
public:
  Control(GuiKind kind, Control *parent, int id, GuiRect r, const char *caption = "");
  virtual ~Control();
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;

  GuiKind     kind;
  Control    *parent;
  int         id;
  GuiRect     r;
  std::string caption;
  bool        enabled = true;
  bool        checked = false;      // radio and check boxes
  bool        readOnly = false;     // edits and memos
  bool        bold = false;         // labels
  bool        wordWrap = false;     // labels
  bool        centred = false;      // labels
  bool        isDefault = false;    // buttons
  bool        border = true;        // edits and memos
  bool        multiSelect = false;  // list views
  int         position = 0;         // progress bar, spin edit value
  int         minimum = 0, maximum = 100, step = 1;
  std::vector<GuiColumn> columns;
  std::vector<GuiRow>    rows;
  std::vector<Control *> children;
  void       *native = nullptr;     // the body's window
  int         nativeUpDown = 0;     // the spin edit's up-down id

  std::function<void()> onClick;    // buttons, radio and check boxes
  std::function<void()> onChange;   // edits (text), list views (selection), spin edits
  std::function<void()> onPaint;    // paint boxes

  // Setters change the model, show the change and run the handler the way
  // a user's change would (an edit's text runs onChange).
  void setText(const std::string &text);
  void setEnabled(bool on);
  void setChecked(bool on);
  void setPosition(int pos);
  void setRows(const std::vector<GuiRow> &rs);
  // New place and size (relative to the parent, as r).
  void setBounds(GuiRect rect);
  // Selects or deselects a row; a row that is not selectable stays off.
  void selectRow(int i, bool on);
  int  selectedCount() const;
  void repaint();

  // Called by a body when the user changed a control.
  void userText(const std::string &text);
  void userClick();
  void userSelect(int i, bool on);

  // The rectangle on the form (the layer keeps all windows on the form).
  GuiRect formRect() const;
  Control *form();
};

// The first control below root that the keyboard reaches (Tab order is the
// order controls were made): an enabled button, check box, edit, list or
// spin edit, or the checked one of a run of radio buttons; null when none.
Control *firstTabStop(Control *root);

// The message box icons the wizard uses.
enum { GUI_ICON_ERROR = 1, GUI_ICON_INFO = 2 };

// The body's services.
void guiShow(Control *c);                      // the control has been built
void guiShowTree(Control *c);                  // it and all below it
void guiForget(Control *c);                    // it is going away
void guiUpdate(Control *c, GuiChange what);
void guiFocus(Control *c);                     // the keyboard focus goes to c
// How much wider a shown list must be for all its columns (each as wide as
// its header and its widest cell); 0 when they fit.
int  guiColumnsLack(Control *list);
void guiMessageBox(Control *owner, const char *text, const char *caption, int icon);
// A question with Yes and No (No is the default); true for Yes.
bool guiQuestion(Control *owner, const char *text, const char *caption);
// A file dialog; true with the chosen name in name, false on cancel.
bool guiFileDialog(Control *owner, bool save, const char *filter, const char *defExt, std::string &name);
// Runs fn in the GUI thread (from any thread).
void guiPost(std::function<void()> fn);
// Runs the message loop until guiQuit; its exit code.
int  guiRun(Control *form);
void guiQuit(int code);
// The program file's full path; the user's language id; the full path of a
// file name (false when there is none within limit characters).
std::string guiProgramPath();
unsigned    guiUserLanguageId();
bool        guiFullPath(const std::string &name, unsigned limit, std::string &full);
void        guiSleep(int ms);
// Leaves the program with code (after a message box before any window).
[[noreturn]] void guiExit(int code);
