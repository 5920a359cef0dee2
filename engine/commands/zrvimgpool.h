// The workers that code and decode image records in parallel. The caller
// hands out a batch of jobs, may do other work (read the next batch, write
// the one before), and then waits, working on the batch itself; results are
// used in job order, so a file is the same for any number of workers.
#pragma once
#include "engine/core/zrv.h"
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Workers of this run: ZARVO_WORKERS when set (1..64), else one per core.
u32 zrvImgWorkers(void);

class ImgPool {
public:
  explicit ImgPool(u32 workers);
  ~ImgPool();
  ImgPool(const ImgPool &) = delete;
  ImgPool &operator=(const ImgPool &) = delete;

  u32 workers() const { return count_; }
  // Starts jobs 0..jobs-1 as fn(job, worker); worker is 0..workers()-1.
  void start(u32 jobs, std::function<void(u32, u32)> fn);
  // Works on the batch until every job of it is done.
  void wait();

private:
  void run(u32 batch, u32 jobs, u32 worker);
  void loop(u32 worker);

  u32 count_;
  std::vector<std::thread> threads_;
  // Jobs are taken without the lock: the batch number (high half) and the
  // next job (low half) in one word, so a late worker cannot take a job of
  // the batch after its own.
  std::atomic<u64> next_{0};
  std::atomic<u32> done_{0};
  std::mutex m_;                 // for sleeping and waking only
  std::condition_variable wake_, idle_;
  std::function<void(u32, u32)> fn_;
  u32 jobs_ = 0, batch_ = 0;
  bool waiting_ = false, stop_ = false;
};
