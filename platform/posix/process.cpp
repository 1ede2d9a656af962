// The standard streams and signals on POSIX systems.
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/removal_name.h"

namespace {

// While held, an ending signal is noted in pending and acted on at the release.
volatile sig_atomic_t held = 0;
// The signal number noted while held, or 0 for none. A later signal overwrites an earlier one, so
// one of them ends the process.
volatile sig_atomic_t pending = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Uses only calls that are allowed in a signal handler. With the default action back, raise ends
// the process by the signal itself, so the parent sees the true cause. Inside the handler the
// signal is blocked, and the raised one takes effect when the handler returns.
void removeAndEndNow(int signalNumber) {
  const char* name = fileToRemoveOnSignal();
  if (name != nullptr) {
    unlink(name);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

extern "C" void removeAndEnd(int signalNumber) {
  if (held != 0) {
    pending = signalNumber;
    return;
  }
  removeAndEndNow(signalNumber);
}

}  // namespace

StreamReservation reserveStandardStreams() {
  StreamReservation reservation = {false, 0};
  // Goes upwards because open gives the lowest free number: with 0 open and 1 closed, it must
  // return 1.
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
    // Blocks the other ending signals while one is handled, so that the removal is not interrupted
    // by a second handler.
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

// A flag, not a count: nested holds would all end at the first release.
void holdEndingSignals() {
  held = 1;
}

void releaseEndingSignals() {
  // Cleared before pending is read: a signal arriving in between is then acted on at once by the
  // handler. The other way round, it could be noted after the read and left waiting.
  held = 0;
  const sig_atomic_t signalNumber = pending;
  if (signalNumber != 0) {
    removeAndEndNow(signalNumber);
  }
}

unsigned long processNumber() {
  return static_cast<unsigned long>(getpid());
}

bool isTerminal(std::FILE* stream) {
  const int descriptor = fileno(stream);
  return descriptor >= 0 && isatty(descriptor) == 1;
}

bool consoleTakesUtf8() {
  // Asked only where a line needs it, and the C library's own locale left as it was.
  const char* before = setlocale(LC_CTYPE, nullptr);
  // A later setlocale may overwrite the string that before points to, so the name is copied.
  char saved[64] = "C";
  if (before != nullptr && std::strlen(before) < sizeof saved) {
    std::memcpy(saved, before, std::strlen(before) + 1);
  }
  // A failed setlocale changes nothing, so there is nothing to put back.
  if (setlocale(LC_CTYPE, "") == nullptr) {
    return false;
  }
  const char* codeset = nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr &&
                    (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  setlocale(LC_CTYPE, saved);
  return utf8;
}

ConsoleControls consoleControls() {
  return {true, true, 0xFFFFFFFFU};
}

const char* consoleNameOf(const char* utf8, char* dest, size_t size) {
  const size_t length = std::strlen(utf8);
  if (size == 0) {
    return dest;
  }
  // The terminator needs a byte too: a name of 5 bytes needs a size of 6. A longer name gives an
  // empty string rather than a cut one, which could split a character.
  if (length >= size) {
    dest[0] = '\0';
    return dest;
  }
  std::memcpy(dest, utf8, length + 1);
  return dest;
}

// Made once, kept for the run: the locale object is what every later call switches to. Only
// the walk's thread reads archives; a static in the function would need a guard that the tool
// is built without.
namespace {
locale_t utf8CharacterType = static_cast<locale_t>(nullptr);
bool utf8CharacterTypeMade = false;
}  // namespace

void* enterUtf8CharacterType() {
  if (!utf8CharacterTypeMade) {
    utf8CharacterTypeMade = true;
    utf8CharacterType = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }
  if (utf8CharacterType == static_cast<locale_t>(nullptr)) {
    return nullptr;
  }
  return uselocale(utf8CharacterType);
}

void leaveUtf8CharacterType(void* previous) {
  if (previous != nullptr) {
    uselocale(static_cast<locale_t>(previous));
  }
}
