// One thread beside the caller that runs one job at a time: post() hands it
// a job, wait() gives the job's result. A bulk command reads (or searches)
// the next buffer there while it works on the current one. When the thread
// cannot be started, post() runs the job itself.
#pragma once
#include "support/qxtypes.h"
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The processors this process may run on (its affinity, which a user or a
// container may narrow), at least 1: what "one per core" counts.
u32 QxUsableCores(void);

class QxWorker {
public:
  QxWorker();
  ~QxWorker();
  QxWorker(const QxWorker &) = delete;
  QxWorker &operator=(const QxWorker &) = delete;

  void post(std::function<s64()> job);
  s64 wait();                        // the result of the job last posted (0 when none)

private:
  void loop();

  std::mutex m_;
  std::condition_variable cv_;
  std::function<s64()> job_;
  bool posted_ = false, busy_ = false, quit_ = false;
  s64 result_ = 0;
  std::thread t_;                    // last: starts when the rest is ready
};
