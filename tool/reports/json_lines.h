// Records for scripts, as JSON Lines: each record one JSON object on one line of its own, in
// UTF-8, opening with the version of the records' format and the kind of record:
//
//   {"format":1,"record":"member","name":"A00","crc32":"cbf43926"}
//
// Every string is valid UTF-8 whatever bytes it was given: each ill-formed stretch becomes one
// U+FFFD (the maximal subparts that Unicode recommends replacing, as Python does), so a record
// that shows a name the bytes of which matter gives them beside it in hexadecimal (hexField).
// Escaped as JSON has it: '"' and '\', and the C0 controls (\b \f \n \r \t, the rest as
// \u00XX). Also escaped, as \uXXXX, so that nothing in a record reaches a terminal as a
// command or splits its line for a reader that breaks lines where Unicode does: DEL, the C1
// controls U+0080 to U+009F, and U+2028 and U+2029.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tool/reports/console.h"

// The version of the records' format, in every record as "format": raised when a field changes
// its meaning or goes away; a new field or a new kind of record leaves it.
constexpr int32_t kJsonFormatVersion = 1;

// The bytes a record is built in. A writer with a console sends a longer record out in pieces;
// one without keeps none longer (see overflowed()).
constexpr size_t kJsonBufferSize = 32768;
// The most objects and arrays open at once, the record itself included.
constexpr int32_t kJsonMaxDepth = 8;

class JsonLineWriter {
 public:
  // Records kept in the buffer alone: text() holds the last one whole.
  JsonLineWriter() = default;
  // Records sent to the console's listing (standard output) as they are ended.
  explicit JsonLineWriter(Console& console) : console_(&console) {}
  JsonLineWriter(const JsonLineWriter&) = delete;
  JsonLineWriter& operator=(const JsonLineWriter&) = delete;

  // Opens a record: {"format":kJsonFormatVersion,"record":"kind".
  void beginRecord(const char* kind);
  // Closes the record with "}" and its line's end, and sends it to the console where there is
  // one. False where the record was not made whole: it did not fit (a writer without a
  // console), or was built wrongly (an object or array left open or closed twice, a field
  // outside an object, an element outside an array, nesting past kJsonMaxDepth). Such a record
  // is dropped: text() is then empty (a writer with a console has sent the pieces of a long
  // record before, and keeps back only the rest).
  bool endRecord();

  // Fields of the object open: "name":value. name is ASCII of the program's own.
  void stringField(const char* name, const char* text);                 // NUL-terminated
  void stringField(const char* name, const char* text, size_t length);  // any bytes
  void integerField(const char* name, int64_t value);
  void unsignedField(const char* name, uint64_t value);
  void boolField(const char* name, bool value);
  void nullField(const char* name);
  // The bytes as a string of lowercase hexadecimal digits, two a byte.
  void hexField(const char* name, const uint8_t* bytes, size_t length);
  // "name":[ and "name":{, closed by endArray() and endObject().
  void beginArrayField(const char* name);
  void beginObjectField(const char* name);

  // Elements of the array open.
  void stringElement(const char* text);
  void stringElement(const char* text, size_t length);
  void integerElement(int64_t value);
  void beginObjectElement();
  void beginArrayElement();

  void endObject();
  void endArray();

  // The last record whole, its line's end included (a writer without a console), or what of
  // the record being built is not sent yet.
  const char* text() const { return buffer_; }
  size_t length() const { return length_; }
  // Whether the record being built, or the last one, outgrew the buffer of a writer without a
  // console.
  bool overflowed() const { return overflowed_; }

 private:
  enum class Scope : uint8_t { kObject, kArray };

  // Opens a value: the comma before all but a scope's first, and "name": in an object. False
  // where a value can't stand here (the record is then marked malformed).
  bool beginValue(const char* name, Scope expected);
  void open(Scope scope, char bracket);
  void close(Scope scope, char bracket);
  void writeString(const uint8_t* bytes, size_t length);
  void writeUnsigned(uint64_t value);
  void writeInteger(int64_t value);
  // Appends bytes that must stay together (an escape, a character): where they do not fit,
  // the buffer goes to the console first, or the record overflows.
  void put(const char* bytes, size_t count);
  void putChar(char c) { put(&c, 1); }
  void flushToConsole();

  Console* console_ = nullptr;
  char buffer_[kJsonBufferSize + 1] = {};  // and a NUL after the text
  size_t length_ = 0;
  bool overflowed_ = false;
  bool malformed_ = false;
  bool inRecord_ = false;
  int32_t depth_ = 0;
  Scope scopes_[kJsonMaxDepth] = {};
  bool scopeEmpty_[kJsonMaxDepth] = {};
};
