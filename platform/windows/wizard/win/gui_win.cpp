// The Win32 body of the window layer. Every native window is a direct
// child of the form, placed at the sum of its model parents' positions, so
// all notifications arrive at the form's window procedure, and a test
// program finds each control with GetDlgItem(form, id).
#include "wizard/win/gui.h"
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>

// Gives each model Control its native window and carries changes both ways. guiShow creates the
// window from the model, guiUpdate pushes later model changes into it, and formProc finds the
// control by its id in byId and calls its user handlers. The form must be shown first, because the
// other windows are created as its children. While quiet is above zero, command and list
// notifications do not reach the model. guiRun pulls the messages until guiQuit ends the loop, and
// guiPost sends a function through the same queue.
static const char formClass[] = "MireloWForm";
// lParam carries a heap-allocated std::function, which formProc runs and then deletes.
static const UINT WM_GUIPOST = WM_APP + 1;

static HWND formWnd = nullptr;
static Control *formControl = nullptr;
// The pointers are not owned. guiForget must take a control out before the control goes away, or
// formProc would call into a dead object.
static std::map<int, Control *> byId;
static HFONT normalFont = nullptr, titleFont = nullptr;
static HIMAGELIST listImages = nullptr;
// A count, not a flag, because the sections nest: a userSelect handler run by formProc may call
// guiUpdate, which raises it again.
static int quiet = 0;     // updates of our own raise no user events
static int defaultId = 0; // the form's default button: Enter presses it

static HWND hwndOf(const Control *c)
{
  return static_cast<HWND>(c->native);
}

// The negative height asks for a character height without the internal leading. At 96 dots per
// inch, 8 points give 8 * 96 / 72, rounded to 11 pixels.
static HFONT makeFont(int points, bool bold)
{
  HDC dc = GetDC(nullptr);
  int h = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  return CreateFontA(h, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
}

// The list icons: a disk and a free area, drawn here.
static HIMAGELIST makeListImages()
{
  // GuiRow::image indexes this list: 0 is the blue box, 1 the grey one.
  HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24, 2, 0);
  HDC screen = GetDC(nullptr);
  for (int i = 0; i < 2; i++) {
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bm);
    RECT all = {0, 0, 16, 16};
    FillRect(dc, &all, (HBRUSH)GetStockObject(WHITE_BRUSH));
    HBRUSH b = CreateSolidBrush(i == 0 ? RGB(40, 90, 170) : RGB(190, 190, 190));
    RECT box = {1, 4, 15, 12};
    FillRect(dc, &box, b);
    DeleteObject(b);
    // The bitmap has to leave the device context before the image list can take it. ImageList_Add
    // copies the picture, so the bitmap is deleted afterwards.
    SelectObject(dc, old);
    ImageList_Add(il, bm, nullptr);
    DeleteObject(bm);
    DeleteDC(dc);
  }
  ReleaseDC(nullptr, screen);
  return il;
}

// The logo pictures, one per index.
static void paintLogo(HDC dc, RECT r, int index)
{
  static const COLORREF colours[] = {RGB(30, 70, 150), RGB(20, 110, 120), RGB(40, 120, 50), RGB(160, 90, 20)};
  // The cast keeps the subscript within 0 to 3 even for a negative index. Index 5 takes colour 1
  // and shows the number 6.
  HBRUSH back = CreateSolidBrush(colours[(unsigned)index % 4]);
  FillRect(dc, &r, back);
  DeleteObject(back);
  HBRUSH disk = CreateSolidBrush(RGB(220, 220, 220));
  HGDIOBJ old = SelectObject(dc, disk);
  Ellipse(dc, r.left + 29, r.top + 14, r.left + 89, r.top + 74);
  SelectObject(dc, old);
  DeleteObject(disk);
  SetBkMode(dc, TRANSPARENT);
  char n[8];
  snprintf(n, sizeof n, "%d", index + 1);
  DrawTextA(dc, n, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

static std::string windowText(HWND h)
{
  int n = GetWindowTextLengthA(h);
  // One more byte than the text length, for the zero that GetWindowTextA writes; the resize below
  // cuts the string at that zero.
  std::string s((size_t)n + 1, '\0');
  GetWindowTextA(h, s.data(), n + 1);
  s.resize(strlen(s.c_str()));
  return s;
}

// The multi-line edit control breaks lines only at CR LF. A lone LF gets a CR before it, while an
// LF that already follows a CR is left as it is.
static std::string crlf(const std::string &s)
{
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

// Rebuilds the whole list so that item numbers equal indexes into rows, which showSelection and
// the change notification rely on. The callers raise quiet first, and the old selection is lost
// with the items.
static void fillRows(Control *c)
{
  HWND h = hwndOf(c);
  SendMessageA(h, LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < c->rows.size(); i++) {
    const GuiRow &row = c->rows[i];
    LVITEMA it = {};
    it.mask = LVIF_TEXT | (row.image >= 0 ? LVIF_IMAGE : 0);
    it.iItem = (int)i;
    // A row without cells still gets an item; skipping it would shift the numbers of the rows
    // after it.
    it.pszText = const_cast<char *>(row.cells.empty() ? "" : row.cells[0].c_str());
    it.iImage = row.image;
    SendMessageA(h, LVM_INSERTITEMA, 0, (LPARAM)&it);
    for (size_t col = 1; col < row.cells.size(); col++) {
      LVITEMA sub = {};
      sub.iSubItem = (int)col;
      sub.pszText = const_cast<char *>(row.cells[col].c_str());
      SendMessageA(h, LVM_SETITEMTEXTA, i, (LPARAM)&sub);
    }
  }
}

static void showSelection(Control *c)
{
  // The arrow keys go on from the first chosen row.
  bool focus = SendMessageA(hwndOf(c), LVM_GETNEXTITEM, (WPARAM)-1, LVNI_FOCUSED) == -1;
  for (size_t i = 0; i < c->rows.size(); i++) {
    LVITEMA it = {};
    // The focus bit is in the mask only until the first selected row has received it. With no
    // focused item and rows 2 and 4 selected, row 2 gets both states and row 4 only the selection.
    it.stateMask = LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0);
    it.state = c->rows[i].selected ? LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0) : 0;
    if (c->rows[i].selected) focus = false;
    SendMessageA(hwndOf(c), LVM_SETITEMSTATE, i, (LPARAM)&it);
  }
}

// Each column as wide as its header and its widest cell, never narrower
// than the width the page asked for: nothing of a column is cut. The
// margins are the list's own: the header keeps 6 pixels each side of its
// text, a cell 5; a 16-pixel icon takes 20 with its own.
static void fitColumns(Control *c)
{
  HWND h = hwndOf(c);
  enum { HEADER_MARGIN = 12, CELL_MARGIN = 10, ICON_ROOM = 20 };
  for (size_t i = 0; i < c->columns.size(); i++) {
    const GuiColumn &col = c->columns[i];
    int want = col.width;
    auto fit = [&](const std::string &text, int extra) {
      if (text.empty() && extra == 0) return;
      int w = (int)SendMessageA(h, LVM_GETSTRINGWIDTHA, 0, (LPARAM)text.c_str()) + extra;
      if (w > want) want = w;
    };
    fit(col.caption, HEADER_MARGIN);
    for (const GuiRow &row : c->rows) {
      // Only the first column shows the icon. A 50-pixel text there needs 50 + 10 + 20 = 80 pixels
      // in a row with an image, and 60 without one.
      if (i < row.cells.size()) fit(row.cells[i], CELL_MARGIN + (i == 0 && row.image >= 0 ? ICON_ROOM : 0));
    }
    SendMessageA(h, LVM_SETCOLUMNWIDTH, i, want > 0 ? want : 60);
  }
}

// Tells by how many pixels the columns exceed the list's inner width, or 0 when they fit or the
// list has no window. Columns of 420 in a width of 400 give 20.
int guiColumnsLack(Control *c)
{
  HWND h = hwndOf(c);
  if (h == nullptr) return 0;
  int sum = 0;
  for (size_t i = 0; i < c->columns.size(); i++) sum += (int)SendMessageA(h, LVM_GETCOLUMNWIDTH, i, 0);
  RECT inner;
  GetClientRect(h, &inner);
  // Rows that need the vertical scroll bar take its width from the columns.
  int rowsRoom = (int)SendMessageA(h, LVM_GETCOUNTPERPAGE, 0, 0);
  // Once the scroll bar is shown, the client area already excludes it, so its width is taken off
  // only while the style bit is missing.
  if ((int)c->rows.size() > rowsRoom && !(GetWindowLongA(h, GWL_STYLE) & WS_VSCROLL)) {
    inner.right -= GetSystemMetrics(SM_CXVSCROLL);
  }
  return sum > inner.right ? sum - inner.right : 0;
}

// Looks the window up by its control id. A window still being made in child is not in byId yet and
// so does not count as a frame.
static bool isFrame(HWND h)
{
  auto it = byId.find(GetDlgCtrlID(h));
  return it != byId.end() && (it->second->kind == GK_PANEL || it->second->kind == GK_SHAPE);
}

// Enter presses the default button (Next) wherever the focus is, except on
// another button, which then shows as the default one itself.
static void markDefault()
{
  HWND f = GetFocus();
  bool onButton = false;
  for (auto &entry : byId) {
    if (entry.second->kind == GK_BUTTON && hwndOf(entry.second) == f) onButton = true;
  }
  for (auto &entry : byId) {
    Control *c = entry.second;
    if (c->kind != GK_BUTTON || c->native == nullptr) continue;
    HWND h = hwndOf(c);
    bool def = onButton ? h == f : c->id == defaultId;
    DWORD now = (DWORD)GetWindowLongA(h, GWL_STYLE) & BS_TYPEMASK;
    // The message goes only to buttons whose look has to change, which spares the others a
    // repaint.
    if ((now == BS_DEFPUSHBUTTON) != def) SendMessageA(h, BM_SETSTYLE, def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
  }
}

static LRESULT CALLBACK formProc(HWND h, UINT msg, WPARAM wp, LPARAM lp)
{
  switch (msg) {
  case WM_COMMAND: {
    auto it = byId.find(LOWORD(wp));
    // Unknown ids and notifications caused by the program's own updates go on to the default
    // procedure instead of the model.
    if (it == byId.end() || quiet > 0) break;
    Control *c = it->second;
    int code = HIWORD(wp);
    if (code == BN_CLICKED && (c->kind == GK_BUTTON || c->kind == GK_RADIO || c->kind == GK_CHECK)) {
      c->userClick();
    } else if (code == EN_CHANGE && (c->kind == GK_EDIT || c->kind == GK_SPIN)) {
      // For a spin control this also covers the arrows, since the up-down control writes the new
      // number into its buddy edit field.
      c->userText(windowText(hwndOf(c)));
    }
    return 0;
  }
  case WM_NOTIFY: {
    const NMHDR *hdr = reinterpret_cast<const NMHDR *>(lp);
    auto it = byId.find((int)hdr->idFrom);
    if (it == byId.end() || it->second->kind != GK_LISTVIEW || quiet > 0) break;
    if (hdr->code == LVN_ITEMCHANGED) {
      const NMLISTVIEW *nv = reinterpret_cast<const NMLISTVIEW *>(lp);
      // A state change may concern the focus alone; only a flip of the selected bit is passed on.
      if ((nv->uChanged & LVIF_STATE) && ((nv->uOldState ^ nv->uNewState) & LVIS_SELECTED)) {
        // Selection messages that the handler causes must not come back here as new user choices.
        quiet++;
        it->second->userSelect(nv->iItem, (nv->uNewState & LVIS_SELECTED) != 0);
        quiet--;
        // A handler may run its page's code; it sees the model, which now
        // holds the user's change.
      }
    }
    return 0;
  }
  case WM_DRAWITEM: {
    const DRAWITEMSTRUCT *d = reinterpret_cast<const DRAWITEMSTRUCT *>(lp);
    auto it = byId.find((int)d->CtlID);
    if (it != byId.end() && it->second->kind == GK_PAINTBOX) {
      // A paint box uses its position field as the index of the picture.
      paintLogo(d->hDC, d->rcItem, it->second->position);
      return TRUE;
    }
    break;
  }
  case WM_GUIPOST: {
    auto *fn = reinterpret_cast<std::function<void()> *>(lp);
    (*fn)();
    delete fn;
    return 0;
  }
  case WM_CLOSE:
    // Returning 0 keeps the default procedure from destroying the window; what closing does is
    // left to the form's onClick handler.
    if (formControl != nullptr && formControl->onClick) formControl->onClick();
    return 0;
  case DM_GETDEFID:
    // IsDialogMessageA asks this to find the button that Enter presses. The form has its own
    // window class, so the answer must come from here.
    return defaultId != 0 ? MAKELRESULT(defaultId, DC_HASDEFID) : 0;
  case DM_SETDEFID:
    return TRUE;                 // the default button stays Next
  case WM_NEXTDLGCTL: {
    // With a nonzero low word, wp is the window to focus. Otherwise wp gives the direction: zero
    // for the next tab stop, nonzero for the previous one.
    HWND to = LOWORD(lp) ? (HWND)wp : GetNextDlgTabItem(h, GetFocus(), wp != 0);
    if (to != nullptr) SetFocus(to);
    markDefault();
    return 0;
  }
  default:
    break;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

static void registerForm()
{
  static bool done = false;
  // The class can be registered only once per process, and the fonts and images are shared by all
  // pages, so a later form reuses them.
  if (done) return;
  done = true;
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS |
                                              ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = formProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = formClass;
  RegisterClassA(&wc);
  normalFont = makeFont(8, false);
  titleFont = makeFont(10, true);
  listImages = makeListImages();
}

static HWND child(Control *c, const char *cls, DWORD style, DWORD ex = 0)
{
  GuiRect r = c->formRect();
  HWND h = CreateWindowExA(ex, cls, c->caption.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, r.x, r.y, r.w,
                           r.h, formWnd, (HMENU)(INT_PTR)c->id, GetModuleHandleA(nullptr), nullptr);
  SendMessageA(h, WM_SETFONT, (WPARAM)(c->bold ? titleFont : normalFont), FALSE);
  // The z-order is the tab order: controls in the order they were made,
  // all of them above the panel and the shape they stand on, which lie at
  // the bottom.
  if (c->kind == GK_PANEL || c->kind == GK_SHAPE) {
    SetWindowPos(h, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    HWND frame = GetWindow(formWnd, GW_CHILD);
    while (frame != nullptr && (frame == h || !isFrame(frame))) frame = GetWindow(frame, GW_HWNDNEXT);
    // The new window goes directly above the topmost frame, below the earlier controls: A, B,
    // panel becomes A, B, new, panel. Without a frame the order stays as it is.
    if (frame != nullptr) {
      HWND above = GetWindow(frame, GW_HWNDPREV);
      // SetWindowPos inserts behind the window named, and a window cannot be placed behind itself,
      // so the one before it is taken.
      if (above == h) above = GetWindow(h, GW_HWNDPREV);
      SetWindowPos(h, above != nullptr ? above : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  return h;
}

static void showForm(Control *c)
{
  registerForm();
  DWORD style = WS_POPUP | WS_CAPTION;
  // The model holds the size of the client area; AdjustWindowRectEx adds the caption and borders,
  // so the controls get all the room the page planned.
  RECT r = {0, 0, c->r.w, c->r.h};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
  int w = r.right - r.left, h = r.bottom - r.top;
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  formWnd = CreateWindowExA(WS_EX_DLGMODALFRAME, formClass, c->caption.c_str(), style, x, y, w, h, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  formControl = c;
  c->native = formWnd;
  ShowWindow(formWnd, SW_SHOW);
}

void guiShow(Control *c)
{
  // A second call changes nothing; guiForget clears native, after which the control can be shown
  // again.
  if (c->native != nullptr) return;
  if (c->kind == GK_FORM) {
    showForm(c);
    return;
  }
  // A GK_FRAME has no window of its own, and other controls cannot exist before the form does.
  if (formWnd == nullptr || c->kind == GK_FRAME) return;
  HWND h = nullptr;
  switch (c->kind) {
  case GK_PANEL: h = child(c, "STATIC", SS_ETCHEDFRAME | WS_GROUP); break;
  case GK_SHAPE: h = child(c, "STATIC", SS_BLACKFRAME | WS_GROUP); break;
  case GK_LABEL:
    h = child(c, "STATIC",
              (c->centred ? SS_CENTER : c->wordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP) | SS_NOPREFIX | WS_GROUP);
    break;
  case GK_PAINTBOX: h = child(c, "STATIC", SS_OWNERDRAW | WS_GROUP); break;
  case GK_BUTTON:
    h = child(c, "BUTTON", (c->isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP | WS_GROUP);
    if (c->isDefault) defaultId = c->id;
    break;
  case GK_RADIO: {
    // The arrow keys move within a run of radio buttons: the first starts
    // the group, the next control that is no radio button ends it.
    auto &sib = c->parent->children;
    auto at = std::find(sib.begin(), sib.end(), c);
    bool first = at == sib.begin() || (*(at - 1))->kind != GK_RADIO;
    h = child(c, "BUTTON", BS_AUTORADIOBUTTON | WS_TABSTOP | (first ? WS_GROUP : 0));
    break;
  }
  // BS_CHECKBOX does not toggle itself on a click. The tick changes when the model sends
  // GC_CHECKED through guiUpdate.
  case GK_CHECK: h = child(c, "BUTTON", BS_CHECKBOX | WS_TABSTOP | WS_GROUP); break;
  case GK_EDIT:
    h = child(c, "EDIT", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP | (c->readOnly ? ES_READONLY : 0), WS_EX_CLIENTEDGE);
    break;
  case GK_MEMO:
    h = child(c, "EDIT", ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_GROUP | (c->readOnly ? ES_READONLY : 0),
              c->border ? WS_EX_CLIENTEDGE : 0);
    SetWindowTextA(h, crlf(c->caption).c_str());
    break;
  case GK_LISTVIEW: {
    // The image list is the program's: every list page shows the icons.
    h = child(c, WC_LISTVIEWA,
              LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | LVS_SHAREIMAGELISTS | WS_TABSTOP | WS_GROUP |
                  (c->multiSelect ? 0 : LVS_SINGLESEL),
              WS_EX_CLIENTEDGE);
    SendMessageA(h, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    SendMessageA(h, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)listImages);
    for (size_t i = 0; i < c->columns.size(); i++) {
      const GuiColumn &col = c->columns[i];
      LVCOLUMNA lc = {};
      lc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      lc.fmt = col.align == GA_CENTRE ? LVCFMT_CENTER : col.align == GA_RIGHT ? LVCFMT_RIGHT : LVCFMT_LEFT;
      lc.cx = col.width > 0 ? col.width : 60;
      lc.pszText = const_cast<char *>(col.caption.c_str());
      SendMessageA(h, LVM_INSERTCOLUMNA, i, (LPARAM)&lc);
    }
    // Set here already, because fillRows, showSelection and fitColumns take the window from the
    // control.
    c->native = h;
    quiet++;
    fillRows(c);
    showSelection(c);
    quiet--;
    fitColumns(c);
    break;
  }
  case GK_PROGRESS:
    h = child(c, PROGRESS_CLASSA, WS_GROUP);
    // The range comes before the position: under the control's default range of 0 to 100, a
    // position of 250 would be cut to 100.
    SendMessageA(h, PBM_SETRANGE32, c->minimum, c->maximum);
    SendMessageA(h, PBM_SETPOS, c->position, 0);
    break;
  case GK_SPIN: {
    GuiRect r = c->formRect();
    h = child(c, "EDIT", ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE);
    // The arrows are a second child of the form under their own id, nativeUpDown, so enabling and
    // destroying must handle both windows.
    HWND ud = CreateWindowExA(0, UPDOWN_CLASSA, "",
                              WS_CHILD | WS_VISIBLE | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_NOTHOUSANDS,
                              r.x + r.w, r.y, 16, r.h, formWnd, (HMENU)(INT_PTR)c->nativeUpDown,
                              GetModuleHandleA(nullptr), nullptr);
    quiet++;
    SendMessageA(ud, UDM_SETBUDDY, (WPARAM)h, 0);
    // The buddy and the range must be set before the position, which is limited to the range and
    // written into the buddy as text.
    SendMessageA(ud, UDM_SETRANGE32, c->minimum, c->maximum);
    UDACCEL acc = {0, (UINT)c->step};
    SendMessageA(ud, UDM_SETACCEL, 1, (LPARAM)&acc);
    SendMessageA(ud, UDM_SETPOS32, 0, c->position);
    quiet--;
    EnableWindow(ud, c->enabled);
    break;
  }
  default: break;
  }
  if (h == nullptr) return;
  c->native = h;
  if (c->kind == GK_RADIO || c->kind == GK_CHECK) SendMessageA(h, BM_SETCHECK, c->checked ? BST_CHECKED : 0, 0);
  EnableWindow(h, c->enabled);
  // Entered last, so notifications sent while the window is being built find no control and raise
  // no user event.
  byId[c->id] = c;
}

void guiForget(Control *c)
{
  if (c->native == nullptr) return;
  auto it = byId.find(c->id);
  // The id may meanwhile belong to another control, whose entry must stay.
  if (it != byId.end() && it->second == c) byId.erase(it);
  if (c->kind == GK_SPIN) {
    // The arrows are no child of the edit field and would outlive it. They are looked up through
    // formWnd, so this comes before formWnd is cleared.
    HWND ud = GetDlgItem(formWnd, c->nativeUpDown);
    if (ud != nullptr) DestroyWindow(ud);
  }
  // Destroying the form destroys its child windows too, so a control forgotten afterwards may hold
  // a dead handle. The rectangle has to be read while the window still exists.
  if (IsWindow(hwndOf(c))) {
    RECT rc;
    GetWindowRect(hwndOf(c), &rc);
    DestroyWindow(hwndOf(c));
    // The panel paints only its frame: what lay under the control is
    // painted afresh, the form's background first.
    if (c != formControl && formWnd != nullptr) {
      // GetWindowRect gives screen coordinates, while RedrawWindow expects those of the form's
      // client area.
      MapWindowPoints(nullptr, formWnd, reinterpret_cast<POINT *>(&rc), 2);
      RedrawWindow(formWnd, &rc, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
  }
  if (c == formControl) {
    formControl = nullptr;
    formWnd = nullptr;
  }
  c->native = nullptr;
}

void guiUpdate(Control *c, GuiChange what)
{
  HWND h = hwndOf(c);
  // A control without a window needs no update: guiShow reads the current model when it creates
  // one.
  if (h == nullptr) return;
  quiet++;
  switch (what) {
  case GC_TEXT:
    // A paint box shows no text; it is redrawn instead, which brings WM_DRAWITEM and with it the
    // current picture.
    if (c->kind == GK_PAINTBOX) InvalidateRect(h, nullptr, TRUE);
    else SetWindowTextA(h, (c->kind == GK_MEMO ? crlf(c->caption) : c->caption).c_str());
    break;
  case GC_ENABLED:
    // Done before the window is disabled, since a disabled window that keeps the focus would leave
    // the keyboard without a target.
    if (!c->enabled && GetFocus() == h) {
      // The focus goes on to the default button, or else the next control.
      HWND def = defaultId != 0 ? GetDlgItem(formWnd, defaultId) : nullptr;
      HWND to = def != nullptr && def != h && IsWindowEnabled(def) ? def : GetNextDlgTabItem(formWnd, h, FALSE);
      if (to != nullptr && to != h) SetFocus(to);
    }
    EnableWindow(h, c->enabled);
    if (c->kind == GK_SPIN) EnableWindow(GetDlgItem(formWnd, c->nativeUpDown), c->enabled);
    break;
  case GC_CHECKED: SendMessageA(h, BM_SETCHECK, c->checked ? BST_CHECKED : 0, 0); break;
  case GC_ROWS:
    // Refilling drops the selection, so showSelection has to follow and restore it from the model.
    fillRows(c);
    showSelection(c);
    break;
  case GC_SELECTION: showSelection(c); break;
  case GC_POSITION:
    if (c->kind == GK_PROGRESS) SendMessageA(h, PBM_SETPOS, c->position, 0);
    break;
  case GC_VISIBLE: ShowWindow(h, SW_SHOW); break;
  case GC_BOUNDS:
    if (c->kind == GK_FORM) {
      // The form keeps its centre.
      RECT now, want = {0, 0, c->r.w, c->r.h};
      GetWindowRect(h, &now);
      AdjustWindowRectEx(&want, (DWORD)GetWindowLongA(h, GWL_STYLE), FALSE, (DWORD)GetWindowLongA(h, GWL_EXSTYLE));
      int w = want.right - want.left, ht = want.bottom - want.top;
      // Half the sum of the old edges is the old centre. A window from 100 to 500 that shrinks to
      // 300 starts at (600 - 300) / 2 = 150 and ends at 450.
      int x = (now.left + now.right - w) / 2, y = (now.top + now.bottom - ht) / 2;
      SetWindowPos(h, nullptr, x, y, w, ht, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
      GuiRect r = c->formRect();
      MoveWindow(h, r.x, r.y, r.w, r.h, TRUE);
    }
    // Frames paint only their edges: what lay under the old place is
    // painted afresh.
    RedrawWindow(formWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    break;
  }
  // Each case must reach this line; a return inside the switch would leave user events switched
  // off for good.
  quiet--;
}

void guiMessageBox(Control *owner, const char *text, const char *caption, int icon)
{
  HWND h = owner != nullptr ? static_cast<HWND>(owner->form()->native) : nullptr;
  MessageBoxA(h, text, caption, MB_OK | (icon == GUI_ICON_ERROR ? MB_ICONERROR : MB_ICONINFORMATION));
}

bool guiQuestion(Control *owner, const char *text, const char *caption)
{
  HWND h = owner != nullptr ? static_cast<HWND>(owner->form()->native) : nullptr;
  // The second button, No, is the default, so pressing Enter at once answers false.
  return MessageBoxA(h, text, caption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

bool guiFileDialog(Control *owner, bool save, const char *filter, const char *defExt, std::string &name)
{
  std::string f = filter;
  for (char &ch : f) {
    if (ch == '|') ch = '\0';
  }
  // The dialog wants zero-separated strings closed by two zeros. "Text|*.txt" becomes Text, zero,
  // *.txt, zero, and c_str supplies the final zero.
  f.push_back('\0');
  char buf[MAX_PATH] = {0};
  snprintf(buf, sizeof buf, "%s", name.c_str());
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner != nullptr ? static_cast<HWND>(owner->form()->native) : nullptr;
  ofn.lpstrFilter = f.c_str();
  ofn.lpstrFile = buf;
  ofn.nMaxFile = sizeof buf;
  ofn.lpstrDefExt = defExt;
  ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  // On cancel or failure name keeps its old value.
  if (!(save ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn))) return false;
  name = buf;
  return true;
}

void guiPost(std::function<void()> fn)
{
  auto *p = new std::function<void()>(std::move(fn));
  // Once posted, the function belongs to formProc. If there is no form or the post fails, it is
  // deleted here and never runs.
  if (formWnd == nullptr || !PostMessageA(formWnd, WM_GUIPOST, 0, (LPARAM)p)) delete p;
}

void guiFocus(Control *c)
{
  HWND h = c != nullptr ? hwndOf(c) : nullptr;
  if (h == nullptr) return;
  SetFocus(h);
  // SetFocus called directly sends no WM_NEXTDLGCTL, so the default button's look is brought up to
  // date here.
  markDefault();
}

int guiRun(Control *)
{
  MSG msg;
  // GetMessageA gives 0 for the quit message and -1 for an error; both end the loop.
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    // A message handled here as dialog input, such as Tab or Enter, must not be dispatched a
    // second time.
    if (formWnd != nullptr && IsDialogMessageA(formWnd, &msg)) {
      if (msg.message == WM_KEYDOWN && msg.wParam == VK_TAB) markDefault();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return (int)msg.wParam;
}

void guiQuit(int code)
{
  PostQuitMessage(code);
}

std::string guiProgramPath()
{
  char buf[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A result that fills the buffer means the path was cut, so an empty string is returned instead
  // of part of a path.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

unsigned guiUserLanguageId()
{
  return GetUserDefaultLangID();
}

bool guiFullPath(const std::string &name, unsigned limit, std::string &full)
{
  if (name.empty()) return false;
  std::string buf(limit, '\0');
  DWORD n = GetFullPathNameA(name.c_str(), limit, buf.data(), nullptr);
  // When the buffer is too small, the result is the size needed, zero included. With a limit of
  // 260, paths of up to 259 characters pass; on failure full stays unchanged.
  if (n == 0 || n >= limit) return false;
  full.assign(buf.c_str(), n);
  return true;
}

void guiSleep(int ms)
{
  Sleep((DWORD)ms);
}

void guiExit(int code)
{
  exit(code);
}
