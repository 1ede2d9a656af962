// The names of D88 disk images, as the Japanese computers and their imaging tools wrote them:
// Shift_JIS, decoded to UTF-8 for the records that scripts read. The Shift_JIS is that of
// Windows code page 932 (NEC's and IBM's characters with JIS X 0208; why, and how the table
// was made: tools/make_shift_jis_table.py), its single bytes ASCII and the half-width
// katakana. What no character stands for decodes as U+FFFD, the raw bytes being given beside
// the name where it matters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "disk/d88_format.h"

// A disk name decoded, with its NUL: each of its 16 bytes gives at most 3 bytes of UTF-8 (a
// half-width katakana, U+FFFD), a double byte at most 3 for its two.
constexpr size_t kDecodedNameSize = 3 * static_cast<size_t>(kNameLength) + 1;

// The character at the start of length bytes (at least 1). An undecodable byte gives U+FFFD for
// itself: one that is no character (80, A0, FD to FF), a lead byte at the end, or a lead byte
// whose next byte is no trail byte, which is then read on its own. A pair of the user-defined
// rows (lead bytes F0 to F9: characters each machine defined for itself) gives one U+FFFD. Any
// other lead and trail byte that stand for no character give U+FFFD for both, unless the
// trail byte is ASCII, which is then read on its own (as the WHATWG decoder reads them), so
// that no undecodable pair swallows a letter.
struct ShiftJisCharacter {
  uint32_t codePoint;
  size_t length;  // the bytes read: 1 or 2
  bool decoded;   // false: U+FFFD for bytes that stand for no character
};
ShiftJisCharacter readShiftJis(const uint8_t* bytes, size_t length);

// Decodes the bytes up to length or their first NUL into out as UTF-8 with a NUL, as many whole
// characters as fit in outSize bytes: the bytes written, NUL aside. undecodable, where not
// nullptr, tells whether a byte decoded as U+FFFD.
size_t decodeShiftJis(const uint8_t* bytes, size_t length, char* out, size_t outSize,
                      bool* undecodable = nullptr);

// A D88 disk name (at most kNameLength bytes, up to a NUL, as D88Reader::imageName gives it)
// in UTF-8.
size_t decodeDiskName(const char* name, char out[kDecodedNameSize], bool* undecodable = nullptr);
