// A few worker threads that take numbered jobs, and the jobs' results taken back in the order
// the jobs were given, whatever order the workers finish them in. Fixed storage: no more than
// kMaxWorkers threads, and one slot a worker for a job's input and result, which the caller
// keeps (this class only says which slot is whose when). The system's threads and locks are in
// posix/ and windows/; the order of the jobs in threads.cpp.
//
// The tool's code is built without the guards a C++ runtime puts around static objects in
// functions (-fno-threadsafe-statics, as it links no such runtime), so a job must reach no
// static object that is made at run time, and write no state that another thread reads
// without the order these calls give: a result is the caller's once waitOldest() returns it.
// The workers take no ending signal (an interrupt, a termination, a hang-up): the thread
// that starts them does, so that its handler runs where the run's state is.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t kMaxWorkers = 8;

// A job: the one in slot (0 to slots() - 1) of context, whose input the caller put there.
using JobFunction = void (*)(void* context, int32_t slot);

class OrderedJobs {
 public:
  // Room for the system's lock, its two conditions and the threads' handles.
  static constexpr size_t kSystemStateSize = 384;

  OrderedJobs() = default;
  // Stops the workers where start() left them running (see stop()).
  ~OrderedJobs();
  OrderedJobs(const OrderedJobs&) = delete;
  OrderedJobs& operator=(const OrderedJobs&) = delete;

  // Starts workers threads (at most kMaxWorkers) that run job on the slots given them. With 0
  // no thread starts: post() runs each job itself, on the caller's thread. 0, or the errno of
  // a thread or lock the system would not give (none is left running then; EINVAL: a number
  // of workers out of range, or the jobs started already).
  int start(int32_t workers, JobFunction job, void* context);
  int32_t workers() const { return workers_; }
  // The jobs that may be given before the oldest is taken back: one a worker, one with none.
  int32_t slots() const { return slots_; }

  // Every slot holds a job not taken back: take back the oldest before giving another.
  bool full() const { return given_ - takenBack_ >= slots_; }
  // No job given is waiting to be taken back.
  bool empty() const { return given_ == takenBack_; }
  // The slot the next job goes in: fill its input, then post(). Only where !full().
  int32_t nextSlot() const { return static_cast<int32_t>(given_ % slots_); }
  // Gives the job in nextSlot() to the workers, or, with none, runs it now.
  void post();
  // Waits until the oldest job not taken back is done, and returns its slot, whose result is
  // the caller's until takeBack(). Only where !empty().
  int32_t waitOldest();
  // The oldest job's slot is free for another.
  void takeBack();

  // The workers end once their jobs in hand are done; jobs given but not begun are dropped,
  // and every slot is free again. Returns once every thread has ended. Safe to call twice;
  // start() may follow.
  void stop();

  // A worker's loop: takes the next job given, in order, until stop(). The system's thread
  // entry calls it; nothing else does.
  void serveJobs();

 private:
  // The system's calls (posix/threads.cpp, windows/threads.cpp).
  int openSystem();  // the lock and conditions: 0 or the errno
  void closeSystem();
  int startThread(int32_t worker);  // 0 or the errno
  void joinThread(int32_t worker);
  void lock();
  void unlock();
  void waitForJob();   // the lock held: waits for post() or stop()
  void waitForDone();  // the lock held: waits for a job's end
  void wakeOneWorker();
  void wakeEveryWorker();
  void wakeCaller();

  JobFunction job_ = nullptr;
  void* context_ = nullptr;
  int32_t workers_ = 0;
  int32_t slots_ = 1;
  int32_t threads_ = 0;  // running
  bool systemOpen_ = false;
  bool stopping_ = false;
  // Jobs counted from the start: given by post(), begun by a worker, taken back by the caller.
  // The slot of job n is n % slots_.
  int64_t given_ = 0;
  int64_t begun_ = 0;
  int64_t takenBack_ = 0;
  bool done_[kMaxWorkers] = {};
  alignas(16) unsigned char system_[kSystemStateSize] = {};
};

// The processors this process may run on (its affinity), at least 1.
int32_t usableProcessors();
