// The "slt" command's build, Windows body: a worker thread builds the table
// at the lowest priority while the command waits for it; Escape ends the
// waiting, not the build.
#include "engine/slt/zrvslt.h"
#include <process.h>
#include <windows.h>

namespace {

// The stack size committed at the start; the reserve stays the program's
// default (2 MiB), which the bounded directory walks of the modes keep
// within: the deepest, 256 HPFS directory levels, takes about 124 KiB
// (some 480 bytes a level). Chains the disk sets the length of are walked
// in loops, never by recursion.
constexpr unsigned WORKER_STACK = 61440;
constexpr DWORD POLL_MS = 500;

HANDLE worker = nullptr;

bool workerRunning(void)
{
  if (worker == nullptr) return false;
  if (WaitForSingleObject(worker, 0) == WAIT_TIMEOUT) return true;
  CloseHandle(worker);
  worker = nullptr;
  return false;
}

unsigned __stdcall buildInBackground(void *modeInfo)
{
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
  QxIgnoreAbort();
  zrvSlTableCreate(modeInfo);
  return 0;
}

// A command shares the store and the mode's caches with the builder, so it
// waits for the build to end; Escape stops the build instead.
void waitBeforeCommand(void)
{
  if (workerRunning()) {
    QxPrint("\nThe SLT is still being built, waiting for it; <Esc> stops the build ...\n");
    while (workerRunning()) {
      if (QxAbort()) {
        QxCancelAbort();
        zrvSlTableReset();
        QxPrint("SLT build stopped, no table.\n");
      }
      if (worker != nullptr) WaitForSingleObject(worker, POLL_MS);
    }
  }
  zrvSetCommandGate(nullptr);
}

}  // namespace

void zrvSlTableBuild(void *modeInfo)
{
  // a build still running was waited for before this command began
  QxPrint("\nBuilding sector lookup table (SLT) in the background,\n");
  QxPrint("press <Esc> to cancel waiting now (but keep building)\n");
  zrva->sltProgress = 1;
  worker = (HANDLE)_beginthreadex(nullptr, WORKER_STACK, buildInBackground, modeInfo, 0, nullptr);
  if (worker == nullptr) {
    zrvSlTableCreate(modeInfo);         // no thread: the command builds it
    zrva->sltProgress = 0;
    return;
  }
  zrvSetCommandGate(waitBeforeCommand);
  // until the worker ends: a build that could not start leaves no table
  // and never turns ready
  while (workerRunning() && !QxAbort()) WaitForSingleObject(worker, POLL_MS);
  zrva->sltProgress = 0;
  Sleep(200);
  QxPrint("\n");
}
