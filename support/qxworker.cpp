// A thread that runs one job at a time beside its owner.
#include "support/qxworker.h"

QxWorker::QxWorker()
{
  try {
    t_ = std::thread([this] { loop(); });
  } catch (...) {
    // no thread: post() runs each job itself
  }
}

QxWorker::~QxWorker()
{
  if (!t_.joinable()) return;
  {
    std::lock_guard<std::mutex> l(m_);
    quit_ = true;
  }
  cv_.notify_all();
  t_.join();                         // a job still running ends first
}

void QxWorker::post(std::function<s64()> job)
{
  if (!t_.joinable()) {
    result_ = job();
    return;
  }
  {
    std::lock_guard<std::mutex> l(m_);
    job_ = std::move(job);
    posted_ = busy_ = true;
  }
  cv_.notify_all();
}

s64 QxWorker::wait()
{
  std::unique_lock<std::mutex> l(m_);
  cv_.wait(l, [this] { return !busy_; });
  return result_;
}

void QxWorker::loop()
{
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    cv_.wait(l, [this] { return posted_ || quit_; });
    if (quit_ && !posted_) return;
    posted_ = false;
    std::function<s64()> job = std::move(job_);
    l.unlock();
    s64 r = job();
    l.lock();
    result_ = r;
    busy_ = false;
    cv_.notify_all();
  }
}
