/*
 * Builds a manual-reset event out of a mutex, a condition variable and a flag. A post sets the
 * flag and wakes all waiters, and a wait that begins after it returns at once until a reset clears
 * the flag. The flag is read and written under the mutex, so no post can slip in between a
 * waiter's check and its sleep.
 */
#include "wizard/src/myevents.h"
#include <pthread.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>

struct myevent {
  pthread_mutex_t mutex;
  pthread_cond_t  event;
  int             posted;
};

myevent *myevent_new(void)
{
  myevent *ev = static_cast<myevent *>(calloc(1, sizeof(myevent)));
  if (ev == nullptr) return nullptr;
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The deadline is taken on the monotonic clock: a clock change does not
  // stretch or cut a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  if (pthread_mutex_init(&ev->mutex, nullptr) != 0) {
    free(ev);
    return nullptr;
  }
  if (pthread_cond_init(&ev->event, &attr) != 0) {
    pthread_mutex_destroy(&ev->mutex);
    free(ev);
    return nullptr;
  }
  pthread_condattr_destroy(&attr);
  return ev;
}

int myevent_post(myevent *ev)
{
  if (ev == nullptr) return 0;
  pthread_mutex_lock(&ev->mutex);
  ev->posted = 1;
  pthread_cond_broadcast(&ev->event);
  pthread_mutex_unlock(&ev->mutex);
  return 0;
}

int myevent_reset(myevent *ev)
{
  if (ev == nullptr) return 0;
  pthread_mutex_lock(&ev->mutex);
  ev->posted = 0;
  pthread_mutex_unlock(&ev->mutex);
  return 0;
}

int myevent_wait(myevent *ev, long timeout)
{
  if (ev == nullptr) return 0;
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  // The deadline is absolute and its nanoseconds must stay below one second: 2500 ms from 10 s
  // 700000000 ns gives 12 s 1200000000 ns, carried to 13 s 200000000 ns.
  until.tv_sec += timeout / 1000;
  until.tv_nsec += (timeout % 1000) * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&ev->mutex);
  int result = ev->posted ? 0 : 1;
  // A wake-up without a post (spurious, or a broadcast of another kind) waits on.
  while (!ev->posted) {
    int rc = pthread_cond_timedwait(&ev->event, &ev->mutex, &until);
    if (rc == ETIMEDOUT) {
      // The mutex is held again here, so a post that came in just as the time ran out still
      // counts.
      result = ev->posted ? 1 : -1;
      break;
    }
    if (rc != 0) {
      result = 0;
      break;
    }
  }
  pthread_mutex_unlock(&ev->mutex);
  return result;
}

// No thread may still be waiting on the event. The caller's pointer is cleared, so a second close
// returns 0.
int myevent_close(myevent **ev)
{
  if (ev == nullptr || *ev == nullptr) return 0;
  pthread_cond_destroy(&(*ev)->event);
  pthread_mutex_destroy(&(*ev)->mutex);
  free(*ev);
  *ev = nullptr;
  return 1;
}
