// The workers that code and decode image records in parallel, as a ring of
// slots that streams: one thread fills the slots in turn, the workers run
// the jobs of every filled slot in any order, and one thread takes the
// worked slots back in their order and frees each once it is used. No stage
// waits for a whole batch: the producer waits only when every slot is in
// use, the consumer only for its oldest slot. Results are used in slot
// order, so a file is the same for any number of workers.
#pragma once
#include "engine/core/zrv.h"
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Workers of this run: ZARVO_WORKERS when set (1..64), else one per core the
// process may run on.
u32 zrvImgWorkers(void);

class ImgRing {
public:
  // work(slot, job, worker): job 0..jobs-1 of a published slot.
  using Work = std::function<void(u32, u32, u32)>;
  ImgRing(u32 workers, u32 slots, Work work);
  ~ImgRing();
  ImgRing(const ImgRing &) = delete;
  ImgRing &operator=(const ImgRing &) = delete;

  u32 workers() const { return (u32)threads_.size(); }

  // Producer. The slot to fill next; waits while every slot is in use
  // (unless !wait). False when stopped, or full without waiting.
  bool take(u32 *slot, bool wait);
  // The slot taken is filled with `jobs` jobs.
  void publish(u32 jobs);
  // Nothing more will be published.
  void close();
  // Waits until every published slot is released (or the ring stopped).
  void waitIdle();
  // Published slots that no worker has started yet.
  u32 queued();

  // Consumer. The oldest published slot not yet taken, once its jobs are
  // done; false at the end (closed, nothing left), when stopped, or when
  // not ready without waiting.
  bool next(u32 *slot, bool wait);
  // Whether a published slot waits to be taken by next().
  bool pending();
  // The oldest slot taken by next() is free again.
  void release();
  // Forgets the slots published but not taken by next(), once their jobs
  // are done: the producer fills them again from there.
  void drop();

  // Ends all waiting: take() and next() answer false from now on.
  void stop();
  // As new, with this work: no job starts from here on, jobs under way end
  // first, and what was published is forgotten. The producer and consumer
  // calls are done; the threads stay for the next walk.
  void reset(Work work);

private:
  void loop(u32 worker);
  bool oldestDone() const;
  bool idleJobs() const;

  static constexpr u32 kWakeRun = 4;     // done slots that wake the consumer

  u32 size_;
  Work work_;
  std::mutex m_;
  std::condition_variable job_, done_, free_;
  std::vector<u32> jobs_, left_;     // per slot: jobs published, not yet done
  u64 head_ = 0;                     // slots published
  u64 taken_ = 0;                    // taken by next()
  u64 released_ = 0;                 // released
  u64 wslot_ = 0;                    // the slot and job the workers run next
  u32 wjob_ = 0;
  u32 running_ = 0;                  // jobs under way
  bool closed_ = false, stop_ = false, quit_ = false;
  u32 waitJob_ = 0;                  // threads waiting, so that nobody is woken in vain
  // Each is set while its one waiter sleeps: the consumer in next() and
  // the thread in drop() on done_, the producer on free_. Flags, not
  // counts: they hold only while no two threads wait for the same thing at
  // once; a second such waiter would need a count, or it may never wake.
  bool waitNext_ = false, waitIdle_ = false, waitFree_ = false;
  std::vector<std::thread> threads_;
};
