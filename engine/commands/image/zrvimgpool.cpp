// The image workers: a ring of slots between a producer, the workers and a
// consumer.
#include "engine/commands/image/zrvimgpool.h"
#include "support/qxworker.h"
#include <algorithm>
#include <cstdlib>
#include <system_error>

u32 zrvImgWorkers(void)
{
  const char *env = getenv("ZARVO_WORKERS");
  if (env && *env) {
    char *end = nullptr;
    unsigned long n = strtoul(env, &end, 10);
    if (end && *end == 0 && n >= 1) return n > 64 ? 64 : (u32)n;
  }
  const u32 cores = QxUsableCores();
  return cores > 64 ? 64 : cores;
}

ImgRing::ImgRing(u32 workers, u32 slots, Work work)
    : size_(slots ? slots : 1), work_(std::move(work)), jobs_(size_, 0), left_(size_, 0)
{
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  // A thread that cannot start leaves fewer workers; with none the ring
  // cannot work and its user gives up (workers() == 0).
  try {
    for (u32 w = 0; w < workers; w++) threads_.emplace_back([this, w] { loop(w); });
  } catch (const std::system_error &) {
  }
}

ImgRing::~ImgRing()
{
  {
    std::lock_guard<std::mutex> l(m_);
    quit_ = stop_ = true;
  }
  job_.notify_all();
  done_.notify_all();
  free_.notify_all();
  for (auto &t : threads_) t.join();          // jobs under way end first
}

void ImgRing::loop(u32 worker)
{
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    while (!quit_ && (stop_ || wslot_ == head_)) {
      waitJob_++;
      job_.wait(l);
      waitJob_--;
    }
    if (quit_) return;
    const u32 slot = (u32)(wslot_ % size_);
    const u32 job = wjob_;
    if (job >= jobs_[slot]) {                  // a slot without jobs
      wslot_++;
      wjob_ = 0;
      continue;
    }
    if (++wjob_ == jobs_[slot]) {
      wslot_++;
      wjob_ = 0;
    }
    running_++;
    l.unlock();
    work_(slot, job, worker);
    l.lock();
    running_--;
    // Only who waits for this: the consumer for its oldest slots, or
    // drop() for the last job. A wakeup that finds nothing costs a core.
    const bool slotDone = --left_[slot] == 0;
    if ((waitNext_ && slotDone && oldestDone()) || (waitIdle_ && running_ == 0)) done_.notify_all();
  }
}

bool ImgRing::take(u32 *slot, bool wait)
{
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    if (stop_) return false;
    if (head_ - released_ < size_) {
      *slot = (u32)(head_ % size_);
      return true;
    }
    if (!wait) return false;
    waitFree_ = true;
    free_.wait(l);
    waitFree_ = false;
  }
}

void ImgRing::publish(u32 jobs)
{
  {
    std::lock_guard<std::mutex> l(m_);
    const u32 slot = (u32)(head_ % size_);
    jobs_[slot] = left_[slot] = jobs;
    // a slot without jobs: the workers, when none is behind, need not come by
    if (jobs == 0 && wslot_ == head_) wslot_++;
    // and it is done at once: the consumer may wait for it
    head_++;
    if (jobs == 0 && waitNext_ && oldestDone()) done_.notify_all();
  }
  if (jobs > 1) job_.notify_all();
  else if (jobs == 1) job_.notify_one();
}

void ImgRing::close()
{
  std::lock_guard<std::mutex> l(m_);
  closed_ = true;
  done_.notify_all();
}

void ImgRing::waitIdle()
{
  std::unique_lock<std::mutex> l(m_);
  while (!stop_ && released_ != head_) {
    waitFree_ = true;
    free_.wait(l);
    waitFree_ = false;
  }
}

u32 ImgRing::queued()
{
  std::lock_guard<std::mutex> l(m_);
  return (u32)(head_ - wslot_);
}

bool ImgRing::next(u32 *slot, bool wait)
{
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    if (stop_) return false;
    if (taken_ < head_ && left_[taken_ % size_] == 0) {
      *slot = (u32)(taken_ % size_);
      taken_++;
      return true;
    }
    if (taken_ == head_ && closed_) return false;
    if (!wait) return false;
    waitNext_ = true;
    done_.wait(l);
    waitNext_ = false;
  }
}

bool ImgRing::pending()
{
  std::lock_guard<std::mutex> l(m_);
  return taken_ < head_;
}

void ImgRing::release()
{
  std::lock_guard<std::mutex> l(m_);
  if (released_ < taken_) released_++;
  if (waitFree_) free_.notify_all();
}

// Whether the consumer waiting in next() is woken: when its oldest slots
// are done, a run of them or every one published. Each wakeup costs both
// sides a system call, and a consumer woken for one slot at a time would
// pay it for every slot.
bool ImgRing::oldestDone() const
{
  u64 s = taken_;
  for (u32 k = 0; k < kWakeRun && s < head_; k++, s++) {
    if (left_[s % size_] != 0) return false;
  }
  return s > taken_;
}

// True when no job of a published slot is waiting or under way.
bool ImgRing::idleJobs() const
{
  if (running_ != 0) return false;
  if (stop_) return true;                      // nothing more is started
  if (wslot_ != head_) return false;
  for (u64 s = taken_; s < head_; s++) {
    if (left_[s % size_] != 0) return false;
  }
  return true;
}

void ImgRing::drop()
{
  std::unique_lock<std::mutex> l(m_);
  while (!idleJobs()) {
    waitIdle_ = true;
    done_.wait(l);
    waitIdle_ = false;
  }
  head_ = wslot_ = taken_;
  wjob_ = 0;
  if (waitFree_) free_.notify_all();
}

void ImgRing::reset(Work work)
{
  std::unique_lock<std::mutex> l(m_);
  stop_ = true;
  while (running_ != 0) {
    waitIdle_ = true;
    done_.wait(l);
    waitIdle_ = false;
  }
  work_ = std::move(work);
  head_ = taken_ = released_ = wslot_ = 0;
  wjob_ = 0;
  std::fill(jobs_.begin(), jobs_.end(), 0);
  std::fill(left_.begin(), left_.end(), 0);
  closed_ = stop_ = false;
}

void ImgRing::stop()
{
  {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
  }
  done_.notify_all();
  free_.notify_all();
}
