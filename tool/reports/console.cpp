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

void Console::sayListing(const char* text, size_t length) {
  prepareStreams();
  noteListingLines(addListingBytes(text, length));
}

void Console::write(Line line, const char* format, va_list arguments) {
  if (line == Line::kListing) {
    prepareStreams();
    noteListingLines(addListing(format, arguments));
    return;
  }
  startLine(line);
  addMessage(format, arguments);
  endLine();
}

void Console::prepareStreams() {
  if (streamsPrepared_) {
    return;
  }
  streamsPrepared_ = true;
  // Only the standard streams, which nothing has written yet: a stream a test or the fuzzer
  // captures into keeps its own buffer (a memory stream can't drop it).
  if (listing_ == stdout) {
    std::setvbuf(listing_, nullptr, _IONBF, 0);
  }
  if (messages_ == stderr) {
    std::setvbuf(messages_, nullptr, _IONBF, 0);
  }
  listingIsTerminal_ = isTerminal(listing_);
}

size_t Console::addListing(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  Held<kListingHeldSize>& held = heldListing_;
  char* end = held.bytes + held.length;
  size_t room = sizeof held.bytes - held.length;
  // The analyzer loses say()'s va_start on the way into a member function.
  int length = std::vsnprintf(end, room, format, arguments);  // NOLINT(clang-analyzer-valist.*)
  if (length >= 0 && static_cast<size_t>(length) >= room) {
    makeRoom(static_cast<size_t>(length));
    end = held.bytes + held.length;
    room = sizeof held.bytes - held.length;
    if (static_cast<size_t>(length) < room) {
      length = std::vsnprintf(end, room, format, again);
    } else {
      // Longer than all the room: it goes out as it is, in the C library's pieces.
      errno = 0;
      if (std::vfprintf(listing_, format, again) < 0 || std::fflush(listing_) != 0) {
        noteOutputError(errno != 0 ? errno : EIO);
      }
      length = 0;
    }
  }
  va_end(again);
  const size_t from = held.length;
  if (length < 0) {
    noteOutputError(errno != 0 ? errno : EIO);
    return from;
  }
  held.length += static_cast<size_t>(length);
  return from;
}

size_t Console::addListingBytes(const char* text, size_t length) {
  Held<kListingHeldSize>& held = heldListing_;
  if (length > sizeof held.bytes - held.length) {
    makeRoom(length);
  }
  const size_t from = held.length;
  if (length > sizeof held.bytes - held.length) {
    send(listing_, text, length);
    return from;
  }
  std::memcpy(held.bytes + held.length, text, length);
  held.length += length;
  return from;
}

void Console::makeRoom(size_t length) {
  // The whole lines first, so that the line being made stays whole where it can.
  sendListing(heldListing_.whole);
  if (length >= sizeof heldListing_.bytes - heldListing_.length) {
    sendListing(heldListing_.length);
  }
}

void Console::noteListingLines(size_t from) {
  Held<kListingHeldSize>& held = heldListing_;
  size_t at = from;
  while (at < held.length) {
    if (held.bytes[at] != '\n') {
      ++at;
      continue;
    }
    size_t lineEnd = at + 1;
    // A line that would take the write past the pipe's atomic size starts the next write.
    if (lineEnd > kAtomicWriteSize && held.whole > 0) {
      const size_t sent = held.whole;
      sendListing(sent);
      lineEnd -= sent;
    }
    held.whole = lineEnd;
    if (listingIsTerminal_ || held.whole >= kAtomicWriteSize) {
      sendListing(held.whole);
      at = 0;  // what is left, from its start
      continue;
    }
    at = lineEnd;
  }
}

void Console::sendListing(size_t count) {
  Held<kListingHeldSize>& held = heldListing_;
  if (count > held.length) {
    count = held.length;
  }
  if (count == 0) {
    return;
  }
  if (outputError_ == 0) {
    send(listing_, held.bytes, count);
  }
  // What could not be written is let go: the run says so at its end.
  std::memmove(held.bytes, held.bytes + count, held.length - count);
  held.length -= count;
  held.whole = held.whole > count ? held.whole - count : 0;
}

bool Console::send(std::FILE* stream, const char* bytes, size_t count) {
  errno = 0;
  const bool sent = std::fwrite(bytes, 1, count, stream) == count && std::fflush(stream) == 0;
  if (!sent && stream == listing_) {
    noteOutputError(errno != 0 ? errno : EIO);
  }
  return sent;
}

void Console::startLine(Line line) {
  prepareStreams();
  // Standard output's text before the message, so that the two keep their order in a shared
  // log; a sound disk holds none, and costs no write per line.
  sendListing(heldListing_.length);
  message_.length = 0;
  if (line == Line::kAboutInput && namesInput()) {
    addMessageBytes(program_, std::strlen(program_));
    addMessageBytes(": ", 2);
    addInputNames();
    addMessageBytes(": ", 2);
  } else if (line != Line::kExact) {
    addMessageBytes(program_, std::strlen(program_));
    addMessageBytes(": ", 2);
  }
}

void Console::addToLine(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list arguments;
  va_start(arguments, format);
  addMessage(format, arguments);
  va_end(arguments);
}

void Console::addMessage(const char* format, va_list arguments) {
  va_list again;
  va_copy(again, arguments);
  size_t room = sizeof message_.bytes - message_.length;
  char* end = message_.bytes + message_.length;
  int length = std::vsnprintf(end, room, format, arguments);  // NOLINT(clang-analyzer-valist.*)
  if (length >= 0 && static_cast<size_t>(length) >= room) {
    sendMessage();
    room = sizeof message_.bytes;
    if (static_cast<size_t>(length) < room) {
      length = std::vsnprintf(message_.bytes, room, format, again);
    } else {
      std::vfprintf(messages_, format, again);
      length = 0;
    }
  }
  va_end(again);
  if (length > 0) {
    message_.length += static_cast<size_t>(length);
  }
}

void Console::addMessageBytes(const char* text, size_t length) {
  if (length > sizeof message_.bytes - message_.length) {
    sendMessage();
  }
  if (length > sizeof message_.bytes) {
    send(messages_, text, length);
    return;
  }
  std::memcpy(message_.bytes + message_.length, text, length);
  message_.length += length;
}

void Console::sendMessage() {
  if (message_.length > 0) {
    send(messages_, message_.bytes, message_.length);
  }
  message_.length = 0;
}

void Console::endLine() {
  addMessageBytes("\n", 1);
  sendMessage();
}

void Console::addInputNames() {
  if (inputs_ == nullptr) {
    addMessageBytes(input_, std::strlen(input_));
    return;
  }
  for (int input = 0; input < inputCount_; ++input) {
    if (input > 0) {
      addMessageBytes(" + ", 3);
    }
    addMessageBytes(inputs_[input], std::strlen(inputs_[input]));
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
  sendListing(heldListing_.length);
  errno = 0;
  if (std::fflush(listing_) != 0 || std::ferror(listing_) != 0) {
    noteOutputError(errno != 0 ? errno : EIO);
  }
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
