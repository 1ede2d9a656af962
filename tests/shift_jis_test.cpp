#include "tool/text/shift_jis.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tool/text/utf8.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace {

std::string decoded(const std::string& bytes, bool* undecodable = nullptr) {
  char out[256];
  const size_t length = decodeShiftJis(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                       out, sizeof out, undecodable);
  EXPECT_EQ(length, std::strlen(out));
  return std::string(out, length);
}

const std::string kFffd = "\xEF\xBF\xBD";

TEST(ShiftJis, DecodesWhatTheJapaneseComputersWrote) {
  // ASCII as it is, a backslash and a tilde included.
  EXPECT_EQ(decoded("GAME DISK 1\\~"), "GAME DISK 1\\~");
  // Half-width katakana: "ﾃﾞｨｽｸ".
  EXPECT_EQ(decoded("\xC3\xDE\xA8\xBD\xB8"),
            "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8");
  EXPECT_EQ(decoded("\xA1\xDF"), "\xEF\xBD\xA1\xEF\xBE\x9F");  // U+FF61 and U+FF9F
  // JIS X 0208: "ディスク１" and kanji ("漢字", the first of level 1, the last of level 2).
  EXPECT_EQ(decoded("\x83\x66\x83\x42\x83\x58\x83\x4E\x82\x50"),
            "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF\xEF\xBC\x91");
  EXPECT_EQ(decoded("\x8A\xBF\x8E\x9A"), "\xE6\xBC\xA2\xE5\xAD\x97");
  EXPECT_EQ(decoded("\x88\x9F"), "\xE4\xBA\x9C");  // 亜
  EXPECT_EQ(decoded("\xEA\xA4"), "\xE7\x86\x99");  // 熙
  // CP932's own: NEC's row 13 (①, Ⅰ, ㍉), the IBM extensions, the full-width backslash and
  // tilde.
  EXPECT_EQ(decoded("\x87\x40\x87\x54\x87\x5F"), "\xE2\x91\xA0\xE2\x85\xA0\xE3\x8D\x89");
  EXPECT_EQ(decoded("\xFA\x40\xFC\x4B"), "\xE2\x85\xB0\xE9\xBB\x91");
  EXPECT_EQ(decoded("\xED\x40"), "\xE7\xBA\x8A");
  EXPECT_EQ(decoded("\x81\x5F\x81\x60"), "\xEF\xBC\xBC\xEF\xBD\x9E");
  // The ideographic space.
  EXPECT_EQ(decoded("\x81\x40"), "\xE3\x80\x80");
}

TEST(ShiftJis, WhatStandsForNoCharacterBecomesTheReplacementCharacter) {
  bool undecodable = false;
  EXPECT_EQ(decoded("A", &undecodable), "A");
  EXPECT_FALSE(undecodable);
  // Bytes that are no character.
  EXPECT_EQ(decoded("\x80"
                    "A\xA0\xFD\xFE\xFF",
                    &undecodable),
            kFffd + "A" + kFffd + kFffd + kFffd + kFffd);
  EXPECT_TRUE(undecodable);
  // A lead byte at the end, or before a byte that is no trail byte: that byte is read alone.
  EXPECT_EQ(decoded("A\x83"), "A" + kFffd);
  EXPECT_EQ(decoded("\x83 \x83\x7F\x83\xFD"), kFffd + " " + kFffd + "\x7F" + kFffd + kFffd);
  EXPECT_EQ(decoded("\x83\xA1"), "\xCE\x93");  // A1 is a trail byte after a lead: Γ
  // A pair that stands for nothing: an ASCII trail is read alone, any other goes with it.
  EXPECT_EQ(decoded("\x85\x41"), kFffd + "A");
  EXPECT_EQ(decoded("\x85\x80"
                    "A"),
            kFffd + "A");
  EXPECT_EQ(decoded("\x81\xAD"
                    "B"),
            kFffd + "B");
  EXPECT_EQ(decoded("\xEB\x9F"), kFffd);
  // The user-defined rows: a pair each, whatever its trail byte.
  EXPECT_EQ(decoded("\xF0\x40\xF9\xFC"
                    "C",
                    &undecodable),
            kFffd + kFffd + "C");
  EXPECT_TRUE(undecodable);
}

TEST(ShiftJis, ANulEndsTheName) {
  EXPECT_EQ(decoded(std::string("AB\0CD", 5)), "AB");
  // Even where it would be a trail byte.
  EXPECT_EQ(decoded(std::string("\x83\0"
                                "A",
                                3)),
            kFffd);
  EXPECT_EQ(decoded(std::string("\0A", 2)), "");
}

TEST(ShiftJis, DiskNamesFitTheirBuffer) {
  char out[kDecodedNameSize];
  // 16 half-width katakana, 3 bytes each: the most a name takes.
  const std::string katakana(16, '\xB1');
  EXPECT_EQ(decodeDiskName(katakana.c_str(), out), 48U);
  EXPECT_EQ(std::strlen(out), 48U);
  EXPECT_EQ(kDecodedNameSize, 49U);
  // 16 undecodable bytes the same.
  const std::string undecodable(16, '\xFF');
  bool any = false;
  EXPECT_EQ(decodeDiskName(undecodable.c_str(), out, &any), 48U);
  EXPECT_TRUE(any);
  // Eight kanji: 24 bytes.
  EXPECT_EQ(decodeDiskName("\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF", out),
            24U);
  // A field of 16 bytes with no NUL: nothing past it is read.
  char field[kNameLength + 4];
  std::memset(field, 'N', sizeof field);
  field[sizeof field - 1] = '\0';
  EXPECT_EQ(decodeDiskName(field, out), 16U);
  EXPECT_EQ(std::string(out), std::string(16, 'N'));
  // A lead byte as the 16th byte has no trail.
  std::memset(field, 'N', sizeof field);
  field[kNameLength - 1] = '\x83';
  EXPECT_EQ(decodeDiskName(field, out), 15U + 3U);
  EXPECT_EQ(std::string(out), std::string(15, 'N') + kFffd);
  // A short name stops at its NUL.
  EXPECT_EQ(decodeDiskName("DISK", out), 4U);
  EXPECT_STREQ(out, "DISK");
}

TEST(ShiftJis, AShortBufferTakesWholeCharactersOnly) {
  const std::string bytes =
      "A\x8A\xBF"
      "B";
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  char out[8];
  EXPECT_EQ(decodeShiftJis(raw, bytes.size(), out, 0), 0U);
  EXPECT_EQ(decodeShiftJis(raw, bytes.size(), out, 1), 0U);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(decodeShiftJis(raw, bytes.size(), out, 4), 1U);
  EXPECT_STREQ(out, "A");
  EXPECT_EQ(decodeShiftJis(raw, bytes.size(), out, 5), 4U);
  EXPECT_STREQ(out, "A\xE6\xBC\xA2");
  EXPECT_EQ(decodeShiftJis(raw, bytes.size(), out, 6), 5U);
  EXPECT_STREQ(out,
               "A\xE6\xBC\xA2"
               "B");
}

// The system's own decoder of code page 932: glibc's iconv (from which the table was made), or
// Windows' MultiByteToWideChar.
class SystemCp932 {
 public:
#ifdef _WIN32
  SystemCp932() = default;
  ~SystemCp932() = default;
  bool available() const {
    return IsValidCodePage(932) != 0;
  }
#else
  SystemCp932() : converter_(iconv_open("UTF-32BE", "CP932")) {}
  ~SystemCp932() {
    if (available()) {
      iconv_close(converter_);
    }
  }
  bool available() const {
    return converter_ != reinterpret_cast<iconv_t>(-1);
  }
#endif
  SystemCp932(const SystemCp932&) = delete;
  SystemCp932& operator=(const SystemCp932&) = delete;

  // The one code point that the bytes give, whole, or 0.
  uint32_t codePoint(const uint8_t* bytes, size_t length) {
#ifdef _WIN32
    wchar_t out[4];
    const int count =
        MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, reinterpret_cast<const char*>(bytes),
                            static_cast<int>(length), out, 4);
    const uint32_t codePoint = count == 1 ? static_cast<uint32_t>(out[0]) : 0;
    // Windows gives the single bytes that CP932 leaves undefined characters of its own (80 as
    // U+0080, A0 and FD to FF in the Private Use Area), as glibc and the WHATWG do not.
    const bool windowsOwn =
        length == 1 && (codePoint == 0x80 || (codePoint >= 0xF8F0 && codePoint <= 0xF8F3));
    return windowsOwn ? 0 : codePoint;
#else
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    char in[2];
    std::memcpy(in, bytes, length);
    char out[16];
    char* inAt = in;
    char* outAt = out;
    size_t inLeft = length;
    size_t outLeft = sizeof out;
    if (iconv(converter_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1) ||
        inLeft != 0 || sizeof out - outLeft != 4) {
      return 0;
    }
    const auto* got = reinterpret_cast<const uint8_t*>(out);
    return (static_cast<uint32_t>(got[0]) << 24) | (static_cast<uint32_t>(got[1]) << 16) |
           (static_cast<uint32_t>(got[2]) << 8) | got[3];
#endif
  }

 private:
#ifndef _WIN32
  iconv_t converter_;
#endif
};

// Every single byte and every lead and trail byte pair against the system's code page 932: the
// same character, or U+FFFD where it has none. The user-defined rows, which it maps into the
// Private Use Area, are U+FFFD by design.
TEST(ShiftJis, AgreesWithTheSystemsCodePage932OnEveryCode) {
  SystemCp932 system;
  if (!system.available()) {
    GTEST_SKIP() << "this system has no code page 932";
  }
  int32_t characters = 1;  // NUL, which the system gives as it gives any other
  for (int byte = 1; byte < 256; ++byte) {
    const uint8_t bytes[1] = {static_cast<uint8_t>(byte)};
    const uint32_t expected = system.codePoint(bytes, 1);
    const ShiftJisCharacter character = readShiftJis(bytes, 1);
    SCOPED_TRACE(byte);
    EXPECT_EQ(character.length, 1U);
    EXPECT_EQ(character.decoded, expected != 0);
    EXPECT_EQ(character.codePoint, expected != 0 ? expected : kReplacementCharacter);
    characters += character.decoded ? 1 : 0;
  }
  int32_t pairs = 0;
  int32_t userDefined = 0;
  for (int lead = 0x80; lead < 256; ++lead) {
    for (int trail = 0; trail < 256; ++trail) {
      const uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
      const ShiftJisCharacter single = readShiftJis(bytes, 1);
      if (single.decoded) {
        continue;  // a character of one byte: no lead byte
      }
      const uint32_t expected = system.codePoint(bytes, 2);
      const ShiftJisCharacter character = readShiftJis(bytes, 2);
      const bool isUserDefined = lead >= 0xF0 && lead <= 0xF9;
      ASSERT_FALSE(expected != 0 && expected < 0x80) << lead << " " << trail;
      if (isUserDefined && expected != 0) {
        ASSERT_GE(expected, 0xE000U);
        ASSERT_LE(expected, 0xF8FFU);
        ASSERT_FALSE(character.decoded);
        ASSERT_EQ(character.length, 2U);
        ++userDefined;
        continue;
      }
      ASSERT_EQ(character.decoded, expected != 0) << std::hex << lead << " " << trail;
      if (expected != 0) {
        ASSERT_EQ(character.codePoint, expected) << std::hex << lead << " " << trail;
        ASSERT_EQ(character.length, 2U);
        ++pairs;
      } else {
        ASSERT_EQ(character.codePoint, kReplacementCharacter);
        // One byte where the next can't follow it or is ASCII, two where it goes with it.
        const bool trailTakes = trail >= 0x80 && trail <= 0xFC && trail != 0x7F &&
                                ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC));
        ASSERT_EQ(character.length, trailTakes ? 2U : 1U) << std::hex << lead << " " << trail;
      }
    }
  }
  // 128 ASCII and 63 half-width katakana; CP932's 7,724 double-byte characters and its 1,880
  // user-defined ones.
  EXPECT_EQ(characters, 128 + 63);
  EXPECT_EQ(pairs, 7724);
  EXPECT_EQ(userDefined, 1880);
}

}  // namespace
