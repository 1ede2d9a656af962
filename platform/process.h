// The process around a run, the same on Windows and POSIX systems: the standard streams, and
// what signals do. Each system's calls are in posix/ and windows/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Gives each of standard input, output and error that was closed at start a descriptor of
// its own (the null device), so that no file the tool opens takes its number.
struct StreamReservation {
  bool outputWasClosed;  // the listing can't be written
  int error;             // a closed stream could not be given a descriptor: nothing is safe
};
StreamReservation reserveStandardStreams();

// A write past a file size limit, or into a pipe whose reader has gone, fails with its errno
// instead of ending the process; an interrupt, a termination or a hang-up removes the file
// being written (below) and then ends the process as the signal would.
void handleSignals();

// The file that an ending signal removes: the one being written, named relative to the
// current directory or whole; nullptr for none. Safe against a signal at any moment.
void setFileToRemoveOnSignal(const char* path);

// Between these two an ending signal waits, so that a file made in between and then named to
// setFileToRemoveOnSignal is removed by it too: no signal falls between the making and the
// naming. No system call: cheap enough for every member.
void holdEndingSignals();
void releaseEndingSignals();

// The number of this process, as the system gives it.
unsigned long processNumber();

// Whether the stream writes to a terminal, where a person reads each line as it comes.
bool isTerminal(std::FILE* stream);

// Whether the console takes UTF-8: on POSIX systems, where the locale's character set is
// UTF-8; on Windows never (its console shows the ANSI code page, Shift_JIS under 932).
bool consoleTakesUtf8();

// What the console takes as a C1 control (U+0080 to U+009F, CSI among them) in the bytes of a
// name, so that those can be shown escaped. POSIX systems: a terminal of any encoding, UTF-8
// or one byte a character, so UTF-8's C2 80 to C2 9F and each byte of 80 to 9F hex alone;
// a Shift_JIS pair is a character. Windows: the ANSI code page, whose bytes are no UTF-8, so
// each byte that the code page maps alone to a C1 control (81, 8D, 8F, 90 and 9D under 1252;
// 80 under 932), pairs being characters only in a code page of pairs.
struct ConsoleControls {
  bool utf8;            // UTF-8's C1 controls are controls
  bool shiftJisPairs;   // a Shift_JIS pair is one character
  uint32_t bytesAlone;  // bit n: byte 80 + n hex alone is a C1 control
};
ConsoleControls consoleControls();

// A UTF-8 name (from a directory listing) as the console shows names: on POSIX systems as it
// is; on Windows in the console's ANSI code page, as the command line's words are shown, with
// '?' for what the code page lacks. Returns dest, empty where the name does not convert or fit.
const char* consoleNameOf(const char* utf8, char* dest, size_t size);

// Between these two the C library's character type is UTF-8 for this thread alone (POSIX
// systems; on Windows nothing changes): libarchive gives an entry's name that says it is UTF-8
// as its UTF-8 and any other as its bytes, where the C locale would give none for the first.
// enter returns what leave restores.
void* enterUtf8CharacterType();
void leaveUtf8CharacterType(void* previous);
