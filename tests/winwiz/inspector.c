/* Reads and drives the Windows wizard's controls from outside, as a user
   would, for the tests under wine. One command a line on stdin, one answer
   a line on stdout:
     wait                 the form is there ("ok" or "none", up to 20 s)
     text ID | enabled ID | checked ID | pos ID | count ID | selcount ID
     cell ID ROW COL      a list view cell
     select ID ROW 0|1    (de)selects a list view row
     click ID             BM_CLICK (a message box may follow)
     settext ID TEXT      WM_SETTEXT (the rest of the line)
     msgbox               the text of an open message box, or "none"
     msgok                presses its OK button
     msgyes | msgno       presses its Yes or No button
     spinup ID            clicks the upper arrow of an up-down control
     close                WM_CLOSE to the form
     gone                 "yes" once the form has gone (up to 20 s)
     sync                 waits until the wizard has handled what was sent
     key NAME [shift]     a key pressed and let go (tab, enter, up, down,
                          left, right, space) through the system's input
     focus                the id of the control with the keyboard focus
     default ID           1 when the button shows as the default one
     colfit ID            per column of a list view: its width, its header's
                          and its widest cell's text width as the list
                          measures text; then the list's inner width
     icon ID ROW          the colour (RRGGBB) at the middle of a row's icon
   Texts are printed with \r, \n and \t made visible. */
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static HWND form;

static void put(const char *s)
{
  for (; *s; s++) {
    if (*s == '\r') fputs("\\r", stdout);
    else if (*s == '\n') fputs("\\n", stdout);
    else if (*s == '\t') fputs("\\t", stdout);
    else putchar(*s);
  }
  putchar('\n');
  fflush(stdout);
}

static void putInt(long long v)
{
  printf("%lld\n", v);
  fflush(stdout);
}

static HWND item(int id)
{
  return form ? GetDlgItem(form, id) : NULL;
}

static void sync(void)
{
  DWORD_PTR r;
  if (form) SendMessageTimeoutA(form, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &r);
}

static HWND boxFound;
static BOOL CALLBACK findBox(HWND h, LPARAM lp)
{
  char cls[64];
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if ((lp != 0 && pid != (DWORD)lp) || !IsWindowVisible(h)) return TRUE;
  GetClassNameA(h, cls, sizeof cls);
  if (strcmp(cls, "#32770") == 0) {
    boxFound = h;
    return FALSE;
  }
  return TRUE;
}

static HWND messageBox(void)
{
  DWORD pid = 0;
  /* Before the form exists, any message box is the wizard's. */
  if (form) GetWindowThreadProcessId(form, &pid);
  boxFound = NULL;
  EnumWindows(findBox, (LPARAM)pid);
  return boxFound;
}

/* A buffer in the wizard's memory for a message that points to one. */
struct Remote {
  HANDLE p;
  char  *at;
};

static int remoteOpen(HWND h, struct Remote *r, size_t size)
{
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  r->p = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!r->p) return 0;
  r->at = VirtualAllocEx(r->p, NULL, size, MEM_COMMIT, PAGE_READWRITE);
  if (!r->at) {
    CloseHandle(r->p);
    return 0;
  }
  return 1;
}

static void remoteClose(struct Remote *r)
{
  VirtualFreeEx(r->p, r->at, 0, MEM_RELEASE);
  CloseHandle(r->p);
}

/* The width of a text as the list view measures it. */
static int textWidth(HWND lv, const char *text)
{
  struct Remote r;
  if (!remoteOpen(lv, &r, strlen(text) + 1)) return -1;
  WriteProcessMemory(r.p, r.at, text, strlen(text) + 1, NULL);
  int w = (int)SendMessageA(lv, LVM_GETSTRINGWIDTHA, 0, (LPARAM)r.at);
  remoteClose(&r);
  return w;
}

static int listCall(HWND lv, UINT msg, WPARAM wp, LVITEMA *it, char *text, int size);

static void columnFit(HWND lv)
{
  HWND header = (HWND)SendMessageA(lv, LVM_GETHEADER, 0, 0);
  int n = (int)SendMessageA(header, HDM_GETITEMCOUNT, 0, 0);
  int rows = (int)SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0);
  char out[4096] = "";
  for (int c = 0; c < n; c++) {
    char caption[256] = "";
    struct Remote r;
    if (remoteOpen(lv, &r, sizeof(LVCOLUMNA) + sizeof caption)) {
      LVCOLUMNA col = {0};
      col.mask = LVCF_TEXT;
      col.pszText = r.at + sizeof col;
      col.cchTextMax = sizeof caption;
      WriteProcessMemory(r.p, r.at, &col, sizeof col, NULL);
      SendMessageA(lv, LVM_GETCOLUMNA, c, (LPARAM)r.at);
      ReadProcessMemory(r.p, r.at + sizeof col, caption, sizeof caption, NULL);
      remoteClose(&r);
    }
    int head = caption[0] ? textWidth(lv, caption) : 0, widest = 0;
    for (int i = 0; i < rows; i++) {
      char cell[512] = "";
      LVITEMA it = {0};
      it.iSubItem = c;
      listCall(lv, LVM_GETITEMTEXTA, i, &it, cell, sizeof cell);
      int w = cell[0] ? textWidth(lv, cell) : 0;
      if (w > widest) widest = w;
    }
    int width = (int)SendMessageA(lv, LVM_GETCOLUMNWIDTH, c, 0);
    snprintf(out + strlen(out), sizeof out - strlen(out), "%d:%d:%d ", width, head, widest);
  }
  RECT inner;
  GetClientRect(lv, &inner);
  snprintf(out + strlen(out), sizeof out - strlen(out), "%ld", (long)inner.right);
  put(out);
}

static WORD keyOf(const char *name)
{
  static const struct { const char *name; WORD vk; } keys[] = {
      {"tab", VK_TAB}, {"enter", VK_RETURN}, {"up", VK_UP}, {"down", VK_DOWN}, {"left", VK_LEFT},
      {"right", VK_RIGHT}, {"space", VK_SPACE}, {"escape", VK_ESCAPE}};
  for (size_t i = 0; i < sizeof keys / sizeof keys[0]; i++) {
    if (strcmp(keys[i].name, name) == 0) return keys[i].vk;
  }
  return 0;
}

static void pressKey(WORD vk, int shift)
{
  INPUT in[4];
  int n = 0;
  memset(in, 0, sizeof in);
  if (shift) {
    in[n].type = INPUT_KEYBOARD;
    in[n++].ki.wVk = VK_SHIFT;
  }
  in[n].type = INPUT_KEYBOARD;
  in[n++].ki.wVk = vk;
  in[n].type = INPUT_KEYBOARD;
  in[n].ki.wVk = vk;
  in[n++].ki.dwFlags = KEYEVENTF_KEYUP;
  if (shift) {
    in[n].type = INPUT_KEYBOARD;
    in[n].ki.wVk = VK_SHIFT;
    in[n++].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  SendInput(n, in, sizeof in[0]);
}

static HWND focusOf(void)
{
  GUITHREADINFO gi;
  memset(&gi, 0, sizeof gi);
  gi.cbSize = sizeof gi;
  if (!form || !GetGUIThreadInfo(GetWindowThreadProcessId(form, NULL), &gi)) return NULL;
  return gi.hwndFocus;
}

/* List view items live in the wizard's memory: the request goes there. */
static int listCall(HWND lv, UINT msg, WPARAM wp, LVITEMA *it, char *text, int size)
{
  DWORD pid = 0;
  GetWindowThreadProcessId(lv, &pid);
  HANDLE p = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!p) return -1;
  char *remote = VirtualAllocEx(p, NULL, sizeof *it + size, MEM_COMMIT, PAGE_READWRITE);
  if (!remote) {
    CloseHandle(p);
    return -1;
  }
  LVITEMA copy = *it;
  copy.pszText = remote + sizeof copy;
  copy.cchTextMax = size;
  WriteProcessMemory(p, remote, &copy, sizeof copy, NULL);
  LRESULT r = SendMessageA(lv, msg, wp, (LPARAM)remote);
  if (text) ReadProcessMemory(p, remote + sizeof copy, text, size, NULL);
  VirtualFreeEx(p, remote, 0, MEM_RELEASE);
  CloseHandle(p);
  return (int)r;
}

int main(void)
{
  char line[4096];
  setvbuf(stdout, NULL, _IONBF, 0);
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\r\n")] = 0;
    char cmd[32] = "";
    int id = 0, a = 0, b = 0, n = 0;
    sscanf(line, "%31s %d %d %d%n", cmd, &id, &a, &b, &n);
    if (strcmp(cmd, "wait") == 0) {
      for (int i = 0; i < 400 && !(form = FindWindowA("MireloWForm", NULL)); i++) Sleep(50);
      sync();
      put(form ? "ok" : "none");
    } else if (strcmp(cmd, "gone") == 0) {
      int i;
      for (i = 0; i < 400 && form && IsWindow(form); i++) Sleep(50);
      put(form && IsWindow(form) ? "no" : "yes");
    } else if (strcmp(cmd, "sync") == 0) {
      sync();
      put("ok");
    } else if (strcmp(cmd, "text") == 0) {
      char buf[16384] = "";
      SendMessageA(item(id), WM_GETTEXT, sizeof buf, (LPARAM)buf);
      put(buf);
    } else if (strcmp(cmd, "enabled") == 0) {
      putInt(IsWindowEnabled(item(id)) ? 1 : 0);
    } else if (strcmp(cmd, "checked") == 0) {
      putInt(SendMessageA(item(id), BM_GETCHECK, 0, 0) == BST_CHECKED);
    } else if (strcmp(cmd, "pos") == 0) {
      putInt(SendMessageA(item(id), PBM_GETPOS, 0, 0));
    } else if (strcmp(cmd, "count") == 0) {
      putInt(SendMessageA(item(id), LVM_GETITEMCOUNT, 0, 0));
    } else if (strcmp(cmd, "selcount") == 0) {
      putInt(SendMessageA(item(id), LVM_GETSELECTEDCOUNT, 0, 0));
    } else if (strcmp(cmd, "cell") == 0) {
      char buf[512] = "";
      LVITEMA it = {0};
      it.iSubItem = b;
      listCall(item(id), LVM_GETITEMTEXTA, a, &it, buf, sizeof buf);
      put(buf);
    } else if (strcmp(cmd, "select") == 0) {
      LVITEMA it = {0};
      it.stateMask = LVIS_SELECTED;
      it.state = b ? LVIS_SELECTED : 0;
      listCall(item(id), LVM_SETITEMSTATE, a, &it, NULL, 0);
      sync();
      put("ok");
    } else if (strcmp(cmd, "click") == 0) {
      /* Returns when the wizard has handled the click (a message box it
         opens ends the wait after two seconds). */
      DWORD_PTR r;
      SendMessageTimeoutA(item(id), BM_CLICK, 0, 0, SMTO_NORMAL, 2000, &r);
      put("ok");
    } else if (strcmp(cmd, "settext") == 0) {
      const char *t = strchr(line, ' ');
      t = t ? strchr(t + 1, ' ') : NULL;
      DWORD_PTR r;
      SendMessageTimeoutA(item(id), WM_SETTEXT, 0, (LPARAM)(t ? t + 1 : ""), SMTO_NORMAL, 2000, &r);
      put("ok");
    } else if (strcmp(cmd, "msgbox") == 0) {
      HWND box = NULL;
      for (int i = 0; i < (id > 0 ? id / 50 : 1) && !(box = messageBox()); i++) Sleep(50);
      char buf[4096] = "";
      if (box) GetDlgItemTextA(box, 0xFFFF, buf, sizeof buf);
      put(box ? buf : "none");
    } else if (strcmp(cmd, "msgok") == 0) {
      HWND box = messageBox();
      if (box) PostMessageA(box, WM_COMMAND, IDOK, (LPARAM)GetDlgItem(box, IDOK));
      Sleep(100);
      sync();
      put(box ? "ok" : "none");
    } else if (strcmp(cmd, "msgyes") == 0 || strcmp(cmd, "msgno") == 0) {
      HWND box = messageBox();
      int button = strcmp(cmd, "msgyes") == 0 ? IDYES : IDNO;
      if (box) PostMessageA(box, WM_COMMAND, button, (LPARAM)GetDlgItem(box, button));
      Sleep(100);
      sync();
      put(box ? "ok" : "none");
    } else if (strcmp(cmd, "spinup") == 0) {
      /* a click on the upper arrow of an up-down control */
      HWND ud = item(id);
      RECT r;
      GetClientRect(ud, &r);
      LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 4);
      PostMessageA(ud, WM_LBUTTONDOWN, MK_LBUTTON, at);
      PostMessageA(ud, WM_LBUTTONUP, 0, at);
      Sleep(100);
      sync();
      put(ud ? "ok" : "none");
    } else if (strcmp(cmd, "key") == 0) {
      char name[32] = "", mod[32] = "";
      sscanf(line, "%*s %31s %31s", name, mod);
      WORD vk = keyOf(name);
      if (vk) {
        if (form) SetForegroundWindow(form);
        pressKey(vk, strcmp(mod, "shift") == 0);
        /* The keys reach the wizard through its queue: wait until it is idle. */
        Sleep(150);
        sync();
        Sleep(50);
        sync();
      }
      put(vk ? "ok" : "?");
    } else if (strcmp(cmd, "focus") == 0) {
      HWND f = focusOf();
      putInt(f ? GetDlgCtrlID(f) : -1);
    } else if (strcmp(cmd, "default") == 0) {
      putInt((GetWindowLongA(item(id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    } else if (strcmp(cmd, "colfit") == 0) {
      columnFit(item(id));
    } else if (strcmp(cmd, "icon") == 0) {
      HWND lv = item(id);
      RECT r = {0};
      struct Remote rm;
      if (remoteOpen(lv, &rm, sizeof r)) {
        RECT ask = {LVIR_ICON, 0, 0, 0};
        WriteProcessMemory(rm.p, rm.at, &ask, sizeof ask, NULL);
        SendMessageA(lv, LVM_GETITEMRECT, a, (LPARAM)rm.at);
        ReadProcessMemory(rm.p, rm.at, &r, sizeof r, NULL);
        remoteClose(&rm);
      }
      POINT mid = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      ClientToScreen(lv, &mid);
      HDC dc = GetDC(NULL);
      COLORREF c = GetPixel(dc, mid.x, mid.y);
      ReleaseDC(NULL, dc);
      printf("%02X%02X%02X\n", GetRValue(c), GetGValue(c), GetBValue(c));
      fflush(stdout);
    } else if (strcmp(cmd, "close") == 0) {
      PostMessageA(form, WM_CLOSE, 0, 0);
      put("ok");
    } else {
      put("?");
    }
  }
  return 0;
}
