#include "tool/reports/json_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/hashing.h"
#include "support/tool_runner.h"

namespace {

std::string recordText(JsonLineWriter& writer) {
  EXPECT_TRUE(writer.endRecord());
  return std::string(writer.text(), writer.length());
}

// A record of one string field made of these bytes, as the writer has it.
std::string stringRecord(const std::string& bytes) {
  JsonLineWriter writer;
  writer.beginRecord("probe");
  writer.stringField("s", bytes.data(), bytes.size());
  return recordText(writer);
}

// The string field's text in such a record.
std::string writtenString(const std::string& bytes) {
  const std::string record = stringRecord(bytes);
  const std::string head = "{\"format\":1,\"record\":\"probe\",\"s\":\"";
  EXPECT_EQ(record.compare(0, head.size(), head), 0) << record;
  EXPECT_EQ(record.substr(record.size() - 3), "\"}\n");
  return record.substr(head.size(), record.size() - head.size() - 3);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(JsonLines, ARecordOpensWithItsFormatAndKind) {
  JsonLineWriter writer;
  writer.beginRecord("member");
  writer.stringField("name", "A00");
  writer.integerField("start", 0x144);
  writer.unsignedField("size", 1024);
  writer.stringField("crc32", "cbf43926");
  writer.boolField("damaged", false);
  writer.boolField("sound", true);
  writer.nullField("none");
  const uint8_t raw[] = {0x83, 0x66, 0x00, 0xFF};
  writer.hexField("raw", raw, sizeof raw);
  writer.hexField("empty", raw, 0);
  EXPECT_EQ(recordText(writer),
            "{\"format\":1,\"record\":\"member\",\"name\":\"A00\",\"start\":324,\"size\":1024,"
            "\"crc32\":\"cbf43926\",\"damaged\":false,\"sound\":true,\"none\":null,"
            "\"raw\":\"836600ff\",\"empty\":\"\"}\n");
  EXPECT_FALSE(writer.overflowed());

  // The next record starts afresh.
  writer.beginRecord("file");
  EXPECT_EQ(recordText(writer), "{\"format\":1,\"record\":\"file\"}\n");
}

TEST(JsonLines, ArraysAndObjectsNest) {
  JsonLineWriter writer;
  writer.beginRecord("image");
  writer.beginArrayField("sectors");
  writer.beginObjectElement();
  writer.integerField("track", 2);
  writer.stringField("kind", "missing");
  writer.endObject();
  writer.beginObjectElement();
  writer.integerField("track", 79);
  writer.beginArrayField("chr");
  writer.integerElement(39);
  writer.integerElement(1);
  writer.integerElement(5);
  writer.endArray();
  writer.endObject();
  writer.endArray();
  writer.beginArrayField("members");
  writer.stringElement("A00");
  writer.stringElement("A\x01", 2);
  writer.beginArrayElement();
  writer.endArray();
  writer.endArray();
  writer.beginObjectField("empty");
  writer.endObject();
  writer.beginArrayField("none");
  writer.endArray();
  EXPECT_EQ(recordText(writer),
            "{\"format\":1,\"record\":\"image\",\"sectors\":[{\"track\":2,\"kind\":\"missing\"},"
            "{\"track\":79,\"chr\":[39,1,5]}],\"members\":[\"A00\",\"A\\u0001\",[]],"
            "\"empty\":{},\"none\":[]}\n");
}

TEST(JsonLines, IntegersAtTheirLimits) {
  JsonLineWriter writer;
  writer.beginRecord("n");
  writer.integerField("min", std::numeric_limits<int64_t>::min());
  writer.integerField("max", std::numeric_limits<int64_t>::max());
  writer.integerField("zero", 0);
  writer.integerField("minus", -1);
  writer.unsignedField("umax", std::numeric_limits<uint64_t>::max());
  writer.integerField("ten", 10);
  EXPECT_EQ(recordText(writer),
            "{\"format\":1,\"record\":\"n\",\"min\":-9223372036854775808,"
            "\"max\":9223372036854775807,\"zero\":0,\"minus\":-1,"
            "\"umax\":18446744073709551615,\"ten\":10}\n");
}

TEST(JsonLines, EscapesAsJsonDoesAndWhatATerminalOrALineSplitterWouldTakeForItsOwn) {
  EXPECT_EQ(writtenString(std::string("\0", 1)), "\\u0000");
  EXPECT_EQ(writtenString("\b\f\n\r\t"), "\\b\\f\\n\\r\\t");
  EXPECT_EQ(writtenString("\x01\x1b\x1f"), "\\u0001\\u001b\\u001f");
  EXPECT_EQ(writtenString("\"\\/"), "\\\"\\\\/");
  EXPECT_EQ(writtenString(" ~\x7f"), " ~\\u007f");
  // C1 controls, and the line and paragraph separators, as escapes.
  EXPECT_EQ(writtenString("\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0"), "\\u0080\\u009b\\u009f\xC2\xA0");
  EXPECT_EQ(writtenString("\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7"), "\\u2028\\u2029\xE2\x80\xA7");
  // Every other well-formed character as it is.
  EXPECT_EQ(writtenString("\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF"),
            "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF");
  EXPECT_EQ(writtenString("\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBB\xBF"),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBB\xBF");
  // Every control byte has its escape.
  for (int c = 0; c < 0x20; ++c) {
    const std::string escaped = writtenString(std::string(1, static_cast<char>(c)));
    char expected[8];
    std::snprintf(expected, sizeof expected, "\\u%04x", static_cast<unsigned>(c));
    if (escaped.size() == 2) {
      EXPECT_NE(std::string("bfnrt").find(escaped[1]), std::string::npos) << c;
    } else {
      EXPECT_EQ(escaped, expected);
    }
  }
  // Names are strings like any other.
  JsonLineWriter writer;
  writer.beginRecord("a\"b");
  writer.stringField("c\nd", "");
  EXPECT_EQ(recordText(writer), "{\"format\":1,\"record\":\"a\\\"b\",\"c\\nd\":\"\"}\n");
}

TEST(JsonLines, IllFormedUtf8BecomesOneReplacementCharacterForEachMaximalSubpart) {
  const std::string kFffd = "\xEF\xBF\xBD";
  EXPECT_EQ(writtenString("\x80"), kFffd);
  EXPECT_EQ(writtenString("\xFF\xFE"), kFffd + kFffd);
  EXPECT_EQ(writtenString("\xC0\x80"), kFffd + kFffd);  // overlong NUL
  EXPECT_EQ(writtenString("\xC0\xAF"), kFffd + kFffd);  // overlong slash
  EXPECT_EQ(writtenString("\xE0\x80\xAF"), kFffd + kFffd + kFffd);
  EXPECT_EQ(writtenString("\xED\xA0\x80"), kFffd + kFffd + kFffd);  // a surrogate
  EXPECT_EQ(writtenString("\xF4\x90\x80\x80"), kFffd + kFffd + kFffd + kFffd);
  EXPECT_EQ(writtenString("\xE6\xBC"), kFffd);  // cut short
  EXPECT_EQ(writtenString("\xE6\xBC\"A"), kFffd + "\\\"A");
  EXPECT_EQ(writtenString("A\xF0\x9F\x98\n"), "A" + kFffd + "\\n");
  // Shift_JIS as it stands on a disk: "ディスク" in CP932.
  EXPECT_EQ(writtenString("\x83\x66\x83\x42\x83\x58\x83\x4E"),
            kFffd + "f" + kFffd + "B" + kFffd + "X" + kFffd + "N");
}

TEST(JsonLines, ABuiltWrongRecordIsDropped) {
  JsonLineWriter writer;
  // An array left open.
  writer.beginRecord("x");
  writer.beginArrayField("a");
  EXPECT_FALSE(writer.endRecord());
  EXPECT_EQ(writer.length(), 0U);
  EXPECT_STREQ(writer.text(), "");
  // A field in an array, an element in an object.
  writer.beginRecord("x");
  writer.beginArrayField("a");
  writer.integerField("b", 1);
  writer.endArray();
  EXPECT_FALSE(writer.endRecord());
  writer.beginRecord("x");
  writer.integerElement(1);
  EXPECT_FALSE(writer.endRecord());
  // Closing what is not open: the record's own object, an array as an object.
  writer.beginRecord("x");
  writer.endObject();
  EXPECT_FALSE(writer.endRecord());
  writer.beginRecord("x");
  writer.beginArrayField("a");
  writer.endObject();
  writer.endArray();
  EXPECT_FALSE(writer.endRecord());
  // A record never begun, or begun twice.
  EXPECT_FALSE(writer.endRecord());
  writer.beginRecord("x");
  writer.beginRecord("y");
  EXPECT_FALSE(writer.endRecord());
  // Nesting deeper than the writer keeps.
  writer.beginRecord("x");
  writer.beginArrayField("a");
  for (int32_t depth = 2; depth <= kJsonMaxDepth; ++depth) {
    writer.beginArrayElement();
  }
  for (int32_t depth = 2; depth <= kJsonMaxDepth; ++depth) {
    writer.endArray();
  }
  writer.endArray();
  EXPECT_FALSE(writer.endRecord());
  // As deep as it keeps, and the next record, are fine.
  writer.beginRecord("x");
  writer.beginArrayField("a");
  for (int32_t depth = 3; depth <= kJsonMaxDepth; ++depth) {
    writer.beginArrayElement();
  }
  for (int32_t depth = 3; depth <= kJsonMaxDepth; ++depth) {
    writer.endArray();
  }
  writer.endArray();
  EXPECT_EQ(recordText(writer), "{\"format\":1,\"record\":\"x\",\"a\":[[[[[[[]]]]]]]}\n");
}

TEST(JsonLines, ARecordLongerThanTheBufferIsDroppedWithoutAConsole) {
  JsonLineWriter writer;
  // Just fits: the record's frame, the field's name and quotes, and the line's end.
  const std::string head = "{\"format\":1,\"record\":\"x\",\"s\":\"";
  const size_t fits = kJsonBufferSize - head.size() - 3;
  writer.beginRecord("x");
  writer.stringField("s", std::string(fits, 'a').c_str());
  ASSERT_TRUE(writer.endRecord());
  EXPECT_EQ(writer.length(), kJsonBufferSize);
  EXPECT_FALSE(writer.overflowed());
  // One more byte does not.
  writer.beginRecord("x");
  writer.stringField("s", std::string(fits + 1, 'a').c_str());
  EXPECT_FALSE(writer.endRecord());
  EXPECT_TRUE(writer.overflowed());
  EXPECT_EQ(writer.length(), 0U);
  // Nor does an escape that would straddle the end.
  writer.beginRecord("x");
  writer.stringField("s", (std::string(fits - 3, 'a') + "\x01").c_str());
  EXPECT_FALSE(writer.endRecord());
  writer.beginRecord("x");
  writer.stringField("s", (std::string(fits - 6, 'a') + "\x01").c_str());
  EXPECT_TRUE(writer.endRecord());
  // And the next record is whole again.
  writer.beginRecord("x");
  EXPECT_EQ(recordText(writer), "{\"format\":1,\"record\":\"x\"}\n");
}

// Records written to a file through the console, and the file as the writer left it.
class ConsoleFile {
 public:
  explicit ConsoleFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    console_.setStreams(file_, stderr);
  }
  ~ConsoleFile() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  ConsoleFile(const ConsoleFile&) = delete;
  ConsoleFile& operator=(const ConsoleFile&) = delete;

  Console& console() { return console_; }
  std::string close() {
    EXPECT_TRUE(console_.finish());
    std::fclose(file_);
    file_ = nullptr;
    return slurp(path_);
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  Console console_;
};

TEST(JsonLines, AConsoleTakesRecordsOfAnyLengthInPieces) {
  ScratchDirectory scratch;
  ConsoleFile out("records.jsonl");
  JsonLineWriter writer(out.console());
  // The same record built in a writer of its own, with no console, piece by piece: what the
  // console got must be those pieces end to end.
  std::string expected;
  const std::string longText = std::string(3 * kJsonBufferSize + 7, 'x') + "\x01\xE3\x83\x87";
  writer.beginRecord("long");
  writer.stringField("text", longText.c_str());
  writer.beginArrayField("numbers");
  for (int64_t n = 0; n < 20000; ++n) {
    writer.integerElement(n * 7919);
  }
  writer.endArray();
  ASSERT_TRUE(writer.endRecord());
  EXPECT_EQ(writer.length(), 0U);
  expected += "{\"format\":1,\"record\":\"long\",\"text\":\"" +
              std::string(3 * kJsonBufferSize + 7, 'x') + "\\u0001\xE3\x83\x87\",\"numbers\":[";
  for (int64_t n = 0; n < 20000; ++n) {
    expected += (n == 0 ? "" : ",") + std::to_string(n * 7919);
  }
  expected += "]}\n";
  writer.beginRecord("short");
  writer.boolField("last", true);
  ASSERT_TRUE(writer.endRecord());
  expected += "{\"format\":1,\"record\":\"short\",\"last\":true}\n";
  const std::string written = out.close();
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

// Runs the checker on a file of records: its exit code, what it said in said, or -1 with the
// reason in whyNot where it can't be run (no POSIX shell, no python3).
int checkRecords(const std::string& path, std::string& said, std::string& whyNot) {
  const int found = runPosixCommand("command -v python3 >/dev/null", whyNot);
  if (found != 0) {
    whyNot = found == -1 ? whyNot : "python3 is missing (apt-get install python3)";
    return -1;
  }
  const int code = runPosixCommand(
      std::string("python3 '") + D88UNPACK_JSON_CHECKER + "' '" + path + "' >checked.txt 2>&1",
      whyNot);
  said = slurp("checked.txt");
  return code;
}

// Adds a record holding each of the byte strings both as a string and as its bytes in hex, for
// the checker to compare.
void addProbe(JsonLineWriter& writer, std::string& file, const std::vector<std::string>& strings) {
  writer.beginRecord("probe");
  writer.beginArrayField("strings");
  for (const std::string& bytes : strings) {
    writer.stringElement(bytes.data(), bytes.size());
  }
  writer.endArray();
  writer.beginArrayField("hex");
  for (const std::string& bytes : strings) {
    char hex[64 * 2 + 1];
    ASSERT_LE(bytes.size(), 64U);
    formatHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), hex, sizeof hex);
    writer.stringElement(hex);
  }
  writer.endArray();
  ASSERT_TRUE(writer.endRecord());
  file.append(writer.text(), writer.length());
}

// Every record parsed back by Python's JSON parser, its strings checked against Python's UTF-8
// decoder: every byte, every pair of bytes, every three-byte start of the longer forms, the
// adversarial forms, and random strings.
TEST(JsonLines, PythonsParserReadsEveryRecordBack) {
  ScratchDirectory scratch;
  std::string file;
  JsonLineWriter writer;
  std::vector<std::string> strings;
  for (int byte = 0; byte < 256; ++byte) {
    strings.emplace_back(1, static_cast<char>(byte));
  }
  addProbe(writer, file, strings);
  for (int first = 0; first < 256; ++first) {
    strings.clear();
    for (int second = 0; second < 256; ++second) {
      strings.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
    addProbe(writer, file, strings);
  }
  for (int first = 0xE0; first <= 0xF4; ++first) {
    for (int second = 0x70; second <= 0xC0; second += 1) {
      strings.clear();
      for (int third = 0; third < 256; third += 3) {
        strings.push_back(
            {static_cast<char>(first), static_cast<char>(second), static_cast<char>(third), 'A'});
      }
      addProbe(writer, file, strings);
    }
  }
  addProbe(writer, file,
           {"",
            "\xC0\x80",
            "\xC1\xBF",
            "\xE0\x80\x80",
            "\xE0\x9F\xBF",
            "\xF0\x80\x80\x80",
            "\xF0\x8F\xBF\xBF",
            "\xED\xA0\x80",
            "\xED\xAF\xBF\xED\xB0\x80",
            "\xED\xBF\xBF",
            "\xF4\x8F\xBF\xBF",
            "\xF4\x90\x80\x80",
            "\xF7\xBF\xBF\xBF",
            "\xF8\x88\x80\x80\x80",
            "\xFC\x84\x80\x80\x80\x80",
            "\xEF\xBF\xBE",
            "\xEF\xBF\xBF",
            "\xEF\xBB\xBF",
            "\xE2\x80\xA8\xE2\x80\xA9",
            "\xC2\x85",
            "\x1b[31mred\x1b[0m",
            "line\nline\r\n",
            "\"\\\"\\",
            "\x83\x66\x83\x42\x83\x58\x83\x4E\x82\x50",
            "\xB1\xB2\xB3"});
  std::mt19937 random(25);
  // Bytes that matter most: controls, quotes, backslashes and everything past ASCII.
  const std::string alphabet = [] {
    std::string a = "\"\\ A~\x7f";
    for (int c = 0; c < 0x20; ++c) {
      a += static_cast<char>(c);
    }
    for (int c = 0x80; c < 0x100; ++c) {
      a += static_cast<char>(c);
    }
    return a;
  }();
  for (int record = 0; record < 200; ++record) {
    strings.clear();
    for (int string = 0; string < 100; ++string) {
      std::string bytes(random() % 40, ' ');
      for (char& c : bytes) {
        c = alphabet[random() % alphabet.size()];
      }
      strings.push_back(bytes);
    }
    addProbe(writer, file, strings);
  }
  writer.beginRecord("integers");
  writer.beginArrayField("integers");
  const int64_t integers[] = {
      0,      1,      -1, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
      409600, -409600};
  for (const int64_t integer : integers) {
    writer.integerElement(integer);
  }
  writer.endArray();
  writer.beginArrayField("decimals");
  for (const int64_t integer : integers) {
    writer.stringElement(std::to_string(integer).c_str());
  }
  writer.endArray();
  ASSERT_TRUE(writer.endRecord());
  file.append(writer.text(), writer.length());
  {
    std::ofstream out("records.jsonl", std::ios::binary);
    out << file;
  }
  std::string checked;
  std::string whyNot;
  const int code = checkRecords("records.jsonl", checked, whyNot);
  if (code == -1) {
    GTEST_SKIP() << whyNot;
  }
  EXPECT_EQ(code, 0) << checked;
  const size_t records = 1 + 256 + 21 * 81 + 1 + 200 + 1;
  EXPECT_EQ(checked, std::to_string(records) + " records\n");
}

// The checker itself finds the faults it is there for.
TEST(JsonLines, ThePythonCheckerRefusesWhatIsNotARecord) {
  ScratchDirectory scratch;
  const char* const faults[] = {
      "{\"format\":1,\"record\":\"x\"}",                       // no line end
      "{\"format\":1,\"record\":\"x\",\"s\":\"\xC0\x80\"}\n",  // ill-formed UTF-8
      "{\"format\":1,\"record\":\"x\",\"s\":\"\x01\"}\n",      // a raw control
      "{\"format\":1,\"record\":\"x\",\"s\":\"\xC2\x9B\"}\n",  // a raw C1 control
      "{\"format\":1,\"record\":\"x\",\"s\":\"\\ud800\"}\n",   // a lone surrogate escaped
      "{\"record\":\"x\",\"format\":1}\n",                     // the fields in another order
      "{\"format\":2,\"record\":\"x\"}\n",                     // another format
      "{\"format\":1,\"record\":\"x\",\"a\":1,\"a\":2}\n",     // a key twice
      "{\"format\":1,\"record\":\"x\",\"n\":NaN}\n",           // no JSON
      "{\"format\":1,\"record\":\"x\"}\r\n",                   // CR LF
      "{\"format\":1,\"record\":\"x\",\"strings\":[\"a\"],\"hex\":[\"62\"]}\n",
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    {
      std::ofstream out("fault.jsonl", std::ios::binary);
      out << fault;
    }
    std::string checked;
    std::string whyNot;
    const int code = checkRecords("fault.jsonl", checked, whyNot);
    if (code == -1) {
      GTEST_SKIP() << whyNot;
    }
    EXPECT_EQ(code, 1) << checked;
  }
}

}  // namespace
