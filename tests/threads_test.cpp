/*
 * Drives OrderedJobs through its calling protocol: the caller fills the context's element for
 * nextSlot(), calls post(), and later reads the result between waitOldest() and takeBack(), oldest
 * job first. The job functions and the caller share a context of arrays indexed by slot, so jobs
 * that run at once touch different elements. The tests run this with no workers up to kMaxWorkers,
 * and cover stopping, starting again, refused starts, hashing in parallel and, on POSIX, the
 * workers' signal masks.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/hashing.h"

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace {

// Each slot's input is a job number; its result, the number's square, and how long the job
// took stands in for the varying cost of reading and hashing an image.
struct Squares {
  // These arrays need no lock: the caller writes a slot's input before post() and reads its result
  // after waitOldest(). They are sized for the most workers that start() accepts.
  int64_t input[kMaxWorkers] = {};
  int64_t result[kMaxWorkers] = {};
  int32_t delayMicroseconds[kMaxWorkers] = {};
  // The counters belong to no slot and are changed by several workers at once, so they are atomic.
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> mostRunning{0};
  std::atomic<int32_t> ran{0};
};

// Counts itself in, records how many run together, sleeps for the slot's delay and then stores the
// square. The count goes down last, so running is 0 only when no job is inside.
void square(void* context, int32_t slot) {
  auto& squares = *static_cast<Squares*>(context);
  const int32_t now = ++squares.running;
  int32_t most = squares.mostRunning.load();
  // Raises the maximum without a lock. A failed exchange loads the current value into most: with
  // now 3 and most 2, if another worker stores 4 first, most becomes 4 and the loop ends without
  // lowering it.
  while (now > most && !squares.mostRunning.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::microseconds(squares.delayMicroseconds[slot]));
  squares.result[slot] = squares.input[slot] * squares.input[slot];
  ++squares.ran;
  --squares.running;
}

// Gives jobs 0 to count - 1 with random delays, and returns the results in the order taken.
std::vector<int64_t> runSquares(OrderedJobs& jobs, Squares& squares, int64_t count, uint32_t seed) {
  // The generator gives the same sequence for a seed on every platform, so the delays of a run can
  // be repeated.
  std::mt19937 random(seed);
  std::vector<int64_t> taken;
  auto takeOldest = [&] {
    const int32_t slot = jobs.waitOldest();
    // The result is copied before takeBack(), which frees the slot for a later job to overwrite.
    taken.push_back(squares.result[slot]);
    jobs.takeBack();
  };
  for (int64_t job = 0; job < count; ++job) {
    // A job needs a free slot, so when all are in use the oldest is taken first. This keeps the
    // slots busy while the results still leave in the order given.
    if (jobs.full()) {
      takeOldest();
    }
    const int32_t slot = jobs.nextSlot();
    squares.input[slot] = job;
    // From 0 to 1999 microseconds, so a later job can well end before an earlier one.
    squares.delayMicroseconds[slot] = static_cast<int32_t>(random() % 2000);
    jobs.post();
  }
  // The last jobs are still in their slots when the giving ends.
  while (!jobs.empty()) {
    takeOldest();
  }
  return taken;
}

TEST(OrderedJobs, ResultsComeBackInTheOrderGivenWhateverOrderTheWorkersEndIn) {
  for (const int32_t workers : {0, 1, 2, 3, 8}) {
    OrderedJobs jobs;
    Squares squares;
    ASSERT_EQ(jobs.start(workers, square, &squares), 0) << workers;
    // There is a slot for each worker, and a single one when there are none.
    EXPECT_EQ(jobs.slots(), workers > 0 ? workers : 1);
    const std::vector<int64_t> taken = runSquares(jobs, squares, 200, 7U + workers);
    ASSERT_EQ(taken.size(), 200U);
    for (int64_t job = 0; job < 200; ++job) {
      EXPECT_EQ(taken[job], job * job) << workers << " workers, job " << job;
    }
    EXPECT_LE(squares.mostRunning.load(), workers > 0 ? workers : 1);
    if (workers > 1) {
      EXPECT_GT(squares.mostRunning.load(), 1) << "the workers ran one at a time";
    }
    jobs.stop();
  }
}

TEST(OrderedJobs, WithNoWorkerEachJobRunsOnTheCallersThreadAtItsPost) {
  OrderedJobs jobs;
  struct Context {
    std::thread::id ranOn;
    int32_t runs = 0;
  } context;
  // The lambda captures nothing, so it converts to the plain function pointer that start() takes;
  // its state comes through the context pointer.
  auto job = [](void* data, int32_t slot) {
    auto& ran = *static_cast<Context*>(data);
    ran.ranOn = std::this_thread::get_id();
    ++ran.runs;
    EXPECT_EQ(slot, 0);
  };
  ASSERT_EQ(jobs.start(0, job, &context), 0);
  jobs.post();
  EXPECT_EQ(context.runs, 1) << "the job ran at its post";
  EXPECT_EQ(context.ranOn, std::this_thread::get_id());
  // The only slot stays in use until takeBack(), even though its job has already run.
  EXPECT_TRUE(jobs.full());
  EXPECT_EQ(jobs.waitOldest(), 0);
  jobs.takeBack();
  EXPECT_TRUE(jobs.empty());
}

TEST(OrderedJobs, AStopDropsTheJobsNotBegunAndEndsEveryWorker) {
  OrderedJobs jobs;
  Squares squares;
  ASSERT_EQ(jobs.start(4, square, &squares), 0);
  for (int32_t job = 0; job < 4; ++job) {
    const int32_t slot = jobs.nextSlot();
    squares.input[slot] = job;
    // At 20 ms each, the jobs are likely to be unfinished when stop() is called.
    squares.delayMicroseconds[slot] = 20000;
    jobs.post();
  }
  EXPECT_TRUE(jobs.full());
  jobs.stop();  // the workers end; whatever they held is done, nothing is begun after
  // How many jobs had begun depends on scheduling, so only the upper bound of 4 can be checked.
  const int32_t ran = squares.ran.load();
  EXPECT_LE(ran, 4);
  EXPECT_EQ(squares.running.load(), 0);
  EXPECT_TRUE(jobs.empty());
  EXPECT_EQ(jobs.workers(), 0);
  jobs.stop();  // twice is harmless
  // And the jobs start again.
  ASSERT_EQ(jobs.start(2, square, &squares), 0);
  const std::vector<int64_t> taken = runSquares(jobs, squares, 10, 3);
  ASSERT_EQ(taken.size(), 10U);
  EXPECT_EQ(taken[9], 81);
}

TEST(OrderedJobs, ANumberOfWorkersOutOfRangeOrASecondStartIsRefused) {
  OrderedJobs jobs;
  Squares squares;
  EXPECT_EQ(jobs.start(-1, square, &squares), EINVAL);
  EXPECT_EQ(jobs.start(kMaxWorkers + 1, square, &squares), EINVAL);
  EXPECT_EQ(jobs.start(2, nullptr, &squares), EINVAL);
  // The refused starts leave the object unstarted, so a valid start still succeeds.
  ASSERT_EQ(jobs.start(kMaxWorkers, square, &squares), 0);
  EXPECT_EQ(jobs.start(1, square, &squares), EINVAL);
  EXPECT_EQ(jobs.workers(), kMaxWorkers);
}

// The workers hash at once, as the records' digests are made: every digest as one thread gives.
TEST(OrderedJobs, WorkersHashAtOnceAndGiveTheDigestsOfOneThread) {
  struct Areas {
    std::vector<uint8_t> bytes[kMaxWorkers];
    char sha1[kMaxWorkers][kSha1HexSize] = {};
    int error[kMaxWorkers] = {};
  } areas;
  auto hash = [](void* data, int32_t slot) {
    auto& all = *static_cast<Areas*>(data);
    const HexDigests digests = hexDigestsOf(all.bytes[slot].data(), all.bytes[slot].size());
    all.error[slot] = digests.error;
    // The digest is later read as a C string, so the bytes copied have to include its terminator.
    std::memcpy(all.sha1[slot], digests.sha1, kSha1HexSize);
  };
  OrderedJobs jobs;
  ASSERT_EQ(jobs.start(kMaxWorkers, hash, &areas), 0);
  std::mt19937 random(11);
  std::vector<std::vector<uint8_t>> given;
  std::vector<std::string> digests;
  for (int32_t job = 0; job < 64; ++job) {
    if (jobs.full()) {
      const int32_t slot = jobs.waitOldest();
      EXPECT_EQ(areas.error[slot], 0);
      digests.emplace_back(areas.sha1[slot]);
      jobs.takeBack();
    }
    std::vector<uint8_t> bytes(100000 + random() % 300000);
    for (uint8_t& byte : bytes) {
      byte = static_cast<uint8_t>(random());
    }
    // The slot's own buffer is replaced by a later job, so a copy is kept to hash again on this
    // thread at the end.
    given.push_back(bytes);
    areas.bytes[jobs.nextSlot()] = bytes;
    jobs.post();
  }
  while (!jobs.empty()) {
    const int32_t slot = jobs.waitOldest();
    digests.emplace_back(areas.sha1[slot]);
    jobs.takeBack();
  }
  ASSERT_EQ(digests.size(), given.size());
  for (size_t job = 0; job < given.size(); ++job) {
    EXPECT_EQ(digests[job], hexDigestsOf(given[job].data(), given[job].size()).sha1) << job;
  }
}

#if !defined(_WIN32)
// An interrupt's handler runs where the run's state is: on the thread that started the workers.
TEST(OrderedJobs, WorkersHoldTheEndingSignals) {
  struct Masks {
    bool held[kMaxWorkers][3] = {};
  } masks;
  auto askMask = [](void* data, int32_t slot) {
    sigset_t mask;
    // With no new set given, the call changes nothing and only reports the mask of the thread the
    // job runs on.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    auto& all = *static_cast<Masks*>(data);
    all.held[slot][0] = sigismember(&mask, SIGINT) == 1;
    all.held[slot][1] = sigismember(&mask, SIGTERM) == 1;
    all.held[slot][2] = sigismember(&mask, SIGHUP) == 1;
  };
  OrderedJobs jobs;
  ASSERT_EQ(jobs.start(3, askMask, &masks), 0);
  // Three jobs fit the three slots, so no slot has to be taken back between the posts.
  for (int32_t job = 0; job < 3; ++job) {
    jobs.post();
  }
  for (int32_t job = 0; job < 3; ++job) {
    const int32_t slot = jobs.waitOldest();
    EXPECT_TRUE(masks.held[slot][0] && masks.held[slot][1] && masks.held[slot][2]) << slot;
    jobs.takeBack();
  }
  jobs.stop();
  sigset_t mine;
  pthread_sigmask(SIG_BLOCK, nullptr, &mine);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0) << "the caller's own mask is as it was";
}
#endif

TEST(OrderedJobs, TheUsableProcessorsAreAtLeastOne) {
  const int32_t usable = usableProcessors();
  EXPECT_GE(usable, 1);
  // hardware_concurrency() may return 0 when the number is unknown, hence the floor of 1.
  EXPECT_LE(usable, static_cast<int32_t>(std::max(1U, std::thread::hardware_concurrency())));
}

}  // namespace
