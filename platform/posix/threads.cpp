// Worker threads on POSIX systems: pthreads, one lock and two conditions.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <new>

#include "platform/threads.h"

namespace {

struct SystemState {
  pthread_mutex_t lock;
  pthread_cond_t job;   // a job given, or the stop
  pthread_cond_t done;  // a job done
  pthread_t threads[kMaxWorkers];
};
static_assert(sizeof(SystemState) <= OrderedJobs::kSystemStateSize,
              "the lock, the conditions and the threads fit the state");
static_assert(alignof(SystemState) <= 16, "the state is aligned for the system's objects");

SystemState& stateOf(unsigned char* room) {
  return *std::launder(reinterpret_cast<SystemState*>(room));
}

// The signals that end a run, whose handler must run on the thread that started the workers.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void* serve(void* jobs) {
  static_cast<OrderedJobs*>(jobs)->serveJobs();
  return nullptr;
}

}  // namespace

int OrderedJobs::openSystem() {
  auto* state = new (system_) SystemState();
  int error = pthread_mutex_init(&state->lock, nullptr);
  if (error != 0) {
    return error;
  }
  error = pthread_cond_init(&state->job, nullptr);
  if (error != 0) {
    pthread_mutex_destroy(&state->lock);
    return error;
  }
  error = pthread_cond_init(&state->done, nullptr);
  if (error != 0) {
    pthread_cond_destroy(&state->job);
    pthread_mutex_destroy(&state->lock);
    return error;
  }
  return 0;
}

void OrderedJobs::closeSystem() {
  SystemState& state = stateOf(system_);
  pthread_cond_destroy(&state.done);
  pthread_cond_destroy(&state.job);
  pthread_mutex_destroy(&state.lock);
}

int OrderedJobs::startThread(int32_t worker) {
  // A new thread takes the mask of the one that makes it: the ending signals are held while
  // it is made, and stay held in it.
  sigset_t ending;
  sigemptyset(&ending);
  for (const int signalNumber : kEndingSignals) {
    sigaddset(&ending, signalNumber);
  }
  sigset_t before;
  const int masked = pthread_sigmask(SIG_BLOCK, &ending, &before);
  if (masked != 0) {
    return masked;
  }
  const int error = pthread_create(&stateOf(system_).threads[worker], nullptr, serve, this);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error;
}

void OrderedJobs::joinThread(int32_t worker) {
  pthread_join(stateOf(system_).threads[worker], nullptr);
}

void OrderedJobs::lock() {
  pthread_mutex_lock(&stateOf(system_).lock);
}

void OrderedJobs::unlock() {
  pthread_mutex_unlock(&stateOf(system_).lock);
}

void OrderedJobs::waitForJob() {
  SystemState& state = stateOf(system_);
  pthread_cond_wait(&state.job, &state.lock);
}

void OrderedJobs::waitForDone() {
  SystemState& state = stateOf(system_);
  pthread_cond_wait(&state.done, &state.lock);
}

void OrderedJobs::wakeOneWorker() {
  pthread_cond_signal(&stateOf(system_).job);
}

void OrderedJobs::wakeEveryWorker() {
  pthread_cond_broadcast(&stateOf(system_).job);
}

void OrderedJobs::wakeCaller() {
  pthread_cond_signal(&stateOf(system_).done);
}

int32_t usableProcessors() {
#if defined(__linux__)
  cpu_set_t usable;
  CPU_ZERO(&usable);
  if (sched_getaffinity(0, sizeof usable, &usable) == 0) {
    const int count = CPU_COUNT(&usable);
    return count > 0 ? count : 1;
  }
#endif
  return 1;
}
