/*
 * Decodes and encodes UTF-8 one character at a time. The reader classifies the lead byte first,
 * then checks each continuation byte against a range before folding its bits in, so no invalid
 * sequence yields a code point of its own. The two scanning functions step through a run by the
 * length the reader returns, which is at least 1 even for ill-formed bytes, so they always advance
 * and end. Nothing is kept between calls.
 */
#include "tool/text/utf8.h"

namespace {

constexpr uint8_t kContinuationLow = 0x80;
constexpr uint8_t kContinuationHigh = 0xBF;
constexpr uint32_t kContinuationBits = 6;
constexpr uint8_t kContinuationMask = 0x3F;
constexpr uint32_t kLastAscii = 0x7F;
constexpr uint32_t kLastTwoByte = 0x7FF;
constexpr uint32_t kLastThreeByte = 0xFFFF;
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr uint32_t kFirstSurrogate = 0xD800;
constexpr uint32_t kLastSurrogate = 0xDFFF;

// What a lead byte starts (Unicode's table 3-7 of well-formed sequences): how many
// continuation bytes follow, the bits it gives, and the range the first of them must lie in.
struct LeadByte {
  size_t continuations;  // 0: no lead byte
  uint32_t bits;
  uint8_t firstLow;
  uint8_t firstHigh;
};

LeadByte leadOf(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {1, lead & 0x1FU, kContinuationLow, kContinuationHigh};
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 would be overlong below A0; ED would give a surrogate from A0 on.
    return {2, lead & 0x0FU, lead == 0xE0 ? uint8_t{0xA0} : kContinuationLow,
            lead == 0xED ? uint8_t{0x9F} : kContinuationHigh};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 would be overlong below 90; F4 would pass U+10FFFF from 90 on.
    return {3, lead & 0x07U, lead == 0xF0 ? uint8_t{0x90} : kContinuationLow,
            lead == 0xF4 ? uint8_t{0x8F} : kContinuationHigh};
  }
  // 80 to BF are continuation bytes, C0 and C1 could only start overlong forms of ASCII (C1 BF
  // would be 7F), and F5 to FF would pass U+10FFFF.
  return {0, 0, 0, 0};
}

}  // namespace

Utf8Character readUtf8(const uint8_t* bytes, size_t length) {
  const uint8_t lead = bytes[0];
  if (lead <= kLastAscii) {
    return {lead, 1, true};
  }
  const LeadByte form = leadOf(lead);
  if (form.continuations == 0) {
    return {kReplacementCharacter, 1, false};
  }
  uint32_t codePoint = form.bits;
  uint8_t low = form.firstLow;
  uint8_t high = form.firstHigh;
  for (size_t at = 1; at <= form.continuations; ++at) {
    // The length test must come first, as it keeps a cut-off sequence from being read past its
    // end. The offending byte is not counted, so the caller reads it again as a possible lead: E3
    // 41 gives length 1, and 41 is then read as itself.
    if (at >= length || bytes[at] < low || bytes[at] > high) {
      return {kReplacementCharacter, at, false};
    }
    // E3 81 82 starts with bits 3, becomes C1 after 81 and 3042 after 82.
    codePoint = (codePoint << kContinuationBits) | (bytes[at] & kContinuationMask);
    // Only the first continuation byte has a narrowed range; later ones may be anything from 80 to
    // BF.
    low = kContinuationLow;
    high = kContinuationHigh;
  }
  return {codePoint, form.continuations + 1, true};
}

bool isWellFormedUtf8(const uint8_t* bytes, size_t length) {
  size_t at = 0;
  while (at < length) {
    const Utf8Character character = readUtf8(bytes + at, length - at);
    if (!character.wellFormed) {
      return false;
    }
    at += character.length;
  }
  return true;
}

size_t writeUtf8(uint32_t codePoint, char out[kMaxUtf8Length]) {
  const auto byte = [](uint32_t value) { return static_cast<char>(static_cast<uint8_t>(value)); };
  const auto continuation = [&byte](uint32_t value, uint32_t shift) {
    return byte(kContinuationLow | ((value >> shift) & kContinuationMask));
  };
  if (codePoint <= kLastAscii) {
    out[0] = byte(codePoint);
    return 1;
  }
  if (codePoint <= kLastTwoByte) {
    out[0] = byte(0xC0U | (codePoint >> kContinuationBits));
    out[1] = continuation(codePoint, 0);
    return 2;
  }
  // This must precede the three-byte case, whose range includes the surrogates: D800 would
  // otherwise go out as ED A0 80, which readUtf8 rejects.
  if (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate) {
    return 0;
  }
  if (codePoint <= kLastThreeByte) {
    out[0] = byte(0xE0U | (codePoint >> (2 * kContinuationBits)));
    out[1] = continuation(codePoint, kContinuationBits);
    out[2] = continuation(codePoint, 0);
    return 3;
  }
  if (codePoint <= kLastCodePoint) {
    out[0] = byte(0xF0U | (codePoint >> (3 * kContinuationBits)));
    out[1] = continuation(codePoint, 2 * kContinuationBits);
    out[2] = continuation(codePoint, kContinuationBits);
    out[3] = continuation(codePoint, 0);
    return 4;
  }
  return 0;
}

size_t columnsAtMost(const uint8_t* bytes, size_t length) {
  constexpr uint32_t kLastNarrowLetter = 0x2FF;
  constexpr uint32_t kFirstHalfWidth = 0xFF61;
  constexpr uint32_t kLastHalfWidth = 0xFFDC;
  constexpr uint32_t kFirstHalfWidthSymbol = 0xFFE8;
  constexpr uint32_t kLastHalfWidthSymbol = 0xFFEE;
  size_t columns = 0;
  size_t at = 0;
  while (at < length) {
    const Utf8Character character = readUtf8(bytes + at, length - at);
    const uint32_t code = character.codePoint;
    const bool narrow = code <= kLastNarrowLetter ||
                        (code >= kFirstHalfWidth && code <= kLastHalfWidth) ||
                        (code >= kFirstHalfWidthSymbol && code <= kLastHalfWidthSymbol);
    // Ill-formed bytes are tested first because their code point, U+FFFD, would count as one wide
    // character whatever their number.
    columns += !character.wellFormed ? character.length : narrow ? 1 : 2;
    at += character.length;
  }
  return columns;
}
