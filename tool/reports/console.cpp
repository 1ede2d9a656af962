#include "tool/reports/console.h"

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
  if (outputError_ == 0) {
    outputError_ = error;
  }
}

bool Console::finish() {
  errno = 0;
  if (std::fflush(listing_) != 0 || std::ferror(listing_) != 0) {
    noteOutputError(errno != 0 ? errno : EIO);
  }
  outputPending_ = false;
  if (outputError_ == 0) {
    return true;
  }
  if (!outputErrorReported_) {
    outputErrorReported_ = true;
    say(Line::kAboutRun, "standard output: cannot write: %s", std::strerror(outputError_));
  }
  return false;
}

const char* escapeBytes(const char* name, size_t length, char* dest, size_t size) {
  static const char kHexDigits[] = "0123456789abcdef";
  constexpr char kCut[] = "...";
  constexpr unsigned char kDelete = 0x7F;
  constexpr unsigned char kFirstShown = 0x20;
  // The longest escape, and the mark of a name cut short, must fit after what was written.
  constexpr size_t kReserve = 4 + sizeof kCut;
  size_t used = 0;
  for (size_t at = 0; at < length; ++at) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (used + kReserve > size) {
      std::memcpy(dest + used, kCut, sizeof kCut);
      return dest;
    }
    if (byte >= kFirstShown && byte != kDelete) {
      dest[used++] = static_cast<char>(byte);
      continue;
    }
    dest[used++] = '\\';
    switch (byte) {
      case '\t':
        dest[used++] = 't';
        break;
      case '\n':
        dest[used++] = 'n';
        break;
      case '\r':
        dest[used++] = 'r';
        break;
      default:
        dest[used++] = 'x';
        dest[used++] = kHexDigits[byte >> 4];
        dest[used++] = kHexDigits[byte & 0xF];
        break;
    }
  }
  dest[used] = '\0';
  return dest;
}

const char* escapeName(const char* name, char* dest, size_t size) {
  return escapeBytes(name, std::strlen(name), dest, size);
}

const char* formatCount(int64_t value, char* dest, size_t size) {
  char digits[kCountSize];
  // The magnitude as unsigned, so that the least value has one too.
  const uint64_t magnitude =
      value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int length =
      std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
  size_t used = 0;
  if (value < 0 && used + 1 < size) {
    dest[used++] = '-';
  }
  for (int at = 0; at < length && used + 1 < size; ++at) {
    if (at > 0 && (length - at) % 3 == 0 && used + 2 < size) {
      dest[used++] = ',';
    }
    dest[used++] = digits[at];
  }
  dest[used] = '\0';
  return dest;
}
