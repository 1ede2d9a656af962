/*
 * Turns Shift_JIS bytes into NUL-terminated UTF-8, one character at a time. decodeDiskName
 * measures the name and passes it to decodeShiftJis, which loops over readShiftJis and advances by
 * the length each result reports. That length is 1 or 2 even for undecodable bytes, so the loop
 * always ends.
 */
#include "tool/text/shift_jis.h"

#include <cstring>

#include "tool/text/shift_jis_table.h"
#include "tool/text/utf8.h"

namespace {

constexpr uint8_t kLastAscii = 0x7F;
constexpr uint8_t kFirstHalfWidth = 0xA1;
constexpr uint8_t kLastHalfWidth = 0xDF;
// The half-width katakana A1 to DF are U+FF61 to U+FF9F.
constexpr uint32_t kHalfWidthBase = 0xFF61;
constexpr uint8_t kLeadGapFirst = 0xA0;  // A0 to DF: no lead bytes
constexpr uint8_t kLeadGapLast = 0xDF;
constexpr uint8_t kNotTrail = 0x7F;
// The user-defined rows, whose pairs stand for the characters each machine defined itself.
constexpr uint8_t kFirstUserDefined = 0xF0;
constexpr uint8_t kLastUserDefined = 0xF9;

bool isLead(uint8_t byte) {
  return byte >= shift_jis_table::kFirstLead && byte <= shift_jis_table::kLastLead &&
         (byte < kLeadGapFirst || byte > kLeadGapLast);
}

bool isTrail(uint8_t byte) {
  return byte >= shift_jis_table::kFirstTrail && byte <= shift_jis_table::kLastTrail &&
         byte != kNotTrail;
}

}  // namespace

ShiftJisCharacter readShiftJis(const uint8_t* bytes, size_t length) {
  const uint8_t lead = bytes[0];
  if (lead <= kLastAscii) {
    return {lead, 1, true};
  }
  // For example, B1 gives FF61 + (B1 - A1) = U+FF71.
  if (lead >= kFirstHalfWidth && lead <= kLastHalfWidth) {
    return {kHalfWidthBase + (lead - kFirstHalfWidth), 1, true};
  }
  // The length is tested before bytes[1] is read, so a lead byte at the end never reads past the
  // input.
  if (!isLead(lead) || length < 2 || !isTrail(bytes[1])) {
    return {kReplacementCharacter, 1, false};
  }
  const uint8_t trail = bytes[1];
  // Tested ahead of the table, so such a pair takes both bytes even where its trail byte is ASCII.
  if (lead >= kFirstUserDefined && lead <= kLastUserDefined) {
    return {kReplacementCharacter, 2, false};
  }
  const uint8_t row = shift_jis_table::kRowOfLead[lead - shift_jis_table::kFirstLead];
  const uint32_t codePoint =
      row == shift_jis_table::kNoRow
          ? 0
          : shift_jis_table::kCodePoints[row][trail - shift_jis_table::kFirstTrail];
  if (codePoint == 0) {
    return {kReplacementCharacter, trail <= kLastAscii ? size_t{1} : size_t{2}, false};
  }
  return {codePoint, 2, true};
}

size_t decodeShiftJis(const uint8_t* bytes, size_t length, char* out, size_t outSize,
                      bool* undecodable) {
  // Cleared before the early return, so the caller's flag is set whatever outSize is.
  if (undecodable != nullptr) {
    *undecodable = false;
  }
  if (outSize == 0) {
    return 0;
  }
  // A NUL ends the text, even as the second byte of a pair.
  size_t end = 0;
  while (end < length && bytes[end] != 0) {
    ++end;
  }
  size_t written = 0;
  size_t at = 0;
  while (at < end) {
    const ShiftJisCharacter character = readShiftJis(bytes + at, end - at);
    char encoded[kMaxUtf8Length];
    const size_t encodedLength = writeUtf8(character.codePoint, encoded);
    // Equality stops too, keeping a byte for the NUL: with 3 bytes left, a 3-byte character is
    // left out whole. So written stays below outSize and the subtraction cannot wrap.
    if (encodedLength >= outSize - written) {
      break;
    }
    std::memcpy(out + written, encoded, encodedLength);
    written += encodedLength;
    at += character.length;
    // Reached only for characters that were written: an undecodable byte past the cut does not set
    // the flag.
    if (!character.decoded && undecodable != nullptr) {
      *undecodable = true;
    }
  }
  out[written] = '\0';
  return written;
}

size_t decodeDiskName(const char* name, char out[kDecodedNameSize], bool* undecodable) {
  // The name may be shorter than its field: nothing past its NUL is read.
  size_t length = 0;
  while (length < static_cast<size_t>(kNameLength) && name[length] != '\0') {
    ++length;
  }
  return decodeShiftJis(reinterpret_cast<const uint8_t*>(name), length, out, kDecodedNameSize,
                        undecodable);
}
