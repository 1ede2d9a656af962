/*
 * Writes a run's listing to one stream and its messages to another, keeping the two in order.
 * say() passes through write(), which prints listing text untouched but sets a message between
 * startLine() and endLine(). Listing errors don't interrupt the run: the first is kept until
 * finish() flushes, reports it and returns false.
 */
#include "tool/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// printf checks every call's format against its arguments, which a parameter pack would not.
void Console::say(Line line, const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  write(line, format, arguments);
  va_end(arguments);
}

void Console::write(Line line, const char* format, va_list arguments) {
  if (line == Line::kListing) {
    // Cleared so that a stale value isn't taken for the cause; EIO stands in where the failure
    // sets none.
    errno = 0;
    // The analyzer loses say()'s va_start on the way into a member function.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    if (std::vfprintf(listing_, format, arguments) < 0) {
      noteOutputError(errno != 0 ? errno : EIO);
    }
    outputPending_ = true;
    return;
  }
  startLine(line);
  std::vfprintf(messages_, format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
  endLine();
}

void Console::startLine(Line line) {
  // Flushing first keeps earlier listing text ahead of this message when both streams reach the
  // same terminal.
  if (outputPending_) {
    // Only when standard output holds something: a sound disk costs no flush per line.
    outputPending_ = false;
    errno = 0;
    if (std::fflush(listing_) != 0) {
      noteOutputError(errno != 0 ? errno : EIO);
    }
  }
  if (line == Line::kAboutInput && namesInput()) {
    std::fprintf(messages_, "%s: ", program_);
    writeInputNames(messages_);
    std::fputs(": ", messages_);
  } else if (line != Line::kExact) {
    std::fprintf(messages_, "%s: ", program_);
  }
}

void Console::addToLine(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(messages_, format, arguments);  // NOLINT(clang-analyzer-valist.Uninitialized)
  va_end(arguments);
}

void Console::endLine() {
  std::fputc('\n', messages_);
}

void Console::writeInputNames(std::FILE* stream) {
  if (inputs_ == nullptr) {
    std::fputs(input_, stream);
    return;
  }
  // Two inputs a and b come out as "a + b".
  for (int input = 0; input < inputCount_; ++input) {
    if (input > 0) {
      std::fputs(" + ", stream);
    }
    std::fputs(inputs_[input], stream);
  }
}

void Console::sayInputNames() {
  if (inputs_ == nullptr) {
    if (input_ != nullptr) {
      say(Line::kListing, "%s", input_);
    }
    return;
  }
  for (int input = 0; input < inputCount_; ++input) {
    say(Line::kListing, "%s%s", input > 0 ? " + " : "", inputs_[input]);
  }
}

void Console::standardOutputMissing() {
  noteOutputError(EBADF);
}

void Console::noteOutputError(int error) {
  // The first error wins: an EBADF noted at the start isn't replaced by a later write's failure.
  if (outputError_ == 0) {
    outputError_ = error;
  }
}

bool Console::finish() {
  errno = 0;
  // ferror also catches an earlier failed write that a successful flush would hide.
  if (std::fflush(listing_) != 0 || std::ferror(listing_) != 0) {
    noteOutputError(errno != 0 ? errno : EIO);
  }
  outputPending_ = false;
  if (outputError_ == 0) {
    return true;
  }
  // A second call still returns false but doesn't repeat the message.
  if (!outputErrorReported_) {
    outputErrorReported_ = true;
    say(Line::kAboutRun, "standard output: cannot write: %s", std::strerror(outputError_));
  }
  return false;
}
