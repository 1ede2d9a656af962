// Everything the tool says: the listing on standard output, and every message on standard
// error in one form, "d88unpack: FILE: what", FILE being the D88 file the line is about.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/process.h"

constexpr char kProgramName[] = "d88unpack";

// Room for a name as every human line shows it: a path of up to 4,096 bytes, each byte shown
// as at most four ("\x1b").
constexpr size_t kShownNameSize = 4 * 4096 + 4;

// Writes name into dest (size bytes, terminated) as every human line shows it: each control
// character escaped, as \t, \n, \r or \xHH, so that no name forges a line or reaches the
// terminal as a command: C0 (00 to 1F hex), DEL (7F) and C1, the last both as UTF-8 (C2 80 to
// C2 9F, "\xc2\x9b") and as a byte of 80 to 9F that begins no well-formed UTF-8 character nor
// Shift_JIS pair (on Windows: as the ANSI code page has them, consoleControls()). Every other
// byte as it is, a backslash and the characters of Shift_JIS and UTF-8 included. A name that
// does not fit ends in "...". Returns dest.
const char* escapeName(const char* name, char* dest, size_t size);
// The same for a name of length bytes, which may hold NUL bytes.
const char* escapeBytes(const char* name, size_t length, char* dest, size_t size);
// The same for a console that takes the C1 controls given (this system's: consoleControls()).
const char* escapeBytes(const char* name, size_t length, char* dest, size_t size,
                        const ConsoleControls& controls);

// Room for a count with its digits in groups of three, "9,223,372,036,854,775,807".
constexpr size_t kCountSize = 32;
// Writes value with its digits in groups of three ("348,848") into dest; returns dest.
const char* formatCount(int64_t value, char* dest, size_t size);

// The widest a line of the listing is made, in columns, and the indent of each line wrapped.
constexpr size_t kLineColumns = 80;
constexpr size_t kWrapIndent = 2;

enum class Line {
  kListing,     // standard output: banners, the member listing, help, maps
  kAboutInput,  // standard error: "d88unpack: FILE: ..." for the D88 file being read
  kAboutRun,    // standard error: "d88unpack: ..." for what concerns no one D88 file
  kExact,       // standard error as given: the usage line and the Japanese open failure
};

class Console {
 public:
  // The program that every standard error line names first.
  void setProgram(const char* name) { program_ = name; }
  // The D88 file that kAboutInput lines name, as the console shows its name; nullptr for none.
  void setInput(const char* shownPath) {
    input_ = shownPath;
    inputs_ = nullptr;
    inputCount_ = 0;
  }
  // Several D88 files that kAboutInput lines name together, "a.d88 + b.d88": the dumps of a
  // merge. The names stay the caller's.
  void setInputs(const char* const* shownPaths, int count) {
    input_ = nullptr;
    inputs_ = shownPaths;
    inputCount_ = count;
  }
  // Writes the names that kAboutInput lines give, as they give them, as a kListing text.
  void sayInputNames();
  // Where the listing and the messages go, standard output and error unless the fuzzer or a
  // test captures them.
  void setStreams(std::FILE* listing, std::FILE* messages) {
    listing_ = listing;
    messages_ = messages;
  }

  // Whether the console takes UTF-8 (asked once), where disk names are shown decoded from
  // Shift_JIS; a test or the fuzzer may say it.
  bool takesUtf8();
  void setTakesUtf8(bool utf8) { utf8_ = utf8 ? 1 : 0; }
  // Writes text, one line of the listing without its end, as lines of at most kLineColumns
  // columns, each after the first indented by kWrapIndent: broken at a space, after a comma,
  // semicolon or colon where one stands in the line's second half. A word that fits no line is
  // broken where the line is full.
  void sayWrapped(const char* text);

  // Writes one line (or, for kListing, any text). Standard output goes out before each
  // standard error line, so that the two keep their order in a shared log.
#if defined(__GNUC__)
  __attribute__((format(printf, 3, 4)))
#endif
  void
  say(Line line, const char* format, ...);

  // A standard error line written in parts: startLine writes what say() writes before its text,
  // addToLine a part of the text, endLine the line's end. For lines whose parts are many.
  void startLine(Line line);
#if defined(__GNUC__)
  __attribute__((format(printf, 2, 3)))
#endif
  void
  addToLine(const char* format, ...);
  void endLine();

  // Standard output was closed when the run started: the listing can't be written.
  void standardOutputMissing();
  // Flushes standard output and reports what it could not take; false in that case.
  bool finish();
  // Whether standard output has refused a write already.
  bool outputFailed() const {
    return outputError_ != 0;
  }

 private:
  void write(Line line, const char* format, va_list arguments);
  bool namesInput() const {
    return input_ != nullptr || (inputs_ != nullptr && inputCount_ > 0);
  }
  void writeInputNames(std::FILE* stream);
  void noteOutputError(int error);

  std::FILE* listing_ = stdout;
  std::FILE* messages_ = stderr;
  const char* program_ = kProgramName;
  const char* input_ = nullptr;
  const char* const* inputs_ = nullptr;  // with inputCount_, where set in place of input_
  int inputCount_ = 0;
  bool outputPending_ = false;
  int outputError_ = 0;
  bool outputErrorReported_ = false;
  int utf8_ = -1;  // not asked yet
};
