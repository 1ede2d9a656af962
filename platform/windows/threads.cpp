// Worker threads on Windows: the system's threads, a critical section and two condition
// variables. The console's interrupts come on a thread of the system's own, whatever runs.
#include <windows.h>

#include <cerrno>
#include <new>

#include "platform/threads.h"

namespace {

// Keeps the system objects behind OrderedJobs in one SystemState, built inside the object's own
// system_ bytes. openSystem must run before the other methods here and closeSystem after them.
// Each started thread runs serveJobs on the shared object until that returns, and joinThread then
// collects it by worker number.
struct SystemState {
  CRITICAL_SECTION lock;
  CONDITION_VARIABLE job;   // a job given, or the stop
  CONDITION_VARIABLE done;  // a job done
  HANDLE threads[kMaxWorkers];
};
static_assert(sizeof(SystemState) <= OrderedJobs::kSystemStateSize,
              "the lock, the conditions and the threads fit the state");
static_assert(alignof(SystemState) <= 16, "the state is aligned for the system's objects");

SystemState& stateOf(unsigned char* room) {
  return *std::launder(reinterpret_cast<SystemState*>(room));
}

DWORD WINAPI serve(LPVOID jobs) {
  static_cast<OrderedJobs*>(jobs)->serveJobs();
  return 0;
}

int errnoOfThreadFailure(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? ENOMEM : EAGAIN;
}

}  // namespace

int OrderedJobs::openSystem() {
  auto* state = new (system_) SystemState();
  InitializeCriticalSection(&state->lock);
  InitializeConditionVariable(&state->job);
  InitializeConditionVariable(&state->done);
  return 0;
}

void OrderedJobs::closeSystem() {
  // Windows has no delete call for condition variables, and joinThread closes the thread handles,
  // so only the lock is released here.
  DeleteCriticalSection(&stateOf(system_).lock);
}

// worker must lie in 0 to kMaxWorkers - 1. A failed start leaves its slot unset, so join only
// workers whose start returned 0.
int OrderedJobs::startThread(int32_t worker) {
  HANDLE thread = CreateThread(nullptr, 0, serve, this, 0, nullptr);
  if (thread == nullptr) {
    return errnoOfThreadFailure(GetLastError());
  }
  stateOf(system_).threads[worker] = thread;
  return 0;
}

void OrderedJobs::joinThread(int32_t worker) {
  HANDLE thread = stateOf(system_).threads[worker];
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

void OrderedJobs::lock() {
  EnterCriticalSection(&stateOf(system_).lock);
}

void OrderedJobs::unlock() {
  LeaveCriticalSection(&stateOf(system_).lock);
}

// Call with the lock held: the sleep releases it and takes it back before returning. Wakeups can
// be spurious, so the caller must test its condition again.
void OrderedJobs::waitForJob() {
  SystemState& state = stateOf(system_);
  SleepConditionVariableCS(&state.job, &state.lock, INFINITE);
}

void OrderedJobs::waitForDone() {
  SystemState& state = stateOf(system_);
  SleepConditionVariableCS(&state.done, &state.lock, INFINITE);
}

void OrderedJobs::wakeOneWorker() {
  WakeConditionVariable(&stateOf(system_).job);
}

void OrderedJobs::wakeEveryWorker() {
  WakeAllConditionVariable(&stateOf(system_).job);
}

void OrderedJobs::wakeCaller() {
  WakeConditionVariable(&stateOf(system_).done);
}

int32_t usableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) {
    return 1;
  }
  int32_t count = 0;
  // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, giving 3.
  for (; process != 0; process &= process - 1) {
    ++count;
  }
  // Windows reports zero masks for a process with threads in several processor groups; that counts
  // as 1.
  return count > 0 ? count : 1;
}
