// The standard streams and signals on POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/file_system.h"
#include "platform/process.h"

namespace {

// What the signal handler needs: two names, so that one can be set while the handler may read
// the other, and which of them is the file being written (-1: none).
char removalNames[2][kMaxPath];
volatile sig_atomic_t removalName = -1;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeAndEnd(int signalNumber) {
  const sig_atomic_t name = removalName;
  if (name >= 0) {
    unlink(removalNames[name]);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

}  // namespace

StreamReservation reserveStandardStreams() {
  StreamReservation reservation = {false, 0};
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (fcntl(stream, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    if (stream == STDOUT_FILENO) {
      reservation.outputWasClosed = true;
    }
    // The lowest free number is this one.
    const int reserved = ::open("/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (reserved != stream) {
      reservation.error = reserved < 0 ? errno : EBADF;
      if (reserved >= 0) {
        ::close(reserved);
      }
      return reservation;
    }
  }
  return reservation;
}

void handleSignals() {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (const int signalNumber : kEndingSignals) {
    struct sigaction action = {};
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kEndingSignals) {
      sigaddset(&action.sa_mask, other);
    }
    // A signal that the caller ignored (nohup) stays ignored.
    struct sigaction before = {};
    if (sigaction(signalNumber, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signalNumber, &action, nullptr);
  }
}

void setFileToRemoveOnSignal(const char* path) {
  if (path == nullptr) {
    removalName = -1;
    return;
  }
  const sig_atomic_t next = removalName == 0 ? 1 : 0;
  const size_t length = std::strlen(path);
  if (length >= kMaxPath) {
    removalName = -1;
    return;
  }
  std::memcpy(removalNames[next], path, length + 1);
  removalName = next;
}

bool consoleTakesUtf8() {
  // Asked only where a line needs it, and the C library's own locale left as it was.
  const char* before = setlocale(LC_CTYPE, nullptr);
  char saved[64] = "C";
  if (before != nullptr && std::strlen(before) < sizeof saved) {
    std::memcpy(saved, before, std::strlen(before) + 1);
  }
  if (setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  setlocale(LC_CTYPE, saved);
  return utf8;
}

const char* consoleNameOf(const char* utf8, char* dest, size_t size) {
  const size_t length = std::strlen(utf8);
  if (size == 0) {
    return dest;
  }
  if (length >= size) {
    dest[0] = '\0';
    return dest;
  }
  std::memcpy(dest, utf8, length + 1);
  return dest;
}
