/*
 * Builds each record as JSON text in one fixed buffer, while a stack of open scopes decides which
 * calls are allowed and where commas go. A field or element first passes beginValue, which checks
 * the scope and writes the comma and the name; the value's bytes then go through put, where a full
 * buffer is met. Mistakes and lack of room don't interrupt the caller: they set malformed_ or
 * overflowed_, which last until the next beginRecord, and endRecord drops the record for either.
 * So a caller begins a record, closes what it opens and needs to test only endRecord's result.
 */
#include "tool/reports/json_lines.h"

#include <cstring>

#include "platform/hashing.h"
#include "tool/text/utf8.h"

namespace {

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kDelete = 0x7F;
constexpr uint32_t kFirstC1 = 0x80;
constexpr uint32_t kLastC1 = 0x9F;
constexpr uint32_t kLineSeparator = 0x2028;
constexpr uint32_t kParagraphSeparator = 0x2029;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr unsigned kNibbleBits = 4;
constexpr unsigned kNibbleMask = 0xF;
// "\u" and four hexadecimal digits.
constexpr size_t kUnicodeEscapeLength = 6;
// The digits of the largest uint64_t.
constexpr size_t kMaxDecimalDigits = 20;
constexpr uint64_t kDecimalBase = 10;
// Bytes turned into hexadecimal a piece at a time.
constexpr size_t kHexPiece = 64;

// The short escape JSON has for a character, or 0 where it has none.
char shortEscape(uint8_t c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

bool escapedAsUnicode(uint32_t codePoint) {
  return codePoint < kFirstPrintable || codePoint == kDelete ||
         (codePoint >= kFirstC1 && codePoint <= kLastC1) || codePoint == kLineSeparator ||
         codePoint == kParagraphSeparator;
}

}  // namespace

void JsonLineWriter::beginRecord(const char* kind) {
  length_ = 0;
  buffer_[0] = '\0';
  overflowed_ = false;
  // One forgotten endRecord thus costs the following record too, even if that one is built
  // rightly. The record after it starts afresh, because endRecord clears inRecord_ whatever its
  // result.
  malformed_ = inRecord_;  // the last record was never ended
  inRecord_ = true;
  depth_ = 0;
  // Opened directly, as beginValue refuses a value while depth_ is 0. The two fields below need
  // this scope in place.
  open(Scope::kObject, '{');
  integerField("format", kJsonFormatVersion);
  stringField("record", kind);
}

bool JsonLineWriter::endRecord() {
  if (!inRecord_ || depth_ != 1) {
    malformed_ = true;
  } else {
    depth_ = 0;
    put("}\n", 2);
  }
  inRecord_ = false;
  // Tested only after the closing bytes are put, since those two may be the ones that don't fit.
  if (malformed_ || overflowed_) {
    length_ = 0;
    buffer_[0] = '\0';
    return false;
  }
  // In bounds even when length_ is kJsonBufferSize, because the buffer has one byte more than
  // that.
  buffer_[length_] = '\0';
  if (console_ != nullptr) {
    flushToConsole();
  }
  return true;
}

bool JsonLineWriter::beginValue(const char* name, Scope expected) {
  if (!inRecord_ || depth_ < 1 || scopes_[depth_ - 1] != expected) {
    malformed_ = true;
    return false;
  }
  // The flag belongs to the enclosing scope, so it outlasts anything nested: after {"a":[1] the
  // object is still marked as not empty, and the next field gets its comma.
  if (!scopeEmpty_[depth_ - 1]) {
    putChar(',');
  }
  scopeEmpty_[depth_ - 1] = false;
  if (name != nullptr) {
    writeString(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
    putChar(':');
  }
  return true;
}

void JsonLineWriter::open(Scope scope, char bracket) {
  // A refused open leaves depth_ as it was, so its matching close may pop an outer scope instead.
  // The text is wrong from there on, but malformed_ already dooms the record.
  if (depth_ >= kJsonMaxDepth) {
    malformed_ = true;
    return;
  }
  scopes_[depth_] = scope;
  scopeEmpty_[depth_] = true;
  ++depth_;
  putChar(bracket);
}

void JsonLineWriter::close(Scope scope, char bracket) {
  // The record's own object is closed by endRecord alone.
  if (depth_ <= 1 || scopes_[depth_ - 1] != scope) {
    malformed_ = true;
    return;
  }
  --depth_;
  putChar(bracket);
}

void JsonLineWriter::stringField(const char* name, const char* text) {
  stringField(name, text, std::strlen(text));
}

void JsonLineWriter::stringField(const char* name, const char* text, size_t length) {
  if (beginValue(name, Scope::kObject)) {
    writeString(reinterpret_cast<const uint8_t*>(text), length);
  }
}

void JsonLineWriter::integerField(const char* name, int64_t value) {
  if (beginValue(name, Scope::kObject)) {
    writeInteger(value);
  }
}

void JsonLineWriter::unsignedField(const char* name, uint64_t value) {
  if (beginValue(name, Scope::kObject)) {
    writeUnsigned(value);
  }
}

void JsonLineWriter::boolField(const char* name, bool value) {
  if (beginValue(name, Scope::kObject)) {
    put(value ? "true" : "false", value ? 4 : 5);
  }
}

void JsonLineWriter::nullField(const char* name) {
  if (beginValue(name, Scope::kObject)) {
    put("null", 4);
  }
}

void JsonLineWriter::hexField(const char* name, const uint8_t* bytes, size_t length) {
  if (!beginValue(name, Scope::kObject)) {
    return;
  }
  putChar('"');
  char digits[2 * kHexPiece + 1];
  // 150 bytes go out as pieces of 64, 64 and 22, so the buffer can be sent between pieces; no
  // bytes at all give "".
  for (size_t at = 0; at < length; at += kHexPiece) {
    const size_t piece = length - at < kHexPiece ? length - at : kHexPiece;
    put(digits, formatHex(bytes + at, piece, digits, sizeof digits));
  }
  putChar('"');
}

void JsonLineWriter::beginArrayField(const char* name) {
  if (beginValue(name, Scope::kObject)) {
    open(Scope::kArray, '[');
  }
}

void JsonLineWriter::beginObjectField(const char* name) {
  if (beginValue(name, Scope::kObject)) {
    open(Scope::kObject, '{');
  }
}

void JsonLineWriter::stringElement(const char* text) {
  stringElement(text, std::strlen(text));
}

void JsonLineWriter::stringElement(const char* text, size_t length) {
  if (beginValue(nullptr, Scope::kArray)) {
    writeString(reinterpret_cast<const uint8_t*>(text), length);
  }
}

void JsonLineWriter::integerElement(int64_t value) {
  if (beginValue(nullptr, Scope::kArray)) {
    writeInteger(value);
  }
}

void JsonLineWriter::beginObjectElement() {
  if (beginValue(nullptr, Scope::kArray)) {
    open(Scope::kObject, '{');
  }
}

void JsonLineWriter::beginArrayElement() {
  if (beginValue(nullptr, Scope::kArray)) {
    open(Scope::kArray, '[');
  }
}

void JsonLineWriter::endObject() {
  close(Scope::kObject, '}');
}

void JsonLineWriter::endArray() {
  close(Scope::kArray, ']');
}

void JsonLineWriter::writeString(const uint8_t* bytes, size_t length) {
  putChar('"');
  size_t at = 0;
  while (at < length) {
    // A run that needs no escape goes in whole.
    size_t plain = at;
    while (plain < length && bytes[plain] >= kFirstPrintable && bytes[plain] < kDelete &&
           bytes[plain] != '"' && bytes[plain] != '\\') {
      ++plain;
    }
    while (at < plain && !overflowed_) {
      // What the buffer has room for, or, where it is full, what it holds once sent.
      const size_t room = length_ < kJsonBufferSize ? kJsonBufferSize - length_ : kJsonBufferSize;
      const size_t piece = plain - at < room ? plain - at : room;
      put(reinterpret_cast<const char*>(bytes + at), piece);
      at += piece;
    }
    at = plain;
    if (at == length) {
      break;
    }
    // Reached for quotes, backslashes, controls and every byte from 7F up. The length returned
    // must be at least 1, or the loop would not advance.
    const Utf8Character character = readUtf8(bytes + at, length - at);
    at += character.length;
    // The range is tested before the cast, which keeps only the low eight bits: U+0122 would
    // otherwise become 22 hex and be written as an escaped quote.
    const char escape = character.codePoint <= kDelete
                            ? shortEscape(static_cast<uint8_t>(character.codePoint))
                            : '\0';
    if (escape != '\0') {
      const char pair[2] = {'\\', escape};
      put(pair, sizeof pair);
    } else if (escapedAsUnicode(character.codePoint)) {
      char unicode[kUnicodeEscapeLength] = {'\\', 'u'};
      // Highest digit first: U+2028 is shifted by 12, 8, 4 and 0 bits, giving 2, 0, 2, 8. Four
      // digits are enough, as no code point above U+2029 is escaped this way.
      for (size_t digit = 0; digit < 4; ++digit) {
        const unsigned shift = static_cast<unsigned>(3 - digit) * kNibbleBits;
        unicode[2 + digit] = kHexDigits[(character.codePoint >> shift) & kNibbleMask];
      }
      put(unicode, sizeof unicode);
    } else {
      char encoded[kMaxUtf8Length];
      put(encoded, writeUtf8(character.codePoint, encoded));
    }
  }
  putChar('"');
}

void JsonLineWriter::writeUnsigned(uint64_t value) {
  char digits[kMaxDecimalDigits];
  size_t count = 0;
  // Filled from the end backwards: 348 puts 8 at index 19, 4 at 18 and 3 at 17, and the text
  // starts at 17. The body runs once even for zero, which gives "0".
  do {
    digits[kMaxDecimalDigits - 1 - count] = static_cast<char>('0' + value % kDecimalBase);
    value /= kDecimalBase;
    ++count;
  } while (value > 0);
  put(digits + kMaxDecimalDigits - count, count);
}

void JsonLineWriter::writeInteger(int64_t value) {
  if (value < 0) {
    putChar('-');
    // The magnitude in unsigned arithmetic, which INT64_MIN's also fits.
    writeUnsigned(0 - static_cast<uint64_t>(value));
  } else {
    writeUnsigned(static_cast<uint64_t>(value));
  }
}

void JsonLineWriter::put(const char* bytes, size_t count) {
  // Once something has been left out, nothing more is appended, so a shorter piece can't follow a
  // gap.
  if (overflowed_) {
    return;
  }
  // Subtracting can't wrap, as length_ never exceeds kJsonBufferSize; a single piece larger than
  // the whole buffer overflows even with a console.
  if (count > kJsonBufferSize - length_) {
    if (console_ == nullptr || count > kJsonBufferSize) {
      overflowed_ = true;
      return;
    }
    flushToConsole();
  }
  std::memcpy(buffer_ + length_, bytes, count);
  length_ += count;
}

// Leaves the scope stack alone, so a record can go on in the middle of a string; length() then
// counts only what came after.
void JsonLineWriter::flushToConsole() {
  if (length_ > 0) {
    console_->sayListing(buffer_, length_);
  }
  length_ = 0;
  buffer_[0] = '\0';
}
