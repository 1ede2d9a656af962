// What both systems share of the process: the name of the file that an ending signal removes,
// kept so that a handler may read it at any moment.
#include "platform/process.h"

#include <csignal>
#include <cstring>

#include "platform/file_system.h"
#include "platform/removal_name.h"

namespace {

// Two names, so that one can be set while a handler may read the other, and which of them is
// the file being written (-1: none).
char removalNames[2][kMaxPath];
volatile std::sig_atomic_t removalName = -1;

}  // namespace

void setFileToRemoveOnSignal(const char* path) {
  if (path == nullptr) {
    removalName = -1;
    return;
  }
  const std::sig_atomic_t next = removalName == 0 ? 1 : 0;
  const size_t length = std::strlen(path);
  if (length >= kMaxPath) {
    removalName = -1;
    return;
  }
  std::memcpy(removalNames[next], path, length + 1);
  removalName = next;
}

const char* fileToRemoveOnSignal() {
  const std::sig_atomic_t name = removalName;
  return name >= 0 ? removalNames[name] : nullptr;
}
