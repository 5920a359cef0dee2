// The image workers: a fixed set of threads over one batch of jobs at a time.
#include "zrvimgpool.h"
#include <cstdlib>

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
    next_ = 0;
    done_ = 0;
    batch_++;
  }
  wake_.notify_all();
}

bool ImgPool::take(u32 *job)
{
  if (next_ >= jobs_) return false;
  *job = next_++;
  busy_++;
  return true;
}

void ImgPool::loop(u32 worker)
{
  std::unique_lock<std::mutex> l(m_);
  u64 seen = 0;
  for (;;) {
    wake_.wait(l, [&] { return stop_ || (batch_ != seen && next_ < jobs_); });
    if (stop_) return;
    u32 job;
    while (take(&job)) {
      l.unlock();
      fn_(job, worker);
      l.lock();
      busy_--;
      done_++;
    }
    seen = batch_;
    if (done_ == jobs_) idle_.notify_all();
  }
}

void ImgPool::wait()
{
  std::unique_lock<std::mutex> l(m_);
  u32 job;
  while (take(&job)) {
    l.unlock();
    fn_(job, 0);
    l.lock();
    busy_--;
    done_++;
  }
  idle_.wait(l, [&] { return done_ == jobs_; });
}
