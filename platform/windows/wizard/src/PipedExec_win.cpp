// The Windows body of the child process: an anonymous pipe of which only
// the child's ends are inheritable, and those are closed here right after
// the start, so the reader sees the end of the output when the child ends.
#include "wizard/src/PipedExec.h"
#include "wizard/win/winexec.h"
#include <windows.h>

enum { CHUNK = 256 };

static HANDLE openNul()
{
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

long long runHidden(bool noWait, const char *path, const char *const args[])
{
  std::string line;
  if (!buildCommandLine(path, args, line)) return -1;
  HANDLE nul = openNul();
  if (nul == INVALID_HANDLE_VALUE) return -1;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE, nullptr, nullptr, &si, &pi);
  CloseHandle(nul);
  if (!ok) return -1;
  CloseHandle(pi.hThread);
  if (!noWait) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
  }
  return (long long)(intptr_t)pi.hProcess;
}

PipedExec::PipedExec()
    : pid(-1), phandle(0), breaked(false), status(0), termSignal(0), reaped(false), waited(false), killed(false),
      breakAt(0)
{
  pthread_mutex_init(&lock, nullptr);
}

PipedExec::~PipedExec()
{
  if (pid != -1 && !waited) {
    brk();
    cwait();
  }
  if (phandle != 0) CloseHandle((HANDLE)phandle);
  pthread_mutex_destroy(&lock);
}

int PipedExec::exec(const char *path, const char *const args[])
{
  if (pid != -1) return -1;
  std::string line;
  if (!buildCommandLine(path, args, line)) return -1;
  breaked = false;
  reaped = false;
  waited = false;
  status = 0;
  HANDLE rd = nullptr, wr = nullptr;
  SECURITY_ATTRIBUTES none = {sizeof none, nullptr, FALSE};
  if (!CreatePipe(&rd, &wr, &none, 0)) return -1;
  SetHandleInformation(wr, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HANDLE nul = openNul();
  if (nul == INVALID_HANDLE_VALUE) {
    CloseHandle(rd);
    CloseHandle(wr);
    return -1;
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul;
  si.hStdOutput = wr;
  si.hStdError = wr;
  PROCESS_INFORMATION pi = {};
  BOOL ok = CreateProcessA(path, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  CloseHandle(wr);
  CloseHandle(nul);
  if (!ok) {
    CloseHandle(rd);
    return -1;
  }
  CloseHandle(pi.hThread);
  pid = (intptr_t)pi.hProcess;
  phandle = (intptr_t)rd;
  return (int)(pid & 0x7FFFFFFF);
}

int PipedExec::cwait()
{
  if (pid == -1) return -1;
  if (!waited) {
    HANDLE h = (HANDLE)pid;
    WaitForSingleObject(h, INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(h, &code)) code = 255;
    pthread_mutex_lock(&lock);
    // An exit code whose low byte is 0 (256, ...) is still a failure.
    status = code == 0 ? 0 : (int)((code << 8) & 0xFFFF);
    if (code != 0 && status == 0) status = 0x100;
    CloseHandle(h);
    reaped = true;
    waited = true;
    pthread_mutex_unlock(&lock);
  }
  // An engine that ended with 0 succeeded, even when a cancel came late.
  if (status == 0) return 0;
  return breaked ? (status | 1) : status;
}

bool PipedExec::ended()
{
  pthread_mutex_lock(&lock);
  // Not reaped yet, so the handle is still open.
  bool gone = reaped || WaitForSingleObject((HANDLE)pid, 0) == WAIT_OBJECT_0;
  pthread_mutex_unlock(&lock);
  return gone;
}

// The output ends when the child has ended and the pipe holds nothing more
// of it: a process that inherited the output (one the engine started) may
// keep the pipe open for good, and the run would never end.
int PipedExec::read(char *buf)
{
  enum { IDLE_MS = 50 };
  if (phandle == 0) return 0;
  for (;;) {
    // Looked at before the pipe: what an ended child wrote is in it by then.
    bool gone = pid != -1 && ended();
    DWORD avail = 0;
    if (!PeekNamedPipe((HANDLE)phandle, nullptr, 0, nullptr, &avail, nullptr)) return 0;   // every writer is gone
    if (avail > 0) {
      DWORD n = 0;
      if (!ReadFile((HANDLE)phandle, buf, CHUNK, &n, nullptr)) return 0;
      return (int)n;
    }
    if (gone) return 0;
    Sleep(IDLE_MS);
  }
}

int PipedExec::brk()
{
  pthread_mutex_lock(&lock);
  int rc = -1;
  if (pid != -1 && !reaped) {
    breaked = true;
    rc = TerminateProcess((HANDLE)pid, 1) ? 0 : -1;
  }
  pthread_mutex_unlock(&lock);
  return rc;
}
