#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tool/reports/console.h"
#include "tool/runs/file_walk.h"

namespace {

struct EscapeCase {
  std::string name;
  std::string shown;
};

// Each control character and DEL escaped; every other byte, a backslash and the bytes of UTF-8
// and Shift_JIS included, as it is.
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
      {" ~\x80\xff", " ~\x80\xff"},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.shown);
    char shown[64];
    EXPECT_EQ(std::string(escapeName(c.name.c_str(), shown, sizeof shown)), c.shown);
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
