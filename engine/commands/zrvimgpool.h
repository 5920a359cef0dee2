// The workers that code and decode image records in parallel. The caller
// hands out a batch of jobs, may do other work (read the next batch), and
// then waits, working on the batch itself; results are used in job order,
// so a file is the same for any number of workers.
#pragma once
#include "zrv.h"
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
  bool take(u32 *job);
  void loop(u32 worker);

  u32 count_;
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, idle_;
  std::function<void(u32, u32)> fn_;
  u32 jobs_ = 0, next_ = 0, busy_ = 0, done_ = 0;
  u64 batch_ = 0;
  bool stop_ = false;
};
