// Events the wizard's threads hand-shake with: a flag under a mutex with a
// condition variable. A post stays until it is reset.
#pragma once

// Each system's body defines the record (myevents.cpp: a mutex, a
// condition variable and the flag; wizard/win/myevents_win.cpp: a Win32
// manual-reset event).
struct myevent;
typedef myevent *HEV;

myevent *myevent_new(void);
int myevent_post(myevent *ev);
int myevent_reset(myevent *ev);
// 0 when ev is null or already posted, 1 when posted during the wait,
// -1 when timeout milliseconds passed first, 0 on any other error.
int myevent_wait(myevent *ev, long timeout);
int myevent_close(myevent **ev);
