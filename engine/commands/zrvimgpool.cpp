// The image workers: a fixed set of threads over one batch of jobs at a time.
#include "engine/commands/zrvimgpool.h"
#include <cstdlib>

// Runs numbered jobs on count_ - 1 threads plus the calling thread. start publishes a batch by
// storing its number and job 0 in next_, then wakes the threads; they and wait both take jobs
// through run until the batch is used up. fn_ is called without the lock, so a start must be
// followed by wait before the next start replaces it.
u32 zrvImgWorkers(void)
{
  const char *env = getenv("ZARVO_WORKERS");
  if (env && *env) {
    char *end = nullptr;
    unsigned long n = strtoul(env, &end, 10);
    if (end && *end == 0 && n >= 1) return n > 64 ? 64 : (u32)n;
  }
  unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores > 64 ? 64 : cores;
}

ImgPool::ImgPool(u32 workers) : count_(workers ? workers : 1)
{
  // Worker 0 is the thread that calls wait; with count_ 1 no thread starts and wait does the whole
  // batch.
  for (u32 w = 1; w < count_; w++) threads_.emplace_back([this, w] { loop(w); });
}

ImgPool::~ImgPool()
{
  {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto &t : threads_) t.join();
}

void ImgPool::start(u32 jobs, std::function<void(u32, u32)> fn)
{
  {
    std::lock_guard<std::mutex> l(m_);
    fn_ = std::move(fn);
    jobs_ = jobs;
    batch_++;
    done_.store(0, std::memory_order_relaxed);
    next_.store((u64)batch_ << 32, std::memory_order_release);
  }
  if (jobs > 0) wake_.notify_all();
}

// Takes jobs of `batch` until none is left; the one that finishes the batch
// wakes the caller when it waits.
void ImgPool::run(u32 batch, u32 jobs, u32 worker)
{
  u64 v = next_.load(std::memory_order_acquire);
  for (;;) {
    if ((u32)(v >> 32) != batch || (u32)v >= jobs) return;
    // A failed exchange reloads v, so batch and limit are tested again before the next try.
    if (!next_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) continue;
    fn_((u32)v, worker);
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == jobs) {
      // Taking m_ keeps the notify from falling between the caller's test of done_ and its sleep.
      std::lock_guard<std::mutex> l(m_);
      if (waiting_) idle_.notify_all();
    }
    v = next_.load(std::memory_order_acquire);
  }
}

void ImgPool::loop(u32 worker)
{
  u32 seen = 0;
  for (;;) {
    u32 batch, jobs;
    {
      std::unique_lock<std::mutex> l(m_);
      wake_.wait(l, [&] { return stop_ || batch_ != seen; });
      if (stop_) return;
      seen = batch = batch_;
      jobs = jobs_;
    }
    run(batch, jobs, worker);
  }
}

void ImgPool::wait()
{
  u32 batch, jobs;
  {
    std::lock_guard<std::mutex> l(m_);
    batch = batch_;
    jobs = jobs_;
  }
  run(batch, jobs, 0);
  std::unique_lock<std::mutex> l(m_);
  waiting_ = true;
  idle_.wait(l, [&] { return done_.load(std::memory_order_acquire) == jobs; });
  waiting_ = false;
}
