// UTF-8, as the JSON records and the decoded disk names need it: one character read from any
// bytes, well-formed or not, and one code point written.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kReplacementCharacter = 0xFFFD;
// The most bytes one character takes.
constexpr size_t kMaxUtf8Length = 4;

// What the bytes at the start of a run hold: a well-formed character and its length, or, where
// they are ill-formed, U+FFFD and the length of the maximal subpart to replace with it (the
// longest start of a well-formed sequence that they hold, or their first byte alone), as
// Unicode recommends (chapter 3, "U+FFFD Substitution of Maximal Subparts") and as Python's
// and the WHATWG decoders replace. Overlong forms, surrogates (ED A0 to ED BF) and code points
// past U+10FFFF are ill-formed.
struct Utf8Character {
  uint32_t codePoint;
  size_t length;  // at least 1 for a run of at least one byte
  bool wellFormed;
};
// length is at least 1.
Utf8Character readUtf8(const uint8_t* bytes, size_t length);

// Whether the length bytes are well-formed UTF-8 throughout.
bool isWellFormedUtf8(const uint8_t* bytes, size_t length);

// Writes a code point (up to U+10FFFF, surrogates aside) as UTF-8 into out: its length, or 0 for
// a value that is no scalar value (nothing written).
size_t writeUtf8(uint32_t codePoint, char out[kMaxUtf8Length]);

// The most columns a terminal gives the length bytes of UTF-8 text: one for ASCII and the
// letters up to U+02FF and the half-width forms (U+FF61 to U+FFDC, U+FFE8 to U+FFEE), two for
// every other character, wide or of an ambiguous width, and one for each byte that is
// ill-formed.
size_t columnsAtMost(const uint8_t* bytes, size_t length);
