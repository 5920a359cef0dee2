// The Windows body of the wizard's events: a manual-reset event, waited
// for with the time-out in milliseconds.
#include "wizard/src/myevents.h"
#include <windows.h>
#include <cstdlib>

// Wraps one Win32 event in a heap block that myevent_new makes and myevent_close frees. Once
// posted, the event stays set for later waits until myevent_reset clears it.
struct myevent {
  HANDLE h;
};

myevent *myevent_new(void)
{
  myevent *ev = static_cast<myevent *>(calloc(1, sizeof(myevent)));
  if (ev == nullptr) return nullptr;
  ev->h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (ev->h == nullptr) {
    free(ev);
    return nullptr;
  }
  return ev;
}

int myevent_post(myevent *ev)
{
  if (ev != nullptr) SetEvent(ev->h);
  return 0;
}

int myevent_reset(myevent *ev)
{
  if (ev != nullptr) ResetEvent(ev->h);
  return 0;
}

int myevent_wait(myevent *ev, long timeout)
{
  // An event already set gives 0 at once; one posted during the wait gives 1, a time-out -1. A
  // negative timeout only polls.
  if (ev == nullptr || WaitForSingleObject(ev->h, 0) == WAIT_OBJECT_0) return 0;
  DWORD r = WaitForSingleObject(ev->h, timeout < 0 ? 0 : (DWORD)timeout);
  return r == WAIT_OBJECT_0 ? 1 : r == WAIT_TIMEOUT ? -1 : 0;
}

int myevent_close(myevent **ev)
{
  if (ev == nullptr || *ev == nullptr) return 0;
  CloseHandle((*ev)->h);
  free(*ev);
  *ev = nullptr;
  return 1;
}
