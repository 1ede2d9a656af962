// The order of the jobs, the same on both systems: the caller gives jobs one after another,
// each worker begins the oldest not begun, and the caller takes them back oldest first.
#include "platform/threads.h"

#include <cerrno>

// Jobs are numbered by three counters, given_, begun_ and takenBack_, and share a ring of slots.
// The caller's thread posts, waits and takes back, while workers loop in serveJobs(), with the
// lock ordering what they share. With no workers, post() runs the job itself and nothing is
// locked.
OrderedJobs::~OrderedJobs() {
  stop();
}

int OrderedJobs::start(int32_t workers, JobFunction job, void* context) {
  if (workers < 0 || workers > kMaxWorkers || job == nullptr || systemOpen_ || job_ != nullptr) {
    return EINVAL;
  }
  job_ = job;
  context_ = context;
  workers_ = workers;
  slots_ = workers > 0 ? workers : 1;
  given_ = 0;
  begun_ = 0;
  takenBack_ = 0;
  stopping_ = false;
  for (bool& done : done_) {
    done = false;
  }
  if (workers == 0) {
    return 0;
  }
  const int opened = openSystem();
  if (opened != 0) {
    job_ = nullptr;
    workers_ = 0;
    slots_ = 1;
    return opened;
  }
  systemOpen_ = true;
  for (int32_t worker = 0; worker < workers; ++worker) {
    const int started = startThread(worker);
    if (started != 0) {
      stop();
      return started;
    }
    // Counted only once the thread exists, so that stop() after a failed start joins just those
    // made.
    ++threads_;
  }
  return 0;
}

void OrderedJobs::post() {
  // With 3 workers, job 4 goes in slot 4 % 3 = 1, which job 1 must have left.
  const auto slot = static_cast<int32_t>(given_ % slots_);
  if (workers_ == 0) {
    ++given_;
    job_(context_, slot);
    done_[slot] = true;
    return;
  }
  lock();
  ++given_;
  wakeOneWorker();
  unlock();
}

int32_t OrderedJobs::waitOldest() {
  const auto slot = static_cast<int32_t>(takenBack_ % slots_);
  if (workers_ == 0) {
    return slot;
  }
  lock();
  // Checked again after each wake, which may be spurious or for another slot's job.
  while (!done_[slot]) {
    waitForDone();
  }
  unlock();
  return slot;
}

void OrderedJobs::takeBack() {
  const auto slot = static_cast<int32_t>(takenBack_ % slots_);
  if (workers_ == 0) {
    done_[slot] = false;
    ++takenBack_;
    return;
  }
  lock();
  done_[slot] = false;
  ++takenBack_;
  unlock();
}

void OrderedJobs::serveJobs() {
  lock();
  for (;;) {
    while (!stopping_ && begun_ == given_) {
      waitForJob();
    }
    if (stopping_) {
      break;
    }
    const auto slot = static_cast<int32_t>(begun_ % slots_);
    // Moved on before the lock is let go, so that no other worker takes the same job while this
    // one runs.
    ++begun_;
    unlock();
    job_(context_, slot);
    lock();
    done_[slot] = true;
    wakeCaller();
  }
  unlock();
}

void OrderedJobs::stop() {
  if (systemOpen_) {
    lock();
    stopping_ = true;
    wakeEveryWorker();
    // Let go before the joins: a waiting worker needs the lock to see stopping_ and leave.
    unlock();
    for (int32_t worker = 0; worker < threads_; ++worker) {
      joinThread(worker);
    }
    threads_ = 0;
    closeSystem();
    systemOpen_ = false;
  }
  job_ = nullptr;
  context_ = nullptr;
  workers_ = 0;
  slots_ = 1;
  given_ = 0;
  begun_ = 0;
  takenBack_ = 0;
  stopping_ = false;
  for (bool& done : done_) {
    done = false;
  }
}
