// The standard streams and the console's interrupts on Windows.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/removal_name.h"
#include "platform/windows/windows_names.h"

namespace {

// While held, the interrupt handler waits.
volatile LONG held = 0;

BOOL WINAPI removeOnInterrupt(DWORD) {
  while (held != 0) {
    Sleep(1);
  }
  const char* name = fileToRemoveOnSignal();
  if (name != nullptr) {
    removeEntry(name);
  }
  return FALSE;  // the next handler ends the process
}

}  // namespace

StreamReservation reserveStandardStreams() {
  // A stream the parent gave no handle has no system file behind its number (the C runtime
  // marks it -2); writes to it fail only at the flush, and not always with an errno.
  StreamReservation reservation = {false, 0};
  for (int stream = 0; stream <= 2; ++stream) {
    const intptr_t handle = _get_osfhandle(stream);
    if (handle != -1 && handle != -2) {
      continue;
    }
    if (stream == 1) {
      reservation.outputWasClosed = true;
    }
    const int null = _wopen(L"NUL", stream == 0 ? _O_RDONLY : _O_WRONLY);
    const int reserved = null < 0 ? -1 : _dup2(null, stream);
    if (null < 0 || reserved != 0) {
      reservation.error = errno;
      if (null >= 0) {
        _close(null);
      }
      return reservation;
    }
    _close(null);
  }
  return reservation;
}

void handleSignals() {
  SetConsoleCtrlHandler(removeOnInterrupt, TRUE);
}

// The console's handler runs on a thread of its own while the program goes on: it waits for
// the release instead.
void holdEndingSignals() {
  InterlockedExchange(&held, 1);
}

void releaseEndingSignals() {
  InterlockedExchange(&held, 0);
}

unsigned long processNumber() {
  return GetCurrentProcessId();
}

bool isTerminal(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  return descriptor >= 0 && _isatty(descriptor) != 0;
}

bool consoleTakesUtf8() {
  return false;
}

ConsoleControls consoleControls() {
  constexpr unsigned kFirstC1 = 0x80;
  constexpr unsigned kC1Count = 32;
  ConsoleControls controls = {false, IsDBCSLeadByte(0x81) != 0, 0};
  for (unsigned at = 0; at < kC1Count; ++at) {
    const char byte = static_cast<char>(kFirstC1 + at);
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &byte, 1, &wide, 1) == 1 &&
        wide >= kFirstC1 && wide < kFirstC1 + kC1Count) {
      controls.bytesAlone |= 1U << at;
    }
  }
  return controls;
}

const char* consoleNameOf(const char* utf8, char* dest, size_t size) {
  if (size == 0) {
    return dest;
  }
  dest[0] = '\0';
  WidePath wide;
  if (!toWide(utf8, wide) || size > static_cast<size_t>(INT_MAX)) {
    return dest;
  }
  if (WideCharToMultiByte(CP_ACP, 0, wide.units, -1, dest, static_cast<int>(size), nullptr,
                          nullptr) == 0) {
    dest[0] = '\0';
  }
  return dest;
}

// libarchive on Windows converts names to UTF-16 itself: the locale has no part in it.
void* enterUtf8CharacterType() {
  return nullptr;
}

void leaveUtf8CharacterType(void* /*previous*/) {}
