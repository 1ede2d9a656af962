#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/reports/console.h"
#include "tool/runs/file_walk.h"

namespace {

struct EscapeCase {
  std::string name;
  std::string shown;
};

// A terminal as POSIX systems have it, and Windows consoles in code pages 1252 and 932.
constexpr ConsoleControls kTerminal = {true, true, 0xFFFFFFFFU};
constexpr ConsoleControls kWestern = {
    false, false, (1U << 0x01) | (1U << 0x0D) | (1U << 0x0F) | (1U << 0x10) | (1U << 0x1D)};
constexpr ConsoleControls kJapanese = {false, true, 1U << 0x00};

// In an ANSI code page, C1 controls are the bytes that it maps to them; UTF-8's are two
// characters of the code page, and a pair is one character only in a code page of pairs.
TEST(Console, NamesInAnAnsiCodePageAreShownWithItsC1ControlsEscaped) {
  const std::pair<std::string, std::string> western[] = {
      {"\x80uro \x93quoted\x94 \x99", "\x80uro \x93quoted\x94 \x99"},
      {"\x81\x8d\x8f\x90\x9d", "\\x81\\x8d\\x8f\\x90\\x9d"},
      {"\x81\x40", "\\x81\x40"},
      {"\xc2\x9b", "\xc2\x9b"},
      {"\x1b\x7f", "\\x1b\\x7f"},
  };
  const std::pair<std::string, std::string> japanese[] = {
      {"\x83\x66\x83\x42\x83\x58\x83\x4e", "\x83\x66\x83\x42\x83\x58\x83\x4e"},
      {"\x83\x80\x88\x9f", "\x83\x80\x88\x9f"},
      {"\x80", "\\x80"},
      {"\x9b"
       "31m",
       "\x9b"
       "31m"},
      {"\xc2\x9b", "\xc2\x9b"},
  };
  for (const auto& [name, expected] : western) {
    SCOPED_TRACE(expected);
    char shown[64];
    EXPECT_EQ(std::string(escapeBytes(name.data(), name.size(), shown, sizeof shown, kWestern)),
              expected);
  }
  for (const auto& [name, expected] : japanese) {
    SCOPED_TRACE(expected);
    char shown[64];
    EXPECT_EQ(std::string(escapeBytes(name.data(), name.size(), shown, sizeof shown, kJapanese)),
              expected);
  }
}

// Each control character, DEL and C1 escaped; every other byte, a backslash and the bytes of
// UTF-8 and Shift_JIS included, as it is.
TEST(Console, NamesAreShownWithTheirControlCharactersEscaped) {
  const EscapeCase cases[] = {
      {"disk.d88", "disk.d88"},
      {"a\nb", "a\\nb"},
      {"\t\r", "\\t\\r"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"back\\slash", "back\\slash"},
      {"\xe3\x83\x87\xe3\x82\xa3", "\xe3\x83\x87\xe3\x82\xa3"},
      {"\x83\x66\x83\x42\x5c", "\x83\x66\x83\x42\x5c"},
      {" ~\xa0\xff", " ~\xa0\xff"},
      // C1 controls: as UTF-8, and as bytes that begin no UTF-8 character nor Shift_JIS pair.
      {"a\xc2\x9b"
       "31mb",
       "a\\xc2\\x9b31mb"},
      {"\xc2\x80\xc2\x85\xc2\x9f", "\\xc2\\x80\\xc2\\x85\\xc2\\x9f"},
      {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"},
      {"\x9b"
       "31m\x85\x80",
       "\\x9b31m\\x85\\x80"},
      {"\x8f", "\\x8f"},
      // 80 to 9F inside a character: UTF-8's continuations, Shift_JIS's lead and trail bytes.
      {"\xe3\x81\x9b\xe2\x80\x94", "\xe3\x81\x9b\xe2\x80\x94"},
      {"\x82\x9f\x83\x80\x88\x9f\xe0\x9f", "\x82\x9f\x83\x80\x88\x9f\xe0\x9f"},
      // A pair that stands for no character is no pair: its lead byte is shown escaped.
      {"\x83\x9b", "\\x83\\x9b"},
      // A lead byte whose next byte is no trail byte, or which ends the name, is a byte alone.
      {"\x83\x0a", "\\x83\\n"},
      {"A\x83", "A\\x83"},
      // Bytes of the upper half outside 80 to 9F are never controls.
      {"\xa0\xe0\xff", "\xa0\xe0\xff"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.shown);
    char shown[64];
    EXPECT_EQ(
        std::string(escapeBytes(c.name.data(), c.name.size(), shown, sizeof shown, kTerminal)),
        c.shown);
    // The names of human lines are shown for this system's console.
    char expected[64];
    EXPECT_EQ(std::string(escapeName(c.name.c_str(), shown, sizeof shown)),
              std::string(escapeBytes(c.name.data(), c.name.size(), expected, sizeof expected,
                                      consoleControls())));
  }
  // A NUL byte of a disk name is a control character too.
  char shown[64];
  EXPECT_EQ(std::string(escapeBytes("A\0B", 3, shown, sizeof shown)), "A\\x00B");
  // What does not fit ends in "...", within the room given.
  const std::string controls(40, '\n');
  char small[32];
  const std::string cut = escapeName(controls.c_str(), small, sizeof small);
  EXPECT_LT(cut.size(), sizeof small);
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_EQ(cut.substr(0, 4), "\\n\\n");
  // An escape is never cut in two, and the room is filled exactly where everything fits.
  for (size_t size = 4; size <= 20; ++size) {
    SCOPED_TRACE(size);
    char room[20];
    const std::string shown = escapeBytes("\xc2\x9b\xc2\x9b", 4, room, size, kTerminal);
    EXPECT_LT(shown.size(), size);
    EXPECT_TRUE(shown == "..." || shown == "\\xc2\\x9b..." || shown == "\\xc2\\x9b\\xc2\\x9b")
        << shown;
    EXPECT_EQ(shown == "\\xc2\\x9b\\xc2\\x9b", size >= 17U);
  }
}

// What sayWrapped wrote, with the console taking UTF-8 or not.
std::string wrapped(const char* text, bool utf8) {
  std::FILE* stream = std::tmpfile();
  Console console;
  console.setStreams(stream, stream);
  console.setTakesUtf8(utf8);
  console.sayWrapped(text);
  console.finish();
  std::rewind(stream);
  std::string out;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
    out += static_cast<char>(c);
  }
  std::fclose(stream);
  return out;
}

struct WrapCase {
  std::string text;
  std::string lines;
};

// Lines of up to 80 columns, each wrapped one indented by two, broken after a comma, semicolon
// or colon in the line's second half where there is one, else at the last space that fits.
TEST(Console, LongLinesAreWrappedToEightyColumns) {
  const std::string forty(40, 'a');
  const std::string seventy(70, 'b');
  const std::string eighty(80, 'c');
  const WrapCase cases[] = {
      {"short", "short\n"},
      {"", "\n"},
      {eighty, eighty + "\n"},
      {eighty + " d", eighty + "\n  d\n"},
      {forty + ", " + forty, forty + ",\n  " + forty + "\n"},
      {forty + " " + forty, forty + "\n  " + forty + "\n"},
      // A comma early in the line is passed over for the last space.
      {"a, " + seventy + " " + forty, "a, " + seventy + "\n  " + forty + "\n"},
      // Several lines, each wrapped one indented.
      {forty + ", " + forty + ", " + forty + ", " + forty,
       forty + ",\n  " + forty + ",\n  " + forty + ",\n  " + forty + "\n"},
      // A word longer than a line is cut where the line is full.
      {eighty + "c", eighty + "\n  c\n"},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrapped(c.text.c_str(), false), c.lines);
  }
  // Under UTF-8 a wide character takes two columns: 39 of them and a space fill 79.
  std::string kanji;
  for (int each = 0; each < 39; ++each) {
    kanji += "\xe6\xbc\xa2";
  }
  EXPECT_EQ(wrapped((kanji + " ab").c_str(), true), kanji + "\n  ab\n");
  EXPECT_EQ(wrapped((kanji + " a").c_str(), true), kanji + " a\n");
  // Otherwise each byte is a column, as each byte of Shift_JIS is.
  EXPECT_EQ(wrapped((kanji + " a").c_str(), false).find('\n') < kanji.size(), true);
}

TEST(Console, CountsHaveTheirDigitsInGroupsOfThree) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {348848, "348,848"},
      {1234567, "1,234,567"},
      {-5, "-5"},
      {-1000, "-1,000"},
      {INT64_MIN, "-9,223,372,036,854,775,808"},
  };
  for (const auto& [value, text] : cases) {
    char count[kCountSize];
    EXPECT_EQ(std::string(formatCount(value, count, sizeof count)), text);
  }
}

TEST(Console, TheD88FamilysExtensionsInAnyLetterCase) {
  for (const char* name : {"a.d88", "A.D88", "x.d77", "x.D68", "x.d98", "b.88d", "b.88D", "c.1dd",
                           "c.1DD", ".hidden.d88", "a b.d88"}) {
    EXPECT_TRUE(hasD88Extension(name)) << name;
  }
  for (const char* name : {".d88", "d88", "a.d888", "a.d8", "a.d88.gz", "a_d88", "a.dsk", ""}) {
    EXPECT_FALSE(hasD88Extension(name)) << name;
  }
}

}  // namespace
