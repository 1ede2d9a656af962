/*
 * Checks the UTF-8 reader, writer, validity test and column count, partly by tables and partly by
 * trying all values. readAll steps through a string by the length each read returns, so the tables
 * pin down both what is read and how many bytes are skipped after an error. The loops write every
 * code point and read it back, and compare every pair of bytes with the ranges that the standard
 * allows.
 */
#include "tool/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What one read gave, in a form the tables can spell out. The flag is needed besides the code
// point: a U+FFFD present in the text is well-formed, while one put in for bad bytes is not.
struct Read {
  uint32_t codePoint;
  size_t length;
  bool wellFormed;
};

// Every character read off the bytes, in order.
std::vector<Read> readAll(const std::string& text) {
  std::vector<Read> read;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 0;
  while (at < text.size()) {
    // The reader is told how many bytes are left, so a sequence cut off by the end of the text is
    // seen as cut.
    const Utf8Character character = readUtf8(bytes + at, text.size() - at);
    // The loop moves on by this length, so it ends only if each read takes at least one byte.
    EXPECT_GE(character.length, 1U);
    read.push_back({character.codePoint, character.length, character.wellFormed});
    at += character.length;
  }
  return read;
}

// Stands for one rejected byte. Ill-formed parts of two or three bytes are written out in the
// table.
constexpr Read kBad1 = {kReplacementCharacter, 1, false};

// Lets whole vectors of reads be compared; the length takes part, so the right character with the
// wrong advance still fails.
bool operator==(const Read& a, const Read& b) {
  return a.codePoint == b.codePoint && a.length == b.length && a.wellFormed == b.wellFormed;
}

// GoogleTest finds this function by its argument's type and uses it to show the reads when a
// comparison fails.
void PrintTo(const Read& read, std::ostream* out) {
  *out << std::hex << "U+" << read.codePoint << "/" << read.length
       << (read.wellFormed ? "" : " ill-formed");
}

struct Case {
  const char* what;
  std::string bytes;
  std::vector<Read> read;
};

TEST(Utf8, ReadsWellFormedCharactersAndReplacesMaximalSubparts) {
  // A maximal subpart is the longest start of a valid sequence. E6 BC could still become a
  // character, so it gives one replacement of length 2; in ED A0 80 the A0 may not follow ED, so
  // each byte gives its own. Some literals are split because a hex escape would otherwise take the
  // following letter A as a digit, and the one with a NUL states its length because a plain
  // literal would end there.
  const Case cases[] = {
      {"ASCII and NUL", std::string("A\0", 2), {{'A', 1, true}, {0, 1, true}}},
      {"two bytes", "\xC3\xA9", {{0xE9, 2, true}}},
      {"the least two-byte", "\xC2\x80", {{0x80, 2, true}}},
      {"three bytes", "\xE6\xBC\xA2", {{0x6F22, 3, true}}},
      {"the least three-byte", "\xE0\xA0\x80", {{0x800, 3, true}}},
      {"four bytes", "\xF0\x9F\x98\x80", {{0x1F600, 4, true}}},
      {"the last code point", "\xF4\x8F\xBF\xBF", {{0x10FFFF, 4, true}}},
      {"the last before the surrogates", "\xED\x9F\xBF", {{0xD7FF, 3, true}}},
      {"the first after them", "\xEE\x80\x80", {{0xE000, 3, true}}},
      {"U+FFFD itself", "\xEF\xBF\xBD", {{0xFFFD, 3, true}}},
      {"U+FFFF", "\xEF\xBF\xBF", {{0xFFFF, 3, true}}},
      // Ill-formed: one U+FFFD for each maximal subpart.
      {"a lone continuation byte", "\x80", {kBad1}},
      {"overlong NUL", "\xC0\x80", {kBad1, kBad1}},
      {"overlong slash", "\xC1\xAF", {kBad1, kBad1}},
      {"overlong three-byte", "\xE0\x80\xAF", {kBad1, kBad1, kBad1}},
      {"overlong four-byte", "\xF0\x80\x80\xAF", {kBad1, kBad1, kBad1, kBad1}},
      {"a surrogate", "\xED\xA0\x80", {kBad1, kBad1, kBad1}},
      {"a surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", {kBad1, kBad1, kBad1, kBad1, kBad1, kBad1}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {kBad1, kBad1, kBad1, kBad1}},
      {"F5 and up", "\xF5\xF8\xFC\xFE\xFF", {kBad1, kBad1, kBad1, kBad1, kBad1}},
      {"a cut two-byte, then ASCII",
       "\xC3"
       "A",
       {kBad1, {'A', 1, true}}},
      {"a cut three-byte", "\xE6\xBC", {{kReplacementCharacter, 2, false}}},
      {"a cut three-byte, then ASCII",
       "\xE6\xBC"
       "A",
       {{kReplacementCharacter, 2, false}, {'A', 1, true}}},
      {"a cut four-byte", "\xF0\x9F\x98", {{kReplacementCharacter, 3, false}}},
      {"a cut four-byte before another",
       "\xF0\x9F\xF0\x9F\x98\x80",
       {{kReplacementCharacter, 2, false}, {0x1F600, 4, true}}},
      {"a lead byte, then a lead byte", "\xE6\xE6\xBC\xA2", {kBad1, {0x6F22, 3, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readAll(c.bytes), c.read);
    // The whole text is well-formed exactly when every character in it is, so the validity test is
    // held against the same table.
    bool wellFormed = true;
    for (const Read& read : c.read) {
      wellFormed = wellFormed && read.wellFormed;
    }
    EXPECT_EQ(isWellFormedUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
              wellFormed);
  }
}

TEST(Utf8, WritesEveryScalarValueAsItReadsBack) {
  for (uint32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
    char out[kMaxUtf8Length];
    const size_t length = writeUtf8(codePoint, out);
    // Surrogates are not scalar values: the writer gives length 0 for them, and there is nothing
    // to read back.
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
      ASSERT_EQ(length, 0U) << codePoint;
      continue;
    }
    // The limits are the 7, 11 and 16 bits that one, two and three bytes can carry, so a longer
    // form than necessary fails here.
    const size_t expected = codePoint < 0x80      ? 1
                            : codePoint < 0x800   ? 2
                            : codePoint < 0x10000 ? 3
                                                  : 4;
    ASSERT_EQ(length, expected) << codePoint;
    const Utf8Character back = readUtf8(reinterpret_cast<const uint8_t*>(out), length);
    ASSERT_TRUE(back.wellFormed) << codePoint;
    ASSERT_EQ(back.codePoint, codePoint);
    ASSERT_EQ(back.length, length);
  }
  char out[kMaxUtf8Length];
  // The first value past the last code point, and the largest the parameter can hold, are refused
  // in the same way as surrogates.
  EXPECT_EQ(writeUtf8(0x110000, out), 0U);
  EXPECT_EQ(writeUtf8(0xFFFFFFFFU, out), 0U);
}

TEST(Utf8, EveryTwoByteSequenceReadsAsTheStandardSays) {
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(first), static_cast<uint8_t>(second)};
      const Utf8Character character = readUtf8(bytes, 2);
      // C0 and C1 are left out because they could only encode values below 80 hex: C1 BF would
      // give 7F, which has a one-byte form.
      const bool twoByte = first >= 0xC2 && first <= 0xDF && second >= 0x80 && second <= 0xBF;
      // An ASCII byte is complete by itself, whatever the second byte is.
      if (first < 0x80) {
        ASSERT_TRUE(character.wellFormed);
        ASSERT_EQ(character.length, 1U);
      } else if (twoByte) {
        ASSERT_TRUE(character.wellFormed);
        // Five bits come from the first byte and six from the second: C3 A9 gives 3 * 64 + 29 hex,
        // which is E9.
        ASSERT_EQ(character.codePoint,
                  static_cast<uint32_t>(((first & 0x1F) << 6) | (second & 0x3F)));
      } else {
        ASSERT_FALSE(character.wellFormed) << first << " " << second;
        // A lead byte whose first continuation would fit leaves two for a longer sequence.
        const bool goodStart =
            (first == 0xE0 && second >= 0xA0 && second <= 0xBF) ||
            (first >= 0xE1 && first <= 0xEC && second >= 0x80 && second <= 0xBF) ||
            (first == 0xED && second >= 0x80 && second <= 0x9F) ||
            (first >= 0xEE && first <= 0xEF && second >= 0x80 && second <= 0xBF) ||
            (first == 0xF0 && second >= 0x90 && second <= 0xBF) ||
            (first >= 0xF1 && first <= 0xF3 && second >= 0x80 && second <= 0xBF) ||
            (first == 0xF4 && second >= 0x80 && second <= 0x8F);
        // The narrower ranges matter here: E0 80 would be overlong, ED A0 a surrogate and F4 90
        // past the last code point, so those reads reject one byte and the second is read afresh.
        ASSERT_EQ(character.length, goodStart ? 2U : 1U) << first << " " << second;
      }
    }
  }
}

// The columns a terminal gives at most: one for ASCII, Latin letters and the half-width forms,
// two for a wide character or one of an ambiguous width, one for each byte that is ill-formed.
TEST(Utf8, ColumnsAtMost) {
  // Columns are not counted as readUtf8 counts characters: the cut E6 BC is one replacement there
  // but two columns here, one for each byte.
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"disk", 4},
      {"\xc3\xa9t\xc3\xa9", 3},         // été
      {"\xef\xbd\xb1\xef\xbe\x9f", 2},  // half-width katakana
      {"\xe6\xbc\xa2\xe5\xad\x97", 4},  // 漢字
      {"\xef\xbc\xa1", 2},              // full-width A
      {"\xe2\x91\xa0", 2},              // circled 1: ambiguous
      {"\xef\xbf\xbd", 2},              // U+FFFD: ambiguous
      {"\xf0\x9f\x98\x80", 2},
      {"\xe6\xbc", 2},  // ill-formed: a byte a column
      {"\xff"
       "a",
       2},
  };
  for (const auto& [text, columns] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(columnsAtMost(reinterpret_cast<const uint8_t*>(text.data()), text.size()), columns);
  }
}

}  // namespace
