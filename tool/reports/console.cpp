#include "tool/reports/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/process.h"
#include "tool/text/shift_jis.h"
#include "tool/text/utf8.h"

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

bool Console::takesUtf8() {
  if (utf8_ < 0) {
    utf8_ = consoleTakesUtf8() ? 1 : 0;
  }
  return utf8_ == 1;
}

void Console::sayWrapped(const char* text) {
  const bool utf8 = takesUtf8();
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  const size_t length = std::strlen(text);
  size_t start = 0;
  size_t indent = 0;
  while (true) {
    const size_t room = kLineColumns - indent;
    // The end of the longest start of the rest that fits, and the spaces to break at in it.
    size_t columns = 0;
    size_t fits = start;
    size_t space = 0;
    size_t punctuated = 0;
    while (fits < length) {
      // A space is a place to break even where it would not fit itself.
      if (bytes[fits] == ' ' && fits > start) {
        space = fits;
        const uint8_t before = bytes[fits - 1];
        if ((before == ',' || before == ';' || before == ':') && 2 * columns >= room) {
          punctuated = fits;
        }
      }
      const size_t read = utf8 ? readUtf8(bytes + fits, length - fits).length : 1;
      const size_t wide = utf8 ? columnsAtMost(bytes + fits, read) : 1;
      if (columns + wide > room) {
        break;
      }
      columns += wide;
      fits += read;
    }
    if (fits >= length) {
      say(Line::kListing, "%*s%s\n", static_cast<int>(indent), "", text + start);
      return;
    }
    const size_t end = punctuated > 0 ? punctuated : space > 0 ? space : fits;
    say(Line::kListing, "%*s%.*s\n", static_cast<int>(indent), "", static_cast<int>(end - start),
        text + start);
    start = end;
    while (start < length && bytes[start] == ' ') {
      ++start;
    }
    if (start >= length) {
      return;
    }
    indent = kWrapIndent;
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

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned char kDelete = 0x7F;
constexpr unsigned char kFirstShown = 0x20;
constexpr unsigned char kFirstHigh = 0x80;
constexpr uint32_t kLastC1 = 0x9F;
// The most one character is shown as: a C1 control of UTF-8, "\xc2\x9b".
constexpr size_t kLongestShown = 8;

// Writes byte as "\t", "\n", "\r" or "\xHH" into piece: its length.
size_t escapeByte(unsigned char byte, char* piece) {
  piece[0] = '\\';
  switch (byte) {
    case '\t':
      piece[1] = 't';
      return 2;
    case '\n':
      piece[1] = 'n';
      return 2;
    case '\r':
      piece[1] = 'r';
      return 2;
    default:
      piece[1] = 'x';
      piece[2] = kHexDigits[byte >> 4];
      piece[3] = kHexDigits[byte & 0xF];
      return 4;
  }
}

// How the character at the start of length bytes (at least 1) is shown: its bytes read, and
// what is written into piece. A terminal takes C1 controls (80 to 9F) as commands too, as UTF-8
// C2 80 to C2 9F and, in a terminal of 8-bit characters, as bytes. A byte of 80 to 9F inside a
// well-formed UTF-8 character or a Shift_JIS pair is that character's, and shown with it.
size_t showCharacter(const uint8_t* bytes, size_t length, const ConsoleControls& controls,
                     char* piece, size_t& pieceLength) {
  const uint8_t byte = bytes[0];
  if (byte < kFirstShown || byte == kDelete) {
    pieceLength = escapeByte(byte, piece);
    return 1;
  }
  if (byte >= kFirstHigh) {
    const Utf8Character utf8 = controls.utf8 ? readUtf8(bytes, length) : Utf8Character{0, 1, false};
    if (utf8.wellFormed) {
      if (utf8.codePoint <= kLastC1) {
        pieceLength = escapeByte(bytes[0], piece);
        pieceLength += escapeByte(bytes[1], piece + pieceLength);
      } else {
        std::memcpy(piece, bytes, utf8.length);
        pieceLength = utf8.length;
      }
      return utf8.length;
    }
    if (controls.shiftJisPairs) {
      const ShiftJisCharacter shiftJis = readShiftJis(bytes, length);
      if (shiftJis.decoded && shiftJis.length == 2) {
        std::memcpy(piece, bytes, 2);
        pieceLength = 2;
        return 2;
      }
    }
    if (byte <= kLastC1 && (controls.bytesAlone & (1U << (byte - kFirstHigh))) != 0) {
      pieceLength = escapeByte(byte, piece);
      return 1;
    }
  }
  piece[0] = static_cast<char>(byte);
  pieceLength = 1;
  return 1;
}

}  // namespace

const char* escapeBytes(const char* name, size_t length, char* dest, size_t size) {
  // Asked once: the console's code page stays as it is for the run.
  static const ConsoleControls kControls = consoleControls();
  return escapeBytes(name, length, dest, size, kControls);
}

const char* escapeBytes(const char* name, size_t length, char* dest, size_t size,
                        const ConsoleControls& controls) {
  constexpr char kCut[] = "...";
  if (size < sizeof kCut) {
    if (size > 0) {
      dest[0] = '\0';
    }
    return dest;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  // What was written always leaves room for the mark of a name cut short.
  size_t used = 0;
  size_t at = 0;
  while (at < length) {
    char piece[kLongestShown];
    size_t pieceLength = 0;
    const size_t read = showCharacter(bytes + at, length - at, controls, piece, pieceLength);
    const size_t after = at + read < length ? sizeof kCut : 1;
    if (used + pieceLength + after > size) {
      std::memcpy(dest + used, kCut, sizeof kCut);
      return dest;
    }
    std::memcpy(dest + used, piece, pieceLength);
    used += pieceLength;
    at += read;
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
